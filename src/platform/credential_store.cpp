#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <string>

#include "lib/app_handle.h"

namespace morvo {

namespace {

// Entries are found by the schema name together with these two attributes.
const SecretSchema* morvo_schema() {
  static const SecretSchema schema = {
      "com.morvo.sqlclient",
      SECRET_SCHEMA_NONE,
      {
          {"record_id", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

const char* kind_name(SecretKind kind) {
  switch (kind) {
    case SecretKind::ConnectionPassword: return "password";
    case SecretKind::SshPassword: return "ssh_password";
    case SecretKind::SshPassphrase: return "ssh_passphrase";
  }
  return "password";
}

// Attribute values travel as D-Bus strings: they must be valid UTF-8 without
// NUL, or the bus would refuse them (or two ids would collide at the NUL).
Result<std::string> attribute_value(std::string_view record_id) {
  if (record_id.find('\0') != std::string_view::npos) {
    return make_error("record id contains a NUL character");
  }
  if (!g_utf8_validate(record_id.data(), static_cast<gssize>(record_id.size()), nullptr)) {
    return make_error("record id is not valid UTF-8");
  }
  return std::string(record_id);
}

// Takes ownership of `error`; its message is the store's own text. Secrets
// are never part of what is passed to the store as attributes or label, so
// the message cannot carry one.
Error take_error(GError* error, const char* fallback) {
  std::string text = (error != nullptr && error->message != nullptr) ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return make_error(std::move(text));
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> lookup(std::string_view record_id, SecretKind kind) override {
    MORVO_TRY(std::string id, attribute_value(record_id));
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        morvo_schema(), nullptr, &error, "record_id", id.c_str(), "kind", kind_name(kind), nullptr);
    if (error != nullptr) {
      if (value != nullptr) secret_value_unref(value);
      return take_error(error, "secret lookup failed");
    }
    if (value == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> secret(std::in_place, bytes, length);
    secret_value_unref(value);
    return secret;
  }

  Result<Unit> store(std::string_view record_id, SecretKind kind, std::string_view secret) override {
    MORVO_TRY(std::string id, attribute_value(record_id));
    const std::string label = std::string(kAppIdentifier) + " " + kind_name(kind) + " of " + id;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        morvo_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
        "record_id", id.c_str(), "kind", kind_name(kind), nullptr);
    secret_value_unref(value);
    if (!stored || error != nullptr) return take_error(error, "secret store failed");
    return Unit{};
  }

  Result<Unit> remove(std::string_view record_id, SecretKind kind) override {
    MORVO_TRY(std::string id, attribute_value(record_id));
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_password_clear_sync(morvo_schema(), nullptr, &error, "record_id", id.c_str(), "kind",
                               kind_name(kind), nullptr);
    if (error != nullptr) return take_error(error, "secret removal failed");
    return Unit{};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace morvo
