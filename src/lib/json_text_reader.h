// JsonTextReader: a strict cursor over JSON text for readers that decode
// records straight from the text (the saved-connections file).
//
// A general parser cannot tell where in the text a record went wrong or see a
// repeated key, so record readers drive this cursor token by token. Every
// error it makes carries " at line L column C": line from 1, column the
// 1-based byte offset within that line of the byte where reading stopped
// (one past the last byte at end of text). Syntax errors point at the
// offending byte; type errors at the start of the offending value; errors
// found at a closing bracket (missing fields, too few elements) at that bracket.
// Bytes inside strings are passed through unchecked; any input is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace morvo {

// A number as written: an integer that fits 64 bits, or else a double.
struct JsonTextNumber {
  enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
  uint64_t u = 0;  // Kind::Unsigned
  int64_t i = 0;   // Kind::Signed (always negative)
  double d = 0;    // Kind::Float
};

class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view text) : text_(text) {}

  size_t offset() const { return pos_; }
  // Where the key that next_key answered last began.
  size_t key_offset() const { return key_offset_; }

  // Skips white space and answers the next byte without consuming it.
  std::optional<char> peek();

  // Error text with the position suffix for `offset`.
  Error error_at(std::string_view message, size_t offset) const;
  // The same at the current offset.
  Error error(std::string_view message) const { return error_at(message, pos_); }

  // The value at the cursor, read for its description only: "map" and
  // "sequence" are not consumed; scalars are read and described as the
  // "invalid type" texts name them. Syntax errors of the scalar come first.
  Result<std::string> describe_value();
  // "invalid type: {description}, expected {expected}" at the value's start.
  Error invalid_type(std::string_view expected);

  // Reads a string starting at the cursor's '"' (after white space).
  Result<std::string> read_string();
  // Reads a number starting at the cursor (after white space).
  Result<JsonTextNumber> read_number();
  // Consumes `null` when it is next; true if it was.
  Result<bool> read_null_if_present();
  // Reads `true` or `false`, else fails with invalid_type(expected).
  Result<bool> read_bool(std::string_view expected);
  // Skips one complete, well-formed value of any type.
  Result<Unit> skip_value();

  // Array iteration: call begin_array at '[', then next_element before each
  // element (false at the closing bracket, which stays unconsumed), then
  // end_array, which expects the bracket and reports any surplus elements.
  void begin_array();
  Result<bool> next_element(bool& first);
  Result<Unit> end_array();

  // Object iteration: begin_object at '{'; next_key answers the key and
  // consumes the colon, or nullopt at the closing brace (left unconsumed);
  // end_object consumes the brace.
  void begin_object();
  Result<std::optional<std::string>> next_key(bool& first);
  void end_object();

  // Fails with "trailing characters" unless only white space remains.
  Result<Unit> expect_end();

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  Result<Unit> read_literal(std::string_view word);
  Result<uint32_t> read_hex4();
  Result<Unit> skip_value_at_depth(int depth);

  std::string_view text_;
  size_t pos_ = 0;
  size_t key_offset_ = 0;
};

}  // namespace morvo
