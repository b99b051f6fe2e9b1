// StdioClient: drives `morvo --stdio` from a test, exactly as a page would
// reach the dispatcher. Spawns the binary with its own environment
// additions, sends one request per line and reads answers by id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvo::testing {

class StdioClient {
 public:
  // `env` entries ("NAME=value") are added to (or replace in) the test's environment.
  explicit StdioClient(std::vector<std::string> env = {});
  ~StdioClient();
  StdioClient(const StdioClient&) = delete;
  StdioClient& operator=(const StdioClient&) = delete;

  // Sends a request and answers its id.
  int send(const std::string& cmd, const nlohmann::ordered_json& args = nlohmann::ordered_json::object());
  // Sends a raw line (for malformed requests).
  void send_line(const std::string& line);
  // The answer line for `id`, parsed; events and other answers read meanwhile are kept.
  nlohmann::ordered_json wait_answer(int id, std::chrono::seconds timeout = std::chrono::seconds(60));
  // Sends and waits; the whole answer object ({"id":..,"ok":..} or {"id":..,"err":..}).
  nlohmann::ordered_json call(const std::string& cmd,
                              const nlohmann::ordered_json& args = nlohmann::ordered_json::object());
  // The next line that is not an answer to a request we track (events, id-less answers).
  std::optional<nlohmann::ordered_json> next_other(std::chrono::seconds timeout);
  // Closes stdin and waits for the process; answers its exit status.
  int finish(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  bool read_line(std::string& line, std::chrono::steady_clock::time_point deadline);
  void stash(nlohmann::ordered_json message);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::map<int, nlohmann::ordered_json> answers_;
  std::vector<nlohmann::ordered_json> others_;
};

// A fresh private folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace morvo::testing
