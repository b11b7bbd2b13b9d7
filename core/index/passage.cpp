// Passages read back from the chunks of one section, and the shortening rule for prompts.
#include "core/index/passage.h"

#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/index.h"
#include "core/index/note_summary.h"
#include "core/util/unicode.h"

namespace quorvane::index {

// Walks the text one character at a time and stops once the limit is used up. `i` and `last_space`
// are byte offsets at character starts, while `chars` is what counts against the limit.
std::string cut(std::string_view text, std::size_t limit_chars) {
  std::size_t i = 0;
  std::size_t chars = 0;
  std::size_t last_space = std::string_view::npos;  // byte offset within the prefix
  while (i < text.size() && chars < limit_chars) {
    const std::size_t at = i;
    if (util::is_whitespace(util::next_char(text, i))) last_space = at;
    ++chars;
  }
  // Reaching the end within the limit returns the text untouched, trailing white space included.
  if (i >= text.size()) return std::string(text);
  std::string_view kept = text.substr(0, last_space == std::string_view::npos ? i : last_space);
  // `last_space` marks only the last of a run of white space, so the earlier ones are still at the
  // end of `kept`.
  std::string out(util::trim_end(kept));
  out += "\u2026";
  return out;
}

Result<std::optional<Passage>> passage(Index& index, std::string_view note_id,
                                       std::string_view heading_path, std::size_t limit_chars) {
  static const std::string sql =
      "SELECT n.path, n.title, c.text FROM chunks c JOIN notes n ON n.id = c.note_id\n"
      "WHERE c.note_id = ?1 AND c.heading_path = ?2 AND " +
      std::string(kNotAttachment) + "\nORDER BY c.position";
  auto stmt = QV_TRY(index.database().prepare(sql));
  QV_TRY(stmt.bind(1, note_id));
  QV_TRY(stmt.bind(2, heading_path));

  std::optional<Passage> out;
  while (QV_TRY(stmt.step())) {
    // These views last only until the next step, so whatever is kept from a row is copied into
    // `out` first.
    const std::string_view path = QV_TRY(text(stmt, 0));
    const std::string_view title = QV_TRY(text(stmt, 1));
    const std::string_view chunk = QV_TRY(text(stmt, 2));
    if (!out) {
      out = Passage{std::string(note_id), std::string(path), std::string(title),
                    std::string(heading_path), std::string(util::trim(chunk))};
    } else {
      // A long section was split into several chunks; a blank line joins them back.
      out->text += "\n\n";
      out->text += util::trim(chunk);
    }
  }
  // Cutting after the join makes the limit count the blank lines between chunks too. With no
  // matching row `out` stays empty, which differs from a section whose text is empty.
  if (out) out->text = cut(out->text, limit_chars);
  return out;
}

}  // namespace quorvane::index
