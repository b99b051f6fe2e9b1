// SqlPool: a pool of connections of one SQL backend, shared by every task
// that works on an open connection.
//
// Settings: at most `max_connections` connections, none opened in advance
// beyond the first; an acquire waits at most `acquire_timeout` (opening a new
// connection included) and waiters are served in arrival order; an idle
// connection is pinged before it is handed out, and a connection that has
// been idle for `idle_timeout` or has lived for `max_lifetime` is closed
// instead of reused. A lease returns its connection when it is destroyed,
// unless it was marked broken, in which case the connection is closed.
//
// The pool's clock is injectable so the timeouts can be tested without
// waiting. An optional anchor connection lives as long as the pool and is
// never leased: it keeps an in-memory database alive while single
// connections come and go.
//
// An acquire may be given the AbortHandle of its task: aborting it ends the
// wait at once (the answer is "Query cancelled"), so a cancelled query never
// takes a connection.
//
// Thread-safe. Pools are always held by std::shared_ptr; a lease keeps its
// pool alive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace morvo {

class AbortHandle;

// One open connection of a backend. Subclasses expose their driver handle.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Answers whether the connection still works (the check before reuse).
  virtual bool ping() = 0;
  // Runs one statement and discards its rows; the error is the driver's text.
  virtual Result<Unit> execute(std::string_view sql) = 0;
};

// Opens connections for a pool. `timeout` bounds the whole attempt.
class SqlConnector {
 public:
  virtual ~SqlConnector() = default;
  virtual Result<std::unique_ptr<SqlConnection>> open(std::chrono::milliseconds timeout) = 0;
};

// The pool's notion of time. The steady clock waits on the condition
// variable; a test clock may be advanced by hand.
class PoolClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~PoolClock() = default;
  virtual TimePoint now() = 0;
  // Blocks until notified, the deadline passes, or (for a test clock) a
  // short while; the caller re-checks its condition and the deadline.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline) = 0;

  static std::shared_ptr<PoolClock> steady();
};

struct SqlPoolOptions {
  size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  bool test_before_acquire = true;
  // Put in front of every acquire error ("PostgreSQL connection failed: ").
  std::string error_prefix;
  std::shared_ptr<PoolClock> clock = PoolClock::steady();
};

inline constexpr std::string_view kPoolTimedOutText =
    "pool timed out while waiting for an open connection";

class SqlPool;

// A connection taken from a pool. Movable, not copyable.
class SqlLease {
 public:
  SqlLease(SqlLease&& other) noexcept;
  SqlLease& operator=(SqlLease&& other) noexcept;
  SqlLease(const SqlLease&) = delete;
  SqlLease& operator=(const SqlLease&) = delete;
  ~SqlLease();

  SqlConnection& connection() { return *conn_; }
  // The backend's own connection type (PostgresConnection, ...).
  template <class T>
  T& as() {
    return static_cast<T&>(*conn_);
  }
  // The connection may be in an unknown state (a statement was cancelled
  // mid-flight): it is closed on return instead of reused.
  void mark_broken() { broken_ = true; }
  bool broken() const { return broken_; }

 private:
  friend class SqlPool;
  struct Entry;
  SqlLease(std::shared_ptr<SqlPool> pool, std::unique_ptr<Entry> entry);

  std::shared_ptr<SqlPool> pool_;
  std::unique_ptr<Entry> entry_;
  SqlConnection* conn_ = nullptr;
  bool broken_ = false;
};

class SqlPool : public std::enable_shared_from_this<SqlPool> {
 public:
  // Opens the first connection at once and keeps it idle in the pool; its
  // failure is the connector's text alone (the caller adds its context).
  // `anchor`, when given, is kept open until the pool is destroyed.
  static Result<std::shared_ptr<SqlPool>> create(SqlPoolOptions options,
                                                 std::unique_ptr<SqlConnector> connector,
                                                 std::unique_ptr<SqlConnection> anchor = nullptr);

  SqlPool(const SqlPool&) = delete;
  SqlPool& operator=(const SqlPool&) = delete;
  ~SqlPool();

  // Waits for a connection (FIFO, up to the acquire timeout). Errors carry
  // the options' prefix: the timeout text or the connector's text. When
  // `abort` fires during the wait, answers kQueryCancelledText (no prefix).
  Result<SqlLease> acquire(AbortHandle* abort = nullptr);

  // Opens one more connection with the pool's connector, owned by the
  // caller and not counted by the pool: a dedicated connection on the same
  // database (for an in-memory pool, the same in-memory database). The error
  // is the connector's text alone.
  Result<std::unique_ptr<SqlConnection>> open_unpooled();

  // Runs one statement on a leased connection (see SqlConnection::execute);
  // a failing statement's text is answered without the prefix.
  Result<Unit> execute(std::string_view sql);

  // Closes idle connections past their idle timeout or lifetime. The pool
  // does this on its own every few seconds; tests call it after moving
  // their clock.
  void reap();

  const SqlPoolOptions& options() const { return options_; }
  // Connections open now (idle and leased), without the anchor.
  size_t size();
  size_t idle_count();

 private:
  friend class SqlLease;
  SqlPool(SqlPoolOptions options, std::unique_ptr<SqlConnector> connector,
          std::unique_ptr<SqlConnection> anchor);
  void release(std::unique_ptr<SqlLease::Entry> entry, bool broken);
  bool expired(const SqlLease::Entry& entry, PoolClock::TimePoint now) const;

  const SqlPoolOptions options_;
  std::unique_ptr<SqlConnector> connector_;
  std::unique_ptr<SqlConnection> anchor_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<SqlLease::Entry>> idle_;
  size_t total_ = 0;  // idle + leased + being opened
  std::deque<uint64_t> waiters_;
  uint64_t next_ticket_ = 0;
};

struct SqlLease::Entry {
  std::unique_ptr<SqlConnection> conn;
  PoolClock::TimePoint created;
  PoolClock::TimePoint idle_since;
};

}  // namespace morvo
