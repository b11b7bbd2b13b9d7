// Dictation: the real-time factor of a transcription (seconds of work per second of audio) on
// the generated speech model for 10 s of generated speech, with the recognition threads the
// program would use here; and the resampler's throughput in microphone samples per second for
// 44.1 and 48 kHz stereo (channel averaging included, as the audio callback and the
// microphone thread do it).
//
// The generated model has one layer of width 32, so its factor measures the engine's fixed
// costs (mel spectrogram, graph set-up, decoding steps), not a production model's arithmetic.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/backend/dictation/capture.h"
#include "app/backend/dictation/model.h"
#include "app/backend/dictation/transcriber.h"

namespace {

namespace d = quorvane::app::dictation;

std::filesystem::path speech_dir() { return QUORVANE_SPEECH_FIXTURES; }

std::vector<float> read_f32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

void BM_TranscribeTenSeconds(benchmark::State& state) {
  d::ModelCache cache;
  auto model = d::load_model(cache, speech_dir() / "tiny-model.bin");
  if (!model) {
    state.SkipWithError(model.error().whole().c_str());
    return;
  }
  auto recognizer = d::WhisperRecognizer::create(*model);
  if (!recognizer) {
    state.SkipWithError(recognizer.error().whole().c_str());
    return;
  }
  d::Transcriber transcriber(std::move(*recognizer));
  const std::vector<float> speech = read_f32(speech_dir() / "speech-10s-16k.f32");
  const double audio_seconds = static_cast<double>(speech.size()) / 16000.0;
  for (auto _ : state) {
    auto text = transcriber.decode(speech, nullptr);
    benchmark::DoNotOptimize(text);
  }
  state.counters["real_time_factor"] =
      benchmark::Counter(audio_seconds * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["threads"] = d::recognition_threads(d::available_processors());
}
BENCHMARK(BM_TranscribeTenSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();

// One second of stereo at `rate`, in 40 ms passes as the microphone thread feeds it.
void BM_ResampleStereo(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::int16_t> stereo(2 * rate);
  for (std::size_t i = 0; i < stereo.size(); ++i)
    stereo[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
  const std::size_t pass = 2 * rate / 25;  // 40 ms of interleaved samples
  std::vector<float> mono;
  std::vector<float> out;
  mono.reserve(rate / 25 + 1);
  out.reserve(16000);
  for (auto _ : state) {
    d::Resampler resampler(rate);
    out.clear();
    for (std::size_t at = 0; at < stereo.size(); at += pass) {
      mono.clear();
      d::mix_frames(
          std::span<const std::int16_t>(stereo).subspan(at, std::min(pass, stereo.size() - at)), 2,
          mono);
      resampler.push(mono, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rate);
  state.SetLabel("microphone samples (frames) per second");
}
BENCHMARK(BM_ResampleStereo)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
