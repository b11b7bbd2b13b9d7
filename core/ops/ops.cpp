// Deletion stamps and the move prefilter.
#include "core/ops/ops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/cortex/cortex.h"
#include "core/links/links.h"

namespace quorvane::ops {
namespace {

// A prefilter pass is one scan per note; a note that makes it backtrack this far is simply
// passed on to the full link scan.
constexpr std::uint32_t kMatchLimit = 5'000'000;

struct MatchState {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;

  MatchState() {
    data = pcre2_match_data_create(1, nullptr);
    context = pcre2_match_context_create(nullptr);
    if (context != nullptr) pcre2_set_match_limit(context, kMatchLimit);
  }
  ~MatchState() {
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
  MatchState(const MatchState&) = delete;
  MatchState& operator=(const MatchState&) = delete;
};

// Match data is written by every search, so each thread has its own.
MatchState& match_state() {
  thread_local MatchState state;
  return state;
}

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reading a Markdown destination decodes every "%" escape, whoever wrote it: link rewriting
// escapes spaces, brackets, "%", "#" and "?", and other editors escape commas, non-ASCII
// letters and more. So every character but an ASCII letter or digit also matches as the
// escapes of its UTF-8 bytes; a name found only in that form must not let its note be skipped.
void append_literal(std::string& out, std::string_view term) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < term.size();) {
    const unsigned char u = static_cast<unsigned char>(term[i]);
    if (u < 0x80 && ascii_alnum(term[i])) {
      out += term[i++];
      continue;
    }
    std::size_t length = 1;
    if (u >= 0x80) {
      while (i + length < term.size() &&
             (static_cast<unsigned char>(term[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
    }
    const std::string_view character = term.substr(i, length);
    out += "(?:";
    // Escaped ASCII punctuation stands for itself; a space is written bare.
    if (u < 0x80 && u != ' ') out += '\\';
    out += character;
    out += '|';
    for (char c : character) {
      const unsigned char b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
    out += ')';
    i += length;
  }
}

}  // namespace

void mark_deleted(const Cortex& cortex, std::string_view rel) {
  Result<std::filesystem::path> path = cortex.resolve(rel);
  if (!path) return;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::utimensat(AT_FDCWD, path->c_str(), times, 0);  // best effort: only orders the trash
}

Prefilter::~Prefilter() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

bool Prefilter::matches(std::string_view text) const {
  MatchState& state = match_state();
  if (state.data == nullptr || state.context == nullptr) return true;
  const int rc =
      pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(text.data()),
                  text.size(), 0, 0, state.data, state.context);
  // Only a clean "no match" may skip a note; a limit or any other error keeps it.
  return rc != PCRE2_ERROR_NOMATCH;
}

std::unique_ptr<Prefilter> Prefilter::build(const std::vector<std::string>& terms,
                                            std::size_t max_compiled_bytes) {
  std::string source;
  for (const std::string& term : terms) {
    if (!source.empty()) source += '|';
    append_literal(source, term);
  }
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (cctx == nullptr) return nullptr;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF,
                                   &error, &offset, cctx);
  pcre2_compile_context_free(cctx);
  if (code == nullptr) return nullptr;
  std::size_t size = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size) != 0 || size > max_compiled_bytes) {
    pcre2_code_free(code);
    return nullptr;
  }
  // Without JIT the interpreter gives the same answers, only slower.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return std::unique_ptr<Prefilter>(new Prefilter(std::move(source), code));
}

std::unique_ptr<Prefilter> prefilter(const links::Relocation& relocation) {
  std::vector<std::string> terms;
  terms.reserve(relocation.paths.size() + relocation.titles.size());
  for (const auto& [old_path, new_path] : relocation.paths) {
    const std::size_t slash = old_path.rfind('/');
    std::string_view part = slash == std::string::npos
                                ? std::string_view(old_path)
                                : std::string_view(old_path).substr(slash + 1);
    if (part.size() > 2 && part.ends_with(".md")) part.remove_suffix(3);
    terms.emplace_back(part);
  }
  for (const auto& [key, stem] : relocation.titles) terms.push_back(key);
  std::erase_if(terms, [](const std::string& t) { return t.empty(); });
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  if (terms.empty() || terms.size() > kPrefilterMaxTerms) return nullptr;
  return Prefilter::build(terms, kPrefilterMaxCompiledBytes);
}

}  // namespace quorvane::ops
