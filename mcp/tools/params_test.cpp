/*
 * Checks that JSON tool arguments become typed values or are refused with an exact message, and
 * that the schema built from the same field lists keeps its member order. A case hands a record's
 * kFields and the parsed arguments to read_arguments. On success the record's from picks the
 * values by position; on failure the whole error text is compared, so a change of wording, quoting
 * or number format shows up here. The schema cases walk input_schema's members in sequence,
 * because comparing two objects would say less about their order.
 */
#include "mcp/tools/params.h"

#include <gtest/gtest.h>

#include "mcp/tools/records.h"

namespace quorvane::mcp::tools {
namespace {

// Reading a call's arguments: every case gives the reader's text, or "" when it reads.
struct ReadCase {
  // Streamed into the failure message, since all rows share one loop and one expectation.
  const char* name;
  // A view of a record's static kFields, which outlives the table.
  std::span<const Field> fields;
  const char* arguments;
  const char* error;
};

TEST(ReadArguments, ErrorTexts) {
  // The field lists are arrays of different lengths, from one to seven entries here; as spans they
  // share one type and fit the same table column.
  const std::span<const Field> search = SearchParams::kFields;
  const std::span<const Field> get = GetNoteParams::kFields;
  const std::span<const Field> write = WriteMemoryParams::kFields;
  const std::span<const Field> append = AppendParams::kFields;
  const std::span<const Field> revalidate = RevalidateParams::kFields;
  const std::span<const Field> wake = WakeUpParams::kFields;
  // The numeric rows sit on the edges of the integer types. 18446744073709551615 is 2^64-1 and
  // still reads as a count; one more no longer fits an integer, so the parser yields a double and
  // the text speaks of a floating point. 9223372036854775808 is 2^63, which fits u64 but not i64,
  // so importance reports a bad value rather than a bad type.
  const ReadCase cases[] = {
      {"no arguments for a record without required fields", wake, "null", ""},
      {"no arguments where id is required", get, "null", "missing field `id`"},
      {"an empty object", get, "{}", "missing field `id`"},
      {"keys are case sensitive", get, R"({"ID":"x"})", "missing field `id`"},
      {"unknown members are skipped unread", get, R"({"id":"a","limit":[1,{}]})", ""},
      {"an empty string is a value", get, R"({"id":""})", ""},
      {"null count reads as not given", search, R"({"query":"q","k":null})", ""},
      {"null for required text", search, R"({"query":null})",
       "invalid type: null, expected a string"},
      {"fraction", search, R"({"query":"q","k":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {"whole float", search, R"({"query":"q","k":10.0})",
       "invalid type: floating point `10.0`, expected u64"},
      {"exponent", search, R"({"query":"q","k":1e2})",
       "invalid type: floating point `100.0`, expected u64"},
      {"negative count", search, R"({"query":"q","k":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"count beyond 64 bits", search, R"({"query":"q","k":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"largest count", search, R"({"query":"q","k":18446744073709551615})", ""},
      {"count as a string", search, R"({"query":"q","k":"10"})",
       "invalid type: string \"10\", expected u64"},
      {"integer for a number", search, R"({"query":"q","min_relevance":1})", ""},
      {"string for a number", search, R"({"query":"q","min_relevance":"x"})",
       "invalid type: string \"x\", expected f64"},
      {"boolean as a string", search, R"({"query":"q","include_history":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"float importance", write, R"({"content":"c","importance":3.0})",
       "invalid type: floating point `3.0`, expected i64"},
      {"importance beyond i64", write, R"({"content":"c","importance":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"smallest importance", write, R"({"content":"c","importance":-9223372036854775808})", ""},
      {"tags as one string", write, R"({"content":"c","tags":"a"})",
       "invalid type: string \"a\", expected a sequence"},
      {"a number among the tags", write, R"({"content":"c","tags":["a",2]})",
       "invalid type: integer `2`, expected a string"},
      {"empty tags", write, R"({"content":"c","tags":[]})", ""},
      {"an object for text", get, R"({"id":{"a":1}})", "invalid type: map, expected a string"},
      {"escapes in the found string", get, "{\"id\":[\"x\"],\"z\":1}",
       "invalid type: sequence, expected a string"},
      {"quoted with escapes", search, R"({"query":"q","k":"a\"b\\c\nd"})",
       "invalid type: string \"a\\\"b\\\\c\\nd\", expected u64"},
      {"the first bad value wins over a missing field", append, R"({"content":5})",
       "invalid type: integer `5`, expected a string"},
      {"members in their order", append, R"({"id":1,"content":2})",
       "invalid type: integer `1`, expected a string"},
      {"still_true missing", revalidate, R"({"id":"a","evidence":"e"})",
       "missing field `still_true`"},
      {"boolean found", get, R"({"id":true})", "invalid type: boolean `true`, expected a string"},
  };
  for (const ReadCase& c : cases) {
    // A malformed row would throw here, so each row must be valid JSON; wrong types are left for
    // read_arguments to find.
    auto args = Json::parse(c.arguments);
    auto read = read_arguments(c.fields, args);
    // A successful read is mapped to the empty string, which lets one comparison cover both
    // outcomes. EXPECT keeps the loop going after a failed row.
    EXPECT_EQ(read ? std::string() : read.error(), c.error) << c.name;
  }
}

TEST(ReadArguments, ValuesArriveConverted) {
  // The parsed JSON is a temporary that is gone after this statement, while from uses the values
  // later, so the result must not point into it.
  auto read = read_arguments(
      SearchParams::kFields,
      Json::parse(R"({"query":" q ","k":7,"min_relevance":1,"include_history":true,"folder":null})"));
  // Dereferencing a failed result is undefined, so the test has to stop here.
  ASSERT_TRUE(read) << read.error();
  SearchParams p = SearchParams::from(*read);
  // Surrounding spaces survive: the reader does not trim.
  EXPECT_EQ(p.query, " q ");
  EXPECT_EQ(p.k, 7u);
  // The JSON integer 1 arrives as a double.
  EXPECT_EQ(p.min_relevance, 1.0);
  EXPECT_EQ(p.include_history, true);
  // An explicit null gives the same empty optional as a missing key.
  EXPECT_EQ(p.folder, std::nullopt);

  // A repeated key keeps its last value, as the JSON reader does.
  auto repeated = read_arguments(GetNoteParams::kFields, Json::parse(R"({"id":"a","id":"b"})"));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(GetNoteParams::from(*repeated).id, "b");
}

// Member order of the schemas: "$schema", "required", "type", "properties", and without
// required fields "$schema", "properties", "type".
TEST(InputSchema, MemberOrder) {
  Json search = input_schema(SearchParams::kFields);
  std::vector<std::string> keys;
  for (const auto& [k, v] : search.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "required", "type", "properties"}));
  // Of the five search fields only query has a required kind.
  EXPECT_EQ(search["required"], Json::array({"query"}));
  // The compact dump pins member order as well as content; null is an allowed type because the
  // field is optional.
  EXPECT_EQ(search["properties"]["k"].dump(),
            R"({"description":"Maximum number of notes to return (default 10, max 100).",)"
            R"("type":["integer","null"],"format":"uint","minimum":0})");

  Json wake = input_schema(WakeUpParams::kFields);
  // Without this the four keys of the search schema would stand in front of the new ones.
  keys.clear();
  for (const auto& [k, v] : wake.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "properties", "type"}));

  Json decision = input_schema(RecordDecisionParams::kFields);
  // Required names follow the order of kFields, and the two optional fields are left out.
  EXPECT_EQ(decision["required"], Json::array({"title", "context", "decision", "consequences"}));
  // The title's description is empty in kFields, and the schema then omits the member instead of
  // sending an empty string.
  EXPECT_FALSE(decision["properties"]["title"].contains("description"));
}

}  // namespace
}  // namespace quorvane::mcp::tools
