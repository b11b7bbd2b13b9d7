// The note grammar over PCRE2.
//
// Design notes:
// 1. Each pattern is a function-local static, so it is compiled once, on first use, and the
//    compiler's guarded initialisation makes that safe from any thread.
// 2. Compiled code is read-only after compilation and shared; match data, the match context
//    and the JIT stack are per thread (thread_local), because PCRE2 writes into them.
// 3. Newlines are LF only: "." and "$" treat a carriage return as an ordinary character,
//    which the scans rely on (they trim the CR themselves).
// 4. Subjects are not checked for UTF-8 (PCRE2_MATCH_INVALID_UTF): note files written by
//    other programs may hold invalid bytes, and those must simply never match instead of
//    failing the whole search.
// 5. A search that hits the match limit counts as "no match": the scans degrade to finding
//    less in a pathological line rather than spending unbounded time on it.
#include "core/note/grammar.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvane::note::grammar {
namespace {

// Generous for notes: the patterns are linear on ordinary text; only crafted lines backtrack.
constexpr std::uint32_t kMatchLimit = 5'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::size_t kJitStackMaxBytes = 8 * 1024 * 1024;
constexpr std::uint32_t kMaxGroups = 16;

struct ThreadState {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;

  ThreadState() {
    data = pcre2_match_data_create(kMaxGroups, nullptr);
    context = pcre2_match_context_create(nullptr);
    jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackMaxBytes, nullptr);
    if (data == nullptr || context == nullptr) std::abort();
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    if (jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
  ~ThreadState() {
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
};

ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

// The word class the grammar means by "\w": letters, marks, decimal digits and connector
// punctuation. PCRE2 before 10.43 reads "\w" under UCP as letters, all numbers and "_"
// only, which would cut a tag at a combining accent ("#cafe" + U+0301) and keep a
// superscript digit in it.
constexpr std::string_view kWordClass = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

// The grammar's source as PCRE2 compiles it: every "\w" spelled out as kWordClass (bare
// inside a character class, in brackets outside one). Other escapes are copied as they are.
std::string with_word_class(std::string_view source) {
  std::string out;
  out.reserve(source.size() + 32);
  bool in_class = false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\\' && i + 1 < source.size()) {
      if (source[i + 1] == 'w') {
        if (in_class) {
          out += kWordClass;
        } else {
          out += '[';
          out += kWordClass;
          out += ']';
        }
      } else {
        out += source.substr(i, 2);
      }
      ++i;
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // A "]" right after "[" or "[^" is a member of the class, not its end.
      if (i + 1 < source.size() && source[i + 1] == '^') out += source[++i];
      if (i + 1 < source.size() && source[i + 1] == ']') out += source[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string_view Match::str(std::size_t group) const {
  if (!matched(group)) return {};
  return subject.substr(groups[group].begin, groups[group].end - groups[group].begin);
}

Pattern::Pattern(std::string_view source) : source_(source), code_(nullptr) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (cctx == nullptr) std::abort();
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  const std::string compiled = with_word_class(source);
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled.data()), compiled.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, cctx);
  pcre2_compile_context_free(cctx);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "quorvane: bad pattern %.*s at %zu: %s\n", static_cast<int>(source.size()),
                 source.data(), static_cast<std::size_t>(offset),
                 reinterpret_cast<const char*>(message));
    std::abort();
  }
  // Without JIT the interpreter still gives the same matches, only slower.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // failure leaves the interpreter in use
  code_ = code;
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<Match> Pattern::find(std::string_view text, std::size_t start) const {
  if (start > text.size()) return std::nullopt;
  ThreadState& state = thread_state();
  const int rc =
      pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(text.data()),
                  text.size(), start, 0, state.data, state.context);
  if (rc <= 0) return std::nullopt;  // no match, match limit, or another search error
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(state.data);
  std::uint32_t capture_count = 0;
  pcre2_pattern_info(static_cast<const pcre2_code*>(code_), PCRE2_INFO_CAPTURECOUNT,
                     &capture_count);
  const std::uint32_t n = std::min<std::uint32_t>(capture_count + 1, kMaxGroups);
  Match m;
  m.subject = text;
  m.groups.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = Group{ov[2 * i], ov[2 * i + 1], true};
  }
  return m;
}

std::vector<Match> Pattern::find_all(std::string_view text) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::optional<Match> m = find(text, pos);
    if (!m) break;
    std::size_t next = m->end();
    if (next == m->begin()) {
      // An empty match: step over one whole UTF-8 character so the next search cannot
      // return the same empty match again.
      if (next >= text.size()) {
        out.push_back(std::move(*m));
        break;
      }
      ++next;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    }
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

// The pattern texts below are the grammar; link rewriting and every body scan must see the
// same ones, so nothing else in the tree spells them out.
const Pattern& inline_code() {
  static const Pattern p("`[^`\\n]*`");
  return p;
}

const Pattern& tag() {
  static const Pattern p("(?:^|[\\s(])#([A-Za-z][\\w/-]*)");
  return p;
}

const Pattern& fence() {
  static const Pattern p("(?ms)^(```|~~~).*?^(```|~~~)[^\\n]*$");
  return p;
}

const Pattern& scheme() {
  static const Pattern p("^[A-Za-z][A-Za-z0-9+.-]*:");
  return p;
}

const Pattern& heading() {
  static const Pattern p("(?m)^(#{1,6})[ \\t]+(.+?)[ \\t#]*$");
  return p;
}

const Pattern& md_link() {
  static const Pattern p("!?\\[[^\\]\\n]*\\]\\(\\s*(<[^>\\n]+>|[^\\s)]+)[^)\\n]*\\)");
  return p;
}

const Pattern& wikilink() {
  static const Pattern p(
      "!?\\[\\[((?:[^\\[\\]|#\\n\\\\]|\\\\(?!\\|))+)(?:#(?:[^\\[\\]|\\n\\\\]|\\\\(?!\\|))*)?"
      "(?:\\\\?\\|[^\\[\\]\\n]*)?\\]\\]");
  return p;
}

}  // namespace quorvane::note::grammar
