// The note grammar: the seven regular expressions that every scan of note bodies and the
// link rewriting share, compiled once per process (thread-safe on first use) with PCRE2 in
// UTF + UCP mode (so \s and \w are Unicode-aware), JIT where available and a match limit.
// Invalid UTF-8 in a subject never matches a pattern character and never fails a search.
// Searches use per-thread match data; any thread may search with any pattern at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::note::grammar {

// One match: byte offsets into the searched text of the whole match (group 0) and of each
// capture group. A group that did not take part has `matched` false.
struct Group {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool matched = false;
};

struct Match {
  // The searched text; the match refers into it and must not outlive it.
  std::string_view subject;
  std::vector<Group> groups;

  std::size_t begin() const { return groups[0].begin; }
  std::size_t end() const { return groups[0].end; }
  // The text of a group; empty when it did not take part or does not exist.
  std::string_view str(std::size_t group = 0) const;
  bool matched(std::size_t group) const { return group < groups.size() && groups[group].matched; }
};

class Pattern {
 public:
  // Compiles `source`, with "\w" as letters, marks, decimal digits and connector
  // punctuation; an invalid source is a programming error and aborts.
  explicit Pattern(std::string_view source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The leftmost match starting at or after byte `start`. "^" without the m flag matches
  // only at the start of the whole text, not at `start`. None when nothing matches or the
  // match limit is reached.
  std::optional<Match> find(std::string_view text, std::size_t start = 0) const;

  // Every match, left to right, never overlapping: each search resumes where the previous
  // match ended (one character further after an empty match). Stops early, keeping what it
  // found, if a search reaches the match limit.
  std::vector<Match> find_all(std::string_view text) const;

  std::string_view source() const { return source_; }

 private:
  std::string_view source_;
  void* code_;  // pcre2_code_8*
};

// "`[^`\n]*`": a code span.
const Pattern& inline_code();
// "(?:^|[\s(])#([A-Za-z][\w/-]*)": an inline tag; group 1 is the tag without "#".
const Pattern& tag();
// "(?ms)^(```|~~~).*?^(```|~~~)[^\n]*$": a fenced code block, closing line included
// (without its line feed).
const Pattern& fence();
// "^[A-Za-z][A-Za-z0-9+.-]*:": a URL scheme (or drive letter) at the start of the text.
const Pattern& scheme();
// "(?m)^(#{1,6})[ \t]+(.+?)[ \t#]*$": an ATX heading line; group 1 the hashes, group 2 the
// heading text.
const Pattern& heading();
// "!?\[[^\]\n]*\]\(\s*(<[^>\n]+>|[^\s)]+)[^)\n]*\)": a Markdown link or image; group 1 the
// destination (angle brackets included when written).
const Pattern& md_link();
// "!?\[\[((?:[^\[\]|#\n\\]|\\(?!\|))+)(?:#(?:[^\[\]|\n\\]|\\(?!\|))*)?(?:\\?\|[^\[\]\n]*)?\]\]":
// a wiki link or embed; group 1 the target (untrimmed). Inside a Markdown table the label's
// "|" must be written "\|", or it would end the cell: a backslash just before the "|" belongs
// to the separator, never to the target or the heading.
const Pattern& wikilink();

}  // namespace quorvane::note::grammar
