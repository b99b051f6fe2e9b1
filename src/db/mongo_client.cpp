/*
 * Builds MongoDB client pools. mongo_client_options turns a record into host, port and an optional
 * credential. create checks the host, forms a URI that holds only the seed, sets the timeout and
 * credential through driver setters, and opens a mongoc client pool. MongoClient owns the URI and
 * the pool. borrow lends out pooled clients, and ping uses one of them.
 */
#include "db/mongo_client.h"

#include <mutex>

namespace morvo {

namespace {

// A 10 s bound on the driver's search for a usable server before an operation fails.
constexpr int32_t kServerSelectionTimeoutMs = 10000;

// call_once runs mongoc_init once, even when several threads create clients at the same time.
// create calls this before any other driver function.
void init_driver_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    // The driver would otherwise write its warnings to stderr.
    mongoc_log_set_handler(nullptr, nullptr);
  });
}

bool is_hostname_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// True only when the host holds a ':' and every character is a hex digit, ':' or '.'. "::1"
// passes. "fe80::1%eth0" fails on '%', and the hostname check then rejects it too.
bool is_ipv6_literal(const std::string& host) {
  if (host.find(':') == std::string::npos) return false;
  for (char c : host) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return true;
}

// The seed part of the URI, from a host that can only be a name or an
// address: nothing in it can be read as a URI option or credential.
Result<std::string> seed_address(const std::string& host, uint16_t port) {
  // Brackets keep the port apart from the address: "::1" with port 27017 becomes "[::1]:27017".
  if (is_ipv6_literal(host)) return "[" + host + "]:" + std::to_string(port);
  bool ok = !host.empty();
  for (char c : host) ok = ok && is_hostname_char(c);
  if (!ok) return make_error("Invalid host name \"" + host + "\"");
  return host + ":" + std::to_string(port);
}

}  // namespace

MongoClientOptions mongo_client_options(const ConnectionConfig& config) {
  MongoClientOptions options;
  options.host = config.host;
  options.port = config.port == 0 ? 27017 : config.port;
  if (!config.username.empty()) {
    MongoCredential credential{config.username, config.password, std::nullopt};
    if (!config.database.empty()) credential.source = config.database;
    options.credential = std::move(credential);
  }
  return options;
}

Result<std::shared_ptr<MongoClient>> MongoClient::create(const MongoClientOptions& options) {
  init_driver_once();
  MORVO_TRY(std::string seed, seed_address(options.host, options.port));
  bson_error_t error;
  const std::string text = "mongodb://" + seed + "/";
  mongoc_uri_t* uri = mongoc_uri_new_with_error(text.c_str(), &error);
  if (uri == nullptr) return make_error(error.message);
  // `ok` chains the setters with &&, so after the first failure the later setters are skipped and
  // one error covers them all.
  bool ok = mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
                                           kServerSelectionTimeoutMs);
  if (options.credential) {
    ok = ok && mongoc_uri_set_username(uri, options.credential->username.c_str()) &&
         mongoc_uri_set_password(uri, options.credential->password.c_str());
    if (options.credential->source) {
      ok = ok && mongoc_uri_set_auth_source(uri, options.credential->source->c_str());
    }
  }
  // No MongoClient owns the URI yet, so each failure path destroys it here.
  if (!ok) {
    mongoc_uri_destroy(uri);
    return make_error("Invalid MongoDB client settings (user names and passwords must be UTF-8)");
  }
  mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri, &error);
  if (pool == nullptr) {
    mongoc_uri_destroy(uri);
    return make_error(error.message);
  }
  mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
  return std::shared_ptr<MongoClient>(new MongoClient(uri, pool));
}

// The pool is destroyed before the URI it was built from.
MongoClient::~MongoClient() {
  mongoc_client_pool_destroy(pool_);
  mongoc_uri_destroy(uri_);
}

// mongoc_client_pool_pop blocks while every pooled client is lent out. The Lease pushes the client
// back when it is destroyed.
MongoClient::Lease MongoClient::borrow() { return Lease(pool_, mongoc_client_pool_pop(pool_)); }

Result<Unit> MongoClient::ping() {
  Lease client = borrow();
  // BCON_NEW allocates the command, so it is destroyed after the call. The driver fills `reply` on
  // success and on failure, so it is destroyed on both paths.
  bson_t* command = BCON_NEW("ping", BCON_INT32(1));
  bson_t reply;
  bson_error_t error;
  const bool ok = mongoc_client_command_simple(client.get(), "admin", command, nullptr, &reply,
                                               &error);
  bson_destroy(command);
  bson_destroy(&reply);
  if (!ok) return make_error(error.message);
  return Unit{};
}

}  // namespace morvo
