// Loading a tokenizer.json and encoding text with it. The steps run in the order the format
// defines: added tokens are cut out of the raw text first (so "[SEP]" typed into a note is the
// separator token, as the model saw it in training), the rest is normalised, normalised added
// tokens are cut out next, then words are split and pieced, then the text is truncated and
// framed by the template's special tokens.
#include "core/embed/internal/tokenizer.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include "core/util/unicode.h"

namespace quorvane::embed::internal {
namespace {

using nlohmann::json;

// Prefixes every reason with the same "tokenizer.json: ", because from_json sees only text and has
// no path to report.
Error refuse(std::string_view what) {
  return Error::embedding(fmt::format("tokenizer.json: {}", what));
}

// The type of a tokenizer.json part: null for an absent part, else its "type" text.
std::string part_type(const json& part) {
  // A present but malformed part must not pass for an absent one: the number 5 comes back as "5",
  // which from_json then refuses as unsupported. Only null gives the empty text that callers read
  // as "no such part".
  if (!part.is_object()) return part.is_null() ? "" : part.dump();
  auto t = part.find("type");
  if (t == part.end() || !t->is_string()) return "(without a type)";
  return t->get<std::string>();
}

// True means one byte per character, which lets normalize_valid work byte by byte and word_piece
// take size() as the character count. Empty text counts as ASCII.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Control and other invisible characters that the clean-text step drops: every "other"
// category (Cc, Cf, Cn, Co, Cs) except tab, line feed and carriage return, which count as
// white space.
bool is_other(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

// The CJK ideograph blocks that BERT vocabularies hold as single characters.
bool is_chinese_char(char32_t c) {
  // Kana and Hangul lie outside these ranges: U+3042, for example, gets no spaces around it in
  // normalize_valid.
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_word_char(char32_t c) { return c == U'_' || util::is_alphanumeric(c); }

// The character that ends just before byte `end` of s.
char32_t char_before(std::string_view s, std::size_t end, std::size_t& start) {
  // `end` must be greater than 0, or the subtraction wraps around. The loop backs over
  // continuation bytes: with "é" in bytes 1 and 2 and `end` 3, `start` goes from 2 to 1. Callers
  // use `start` as the next `end` when they walk further back.
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  return util::next_char(s, i);
}

// Null counts as absent. A value that is present but not a boolean throws a json exception, so
// calls belong inside from_json's try block.
bool bool_or(const json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  return it->get<bool>();
}

}  // namespace

Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error::embedding(fmt::format("cannot read {}", path.string())));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad())
    return std::unexpected(Error::embedding(fmt::format("cannot read {}", path.string())));
  // An empty file arrives here as empty text, which from_json refuses as not being a JSON object.
  return from_json(buf.str());
}

// Builds the tokenizer part by part and refuses any part type it does not implement, since
// ignoring one would give token ids the model was not trained on. The vocabulary and the added
// tokens must be read before the padding step, which looks up "[PAD]" in both.
Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  // Bad syntax yields a discarded value instead of an exception. Wrong shapes inside valid JSON do
  // throw later on, and the catch at the end turns them into the same kind of error.
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(refuse("not a JSON object"));

  // Created even if the file names no pre-tokenizer, because the constructor needs one;
  // has_pre_tokenizer_ decides whether encode uses it.
  auto pre = QV_TRY(BertPreTokenizer::create());
  Tokenizer t(std::move(pre));
  try {
    // Model: WordPiece only.
    const json& model = j.at("model");
    if (std::string type = part_type(model); type != "WordPiece")
      return std::unexpected(refuse(fmt::format("unsupported model \"{}\"", type)));
    for (const auto& [token, id] : model.at("vocab").items())
      t.vocab_.emplace(token, id.get<std::int64_t>());
    t.unk_token_ = model.value("unk_token", std::string("[UNK]"));
    t.continuation_prefix_ = model.value("continuing_subword_prefix", std::string("##"));
    t.max_word_chars_ = model.value("max_input_chars_per_word", std::size_t{100});
    // word_piece falls back to this id for any word it cannot piece, so a vocabulary without the
    // unknown token is refused here rather than failing during encoding.
    auto unk = t.vocab_.find(t.unk_token_);
    if (unk == t.vocab_.end())
      return std::unexpected(
          refuse(fmt::format("the unknown token \"{}\" is not in the vocabulary", t.unk_token_)));
    t.unk_id_ = unk->second;

    // Normalizer: BertNormalizer, or none.
    const json norm = j.value("normalizer", json());
    if (std::string type = part_type(norm); type == "BertNormalizer") {
      t.has_normalizer_ = true;
      t.clean_text_ = bool_or(norm, "clean_text", true);
      t.handle_chinese_chars_ = bool_or(norm, "handle_chinese_chars", true);
      // Must be set before strip_accents_, which takes it as its fallback.
      t.lowercase_ = bool_or(norm, "lowercase", true);
      // Accents follow the lower-case setting unless the file says otherwise.
      t.strip_accents_ = bool_or(norm, "strip_accents", t.lowercase_);
    } else if (!type.empty()) {
      return std::unexpected(refuse(fmt::format("unsupported normalizer \"{}\"", type)));
    }

    // Pre-tokenizer: BertPreTokenizer, or none (the whole text is one word).
    const json pre_tok = j.value("pre_tokenizer", json());
    if (std::string type = part_type(pre_tok); type == "BertPreTokenizer") {
      t.has_pre_tokenizer_ = true;
    } else if (!type.empty()) {
      return std::unexpected(refuse(fmt::format("unsupported pre-tokenizer \"{}\"", type)));
    }

    // Added tokens.
    if (auto it = j.find("added_tokens"); it != j.end() && !it->is_null()) {
      for (const json& a : *it) {
        AddedToken tok;
        tok.content = a.at("content").get<std::string>();
        tok.id = a.at("id").get<std::int64_t>();
        tok.single_word = bool_or(a, "single_word", false);
        tok.lstrip = bool_or(a, "lstrip", false);
        tok.rstrip = bool_or(a, "rstrip", false);
        // Without an explicit setting, a special token is matched in the raw text and any other
        // added token in the normalised text.
        tok.normalized = bool_or(a, "normalized", !bool_or(a, "special", false));
        // An empty token has no first byte to index, and split_added would match it everywhere
        // without moving forward.
        if (tok.content.empty()) continue;
        // Marks the first byte so that split_added can pass over most positions with one lookup.
        // It has to happen before `tok` is moved away below.
        t.added_first_byte_[tok.normalized ? 1 : 0][static_cast<unsigned char>(tok.content[0])] =
            true;
        t.added_.push_back(std::move(tok));
      }
    }

    // Post-processor: the single-text template.
    const json post = j.value("post_processor", json());
    // An absent post-processor leaves template_ empty, and encode then returns the bare pieces. In
    // that case an empty text gives no token at all, which OnnxEngine::run has to handle.
    std::string post_type = part_type(post);
    if (post_type == "TemplateProcessing") {
      const json& specials = post.at("special_tokens");
      bool have_sequence = false;
      for (const json& piece : post.at("single")) {
        TemplatePiece p;
        if (auto s = piece.find("SpecialToken"); s != piece.end()) {
          std::string name = s->at("id").get<std::string>();
          auto sp = specials.find(name);
          if (sp == specials.end())
            return std::unexpected(
                refuse(fmt::format("template names the undefined special token \"{}\"", name)));
          p.ids = sp->at("ids").get<std::vector<std::int64_t>>();
          p.tokens = sp->at("tokens").get<std::vector<std::string>>();
          // encode appends ids and tokens separately, so unequal lists would shift each later
          // token text against its id.
          if (p.tokens.size() != p.ids.size())
            return std::unexpected(
                refuse(fmt::format("special token \"{}\" has unequal ids and tokens", name)));
          p.type_id = s->value("type_id", std::int64_t{0});
          // Counts ids, not pieces, because one special token may expand to several ids and encode
          // must reserve room for each.
          t.template_special_count_ += p.ids.size();
        } else if (auto q = piece.find("Sequence"); q != piece.end()) {
          // A second sequence would insert the text twice and overrun the token limit, which
          // reserves room for one.
          if (q->at("id").get<std::string>() != "A" || have_sequence)
            return std::unexpected(refuse("the single-text template must hold sequence A once"));
          have_sequence = true;
          p.is_sequence = true;
          p.type_id = q->value("type_id", std::int64_t{0});
        } else {
          return std::unexpected(
              refuse(fmt::format("unsupported template piece {}", piece.dump())));
        }
        t.template_.push_back(std::move(p));
      }
      if (!have_sequence)
        return std::unexpected(refuse("the single-text template must hold sequence A once"));
    } else if (post_type == "BertProcessing") {
      // Each setting is a pair of text and id: ["[SEP]", 102] gives the token "[SEP]" with id 102.
      auto special = [](const json& pair) {
        TemplatePiece p;
        p.tokens = {pair.at(0).get<std::string>()};
        p.ids = {pair.at(1).get<std::int64_t>()};
        return p;
      };
      TemplatePiece seq;
      seq.is_sequence = true;
      t.template_ = {special(post.at("cls")), std::move(seq), special(post.at("sep"))};
      t.template_special_count_ = 2;
    } else if (!post_type.empty()) {
      return std::unexpected(refuse(fmt::format("unsupported post-processor \"{}\"", post_type)));
    }

    // Padding: the file's own padding settings, else the "[PAD]" token.
    if (auto p = j.find("padding"); p != j.end() && p->is_object()) {
      t.pad_id_ = p->value("pad_id", std::int64_t{0});
      t.pad_type_id_ = p->value("pad_type_id", std::int64_t{0});
    } else if (std::int64_t id = t.token_id("[PAD]"); id >= 0) {
      t.pad_id_ = id;
    }
  } catch (const json::exception& e) {
    return std::unexpected(refuse(e.what()));
  }
  return t;
}

// Added tokens come first, so their id wins when the vocabulary holds the same text. Returns -1
// when neither knows the token.
std::int64_t Tokenizer::token_id(std::string_view token) const {
  for (const AddedToken& a : added_)
    if (a.content == token) return a.id;
  auto it = vocab_.find(token);
  return it == vocab_.end() ? -1 : it->second;
}

// normalize_valid decodes UTF-8 and needs valid input, hence the lossy step. encode calls
// normalize_valid directly because it has already repaired the whole text.
std::string Tokenizer::normalize(std::string_view text) const {
  return normalize_valid(util::lossy(text));
}

// Cleans, spaces out ideographs, strips accents and lower-cases, in that order. With every step
// on, "É中" becomes "É 中 ", then "E 中 " once the decomposed accent is dropped, then "e 中 ".
std::string Tokenizer::normalize_valid(std::string_view s) const {
  if (!has_normalizer_) return std::string(s);
  std::string out;
  out.reserve(s.size());
  if (is_ascii(s)) {
    // Nothing in ASCII has an accent or is an ideograph; only cleaning and case apply.
    for (char ch : s) {
      if (clean_text_) {
        // Line breaks and tabs become spaces so that they still separate words; other control
        // characters vanish. "A\tB\x01" gives "a b" with lower-casing on.
        if (ch == '\t' || ch == '\n' || ch == '\r') {
          ch = ' ';
        } else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
          continue;
        }
      }
      if (lowercase_ && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      out.push_back(ch);
    }
    return out;
  }
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = util::next_char(s, i);
    if (clean_text_) {
      // U+FFFD is a symbol, not one of the "other" categories, so it needs its own test. Dropping
      // comes before the white-space test: the control character U+0085 is removed, not turned
      // into a space.
      if (c == 0 || c == 0xFFFD || is_other(c)) continue;
      if (c == U'\t' || c == U'\n' || c == U'\r' || util::is_whitespace(c)) c = U' ';
    }
    // The spaces make each ideograph a word of its own for the pre-tokenizer: "中文" becomes " 中  文
    // ".
    if (handle_chinese_chars_ && is_chinese_char(c)) {
      out.push_back(' ');
      util::append_utf8(out, c);
      out.push_back(' ');
    } else {
      util::append_utf8(out, c);
    }
  }
  if (strip_accents_) {
    // Decomposition separates a letter from its accent, so that the accent can be dropped as a
    // non-spacing mark. Nothing is composed again afterwards: a Hangul syllable stays split into
    // its jamo.
    std::string decomposed = util::nfd(out);
    out.clear();
    for (std::size_t i = 0; i < decomposed.size();) {
      char32_t c = util::next_char(decomposed, i);
      if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK) util::append_utf8(out, c);
    }
  }
  if (lowercase_) out = util::to_lower(out);
  return out;
}

// Appends segments that together cover `text` in order, with a null token for plain stretches. "a
// [SEP] b" gives "a ", the token, and " b" when the token strips nothing. The segments are views
// into `text` and pointers into added_, so both must outlive them.
void Tokenizer::split_added(std::string_view text, bool normalized,
                            std::vector<Segment>& out) const {
  const auto& first = added_first_byte_[normalized ? 1 : 0];
  std::size_t seg_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!first[static_cast<unsigned char>(text[pos])]) {
      ++pos;
      continue;
    }
    // Leftmost, then longest: of the tokens that start here, the longest wins.
    const AddedToken* best = nullptr;
    // Tokens of the other pass are skipped. `compare` clips at the end of the text, so a token
    // longer than the rest simply does not match.
    for (const AddedToken& a : added_) {
      if (a.normalized != normalized || text.compare(pos, a.content.size(), a.content) != 0)
        continue;
      if (!best || a.content.size() > best->content.size()) best = &a;
    }
    if (!best) {
      ++pos;
      continue;
    }
    std::size_t start = pos;
    std::size_t stop = pos + best->content.size();
    // Tested on the token's own bounds, before stripping widens them. A single-word token "cat" is
    // not cut out of "concat"; seg_start stays put, so the text remains in the surrounding plain
    // segment.
    if (best->single_word) {
      std::size_t before = 0;
      bool word_before = start > 0 && is_word_char(char_before(text, start, before));
      std::size_t after = stop;
      bool word_after = stop < text.size() && is_word_char(util::next_char(text, after));
      if (word_before || word_after) {
        // Inside a word the token's text is ordinary text.
        pos = stop;
        continue;
      }
    }
    // Stops at seg_start, so white space already taken by the previous token is not claimed twice.
    // In "a  [MASK]" the start moves from 3 to 1, giving "a" and "  [MASK]".
    if (best->lstrip) {
      std::size_t before = 0;
      while (start > seg_start && util::is_whitespace(char_before(text, start, before)))
        start = before;
    }
    if (best->rstrip) {
      while (stop < text.size()) {
        // Peeks with a copy, so that the first character that is not white space stays outside the
        // token.
        std::size_t next = stop;
        if (!util::is_whitespace(util::next_char(text, next))) break;
        stop = next;
      }
    }
    if (start > seg_start) out.push_back({text.substr(seg_start, start - seg_start), nullptr});
    out.push_back({text.substr(start, stop - start), best});
    seg_start = pos = stop;
  }
  if (seg_start < text.size()) out.push_back({text.substr(seg_start), nullptr});
}

// Takes the longest vocabulary entry from the left, then repeats on the rest with the continuation
// prefix. If the vocabulary offers nothing longer, "embedding" becomes "em", "##bed", "##ding". A
// non-empty word adds at least one token to `out`, which encode relies on when it limits the
// number of words.
void Tokenizer::word_piece(std::string_view word, Encoding& out) const {
  std::size_t chars = is_ascii(word) ? word.size() : util::char_count(word);
  auto push = [&out](std::int64_t id, std::string_view token) {
    out.ids.push_back(id);
    out.type_ids.push_back(0);
    out.tokens.emplace_back(token);
  };
  if (chars > max_word_chars_) {
    push(unk_id_, unk_token_);
    return;
  }
  // `out` already holds earlier words; this marks where to cut back to if the current word fails
  // halfway.
  const std::size_t first_piece = out.ids.size();
  std::string continued = continuation_prefix_;
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t end = word.size();
    Vocab::const_iterator found = vocab_.end();
    while (start < end) {
      std::string_view sub = word.substr(start, end - start);
      if (start == 0) {
        found = vocab_.find(sub);
      } else {
        // Cuts the buffer back to the bare prefix, so that one string serves every lookup of the
        // word.
        continued.resize(continuation_prefix_.size());
        continued.append(sub);
        found = vocab_.find(continued);
      }
      if (found != vocab_.end()) break;
      // Step back one whole character.
      do {
        // Stopping inside a character would look up broken UTF-8. For "né" (3 bytes) `end` goes
        // from 3 past the continuation byte at 2 to 1, leaving "n".
        --end;
      } while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80);
    }
    if (found == vocab_.end()) {
      // One piece that is not in the vocabulary makes the whole word unknown.
      out.ids.resize(first_piece);
      out.type_ids.resize(first_piece);
      out.tokens.resize(first_piece);
      push(unk_id_, unk_token_);
      return;
    }
    push(found->second, found->first);
    start = end;
  }
}

// Collects pieces up to the budget, cuts off the excess, then frames the result with the template.
// With a limit of 512 and two special tokens, 510 are left for the text. When the limit does not
// exceed the special count, the budget is 0 and only the special tokens come out.
Encoding Tokenizer::encode(std::string_view text, std::size_t max_tokens) const {
  const std::size_t budget =
      max_tokens > template_special_count_ ? max_tokens - template_special_count_ : 0;
  // Must live as long as the loop below, since the segments in `raw` are views into it.
  const std::string input = util::lossy(text);

  Encoding seq;
  std::vector<Segment> raw;
  std::vector<Segment> parts;
  std::vector<std::string_view> words;
  auto add_token = [&seq](const AddedToken& a) {
    seq.ids.push_back(a.id);
    seq.type_ids.push_back(0);
    seq.tokens.push_back(a.content);
  };
  split_added(input, /*normalized=*/false, raw);
  for (const Segment& r : raw) {
    if (seq.ids.size() >= budget) break;
    if (r.token) {
      add_token(*r.token);
      continue;
    }
    // The views in `parts` and `words` point into this string, so they are valid for this round
    // only; both vectors are cleared before they are filled again.
    const std::string normalized = normalize_valid(r.text);
    parts.clear();
    split_added(normalized, /*normalized=*/true, parts);
    for (const Segment& p : parts) {
      if (seq.ids.size() >= budget) break;
      if (p.token) {
        add_token(*p.token);
        continue;
      }
      words.clear();
      if (has_pre_tokenizer_) {
        // Every word gives at least one token, so no more words than the budget has room
        // for are needed: a long text is not split beyond what is kept.
        pre_tokenizer_.split(p.text, words, budget - seq.ids.size());
      } else if (!p.text.empty()) {
        words.push_back(p.text);
      }
      for (std::string_view w : words) {
        // The split limits words, not tokens, and one word may give several pieces, so the budget
        // is checked again before each word.
        if (seq.ids.size() >= budget) break;
        word_piece(w, seq);
      }
    }
  }
  // Truncation keeps the start of the text.
  if (seq.ids.size() > budget) {
    // The last word may overshoot: with 509 of 510 tokens used, a word of three pieces brings the
    // count to 512, and its last two are dropped here.
    seq.ids.resize(budget);
    seq.type_ids.resize(budget);
    seq.tokens.resize(budget);
  }
  if (template_.empty()) return seq;

  Encoding out;
  const std::size_t total = seq.ids.size() + template_special_count_;
  out.ids.reserve(total);
  out.type_ids.reserve(total);
  out.tokens.reserve(total);
  for (const TemplatePiece& piece : template_) {
    if (piece.is_sequence) {
      out.ids.insert(out.ids.end(), seq.ids.begin(), seq.ids.end());
      out.type_ids.insert(out.type_ids.end(), seq.ids.size(), piece.type_id);
      // Moving the texts out is sound because from_json admits exactly one sequence piece, so they
      // are not needed again.
      std::move(seq.tokens.begin(), seq.tokens.end(), std::back_inserter(out.tokens));
    } else {
      out.ids.insert(out.ids.end(), piece.ids.begin(), piece.ids.end());
      out.type_ids.insert(out.type_ids.end(), piece.ids.size(), piece.type_id);
      out.tokens.insert(out.tokens.end(), piece.tokens.begin(), piece.tokens.end());
    }
  }
  return out;
}

Batch Tokenizer::encode_batch(std::span<const std::string> texts, std::size_t max_tokens) const {
  std::vector<Encoding> encodings;
  encodings.reserve(texts.size());
  for (const std::string& t : texts) encodings.push_back(encode(t, max_tokens));
  return pad(encodings);
}

// Lays the encodings out row by row at the width of the longest. Lengths 3 and 5 give 2 rows of 5,
// the second starting at index 5, and the first row's mask is 1 1 1 0 0. Padding goes on the right
// because OnnxEngine::run reads the sentence vector from the first column. No encodings give a
// batch without rows.
Batch Tokenizer::pad(std::span<const Encoding> encodings) const {
  Batch b;
  for (const Encoding& e : encodings) b.columns = std::max(b.columns, e.ids.size());
  b.rows = encodings.size();
  b.ids.assign(b.rows * b.columns, pad_id_);
  b.attention_mask.assign(b.rows * b.columns, 0);
  b.type_ids.assign(b.rows * b.columns, pad_type_id_);
  for (std::size_t r = 0; r < b.rows; ++r) {
    const Encoding& e = encodings[r];
    std::size_t at = r * b.columns;
    std::copy(e.ids.begin(), e.ids.end(), b.ids.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(e.type_ids.begin(), e.type_ids.end(),
              b.type_ids.begin() + static_cast<std::ptrdiff_t>(at));
    // The mask follows the length, not the ids, so a real token that happens to have the padding
    // id still counts.
    std::fill_n(b.attention_mask.begin() + static_cast<std::ptrdiff_t>(at), e.ids.size(), 1);
  }
  return b;
}

}  // namespace quorvane::embed::internal
