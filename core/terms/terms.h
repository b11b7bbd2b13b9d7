// Vocabulary terms: which terms a note contributes to the cortex vocabulary, which terms of
// a question are looked up as related vocabulary, when two terms count as the same word, and
// the stop words that these and the keyword search share. A term is lower-cased text: one
// word, or words joined by single spaces. Pure functions that never fail; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::terms {

// 72 lower-case English words, compared by exact equality with a lower-cased word.
inline constexpr std::array<std::string_view, 72> kStopWords = {
    "a",    "about",  "after", "all",   "also", "am",    "an",    "and",  "any",   "are",   "as",
    "at",   "be",     "been",  "but",   "by",   "can",   "could", "did",  "do",    "does",  "doing",
    "for",  "from",   "had",   "has",   "have", "he",    "her",   "him",  "his",   "how",   "if",
    "in",   "into",   "is",    "it",    "its",  "me",    "my",    "of",   "on",    "or",    "our",
    "she",  "should", "so",    "that",  "the",  "their", "them",  "then", "there", "these", "they",
    "this", "those",  "to",    "was",   "we",   "were",  "what",  "when", "where", "which", "who",
    "why",  "will",   "with",  "would", "you",  "your"};

// Whether `lower_word` (already lower-cased) is a stop word.
bool is_stop_word(std::string_view lower_word);

// The terms a note contributes: accepted body words (2..30 characters with a letter, a
// two-character word only in upper case, no stop or noise word), pairs of adjacent accepted
// letter-only words of 3+ characters seen at least twice within a phrase, and the 2..4-word
// phrases of the title and of each tag. Distinct, in order of first addition (body words,
// then pairs, then title and tag phrases); callers treat it as a set.
std::vector<std::string> vocabulary(std::string_view title, std::string_view body,
                                    const std::vector<std::string>& tags);

// The terms of a question to look up: its distinct words of 2+ characters that are not stop
// words, then, for 2 or 3 such words, all of them joined by spaces. Empty for 5 or more.
std::vector<std::string> query_terms(std::string_view question);

// Whether two terms share a word: equal, equal without trailing "s", or the shorter (of at
// least 4 characters) inside the longer.
bool same_word(std::string_view a, std::string_view b);

}  // namespace quorvane::terms
