// Vocabulary terms of notes and questions.
#include "core/terms/terms.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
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
  return std::find(kNoiseWords.begin(), kNoiseWords.end(), lower) != kNoiseWords.end();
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

bool accepted_body_word(std::u32string_view word, const std::string& lower) {
  if (word.size() > kMaxWordChars || word.size() < 2) return false;
  if (std::none_of(word.begin(), word.end(), util::is_alphabetic)) return false;
  if (word.size() == 2 && !std::all_of(word.begin(), word.end(), [](char32_t c) {
        return util::is_alphabetic(c) && is_uppercase(c);
      }))
    return false;
  return !is_stop_word(lower) && !is_noise_word(lower);
}

class TermSet {
 public:
  void add(std::string term) {
    if (seen_.insert(term).second) order_.push_back(std::move(term));
  }
  std::vector<std::string> take() { return std::move(order_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> order_;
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
  return std::find(kStopWords.begin(), kStopWords.end(), lower_word) != kStopWords.end();
}

std::vector<std::string> vocabulary(std::string_view title, std::string_view body,
                                    const std::vector<std::string>& tags) {
  TermSet terms;
  std::unordered_map<std::string, unsigned> pair_counts;
  std::vector<std::string> pair_order;

  // Punctuation and line breaks end a phrase; blanks and tabs separate words within it.
  const std::u32string text = util::decode(body);
  const auto phrase_break = [](char32_t c) {
    return !util::is_alphanumeric(c) && c != U' ' && c != U'\t';
  };
  for (const std::u32string& phrase : cut(text, phrase_break)) {
    std::optional<std::string> previous;  // lower-cased; set only for a letters-only word of 3+
    bool previous_pairable = false;
    for (const std::u32string& word : cut(phrase, util::is_whitespace)) {
      std::string lower = util::to_lower(util::encode(word));
      if (!accepted_body_word(word, lower)) {
        previous.reset();
        continue;
      }
      const bool pairable =
          word.size() >= 3 && std::all_of(word.begin(), word.end(), util::is_alphabetic);
      if (previous && previous_pairable && pairable) {
        std::string pair = *previous + " " + lower;
        if (pair_counts[pair]++ == 0) pair_order.push_back(std::move(pair));
      }
      terms.add(lower);
      previous = std::move(lower);
      previous_pairable = pairable;
    }
  }
  for (std::string& pair : pair_order)
    if (pair_counts[pair] >= 2) terms.add(std::move(pair));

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
