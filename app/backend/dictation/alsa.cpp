// The audio layer's host over alsa-lib.
//
// Notes on the design:
//
// 1. The default input device is the PCM named "default" opened for capture, in non-blocking
//    mode so that opening never hangs on a busy device. The capture thread waits for data with
//    snd_pcm_wait and a short time-out, so it notices within 50 ms that its stream is being
//    dropped; only that thread touches the PCM while the stream runs.
// 2. A read that returns no frames (a file source at its end) is not an error; the thread
//    sleeps briefly rather than spin.
// 3. alsa-lib prints its own "ALSA lib ..." lines on standard error for every failure, also for
//    a missing sound card; our callers report failures themselves, so its handler is silenced
//    once per process.
#include "app/backend/dictation/audio.h"

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::app::dictation::audio {
namespace {

void silent_handler(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&silent_handler); });
}

AppError alsa_error(int code) { return AppError(snd_strerror(code)); }

struct FormatPair {
  SampleFormat ours;
  snd_pcm_format_t alsa;
};
// The formats a stream is offered in, in order of preference (note on default_input_config).
constexpr std::array<FormatPair, 7> kPreferred = {{
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT},
    {SampleFormat::I16, SND_PCM_FORMAT_S16},
    {SampleFormat::I32, SND_PCM_FORMAT_S32},
    {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64},
    {SampleFormat::U16, SND_PCM_FORMAT_U16},
    {SampleFormat::U8, SND_PCM_FORMAT_U8},
    {SampleFormat::I8, SND_PCM_FORMAT_S8},
}};
// Further native formats that have a name of ours, for devices that offer none of the above.
constexpr std::array<FormatPair, 3> kOthers = {{
    {SampleFormat::I24, SND_PCM_FORMAT_S24},
    {SampleFormat::I24, SND_PCM_FORMAT_S24_3LE},
    {SampleFormat::U32, SND_PCM_FORMAT_U32},
}};

std::optional<snd_pcm_format_t> alsa_format(SampleFormat format) {
  for (const auto& p : kPreferred)
    if (p.ours == format) return p.alsa;
  return std::nullopt;
}

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  HwParams(const HwParams&) = delete;
  HwParams& operator=(const HwParams&) = delete;
  ~HwParams() {
    if (p) snd_pcm_hw_params_free(p);
  }
};

// An open PCM, closed when the device and every stream built from it are gone.
struct Pcm {
  snd_pcm_t* handle = nullptr;
  explicit Pcm(snd_pcm_t* h) : handle(h) {}
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;
  ~Pcm() { snd_pcm_close(handle); }
};

class AlsaStream final : public Stream {
 public:
  AlsaStream(std::shared_ptr<Pcm> pcm, std::size_t frame_bytes, snd_pcm_uframes_t period_frames,
             DataCallback data, ErrorCallback error)
      : pcm_(std::move(pcm)),
        frame_bytes_(frame_bytes),
        period_frames_(period_frames),
        data_(std::move(data)),
        error_(std::move(error)) {}

  ~AlsaStream() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_->handle);
  }

  AppResult<void> play() override {
    if (thread_.joinable()) return {};
    if (int rc = snd_pcm_start(pcm_->handle); rc < 0) {
      // A PCM that is not prepared yet (or was stopped by an overrun) is prepared first.
      if (snd_pcm_prepare(pcm_->handle) < 0 || (rc = snd_pcm_start(pcm_->handle)) < 0)
        return std::unexpected(alsa_error(rc));
    }
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  void run() {
    snd_pcm_t* pcm = pcm_->handle;
    std::vector<std::byte> buffer(period_frames_ * frame_bytes_);
    while (!stop_) {
      const int ready = snd_pcm_wait(pcm, 50);
      if (ready == 0) continue;  // time-out: look at the stop flag again
      if (ready < 0) {
        recover(ready);
        continue;
      }
      const snd_pcm_sframes_t n = snd_pcm_readi(pcm, buffer.data(), period_frames_);
      if (n == -EAGAIN) continue;
      if (n < 0) {
        recover(static_cast<int>(n));
        continue;
      }
      if (n == 0) {  // note 2
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      data_(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(n) * frame_bytes_));
    }
  }

  void recover(int code) {
    error_(code == -EPIPE ? std::string("overrun: captured samples were lost")
                          : snd_strerror(code));
    if (snd_pcm_recover(pcm_->handle, code, 1) < 0 || snd_pcm_start(pcm_->handle) < 0) {
      // The PCM may already run again after a recovery; a PCM that cannot recover is retried
      // at a slower pace rather than in a tight loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const std::shared_ptr<Pcm> pcm_;
  const std::size_t frame_bytes_;
  const snd_pcm_uframes_t period_frames_;
  const DataCallback data_;
  const ErrorCallback error_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;  // last: stopped before the rest goes
};

class AlsaDevice final : public Device {
 public:
  explicit AlsaDevice(std::shared_ptr<Pcm> pcm) : pcm_(std::move(pcm)) {}

  AppResult<StreamConfig> default_input_config() override {
    snd_pcm_t* pcm = pcm_->handle;
    HwParams hw;
    if (!hw.p) return std::unexpected(AppError("out of memory"));
    if (int rc = snd_pcm_hw_params_any(pcm, hw.p); rc < 0) return std::unexpected(alsa_error(rc));
    StreamConfig config;
    unsigned channels = 0;
    if (int rc = snd_pcm_hw_params_get_channels_min(hw.p, &channels); rc < 0)
      return std::unexpected(alsa_error(rc));
    config.channels = static_cast<std::uint16_t>(std::min(channels, 65535u));
    unsigned rate = 48000;
    if (int rc = snd_pcm_hw_params_set_rate_near(pcm, hw.p, &rate, nullptr); rc < 0)
      return std::unexpected(alsa_error(rc));
    config.sample_rate = rate;
    for (const auto& p : kPreferred) {
      if (snd_pcm_hw_params_test_format(pcm, hw.p, p.alsa) == 0) {
        config.format = p.ours;
        return config;
      }
    }
    for (const auto& p : kOthers) {
      if (snd_pcm_hw_params_test_format(pcm, hw.p, p.alsa) == 0) {
        config.format = p.ours;
        return config;
      }
    }
    return std::unexpected(AppError("the device offers no sample format that can be read"));
  }

  AppResult<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config,
                                                        DataCallback data,
                                                        ErrorCallback error) override {
    const auto format = alsa_format(config.format);
    if (!format)
      return std::unexpected(AppError(std::string("samples in format ") +
                                      std::string(name(config.format)) + " cannot be captured"));
    snd_pcm_t* pcm = pcm_->handle;
    HwParams hw;
    if (!hw.p) return std::unexpected(AppError("out of memory"));
    unsigned period_us = 20'000;
    unsigned buffer_us = 200'000;
    int rc = snd_pcm_hw_params_any(pcm, hw.p);
    if (rc >= 0) rc = snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (rc >= 0) rc = snd_pcm_hw_params_set_format(pcm, hw.p, *format);
    if (rc >= 0) rc = snd_pcm_hw_params_set_channels(pcm, hw.p, config.channels);
    if (rc >= 0) rc = snd_pcm_hw_params_set_rate(pcm, hw.p, config.sample_rate, 0);
    // Buffer and period are wishes; a device that cannot meet them picks its nearest.
    if (rc >= 0) (void)snd_pcm_hw_params_set_buffer_time_near(pcm, hw.p, &buffer_us, nullptr);
    if (rc >= 0) (void)snd_pcm_hw_params_set_period_time_near(pcm, hw.p, &period_us, nullptr);
    if (rc >= 0) rc = snd_pcm_hw_params(pcm, hw.p);
    if (rc < 0) return std::unexpected(alsa_error(rc));
    snd_pcm_uframes_t period_frames = 0;
    if (snd_pcm_hw_params_get_period_size(hw.p, &period_frames, nullptr) < 0 || period_frames == 0)
      period_frames = config.sample_rate / 50 + 1;
    const std::size_t frame_bytes = sample_bytes(config.format) * config.channels;
    return std::make_unique<AlsaStream>(pcm_, frame_bytes, period_frames, std::move(data),
                                        std::move(error));
  }

 private:
  std::shared_ptr<Pcm> pcm_;
};

class AlsaHost final : public Host {
 public:
  std::unique_ptr<Device> default_input_device() override {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0 || !pcm)
      return nullptr;
    return std::make_unique<AlsaDevice>(std::make_shared<Pcm>(pcm));
  }
};

}  // namespace

std::shared_ptr<Host> alsa_host() {
  silence_alsa();
  return std::make_shared<AlsaHost>();
}

}  // namespace quorvane::app::dictation::audio
