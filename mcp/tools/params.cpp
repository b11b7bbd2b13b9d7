// Schemas and argument reading for the tool parameter records.
#include "mcp/tools/params.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quorvane::mcp::tools {

namespace {

constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The kinds that must be given: input_schema lists them under "required", and read_arguments
// refuses them when absent or null.
bool required(Kind kind) { return kind == Kind::Text || kind == Kind::Boolean; }

// Json keeps insertion order, so the order of these assignments is the order of the keys in the
// schema. Optional kinds also admit "null" as a type, matching read_arguments, which takes null as
// not given.
Json field_schema(const Field& field) {
  Json s = Json::object();
  if (!field.description.empty()) s["description"] = field.description;
  auto nullable = [](std::string_view type) { return Json::array({type, "null"}); };
  switch (field.kind) {
    case Kind::Text: s["type"] = "string"; break;
    case Kind::OptionalText: s["type"] = nullable("string"); break;
    case Kind::Boolean: s["type"] = "boolean"; break;
    case Kind::OptionalBoolean: s["type"] = nullable("boolean"); break;
    case Kind::OptionalCount:
      s["type"] = nullable("integer");
      s["format"] = "uint";
      s["minimum"] = 0;
      break;
    case Kind::OptionalInteger:
      s["type"] = nullable("integer");
      s["format"] = "int64";
      break;
    case Kind::OptionalNumber:
      s["type"] = nullable("number");
      s["format"] = "double";
      break;
    case Kind::OptionalTextList:
      s["type"] = nullable("array");
      s["items"] = Json{{"type", "string"}};
      break;
  }
  return s;
}

// A floating-point number in its shortest form that reads back the same (the fewest
// significant digits), written out in full without an exponent, with ".0" when it is whole:
// 2.5, 10.0, 18446744073709552000.0.
std::string float_text(double x) {
  // Infinities and NaN have no digits or exponent to rearrange.
  if (!std::isfinite(x)) return fmt::format("{}", x);
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back the same: 2.5 gives
  // "2.5e+00" and 10 gives "1e+01". The buffer is ample, as such a text takes at most 24
  // characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (ec != std::errc()) return fmt::format("{}", x);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // stoi accepts the sign and leading zeros, so "+01" reads as 1.
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  // The decimal point goes after digit number exponent + 1.
  int point = exponent + 1;
  if (point <= 0) {
    // 0.00025 is "2.5e-04": digits "25", point -3, so three zeros go before the digits.
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 10 has digits "1" and point 2, so one zero is added, giving "10.0". Zero has digits "0" and
    // point 1, giving "0.0".
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 2.5 has digits "25" and point 1, which splits them into "2" and "5".
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// A string as a double-quoted literal with quote marks, backslashes and control characters
// escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that the bytes of multi-byte UTF-8 characters compare above 0x20 and pass through
  // unchanged; as a signed char they would be negative and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// How the error texts name the value found.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    // The JSON parser stores integers from zero up as unsigned and negative ones as signed, so
    // each needs its own getter to print in full range.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: return "string " + quoted(v.get<std::string>());
    case Json::value_t::array:
    case Json::value_t::binary: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::discarded: break;
  }
  return "unit";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}
// For a value of the right JSON type that is out of range, such as -1 for a count: "invalid value:
// integer `-1`, expected u64".
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

std::expected<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Turns one JSON value into the variant alternative that the matching getter of Values asks for.
// The alternative must be exact: an optional getter that finds another one reports the field as
// not given. Null gets no special treatment here and fails as an invalid type, so the caller
// handles null for optional fields first.
std::expected<Value, std::string> convert(Kind kind, const Json& v) {
  switch (kind) {
    case Kind::Text:
    case Kind::OptionalText: {
      auto text = read_text(v);
      if (!text) return std::unexpected(text.error());
      return Value(std::move(*text));
    }
    case Kind::Boolean:
    case Kind::OptionalBoolean:
      if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
      return Value(v.get<bool>());
    case Kind::OptionalCount:
      // Tested before is_number_integer, which is true for unsigned numbers as well.
      if (v.is_number_unsigned()) return Value(v.get<std::uint64_t>());
      if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u64"));
      return std::unexpected(invalid_type(v, "u64"));
    case Kind::OptionalInteger:
      if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Compared as unsigned, so the cast below cannot wrap: 9223372036854775807 passes and
        // 9223372036854775808 is refused.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return std::unexpected(invalid_value(v, "i64"));
        }
        return Value(static_cast<std::int64_t>(n));
      }
      if (v.is_number_integer()) return Value(v.get<std::int64_t>());
      return std::unexpected(invalid_type(v, "i64"));
    case Kind::OptionalNumber:
      // Whole numbers are accepted where a double is expected; beyond 2^53 the conversion may
      // round.
      if (v.is_number_unsigned()) return Value(static_cast<double>(v.get<std::uint64_t>()));
      if (v.is_number_integer()) return Value(static_cast<double>(v.get<std::int64_t>()));
      if (v.is_number_float()) return Value(v.get<double>());
      return std::unexpected(invalid_type(v, "f64"));
    case Kind::OptionalTextList: {
      if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
      std::vector<std::string> list;
      list.reserve(v.size());
      for (const Json& element : v) {
        // One element that is not a string, null included, fails the whole list with that
        // element's error.
        auto text = read_text(element);
        if (!text) return std::unexpected(text.error());
        list.push_back(std::move(*text));
      }
      return Value(std::move(list));
    }
  }
  // Every enumerator returns above, so only a Kind outside the enumeration gets here.
  return std::unexpected(std::string("unknown field kind"));
}

}  // namespace

Json input_schema(std::span<const Field> fields) {
  Json required_keys = Json::array();
  Json properties = Json::object();
  for (const Field& f : fields) {
    if (required(f.kind)) required_keys.push_back(f.key);
    properties[std::string(f.key)] = field_schema(f);
  }
  Json schema = Json::object();
  schema["$schema"] = kSchemaDialect;
  // With no required field the "required" key is left out entirely, and "properties" then comes
  // before "type".
  if (required_keys.empty()) {
    schema["properties"] = std::move(properties);
    schema["type"] = "object";
  } else {
    schema["required"] = std::move(required_keys);
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
  }
  return schema;
}

std::expected<Values, std::string> read_arguments(std::span<const Field> fields,
                                                  const Json& arguments) {
  // Every slot starts as monostate, so a field that no member names stays not given.
  std::vector<Value> values(fields.size());
  // Null or any other non-object skips the loop and acts as an empty object, which succeeds when
  // no field is required.
  if (arguments.is_object()) {
    for (const auto& [name, value] : arguments.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != name) continue;
        // Null counts as not given only for optional kinds. For a required text it goes on to
        // convert and fails with "invalid type: null, expected a string".
        if (value.is_null() && !required(fields[i].kind)) {
          values[i] = std::monostate{};
          break;
        }
        auto converted = convert(fields[i].kind, value);
        if (!converted) return std::unexpected(converted.error());
        values[i] = std::move(*converted);
        break;
      }
    }
  }
  // Runs after all members are read, so a bad value is reported ahead of a missing field. Among
  // several missing fields, the first in declaration order is named.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (required(fields[i].kind) && std::holds_alternative<std::monostate>(values[i])) {
      return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
    }
  }
  return Values(std::move(values));
}

}  // namespace quorvane::mcp::tools
