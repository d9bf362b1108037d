// The protocol's JSON: what it takes, what it refuses and why, and what it writes.
#include <gtest/gtest.h>

#include <string>

#include "remote/Json.h"

namespace tarnwick::remote {
namespace {

Json Parsed(std::string_view text) {
  auto r = ParseJson(text);
  if (auto* e = std::get_if<JsonError>(&r)) ADD_FAILURE() << text << ": " << e->message;
  return std::get_if<Json>(&r) ? std::get<Json>(r) : Json();
}

TEST(Json, KeepsMembersInTheOrderWritten) {
  const Json v = Parsed(R"({"b":1,"a":2,"c":{"z":true,"y":null}})");
  const auto* o = v.as<JsonObject>();
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->size(), 3u);
  EXPECT_EQ((*o)[0].first, "b");
  EXPECT_EQ((*o)[1].first, "a");
  EXPECT_EQ(WriteJson(v), R"({"b":1,"a":2,"c":{"z":true,"y":null}})");
}

TEST(Json, NumbersIntegersExactOthersDouble) {
  EXPECT_EQ(Parsed("-9223372036854775808"), Json(std::int64_t{INT64_MIN}));
  EXPECT_EQ(Parsed("16777215"), Json(16777215));
  EXPECT_EQ(Parsed("-0"), Json(0));
  // Past 64 bits, or with a fraction or exponent, it is no integer.
  EXPECT_NE(Parsed("9223372036854775808").as<double>(), nullptr);
  EXPECT_NE(Parsed("12.0").as<double>(), nullptr);
  EXPECT_NE(Parsed("1e2").as<double>(), nullptr);
  EXPECT_EQ(WriteJson(Parsed("1e999")), "null");
  // A double that happens to be whole is written so that it reads back as a double.
  EXPECT_EQ(WriteJson(Json(-0.0)), "-0.0");
  EXPECT_EQ(WriteJson(Parsed("2.0")), "2.0");
}

TEST(Json, StringEscapesAndUtf8) {
  EXPECT_EQ(Parsed(R"("a\"\\\/\b\f\n\r\t")"), Json("a\"\\/\b\f\n\r\t"));
  EXPECT_EQ(Parsed(R"("\u00e9\u20ac\ud83d\ude00")"), Json("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_EQ(Parsed("\"\xC3\xA9\""), Json("\xC3\xA9"));
  // Written back: quotes, backslashes and control bytes escaped, UTF-8 kept, other
  // bytes replaced, so the line is always valid JSON.
  EXPECT_EQ(WriteJson(Json("q\"b\\n\n\x01\xC3\xA9\xFF")),
            "\"q\\\"b\\\\n\\n\\u0001\xC3\xA9\xEF\xBF\xBD\"");
}

// The one writer of JSON strings, the socket's and tarnwick-config's.
TEST(Json, EscapesWhatJsonMustAndKeepsOnlyWellFormedUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain.cfg", "\"plain.cfg\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"new\nline\ttab", "\"new\\nline\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x7f", "\"\\u007f\""},
      {"\x1b[31m", "\"\\u001b[31m\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xAC",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xAC\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},                                  // never a UTF-8 byte
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong '/'
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
      {"x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},                                // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteJson(c.in), c.out) << c.in;
}

struct Refused {
  const char* text;
  const char* reason;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.text; }

class JsonRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(JsonRefuses, WithItsReason) {
  const auto r = ParseJson(GetParam().text);
  const auto* e = std::get_if<JsonError>(&r);
  ASSERT_NE(e, nullptr) << GetParam().text;
  EXPECT_NE(e->message.find(GetParam().reason), std::string::npos) << e->message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRefuses,
    ::testing::Values(
        Refused{"", "missing"}, Refused{"{} {}", "after the value"},
        Refused{"{\"a\":1,\"a\":2}", "given twice"}, Refused{"{\"a\":1,}", "member name"},
        Refused{"[1,]", "not a JSON value"}, Refused{"01", "after the value"},
        Refused{"-", "not a JSON value"}, Refused{"1.", "fraction"}, Refused{"1e", "exponent"},
        Refused{"tru", "not a JSON value"}, Refused{"\"abc", "not closed"},
        Refused{"\"a\x01\"", "control character"}, Refused{"\"\\x\"", "unknown escape"},
        Refused{"\"\\u12\"", "hex digits"}, Refused{"\"\\ud800\"", "lone high"},
        Refused{"\"\\udc00\"", "lone low"}, Refused{"\"\xFF\"", "not UTF-8"},
        Refused{"\"\xC0\xAF\"", "not UTF-8"}, Refused{"\"\xED\xA0\x80\"", "not UTF-8"},
        Refused{"[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]", "deeply"}, Refused{"{\"a\" 1}", "':'"}));

TEST(Json, SixteenLevelsAreTaken) {
  EXPECT_TRUE(std::holds_alternative<Json>(ParseJson("[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]")));
}

}  // namespace
}  // namespace tarnwick::remote
