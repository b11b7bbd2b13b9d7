// YamlValue: one value of a note's front matter, read with the YAML 1.2 core schema. Plain
// scalars are resolved to null, booleans, integers and floats the way that schema says;
// quoted scalars are strings; values with a tag other than the standard ones stay tagged.
// Mappings keep their entries in document order. Values are immutable once read and may be
// copied and read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::note {

class YamlValue;
struct YamlEntry;

// A YAML mapping in document order. Keys may be any value; only string keys are ever looked
// up by name.
class YamlMapping {
 public:
  // The value of the first entry whose key is a string equal to `key` (exact, case-sensitive),
  // or nullptr. Keys that are not strings (numbers, booleans, null) never match.
  const YamlValue* find(std::string_view key) const;

  bool empty() const { return entries.empty(); }
  std::size_t size() const { return entries.size(); }
  std::vector<YamlEntry>::const_iterator begin() const { return entries.begin(); }
  std::vector<YamlEntry>::const_iterator end() const { return entries.end(); }

  friend bool operator==(const YamlMapping&, const YamlMapping&);

  std::vector<YamlEntry> entries;
};

enum class YamlKind : std::uint8_t { Null, Bool, Int, Float, String, Sequence, Mapping, Tagged };

class YamlValue {
 public:
  // Null.
  YamlValue() = default;

  static YamlValue null() { return YamlValue(); }
  static YamlValue boolean(bool b);
  static YamlValue integer(std::int64_t i);
  // An integer beyond the signed 64-bit range but within the unsigned one, kept as its
  // decimal digits.
  static YamlValue big_integer(std::string decimal_digits);
  static YamlValue floating(double d);
  static YamlValue string(std::string s);
  static YamlValue sequence(std::vector<YamlValue> items);
  static YamlValue mapping(YamlMapping m);
  // A value carrying a tag that is not one of the core schema's (for example "!note").
  static YamlValue tagged(std::string tag, YamlValue value);

  YamlKind kind() const { return kind_; }
  bool is_null() const { return kind_ == YamlKind::Null; }
  bool is_string() const { return kind_ == YamlKind::String; }
  bool is_sequence() const { return kind_ == YamlKind::Sequence; }
  bool is_mapping() const { return kind_ == YamlKind::Mapping; }

  // Bool: the value; false for every other kind.
  bool as_bool() const { return kind_ == YamlKind::Bool && bool_; }
  // Int: the value when it fits a signed 64-bit integer; none otherwise (and for other kinds).
  std::optional<std::int64_t> as_int() const;
  // Float: the value; Int: the value converted; 0 for other kinds.
  double as_float() const;
  // String: the text (quotes removed, escapes resolved). Int: its decimal digits. Tagged: the
  // tag. Empty for other kinds.
  const std::string& text() const { return text_; }
  // Sequence: the items; Tagged: one item, the tagged value. Empty for other kinds.
  const std::vector<YamlValue>& items() const { return items_; }
  // Mapping: the entries; empty for other kinds.
  const YamlMapping& entries() const { return mapping_; }

  // Structural equality: integers by value, floats by value (NaN equals nothing), strings by
  // text, sequences and mappings item by item in order, tagged values by tag and value.
  friend bool operator==(const YamlValue&, const YamlValue&);

 private:
  YamlKind kind_ = YamlKind::Null;
  bool bool_ = false;
  std::int64_t int_ = 0;
  bool int_fits_ = false;
  double float_ = 0;
  std::string text_;
  std::vector<YamlValue> items_;
  YamlMapping mapping_;
};

struct YamlEntry {
  YamlValue key;
  YamlValue value;
  friend bool operator==(const YamlEntry&, const YamlEntry&) = default;
};

// Reads one YAML document whose top value must be a mapping. Returns none when the text is
// not valid YAML, holds more than one document, its top value is not a mapping (an empty
// text reads as null), any mapping in it repeats a key, or it nests or expands (through
// aliases) beyond sane limits. Never throws.
std::optional<YamlMapping> read_yaml_mapping(std::string_view text);

// Resolves a plain (unquoted, untagged) scalar with the YAML 1.2 core schema: "~", "null",
// "Null", "NULL" and the empty text are null; "true"/"True"/"TRUE" and the three forms of
// false are booleans; decimal, "0o" octal and "0x" hexadecimal integers are Int; decimal
// floats, ".inf" and ".nan" in their three spellings are Float; everything else is a String.
YamlValue resolve_plain_scalar(std::string_view text);

}  // namespace quorvane::note
