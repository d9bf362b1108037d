/*
 * Turns JSON text into a Json value and a Json value back into text. ParseJson gives the text to a
 * Reader, a recursive-descent parser that moves one cursor forward and gives up at the first
 * failure, reporting the cursor as the offset. Writing goes through Write, which visits the
 * variant and appends to one shared string. Both directions judge strings with Utf8Length, but the
 * reader refuses a malformed byte where the writer replaces it.
 */
#include "remote/Json.h"

#include "platform/text/hex.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarnwick::remote {
namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is not one (overlong forms,
// surrogates and code points above U+10FFFF are refused).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  // b does not check its index, so b(k) may be read only after cont(k) has shown that the byte
  // exists. The tests below keep that order.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2. A
  // stray continuation byte (0x80 to 0xBF) matches no range and ends at the final return 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Expects a code point up to U+10FFFF that is no surrogate; string() has ruled those out before it
// calls. U+20AC takes the three-byte branch: 0xE0|0x2, 0x80|0x02, 0x80|0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Each parsing method returns true with the cursor just past what it read, or false once fail()
// has filled error_. Callers must pass a false straight up, since another fail() would overwrite
// the first error. The text is only viewed, so it must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::variant<Json, JsonError> document() {
    Json v;
    blanks();
    if (!value(v, 0)) return error_;
    blanks();
    // The second blanks() has already run, so the offset names the first character that does not
    // belong: 2 for "1 2".
    if (i_ != s_.size()) return JsonError{i_, "text after the value"};
    return v;
  }

 private:
  // The error is placed at the cursor, so a caller that wants it elsewhere has to move i_ first,
  // as object(), number() and the unknown escape do.
  bool fail(std::string message) {
    error_ = {i_, std::move(message)};
    return false;
  }
  bool more() const { return i_ < s_.size(); }
  char peek() const { return s_[i_]; }
  void blanks() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }
  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tr" compares unequal instead of reading
    // beyond it. A longer word such as "truex" passes here and is refused by whoever looks at the
    // next character.
    if (s_.substr(i_, word.size()) != word) return fail("not a JSON value");
    i_ += word.size();
    return true;
  }

  // depth is the number of arrays and objects already open around this value. When the result is
  // false, out may hold a half-made value and must not be used.
  bool value(Json& out, int depth) {
    if (!more()) return fail("a value is missing");
    switch (peek()) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out.value = std::move(s);
        return true;
      }
      case 't':
        out.value = true;
        return literal("true");
      case 'f':
        out.value = false;
        return literal("false");
      case 'n':
        out.value = nullptr;
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(Json& out, int depth) {
    // The outermost container has depth 1, so with a limit of 16 the seventeenth is refused at its
    // opening brace, before recursing further. This bounds the stack that a text can make the
    // parser use.
    if (depth > kMaxJsonDepth) return fail("nested too deeply");
    ++i_;
    JsonObject members;
    blanks();
    // The empty object is handled before the loop, so the loop can insist on a name after each
    // comma: {"a":1,} fails at the closing brace.
    if (more() && peek() == '}') {
      ++i_;
      out.value = std::move(members);
      return true;
    }
    for (;;) {
      blanks();
      if (!more() || peek() != '"') return fail("a member name is missing");
      const std::size_t at = i_;
      std::string key;
      if (!string(key)) return false;
      for (const auto& m : members)
        if (m.first == key) {
          i_ = at;
          return fail("\"" + key + "\" is given twice");
        }
      blanks();
      if (!more() || peek() != ':') return fail("':' is missing");
      ++i_;
      blanks();
      Json v;
      if (!value(v, depth)) return false;
      members.emplace_back(std::move(key), std::move(v));
      blanks();
      if (more() && peek() == ',') {
        ++i_;
        continue;
      }
      if (more() && peek() == '}') {
        ++i_;
        out.value = std::move(members);
        return true;
      }
      return fail("',' or '}' is missing");
    }
  }

  bool array(Json& out, int depth) {
    if (depth > kMaxJsonDepth) return fail("nested too deeply");
    ++i_;
    JsonArray items;
    blanks();
    if (more() && peek() == ']') {
      ++i_;
      out.value = std::move(items);
      return true;
    }
    for (;;) {
      blanks();
      Json v;
      // After a comma a value must follow: in [1,] the bracket reaches number(), which refuses it.
      if (!value(v, depth)) return false;
      items.push_back(std::move(v));
      blanks();
      if (more() && peek() == ',') {
        ++i_;
        continue;
      }
      if (more() && peek() == ']') {
        ++i_;
        out.value = std::move(items);
        return true;
      }
      return fail("',' or ']' is missing");
    }
  }

  // Reads exactly four digits and leaves the cursor after them. Each digit shifts the earlier ones
  // up by four bits: 00e9 gives 0, 0, 0xE, 0xE9.
  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (!more()) return fail("a \\u escape is cut short");
      const char c = peek();
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return fail("a \\u escape needs four hex digits");
    }
    return true;
  }

  // Called with the cursor on the opening quote; appends the decoded text to out and ends past the
  // closing quote.
  bool string(std::string& out) {
    ++i_;  // the opening quote
    for (;;) {
      if (!more()) return fail("a string is not closed");
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        // Copies a whole sequence at once, so the loop always looks at the first byte of a
        // character and never in the middle of one.
        const std::size_t n = Utf8Length(s_, i_);
        if (n == 0) return fail("a string is not UTF-8");
        out.append(s_.substr(i_, n));
        i_ += n;
        continue;
      }
      ++i_;
      if (!more()) return fail("a string is not closed");
      const char e = peek();
      // Steps past the escape letter before the switch, because hex4 expects to start on the first
      // digit. The default case steps back, so that its error points at the letter.
      ++i_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A valid low half is consumed together with its high half below, so one met here has no
          // partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (s_.substr(i_, 2) != "\\u") return fail("a lone high surrogate");
            i_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("a lone high surrogate");
            // Each half carries ten bits, counted from U+10000. For D83D DE00: 0x3D << 10 is
            // 0xF400, plus 0x200 is 0xF600, plus 0x10000 is U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          --i_;
          return fail("an unknown escape");
      }
    }
  }

  // Checks the JSON grammar by hand before converting, because from_chars also takes forms JSON
  // forbids, such as leading zeros or "inf".
  bool number(Json& out) {
    const std::size_t start = i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (more() && peek() >= '0' && peek() <= '9') ++i_;
      return i_ - from;
    };
    if (more() && peek() == '-') ++i_;
    if (!more() || peek() < '0' || peek() > '9') {
      i_ = start;
      return fail("not a JSON value");
    }
    // A leading zero stands alone: "01" is read as 0, and the 1 left over makes the caller fail.
    if (peek() == '0')
      ++i_;
    else
      digits();
    bool integral = true;
    if (more() && peek() == '.') {
      integral = false;
      ++i_;
      if (digits() == 0) return fail("a fraction needs digits");
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++i_;
      if (more() && (peek() == '+' || peek() == '-')) ++i_;
      if (digits() == 0) return fail("an exponent needs digits");
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (integral) {
      std::int64_t v = 0;
      // 9223372036854775807 still fits and stays exact; one more is out of range and falls through
      // to the double below.
      const auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        out.value = v;
        return true;
      }
    }
    // Too large for 64 bits, or not an integer: a double (an overflow is infinite).
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range)
      d = (*first == '-') ? -HUGE_VAL : HUGE_VAL;
    else if (r.ec != std::errc() || r.ptr != last)
      return fail("not a number");
    out.value = d;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  JsonError error_{};
};

void Write(std::string& out, const Json& v) {
  struct Visitor {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { out += std::to_string(i); }
    void operator()(double d) const {
      // to_chars would write "inf" or "nan" here, for which JSON has no form.
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      // The shortest form that reads back to the same double takes at most 24 characters, so
      // to_chars cannot run out of room. It adds no terminator; r.ptr marks the end.
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, d);
      const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
      // 3.0 comes out as "3", which the reader would take for an integer, and the two would not
      // compare equal; hence the suffix below.
      out += text;
      // A double stays a double when read back.
      if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
    }
    void operator()(const std::string& s) const {
      out += '"';
      AppendJsonString(out, s);
      out += '"';
    }
    void operator()(const JsonArray& a) const {
      out += '[';
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (k) out += ',';
        Write(out, a[k]);
      }
      out += ']';
    }
    void operator()(const JsonObject& o) const {
      out += '{';
      for (std::size_t k = 0; k < o.size(); ++k) {
        if (k) out += ',';
        (*this)(o[k].first);
        out += ':';
        Write(out, o[k].second);
      }
      out += '}';
    }
  };
  std::visit(Visitor{out}, v.value);
}

}  // namespace

// A linear search that returns the first match. The pointer leads into this value and lasts only
// while the object is unchanged.
const Json* Json::find(std::string_view key) const {
  if (const auto* o = as<JsonObject>())
    for (const auto& m : *o)
      if (m.first == key) return &m.second;
  return nullptr;
}

// The result owns copies of its strings, so the text may go away once this returns.
std::variant<Json, JsonError> ParseJson(std::string_view text) { return Reader(text).document(); }

void AppendJsonString(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      text::appendHexByte(out, c, text::HexCase::Lower);
      ++i;
    } else if (const std::size_t n = Utf8Length(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Only one byte is skipped, so that a good character right behind a broken sequence
      // survives: E2 82 41 becomes two U+FFFD and then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
}

std::string QuoteJson(std::string_view s) {
  std::string out = "\"";
  AppendJsonString(out, s);
  return out + '"';
}

std::string WriteJson(const Json& v) {
  std::string out;
  Write(out, v);
  return out;
}

}  // namespace tarnwick::remote
