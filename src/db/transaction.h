// Explicit transactions: a connection of its own per transaction, on which
// "BEGIN" ran, filed in the TransactionStore under a fresh UUID until COMMIT
// or ROLLBACK ends it.
//
// The store's entry is a ConnectionPool of the backend holding a pool of
// exactly one connection (no idle timeout, no lifetime, no ping, never
// reopened). Leasing that connection is the transaction's own lock: the
// store's lock is held only to look up, file and remove, so statements of
// different transactions never wait for each other here (a second
// transaction blocked at the server on a row lock of the first cannot keep
// the first from committing); statements of one transaction run one after
// another. Statements of a transaction are not cancellable.
//
// PostgreSQL and MySQL transactions open a new connection with the record's
// host, port, user and password and the `database` argument; SQLite ones
// open one more connection the way the connection's own pool does (for the
// demo database and other in-memory sources, on the same in-memory
// database). CSV, MongoDB and Redis connections have no transactions.
//
// When the server ends a transaction by itself:
// - a failed statement that rolled the whole transaction back (MySQL
//   deadlock, an SQLite error that ends the transaction) answers its error;
//   later statements answer "Transaction was rolled back by the server: "
//   and the reason instead of running outside any transaction;
// - COMMIT of such a transaction, or of a PostgreSQL transaction that an
//   error has failed, answers that same kind of error and removes the entry;
//   so does a COMMIT that fails and leaves no transaction open;
// - ROLLBACK of a transaction the server has already ended (or whose
//   connection is lost) removes the entry and answers the empty result.
// A lost connection is never replaced: every later statement answers the
// loss. A statement arriving after the transaction ended answers
// "Transaction not found".
#pragma once

#include <string>

#include "lib/json.h"
#include "lib/managed_state.h"
#include "lib/result.h"

namespace morvo {

// The new transaction's id, or the error text (connection lookup, refusal
// by kind, connect failure with its backend prefix, BEGIN's text).
Result<std::string> begin_transaction(ConnectionPoolMap& connections, TransactionStore& store,
                                      const std::string& connection_id,
                                      const std::string& database);

// The statement's QueryResult; the transaction stays open either way.
Result<RawJson> execute_in_transaction(TransactionStore& store, const std::string& id,
                                       const std::string& query);

// The QueryResult of "COMMIT" / "ROLLBACK"; the entry goes once the
// transaction has ended.
Result<RawJson> commit_transaction(TransactionStore& store, const std::string& id);
Result<RawJson> rollback_transaction(TransactionStore& store, const std::string& id);

}  // namespace morvo
