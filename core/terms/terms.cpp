// Vocabulary terms of notes and questions.
#include "core/terms/terms.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/util/unicode.h"

namespace quorvane::terms {
namespace {

// Words that talk about words rather than subjects ("what does X mean"); they would crowd
// the vocabulary without naming anything.
constexpr std::array<std::string_view, 17> kNoiseWords = {
    "mean",     "term",     "word",      "means",      "meant",     "terms",
    "thing",    "words",    "define",    "things",     "defined",   "meaning",
    "anything", "meanings", "something", "definition", "everything"};

constexpr std::size_t kMaxWordChars = 30;

bool is_noise_word(std::string_view lower) {
  static const std::unordered_set<std::string_view> words(kNoiseWords.begin(), kNoiseWords.end());
  return words.contains(lower);
}

// The Uppercase property; util has no wrapper for it and only this check needs it.
bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0; }

// Splits at every character for which `is_separator` holds; empty pieces are dropped.
template <class Pred>
std::vector<std::u32string> cut(std::u32string_view s, Pred is_separator) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : s) {
    if (is_separator(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

class TermSet {
 public:
  // The term's index in order of first addition.
  std::uint32_t add(const std::string& term) {
    const auto [it, inserted] = seen_.try_emplace(term, static_cast<std::uint32_t>(order_.size()));
    if (inserted) order_.push_back(term);
    return it->second;
  }
  const std::string& at(std::uint32_t index) const { return order_[index]; }
  std::vector<std::string> take() { return std::move(order_); }

 private:
  std::unordered_map<std::string, std::uint32_t> seen_;
  std::vector<std::string> order_;
};

// What the vocabulary pass learns of a body word while reading its characters.
struct WordShape {
  std::size_t start = 0;  // byte offset in the body
  std::size_t chars = 0;
  bool ascii = true;
  bool has_alpha = false;
  bool all_alpha = true;
  bool all_upper_alpha = true;  // only asked of two-character words

  void add(char32_t c, std::size_t at) {
    if (chars == 0) start = at;
    ++chars;
    if (chars > kMaxWordChars + 1) return;  // too long already; the rest cannot change that
    const bool alpha = util::is_alphabetic(c);
    has_alpha |= alpha;
    all_alpha &= alpha;
    if (c >= 0x80) ascii = false;
    if (chars <= 2) {
      all_upper_alpha &= alpha && (c < 0x80 ? (c >= U'A' && c <= U'Z') : is_uppercase(c));
    }
  }

  // Whether the word is a vocabulary word; leaves its lower-cased text in `lower`.
  bool accepted(std::string_view bytes, std::string& lower) const {
    if (chars > kMaxWordChars || chars < 2 || !has_alpha) return false;
    if (chars == 2 && !all_upper_alpha) return false;
    if (ascii) {
      lower.assign(bytes);
      for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
    } else {
      // Re-encoding the decoded characters spells the word exactly as a decode would.
      lower = util::to_lower(util::encode(util::decode(bytes)));
    }
    return !is_stop_word(lower) && !is_noise_word(lower);
  }
};

void add_phrase(TermSet& set, std::string_view text) {
  const std::vector<std::u32string> words =
      cut(util::decode(text), [](char32_t c) { return !util::is_alphanumeric(c); });
  if (words.size() < 2 || words.size() > 4) return;
  std::string phrase;
  for (const std::u32string& w : words) {
    if (!phrase.empty()) phrase += ' ';
    phrase += util::to_lower(util::encode(w));
  }
  set.add(std::move(phrase));
}

}  // namespace

bool is_stop_word(std::string_view lower_word) {
  static const std::unordered_set<std::string_view> words(kStopWords.begin(), kStopWords.end());
  return words.contains(lower_word);
}

std::vector<std::string> vocabulary(std::string_view title, std::string_view body,
                                    const std::vector<std::string>& tags) {
  // One pass over the body's characters with no allocation per word: a word is a byte range
  // of the body, lower-cased into a reused buffer, and a word pair is counted by the indexes
  // of its two terms. Only distinct terms and pairs seen twice become strings.
  TermSet terms;
  std::unordered_map<std::uint64_t, unsigned> pair_counts;
  std::vector<std::uint64_t> pair_order;
  std::string lower;

  // Punctuation and line breaks end a phrase; blanks and tabs separate words within it. A
  // word is a run of letters and digits.
  std::optional<std::uint32_t> previous;  // term index of the last accepted word of the phrase
  bool previous_pairable = false;
  WordShape word;
  const auto finish_word = [&](std::size_t end) {
    if (word.chars == 0) return;
    const std::string_view bytes = body.substr(word.start, end - word.start);
    const bool accepted = word.accepted(bytes, lower);
    const bool pairable = word.chars >= 3 && word.all_alpha;
    word = WordShape{};
    if (!accepted) {
      previous.reset();
      return;
    }
    const std::uint32_t index = terms.add(lower);
    if (previous && previous_pairable && pairable) {
      const std::uint64_t pair = (std::uint64_t{*previous} << 32) | index;
      if (pair_counts[pair]++ == 0) pair_order.push_back(pair);
    }
    previous = index;
    previous_pairable = pairable;
  };
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t at = i;
    const unsigned char byte = static_cast<unsigned char>(body[i]);
    char32_t c;
    if (byte < 0x80) {
      c = byte;
      ++i;
    } else {
      c = util::next_char(body, i);
    }
    if (util::is_alphanumeric(c)) {
      word.add(c, at);
      continue;
    }
    finish_word(at);
    if (c != U' ' && c != U'\t') previous.reset();
  }
  finish_word(body.size());

  for (std::uint64_t pair : pair_order) {
    if (pair_counts[pair] < 2) continue;
    std::string text = terms.at(static_cast<std::uint32_t>(pair >> 32));
    text += ' ';
    text += terms.at(static_cast<std::uint32_t>(pair & 0xffffffffu));
    terms.add(text);
  }

  add_phrase(terms, title);
  for (const std::string& tag : tags) add_phrase(terms, tag);
  return terms.take();
}

std::vector<std::string> query_terms(std::string_view question) {
  std::vector<std::string> words;
  for (const std::u32string& w :
       cut(util::decode(question), [](char32_t c) { return !util::is_alphanumeric(c); })) {
    if (w.size() < 2) continue;
    std::string lower = util::to_lower(util::encode(w));
    if (!is_stop_word(lower)) words.push_back(std::move(lower));
  }
  // A long question says enough by itself; widening it would only dilute it.
  if (words.size() >= 5) return {};
  std::vector<std::string> out;
  for (const std::string& w : words)
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  if (words.size() == 2 || words.size() == 3) {
    std::string joined;
    for (const std::string& w : words) {
      if (!joined.empty()) joined += ' ';
      joined += w;
    }
    out.push_back(std::move(joined));
  }
  return out;
}

bool same_word(std::string_view a, std::string_view b) {
  const auto words = [](std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t sp = s.find(' ');; sp = s.find(' ', start)) {
      out.push_back(s.substr(start, (sp == std::string_view::npos ? s.size() : sp) - start));
      if (sp == std::string_view::npos) break;
      start = sp + 1;
    }
    return out;
  };
  const auto without_trailing_s = [](std::string_view w) {
    while (w.ends_with('s')) w.remove_suffix(1);
    return w;
  };
  for (std::string_view x : words(a)) {
    for (std::string_view y : words(b)) {
      if (x == y || without_trailing_s(x) == without_trailing_s(y)) return true;
      const std::string_view shorter = x.size() <= y.size() ? x : y;
      const std::string_view longer = x.size() <= y.size() ? y : x;
      if (util::char_count(shorter) >= 4 && longer.find(shorter) != std::string_view::npos)
        return true;
    }
  }
  return false;
}

}  // namespace quorvane::terms
