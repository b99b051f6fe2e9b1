/*
 * Runs SQL text on a MySQL connection that an abort can cut short. Exchange sends the text and
 * walks every result. If the AbortHandle fires, Exchange sends KILL QUERY for the session's thread
 * id through helper connections opened by make_mysql_killer. execute_mysql_statement sums row
 * counts, and run_mysql_statement writes the rows of the last result set. Both check cancellation
 * before the statement's own error. Both also report whether the session is broken and whether a
 * transaction is open.
 */
#include "db/mysql_runner.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <errmsg.h>

#include "db/mysql_values.h"

namespace morvo {

namespace {

// KILL QUERY that arrives before the statement has started has no effect,
// so it is repeated until the statement ends (at most this many times).
constexpr auto kKillRepeat = std::chrono::milliseconds(250);
// 40 tries with waits of up to 250 ms bound the waiting to 10 s. This does not count each kill's
// own connection time.
constexpr int kMaxKills = 40;

struct ResultDeleter {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using ResultPtr = std::unique_ptr<MYSQL_RES, ResultDeleter>;

// Shared by the runner and the killing thread, which may outlive the call.
struct KillState {
  std::mutex mu;
  std::condition_variable cv;
  // done stops the kill thread once the exchange ends. fired records that the abort callback ran,
  // which marks the session broken.
  bool done = false;
  bool fired = false;
};

// Codes in the CR_ range come from the client library, not from the server, so fail marks the
// session broken for them.
bool is_client_error(unsigned int code) { return code >= CR_MIN_ERROR && code <= CR_MAX_ERROR; }

// kill_query_ is held by reference, so the caller's killer must outlive run. The interrupt
// callback copies it, so a detached thread has its own copy.
class Exchange {
 public:
  Exchange(MYSQL* conn, AbortHandle* abort, const MysqlKiller& kill_query)
      : conn_(conn), abort_(abort), kill_query_(kill_query) {}

  // Sends the text and reads every result: result sets go to `on_rows`,
  // other statements' affected-row counts to `on_count`.
  Result<Unit> run(std::string_view text, const std::function<void(ResultPtr)>& on_rows,
                   const std::function<void(uint64_t)>& on_count) {
    auto kill = std::make_shared<KillState>();
    std::optional<std::string> error;
    {
      // The callback captures copies of the thread id, killer and state, so it still works once
      // this frame is gone.
      const unsigned long thread_id = mysql_thread_id(conn_);
      MysqlKiller killer = kill_query_;
      InterruptScope scope(abort_, [kill, killer, thread_id] {
        {
          std::lock_guard lock(kill->mu);
          kill->fired = true;
        }
        if (!killer) return;
        try {
          // Each try sends a kill, then waits up to 250 ms for done. The kills repeat until the
          // exchange ends or all 40 tries are used.
          std::thread([kill, killer, thread_id] {
            for (int i = 0; i < kMaxKills; ++i) {
              killer(thread_id);
              std::unique_lock lock(kill->mu);
              if (kill->cv.wait_for(lock, kKillRepeat, [&] { return kill->done; })) return;
            }
          }).detach();
        } catch (const std::system_error&) {
          killer(thread_id);  // no thread to spare: kill once, here
        }
      });
      // If the scope does not arm, the text is never sent and the answer is the cancellation text.
      if (!scope.armed()) return make_error(std::string(kQueryCancelledText));
      error = exchange(text, on_rows, on_count);
    }
    {
      // These fields are set and read under the same lock the callback uses, so fired_ sees a kill
      // started at any earlier point. notify_all then wakes the thread so it exits at once.
      std::lock_guard lock(kill->mu);
      kill->done = true;
      fired_ = kill->fired;
    }
    kill->cv.notify_all();
    if (error) return make_error(std::move(*error));
    return Unit{};
  }

  void report(SessionState* state) const {
    if (state == nullptr) return;
    state->broken = broken_ || fired_;
    state->in_transaction = (conn_->server_status & SERVER_STATUS_IN_TRANS) != 0;
  }

  bool cancelled() const { return abort_ != nullptr && abort_->aborted(); }

 private:
  std::optional<std::string> fail() {
    if (is_client_error(mysql_errno(conn_))) broken_ = true;
    return std::string(mysql_error(conn_));
  }

  std::optional<std::string> exchange(std::string_view text,
                                      const std::function<void(ResultPtr)>& on_rows,
                                      const std::function<void(uint64_t)>& on_count) {
    if (mysql_real_query(conn_, text.data(), text.size()) != 0) return fail();
    for (;;) {
      // One result per loop: a result set, a failed fetch (no set but a nonzero field count), or
      // an affected-row count. The count (my_ulonglong)-1 marks an error and is counted as 0. Then
      // next_result answers -1 when none remain, 0 when another follows, and a positive value on
      // error.
      ResultPtr result(mysql_store_result(conn_));
      if (result) {
        on_rows(std::move(result));
      } else if (mysql_field_count(conn_) != 0) {
        return fail();
      } else {
        const my_ulonglong n = mysql_affected_rows(conn_);
        on_count(n == static_cast<my_ulonglong>(-1) ? 0 : n);
      }
      const int next = mysql_next_result(conn_);
      if (next == -1) return std::nullopt;
      if (next > 0) return fail();  // the server skipped the statements after it
    }
  }

  MYSQL* conn_;
  AbortHandle* abort_;
  const MysqlKiller& kill_query_;
  bool broken_ = false;
  bool fired_ = false;
};

}  // namespace

// Each call opens its own helper connection with 5 s timeouts, TLS as offered and no database. For
// thread id 42 it sends "KILL QUERY 42". Any failure ends quietly.
MysqlKiller make_mysql_killer(MysqlEndpoint endpoint) {
  return [endpoint = std::move(endpoint)](unsigned long thread_id) {
    MYSQL* helper = mysql_init(nullptr);
    if (helper == nullptr) return;
    const unsigned int seconds = 5;
    const my_bool use_tls = 1;
    const my_bool verify = 0;
    mysql_options(helper, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_options(helper, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_options(helper, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    mysql_optionsv(helper, MYSQL_OPT_SSL_ENFORCE, &use_tls);
    mysql_optionsv(helper, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (mysql_real_connect(helper, endpoint.host.c_str(), endpoint.user.c_str(),
                           endpoint.password.c_str(), nullptr, endpoint.port, nullptr, 0) != nullptr) {
      const std::string kill = "KILL QUERY " + std::to_string(thread_id);
      (void)mysql_real_query(helper, kill.data(), kill.size());
    }
    mysql_close(helper);
  };
}

// count sums every result: a text that updates 3 rows then selects 2 answers 5. An aborted run
// answers the cancellation text whatever the statement did.
Result<RawJson> execute_mysql_statement(MYSQL* conn, std::string_view text, SteadyTime start,
                                        AbortHandle* abort, const MysqlKiller& kill_query,
                                        SessionState* state) {
  Exchange exchange(conn, abort, kill_query);
  uint64_t count = 0;
  auto outcome = exchange.run(
      text,
      [&](ResultPtr result) {
        // Rows a statement returns (RETURNING) are not shown; its count is.
        count += mysql_num_rows(result.get());
      },
      [&](uint64_t n) { count += n; });
  const uint64_t ms = elapsed_ms(start);
  exchange.report(state);
  if (exchange.cancelled()) return make_error(std::string(kQueryCancelledText));
  if (!outcome.ok()) return std::move(outcome).error();
  return rows_affected_json(count, ms);
}

Result<RawJson> run_mysql_statement(MYSQL* conn, std::string_view text, SteadyTime start,
                                    AbortHandle* abort, const MysqlKiller& kill_query,
                                    SessionState* state) {
  Exchange exchange(conn, abort, kill_query);
  // Each new result set replaces and frees the previous one, so only the final set is written.
  // Affected-row counts are dropped.
  ResultPtr rows;
  auto outcome = exchange.run(
      text, [&](ResultPtr result) { rows = std::move(result); }, [](uint64_t) {});
  const uint64_t ms = elapsed_ms(start);
  exchange.report(state);
  if (exchange.cancelled()) return make_error(std::string(kQueryCancelledText));
  if (!outcome.ok()) return std::move(outcome).error();
  // ms is taken before the rows are written, so encoding them is not timed. With no result set,
  // the writer finishes with no rows.
  QueryResultWriter writer;
  if (rows) {
    append_mysql_rows(rows.get(), writer);
    rows.reset();
  }
  return writer.finish(ms);
}

}  // namespace morvo
