#include "app/backend/dictation/dictation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "app/backend/dictation/testing/fixtures.h"
#include "core/embed/hub_headers.h"

namespace quorvane::app::dictation {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::FakeAudio;
using testing::HttpServer;
using testing::ScopedEnv;
using testing::TempDir;

// Progress messages of one download, from the downloading thread.
struct Progress {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> messages;
  ProgressSink sink() {
    return [this](std::uint64_t received, std::uint64_t total) {
      messages.emplace_back(received, total);
      return true;
    };
  }
};

// A fake microphone that delivers a little silence every 10 ms until its stream is dropped,
// and counts the streams that are alive.
std::shared_ptr<FakeAudio> quiet_microphone(std::shared_ptr<std::atomic<int>> live = nullptr) {
  auto fake = std::make_shared<FakeAudio>();
  fake->config = audio::StreamConfig{1, 16000, audio::SampleFormat::F32};
  fake->feed = [live](const audio::DataCallback& deliver, const std::atomic<bool>& dropped) {
    if (live) ++*live;
    const auto bytes = testing::bytes_of(std::vector<float>(160, 0.0f));
    while (!dropped.load()) {
      deliver(bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (live) --*live;
  };
  return fake;
}

// Waits until the warm-up has handed a file to the engine, then for its load to end (a load
// holds the cache's lock), and returns the cache's answer.
AppResult<std::shared_ptr<Model>> after_warm_up(Dictation& d, const fs::path& path) {
  for (int i = 0; i < 1000 && d.test_model_cache()->test_load_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return load_model(*d.test_model_cache(), path);
}

struct ServiceTest : ::testing::Test {
  TempDir dir;
  ScopedEnv no_override{"QUORVANE_WHISPER_MODEL", std::nullopt};
  fs::path models = dir / "models";
};

// Without a model: status says so, start fails without starting a thread (the microphone is
// never asked for), and stop without a session (twice) changes nothing.
TEST_F(ServiceTest, WithoutAModel) {
  auto fake = std::make_shared<FakeAudio>();
  fake->has_device = false;  // a start that got as far as the microphone would fail differently
  Dictation d(models, {.audio = testing::fake_audio_host(fake)});
  EXPECT_EQ(to_json(d.status()).dump(),
            R"({"available":true,"reason":null,"model_installed":false,"model_bytes":190098681})");
  EventLog log;
  auto started = d.start(log.sink());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().whole(), "the speech model isn't downloaded yet");
  d.stop();
  d.stop();
  d.warm();  // nothing to load
  EXPECT_EQ(d.test_model_cache()->test_load_count(), 0u);
  EXPECT_TRUE(log.events().empty());
  EXPECT_FALSE(fs::exists(models));
}

// The model path: QUORVANE_WHISPER_MODEL taken literally when set; a link to a regular file
// counts as installed, a folder does not.
TEST_F(ServiceTest, ModelPathAndInstalled) {
  Dictation d(models);
  EXPECT_EQ(d.model_path(), models / "ggml-small.en-q5_1.bin");
  fs::create_directories(models);
  fs::create_directory(models / "ggml-small.en-q5_1.bin");
  EXPECT_FALSE(d.status().model_installed);
  testing::write_file(dir / "elsewhere.bin", "x");
  ScopedEnv env("QUORVANE_WHISPER_MODEL", (dir / "link.bin").string());
  fs::create_symlink(dir / "elsewhere.bin", dir / "link.bin");
  EXPECT_EQ(d.model_path(), dir / "link.bin");
  EXPECT_TRUE(d.status().model_installed);
}

// No length announced and exactly the expected size: the download succeeds, ends with
// [total, total], replaces the old model, leaves no partial file, and warms the new model.
TEST_F(ServiceTest, DownloadWithoutLengthOfTheExpectedSize) {
  HttpServer server;
  server.route("/model", {.size = kModelBytes, .send_length = false});
  fs::create_directories(models);
  testing::write_file(models / "ggml-base-q5_1.bin", "old model");
  Dictation d(models, {.model_url = server.url("/model")});
  Progress progress;
  testing::StderrFile stderr_file;
  auto done = d.download(progress.sink());
  ASSERT_TRUE(done.has_value()) << done.error().whole();
  ASSERT_FALSE(progress.messages.empty());
  EXPECT_EQ(progress.messages.back(), std::make_pair(kModelBytes, kModelBytes));
  for (std::size_t i = 1; i < progress.messages.size(); ++i) {
    EXPECT_GE(progress.messages[i].first, progress.messages[i - 1].first);
    EXPECT_EQ(progress.messages[i].second, kModelBytes);
  }
  EXPECT_EQ(fs::file_size(d.model_path()), kModelBytes);
  EXPECT_FALSE(fs::exists(models / "ggml-base-q5_1.bin"));
  EXPECT_FALSE(fs::exists(models / "ggml-small.en-q5_1.part"));
  EXPECT_TRUE(d.status().model_installed);
  // The pattern is no model: the warm-up's failure goes to standard error.
  const std::string line = "quorvane: couldn't load the speech model: invalid model data (bad magic)\n";
  EXPECT_TRUE(stderr_file.wait_for(line));
  EXPECT_EQ(stderr_file.text(), line);
}

// A real model behind a redirect, announced with its SHA-256 as the hub does: it is checked,
// installed and loaded in the background.
TEST_F(ServiceTest, DownloadFollowsRedirectsChecksAndWarms) {
  const std::string model = testing::read_file(testing::fixture("tiny-model.bin"));
  auto sha = embed::Sha256::create();
  sha->update(model);
  HttpServer server;
  server.route(
      "/resolve/main/ggml-small.en-q5_1.bin",
      {.status = 302,
       .headers = {{"Location", "/blobs/abc"}, {"X-Linked-Etag", "\"" + sha->hex() + "\""}},
       .body = ""});
  server.route("/blobs/abc", {.body = model});
  Dictation d(models, {.model_url = server.url("/resolve/main/ggml-small.en-q5_1.bin")});
  Progress progress;
  ASSERT_TRUE(d.download(progress.sink()).has_value());
  EXPECT_EQ(progress.messages.back(), std::make_pair<std::uint64_t>(model.size(), model.size()));
  EXPECT_EQ(testing::read_file(d.model_path()), model);
  ASSERT_TRUE(after_warm_up(d, "/nonexistent").has_value());  // loaded by the warm-up
  EXPECT_EQ(d.test_model_cache()->test_load_count(), 1u);
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"/resolve/main/ggml-small.en-q5_1.bin", "/blobs/abc"}));
}

// A body whose digest differs from the announced one is deleted and never becomes the model.
TEST_F(ServiceTest, DownloadWithAWrongDigestInstallsNothing) {
  HttpServer server;
  server.route("/model", {.headers = {{"ETag", "\"" + std::string(64, 'a') + "\""}},
                          .body = "not the announced content"});
  Dictation d(models, {.model_url = server.url("/model")});
  Progress progress;
  auto done = d.download(progress.sink());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().whole(), "the downloaded speech model is damaged (checksum mismatch)");
  EXPECT_FALSE(d.status().model_installed);
  EXPECT_FALSE(fs::exists(models / "ggml-small.en-q5_1.part"));
}

// A short body without a length is caught by the size check and leaves no partial file; a
// missing file is an unreachable server; neither installs anything.
TEST_F(ServiceTest, DownloadFailures) {
  HttpServer server;
  server.route("/short", {.size = 1000, .send_length = false});
  {
    Dictation d(models, {.model_url = server.url("/short")});
    Progress progress;
    auto done = d.download(progress.sink());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().whole(), "the download stopped early (1000 of 190098681 bytes)");
    EXPECT_FALSE(fs::exists(models / "ggml-small.en-q5_1.part"));
    EXPECT_FALSE(d.status().model_installed);
  }
  {
    Dictation d(models, {.model_url = server.url("/missing")});
    Progress progress;
    auto done = d.download(progress.sink());
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().whole().starts_with("couldn't reach the model server: "))
        << done.error().whole();
    EXPECT_EQ(done.error().chain().size(), 2u);
    EXPECT_TRUE(progress.messages.empty());
    EXPECT_FALSE(fs::exists(models / "ggml-small.en-q5_1.part"));
  }
  {
    Dictation d(models, {.model_url = "http://127.0.0.1:1/nothing-listens"});
    Progress progress;
    auto done = d.download(progress.sink());
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().whole().starts_with("couldn't reach the model server: "));
  }
}

// With QUORVANE_WHISPER_MODEL in a missing folder, the folder is made and the partial file
// sits beside the model; a transfer cut off before its announced length leaves it there.
TEST_F(ServiceTest, DownloadToTheOverriddenPath) {
  HttpServer server;
  server.route("/model", {.size = 1000, .announced_length = 5000});
  const fs::path model = dir / "new" / "deeper" / "speech.bin";
  ScopedEnv env("QUORVANE_WHISPER_MODEL", model.string());
  Dictation d(models, {.model_url = server.url("/model")});
  Progress progress;
  auto done = d.download(progress.sink());
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().whole().starts_with("the download was interrupted: "))
      << done.error().whole();
  EXPECT_TRUE(fs::is_directory(model.parent_path()));
  EXPECT_EQ(fs::file_size(dir / "new" / "deeper" / "speech.part"), 1000u);
  EXPECT_FALSE(fs::exists(model));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new" / "deeper" / "speech.part").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// An installed model is not downloaded again: null at once, no progress, no request.
TEST_F(ServiceTest, DownloadOfAnInstalledModelDoesNothing) {
  HttpServer server;
  fs::create_directories(models);
  testing::write_file(models / "ggml-small.en-q5_1.bin", "already here");
  Dictation d(models, {.model_url = server.url("/model")});
  Progress progress;
  EXPECT_TRUE(d.download(progress.sink()).has_value());
  EXPECT_TRUE(progress.messages.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(testing::read_file(d.model_path()), "already here");
}

// Without a microphone start fails with the microphone's error and stores no session.
TEST_F(ServiceTest, StartWithoutAMicrophone) {
  ScopedEnv env("QUORVANE_WHISPER_MODEL", testing::fixture("tiny-model.bin").string());
  auto fake = std::make_shared<FakeAudio>();
  fake->has_device = false;
  Dictation d(models, {.audio = testing::fake_audio_host(fake)});
  EventLog log;
  auto started = d.start(log.sink());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().whole(), "no microphone found");
  fake->config = audio::StreamConfig{2, 44100, audio::SampleFormat::I24};
  fake->has_device = true;
  started = d.start(log.sink());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().whole(), "unsupported microphone format i24");
  EXPECT_TRUE(log.events().empty());
}

// A regular file that is no model: the session reports the load failure, then ends, and its
// microphone thread has ended by then.
TEST_F(ServiceTest, SessionWithABrokenModelEndsWithTheError) {
  testing::write_file(dir / "broken.bin", "not a model");
  ScopedEnv env("QUORVANE_WHISPER_MODEL", (dir / "broken.bin").string());
  auto live = std::make_shared<std::atomic<int>>(0);
  Dictation d(models, {.audio = testing::fake_audio_host(quiet_microphone(live))});
  EventLog log;
  ASSERT_TRUE(d.start(log.sink()).has_value());
  ASSERT_TRUE(log.wait_end());
  EXPECT_EQ(live->load(), 0);
  std::vector<Event> events = log.events();
  std::erase_if(events, [](const Event& e) { return e.kind == Event::Kind::Level; });
  EXPECT_EQ(
      to_json(events.at(0)).dump(),
      R"x({"kind":"error","message":"couldn't load the speech model: invalid model data (bad magic)"})x");
  EXPECT_EQ(events.at(1), Event::end());
  EXPECT_EQ(events.size(), 2u);
  d.stop();
}

// Two sessions started back to back while the warm-up loads share its one load; the second
// start ends the first, whose channel still gets its final text and "end".
TEST_F(ServiceTest, BackToBackSessionsShareOneLoad) {
  ScopedEnv env("QUORVANE_WHISPER_MODEL", testing::fixture("tiny-model.bin").string());
  Dictation d(models, {.audio = testing::fake_audio_host(quiet_microphone())});
  d.warm();
  EventLog first;
  EventLog second;
  ASSERT_TRUE(d.start(first.sink()).has_value());
  ASSERT_TRUE(d.start(second.sink()).has_value());
  ASSERT_TRUE(first.wait_end());
  d.stop();
  ASSERT_TRUE(second.wait_end());
  for (EventLog* log : {&first, &second}) {
    const std::vector<Event> events = log->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], Event::text("", ""));
    EXPECT_EQ(events.back(), Event::end());
  }
  EXPECT_EQ(d.test_model_cache()->test_load_count(), 1u);
}

TEST(DictationUrl, FollowsTheHubEndpoint) {
  {
    ScopedEnv e("HF_ENDPOINT", std::nullopt);
    EXPECT_EQ(default_model_url(),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.en-q5_1.bin");
  }
  ScopedEnv e("HF_ENDPOINT", "http://127.0.0.1:8080/mirror/");
  EXPECT_EQ(
      default_model_url(),
      "http://127.0.0.1:8080/mirror/ggerganov/whisper.cpp/resolve/main/ggml-small.en-q5_1.bin");
}

}  // namespace
}  // namespace quorvane::app::dictation
