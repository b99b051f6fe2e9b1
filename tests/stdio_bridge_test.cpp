// The command bridge as a page sees it, through `morvo --stdio`.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/stdio_client.h"

namespace morvo {
namespace {

using testing::StdioClient;
using testing::TempDir;
using Json = nlohmann::ordered_json;

// Command names are case-sensitive. A snake_case connection_id does not satisfy the required
// connectionId key, and the message names that camelCase key.
TEST(StdioBridge, AnswersUnknownCommandsAndArgumentErrorsWithTheirTexts) {
  TempDir data;
  StdioClient morvo({"XDG_DATA_HOME=" + data.path()});
  EXPECT_EQ(morvo.call("Connect")["err"], "Command Connect not found");
  EXPECT_EQ(morvo.call("connect")["err"],
            "invalid args `config` for command `connect`: command connect missing required key config");
  EXPECT_EQ(morvo.call("disconnect", {{"connection_id", "x"}})["err"],
            "invalid args `connectionId` for command `disconnect`: command disconnect missing required key connectionId");
  EXPECT_EQ(morvo.finish(), 0);
}

// A fresh data folder loads as an empty list. The application folder is created, but
// connections.json is not written until something is saved.
TEST(StdioBridge, LoadOnAFreshDataFolderAnswersAnEmptyListAndCreatesOnlyTheFolder) {
  TempDir data;
  StdioClient morvo({"XDG_DATA_HOME=" + data.path()});
  auto answer = morvo.call("load_connections");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"], Json::array());
  const auto folder = std::filesystem::path(data.path()) / "com.morvo.sqlclient";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(std::filesystem::exists(folder / "connections.json"));
}

// The record, password included, comes back unchanged through save and load.
TEST(StdioBridge, SavedConnectionsComeBackThroughTheBridge) {
  TempDir data;
  StdioClient morvo({"XDG_DATA_HOME=" + data.path()});
  Json record = {{"id", "stdio-bridge-rec"}, {"name", "Local PG"},  {"db_type", "postgresql"},
                 {"host", "127.0.0.1"},      {"port", 5432},        {"username", "me"},
                 {"password", "s3cret"},     {"database", "app"},   {"filename", nullptr},
                 {"ssh_tunnel", nullptr}};
  auto saved = morvo.call("save_connections", {{"connections", Json::array({record})}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_TRUE(saved["ok"].is_null());
  auto loaded = morvo.call("load_connections");
  ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
  EXPECT_EQ(loaded["ok"], Json::array({record}));
  // Leave no secret behind in the session's keyring.
  ASSERT_TRUE(morvo.call("save_connections", {{"connections", Json::array()}}).contains("ok"));
}

// A line that is not JSON still gets an answer, with a null id and a string error. A string id is
// echoed back as given.
TEST(StdioBridge, EchoesAnyIdAndRejectsMalformedLines) {
  TempDir data;
  StdioClient morvo({"XDG_DATA_HOME=" + data.path()});
  morvo.send_line("this is not json");
  auto bad = morvo.next_other(std::chrono::seconds(10));
  ASSERT_TRUE(bad.has_value());
  EXPECT_TRUE((*bad)["id"].is_null());
  EXPECT_TRUE((*bad)["err"].is_string());
  morvo.send_line(R"({"id":"req-a","cmd":"nope","args":{}})");
  auto named = morvo.next_other(std::chrono::seconds(10));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(*named, Json::parse(R"({"id":"req-a","err":"Command nope not found"})"));
}

// Input ends right after the request is sent; the process still delivers the owed answer, an error
// since config is missing, and exits with status 0.
TEST(StdioBridge, EndOfInputWaitsForOwedAnswersThenEnds) {
  TempDir data;
  StdioClient morvo({"XDG_DATA_HOME=" + data.path()});
  const int id = morvo.send("connect", Json::object());
  EXPECT_EQ(morvo.finish(), 0);
  auto answer = morvo.wait_answer(id, std::chrono::seconds(5));
  EXPECT_TRUE(answer.contains("err"));
}

}  // namespace
}  // namespace morvo
