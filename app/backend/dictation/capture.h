// The microphone side of a dictation session: `capture`, the body of the thread
// "dictation-mic", which opens the default input device, meters the sound every 40 ms for the
// page's level display, and resamples it to 16 kHz mono into the session's speech buffer; the
// audio callback that `build` installs (conversion to 32-bit floats, channel averaging); and
// `Resampler`.
//
// `capture` runs on its own thread; the audio callback on the audio layer's capture thread. The
// rest are plain functions and values for one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "app/backend/dictation/audio.h"
#include "app/backend/dictation/event.h"
#include "app/backend/dictation/session.h"

namespace quorvane::app::dictation {

// Turns mono samples at the device's rate into 16 kHz: each output sample is the linear
// interpolation between the means of two n-sample windows one sample apart, n being the rate
// ratio rounded (at least 1). Keeps only the input that later outputs still need.
class Resampler {
 public:
  // `sample_rate` must not be 0 (capture refuses such a device).
  explicit Resampler(std::uint32_t sample_rate) : ratio_(sample_rate / 16000.0) {}

  // Appends to `output` every 16 kHz sample that the input so far allows; an output sample is
  // made only once the n samples after its position have arrived.
  void push(std::span<const float> input, std::vector<float>& output);

  double ratio() const { return ratio_; }

 private:
  std::vector<float> pending_;  // device-rate samples not yet consumed
  double ratio_;                // input samples per output sample
  double position_ = 0;         // read position in pending_ of the next output sample
};

// The level of one pass for the page's meter: 0 without samples; otherwise the root mean
// square in decibels full scale mapped linearly from -55 dB (0) to -10 dB (1), clamped.
float level(std::span<const float> samples);

// One sample as a 32-bit float in -1..1, for each accepted sample type.
inline float to_f32(std::int8_t x) { return x / 128.0f; }
inline float to_f32(std::uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; }
inline float to_f32(std::int16_t x) { return x / 32768.0f; }
inline float to_f32(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }
inline float to_f32(std::int32_t x) { return static_cast<float>(x) / 2147483648.0f; }
inline float to_f32(float x) { return x; }
inline float to_f32(double x) { return static_cast<float>(x); }

// Appends one mono sample per frame of `channels` interleaved samples: the frame's samples
// converted, added in order and divided by `channels` (also for a short last frame).
template <class T>
void mix_frames(std::span<const T> interleaved, std::uint16_t channels, std::vector<float>& out) {
  for (std::size_t start = 0; start < interleaved.size(); start += channels) {
    const std::size_t end = std::min(interleaved.size(), start + channels);
    float sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += to_f32(interleaved[i]);
    out.push_back(sum / static_cast<float>(channels));
  }
}

// The microphone's own samples, mono at its rate, between the audio callback and `capture`.
struct RawBuffer {
  std::mutex mutex;
  std::vector<float> samples;  // GUARDED_BY(mutex)
};

// An input stream of T samples whose callback appends the frames, mixed to mono, to `raw`
// (`channels` at least 1), and whose error callback reports on standard error.
template <class T>
[[nodiscard]] AppResult<std::unique_ptr<audio::Stream>> build(audio::Device& device,
                                                              const audio::StreamConfig& config,
                                                              std::shared_ptr<RawBuffer> raw,
                                                              std::uint16_t channels);

// The body of "dictation-mic". Sends exactly one result on `handshake`: success once the
// microphone captures, or the error that stopped it ("no microphone found", "couldn't open the
// microphone (is access allowed?)", "unsupported microphone format {}", "couldn't start the
// microphone", with causes). Then, until `stop` is set: every 40 ms a level event and the new
// samples resampled into `speech`; after the stop, one last drain without a level event. Returns
// once the stream is dropped.
void capture(audio::Host& host, StopFlag stop, std::shared_ptr<SpeechBuffer> speech,
             EventSink events, HandshakeSender handshake);

}  // namespace quorvane::app::dictation
