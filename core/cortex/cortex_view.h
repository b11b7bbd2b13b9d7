// CortexView: the read-only face of a Cortex, which the facade hands to programs that need the
// cortex's paths or want to read its files. It has none of the Cortex's writes, so every change
// to the cortex goes through the facade and its write rules.
//
// A view borrows its Cortex, which must outlive it (the facade's does). Any thread may use it,
// as the Cortex itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cortex/cortex.h"

namespace quorvane {

class CortexView {
 public:
  explicit CortexView(const Cortex& cortex) : cortex_(&cortex) {}

  // As the Cortex members of the same names.
  const std::filesystem::path& root() const { return cortex_->root(); }
  [[nodiscard]] Result<std::filesystem::path> resolve(std::string_view rel) const {
    return cortex_->resolve(rel);
  }
  std::optional<std::string> relative(const std::filesystem::path& abs) const {
    return cortex_->relative(abs);
  }
  [[nodiscard]] Result<std::string> read(std::string_view rel) const { return cortex_->read(rel); }
  bool exists(std::string_view rel) const { return cortex_->exists(rel); }
  std::optional<FileStamp> stamp(std::string_view rel) const { return cortex_->stamp(rel); }
  std::vector<std::string> files_under(std::string_view rel) const {
    return cortex_->files_under(rel);
  }
  std::vector<std::string> markdown_files() const { return cortex_->markdown_files(); }
  std::filesystem::path data_dir() const { return cortex_->data_dir(); }
  std::vector<TreeEntry> tree() const { return cortex_->tree(); }

 private:
  const Cortex* cortex_;
};

}  // namespace quorvane
