// Scans of note bodies over the note grammar (core/note/grammar.h): code stripping, inline
// tags, wiki links, attachment references, and the path helpers that resolve and key link
// targets. Pure functions that never fail; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::note {

// The text with fenced code blocks turned into as many line feeds as they held and inline
// code spans removed. Every line outside code keeps its line number. An unclosed fence is
// not code. Returns a copy equal to the text when nothing matches.
std::string strip_code(std::string_view text);

// The inline tags ("#tag" at a line start or after white space or "(") without "#",
// distinct (exact comparison), in order of first appearance. Lines are searched one by one.
std::vector<std::string> inline_tags(std::string_view text);

// The wiki-link and embed targets, trimmed of white space, non-empty, distinct, in order of
// first appearance. "[[Note#Section|label]]" gives "Note".
std::vector<std::string> wikilinks(std::string_view text);

// The cortex-relative paths of the attachment files a note refers to (Markdown link and
// image destinations first, then wiki targets), distinct, outside code. `note_path` is the
// note's cortex-relative path. Paths whose last component has no extension, or the
// extension "md" in any case, are not attachments. Nothing is checked on disk.
std::vector<std::string> asset_refs(std::string_view text, std::string_view note_path);

// Resolves `target` against the cortex-relative folder `base` ("" for the root): empty and
// "." components are skipped, ".." climbs. None when the target climbs above the root or no
// component remains.
std::optional<std::string> normalize(std::string_view base, std::string_view target);

// The lookup key of a link target: its last "/" component, with every trailing ".md" (this
// exact case) removed, trimmed, lower-cased. "Folder/My Note.md" gives "my note".
std::string link_key(std::string_view target);

// Decodes "%" and two hexadecimal digits into that byte; any other "%" stays. When the
// result is not valid UTF-8 the text is returned undecoded.
std::string percent_decode(std::string_view text);

}  // namespace quorvane::note
