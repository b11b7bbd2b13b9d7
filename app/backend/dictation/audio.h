// Our small audio-capture layer: the default input device of the default host, its default
// configuration, and an input stream whose own thread hands captured buffers of interleaved
// samples to a data callback. The real host is alsa_host() over alsa-lib; tests put a fake
// host of their own in its place.
//
// Threads: a host and a device are used by one thread at a time. A stream's callbacks run on
// the stream's own capture thread, from play() until the stream is dropped; dropping a stream
// stops the capture and waits for that thread, so no callback runs after the destructor
// returns. Never drop a stream from inside its own callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/backend/error/app_error.h"

namespace quorvane::app::dictation::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "i8", "i16", "i24", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64".
std::string_view name(SampleFormat format);

// The size in bytes of one sample as the data callback receives it.
std::size_t sample_bytes(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// Receives each captured buffer: whole frames of interleaved samples in the stream's format.
using DataCallback = std::function<void(std::span<const std::byte> samples)>;
// Receives the description of an error met while capturing; capture goes on.
using ErrorCallback = std::function<void(const std::string& description)>;

class Stream {
 public:
  virtual ~Stream() = default;
  // Starts capturing; the data callback runs from now on. Fails with the library's error.
  [[nodiscard]] virtual AppResult<void> play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // The configuration the device captures in when asked for nothing in particular: 48 kHz or
  // the nearest rate it offers, its smallest channel count, and the first format it offers of
  // f32, i16, i32, f64, u16, u8, i8 (else whatever it has). Fails with the library's error.
  [[nodiscard]] virtual AppResult<StreamConfig> default_input_config() = 0;
  // An input stream in `config`, not yet started. Fails with the library's error.
  [[nodiscard]] virtual AppResult<std::unique_ptr<Stream>> build_input_stream(
      const StreamConfig& config, DataCallback data, ErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The default input device, or null when there is none (or it cannot be opened).
  virtual std::unique_ptr<Device> default_input_device() = 0;
};

// The host over alsa-lib: its default input device is the "default" PCM opened for capture.
// Creating it also keeps alsa-lib from printing its own messages for the rest of the process.
std::shared_ptr<Host> alsa_host();

// The sample format of a C++ sample type.
template <class T>
struct SampleType;
template <>
struct SampleType<std::int8_t> {
  static constexpr SampleFormat kFormat = SampleFormat::I8;
};
template <>
struct SampleType<std::int16_t> {
  static constexpr SampleFormat kFormat = SampleFormat::I16;
};
template <>
struct SampleType<std::int32_t> {
  static constexpr SampleFormat kFormat = SampleFormat::I32;
};
template <>
struct SampleType<std::uint8_t> {
  static constexpr SampleFormat kFormat = SampleFormat::U8;
};
template <>
struct SampleType<std::uint16_t> {
  static constexpr SampleFormat kFormat = SampleFormat::U16;
};
template <>
struct SampleType<float> {
  static constexpr SampleFormat kFormat = SampleFormat::F32;
};
template <>
struct SampleType<double> {
  static constexpr SampleFormat kFormat = SampleFormat::F64;
};

// build_input_stream for samples of type T: `data` receives each buffer as T values. The
// configuration's format must be T's.
template <class T>
[[nodiscard]] AppResult<std::unique_ptr<Stream>> build_input_stream(
    Device& device, const StreamConfig& config, std::function<void(std::span<const T>)> data,
    ErrorCallback error) {
  if (config.format != SampleType<T>::kFormat)
    return std::unexpected(AppError("the stream's sample format does not match its type"));
  // The layer hands over buffers it allocated with new[], aligned for every sample type.
  return device.build_input_stream(
      config,
      [data = std::move(data)](std::span<const std::byte> bytes) {
        data(
            std::span<const T>(reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)));
      },
      std::move(error));
}

}  // namespace quorvane::app::dictation::audio
