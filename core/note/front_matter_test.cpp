/*
 * Checks how a note is cut into front matter and body, and how the YAML values inside are read.
 * The tests hand whole notes to split() and inspect the raw text, the parsed entries and the body
 * it returns. Tests about a single value wrap it as the entry "v" between two "---" lines, fetch
 * it with find() and pass it to scalar_value() or string_list(). The tests share no state, so
 * their order does not matter.
 */
#include "core/note/front_matter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::note {
namespace {

// Where a front matter opens and closes, and what the body is.
TEST(FrontMatter, SplitsAtOpeningAndClosingLines) {
  struct Case {
    std::string text;
    // None means that no front matter was found; an empty string means one with nothing between
    // its two lines, as in the third row. Comparing whole optionals keeps the two apart.
    std::optional<std::string> raw;
    std::string body;
  };
  const Case cases[] = {
      {"---\n", std::nullopt, "---\n"},
      {"---\ntitle: A\nBody", std::nullopt, "---\ntitle: A\nBody"},
      {"---\n---\nBody", "", "Body"},
      {"\n---\na: 1\n---\n", std::nullopt, "\n---\na: 1\n---\n"},
      {"---\r\ntitle: A\r\n---\r\nBody", "title: A\r\n", "Body"},
      {"---\r\n", std::nullopt, "---\r\n"},
      {"---\na: 1\n...\nBody", "a: 1\n", "Body"},
      {"---\na: 1\n----\n--- \n ---\n---", "a: 1\n----\n--- \n ---\n", ""},
      {"--- \na: 1\n---\n", std::nullopt, "--- \na: 1\n---\n"},
      {"\xEF\xBB\xBF---\na: 1\n---\n", std::nullopt, "\xEF\xBB\xBF---\na: 1\n---\n"},
      {"---\na: 1\n---\r\r\n\nx", "a: 1\n", "\nx"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const Parsed p = split(c.text);
    EXPECT_EQ(p.raw, c.raw) << c.text;
    EXPECT_EQ(p.body, c.body) << c.text;
  }
}

// Front matter that is not a readable mapping reads as empty while its raw text is kept.
TEST(FrontMatter, UnreadableFrontMatterIsEmptyButKeepsRaw) {
  const char* const bad[] = {
      "tags: a\ntags: b\n",    // repeated key
      "a:\n  x: 1\n  x: 2\n",  // repeated key in a nested mapping
      "1: a\n01: b\n",         // the same integer key written twice
      "- a\n- b\n",            // a sequence
      "just text\n",           // a scalar
      "",                      // null
      "a: [1, 2\n",            // syntax error
      "a: b: c\n",             // syntax error
      "a: 1\n--- b\n",         // two documents
      "a: &x [*x]\n",          // an alias that contains itself
      "!custom {a: 1}\n",      // a tagged top value
  };
  for (const char* fm : bad) {
    // Each entry is empty or ends in a line feed, so the closing "---" starts its own line. The
    // "--- b" in one entry does not close the front matter, because text follows the dashes.
    const std::string text = std::string("---\n") + fm + "---\nBody";
    const Parsed p = split(text);
    EXPECT_TRUE(p.front_matter.empty()) << fm;
    ASSERT_TRUE(p.raw.has_value()) << fm;
    EXPECT_EQ(*p.raw, fm);
    EXPECT_EQ(p.body, "Body");
  }
}

TEST(FrontMatter, KeepsEntriesInDocumentOrder) {
  const Parsed p = split("---\nz: 1\na: [x, 2]\nm: {k: v}\n\"q\": ~\n---\n");
  ASSERT_EQ(p.front_matter.size(), 4u);
  std::vector<std::string> keys;
  for (const YamlEntry& e : p.front_matter) keys.push_back(e.key.text());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "q"}));
  EXPECT_EQ(p.front_matter.find("a")->items().size(), 2u);
  EXPECT_EQ(p.front_matter.find("m")->entries().find("k")->text(), "v");
  // A key with a null value is still found and gives a null value, while a missing key gives a
  // null pointer.
  ASSERT_NE(p.front_matter.find("q"), nullptr);
  EXPECT_TRUE(p.front_matter.find("q")->is_null());
  EXPECT_EQ(p.front_matter.find("Z"), nullptr);
}

// Plain 1, true and null resolve to an integer, a boolean and a null, so find() skips them
// although size() counts them. The quoted '2' is a string and is found.
TEST(FrontMatter, NonStringKeysAreNeverMatched) {
  const Parsed p = split("---\n1: a\ntrue: b\nnull: c\n'2': d\n---\n");
  EXPECT_EQ(p.front_matter.size(), 4u);
  EXPECT_EQ(p.front_matter.find("1"), nullptr);
  EXPECT_EQ(p.front_matter.find("true"), nullptr);
  EXPECT_EQ(p.front_matter.find("null"), nullptr);
  ASSERT_NE(p.front_matter.find("2"), nullptr);
}

// Scalar texts follow the core schema: plain scalars resolve, quoted ones stay strings.
TEST(FrontMatter, ScalarValueTable) {
  struct Case {
    const char* yaml_value;
    // None is expected for nulls, collections and values with a custom tag. Numbers are written
    // anew from their value, not copied: 007 gives "7", 0x1F gives "31" and 1e3 gives "1000.0".
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"hello world", "hello world"},
      {"'  quoted  '", "  quoted  "},
      {"\"a\\tb\"", "a\tb"},
      {"2024-05-01", "2024-05-01"},
      {"42", "42"},
      {"-7", "-7"},
      {"+5", "5"},
      {"007", "7"},
      {"0x1F", "31"},
      {"0o17", "15"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "18446744073709551615"},
      {"3.0", "3.0"},
      {"1e3", "1000.0"},
      {".5", "0.5"},
      {".inf", ".inf"},
      {"-.Inf", "-.inf"},
      {".NaN", ".nan"},
      {"true", "true"},
      {"False", "false"},
      {"'true'", "true"},
      {"yes", "yes"},
      {"~", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"[a]", std::nullopt},
      {"{a: 1}", std::nullopt},
      {"!thing x", std::nullopt},
      {"!!str 42", "42"},
      {"!!int 42", "42"},
      {"50%", "50%"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("---\nv: ") + c.yaml_value + "\n---\n";
    const Parsed p = split(text);
    const YamlValue* v = p.front_matter.find("v");
    ASSERT_NE(v, nullptr) << c.yaml_value;
    EXPECT_EQ(scalar_value(*v), c.text) << c.yaml_value;
  }
}

// A string is cut at commas, and each piece loses its outer white space and leading hashes; empty
// pieces go, so '##x,,  , y' leaves x and y. A sequence keeps only its string items, without
// trimming them or dropping empty ones. Other values give an empty list.
TEST(FrontMatter, StringListTable) {
  struct Case {
    const char* yaml_value;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"'a, #b c'", {"a", "b", "c"}},
      // Unquoted, " #" starts a YAML comment: the value is "a,".
      {"a, #b c", {"a"}},
      {"'##x,,  , y\t'", {"x", "y"}},
      {"['#x', 2024, true, [n], '', ' s ']", {"x", "", " s "}},
      {"2024", {}},
      {"~", {}},
      {"{a: b}", {}},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("---\nv: ") + c.yaml_value + "\n---\n";
    const Parsed p = split(text);
    const YamlValue* v = p.front_matter.find("v");
    ASSERT_NE(v, nullptr) << c.yaml_value;
    EXPECT_EQ(string_list(*v), c.list) << c.yaml_value;
  }
}

// Aliases that expand exponentially, and nesting deeper than any note needs, are refused
// instead of exhausting memory or the stack.
TEST(FrontMatter, RefusesAliasBombsAndDeepNesting) {
  // Ten short lines: "a" holds 10 scalars and each later letter holds ten aliases of the one
  // before, so "b" expands to 100 and "j" to 10^10.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  const std::string text = "---\n" + bomb + "---\n";
  EXPECT_TRUE(split(text).front_matter.empty());

  const std::string deep = "---\nv: " + std::string(5000, '[') + std::string(5000, ']') + "\n---\n";
  EXPECT_TRUE(split(deep).front_matter.empty());
  // Fifty levels must still be read, so a nesting limit has to lie between this depth and the 5000
  // refused above.
  const std::string fine = "---\nv: " + std::string(50, '[') + std::string(50, ']') + "\n---\n";
  EXPECT_FALSE(split(fine).front_matter.empty());
}

}  // namespace
}  // namespace quorvane::note
