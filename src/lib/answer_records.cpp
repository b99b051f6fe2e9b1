/*
 * Builds compact JSON text for the outward records by appending straight to a string, with no
 * intermediate Json tree. A query result becomes one RawJson; table, column and MQTT event records
 * are appended to a buffer the caller supplies. Object keys go through a local helper that puts a
 * comma before every member but the first, so each object's members come out in the fixed order
 * the code writes them. A padded base64 encoder sits alongside.
 */
#include "lib/answer_records.h"

#include <utility>

namespace morvo {

namespace {

// Writes a quoted key and a colon, with a leading comma unless `first` is set; callers pass true
// only for the member right after `{`.
void append_key(std::string& out, std::string_view key, bool first) {
  if (!first) out.push_back(',');
  append_json_string(out, key);
  out.push_back(':');
}

}  // namespace

// The result is taken by value so its rows can be released while writing. row_count is copied as
// stored, not recomputed from rows, so the two can differ.
RawJson query_result_to_json(QueryResult result) {
  std::string out;
  out.append("{\"columns\":[");
  for (size_t i = 0; i < result.columns.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, result.columns[i]);
  }
  out.append("],\"rows\":[");
  for (size_t r = 0; r < result.rows.size(); ++r) {
    if (r > 0) out.push_back(',');
    std::vector<Json>& row = result.rows[r];
    out.push_back('[');
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_compact(out, row[i]);
    }
    out.push_back(']');
    // Free each row once written so a large page is not held twice.
    std::vector<Json>().swap(row);
  }
  out.append("],\"row_count\":");
  out.append(std::to_string(result.row_count));
  out.append(",\"execution_time_ms\":");
  out.append(std::to_string(result.execution_time_ms));
  out.push_back('}');
  return RawJson{std::move(out)};
}

void serialize_table_info(const TableInfo& info, std::string& out) {
  out.push_back('{');
  append_key(out, "name", true);
  append_json_string(out, info.name);
  append_key(out, "table_type", false);
  append_json_string(out, info.table_type);
  out.push_back('}');
}

void serialize_column_info(const ColumnInfo& info, std::string& out) {
  out.push_back('{');
  append_key(out, "name", true);
  append_json_string(out, info.name);
  append_key(out, "data_type", false);
  append_json_string(out, info.data_type);
  append_key(out, "is_nullable", false);
  out.append(info.is_nullable ? "true" : "false");
  append_key(out, "column_default", false);
  // An absent default is written as null rather than omitted, so all four keys are present.
  if (info.column_default) {
    append_json_string(out, *info.column_default);
  } else {
    out.append("null");
  }
  out.push_back('}');
}

void serialize_mqtt_message_event(const MqttMessageEvent& event, std::string& out) {
  out.push_back('{');
  append_key(out, "connection_id", true);
  append_json_string(out, event.connection_id);
  append_key(out, "topic", false);
  append_json_string(out, event.topic);
  append_key(out, "payload_base64", false);
  append_json_string(out, event.payload_base64);
  append_key(out, "qos", false);
  out.append(std::to_string(static_cast<unsigned>(event.qos)));
  append_key(out, "retain", false);
  out.append(event.retain ? "true" : "false");
  append_key(out, "timestamp_ms", false);
  out.append(std::to_string(event.timestamp_ms));
  out.push_back('}');
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full three-byte group is packed into 24 bits and split into four 6-bit indexes, high bits
  // first; bytes pass through unsigned char so values of 0x80 and up do not sign-extend.
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // rest is 0, 1 or 2. One leftover byte gives two characters and "==", two give three and "=".
  // For "M": n = 0x4D0000, indexes 19 and 16, giving "TQ==".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace morvo
