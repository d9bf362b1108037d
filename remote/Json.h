#pragma once
// A small JSON value, reader and writer for the control protocol. Objects keep their
// members in the order written, because a request applies them in that order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::remote {

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::vector<std::pair<std::string, Json>>;

struct Json {
  // An integer written without fraction or exponent that fits 64 bits is kept exact;
  // every other number is a double.
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, JsonArray, JsonObject>
      value = nullptr;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : value(b) {}
  Json(int i) : value(std::int64_t{i}) {}
  Json(std::int64_t i) : value(i) {}
  Json(double d) : value(d) {}
  Json(std::string s) : value(std::move(s)) {}
  Json(const char* s) : value(std::string(s)) {}
  Json(JsonArray a) : value(std::move(a)) {}
  Json(JsonObject o) : value(std::move(o)) {}

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  // The member of an object; nullptr when this is no object or has no such member.
  const Json* find(std::string_view key) const;

  bool operator==(const Json&) const = default;
};

struct JsonError {
  std::size_t offset;  // byte offset into the text
  std::string message;
};

// Strict RFC 8259 text: one value, blanks around it, UTF-8 strings, nesting no deeper
// than kMaxJsonDepth. A key given twice in one object is refused.
inline constexpr int kMaxJsonDepth = 16;
std::variant<Json, JsonError> ParseJson(std::string_view text);

// Compact text on one line. Bytes of a string that are not UTF-8 are written as U+FFFD,
// so the output is always valid JSON; a non-finite double is written as null.
std::string WriteJson(const Json& v);

// A string as it would be written, without quotes: '"', '\\', "\n" and "\t" escaped
// by their short forms, other control bytes as "\u00XX", well-formed UTF-8 as it is,
// and each byte of anything else as U+FFFD, so the text is always valid JSON.
void AppendJsonString(std::string& out, std::string_view s);
// The same with its quotes: a JSON string literal.
std::string QuoteJson(std::string_view s);

}  // namespace tarnwick::remote
