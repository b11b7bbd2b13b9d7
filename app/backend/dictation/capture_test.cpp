#include "app/backend/dictation/capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "app/backend/dictation/testing/fixtures.h"

namespace quorvane::app::dictation {
namespace {

using testing::EventLog;
using testing::FakeAudio;

std::vector<float> resample(std::uint32_t rate, const std::vector<float>& input) {
  Resampler r(rate);
  std::vector<float> out;
  r.push(input, out);
  return out;
}

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// At 16 kHz every sample passes unchanged, one behind: it leaves only once its successor came.
TEST(Resampler, SixteenKilohertzPassesSamplesThroughOneBehind) {
  Resampler r(16000);
  std::vector<float> out;
  r.push(std::vector<float>{0.5f, -0.25f, 0.125f}, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f, -0.25f}));
  r.push(std::vector<float>{0.75f}, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f, -0.25f, 0.125f}));
}

// 48 kHz stereo: frames are averaged to mono, then every output is the mean of three samples,
// the windows following each other by three.
TEST(Resampler, FortyEightKilohertzStereoAveragesChannelsAndThrees) {
  const std::vector<std::int16_t> stereo = {
      16384,  0,      // 0.25
      8192,   8192,   // 0.25
      -16384, 16384,  // 0
      3276,   3276,   // ~0.1
      6553,   6553,   // ~0.2
      9830,   9830,   // ~0.3
      0,      0,
  };
  std::vector<float> mono;
  mix_frames(std::span<const std::int16_t>(stereo), 2, mono);
  ASSERT_EQ(mono.size(), 7u);
  EXPECT_FLOAT_EQ(mono[0], 0.25f);
  EXPECT_FLOAT_EQ(mono[2], 0.0f);
  const std::vector<float> out = resample(48000, mono);
  ASSERT_EQ(out.size(), 2u);  // a third output needs the sample after index 8
  EXPECT_FLOAT_EQ(out[0], (mono[0] + mono[1] + mono[2]) / 3);
  EXPECT_FLOAT_EQ(out[1], (mono[3] + mono[4] + mono[5]) / 3);
}

// 44.1 kHz: n is 3 and the fraction runs 0, 0.75625, 0.5125, 0.26875, 0.025. On a ramp the
// window means are i+1 and i+2, so each output is i + 1 + f.
TEST(Resampler, FortyFourOneInterpolatesBetweenWindows) {
  const std::vector<float> out = resample(44100, ramp(20));
  const float fractions[] = {0.0f, 0.75625f, 0.5125f, 0.26875f, 0.025f};
  const std::size_t starts[] = {0, 2, 5, 8, 11};
  ASSERT_GE(out.size(), 5u);
  for (std::size_t j = 0; j < 5; ++j)
    EXPECT_NEAR(out[j] - static_cast<float>(starts[j] + 1), fractions[j], 1e-4) << "output " << j;
}

// 8 kHz: two outputs per input, the second halfway to the next sample.
TEST(Resampler, EightKilohertzDoublesWithMidpoints) {
  EXPECT_EQ(resample(8000, {0, 1, 2, 3}), (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f}));
}

// Feeding in passes of any size gives the same samples as feeding all at once, for every
// ratio: the resampler keeps exactly what later outputs need.
TEST(Resampler, PassSizesDoNotChangeTheOutput) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1, 1);
  std::vector<float> input(5000);
  for (float& x : input) x = value(rng);
  for (std::uint32_t rate : {8000u, 16000u, 22050u, 44100u, 48000u, 96000u}) {
    const std::vector<float> whole = resample(rate, input);
    Resampler r(rate);
    std::vector<float> pieces;
    std::uniform_int_distribution<std::size_t> size(0, 700);
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::min(size(rng), input.size() - at);
      r.push(std::span<const float>(input).subspan(at, n), pieces);
      at += n;
    }
    EXPECT_EQ(pieces, whole) << rate;
    // Roughly one output per ratio input samples.
    EXPECT_NEAR(static_cast<double>(whole.size()), input.size() * 16000.0 / rate, 4) << rate;
  }
}

// The level is linear in decibels from -55 dB (0) to -10 dB (1).
TEST(CaptureLevel, Table) {
  EXPECT_EQ(level({}), 0.0f);
  EXPECT_EQ(level(std::vector<float>(960, 0.0f)), 0.0f);
  EXPECT_EQ(fmt::format("{}", level(std::vector<float>{0.1f, -0.1f, 0.1f, -0.1f})), "0.7777778");
  EXPECT_EQ(level(std::vector<float>(960, 1.0f)), 1.0f);
  EXPECT_EQ(level(std::vector<float>(960, 0.5f)), 1.0f);     // -6 dB is above -10
  EXPECT_EQ(level(std::vector<float>(960, 0.0001f)), 0.0f);  // -80 dB
  EXPECT_NEAR(level(std::vector<float>(960, 0.01f)), 35.0f / 45.0f - 20.0f / 45.0f, 1e-5);
}

// Channels are added in order and divided by the full count, also for a short last frame.
TEST(CaptureMix, ShortLastFrameIsDividedByTheFullCount) {
  std::vector<float> out;
  mix_frames(std::span<const float>(std::vector<float>{0.5f, 0.25f, 1.0f}), 2, out);
  EXPECT_EQ(out, (std::vector<float>{0.375f, 0.5f}));
  out.clear();
  mix_frames(std::span<const float>(std::vector<float>{0.5f, -0.5f, 0.25f}), 3, out);
  EXPECT_EQ(out, (std::vector<float>{0.25f / 3}));
}

struct CaptureRun {
  std::shared_ptr<SpeechBuffer> speech = std::make_shared<SpeechBuffer>();
  StopFlag stop = new_stop_flag();
  EventLog log;
  std::thread thread;
  std::optional<AppResult<void>> shook;

  // Starts capture on its own thread over `fake` and waits for the handshake.
  void start(std::shared_ptr<FakeAudio> fake) {
    auto host = testing::fake_audio_host(std::move(fake));
    HandshakeChannel channel = handshake();
    thread = std::thread([this, host, sender = std::move(channel.sender)]() mutable {
      capture(*host, stop, speech, log.sink(), std::move(sender));
    });
    shook = channel.receiver.receive();
  }
  void finish() {
    stop->store(true);
    thread.join();
  }
  std::vector<float> samples() {
    std::lock_guard lock(speech->mutex);
    return speech->samples;
  }
};

// Every way opening the microphone fails reaches the start command as one error, and capture
// then returns at once.
TEST(Capture, OpeningFailures) {
  struct Case {
    std::string name;
    std::function<void(FakeAudio&)> setup;
    std::string error;
  };
  const auto with_format = [](audio::SampleFormat f) {
    return [f](FakeAudio& a) { a.config = audio::StreamConfig{1, 48000, f}; };
  };
  const Case cases[] = {
      {"no device", [](FakeAudio& a) { a.has_device = false; }, "no microphone found"},
      {"no configuration",
       [](FakeAudio& a) { a.config = std::unexpected(AppError("Device busy")); },
       "couldn't open the microphone (is access allowed?): Device busy"},
      {"rate 0",
       [](FakeAudio& a) {
         a.config = audio::StreamConfig{1, 0, audio::SampleFormat::F32};
       },
       "couldn't open the microphone (is access allowed?): the microphone reports a sample rate of "
       "0"},
      {"i24", with_format(audio::SampleFormat::I24), "unsupported microphone format i24"},
      {"i64", with_format(audio::SampleFormat::I64), "unsupported microphone format i64"},
      {"u32", with_format(audio::SampleFormat::U32), "unsupported microphone format u32"},
      {"u64", with_format(audio::SampleFormat::U64), "unsupported microphone format u64"},
      {"build", [](FakeAudio& a) { a.build_error = AppError("Invalid argument"); },
       "couldn't open the microphone (is access allowed?): Invalid argument"},
      {"play", [](FakeAudio& a) { a.play_error = AppError("File descriptor in bad state"); },
       "couldn't start the microphone: File descriptor in bad state"},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeAudio>();
    c.setup(*fake);
    CaptureRun run;
    run.start(fake);
    run.thread.join();  // returns by itself
    ASSERT_TRUE(run.shook.has_value()) << c.name;
    ASSERT_FALSE(run.shook->has_value()) << c.name;
    EXPECT_EQ(run.shook->error().whole(), c.error) << c.name;
    EXPECT_TRUE(run.log.events().empty()) << c.name;
  }
}

// Each accepted format is converted to floats and reaches the speech buffer: at 16 kHz mono
// unchanged, and with the final drain after the stop (the last sample stays with the resampler).
TEST(Capture, EveryAcceptedFormatIsConverted) {
  struct Case {
    audio::SampleFormat format;
    std::vector<std::byte> bytes;
    std::vector<float> expected;
  };
  using testing::bytes_of;
  const Case cases[] = {
      {audio::SampleFormat::I8, bytes_of<std::int8_t>({-128, 64, -32, 0}), {-1, 0.5f, -0.25f}},
      {audio::SampleFormat::U8, bytes_of<std::uint8_t>({0, 192, 128, 0}), {-1, 0.5f, 0}},
      {audio::SampleFormat::I16,
       bytes_of<std::int16_t>({-32768, 16384, 8192, 0}),
       {-1, 0.5f, 0.25f}},
      {audio::SampleFormat::U16, bytes_of<std::uint16_t>({0, 49152, 32768, 0}), {-1, 0.5f, 0}},
      {audio::SampleFormat::I32,
       bytes_of<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 1 << 30, -(1 << 29), 0}),
       {-1, 0.5f, -0.25f}},
      {audio::SampleFormat::F32,
       bytes_of<float>({0.75f, -0.125f, 1.0f, 0}),
       {0.75f, -0.125f, 1.0f}},
      {audio::SampleFormat::F64, bytes_of<double>({0.1, -0.5, 0.3, 0}), {0.1f, -0.5f, 0.3f}},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeAudio>();
    fake->config = audio::StreamConfig{1, 16000, c.format};
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    fake->feed = [bytes = c.bytes, delivered](const audio::DataCallback& deliver,
                                              const std::atomic<bool>&) {
      deliver(bytes);
      delivered->store(true);
    };
    CaptureRun run;
    run.start(fake);
    ASSERT_TRUE(run.shook && run.shook->has_value());
    while (!delivered->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.finish();
    EXPECT_EQ(run.samples(), c.expected) << audio::name(c.format);
  }
}

// While capturing, every 40 ms pass sends a level (0 for a pass without samples); a stop set
// during a pause lets that pass finish, so at most one more level follows it.
TEST(Capture, LevelsEveryPassAndAtMostOneAfterTheStop) {
  auto fake = std::make_shared<FakeAudio>();
  fake->config = audio::StreamConfig{2, 48000, audio::SampleFormat::F32};
  CaptureRun run;
  run.start(fake);
  ASSERT_TRUE(run.shook && run.shook->has_value());
  ASSERT_TRUE(run.log.wait([](const std::vector<Event>& e) { return e.size() >= 3; }));
  run.stop->store(true);
  const std::size_t at_stop = run.log.events().size();
  run.thread.join();
  const std::vector<Event> events = run.log.events();
  EXPECT_LE(events.size(), at_stop + 1);
  for (const Event& e : events) EXPECT_EQ(e, Event::level(0));
  EXPECT_TRUE(run.samples().empty());
}

// Loud stereo delivered at 48 kHz: levels report it and the speech buffer gets a third as
// many samples, each the mean of three mono samples.
TEST(Capture, StereoAt48kHzIsMeteredAndResampled) {
  auto fake = std::make_shared<FakeAudio>();
  fake->config = audio::StreamConfig{2, 48000, audio::SampleFormat::I16};
  std::vector<std::int16_t> stereo;
  for (int i = 0; i < 4800; ++i) {
    stereo.push_back(static_cast<std::int16_t>(i % 2 ? 3277 : -3277));  // 0.1 on the left
    stereo.push_back(0);
  }
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  fake->feed = [bytes = testing::bytes_of(stereo), delivered](const audio::DataCallback& deliver,
                                                              const std::atomic<bool>&) {
    deliver(bytes);
    delivered->store(true);
  };
  CaptureRun run;
  run.start(fake);
  ASSERT_TRUE(run.shook && run.shook->has_value());
  ASSERT_TRUE(run.log.wait([](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [](const Event& e) { return e.value > 0; });
  }));
  run.finish();
  const std::vector<float> samples = run.samples();
  EXPECT_EQ(samples.size(), 1599u);  // 4800 mono samples; the last output waits for more
  // Left alternates ±0.1 and right is silent: mono ±0.05, and three of them average to ±0.05/3.
  for (float x : samples) EXPECT_NEAR(std::abs(x), 0.05f / 3, 1e-4);
  float loudest = 0;
  for (const Event& e : run.log.events()) loudest = std::max(loudest, e.value);
  // rms 0.05 is -26 dB: (−26 + 55) / 45.
  EXPECT_NEAR(loudest, (20 * std::log10(0.05f) + 55) / 45, 1e-3);
}

}  // namespace
}  // namespace quorvane::app::dictation
