// MongoDB clients through mongo-c-driver: one client pool per open
// connection, since a single mongoc client is not thread-safe.
//
// The client is built from one seed address and an optional credential set
// through the URI setters (never by pasting user text into a URI); building
// it does not contact the server. Every other setting is the driver's
// default, except a 10 s server-selection bound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <mongoc/mongoc.h>

#include "lib/connection_config.h"
#include "lib/result.h"

namespace morvo {

struct MongoCredential {
  std::string username;
  std::string password;                // sent also when empty
  std::optional<std::string> source;   // absent: the driver's default (admin)
};

struct MongoClientOptions {
  std::string host;
  uint16_t port = 27017;  // 0 in the record means 27017
  std::optional<MongoCredential> credential;
};

MongoClientOptions mongo_client_options(const ConnectionConfig& config);

class MongoClient {
 public:
  // A driver client borrowed from the pool for one operation.
  class Lease {
   public:
    Lease(mongoc_client_pool_t* pool, mongoc_client_t* client) : pool_(pool), client_(client) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), client_(other.client_) {
      other.client_ = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (client_ != nullptr) mongoc_client_pool_push(pool_, client_);
    }
    mongoc_client_t* get() const { return client_; }

   private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* client_;
  };

  // Builds the client; the error is the driver's text alone.
  static Result<std::shared_ptr<MongoClient>> create(const MongoClientOptions& options);
  ~MongoClient();
  MongoClient(const MongoClient&) = delete;
  MongoClient& operator=(const MongoClient&) = delete;

  Lease borrow();
  // {"ping": 1} on "admin"; the error is the driver's text alone.
  Result<Unit> ping();

 private:
  MongoClient(mongoc_uri_t* uri, mongoc_client_pool_t* pool) : uri_(uri), pool_(pool) {}
  mongoc_uri_t* uri_;
  mongoc_client_pool_t* pool_;
};

}  // namespace morvo
