/*
 * Tests SqlPool against a hand-driven clock and a fake connector, so timeouts and expiry run
 * without real waiting; later tests use the in-memory SQLite pool instead. The test moves
 * FakeClock forward by hand. Its wait_until ignores the deadline and returns within 2 ms, so a
 * blocked acquire rechecks the fake time soon after each advance. Counters is shared by reference
 * between the connector and every connection it makes. opened numbers each new connection, closed
 * counts destroyed ones, and ping_ok and open_fails are switched mid-test to make health checks
 * and opens fail. The fixture's make builds a pool over these fakes with a given maximum and error
 * prefix.
 */
#include "db/sql_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "db/sqlite_connection.h"
#include "lib/task.h"
#include "support/sqlite_query.h"

namespace morvo {
namespace {

using namespace std::chrono_literals;

// Time moves only when the test says so; waits poll briefly so a waiter
// notices an advance.
class FakeClock final : public PoolClock {
 public:
  // Locked because the test thread advances the time while pool threads read it.
  TimePoint now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint) override {
    // The deadline is ignored: the call returns on a notify or after 2 ms, so the caller must
    // compare now() with its deadline itself.
    cv.wait_for(lock, 2ms);
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  std::mutex mu_;
  // Starts at a default-constructed TimePoint; the tests only rely on differences from it.
  TimePoint now_{};
};

// Fixture member, so it outlives every pool and connection made inside a test body.
struct Counters {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<bool> ping_ok{true};
  std::atomic<bool> open_fails{false};
};

class FakeConnection final : public SqlConnection {
 public:
  FakeConnection(Counters& c, int serial) : c_(c), serial_(serial) {}
  // Counting destruction makes closed the number of connections the pool has dropped.
  ~FakeConnection() override { ++c_.closed; }
  bool ping() override { return c_.ping_ok; }
  Result<Unit> execute(std::string_view sql) override {
    // Only the text "fail" fails, with a fixed message, so tests can check how a statement error
    // is passed on.
    if (sql == "fail") return make_error("no such table: x");
    return Unit{};
  }
  int serial() const { return serial_; }

 private:
  Counters& c_;
  int serial_;
};

class FakeConnector final : public SqlConnector {
 public:
  explicit FakeConnector(Counters& c) : c_(c) {}
  Result<std::unique_ptr<SqlConnection>> open(std::chrono::milliseconds) override {
    // A failed open leaves opened unchanged, so serials stay dense.
    if (c_.open_fails) return make_error("connection refused");
    // Pre-increment gives the first connection serial 1; a lease with serial 2 proves a
    // replacement was opened.
    const int serial = ++c_.opened;
    return std::unique_ptr<SqlConnection>(new FakeConnection(c_, serial));
  }

 private:
  Counters& c_;
};

class SqlPoolTest : public ::testing::Test {
 protected:
  std::shared_ptr<SqlPool> make(size_t max) {
    SqlPoolOptions options;
    options.max_connections = max;
    options.error_prefix = "PostgreSQL connection failed: ";
    options.clock = clock;
    // The pool shares the fixture's clock, so clock->advance drives every pool timeout in these
    // tests.
    auto pool = SqlPool::create(std::move(options), std::make_unique<FakeConnector>(counters));
    EXPECT_TRUE(pool.ok());
    return std::move(pool).value();
  }
  // The downcast only holds because FakeConnector makes every connection these pools hold.
  static int serial(SqlLease& lease) { return lease.as<FakeConnection>().serial(); }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Counters counters;
};

// create opens one connection before any acquire. Each lease ends with its loop pass, so the same
// connection (serial 1) comes back three times.
TEST_F(SqlPoolTest, CreateOpensOneConnectionAndReusesIt) {
  auto pool = make(10);
  EXPECT_EQ(counters.opened, 1);
  for (int i = 0; i < 3; ++i) {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(serial(*lease), 1);
  }
  EXPECT_EQ(counters.opened, 1);
  EXPECT_EQ(pool->size(), 1u);
}

// Failure during create carries no prefix: "X: " is set yet absent from the text.
TEST_F(SqlPoolTest, FirstConnectionFailureIsTheConnectorTextAlone) {
  counters.open_fails = true;
  SqlPoolOptions options;
  options.error_prefix = "X: ";
  auto pool = SqlPool::create(std::move(options), std::make_unique<FakeConnector>(counters));
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error_text(), "connection refused");
}

// With both connections leased, a third acquire waits. After 29 s of fake time it is still
// pending; at 30 s it fails. opened stays 2, so the maximum is never exceeded.
TEST_F(SqlPoolTest, AcquireTimesOutWithThePrefixedTextWhenAllAreLeased) {
  auto pool = make(2);
  auto a = pool->acquire();
  auto b = pool->acquire();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(counters.opened, 2);

  auto waiting = std::async(std::launch::async, [&] { return pool->acquire(); });
  // The 50 ms real wait gives the waiter time to see the current fake time before the next
  // advance.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);  // still waiting
  clock->advance(29s);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  clock->advance(1s);
  auto r = waiting.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(),
            "PostgreSQL connection failed: pool timed out while waiting for an open connection");
  EXPECT_EQ(counters.opened, 2);
}

// Pool of one, held, with three threads queued behind it. The 30 ms sleeps fix their order.
// Releasing the held lease starts a chain in which each finished waiter's lease passes the single
// connection to the next.
TEST_F(SqlPoolTest, ReleasedConnectionGoesToTheWaiterAndWaitersAreServedInOrder) {
  auto pool = make(1);
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());

  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      auto lease = pool->acquire();
      ASSERT_TRUE(lease.ok());
      std::lock_guard lock(order_mu);
      order.push_back(i);
    });
    // Each waiter queues before the next one starts.
    std::this_thread::sleep_for(30ms);
  }
  { SqlLease release = std::move(held).value(); }
  for (auto& t : waiters) t.join();
  // First come, first served; opened staying 1 shows one connection was passed along rather than
  // new ones opened.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(counters.opened, 1);
}

TEST_F(SqlPoolTest, BrokenLeaseIsClosedInsteadOfReused) {
  auto pool = make(10);
  {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease.ok());
    // The lease goes out of scope right after this, and the pool closes the connection instead of
    // keeping it idle.
    lease->mark_broken();
  }
  EXPECT_EQ(counters.closed, 1);
  EXPECT_EQ(pool->size(), 0u);
  auto next = pool->acquire();
  ASSERT_TRUE(next.ok());
  // Serial 2: the broken connection was not handed out again.
  EXPECT_EQ(serial(*next), 2);
}

TEST_F(SqlPoolTest, ConnectionFailingItsPingIsReplaced) {
  auto pool = make(10);
  // From here every ping fails, including pings to connections opened later.
  counters.ping_ok = false;
  auto lease = pool->acquire();
  ASSERT_TRUE(lease.ok());
  // The idle connection 1 failed its ping, was closed and replaced by 2; that 2 is returned
  // although pings still fail shows a fresh connection is handed out without one.
  EXPECT_EQ(serial(*lease), 2);
  EXPECT_EQ(counters.closed, 1);
  EXPECT_EQ(pool->size(), 1u);
}

// Both the ping and the reopen fail. Unlike the create failure, this error carries the prefix.
TEST_F(SqlPoolTest, OpenFailureDuringAcquireCarriesThePrefixAndFreesTheSlot) {
  auto pool = make(1);
  counters.ping_ok = false;
  counters.open_fails = true;
  auto lease = pool->acquire();
  ASSERT_FALSE(lease.ok());
  EXPECT_EQ(lease.error_text(), "PostgreSQL connection failed: connection refused");
  // Size 0 and the later success in a pool of one show that the failed acquire did not keep its
  // slot.
  EXPECT_EQ(pool->size(), 0u);
  counters.open_fails = false;
  EXPECT_TRUE(pool->acquire().ok());
}

TEST_F(SqlPoolTest, IdleAndLifetimeExpiry) {
  auto pool = make(10);
  // Idle timeout: the reaper closes a connection idle for 600 s.
  clock->advance(599s);
  // At 599 s idle the connection survives a reap; at 600 s it is closed.
  pool->reap();
  EXPECT_EQ(pool->idle_count(), 1u);
  clock->advance(1s);
  pool->reap();
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_EQ(counters.closed, 1);

  // Lifetime: a connection in steady use is still closed after 1800 s.
  for (int i = 0; i < 4; ++i) {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(serial(*lease), 2);
    clock->advance(450s);
  }
  // Returned at 1800 s of age: closed, and the next acquire opens a new one.
  EXPECT_EQ(counters.closed, 2);
  auto lease = pool->acquire();
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(serial(*lease), 3);
}

TEST_F(SqlPoolTest, ExecuteAnswersTheStatementErrorWithoutPrefix) {
  auto pool = make(10);
  // execute leases, runs and returns the connection; the statement error comes back as the
  // connector's text, without the pool prefix.
  EXPECT_TRUE(pool->execute("SELECT 1").ok());
  auto r = pool->execute("fail");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "no such table: x");
}

TEST_F(SqlPoolTest, LeaseKeepsThePoolAlive) {
  auto pool = make(10);
  auto lease = pool->acquire();
  ASSERT_TRUE(lease.ok());
  // The lease's share of ownership keeps the pool and its connection alive after the last outside
  // pointer is dropped.
  pool.reset();
  EXPECT_EQ(counters.closed, 0);
  { SqlLease last = std::move(lease).value(); }
  // The connection closes only when the last lease goes.
  EXPECT_EQ(counters.closed, 1);
}

// The in-memory database outlives every one of its pool's connections.
TEST_F(SqlPoolTest, InMemoryDataSurvivesIdleAndLifetimeExpiry) {
  SqlPoolOptions options = memory_pool_options(1);
  options.clock = clock;
  auto created = create_memory_sqlite_pool(std::move(options));
  ASSERT_TRUE(created.ok()) << created.error_text();
  auto pool = std::move(created).value();
  ASSERT_TRUE(pool->execute("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')").ok());

  // 601 s idle passes the 600 s limit; the reap closes the pool's only connection and leaves none
  // open.
  clock->advance(601s);
  pool->reap();
  EXPECT_EQ(pool->size(), 0u);
  // Also past the 1800 s lifetime, so the acquire below must open a new connection.
  clock->advance(1800s);
  auto lease = pool->acquire();
  ASSERT_TRUE(lease.ok());
  // Read back through the raw sqlite3 handle with prepare, step and column_text; finalize releases
  // the statement.
  sqlite3* db = lease->as<SqliteConnection>().raw();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "kept");
  sqlite3_finalize(stmt);
}

// An aborted waiter leaves the queue at once: it neither takes the next
// free connection nor holds up the waiters behind it.
TEST_F(SqlPoolTest, AbortEndsTheWaitAndFreesTheQueue) {
  auto pool = make(1);
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());
  auto abort = std::make_shared<AbortHandle>();
  // The abortable acquire queues first, then `behind` queues after it; the 30 ms sleeps fix that
  // order.
  auto cancelled = std::async(std::launch::async, [&] { return pool->acquire(abort.get()); });
  std::this_thread::sleep_for(30ms);
  auto behind = std::async(std::launch::async, [&] { return pool->acquire(); });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(cancelled.wait_for(0ms), std::future_status::timeout);

  abort->abort();
  // The fake clock never moves here, so only the abort can end this wait; one real second bounds
  // it.
  ASSERT_EQ(cancelled.wait_for(1s), std::future_status::ready);
  auto r = cancelled.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "Query cancelled");

  { SqlLease release = std::move(held).value(); }
  ASSERT_EQ(behind.wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(behind.get().ok());
  // Already aborted: no wait at all, even with a connection free.
  EXPECT_EQ(pool->acquire(abort.get()).error_text(), "Query cancelled");
}

// A connection opened outside the pool reaches the same in-memory database
// and is not counted by the pool.
TEST_F(SqlPoolTest, UnpooledConnectionSharesTheInMemoryDatabase) {
  auto created = create_memory_sqlite_pool(memory_pool_options(5));
  ASSERT_TRUE(created.ok()) << created.error_text();
  auto pool = std::move(created).value();
  ASSERT_TRUE(pool->execute("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('shared')").ok());
  // The extra connection is opened outside the pool, so size() stays 1.
  auto extra = pool->open_unpooled();
  ASSERT_TRUE(extra.ok()) << extra.error_text();
  EXPECT_EQ(pool->size(), 1u);
  ASSERT_TRUE((*extra)->execute("INSERT INTO t VALUES ('from extra')").ok());
  // The pool's connections see the row the extra one wrote.
  EXPECT_EQ(testing::sqlite_scalar(*pool, "SELECT count(*) FROM t"), "2");
}

// Two in-memory pools never share a database.
TEST_F(SqlPoolTest, InMemoryPoolsArePrivate) {
  // Each pool gets its own database; b's failure is SQLite's plain message with no prefix.
  auto a = create_memory_sqlite_pool(memory_pool_options(1));
  auto b = create_memory_sqlite_pool(memory_pool_options(1));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE((*a)->execute("CREATE TABLE only_in_a (x)").ok());
  auto r = (*b)->execute("SELECT * FROM only_in_a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "no such table: only_in_a");
}

}  // namespace
}  // namespace morvo
