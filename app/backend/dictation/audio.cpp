// Names and sizes of the audio layer's sample formats.
#include "app/backend/dictation/audio.h"

namespace quorvane::app::dictation::audio {

// The views point at string literals, so a caller may keep one without owning anything. With no
// default case, the compiler can warn when a new enumerator lacks a name.
std::string_view name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "i8";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I24:
      return "i24";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::I64:
      return "i64";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::U32:
      return "u32";
    case SampleFormat::U64:
      return "u64";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::F64:
      return "f64";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    // A 24-bit sample counts as four bytes here, not three, the same as the 32-bit formats.
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  // The fallback is nonzero, so dividing by the result stays defined.
  return 1;
}

}  // namespace quorvane::app::dictation::audio
