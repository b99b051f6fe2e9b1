/*
 * Checks command dispatch: command_table lists each command spec with its name and whether it is
 * synchronous, and command_dispatch finds a command by exact name, returning false without calling
 * the callback for an unknown one. For a known command the arguments are checked first, and the
 * answer, result or argument error, arrives through the callback. The call helper hands a command
 * and arguments to testing::call_command and returns its answer.
 */
#include "lib/dispatch.h"

#include "support/command_call.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

namespace morvo {
namespace {

Result<RawJson> call(Core& core, const std::string& name, Json args) {
  return testing::call_command(core, name, std::move(args));
}

// The table must hold 26 unique names, with only load_connections and save_connections
// synchronous, starting with load_connections and ending with mqtt_publish.
TEST(Dispatch, TableHoldsTheTwentySixCommandsWithTwoSynchronousOnes) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 26u);
  std::set<std::string_view> names;
  for (const auto& spec : table) {
    names.insert(spec.name);
    EXPECT_EQ(spec.synchronous, spec.name == "load_connections" || spec.name == "save_connections")
        << spec.name;
  }
  EXPECT_EQ(names.size(), 26u);
  EXPECT_EQ(table.front().name, "load_connections");
  EXPECT_EQ(table.back().name, "mqtt_publish");
}

TEST(Dispatch, NamesMatchExactlyOrAreNotRecognised) {
  Core core;
  // Case, surrounding blanks, an empty name and a near-miss prefix are all unknown; the callback
  // must never run for them.
  for (const char* name : {"Connect", "connect ", " connect", "CONNECT_DEMO", "", "load_connection"}) {
    bool answered = false;
    EXPECT_FALSE(command_dispatch(core, name, Json::object(), [&](Result<RawJson>) { answered = true; }))
        << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(command_not_found_text("Connect"), "Command Connect not found");
}

// Argument errors read "invalid args `key` for command `name`: reason". The cases cover a missing
// key, keys spelt in camelCase only, a float where an integer is expected, 10^19 beyond the i64
// maximum, qos 256 and -1 outside u8's 0 to 255, a map where a list is expected, and a number
// inside a string list.
TEST(Dispatch, ArgumentErrorsAreAnsweredBeforeTheBodyRuns) {
  Core core;
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"connect", "{}", "invalid args `config` for command `connect`: command connect missing required key config"},
      {"get_table_data",
       R"({"connectionId":"c","database":"d","table":"t","page":1,"pageSize":2.5})",
       "invalid args `pageSize` for command `get_table_data`: invalid type: floating point `2.5`, expected i64"},
      {"get_table_data",
       R"({"connectionId":"c","database":"d","table":"t","page":1,"pageSize":10000000000000000000})",
       "invalid args `pageSize` for command `get_table_data`: invalid value: integer `10000000000000000000`, expected i64"},
      {"mqtt_publish", R"({"connectionId":"c","topic":"t","payload":"p","qos":256,"retain":false})",
       "invalid args `qos` for command `mqtt_publish`: invalid value: integer `256`, expected u8"},
      {"mqtt_publish", R"({"connectionId":"c","topic":"t","payload":"p","qos":-1,"retain":false})",
       "invalid args `qos` for command `mqtt_publish`: invalid value: integer `-1`, expected u8"},
      {"disconnect", R"({"connection_id":"x"})",
       "invalid args `connectionId` for command `disconnect`: command disconnect missing required key connectionId"},
      {"save_connections", R"({"connections":{}})",
       "invalid args `connections` for command `save_connections`: invalid type: map, expected a sequence"},
      {"redis_delete_keys", R"({"connectionId":"c","database":"0","keys":[1]})",
       "invalid args `keys` for command `redis_delete_keys`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = call(core, c.name, Json::parse(c.args));
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error_text(), c.error);
  }
}

TEST(Dispatch, AsynchronousCommandsAnswerFromAnotherThread) {
  Core core;
  // The promise is shared so the callback's copy keeps it alive on the answering thread; connect
  // gets empty arguments and fails, yet that error must still come back from another thread.
  auto promise = std::make_shared<std::promise<std::thread::id>>();
  ASSERT_TRUE(command_dispatch(core, "connect", Json::object(),
                               [promise](Result<RawJson>) { promise->set_value(std::this_thread::get_id()); }));
  EXPECT_NE(promise->get_future().get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace morvo
