/*
 * Writes JSON text straight into a string. append_compact walks a value recursively, sending
 * strings through append_json_string and floats through append_double; dump_compact wraps it.
 * String escaping scans bytes with an eight-byte fast path and validates UTF-8 with
 * utf8_sequence_length. find_invalid_utf8 uses the same function to locate the first bad byte.
 * describe_json_value builds the value names used in type-error messages.
 */
#include "lib/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvo {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: {
      std::string out = "floating point `";
      append_double(out, value.get<double>());
      return out + "`";
    }
    case Json::value_t::string: {
      std::string out = "string ";
      append_json_string(out, value.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary and discarded values fall here and are named only as a generic value.
    default:
      return "value";
  }
}

namespace {

// Length of the valid UTF-8 sequence at s[i] (no overlongs, surrogates or
// code points above U+10FFFF), 0 when invalid.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // Narrowing the second byte's range rejects overlong forms after 0xE0 and 0xF0, UTF-16
  // surrogates after 0xED, and code points past U+10FFFF after 0xF4. For example, E0 80 80 fails
  // because 0x80 is below 0xA0.
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0xC0, 0xC1 and anything above 0xF4 fall to the final else: the first two can only
  // begin overlong forms, and the last would exceed U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// True when none of the eight bytes at `p` is a control character, a quote,
// a backslash or part of a multi-byte sequence.
bool plain_word(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t x;
  // memcpy reads eight possibly unaligned bytes without undefined behaviour.
  std::memcpy(&x, p, sizeof x);
  // Subtracting 0x20 from every byte borrows into a high bit only if some byte is below 0x20. The
  // XORs turn quote and backslash bytes into zero, which the same trick with 1 detects. Borrows
  // can mark extra bytes only when a real match exists, so the combined all-clear answer is exact.
  // OR-ing x in rejects any byte with its high bit set.
  const uint64_t below_space = (x - kOnes * 0x20) & ~x;
  const uint64_t q = x ^ (kOnes * '"');
  const uint64_t quote = (q - kOnes) & ~q;
  const uint64_t b = x ^ (kOnes * '\\');
  const uint64_t backslash = (b - kOnes) & ~b;
  return ((below_space | quote | backslash | x) & kHighs) == 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run_start = 0;
  auto flush = [&](size_t end) { out.append(s.data() + run_start, end - run_start); };
  for (size_t i = 0; i < s.size();) {
    // Skip eight plain bytes at a time: most cell texts need no escaping.
    while (i + 8 <= s.size() && plain_word(s.data() + i)) i += 8;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII other than quote and backslash stays in the pending run, which flush later
    // copies in one append.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t len = utf8_sequence_length(s, i);
      if (len != 0) {
        i += len;
        continue;
      }
      // An invalid lead byte or a stray continuation byte is replaced on its own, and scanning
      // resumes at the next byte. A truncated E2 82 therefore yields two replacements.
      flush(i);
      out.append("\xEF\xBF\xBD");
      run_start = ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run_start = ++i;
  }
  // Copies the final pending run; an empty input gives just the two quotes.
  flush(s.size());
  out.push_back('"');
}

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[32];
  // to_chars writes the shortest text that reads back to the same double, and 32 bytes hold any
  // double in that form.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  out.append(text);
  // Keep integral doubles recognisable as floating point ("2.0", not "2").
  if (text.find_first_of(".eEn") == std::string_view::npos) out.append(".0");
}

void append_compact(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      out.append(std::to_string(value.get<int64_t>()));
      return;
    case Json::value_t::number_unsigned:
      out.append(std::to_string(value.get<uint64_t>()));
      return;
    case Json::value_t::number_float:
      append_double(out, value.get<double>());
      return;
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& v : value) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, v);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        append_compact(out, v);
      }
      out.push_back('}');
      return;
    }
    // Binary has no JSON form, so it is written as null, like discarded.
    case Json::value_t::binary:
      out.append("null");
      return;
  }
}

std::optional<size_t> find_invalid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // For example, a followed by byte 0xFF answers 1; a sequence truncated by the end of the text
    // reports the offset of its lead byte.
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

std::string dump_compact(const Json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace morvo
