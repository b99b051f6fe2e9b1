// Records that travel only outward: QueryResult, TableInfo, ColumnInfo and
// MqttMessageEvent, with their compact JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace morvo {

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<Json>> rows;
  uint64_t row_count = 0;
  uint64_t execution_time_ms = 0;
};

struct TableInfo {
  std::string name;
  std::string table_type;
};

struct ColumnInfo {
  std::string name;
  std::string data_type;
  bool is_nullable = false;
  std::optional<std::string> column_default;
};

struct MqttMessageEvent {
  std::string connection_id;
  std::string topic;
  std::string payload_base64;
  uint8_t qos = 0;
  bool retain = false;
  int64_t timestamp_ms = 0;
};

// Writes the record in one pass; non-finite doubles become null, object
// members keep insertion order.
RawJson query_result_to_json(QueryResult result);
void serialize_table_info(const TableInfo& info, std::string& out);
void serialize_column_info(const ColumnInfo& info, std::string& out);
void serialize_mqtt_message_event(const MqttMessageEvent& event, std::string& out);

// Standard alphabet, padded with "=".
std::string base64_encode(std::string_view bytes);

}  // namespace morvo
