// Front-matter values over yaml-cpp.
//
// yaml-cpp parses the syntax; this file gives the parsed nodes their YAML 1.2 core-schema
// meaning, because yaml-cpp keeps every scalar as text and leaves typing to its caller. It
// also adds what yaml-cpp lacks for hand-edited notes:
// 1. Repeated keys: yaml-cpp keeps both entries of a repeated key; we reject the document.
// 2. Alias cycles and alias bombs: yaml-cpp resolves "&a [*a]" to a node that contains
//    itself, and nested aliases can expand exponentially. Conversion stops at a depth and a
//    node budget and rejects the document instead of recursing or allocating without bound.
// 3. Exceptions: yaml-cpp throws on syntax errors (and on deep nesting); they are caught here
//    and never leave this file.
#include "core/note/yaml_value.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace quorvane::note {
namespace {

constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxNodes = 250'000;

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int digit_value(char c) {
  if (is_dec(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// An unsigned integer in the given base, or a double when it exceeds 64 bits.
YamlValue unsigned_integer(std::string_view digits, int base, bool negative) {
  unsigned long long value = 0;
  bool overflow = false;
  for (char c : digits) {
    const auto d = static_cast<unsigned long long>(digit_value(c));
    if (value >
        (std::numeric_limits<unsigned long long>::max() - d) / static_cast<unsigned>(base)) {
      overflow = true;
      break;
    }
    value = value * static_cast<unsigned>(base) + d;
  }
  if (overflow) {
    double d = 0;
    for (char c : digits) d = d * base + digit_value(c);
    return YamlValue::floating(negative ? -d : d);
  }
  constexpr auto kMaxSigned =
      static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (value <= kMaxSigned) return YamlValue::integer(static_cast<std::int64_t>(value));
    return YamlValue::big_integer(std::to_string(value));
  }
  if (value <= kMaxSigned) return YamlValue::integer(-static_cast<std::int64_t>(value));
  if (value == kMaxSigned + 1) return YamlValue::integer(std::numeric_limits<std::int64_t>::min());
  return YamlValue::floating(-static_cast<double>(value));
}

std::optional<YamlValue> core_int(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_oct))
    return unsigned_integer(s.substr(2), 8, false);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex))
    return unsigned_integer(s.substr(2), 16, false);
  bool negative = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !all_of(digits, is_dec)) return std::nullopt;
  return unsigned_integer(digits, 10, negative);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float_syntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_dec(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<YamlValue> core_float(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return YamlValue::floating(negative ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity());
  if (s == ".nan" || s == ".NaN" || s == ".NAN")
    return YamlValue::floating(std::numeric_limits<double>::quiet_NaN());
  if (!is_core_float_syntax(s)) return std::nullopt;
  // from_chars rejects a leading "+"; the sign was taken off above.
  double d = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves d untouched when the value is out of range: a negative exponent
    // means too small (zero), anything else too large (infinity).
    const std::size_t e = body.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && body[e + 1] == '-';
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return YamlValue::floating(negative ? -d : d);
}

std::optional<YamlValue> core_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return YamlValue::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return YamlValue::boolean(false);
  return std::nullopt;
}

bool is_core_null(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// A key's identity for repeated-key detection of scalar keys; none for collection keys,
// which are compared structurally.
std::optional<std::string> key_fingerprint(const YamlValue& k) {
  switch (k.kind()) {
    case YamlKind::Null:
      return std::string("n");
    case YamlKind::Bool:
      return std::string(k.as_bool() ? "b1" : "b0");
    case YamlKind::Int:
      return "i" + k.text();
    case YamlKind::String:
      return "s" + k.text();
    default:
      return std::nullopt;
  }
}

struct Converter {
  std::size_t nodes = 0;

  // False when the document must be rejected.
  bool convert(const YAML::Node& node, int depth, YamlValue& out) {
    if (depth > kMaxDepth || ++nodes > kMaxNodes) return false;
    const std::string& tag = node.Tag();
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        out = YamlValue::null();
        return true;
      case YAML::NodeType::Scalar:
        out = scalar(tag, node.Scalar());
        return true;
      case YAML::NodeType::Sequence: {
        std::vector<YamlValue> items;
        items.reserve(node.size());
        for (const YAML::Node& child : node) {
          YamlValue v;
          if (!convert(child, depth + 1, v)) return false;
          items.push_back(std::move(v));
        }
        out = wrap(tag, "seq", YamlValue::sequence(std::move(items)));
        return true;
      }
      case YAML::NodeType::Map: {
        YamlMapping m;
        m.entries.reserve(node.size());
        std::unordered_set<std::string> seen;
        for (const auto& kv : node) {
          YamlEntry e;
          if (!convert(kv.first, depth + 1, e.key)) return false;
          if (std::optional<std::string> fp = key_fingerprint(e.key)) {
            if (!seen.insert(*fp).second) return false;
          } else {
            for (const YamlEntry& earlier : m.entries)
              if (earlier.key == e.key) return false;
          }
          if (!convert(kv.second, depth + 1, e.value)) return false;
          m.entries.push_back(std::move(e));
        }
        out = wrap(tag, "map", YamlValue::mapping(std::move(m)));
        return true;
      }
    }
    return false;
  }

  static YamlValue scalar(const std::string& tag, const std::string& text) {
    if (tag == "?" || tag.empty()) return resolve_plain_scalar(text);
    if (tag == "!") return YamlValue::string(text);
    if (std::string_view(tag).starts_with(kCoreTagPrefix)) {
      const std::string_view name = std::string_view(tag).substr(kCoreTagPrefix.size());
      if (name == "str") return YamlValue::string(text);
      std::optional<YamlValue> v;
      if (name == "null" && is_core_null(text)) v = YamlValue::null();
      if (name == "bool") v = core_bool(text);
      if (name == "int") v = core_int(text);
      if (name == "float") {
        v = core_float(text);
        if (!v) {
          if (std::optional<YamlValue> i = core_int(text)) v = YamlValue::floating(i->as_float());
        }
      }
      if (v) return *v;
    }
    // A tag we do not interpret, or a core tag whose text does not fit it.
    return YamlValue::tagged(tag, YamlValue::string(text));
  }

  static YamlValue wrap(const std::string& tag, std::string_view core_name, YamlValue v) {
    if (tag == "?" || tag == "!" || tag.empty()) return v;
    if (std::string_view(tag).starts_with(kCoreTagPrefix) &&
        std::string_view(tag).substr(kCoreTagPrefix.size()) == core_name)
      return v;
    return YamlValue::tagged(tag, std::move(v));
  }
};

}  // namespace

const YamlValue* YamlMapping::find(std::string_view key) const {
  for (const YamlEntry& e : entries)
    if (e.key.is_string() && e.key.text() == key) return &e.value;
  return nullptr;
}

bool operator==(const YamlMapping& a, const YamlMapping& b) { return a.entries == b.entries; }

YamlValue YamlValue::boolean(bool b) {
  YamlValue v;
  v.kind_ = YamlKind::Bool;
  v.bool_ = b;
  return v;
}

YamlValue YamlValue::integer(std::int64_t i) {
  YamlValue v;
  v.kind_ = YamlKind::Int;
  v.int_ = i;
  v.int_fits_ = true;
  v.text_ = std::to_string(i);
  return v;
}

YamlValue YamlValue::big_integer(std::string decimal_digits) {
  YamlValue v;
  v.kind_ = YamlKind::Int;
  v.text_ = std::move(decimal_digits);
  return v;
}

YamlValue YamlValue::floating(double d) {
  YamlValue v;
  v.kind_ = YamlKind::Float;
  v.float_ = d;
  return v;
}

YamlValue YamlValue::string(std::string s) {
  YamlValue v;
  v.kind_ = YamlKind::String;
  v.text_ = std::move(s);
  return v;
}

YamlValue YamlValue::sequence(std::vector<YamlValue> items) {
  YamlValue v;
  v.kind_ = YamlKind::Sequence;
  v.items_ = std::move(items);
  return v;
}

YamlValue YamlValue::mapping(YamlMapping m) {
  YamlValue v;
  v.kind_ = YamlKind::Mapping;
  v.mapping_ = std::move(m);
  return v;
}

YamlValue YamlValue::tagged(std::string tag, YamlValue value) {
  YamlValue v;
  v.kind_ = YamlKind::Tagged;
  v.text_ = std::move(tag);
  v.items_.push_back(std::move(value));
  return v;
}

std::optional<std::int64_t> YamlValue::as_int() const {
  if (kind_ == YamlKind::Int && int_fits_) return int_;
  return std::nullopt;
}

double YamlValue::as_float() const {
  if (kind_ == YamlKind::Float) return float_;
  if (kind_ == YamlKind::Int) return int_fits_ ? static_cast<double>(int_) : std::stod(text_);
  return 0;
}

bool operator==(const YamlValue& a, const YamlValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case YamlKind::Null:
      return true;
    case YamlKind::Bool:
      return a.bool_ == b.bool_;
    case YamlKind::Int:
    case YamlKind::String:
      return a.text_ == b.text_;
    case YamlKind::Float:
      return a.float_ == b.float_;
    case YamlKind::Sequence:
      return a.items_ == b.items_;
    case YamlKind::Mapping:
      return a.mapping_ == b.mapping_;
    case YamlKind::Tagged:
      return a.text_ == b.text_ && a.items_ == b.items_;
  }
  return false;
}

YamlValue resolve_plain_scalar(std::string_view text) {
  if (is_core_null(text)) return YamlValue::null();
  if (std::optional<YamlValue> b = core_bool(text)) return *b;
  if (std::optional<YamlValue> i = core_int(text)) return *i;
  if (std::optional<YamlValue> f = core_float(text)) return *f;
  return YamlValue::string(std::string(text));
}

std::optional<YamlMapping> read_yaml_mapping(std::string_view text) {
  try {
    const std::vector<YAML::Node> docs = YAML::LoadAll(std::string(text));
    if (docs.size() != 1 || !docs[0].IsMap()) return std::nullopt;
    Converter converter;
    YamlValue top;
    if (!converter.convert(docs[0], 0, top) || !top.is_mapping()) return std::nullopt;
    return top.entries();
  } catch (const std::exception&) {
    // yaml-cpp reports syntax errors and too-deep nesting by throwing; either way the front
    // matter is unreadable, which reads as empty.
    return std::nullopt;
  }
}

}  // namespace quorvane::note
