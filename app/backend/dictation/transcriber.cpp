// Transcription: previews, commits, the final recognition, and the real engine.
//
// Notes on the design:
//
// 1. Recognition works on copies of the speech buffer, taken under its lock; the microphone
//    thread is never held up by the engine.
// 2. Only previews can be aborted (by the stop flag, through the engine's abort callback), and
//    only they skip the fallback to higher temperatures, so a stop is answered quickly. Commits
//    and the final recognition run to their end.
// 3. The audio context shrinks with the clip (one unit per 20 ms, at least 256 with the
//    margin); an engine that fails with a reduced context gets one more try with the full
//    context, except in previews, which the next preview replaces anyway.
#include "app/backend/dictation/transcriber.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <whisper.h>

#include "core/error/error.h"
#include "core/util/unicode.h"

namespace quorvane::app::dictation {
namespace {

// Sample counts at 16 kHz.
constexpr std::size_t kFrame = 320;           // 20 ms: trim's frames
constexpr std::size_t kChunk = 1600;          // 0.1 s: the speech gate's chunks, commit windows
constexpr std::size_t kMargin = 4000;         // 0.25 s kept around speech by trim
constexpr std::size_t kPreviewStep = 9600;    // 0.6 s of new audio between previews
constexpr std::size_t kMinClip = 17600;       // 1.1 s: shorter clips are padded
constexpr std::size_t kCommitWindow = 64000;  // 4 s: where a commit looks for its cut
constexpr std::size_t kCommitWindows = 78;    // 0.1 s windows every 0.05 s within those 4 s
constexpr std::size_t kCommitAt = 320000;     // 20 s
constexpr float kSpeechLoudness = 0.006f;

bool loud(std::span<const float> samples) { return loudness(samples) >= kSpeechLoudness; }

std::size_t buffer_length(SpeechBuffer& speech) {
  std::lock_guard lock(speech.mutex);
  return speech.samples.size();
}

bool abort_requested(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

}  // namespace

float loudness(std::span<const float> samples) {
  if (samples.empty()) return 0;
  float sum = 0;
  for (float x : samples) sum += x * x;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::span<const float> trim(std::span<const float> samples) {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t f = 0; f * kFrame < samples.size(); ++f) {
    if (!loud(samples.subspan(f * kFrame, std::min(kFrame, samples.size() - f * kFrame)))) continue;
    if (!first) first = f;
    last = f;
  }
  if (!first) return {};
  const std::size_t start = *first * kFrame > kMargin ? *first * kFrame - kMargin : 0;
  const std::size_t end = std::min(samples.size(), (last + 1) * kFrame + kMargin);
  return samples.subspan(start, end - start);
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a);
  out.push_back(' ');
  out.append(b);
  return out;
}

std::string clean(std::string_view segment) {
  std::string kept;
  int depth = 0;
  for (std::size_t i = 0; i < segment.size();) {
    const std::size_t at = i;
    const char32_t c = util::next_char(segment, i);
    if (c == U'(' || c == U'[') {
      ++depth;
    } else if ((c == U')' || c == U']') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      kept.append(segment.substr(at, i - at));
    }
  }
  std::string out;
  std::string word;
  for (std::size_t i = 0; i < kept.size();) {
    const std::size_t at = i;
    const char32_t c = util::next_char(kept, i);
    if (util::is_whitespace(c)) {
      out = join(out, word);
      word.clear();
    } else {
      word.append(kept, at, i - at);
    }
  }
  return join(out, word);
}

int recognition_threads(std::optional<unsigned> processors) {
  if (!processors) return 4;
  if (*processors < 3) return 1;
  return static_cast<int>(std::min(*processors - 2, 8u));
}

std::optional<unsigned> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  if (n > 0) return n;
  return std::nullopt;
}

AppResult<std::string> Transcriber::run(std::span<const float> samples, int audio_ctx,
                                        const std::atomic<bool>* abort) {
  RecognizeParams params;
  params.audio_ctx = audio_ctx;
  params.max_tokens = static_cast<int>(samples.size() / 2000 + 16);
  params.n_threads = recognition_threads(available_processors());
  params.temperature_inc = abort ? 0.0f : 0.4f;  // note 2
  params.abort = abort;
  const std::vector<std::string> segments = QV_TRY(recognizer_->recognize(samples, params));
  std::string text;
  for (const std::string& segment : segments) text = join(text, clean(segment));
  return text;
}

AppResult<std::string> Transcriber::decode(std::span<const float> samples,
                                           const std::atomic<bool>* abort) {
  bool speech = false;
  for (std::size_t at = 0; at < samples.size() && !speech; at += kChunk)
    speech = loud(samples.subspan(at, std::min(kChunk, samples.size() - at)));
  if (!speech) return std::string();

  std::vector<float> padded;
  if (samples.size() < kMinClip) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(kMinClip, 0.0f);
    samples = padded;
  }
  // The model's 20 ms audio frames in the clip (note 3).
  const auto x = static_cast<long long>(samples.size() * 1500 / 480000);
  const int audio_ctx = static_cast<int>(std::clamp(x, 192LL, 1436LL) + 64);
  auto first = run(samples, audio_ctx, abort);
  if (!first && !abort && x < 1436) return run(samples, 0, nullptr);
  return first;
}

void Transcriber::preview(const StopFlag& stop, SpeechBuffer& speech, const EventSink& events) {
  if (stop->load()) return;
  std::size_t mark = 0;  // the buffer's length at the last preview
  for (;;) {
    while (buffer_length(speech) < mark + kPreviewStep) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (stop->load()) return;
    }
    std::vector<float> copy;  // note 1
    {
      std::lock_guard lock(speech.mutex);
      copy = speech.samples;
    }
    const std::size_t n = copy.size();
    if (n < kCommitAt) {
      if (auto text = decode(trim(copy), stop.get()))
        (void)events(Event::text(committed_, *text));  // An undelivered preview changes nothing.
      mark = n;
    } else {
      // Cut at the middle of the quietest 0.1 s window of the last 4 s, the earliest on a tie.
      const std::size_t base = n - kCommitWindow;
      std::size_t quietest = 0;
      float quietest_loudness = std::numeric_limits<float>::infinity();
      for (std::size_t w = 0; w < kCommitWindows; ++w) {
        const std::size_t offset = w * (kChunk / 2);
        const float l = loudness(std::span<const float>(copy).subspan(base + offset, kChunk));
        if (l < quietest_loudness) {
          quietest_loudness = l;
          quietest = offset;
        }
      }
      const std::size_t cut = base + quietest + kChunk / 2;
      auto text = decode(trim(std::span<const float>(copy).first(cut)), nullptr);
      {
        std::lock_guard lock(speech.mutex);
        speech.samples.erase(speech.samples.begin(),
                             speech.samples.begin() + static_cast<std::ptrdiff_t>(cut));
      }
      committed_ = join(committed_, text ? *text : std::string());
      mark = 0;
    }
    if (stop->load()) return;
  }
}

AppResult<std::unique_ptr<WhisperRecognizer>> WhisperRecognizer::create(
    std::shared_ptr<Model> model) {
  silence_engine();
  clear_engine_error();
  whisper_state* state = whisper_init_state(model->context());
  if (!state)
    return std::unexpected(
        AppError(take_engine_error("couldn't make a recognition state for the speech model")));
  return std::unique_ptr<WhisperRecognizer>(new WhisperRecognizer(std::move(model), state));
}

WhisperRecognizer::~WhisperRecognizer() { whisper_free_state(state_); }

AppResult<std::vector<std::string>> WhisperRecognizer::recognize(std::span<const float> samples,
                                                                 const RecognizeParams& params) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.language = "en";
  p.detect_language = false;
  p.n_threads = params.n_threads;
  p.no_context = true;
  p.no_timestamps = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.max_tokens = params.max_tokens;
  p.audio_ctx = params.audio_ctx;
  p.suppress_blank = true;
  p.suppress_nst = true;
  p.temperature_inc = params.temperature_inc;
  if (params.abort) {
    p.abort_callback = &abort_requested;
    // The callback only reads the flag.
    p.abort_callback_user_data = const_cast<std::atomic<bool>*>(params.abort);
  }
  clear_engine_error();
  int rc = 0;
  try {
    rc = whisper_full_with_state(model_->context(), state_, p, samples.data(),
                                 static_cast<int>(samples.size()));
  } catch (const std::exception& e) {
    // The engine throws for some models it loaded without complaint (a vocabulary without a
    // token it looks up); that must end this recognition, not the program.
    return std::unexpected(AppError(fmt::format("speech recognition failed: {}", e.what())));
  }
  if (rc != 0)
    return std::unexpected(AppError(fmt::format(
        "speech recognition failed: {}",
        take_engine_error(params.abort && params.abort->load() ? "stopped"
                                                               : fmt::format("error {}", rc)))));
  std::vector<std::string> texts;
  const int segments = whisper_full_n_segments_from_state(state_);
  for (int i = 0; i < segments; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state_, i);
    if (!text) return std::unexpected(AppError(fmt::format("segment {} has no text", i)));
    texts.push_back(util::lossy(text));
  }
  return texts;
}

void run_session(const RecognizerFactory& make_recognizer, const EventSink& events,
                 const StopFlag& stop, std::thread microphone, SpeechBuffer& speech) {
  // A failed send is ignored at every step: the page may have gone.
  auto recognizer = make_recognizer();
  if (!recognizer) {
    (void)events(Event::error(recognizer.error().whole()));
    stop->store(true);
    if (microphone.joinable()) microphone.join();
    (void)events(Event::end());
    return;
  }
  Transcriber transcriber(std::move(*recognizer));
  transcriber.preview(stop, speech, events);
  // After the join the buffer holds every sample that was captured and not committed.
  if (microphone.joinable()) microphone.join();
  std::vector<float> rest;
  {
    std::lock_guard lock(speech.mutex);
    rest.swap(speech.samples);
  }
  auto text = transcriber.decode(trim(rest), nullptr);
  if (text)
    (void)events(Event::text(join(transcriber.committed(), *text), ""));
  else
    (void)events(Event::error(text.error().outer()));
  (void)events(Event::end());
}

void recognition_thread(std::filesystem::path model_path, std::shared_ptr<ModelCache> cache,
                        EventSink events, StopFlag stop, std::thread microphone,
                        std::shared_ptr<SpeechBuffer> speech) {
  run_session(
      [&]() -> AppResult<std::unique_ptr<Recognizer>> {
        auto model = load_model(*cache, model_path);
        if (!model) return std::unexpected(std::move(model).error());
        auto recognizer = WhisperRecognizer::create(std::move(*model));
        if (!recognizer) return std::unexpected(std::move(recognizer).error());
        return std::unique_ptr<Recognizer>(std::move(*recognizer));
      },
      events, stop, std::move(microphone), *speech);
}

}  // namespace quorvane::app::dictation
