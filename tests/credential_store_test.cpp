// Runs against the Secret Service of the session (see
// scripts/lib/secret-service.sh).
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace morvo {
namespace {

// The three kinds the destructor sweeps for each record id; a kind stored by a test but left out
// of this list would stay behind in the session's Secret Service.
constexpr SecretKind kKinds[] = {SecretKind::ConnectionPassword, SecretKind::SshPassword,
                                 SecretKind::SshPassphrase};

// Each test gets a store from make_secret_service_store and two record ids of its own; all entries
// live in the real session store, so cleanup happens in the destructor rather than relying on
// assertions passing.
class CredentialStoreTest : public testing::Test {
 protected:
  // Removes every kind under both ids and discards the results, so entries stay out of later runs
  // even when an assertion stopped the test early; removing an absent entry is expected to
  // succeed, as the test below checks.
  ~CredentialStoreTest() override {
    for (const std::string& id : {a_, b_}) {
      for (SecretKind k : kKinds) (void)store_->remove(id, k);
    }
  }
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  // The process id keeps test processes running side by side in one session on separate entries,
  // e.g. pid 4242 gives "morvo-test-4242-store-a".
  const std::string a_ = "morvo-test-" + std::to_string(getpid()) + "-store-a";
  const std::string b_ = "morvo-test-" + std::to_string(getpid()) + "-store-b";
};

TEST_F(CredentialStoreTest, EntriesAreKeyedByRecordAndKind) {
  // lookup answers ok with an empty optional for a missing entry, so absence is not an error.
  auto missing = store_->lookup(a_, SecretKind::ConnectionPassword);
  ASSERT_TRUE(missing.ok()) << missing.error_text();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(store_->store(a_, SecretKind::ConnectionPassword, "first").ok());
  ASSERT_TRUE(store_->store(a_, SecretKind::SshPassphrase, "phrase").ok());
  ASSERT_TRUE(store_->store(b_, SecretKind::ConnectionPassword, "other").ok());
  ASSERT_TRUE(store_->store(a_, SecretKind::ConnectionPassword, "second").ok());  // replaces

  EXPECT_EQ(*store_->lookup(a_, SecretKind::ConnectionPassword), std::optional<std::string>("second"));
  EXPECT_EQ(*store_->lookup(a_, SecretKind::SshPassword), std::nullopt);
  EXPECT_EQ(*store_->lookup(a_, SecretKind::SshPassphrase), std::optional<std::string>("phrase"));
  EXPECT_EQ(*store_->lookup(b_, SecretKind::ConnectionPassword), std::optional<std::string>("other"));

  ASSERT_TRUE(store_->remove(a_, SecretKind::ConnectionPassword).ok());
  // remove is idempotent, which the fixture destructor depends on.
  ASSERT_TRUE(store_->remove(a_, SecretKind::ConnectionPassword).ok());  // already gone: no error
  EXPECT_EQ(*store_->lookup(a_, SecretKind::ConnectionPassword), std::nullopt);
  EXPECT_EQ(*store_->lookup(b_, SecretKind::ConnectionPassword), std::optional<std::string>("other"));
}

TEST_F(CredentialStoreTest, SecretsKeepEveryByte) {
  // The explicit length makes the embedded NUL part of the secret instead of ending it; quote,
  // non-ASCII letters, control characters and the emoji must all come back unchanged.
  const std::string secret = std::string("pä\"ss\0wörd\n\t", 15) + "🔑";
  ASSERT_TRUE(store_->store(a_, SecretKind::SshPassword, secret).ok());
  EXPECT_EQ(*store_->lookup(a_, SecretKind::SshPassword), std::optional<std::string>(secret));
}

TEST_F(CredentialStoreTest, RefusesIdsTheBusCannotCarry) {
  // Secret Service is reached over D-Bus, whose strings must be valid UTF-8 without NUL; an id
  // with an embedded NUL and one with a stray 0xFF byte must both fail on store and on lookup.
  for (const std::string& id : {std::string("a\0b", 3), std::string("bad\xff")}) {
    auto stored = store_->store(id, SecretKind::ConnectionPassword, "hunter2");
    ASSERT_FALSE(stored.ok());
    // The error text must never carry the secret value.
    EXPECT_EQ(stored.error_text().find("hunter2"), std::string::npos);
    EXPECT_FALSE(store_->lookup(id, SecretKind::ConnectionPassword).ok());
  }
}

}  // namespace
}  // namespace morvo
