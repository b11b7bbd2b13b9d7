// Citations in an answer: the model cites each note it relies on by its exact title in double
// square brackets, optionally followed by "#" and a heading or "|" and a label inside them.
// Pure; any thread.
#pragma once

#include <string_view>
#include <vector>

namespace quorvane::ask {

// The cited names of a text, left to right, matches never overlapping, untrimmed. A
// citation is "[[", the name (one or more characters, none of them "]", "|", "#" or a line
// feed), optionally "#" and a heading (no "]", "|" or line feed), optionally "|" and a label
// (no "]" or line feed), then "]]". The views point into text. Linear in the text's length
// with constant stack, whatever the text: one model answer must never take the program down.
std::vector<std::string_view> cited_names(std::string_view text);

}  // namespace quorvane::ask
