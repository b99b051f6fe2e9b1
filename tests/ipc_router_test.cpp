/*
 * Tests the router that dispatches named commands to core and facility handlers. It checks the
 * capability grant against the caller's locality and window, path scoping with dialog-picked
 * exceptions, Base64 file writes, dialog answers and event listener counting. The fixture builds
 * an application grant, a file scope rooted at a temporary app folder and scripted host
 * facilities, and hands them all to the router. Each test drives the router through call(), which
 * turns the one-shot asynchronous callback into a plain string that expectations compare directly.
 */
#include "shell/ipc_router.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "shell/capability_grant.h"
#include "shell/scripted_facilities.h"
#include "support/stdio_client.h"

namespace morvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads the whole file in binary mode, so written UTF-8 and raw header bytes compare exactly.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A router over a scope whose only root is `app_dir`, with scripted dialogs.
class IpcRouterTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in list order. tmp_ comes first, so its path
  // exists before app_dir_ and outside_ are derived from it, and files_ and router_ follow the
  // objects they are built from. The folders themselves are created only in the body.
  IpcRouterTest()
      : app_dir_(fs::path(tmp_.path()) / "app"),
        outside_(fs::path(tmp_.path()) / "outside"),
        grant_(CapabilityGrant::application()),
        files_({app_dir_}),
        router_(core_, grant_, files_, host_) {
    fs::create_directories(app_dir_);
    fs::create_directories(outside_);
  }

  // Invokes and waits for the one answer; "ERR:" marks an error text.
  std::string call(std::string_view name, Json args = Json::object(),
                   CallerContext caller = {true, "main"}) {
    // The promise and the counter are shared with the callback, so they outlive this frame if the
    // router answers after a timeout.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    router_.invoke(caller, name, std::move(args), [promise, answered](Result<RawJson> r) {
      // Only the first answer sets the promise, since a second set_value would throw. The counter
      // still counts every answer, so the check below flags a double answer.
      if (answered->fetch_add(1) == 0) promise->set_value(r.ok() ? r.value().text : "ERR:" + r.error_text());
    });
    // A missing answer becomes the text TIMEOUT instead of blocking the test forever.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "TIMEOUT";
    std::string answer = future.get();
    EXPECT_EQ(answered->load(), 1);
    return answer;
  }

  TempDir tmp_;
  // outside_ sits beside app_dir_ in the same temporary folder, so it is reachable through .. but
  // is not in scope.
  fs::path app_dir_, outside_;
  Core core_;
  CapabilityGrant grant_;
  FileAccessScope files_;
  ScriptedFacilities host_;
  IpcRouter router_;
};

// None of these names is in the application grant, so each is refused by name even though the path
// argument would be acceptable.
TEST_F(IpcRouterTest, FacilityCommandsOutsideTheGrantAreRefusedByName) {
  for (const char* name : {"fs|read_dir", "fs|remove", "clipboard-manager|write_text", "opener|open_url",
                           "dialog|message", "core:window|title", "shell|execute"}) {
    EXPECT_EQ(call(name, {{"path", "/tmp"}}), std::string("ERR:Command ") + name + " not allowed by ACL");
  }
}

// The same command is answered for a local caller in window main, and refused when either the
// locality flag is false or the window label differs. The grant depends on both fields of
// CallerContext.
TEST_F(IpcRouterTest, GrantHoldsOnlyForLocalPagesOfWindowMain) {
  host_.set_clipboard_text("copied");
  EXPECT_EQ(call("clipboard-manager|read_text"), "\"copied\"");
  EXPECT_EQ(call("clipboard-manager|read_text", {}, {false, "main"}),
            "ERR:Command clipboard-manager|read_text not allowed by ACL");
  EXPECT_EQ(call("clipboard-manager|read_text", {}, {true, "second"}),
            "ERR:Command clipboard-manager|read_text not allowed by ACL");
  // The core's own commands need no grant; unknown ones are "not found".
  EXPECT_EQ(call("no_such_command", {}, {false, "other"}), "ERR:Command no_such_command not found");
}

// Traces one path from refused to allowed. The write before any dialog is refused; the scripted
// Save dialog returns the path; afterwards the same write and a read succeed. A sibling file and a
// suffixed name stay refused.
TEST_F(IpcRouterTest, PickedPathIsAcceptedUnpickedPathOutsideIsRefused) {
  const fs::path picked = outside_ / "export.csv";
  const fs::path unpicked = outside_ / "secret.txt";
  std::ofstream(unpicked) << "secret";

  EXPECT_EQ(call("fs|write_text_file", {{"path", picked.string()}, {"contents", "a"}}),
            "ERR:forbidden path: " + picked.string());
  // Sets the answer the next Save dialog returns; without it the dialog call fails.
  host_.queue_dialog_answer(DialogKind::Save, picked.string());
  EXPECT_EQ(call("dialog|save", {{"title", "Export"}, {"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}}),
            "\"" + picked.string() + "\"");
  EXPECT_EQ(call("fs|write_text_file", {{"path", picked.string()}, {"contents", "id,name\n1,é\n"}}), "null");
  EXPECT_EQ(slurp(picked), "id,name\n1,é\n");
  // The answer is JSON text, so the newlines come back escaped while é stays raw UTF-8.
  EXPECT_EQ(call("fs|read_text_file", {{"path", picked.string()}}), "\"id,name\\n1,é\\n\"");

  EXPECT_EQ(call("fs|read_text_file", {{"path", unpicked.string()}}), "ERR:forbidden path: " + unpicked.string());
  // A picked path does not open its folder.
  EXPECT_EQ(call("fs|read_text_file", {{"path", (outside_ / "export.csv.bak").string()}}),
            "ERR:forbidden path: " + (outside_ / "export.csv.bak").string());
}

// Every escape resolves to a file outside app_dir_, by a file symlink, a directory symlink or a ..
// step. A relative path is refused as well. A path that merely begins with app_dir_ is therefore
// not enough to be allowed.
TEST_F(IpcRouterTest, AppFolderIsInScopeButLinksAndDotDotCannotLeaveIt) {
  const fs::path inside = app_dir_ / "sub" / "notes.txt";
  fs::create_directories(inside.parent_path());
  EXPECT_EQ(call("fs|write_text_file", {{"path", inside.string()}, {"contents", "x"}}), "null");
  EXPECT_EQ(call("fs|read_text_file", {{"path", inside.string()}}), "\"x\"");

  std::ofstream(outside_ / "target.txt") << "outside";
  fs::create_symlink(outside_ / "target.txt", app_dir_ / "link.txt");
  fs::create_directory_symlink(outside_, app_dir_ / "dirlink");
  const std::string escapes[] = {
      (app_dir_ / "link.txt").string(),
      (app_dir_ / "dirlink" / "target.txt").string(),
      (app_dir_ / ".." / "outside" / "target.txt").string(),
      "relative/path.txt",
  };
  for (const auto& p : escapes) {
    EXPECT_EQ(call("fs|read_text_file", {{"path", p}}), "ERR:forbidden path: " + p) << p;
  }
}

TEST_F(IpcRouterTest, WriteFileTakesBase64AndReplacesWhole) {
  const fs::path target = app_dir_ / "book.xlsx";
  // The target starts longer than the new content and with mode 0600. The checks below show the
  // old bytes are fully replaced, the mode stays owner read and write, and no sibling file
  // remains.
  std::ofstream(target) << "an older and much longer file";
  ::chmod(target.c_str(), 0600);
  EXPECT_EQ(call("fs|write_file", {{"path", target.string()}, {"dataBase64", "UEsDBAAB/w=="}}), "null");
  EXPECT_EQ(slurp(target), std::string("PK\x03\x04\x00\x01\xff", 7));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Bad input fails during argument decoding, and the message names both the field and the
  // command.
  EXPECT_EQ(call("fs|write_file", {{"path", target.string()}, {"dataBase64", "not base64!"}}),
            "ERR:invalid args `dataBase64` for command `fs|write_file`: invalid Base64 character");
  // No temporary file is left beside the target.
  int entries = 0;
  // Counts every entry other than the target; the bool comparison adds 0 or 1.
  for (const auto& e : fs::directory_iterator(app_dir_)) entries += e.path() != target;
  EXPECT_EQ(entries, 0);
}

// With nothing queued, the scripted host errors instead of inventing a pick. A queued nullopt
// stands for a cancelled dialog and returns JSON null. The last call fails on filters even though
// the queue is empty again, so arguments are checked before any answer is taken.
TEST_F(IpcRouterTest, DialogsAnswerThePickOrNullAndNeverGuess) {
  EXPECT_EQ(call("dialog|open"), "ERR:no dialog answer queued");
  host_.queue_dialog_answer(DialogKind::Open, std::nullopt);
  EXPECT_EQ(call("dialog|open"), "null");
  EXPECT_EQ(call("dialog|open", {{"filters", "csv"}}),
            "ERR:invalid args `filters` for command `dialog|open`: expected a list");
}

// listen answers the id it was given. has_listener matches the whole event name, so a prefix does
// not count. A second unlisten of the same id answers null. listen without an id fails on that
// argument.
TEST_F(IpcRouterTest, ListenersAreCountedPerEventAndId) {
  EXPECT_FALSE(router_.has_listener("mqtt-message"));
  EXPECT_EQ(call("core:event|listen", {{"event", "mqtt-message"}, {"id", 3}}), "3");
  EXPECT_TRUE(router_.has_listener("mqtt-message"));
  EXPECT_FALSE(router_.has_listener("mqtt"));
  EXPECT_EQ(call("core:event|unlisten", {{"event", "mqtt-message"}, {"id", 3}}), "null");
  EXPECT_FALSE(router_.has_listener("mqtt-message"));
  EXPECT_EQ(call("core:event|unlisten", {{"event", "mqtt-message"}, {"id", 3}}), "null");
  EXPECT_EQ(call("core:event|listen", {{"event", "mqtt-message"}}).rfind("ERR:invalid args `id`", 0), 0u);
}

// Only the standard alphabet is accepted, so "Zm-_" with the URL-safe characters is refused.
// Padding is optional: "Zm9vYg" yields four bytes. Five characters ("Zm9vY") leave one lone
// six-bit group, too few for a byte, so that length is refused.
TEST(Base64Test, DecodesStandardAlphabetWithOrWithoutPadding) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {{"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg", "foob"}, {"+/8=", "\xfb\xff"}};
  for (const auto& c : cases) EXPECT_EQ(*decode_base64(c.in), c.out) << c.in;
  EXPECT_FALSE(decode_base64("Zm9vY").ok());
  EXPECT_FALSE(decode_base64("Zm-_").ok());
}

}  // namespace
}  // namespace morvo
