/*
 * Tests read_saved_connections and write_saved_connections. They keep connection records as
 * indented JSON in connections.json under the app data folder, while database passwords, SSH
 * passwords and passphrases go to a CredentialStore keyed by record id and SecretKind. The fixture
 * points an AppHandle at a fresh temporary folder and, by default, at an in-memory FakeStore whose
 * failure text makes every call fail. use_real_store switches to the system secret-service store,
 * and each id handed out by unique_id has its entries removed from that store in the destructor.
 * The cases cover first start, folder errors, round trips, cleared and removed secrets, older
 * files holding inline secrets, unreadable files moved aside, and failed saves that must leave
 * earlier state untouched.
 */
#include "lib/saved_connections.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "platform/credential_store.h"

namespace morvo {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes so comparisons see the exact content; a missing file yields an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates and writes raw bytes, so tests can plant valid, broken or non-UTF-8 files.
void spit(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// In-memory store; `failure` set makes every call fail with that text.
class FakeStore final : public CredentialStore {
 public:
  std::map<std::pair<std::string, SecretKind>, std::string> entries;
  std::string failure;

  // A missing entry is a success holding nullopt, not an error, so callers can tell an absent
  // secret from an unreachable store.
  Result<std::optional<std::string>> lookup(std::string_view id, SecretKind kind) override {
    if (!failure.empty()) return make_error(failure);
    auto it = entries.find({std::string(id), kind});
    if (it == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<Unit> store(std::string_view id, SecretKind kind, std::string_view secret) override {
    if (!failure.empty()) return make_error(failure);
    entries[{std::string(id), kind}] = std::string(secret);
    return Unit{};
  }
  // Erasing an absent key still succeeds, so deleting secrets that were never stored is not a
  // failure.
  Result<Unit> remove(std::string_view id, SecretKind kind) override {
    if (!failure.empty()) return make_error(failure);
    entries.erase({std::string(id), kind});
    return Unit{};
  }
};

class SavedConnectionsTest : public testing::Test {
 protected:
  SavedConnectionsTest() {
    // mkdtemp rewrites the XXXXXX in place, giving each fixture its own folder. data_dir_ itself
    // is not created here, so the first read must create it.
    char tmpl[] = "/tmp/morvo-saved-XXXXXX";
    root_ = mkdtemp(tmpl);
    data_dir_ = root_ / "data" / std::string(kAppIdentifier);
    // The lambda reads data_dir_ through this, and tests may replace app_data_dir entirely to
    // inject folder errors.
    app_.app_data_dir = [this]() -> Result<fs::path> { return data_dir_; };
    app_.credentials = &fake_;
  }
  ~SavedConnectionsTest() override {
    // Every id from unique_id gets all three secret kinds removed, whichever store the test used.
    // Failures are ignored because a test may already have deleted the entry.
    for (const std::string& id : ids_) {
      for (SecretKind k : {SecretKind::ConnectionPassword, SecretKind::SshPassword, SecretKind::SshPassphrase}) {
        (void)real_->remove(id, k);
      }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void use_real_store() { app_.credentials = real_.get(); }

  // A record id no other test or run uses, cleaned out of the keyring at the end.
  std::string unique_id(const std::string& tag) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process id plus the test name plus the tag keeps ids distinct between runs that share
    // the same system keyring.
    ids_.push_back("morvo-test-" + std::to_string(getpid()) + "-" + info->name() + "-" + tag);
    return ids_.back();
  }

  fs::path file() const { return data_dir_ / "connections.json"; }

  std::vector<std::string> corrupt_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_dir_)) {
      const std::string name = e.path().filename().string();
      // rfind with position 0 is a prefix test, so only files named with the corrupt- suffix
      // count.
      if (name.rfind("connections.json.corrupt-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // Every secret field is filled, with quotes and non-ASCII text, so each of the three secret
  // kinds gets a store entry to check.
  static ConnectionConfig postgres(const std::string& id) {
    ConnectionConfig c;
    c.id = id;
    c.name = "Prod ä";
    c.db_type = "postgresql";
    c.host = "db.example";
    c.port = 5432;
    c.username = "admin";
    c.password = "pw \"ä\" 1";
    c.database = "app";
    SshTunnelConfig t;
    t.enabled = true;
    t.host = "bastion";
    t.port = 22;
    t.username = "ops";
    t.auth_method = "key";
    t.password = "ssh-pw";
    t.private_key_path = "/home/u/.ssh/id_ed25519";
    t.passphrase = "key phrase";
    c.ssh_tunnel = t;
    return c;
  }

  // Has no password and no tunnel, so it should leave no store entries at all.
  static ConnectionConfig sqlite(const std::string& id) {
    ConnectionConfig c;
    c.id = id;
    c.name = "Local";
    c.db_type = "sqlite";
    c.filename = "/tmp/x.db";
    return c;
  }

  fs::path root_;
  fs::path data_dir_;
  FakeStore fake_;
  // Built for every fixture because the destructor removes unique_id entries through it, even in
  // tests that use the fake.
  std::unique_ptr<CredentialStore> real_ = make_secret_service_store();
  AppHandle app_;
  std::vector<std::string> ids_;
};

TEST_F(SavedConnectionsTest, FirstStartCreatesFolderAndAnswersEmptyList) {
  auto loaded = read_saved_connections(app_);
  ASSERT_TRUE(loaded.ok()) << loaded.error_text();
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(fs::is_directory(data_dir_));
  EXPECT_FALSE(fs::exists(file()));

  // An empty list is written as exactly "[]", not as an indented pair of brackets.
  ASSERT_TRUE(write_saved_connections(app_, {}).ok());
  EXPECT_EQ(slurp(file()), "[]");
  auto again = read_saved_connections(app_);
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_TRUE(again->empty());
}

// Both folder failures must give the same message to read and to write. The second case asks for a
// folder below a regular file, and the system error text is appended to the message.
TEST_F(SavedConnectionsTest, FolderErrors) {
  spit(root_ / "plain-file", "x");
  struct Case {
    std::function<Result<fs::path>()> dir;
    std::string text;
  } cases[] = {
      {[]() -> Result<fs::path> { return make_error("unknown path"); },
       "Failed to get app data dir: unknown path"},
      {[&]() -> Result<fs::path> { return root_ / "plain-file" / "sub"; },
       "Failed to create app dir: Not a directory"},
  };
  for (const Case& c : cases) {
    app_.app_data_dir = c.dir;
    auto loaded = read_saved_connections(app_);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error_text(), c.text);
    auto saved = write_saved_connections(app_, {sqlite("a")});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error_text(), c.text);
  }
}

TEST_F(SavedConnectionsTest, RoundTripKeepsSecretsInSecretServiceOnly) {
  use_real_store();
  const std::vector<ConnectionConfig> list = {postgres(unique_id("pg")), sqlite(unique_id("lite"))};
  auto saved = write_saved_connections(app_, list);
  ASSERT_TRUE(saved.ok()) << saved.error_text();

  // In the file the connection password is written as an empty string and the SSH secrets as null,
  // although the list held all three. Fields that do not apply are null, namely filename for
  // postgres and ssh_tunnel for sqlite, and the field order is fixed.
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"id\": \"" + list[0].id + "\",\n"
      "    \"name\": \"Prod ä\",\n"
      "    \"db_type\": \"postgresql\",\n"
      "    \"host\": \"db.example\",\n"
      "    \"port\": 5432,\n"
      "    \"username\": \"admin\",\n"
      "    \"password\": \"\",\n"
      "    \"database\": \"app\",\n"
      "    \"filename\": null,\n"
      "    \"ssh_tunnel\": {\n"
      "      \"enabled\": true,\n"
      "      \"host\": \"bastion\",\n"
      "      \"port\": 22,\n"
      "      \"username\": \"ops\",\n"
      "      \"auth_method\": \"key\",\n"
      "      \"password\": null,\n"
      "      \"private_key_path\": \"/home/u/.ssh/id_ed25519\",\n"
      "      \"passphrase\": null\n"
      "    }\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"" + list[1].id + "\",\n"
      "    \"name\": \"Local\",\n"
      "    \"db_type\": \"sqlite\",\n"
      "    \"host\": \"\",\n"
      "    \"port\": 0,\n"
      "    \"username\": \"\",\n"
      "    \"password\": \"\",\n"
      "    \"database\": \"\",\n"
      "    \"filename\": \"/tmp/x.db\",\n"
      "    \"ssh_tunnel\": null\n"
      "  }\n"
      "]";
  EXPECT_EQ(slurp(file()), expected);
  // The save goes through connections.json.tmp, as the failed-save test relies on, and that file
  // must not outlive a successful save.
  EXPECT_FALSE(fs::exists(data_dir_ / "connections.json.tmp"));

  auto pw = real_->lookup(list[0].id, SecretKind::ConnectionPassword);
  ASSERT_TRUE(pw.ok()) << pw.error_text();
  EXPECT_EQ(*pw, std::optional<std::string>("pw \"ä\" 1"));
  EXPECT_EQ(*real_->lookup(list[0].id, SecretKind::SshPassword), std::optional<std::string>("ssh-pw"));
  EXPECT_EQ(*real_->lookup(list[0].id, SecretKind::SshPassphrase), std::optional<std::string>("key phrase"));
  // A record with an empty password gets no entry, rather than an entry holding an empty string.
  EXPECT_EQ(*real_->lookup(list[1].id, SecretKind::ConnectionPassword), std::nullopt);

  auto loaded = read_saved_connections(app_);
  ASSERT_TRUE(loaded.ok()) << loaded.error_text();
  // Loading fills the secrets back in from the store, so the result equals the list as it was
  // before saving.
  EXPECT_EQ(*loaded, list);
}

TEST_F(SavedConnectionsTest, ClearedSecretsLoseTheirEntries) {
  use_real_store();
  ConnectionConfig c = postgres(unique_id("pg"));
  ASSERT_TRUE(write_saved_connections(app_, {c}).ok());

  // Clearing the password and resetting the passphrase must delete their entries, while the
  // unchanged SSH password keeps its entry.
  c.password = "";
  c.ssh_tunnel->passphrase.reset();
  auto saved = write_saved_connections(app_, {c});
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_EQ(*real_->lookup(c.id, SecretKind::ConnectionPassword), std::nullopt);
  EXPECT_EQ(*real_->lookup(c.id, SecretKind::SshPassphrase), std::nullopt);
  EXPECT_EQ(*real_->lookup(c.id, SecretKind::SshPassword), std::optional<std::string>("ssh-pw"));
  EXPECT_EQ(*read_saved_connections(app_), std::vector<ConnectionConfig>{c});

  // Without a tunnel no SSH entry survives, so a tunnel set back later
  // starts without secrets.
  SshTunnelConfig tunnel = *c.ssh_tunnel;
  c.ssh_tunnel.reset();
  ASSERT_TRUE(write_saved_connections(app_, {c}).ok());
  EXPECT_EQ(*real_->lookup(c.id, SecretKind::SshPassword), std::nullopt);
  // If the old "ssh-pw" entry had survived, the reload would bring it back and the equality check
  // would fail.
  tunnel.password.reset();
  c.ssh_tunnel = tunnel;
  ASSERT_TRUE(write_saved_connections(app_, {c}).ok());
  EXPECT_EQ(*read_saved_connections(app_), std::vector<ConnectionConfig>{c});
}

TEST_F(SavedConnectionsTest, OlderFileWithClearSecretsMovesThemIntoTheStore) {
  use_real_store();
  const ConnectionConfig c = postgres(unique_id("pg"));
  std::string old_text;
  // serialize_connection_config_list writes the secrets inline, which reproduces a file from
  // before the secrets moved to the store.
  serialize_connection_config_list({c}, JsonForm::Indented, old_text);
  fs::create_directories(data_dir_);
  spit(file(), old_text);

  auto loaded = read_saved_connections(app_);
  ASSERT_TRUE(loaded.ok()) << loaded.error_text();
  // Inline secrets are still accepted on load, so nothing is lost before the next save.
  EXPECT_EQ(*loaded, std::vector<ConnectionConfig>{c});

  ASSERT_TRUE(write_saved_connections(app_, *loaded).ok());
  const std::string text = slurp(file());
  // After one save, none of the three secrets appear in the file, and the password field is
  // written empty.
  EXPECT_EQ(text.find(c.password), std::string::npos);
  EXPECT_EQ(text.find(*c.ssh_tunnel->password), std::string::npos);
  EXPECT_EQ(text.find(*c.ssh_tunnel->passphrase), std::string::npos);
  EXPECT_NE(text.find("\"password\": \"\""), std::string::npos);

  auto reloaded = read_saved_connections(app_);
  ASSERT_TRUE(reloaded.ok()) << reloaded.error_text();
  EXPECT_EQ(*reloaded, std::vector<ConnectionConfig>{c});
}

TEST_F(SavedConnectionsTest, RemovedRecordsLoseTheirEntries) {
  use_real_store();
  const ConnectionConfig kept = postgres(unique_id("kept"));
  const ConnectionConfig gone = postgres(unique_id("gone"));
  ASSERT_TRUE(write_saved_connections(app_, {kept, gone}).ok());
  ASSERT_EQ(*real_->lookup(gone.id, SecretKind::SshPassphrase), std::optional<std::string>("key phrase"));

  auto saved = write_saved_connections(app_, {kept});
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  for (SecretKind k : {SecretKind::ConnectionPassword, SecretKind::SshPassword, SecretKind::SshPassphrase}) {
    EXPECT_EQ(*real_->lookup(gone.id, k), std::nullopt);
    EXPECT_NE(*real_->lookup(kept.id, k), std::nullopt);
  }
}

// Three kinds of unreadable content are tried: truncated JSON, an empty file and invalid UTF-8.
// Each must fail the load, and the next save must rename the file with a UTC timestamp suffix of
// the form 8 digits, T, 6 digits, Z, instead of overwriting it.
TEST_F(SavedConnectionsTest, UnreadableFileIsMovedAsideNotOverwritten) {
  struct Case {
    std::string content;
    std::string load_error_prefix;
  } cases[] = {
      {"[{\"id\": \"x\"", "Failed to parse connections: "},
      {"", "Failed to parse connections: "},
      {"[\"\xff\"]", "Failed to read connections: invalid UTF-8 at byte 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The folder is rebuilt for each case, so exactly one set-aside file is expected each time.
    fs::remove_all(data_dir_);
    fs::create_directories(data_dir_);
    spit(file(), c.content);

    auto loaded = read_saved_connections(app_);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error_text().rfind(c.load_error_prefix, 0), 0u) << loaded.error_text();
    // Parse errors carry a line position, while the UTF-8 case reports a byte offset instead.
    if (c.load_error_prefix.find("parse") != std::string::npos) {
      EXPECT_NE(loaded.error_text().find(" at line "), std::string::npos) << loaded.error_text();
    }

    ASSERT_TRUE(write_saved_connections(app_, {sqlite("a")}).ok());
    const auto aside = corrupt_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(connections\.json\.corrupt-\d{8}T\d{6}Z)")))
        << aside[0];
    EXPECT_EQ(slurp(data_dir_ / aside[0]), c.content);
    auto reloaded = read_saved_connections(app_);
    ASSERT_TRUE(reloaded.ok()) << reloaded.error_text();
    EXPECT_EQ(*reloaded, std::vector<ConnectionConfig>{sqlite("a")});

    // The file is readable now: the next save replaces it in place.
    ASSERT_TRUE(write_saved_connections(app_, {}).ok());
    // Still only the one set-aside copy, because the file being replaced was readable.
    EXPECT_EQ(corrupt_files().size(), 1u);
  }
}

TEST_F(SavedConnectionsTest, FailedSaveLeavesPreviousFileAndEntries) {
  // This test stays on the FakeStore, so its entries map can be snapshotted and compared.
  ASSERT_TRUE(write_saved_connections(app_, {postgres("old")}).ok());
  const std::string before = slurp(file());
  const auto entries_before = fake_.entries;

  // The temp file cannot be created: writing fails after the secrets of the
  // new list are stored, but the old record keeps its entries.
  fs::create_directory(data_dir_ / "connections.json.tmp");
  auto saved = write_saved_connections(app_, {sqlite("new")});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error_text(), "Failed to write connections: Is a directory");
  EXPECT_EQ(slurp(file()), before);
  // Looking entries up with [] inserts a missing key as an empty string, so a removed entry shows
  // up as a mismatch.
  for (const auto& [key, secret] : entries_before) EXPECT_EQ(fake_.entries[key], secret);

  // Nor is a corrupt file moved aside when its replacement cannot be written.
  spit(file(), "{broken");
  // The temp path is still blocked by a folder, so this save fails as well.
  saved = write_saved_connections(app_, {sqlite("new")});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(slurp(file()), "{broken");
  EXPECT_TRUE(corrupt_files().empty());
  fs::remove(data_dir_ / "connections.json.tmp");

  // An unreachable store fails the save before the file is touched, and the
  // secrets do not go into the file instead.
  spit(file(), before);
  fake_.failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  saved = write_saved_connections(app_, {postgres("new")});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error_text(),
            "Failed to access credential store: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(slurp(file()), before);
  // No temp file is created, which shows the store is consulted before anything is written.
  EXPECT_FALSE(fs::exists(data_dir_ / "connections.json.tmp"));
  // Emptying the list stores nothing, yet must not drop the only record of
  // which entries still need deleting.
  saved = write_saved_connections(app_, {});
  // Removing the old record's entries needs the failing store too, so the save fails and the file
  // that lists them stays.
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(slurp(file()), before);
}

TEST_F(SavedConnectionsTest, LoadWithUnreachableStoreFails) {
  ASSERT_TRUE(write_saved_connections(app_, {postgres("a")}).ok());
  // The file is valid, but loading still fails because its secrets cannot be filled in.
  fake_.failure = "The name org.freedesktop.secrets was not provided by any .service files";
  auto loaded = read_saved_connections(app_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error_text(),
            "Failed to access credential store: The name org.freedesktop.secrets was not provided by any "
            ".service files");

  // A null credentials pointer is also reported as a store access failure; only the message prefix
  // is checked.
  app_.credentials = nullptr;
  loaded = read_saved_connections(app_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error_text().rfind("Failed to access credential store: ", 0), 0u);
}

}  // namespace
}  // namespace morvo
