// Dictation: the speech-to-text service of the page. The setup step makes it with the
// `models` folder of the application data folder, an empty model cache and no running
// session, and asks it to warm up. Any thread may call any member.
#pragma once

#include <filesystem>
#include <utility>

namespace quorvane::app {

class Dictation {
 public:
  explicit Dictation(std::filesystem::path models_dir) : models_dir_(std::move(models_dir)) {}
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  // Loads the speech model into the cache on a thread of its own when the model file
  // exists. Never fails and never blocks. FIXME: speech recognition is not built in yet, so
  // there is no model to load and this does nothing.
  void warm();

  const std::filesystem::path& models_dir() const { return models_dir_; }

 private:
  const std::filesystem::path models_dir_;
};

}  // namespace quorvane::app
