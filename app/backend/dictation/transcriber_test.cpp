#include "app/backend/dictation/transcriber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/backend/dictation/testing/fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quorvane::app::dictation {
namespace {

// Keeps the leak checker from counting what the engine allocates in this scope.
struct EngineLeaksAllowed {
#if defined(__SANITIZE_ADDRESS__)
  EngineLeaksAllowed() { __lsan_disable(); }
  ~EngineLeaksAllowed() { __lsan_enable(); }
#endif
};

using testing::EventLog;

// Speech-like for the gate and trim: a 440 Hz tone of amplitude 0.1 (loudness ~0.07).
std::vector<float> tone(std::size_t n, float amplitude = 0.1f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = amplitude * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
  return v;
}

// A recognizer that records each call and answers from a script (default: "words").
struct Recording {
  struct Call {
    std::size_t samples;
    RecognizeParams params;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  std::function<AppResult<std::vector<std::string>>(std::size_t call, const RecognizeParams&)>
      answer;

  std::vector<Call> recorded() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class RecordingRecognizer final : public Recognizer {
 public:
  explicit RecordingRecognizer(std::shared_ptr<Recording> r) : r_(std::move(r)) {}
  AppResult<std::vector<std::string>> recognize(std::span<const float> samples,
                                                const RecognizeParams& params) override {
    std::size_t index;
    {
      std::lock_guard lock(r_->mutex);
      index = r_->calls.size();
      r_->calls.push_back({samples.size(), params});
    }
    if (r_->answer) return r_->answer(index, params);
    return std::vector<std::string>{"words"};
  }

 private:
  std::shared_ptr<Recording> r_;
};

struct Fixture {
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  Transcriber transcriber{std::make_unique<RecordingRecognizer>(recording)};
};

// Cleaning drops bracketed tags (one counter for both kinds), keeps a stray closing bracket,
// and leaves single blanks between words.
TEST(TranscriberClean, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"[BLANK_AUDIO]", ""},
      {"  Hello (laughs)  world.  ", "Hello world."},
      {"a) b", "a) b"},
      {"(a [b] c)", ""},
      {"(a [b) c] d", "d"},
      {"one\u00a0two\u3000three\tfour\n", "one two three four"},
      {"caf\u00e9 [music] ok", "caf\u00e9 ok"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean(in), out) << in;
}

TEST(TranscriberJoin, Table) {
  EXPECT_EQ(join("a b", "c"), "a b c");
  EXPECT_EQ(join("", "c"), "c");
  EXPECT_EQ(join("a", ""), "a");
  EXPECT_EQ(join("", ""), "");
}

TEST(TranscriberThreads, Table) {
  const std::pair<std::optional<unsigned>, int> cases[] = {
      {std::nullopt, 4}, {1u, 1}, {2u, 1}, {3u, 1}, {4u, 2}, {10u, 8}, {11u, 8}, {64u, 8}};
  for (const auto& [p, n] : cases) EXPECT_EQ(recognition_threads(p), n);
}

// Trim keeps 0.25 s around the loud 20 ms frames, within bounds; silence leaves nothing.
TEST(TranscriberTrim, MarginsAroundLoudFrames) {
  std::vector<float> s(20000, 0.0f);
  EXPECT_TRUE(trim(s).empty());
  const std::vector<float> loud = tone(320);
  std::copy(loud.begin(), loud.end(), s.begin() + 6400);  // frame 20
  std::span<const float> t = trim(s);
  EXPECT_EQ(t.data() - s.data(), 6400 - 4000);
  EXPECT_EQ(t.size(), 6720u + 4000 - 2400);
  std::copy(loud.begin(), loud.begin() + 100, s.begin());      // frame 0
  std::copy(loud.begin(), loud.begin() + 100, s.end() - 100);  // the short last frame
  t = trim(s);
  EXPECT_EQ(t.data(), s.data());
  EXPECT_EQ(t.size(), s.size());
}

// Without a loud 0.1 s chunk there is nothing to recognize, and the engine is not called.
TEST(TranscriberDecode, SpeechGateSkipsQuietClips) {
  Fixture f;
  EXPECT_EQ(f.transcriber.decode({}, nullptr).value(), "");
  EXPECT_EQ(f.transcriber.decode(tone(32000, 0.005f), nullptr).value(), "");
  EXPECT_TRUE(f.recording->recorded().empty());
}

// 1 s of speech is padded to 1.1 s: x = 55, so the context is 192 + 64 and max_tokens 24.
// Without an abort flag the temperature may rise by 0.4; previews (with one) never.
TEST(TranscriberDecode, ShortClipIsPaddedWithTheSmallestContext) {
  Fixture f;
  std::atomic<bool> abort = false;
  EXPECT_EQ(f.transcriber.decode(tone(16000), nullptr).value(), "words");
  EXPECT_EQ(f.transcriber.decode(tone(16000), &abort).value(), "words");
  const auto calls = f.recording->recorded();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.samples, 17600u);
    EXPECT_EQ(c.params.audio_ctx, 256);
    EXPECT_EQ(c.params.max_tokens, 24);
    EXPECT_EQ(c.params.n_threads, recognition_threads(available_processors()));
  }
  EXPECT_EQ(calls[0].params.temperature_inc, 0.4f);
  EXPECT_EQ(calls[0].params.abort, nullptr);
  EXPECT_EQ(calls[1].params.temperature_inc, 0.0f);
  EXPECT_EQ(calls[1].params.abort, &abort);
}

// A failure with a reduced context is tried once more with the full one (0), except in
// previews; a clip long enough for the full context (x = 1436) is never retried.
TEST(TranscriberDecode, RetryWithTheFullContext) {
  const auto fail_first = [](std::size_t call,
                             const RecognizeParams&) -> AppResult<std::vector<std::string>> {
    if (call == 0) return std::unexpected(AppError("speech recognition failed: first"));
    return std::vector<std::string>{"second"};
  };
  {
    Fixture f;
    f.recording->answer = fail_first;
    EXPECT_EQ(f.transcriber.decode(tone(100000), nullptr).value(), "second");
    const auto calls = f.recording->recorded();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].params.audio_ctx, 312 + 64);
    EXPECT_EQ(calls[1].params.audio_ctx, 0);
    EXPECT_EQ(calls[1].params.abort, nullptr);
    EXPECT_EQ(calls[1].params.max_tokens, 100000 / 2000 + 16);
  }
  {
    Fixture f;
    f.recording->answer = fail_first;
    std::atomic<bool> abort = false;
    auto text = f.transcriber.decode(tone(100000), &abort);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().whole(), "speech recognition failed: first");
    EXPECT_EQ(f.recording->recorded().size(), 1u);
  }
  {
    Fixture f;
    f.recording->answer = fail_first;
    EXPECT_FALSE(f.transcriber.decode(tone(459520), nullptr).has_value());
    const auto calls = f.recording->recorded();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params.audio_ctx, 1500);
  }
}

// Segments are cleaned and joined in order.
TEST(TranscriberRun, CleansAndJoinsSegments) {
  Fixture f;
  f.recording->answer = [](std::size_t,
                           const RecognizeParams&) -> AppResult<std::vector<std::string>> {
    return std::vector<std::string>{" Hello", "[BLANK_AUDIO]", " (music) world. ", ""};
  };
  EXPECT_EQ(f.transcriber.run(tone(16000), 256, nullptr).value(), "Hello world.");
}

// A buffer being filled from another thread, as the microphone thread does.
struct Feeder {
  SpeechBuffer speech;
  void append(const std::vector<float>& samples) {
    std::lock_guard lock(speech.mutex);
    speech.samples.insert(speech.samples.end(), samples.begin(), samples.end());
  }
  std::size_t size() {
    std::lock_guard lock(speech.mutex);
    return speech.samples.size();
  }
};

// Silence only: previews every 0.6 s with an empty partial, a final text with both fields
// empty, then "end"; the engine is never called.
TEST(TranscriberSession, SilenceOnlyNeverCallsTheEngine) {
  auto recording = std::make_shared<Recording>();
  Feeder feeder;
  EventLog log;
  StopFlag stop = new_stop_flag();
  std::thread microphone([&] {
    while (!stop->load()) {
      feeder.append(std::vector<float>(640, 0.0f));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::thread session([&, mic = std::move(microphone)]() mutable {
    run_session(
        [&]() -> AppResult<std::unique_ptr<Recognizer>> {
          return std::make_unique<RecordingRecognizer>(recording);
        },
        log.sink(), stop, std::move(mic), feeder.speech);
  });
  ASSERT_TRUE(log.wait([](const std::vector<Event>& e) { return e.size() >= 2; }));
  stop->store(true);
  ASSERT_TRUE(log.wait_end());
  session.join();
  const std::vector<Event> events = log.events();
  ASSERT_GE(events.size(), 4u);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i], Event::text("", ""));
  EXPECT_EQ(events.back(), Event::end());
  EXPECT_TRUE(recording->recorded().empty());
}

// 20 s of speech commits at the middle of the quietest 0.1 s window of the last 4 s (the
// earliest of two silent ones), removes the cut samples, and the next preview's committed
// text holds the commit's text.
TEST(TranscriberPreview, CommitsAtTheQuietestWindow) {
  Fixture f;
  f.recording->answer = [](std::size_t call,
                           const RecognizeParams&) -> AppResult<std::vector<std::string>> {
    return std::vector<std::string>{call == 0 ? " First part." : " And more."};
  };
  Feeder feeder;
  std::vector<float> samples = tone(330000);
  const std::size_t base = samples.size() - 64000;
  std::fill_n(samples.begin() + base + 8000, 1600, 0.0f);   // window at offset 8,000
  std::fill_n(samples.begin() + base + 40000, 1600, 0.0f);  // an equally silent later one
  feeder.append(samples);
  const std::size_t cut = base + 8000 + 800;

  EventLog log;
  StopFlag stop = new_stop_flag();
  std::thread preview([&] { f.transcriber.preview(stop, feeder.speech, log.sink()); });
  ASSERT_TRUE(log.wait([](const std::vector<Event>& e) { return !e.empty(); }));
  stop->store(true);
  preview.join();

  const auto calls = f.recording->recorded();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].samples, cut);           // all loud: trim keeps everything before the cut
  EXPECT_EQ(calls[0].params.abort, nullptr);  // commits cannot be aborted
  EXPECT_EQ(calls[1].samples, samples.size() - cut);
  EXPECT_EQ(calls[1].params.abort, stop.get());
  EXPECT_EQ(log.events().front(), Event::text("First part.", "And more."));
  EXPECT_EQ(f.transcriber.committed(), "First part.");
  EXPECT_EQ(feeder.size(), samples.size() - cut);
}

// A stop during a preview aborts it: the engine sees the stop flag as its abort flag, and the
// failed preview sends nothing.
TEST(TranscriberPreview, StopDuringAPreviewAbortsIt) {
  Fixture f;
  StopFlag stop = new_stop_flag();
  f.recording->answer = [&](std::size_t,
                            const RecognizeParams& p) -> AppResult<std::vector<std::string>> {
    stop->store(true);  // dictation_stop arrives while the engine works
    if (p.abort && p.abort->load())
      return std::unexpected(AppError("speech recognition failed: stopped"));
    return std::vector<std::string>{"finished anyway"};
  };
  Feeder feeder;
  feeder.append(tone(9600));
  EventLog log;
  f.transcriber.preview(stop, feeder.speech, log.sink());
  EXPECT_EQ(f.recording->recorded().size(), 1u);
  EXPECT_TRUE(log.events().empty());
}

// When no recognizer can be made the session reports the whole error, stops the microphone
// thread, joins it, and ends.
TEST(TranscriberSession, FailedLoadStopsTheMicrophone) {
  Feeder feeder;
  EventLog log;
  StopFlag stop = new_stop_flag();
  std::atomic<bool> mic_ended = false;
  std::thread microphone([&] {
    while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mic_ended = true;
  });
  run_session(
      []() -> AppResult<std::unique_ptr<Recognizer>> {
        return std::unexpected(AppError("bad magic").context("couldn't load the speech model"));
      },
      log.sink(), stop, std::move(microphone), feeder.speech);
  EXPECT_TRUE(mic_ended.load());
  EXPECT_EQ(log.events(),
            (std::vector<Event>{Event::error("couldn't load the speech model: bad magic"),
                                Event::end()}));
}

// A final recognition that fails sends "error" with the message alone, then "end".
TEST(TranscriberSession, FailedFinalRecognitionSendsTheError) {
  auto recording = std::make_shared<Recording>();
  recording->answer = [](std::size_t,
                         const RecognizeParams&) -> AppResult<std::vector<std::string>> {
    return std::unexpected(AppError("speech recognition failed: out of memory"));
  };
  Feeder feeder;
  feeder.append(tone(4000));  // less than a preview's worth
  EventLog log;
  StopFlag stop = new_stop_flag();
  stop->store(true);
  run_session(
      [&]() -> AppResult<std::unique_ptr<Recognizer>> {
        return std::make_unique<RecordingRecognizer>(recording);
      },
      log.sink(), stop, std::thread(), feeder.speech);
  EXPECT_EQ(
      log.events(),
      (std::vector<Event>{Event::error("speech recognition failed: out of memory"), Event::end()}));
  // Retried with the full context once, as a final recognition has no abort flag.
  EXPECT_EQ(recording->recorded().size(), 2u);
}

// The real engine on the generated model: it loads once, recognizes speech without writing
// anything to the program's output, and an abort flag that is already set makes it fail.
TEST(WhisperEngine, RecognizesWithTheGeneratedModel) {
  ::testing::internal::CaptureStderr();
  auto cache = std::make_shared<ModelCache>();
  auto model = load_model(*cache, testing::fixture("tiny-model.bin"));
  ASSERT_TRUE(model.has_value()) << model.error().whole();
  auto again = load_model(*cache, "/nonexistent");  // the cache answers; the path is not read
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), model->get());
  EXPECT_EQ(cache->test_load_count(), 1u);

  auto recognizer = WhisperRecognizer::create(*model);
  ASSERT_TRUE(recognizer.has_value()) << recognizer.error().whole();
  Transcriber transcriber(std::move(*recognizer));
  const std::vector<float> speech = testing::read_f32(testing::fixture("speech-16k.f32"));
  ASSERT_GT(speech.size(), 16000u * 5);
  auto text = transcriber.decode(trim(speech), nullptr);
  ASSERT_TRUE(text.has_value()) << text.error().whole();
  EXPECT_EQ(*text, "hello");  // all the generated model ever says

  std::atomic<bool> abort = true;
  auto aborted = transcriber.decode(trim(speech), &abort);
  ASSERT_FALSE(aborted.has_value());
  EXPECT_TRUE(aborted.error().outer().starts_with("speech recognition failed: "))
      << aborted.error().outer();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Files that are not models.
TEST(WhisperEngine, LoadFailures) {
  testing::TempDir dir;
  ModelCache cache;
  auto missing = load_model(cache, dir / "ggml-small.en-q5_1.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().whole(), "the speech model isn't downloaded yet");
  auto folder = load_model(cache, dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().whole(), "the speech model isn't downloaded yet");

  testing::write_file(dir / "notes.txt", "these are not model weights\n");
  ::testing::internal::CaptureStderr();
  auto text = load_model(cache, dir / "notes.txt");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().whole(), "couldn't load the speech model: invalid model data (bad magic)");

  // A cut-off model fails cleanly too, and the cache stays empty for the next try.
  const std::string model = testing::read_file(testing::fixture("tiny-model.bin"));
  testing::write_file(dir / "cut.bin", std::string_view(model).substr(0, model.size() / 2));
  AppResult<std::shared_ptr<Model>> cut = std::unexpected(AppError(""));
  {
    // The engine does not free a partly loaded model when loading fails.
    EngineLeaksAllowed allowed;
    cut = load_model(cache, dir / "cut.bin");
  }
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().whole().starts_with("couldn't load the speech model: "))
      << cut.error().whole();
  EXPECT_TRUE(load_model(cache, testing::fixture("tiny-model.bin")).has_value());
}

}  // namespace
}  // namespace quorvane::app::dictation
