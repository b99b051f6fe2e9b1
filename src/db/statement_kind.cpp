#include "db/statement_kind.h"

#include <array>
#include <cstdint>

namespace morvo {

namespace {

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Decodes the UTF-8 sequence at text[i]; answers its length, 0 when invalid.
size_t decode(std::string_view text, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) len = 2;
  else if ((b0 & 0xF0) == 0xE0) len = 3;
  else if ((b0 & 0xF8) == 0xF0) len = 4;
  else return 0;
  if (i + len > text.size()) return 0;
  cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

bool is_modifying_statement(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    const size_t len = decode(text, i, cp);
    if (len == 0 || !is_white_space(cp)) break;
    i += len;
  }
  const std::string_view rest = text.substr(i);
  // Comparing ASCII letters case-insensitively gives the same answer as full
  // Unicode lower-casing here: the only non-ASCII characters that lower-case
  // to ASCII letters are U+212A (to "k", in none of the words) and U+0130 (to
  // "i" plus U+0307, which can never continue "insert").
  static constexpr std::array<std::string_view, 8> kWords = {
      "insert", "update", "delete", "replace", "create", "drop", "alter", "truncate"};
  for (std::string_view word : kWords) {
    if (rest.size() < word.size()) continue;
    bool match = true;
    for (size_t k = 0; k < word.size(); ++k) {
      if (ascii_lower(rest[k]) != word[k]) {
        match = false;
        break;
      }
    }
    if (match) return true;
  }
  return false;
}

}  // namespace morvo
