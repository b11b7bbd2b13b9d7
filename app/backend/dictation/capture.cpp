// Microphone capture, metering and resampling.
#include "app/backend/dictation/capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

namespace quorvane::app::dictation {

// Unread input waits in pending_ and the fractional read position in position_. Both carry over
// between calls, which is why the way the input is cut into pushes does not change the output.
void Resampler::push(std::span<const float> input, std::vector<float>& output) {
  // At 44.1 kHz the ratio 2.75625 gives windows of 3 samples. For rates below 8 kHz the ratio
  // rounds to 0, and the lower bound of 1 avoids an empty window and a division by zero.
  const std::size_t n = std::max<long long>(1, std::llround(ratio_));
  pending_.insert(pending_.end(), input.begin(), input.end());
  auto i = static_cast<std::size_t>(position_);
  // The second window reads pending_[i + n], so that index must exist. With n = 3 and i = 0, four
  // samples have to be waiting before anything comes out.
  while (i + n < pending_.size()) {
    float a = 0;
    float b = 0;
    for (std::size_t k = i; k < i + n; ++k) a += pending_[k];
    for (std::size_t k = i + 1; k <= i + n; ++k) b += pending_[k];
    a /= static_cast<float>(n);
    b /= static_cast<float>(n);
    // How far the position lies between the two windows: at 2.75625, i is 2 and f is 0.75625, so
    // the later window weighs about three quarters.
    const auto f = static_cast<float>(position_ - static_cast<double>(i));
    output.push_back(b * f + (1 - f) * a);
    position_ += ratio_;
    i = static_cast<std::size_t>(position_);
  }
  // Samples before i are behind every later window and can go; those from i on stay for the next
  // push.
  const std::size_t d = std::min(i, pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(d));
  // Shifts the position by as much as the buffer moved. Only whole samples are subtracted, so the
  // fraction survives and no drift builds up between pushes.
  position_ -= static_cast<double>(d);
}

float level(std::span<const float> samples) {
  if (samples.empty()) return 0;
  float sum = 0;
  for (float x : samples) sum += x * x;
  const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
  // The floor of 0.00001 is -100 dB. It keeps silence from reaching log10(0), and the clamp below
  // then turns it into 0.
  const float db = 20.0f * std::log10(std::max(rms, 0.00001f));
  // An rms of 0.1 is -20 dB, which gives (-20 + 55) / 45, about 0.78.
  return std::clamp((db + 55.0f) / 45.0f, 0.0f, 1.0f);
}

template <class T>
AppResult<std::unique_ptr<audio::Stream>> build(audio::Device& device,
                                                const audio::StreamConfig& config,
                                                std::shared_ptr<RawBuffer> raw,
                                                std::uint16_t channels) {
  // The callback holds its own share of the raw buffer, so the buffer lives at least as long as
  // the callback that writes to it.
  return audio::build_input_stream<T>(
      device, config,
      [raw = std::move(raw), channels](std::span<const T> samples) {
        // Runs on the audio layer's thread. The lock covers the whole mix, so take() sees either
        // all of a delivered buffer or none of it.
        std::lock_guard lock(raw->mutex);
        mix_frames(samples, channels, raw->samples);
      },
      [](const std::string& description) {
        std::fputs(fmt::format("quorvane: microphone error: {}\n", description).c_str(), stderr);
      });
}

// The header only declares the template, so other source files can link against it just for the
// types instantiated here.
template AppResult<std::unique_ptr<audio::Stream>> build<std::int8_t>(audio::Device&,
                                                                      const audio::StreamConfig&,
                                                                      std::shared_ptr<RawBuffer>,
                                                                      std::uint16_t);
template AppResult<std::unique_ptr<audio::Stream>> build<std::int16_t>(audio::Device&,
                                                                       const audio::StreamConfig&,
                                                                       std::shared_ptr<RawBuffer>,
                                                                       std::uint16_t);
template AppResult<std::unique_ptr<audio::Stream>> build<std::int32_t>(audio::Device&,
                                                                       const audio::StreamConfig&,
                                                                       std::shared_ptr<RawBuffer>,
                                                                       std::uint16_t);
template AppResult<std::unique_ptr<audio::Stream>> build<std::uint8_t>(audio::Device&,
                                                                       const audio::StreamConfig&,
                                                                       std::shared_ptr<RawBuffer>,
                                                                       std::uint16_t);
template AppResult<std::unique_ptr<audio::Stream>> build<std::uint16_t>(audio::Device&,
                                                                        const audio::StreamConfig&,
                                                                        std::shared_ptr<RawBuffer>,
                                                                        std::uint16_t);
template AppResult<std::unique_ptr<audio::Stream>> build<float>(audio::Device&,
                                                                const audio::StreamConfig&,
                                                                std::shared_ptr<RawBuffer>,
                                                                std::uint16_t);
template AppResult<std::unique_ptr<audio::Stream>> build<double>(audio::Device&,
                                                                 const audio::StreamConfig&,
                                                                 std::shared_ptr<RawBuffer>,
                                                                 std::uint16_t);

namespace {

constexpr const char* kCannotOpen = "couldn't open the microphone (is access allowed?)";

// Steps 2 to 5: the device opened, its stream built and started, and its sample rate.
struct Opened {
  // Declared before the stream so that it is destroyed after it: members are destroyed in reverse
  // order.
  std::unique_ptr<audio::Device> device;
  std::unique_ptr<audio::Stream> stream;
  std::uint32_t sample_rate = 0;
};

// Each failing step returns at once, and whatever was opened so far is released with the local
// Opened.
AppResult<Opened> open_microphone(audio::Host& host, const std::shared_ptr<RawBuffer>& raw) {
  Opened opened;
  opened.device = host.default_input_device();
  if (!opened.device) return std::unexpected(AppError("no microphone found"));
  auto config = opened.device->default_input_config();
  if (!config) return std::unexpected(std::move(config).error().context(kCannotOpen));
  // A rate of 0 would give the resampler a step of 0, and it would never finish a push.
  if (config->sample_rate == 0)
    return std::unexpected(
        AppError("the microphone reports a sample rate of 0").context(kCannotOpen));
  // mix_frames advances by the channel count, so a count of 0 would keep it looping forever on the
  // first buffer.
  const auto channels = std::max<std::uint16_t>(config->channels, 1);
  // Has three outcomes: a stream, the layer's error, or a null stream for a format that is not
  // accepted.
  const auto built = [&]() -> AppResult<std::unique_ptr<audio::Stream>> {
    audio::Device& device = *opened.device;
    switch (config->format) {
      case audio::SampleFormat::I8: return build<std::int8_t>(device, *config, raw, channels);
      case audio::SampleFormat::I16: return build<std::int16_t>(device, *config, raw, channels);
      case audio::SampleFormat::I32: return build<std::int32_t>(device, *config, raw, channels);
      case audio::SampleFormat::U8: return build<std::uint8_t>(device, *config, raw, channels);
      case audio::SampleFormat::U16: return build<std::uint16_t>(device, *config, raw, channels);
      case audio::SampleFormat::F32: return build<float>(device, *config, raw, channels);
      case audio::SampleFormat::F64: return build<double>(device, *config, raw, channels);
      // These formats have neither a SampleType nor a to_f32 overload, so build has no type to be
      // called with. Accepting one takes both, plus a case above.
      case audio::SampleFormat::I24:
      case audio::SampleFormat::I64:
      case audio::SampleFormat::U32:
      case audio::SampleFormat::U64: break;
    }
    return nullptr;  // not accepted
  };
  auto stream = built();
  // The result must be known to hold a value before it is dereferenced to test for null.
  if (stream && !*stream)
    return std::unexpected(
        AppError(fmt::format("unsupported microphone format {}", audio::name(config->format))));
  if (!stream) return std::unexpected(std::move(stream).error().context(kCannotOpen));
  // From here on the callback may already be filling the raw buffer. Those samples wait there
  // until the first take().
  if (auto played = (*stream)->play(); !played)
    return std::unexpected(std::move(played).error().context("couldn't start the microphone"));
  opened.stream = std::move(*stream);
  opened.sample_rate = config->sample_rate;
  return opened;
}

// Swapping with an empty vector keeps the lock short: no samples are copied while the audio thread
// might be waiting, and each sample is handed out once.
std::vector<float> take(RawBuffer& raw) {
  std::vector<float> taken;
  std::lock_guard lock(raw.mutex);
  taken.swap(raw.samples);
  return taken;
}

}  // namespace

// Samples travel from the audio callback into the raw buffer, are taken here on each pass, metered
// at the device's rate, then resampled into the speech buffer.
void capture(audio::Host& host, StopFlag stop, std::shared_ptr<SpeechBuffer> speech,
             EventSink events, HandshakeSender handshake) {
  auto raw = std::make_shared<RawBuffer>();
  auto opened = open_microphone(host, raw);
  if (!opened) {
    handshake.send(std::unexpected(std::move(opened).error()));
    return;
  }
  // Sent before the first pass, so the receiver waits for the opening only and not for any sound.
  handshake.send({});

  // One resampler serves the whole session, because the tail of one pass is needed for the first
  // outputs of the next.
  Resampler resampler(opened->sample_rate);
  // The flag is read before each pause, so a stop during a pause still lets that pass finish.
  while (!stop->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const std::vector<float> taken = take(*raw);
    (void)events(Event::level(level(taken)));  // An undelivered level is of no consequence.
    // Taken after the event is sent, so the sink never runs under the speech lock. It is released
    // at the end of the pass, before the next pause.
    std::lock_guard lock(speech->mutex);
    resampler.push(taken, speech->samples);
  }
  // Collects what arrived since the last pass, or everything if the stop was set before the first
  // one. The resampler's tail is not flushed: 4800 samples at 48 kHz yield 1599 outputs, not 1600.
  const std::vector<float> rest = take(*raw);
  {
    std::lock_guard lock(speech->mutex);
    resampler.push(rest, speech->samples);
  }
  // Dropping the stream waits for its thread, whose callback may need the raw buffer's mutex, so
  // no lock on that buffer may be held here.
  opened->stream.reset();  // stops the capture; later samples are not used
}

}  // namespace quorvane::app::dictation
