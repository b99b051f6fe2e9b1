// The per-user credential store: one secret per record id and secret kind.
//
// The real store is the Secret Service (libsecret). Every call answers the
// store's own failure text on error; a secret never appears in that text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace morvo {

enum class SecretKind { ConnectionPassword, SshPassword, SshPassphrase };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret filed under (record_id, kind), or nullopt when there is none.
  virtual Result<std::optional<std::string>> lookup(std::string_view record_id, SecretKind kind) = 0;
  // Stores or replaces the secret.
  virtual Result<Unit> store(std::string_view record_id, SecretKind kind, std::string_view secret) = 0;
  // Deletes the secret; deleting one that is not there is no error.
  virtual Result<Unit> remove(std::string_view record_id, SecretKind kind) = 0;
};

// The Secret Service of the user's session, filed under the application id.
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace morvo
