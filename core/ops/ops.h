// Small file-level helpers of the facade's trash and move operations: stamping a trashed
// file with its deletion time, and the prefilter that lets a move skip notes that cannot
// mention anything that moved.
//
// Any thread may call these at once; a Prefilter is read-only after it is built and may be
// shared by threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {
class Cortex;
}  // namespace quorvane

namespace quorvane::links {
struct Relocation;
}  // namespace quorvane::links

namespace quorvane::ops {

// Sets the modification time of the file at the cortex-relative path to now, leaving its
// access time. It works through the path, so a read-only note is stamped too. Every failure
// (a refused path, a folder, a missing file, refused times) is ignored: the stamp only orders
// the trash, and losing it must never fail a deletion.
void mark_deleted(const Cortex& cortex, std::string_view rel);

// A compiled case-insensitive alternation of literal names. Matching never fails: a search
// that hits the match limit counts as a match, so a note is never wrongly skipped.
class Prefilter {
 public:
  ~Prefilter();
  Prefilter(const Prefilter&) = delete;
  Prefilter& operator=(const Prefilter&) = delete;

  // Whether any of the names occurs anywhere in the text (invalid UTF-8 never matches a
  // name's characters, but does not hide names elsewhere in the text).
  bool matches(std::string_view text) const;

  // The pattern source, for diagnostics and tests.
  const std::string& source() const { return source_; }

  // Escapes the terms, joins them into one pattern and compiles it; none when the pattern
  // cannot be compiled or its compiled form exceeds `max_compiled_bytes`.
  static std::unique_ptr<Prefilter> build(const std::vector<std::string>& terms,
                                          std::size_t max_compiled_bytes);

 private:
  Prefilter(std::string source, void* code) : source_(std::move(source)), code_(code) {}

  std::string source_;
  void* code_;  // pcre2_code_8*
};

// Most names a prefilter is built for; a larger move passes every note to link rewriting.
inline constexpr std::size_t kPrefilterMaxTerms = 5000;
// Largest compiled prefilter.
inline constexpr std::size_t kPrefilterMaxCompiledBytes = 64u << 20;

// The prefilter of a relocation: the last part of every moved old path (one lower-case ".md"
// removed when the part is longer than two bytes) and every title key. None when there are
// no terms, more than kPrefilterMaxTerms, or the pattern does not compile within its limit;
// then every note must be passed to link rewriting.
//
// Besides a literal space, each term accepts "%20" in its place, and every other character
// but an ASCII letter or digit also accepts the percent escapes of its UTF-8 bytes (hex
// digits in either case), since reading a Markdown destination decodes them all: a note
// that links to a name only in an encoded form is not skipped.
std::unique_ptr<Prefilter> prefilter(const links::Relocation& relocation);

}  // namespace quorvane::ops
