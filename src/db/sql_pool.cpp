#include "db/sql_pool.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "db/sql_runner.h"
#include "lib/task.h"

namespace morvo {

namespace {

class SteadyClock final : public PoolClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

// One thread for the whole process closes expired idle connections of every
// live pool, so an idle pool does not keep server sessions open for ever.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = new Reaper();  // never destroyed: its thread is detached
    return *reaper;
  }

  void add(std::weak_ptr<SqlPool> pool) {
    std::lock_guard lock(mu_);
    pools_.push_back(std::move(pool));
    if (!started_) {
      started_ = true;
      std::thread([this] { loop(); }).detach();
    }
  }

 private:
  void loop() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      std::vector<std::shared_ptr<SqlPool>> live;
      {
        std::lock_guard lock(mu_);
        std::erase_if(pools_, [](const std::weak_ptr<SqlPool>& p) { return p.expired(); });
        for (auto& weak : pools_) {
          if (auto pool = weak.lock()) live.push_back(std::move(pool));
        }
      }
      for (auto& pool : live) pool->reap();
      // Dropping `live` here may destroy a pool whose last share went away
      // meanwhile; that happens outside the lock.
    }
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<SqlPool>> pools_;
  bool started_ = false;
};

std::chrono::milliseconds remaining(PoolClock& clock, PoolClock::TimePoint deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
  return std::max(left, std::chrono::milliseconds(1));
}

}  // namespace

std::shared_ptr<PoolClock> PoolClock::steady() {
  static const std::shared_ptr<PoolClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

// ---- SqlLease ----

SqlLease::SqlLease(std::shared_ptr<SqlPool> pool, std::unique_ptr<Entry> entry)
    : pool_(std::move(pool)), entry_(std::move(entry)), conn_(entry_->conn.get()) {}

SqlLease::SqlLease(SqlLease&& other) noexcept
    : pool_(std::move(other.pool_)),
      entry_(std::move(other.entry_)),
      conn_(other.conn_),
      broken_(other.broken_) {
  other.conn_ = nullptr;
}

SqlLease& SqlLease::operator=(SqlLease&& other) noexcept {
  if (this != &other) {
    if (entry_) pool_->release(std::move(entry_), broken_);
    pool_ = std::move(other.pool_);
    entry_ = std::move(other.entry_);
    conn_ = other.conn_;
    broken_ = other.broken_;
    other.conn_ = nullptr;
  }
  return *this;
}

SqlLease::~SqlLease() {
  if (entry_) pool_->release(std::move(entry_), broken_);
}

// ---- SqlPool ----

SqlPool::SqlPool(SqlPoolOptions options, std::unique_ptr<SqlConnector> connector,
                 std::unique_ptr<SqlConnection> anchor)
    : options_(std::move(options)), connector_(std::move(connector)), anchor_(std::move(anchor)) {}

SqlPool::~SqlPool() {
  // Pool connections go before the anchor, so an in-memory database ends last.
  idle_.clear();
  anchor_.reset();
}

Result<std::shared_ptr<SqlPool>> SqlPool::create(SqlPoolOptions options,
                                                 std::unique_ptr<SqlConnector> connector,
                                                 std::unique_ptr<SqlConnection> anchor) {
  std::shared_ptr<SqlPool> pool(
      new SqlPool(std::move(options), std::move(connector), std::move(anchor)));
  auto first = pool->connector_->open(pool->options_.acquire_timeout);
  if (!first.ok()) return std::move(first).error();
  auto entry = std::make_unique<SqlLease::Entry>();
  entry->conn = std::move(first).value();
  entry->created = entry->idle_since = pool->options_.clock->now();
  {
    std::lock_guard lock(pool->mu_);
    pool->idle_.push_back(std::move(entry));
    pool->total_ = 1;
  }
  Reaper::instance().add(pool);
  return pool;
}

bool SqlPool::expired(const SqlLease::Entry& entry, PoolClock::TimePoint now) const {
  return now - entry.created >= options_.max_lifetime ||
         now - entry.idle_since >= options_.idle_timeout;
}

Result<SqlLease> SqlPool::acquire(AbortHandle* abort) {
  PoolClock& clock = *options_.clock;
  std::unique_ptr<SqlLease::Entry> entry;
  const PoolClock::TimePoint deadline = clock.now() + options_.acquire_timeout;
  {
    // The hook takes the lock before notifying, so the wake-up cannot fall
    // between a waiter's check and its wait. The scope ends (and waits for a
    // firing hook) only after the lock below is released.
    std::optional<InterruptScope> wake;
    if (abort != nullptr) {
      wake.emplace(abort, [this] {
        { std::lock_guard hook_lock(mu_); }
        cv_.notify_all();
      });
      if (!wake->armed()) return make_error(std::string(kQueryCancelledText));
    }
    std::unique_lock lock(mu_);
    const uint64_t ticket = next_ticket_++;
    waiters_.push_back(ticket);
    for (;;) {
      if (waiters_.front() == ticket && (!idle_.empty() || total_ < options_.max_connections)) {
        break;
      }
      const bool cancelled = abort != nullptr && abort->aborted();
      if (cancelled || clock.now() >= deadline) {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
        lock.unlock();
        cv_.notify_all();
        if (cancelled) return make_error(std::string(kQueryCancelledText));
        return make_error(options_.error_prefix + std::string(kPoolTimedOutText));
      }
      clock.wait_until(lock, cv_, deadline);
    }
    waiters_.pop_front();
    if (!idle_.empty()) {
      entry = std::move(idle_.front());
      idle_.pop_front();
    } else {
      ++total_;  // this acquire now owns a slot and opens its connection
    }
  }
  cv_.notify_all();

  // The slot is ours: an idle connection that fails its check is replaced by
  // a new one in the same slot.
  if (entry) {
    const bool usable =
        !expired(*entry, clock.now()) && (!options_.test_before_acquire || entry->conn->ping());
    if (!usable) entry.reset();
  }
  if (!entry) {
    auto opened = connector_->open(remaining(clock, deadline));
    if (!opened.ok()) {
      {
        std::lock_guard lock(mu_);
        --total_;
      }
      cv_.notify_all();
      return make_error(options_.error_prefix + opened.error_text());
    }
    entry = std::make_unique<SqlLease::Entry>();
    entry->conn = std::move(opened).value();
    entry->created = entry->idle_since = clock.now();
  }
  return SqlLease(shared_from_this(), std::move(entry));
}

Result<std::unique_ptr<SqlConnection>> SqlPool::open_unpooled() {
  return connector_->open(options_.acquire_timeout);
}

Result<Unit> SqlPool::execute(std::string_view sql) {
  MORVO_TRY(SqlLease lease, acquire());
  return lease.connection().execute(sql);
}

void SqlPool::release(std::unique_ptr<SqlLease::Entry> entry, bool broken) {
  const auto now = options_.clock->now();
  {
    std::lock_guard lock(mu_);
    if (broken || now - entry->created >= options_.max_lifetime) {
      --total_;
    } else {
      entry->idle_since = now;
      idle_.push_back(std::move(entry));
    }
  }
  cv_.notify_all();
  // A closed connection (if any) is destroyed here, outside the lock.
}

void SqlPool::reap() {
  std::vector<std::unique_ptr<SqlLease::Entry>> closing;
  const auto now = options_.clock->now();
  {
    std::lock_guard lock(mu_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(**it, now)) {
        closing.push_back(std::move(*it));
        it = idle_.erase(it);
        --total_;
      } else {
        ++it;
      }
    }
  }
  if (!closing.empty()) cv_.notify_all();
}

size_t SqlPool::size() {
  std::lock_guard lock(mu_);
  return total_;
}

size_t SqlPool::idle_count() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace morvo
