/*
 * Implements the cursor declared in the header. Every read starts with peek to skip JSON white
 * space, consumes exactly one token or value, and leaves pos_ just past it. Failures carry a line
 * and column computed by error_at. Containers are walked by the caller through begin, next and end
 * calls, and skip_value uses the same calls recursively under a depth limit. Numbers are classed
 * as 64-bit integers or doubles with explicit overflow and underflow rules, and strings are
 * decoded with their escapes, including surrogate pairs, into UTF-8.
 */
#include "lib/json_text_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "lib/json.h"

namespace morvo {

namespace {

// Deeper values than this are refused rather than risking the stack.
constexpr int kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex byte, which read_hex4 reports as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as UTF-8; read_string passes only values that are not surrogates and are
// at most U+10FFFF. For example, U+00E9 becomes C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether a decimal number that the double parser found out of range is too
// large (rather than too small): from the position of its first significant
// digit and its exponent.
bool overflows(std::string_view number) {
  // Only the sign of the final sum matters. from_chars reports out of range only for values
  // enormously far from 1, so a rough power of ten decides the direction.
  size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  int64_t magnitude = 0;  // power of ten of the first significant digit, roughly
  bool significant = false;
  bool after_point = false;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    const char c = number[i];
    if (c == '.') {
      after_point = true;
      continue;
    }
    // Leading zeros before the point are ignored, and each zero after it lowers the magnitude. In
    // 0.001 the magnitude is -2 when the 1 is reached.
    if (!significant && c == '0') {
      if (after_point) --magnitude;
      continue;
    }
    if (!significant) {
      significant = true;
      if (after_point) break;  // magnitude already counts the zeros after the point
      continue;
    }
    // Each further integer digit raises the power of ten, so 123 gives 2.
    if (!after_point) ++magnitude;
  }
  int64_t exponent = 0;
  bool negative_exponent = false;
  for (i = number.find_first_of("eE"); i != std::string_view::npos && ++i < number.size();) {
    if (number[i] == '-' || number[i] == '+') {
      negative_exponent = number[i] == '-';
      continue;
    }
    // The cap keeps a very long exponent from overflowing int64 while staying far beyond any
    // double's range.
    exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000);
  }
  // For example, 1e400 gives 0 + 400 > 0, so it is too large; 0.001e-400 gives -2 - 400, so it is
  // too small.
  return magnitude + (negative_exponent ? -exponent : exponent) > 0;
}

}  // namespace

std::optional<char> JsonTextReader::peek() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    // Only the four JSON white-space bytes are skipped. pos_ stays on the returned byte, or at the
    // end when nullopt is returned.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

Error JsonTextReader::error_at(std::string_view message, size_t offset) const {
  // The clamp lets callers pass text_.size() or beyond for end-of-text errors.
  offset = std::min(offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t last_newline = before.rfind('\n');
  const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::string text(message);
  text += " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
  return make_error(std::move(text));
}

Result<std::string> JsonTextReader::describe_value() {
  const auto c = peek();
  if (!c) return error("EOF while parsing a value");
  switch (*c) {
    case '{':
      return std::string("map");
    case '[':
      return std::string("sequence");
    case '"': {
      // A string is consumed, and describe_json_value quotes it in the description.
      MORVO_TRY(std::string s, read_string());
      return describe_json_value(Json(std::move(s)));
    }
    case 't':
      MORVO_CHECK(read_literal("true"));
      return std::string("boolean `true`");
    case 'f':
      MORVO_CHECK(read_literal("false"));
      return std::string("boolean `false`");
    case 'n':
      MORVO_CHECK(read_literal("null"));
      return std::string("null");
    default:
      break;
  }
  // Any other byte that cannot start a number is a syntax error here, not a type description.
  if (*c != '-' && !is_digit(*c)) return error("expected value");
  MORVO_TRY(JsonTextNumber n, read_number());
  switch (n.kind) {
    case JsonTextNumber::Kind::Unsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case JsonTextNumber::Kind::Signed:
      return "integer `" + std::to_string(n.i) + "`";
    case JsonTextNumber::Kind::Float:
      break;
  }
  return describe_json_value(Json(n.d));
}

Error JsonTextReader::invalid_type(std::string_view expected) {
  // The peek moves pos_ past white space, so the error points at the value itself.
  peek();
  const size_t start = pos_;
  auto description = describe_value();
  // A syntax error inside the offending value takes precedence over the type error.
  if (!description.ok()) return std::move(description).error();
  return error_at("invalid type: " + *description + ", expected " + std::string(expected), start);
}

Result<uint32_t> JsonTextReader::read_hex4() {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k, ++pos_) {
    // pos_ is left on the failing byte, so the error points at it.
    if (at_end()) return error("EOF while parsing a string");
    const int h = hex_value(text_[pos_]);
    if (h < 0) return error("invalid escape");
    value = value * 16 + static_cast<uint32_t>(h);
  }
  return value;
}

Result<std::string> JsonTextReader::read_string() {
  peek();
  // Precondition: the next non-white-space byte is the quote. It is skipped without being checked.
  ++pos_;  // opening quote
  std::string out;
  while (true) {
    // Copy the plain run up to the next quote, backslash or control byte.
    const size_t run_start = pos_;
    // Bytes of 0x80 and above are copied as they are, with no UTF-8 checks.
    while (pos_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    out.append(text_.substr(run_start, pos_ - run_start));
    if (at_end()) return error("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    // A raw byte below 0x20 inside a string is refused; it has to be escaped.
    if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (at_end()) return error("EOF while parsing a string");
    const char e = text_[pos_];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        ++pos_;
        // pos_ now sits on the first hex digit, so two bytes back is the backslash, where an
        // invalid code point is reported.
        const size_t escape_start = pos_ - 2;
        MORVO_TRY(uint32_t cp, read_hex4());
        // A low surrogate is accepted only right after a high one.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at("invalid unicode code point", escape_start);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (at_end()) return error("EOF while parsing a string");
          // A high surrogate must be followed immediately by another backslash-u escape that holds
          // a low surrogate.
          if (text_[pos_] != '\\') return error("lone leading surrogate in hex escape");
          if (pos_ + 1 >= text_.size()) return error_at("EOF while parsing a string", text_.size());
          if (text_[pos_ + 1] != 'u') return error("lone leading surrogate in hex escape");
          const size_t low_start = pos_;
          pos_ += 2;
          MORVO_TRY(uint32_t low, read_hex4());
          if (low < 0xDC00 || low > 0xDFFF) return error_at("invalid unicode code point", low_start);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        continue;  // read_hex4 left the cursor after the escape
      }
      default:
        return error("invalid escape");
    }
    // Steps past the single escape letter.
    ++pos_;
  }
}

Result<JsonTextNumber> JsonTextReader::read_number() {
  peek();
  const size_t start = pos_;
  const bool negative = !at_end() && text_[pos_] == '-';
  if (negative) ++pos_;
  // The digits lambda requires at least one digit, so a lone minus sign, 1. and 1e all fail.
  auto digits = [&]() -> Result<Unit> {
    if (at_end()) return error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return error("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    return Unit{};
  };
  if (at_end()) return error("EOF while parsing a value");
  // A leading zero must stand alone: 01 and -01 are invalid, while 0 and -0 are accepted.
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return error("invalid number");
  } else {
    MORVO_CHECK(digits());
  }
  const size_t integer_end = pos_;
  bool is_float = false;
  if (!at_end() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    MORVO_CHECK(digits());
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    MORVO_CHECK(digits());
  }
  const std::string_view number = text_.substr(start, pos_ - start);

  JsonTextNumber out;
  if (!is_float) {
    // The magnitude is parsed without its sign, so every value up to 2^64 - 1 fits.
    const std::string_view magnitude_text = text_.substr(start + (negative ? 1 : 0),
                                                         integer_end - start - (negative ? 1 : 0));
    uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(magnitude_text.data(),
                                           magnitude_text.data() + magnitude_text.size(), magnitude);
    (void)ptr;
    if (ec == std::errc()) {
      // -0 is read as unsigned 0.
      if (!negative || magnitude == 0) {
        out.kind = JsonTextNumber::Kind::Unsigned;
        out.u = magnitude;
        return out;
      }
      // Negatives down to -2^63 fit. 2^63 itself maps straight to INT64_MIN because negating it as
      // int64_t would overflow.
      if (magnitude <= uint64_t{1} << 63) {
        out.kind = JsonTextNumber::Kind::Signed;
        out.i = magnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
        return out;
      }
    }
    // Beyond 64 bits: read as a double like any other number.
  }
  // Fractions, exponents and integers past 64 bits, such as 18446744073709551616, are read as
  // doubles.
  out.kind = JsonTextNumber::Kind::Float;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), out.d);
  (void)ptr;
  // On a range error from_chars leaves out.d untouched. A value too small to represent is
  // therefore set here to a zero carrying the number's sign.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(number)) return error_at("number out of range", start);
    out.d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return error_at("invalid number", start);
  }
  return out;
}

Result<Unit> JsonTextReader::read_literal(std::string_view word) {
  peek();
  // Compares byte by byte, so the error points at the first mismatch: nulx fails at the x, and nul
  // fails at the end of the text.
  for (const char expected : word) {
    if (at_end()) return error("EOF while parsing a value");
    if (text_[pos_] != expected) return error("expected ident");
    ++pos_;
  }
  return Unit{};
}

Result<bool> JsonTextReader::read_null_if_present() {
  const auto c = peek();
  // Decides on the first byte only, so nope is an error from read_literal, not false.
  if (!c || *c != 'n') return false;
  MORVO_CHECK(read_literal("null"));
  return true;
}

Result<bool> JsonTextReader::read_bool(std::string_view expected) {
  const auto c = peek();
  if (c && *c == 't') {
    MORVO_CHECK(read_literal("true"));
    return true;
  }
  if (c && *c == 'f') {
    MORVO_CHECK(read_literal("false"));
    return false;
  }
  // Any other value fails with its description, for example invalid type: integer 1 in backticks,
  // followed by the expected text.
  return invalid_type(expected);
}

Result<Unit> JsonTextReader::skip_value() { return skip_value_at_depth(0); }

Result<Unit> JsonTextReader::skip_value_at_depth(int depth) {
  const auto c = peek();
  if (!c) return error("EOF while parsing a value");
  switch (*c) {
    case '{': {
      // Only containers count toward the limit: containers nested 128 deep are allowed, and the
      // 129th level is refused.
      if (depth >= kMaxDepth) return error("recursion limit exceeded");
      begin_object();
      bool first = true;
      while (true) {
        // Keys are validated but not compared, so repeated keys pass.
        MORVO_TRY(std::optional<std::string> key, next_key(first));
        if (!key) break;
        MORVO_CHECK(skip_value_at_depth(depth + 1));
      }
      end_object();
      return Unit{};
    }
    case '[': {
      if (depth >= kMaxDepth) return error("recursion limit exceeded");
      begin_array();
      bool first = true;
      while (true) {
        MORVO_TRY(bool more, next_element(first));
        if (!more) break;
        MORVO_CHECK(skip_value_at_depth(depth + 1));
      }
      // next_element answers false only at the closing bracket, so the bracket can be consumed
      // without a check.
      ++pos_;  // closing bracket
      return Unit{};
    }
    case '"':
      MORVO_CHECK(read_string());
      return Unit{};
    case 't':
      return read_literal("true");
    case 'f':
      return read_literal("false");
    case 'n':
      return read_literal("null");
    default:
      break;
  }
  if (*c != '-' && !is_digit(*c)) return error("expected value");
  MORVO_CHECK(read_number());
  return Unit{};
}

void JsonTextReader::begin_array() {
  // Precondition: the next non-white-space byte is the opening bracket, which is consumed
  // unchecked.
  peek();
  ++pos_;
}

Result<bool> JsonTextReader::next_element(bool& first) {
  const auto c = peek();
  if (!c) return error("EOF while parsing a list");
  // The closing bracket is left for the caller; an empty array answers false on the first call.
  if (*c == ']') return false;
  // The first element needs no comma. A leading comma, as in [,1], is caught by the reader of that
  // element instead.
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return error("expected `,` or `]`");
  ++pos_;
  const auto d = peek();
  if (!d) return error("EOF while parsing a value");
  // For example, [1,] fails here at the bracket.
  if (*d == ']') return error("trailing comma");
  return true;
}

Result<Unit> JsonTextReader::end_array() {
  const auto c = peek();
  if (!c) return error("EOF while parsing a list");
  if (*c == ']') {
    ++pos_;
    return Unit{};
  }
  // A comma here means the caller stopped before the last element. The error then points at the
  // start of the surplus element, for example at the 2 in [1,2] when only one element was read.
  if (*c == ',') {
    ++pos_;
    const auto d = peek();
    if (!d) return error("EOF while parsing a value");
    if (*d == ']') return error("trailing comma");
  }
  return error("trailing characters");
}

void JsonTextReader::begin_object() {
  // Precondition: the next non-white-space byte is the opening brace, which is consumed unchecked.
  peek();
  ++pos_;
}

Result<std::optional<std::string>> JsonTextReader::next_key(bool& first) {
  const auto c = peek();
  if (!c) return error("EOF while parsing an object");
  if (*c == '}') return std::optional<std::string>();
  if (first) {
    first = false;
    // In {1:2} the first key fails here; an empty object has already answered nullopt above.
    if (*c != '"') return error("key must be a string");
  } else {
    if (*c != ',') return error("expected `,` or `}`");
    ++pos_;
    const auto d = peek();
    if (!d) return error("EOF while parsing a value");
    if (*d == '}') return error("trailing comma");
    if (*d != '"') return error("key must be a string");
  }
  // Recorded before the string is read, so callers can point at a repeated or unexpected key.
  key_offset_ = pos_;
  MORVO_TRY(std::string key, read_string());
  const auto colon = peek();
  if (!colon) return error("EOF while parsing an object");
  if (*colon != ':') return error("expected `:`");
  ++pos_;
  return std::optional<std::string>(std::move(key));
}

void JsonTextReader::end_object() {
  // Precondition: next_key has answered nullopt, so the next byte is the closing brace.
  peek();
  ++pos_;
}

Result<Unit> JsonTextReader::expect_end() {
  // peek skips trailing white space, so a value followed only by spaces or newlines passes, while
  // 1 2 fails at the 2.
  if (peek()) return error("trailing characters");
  return Unit{};
}

}  // namespace morvo
