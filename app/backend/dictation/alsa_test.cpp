// The audio layer over the real alsa-lib: without a sound device, through a file PCM fed from a
// pipe, and through PulseAudio's ALSA plugin with a null sink whose monitor is the microphone,
// in a whole dictation session on the generated model.
#include "app/backend/dictation/audio.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "app/backend/dictation/capture.h"
#include "app/backend/dictation/dictation.h"
#include "app/backend/dictation/testing/fixtures.h"

extern char** environ;

namespace quorvane::app::dictation {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::ScopedEnv;
using testing::TempDir;

// A private home and runtime folder for alsa-lib and PulseAudio, with alsa-lib's configuration
// read afresh.
struct SoundHome {
  TempDir dir;
  fs::path runtime = dir / "run";
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv xdg{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
  ScopedEnv server{"PULSE_SERVER", std::nullopt};
  ScopedEnv model{"QUORVANE_WHISPER_MODEL", testing::fixture("tiny-model.bin").string()};

  SoundHome() {
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    snd_config_update_free_global();
  }
  void asoundrc(std::string_view text) {
    testing::write_file(dir / ".asoundrc", text);
    snd_config_update_free_global();
  }
};

// Runs a program with an argument vector; returns its pid.
// Runs a program with an argument vector, its standard output into `output` when given;
// returns its pid.
pid_t spawn(std::vector<std::string> args, const fs::path& output = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// No sound card here: "default" cannot be opened, so there is no device, alsa-lib prints
// nothing, and a session cannot start.
TEST(AlsaHost, NoSoundDeviceMeansNoMicrophone) {
  SoundHome home;
  ::testing::internal::CaptureStderr();
  auto host = audio::alsa_host();
  EXPECT_EQ(host->default_input_device(), nullptr);
  Dictation d(home.dir / "models");
  EventLog log;
  auto started = d.start(log.sink());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().whole(), "no microphone found");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A file PCM reading a pipe: the device offers every configuration, so the default one is
// 48 kHz mono f32; what the test writes into the pipe arrives in the speech buffer, resampled.
TEST(AlsaHost, FilePcmIsCapturedAndResampled) {
  SoundHome home;
  const fs::path fifo = home.dir / "microphone.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing (and reading, so opening never waits) until the capture is stopped.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  home.asoundrc(fmt::format(R"(pcm.!default {{
  type file
  slave.pcm "null"
  file "{}"
  infile "{}"
  format "raw"
}}
)",
                            (home.dir / "tee.raw").string(), fifo.string()));

  auto host = audio::alsa_host();
  auto device = host->default_input_device();
  ASSERT_NE(device, nullptr);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.has_value()) << config.error().whole();
  EXPECT_EQ(*config, (audio::StreamConfig{1, 48000, audio::SampleFormat::F32}));
  device.reset();

  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
  Resampler reference(48000);
  std::vector<float> expected;
  reference.push(samples, expected);

  // The whole signal waits in the pipe before the capture begins, so every read is whole
  // (a short read would let the plugin hand over frames the file never gave).
  ASSERT_GE(::fcntl(writer, F_SETPIPE_SZ, 1 << 18), static_cast<int>(samples.size() * 4));
  const auto bytes = testing::bytes_of(samples);
  ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

  auto speech = std::make_shared<SpeechBuffer>();
  StopFlag stop = new_stop_flag();
  EventLog log;
  HandshakeChannel channel = handshake();
  std::thread microphone([&, sender = std::move(channel.sender)]() mutable {
    capture(*host, stop, speech, log.sink(), std::move(sender));
  });
  auto shook = channel.receiver.receive();
  ASSERT_TRUE(shook && shook->has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t have = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(speech->mutex);
      have = speech->samples.size();
    }
    if (have >= expected.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop->store(true);
  // The stream's thread may wait in a read of the pipe: closing it lets the stream drop.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ::close(writer);
  microphone.join();

  std::vector<float> got;
  {
    std::lock_guard lock(speech->mutex);
    got = speech->samples;
  }
  ASSERT_GE(got.size(), expected.size());
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
  const auto events = log.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) {
    return e.kind == Event::Kind::Level && e.value > 0.5f;
  }));
}

// A PulseAudio server of the test's own, with a null sink whose monitor is the default source.
class PulseServer {
 public:
  explicit PulseServer(const SoundHome& home) {
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--disallow-exit", "--log-target=file:" + (home.dir / "pulse.log").string(),
                  "--load=module-null-sink sink_name=speakers rate=48000",
                  "--load=module-native-protocol-unix"});
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (fs::exists(home.runtime / "pulse" / "native")) {
        const pid_t info = spawn({"pactl", "info"}, home.dir / "pactl.log");
        if (info > 0 && wait_exit(info) == 0) {
          ready_ = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PulseServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait_exit(pid_);
    }
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A whole session paced by a real sound server: level messages while capturing, previews with
// the generated model's text while speech plays, and after the stop at most one more level,
// one final text and "end".
TEST(AlsaHost, PulseAudioSessionOnTheGeneratedModel) {
  SoundHome home;
  home.asoundrc("pcm.!default {\n  type pulse\n}\nctl.!default {\n  type pulse\n}\n");
  PulseServer pulse(home);
  ASSERT_TRUE(pulse.ready()) << testing::read_file(home.dir / "pulse.log");

  Dictation d(home.dir / "models");
  EventLog log;
  ASSERT_TRUE(d.start(log.sink()).has_value());
  const pid_t player = spawn({"paplay", testing::fixture("speech.wav").string()});
  ASSERT_GT(player, 0);
  EXPECT_EQ(wait_exit(player), 0);
  ASSERT_TRUE(log.wait([](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [](const Event& e) {
      return e.kind == Event::Kind::Text && !e.partial.empty();
    });
  }));
  d.stop();
  const std::size_t at_stop = log.events().size();
  ASSERT_TRUE(log.wait_end());
  const std::vector<Event> events = log.events();

  EXPECT_TRUE(std::any_of(events.begin(), events.begin() + at_stop,
                          [](const Event& e) { return e.kind == Event::Kind::Level && e.value > 0.2f; }));
  // After the stop: at most one more level (the pass in progress), at most one preview (one
  // that finished as the stop came), then the final text and "end".
  ASSERT_GE(events.size(), at_stop + 2);
  std::size_t levels = 0;
  std::size_t previews = 0;
  for (std::size_t i = at_stop; i + 2 < events.size(); ++i) {
    if (events[i].kind == Event::Kind::Level) ++levels;
    else if (events[i].kind == Event::Kind::Text && !events[i].partial.empty()) ++previews;
    else ADD_FAILURE() << to_json(events[i]).dump();
  }
  EXPECT_LE(levels, 1u);
  EXPECT_LE(previews, 1u);
  const Event& final_text = events[events.size() - 2];
  EXPECT_EQ(final_text.kind, Event::Kind::Text);
  EXPECT_EQ(final_text.partial, "");
  EXPECT_EQ(final_text.committed, "hello");
  EXPECT_EQ(events.back(), Event::end());
}

}  // namespace
}  // namespace quorvane::app::dictation
