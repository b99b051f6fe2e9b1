/*
 * Runs a statement text through libpq asynchronously, so that an abort can interrupt the wait.
 * Exchange sends the text with PQsendQuery, then polls the socket together with an eventfd that
 * the abort hook signals, takes each PGresult and hands successful ones to a callback. It keeps
 * only the first error but reads until PQgetResult answers null, so the connection ends idle
 * unless it is marked broken. Once aborted, it sends PQcancel again and again until the statement
 * ends. The two runners differ only in their callback, and both then report session state from the
 * transaction status.
 */
#include "db/pg_runner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/pg_values.h"

namespace morvo {

namespace {

using Clock = std::chrono::steady_clock;

// A cancel request that reaches the server before the statement has started
// is ignored, so it is repeated at this interval until the statement ends.
constexpr auto kCancelRepeat = std::chrono::milliseconds(250);
// Poll wait before any cancel; a timeout still makes the caller consume input and check PQisBusy
// again.
constexpr auto kPollLimit = std::chrono::milliseconds(1000);

// Null gives an empty string; otherwise the text is cut at its first newline and trailing CR and
// spaces are dropped, e.g. "ERROR:  x\r\n" becomes "ERROR:  x".
std::string first_line(const char* text) {
  if (text == nullptr) return {};
  std::string_view s(text);
  const size_t end = s.find('\n');
  s = s.substr(0, end);
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  return std::string(s);
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

struct CancelDeleter {
  void operator()(PGcancel* c) const { PQfreeCancel(c); }
};

// Wakes the wait loop from the abort hook.
class WakeFd {
 public:
  // When eventfd fails, fd_ is negative: signal and drain do nothing and the poll watches only the
  // socket.
  WakeFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~WakeFd() {
    if (fd_ >= 0) close(fd_);
  }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int fd() const { return fd_; }
  void signal() const {
    const uint64_t one = 1;
    if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
  }
  void drain() const {
    uint64_t value;
    // One read resets the eventfd counter to zero however many signals arrived.
    if (fd_ >= 0) (void)!read(fd_, &value, sizeof value);
  }

 private:
  int fd_;
};

// One exchange of a text with the server: sends it, waits for every result
// while watching for an abort, and hands each successful result to
// `on_result`. Answers the first error.
class Exchange {
 public:
  Exchange(PGconn* conn, AbortHandle* abort) : conn_(conn), abort_(abort) {}

  Result<Unit> run(std::string_view text, const std::function<void(ResultPtr)>& on_result) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      broken_ = true;
      return make_error(pg_error_message(conn_, nullptr));
    }
    if (text.find('\0') != std::string_view::npos) {
      return make_error("the statement text contains a zero byte");
    }
    // The cancel object is taken before sending; the cancel itself is sent from this thread inside
    // wait_readable, and the hook only wakes the poll.
    cancel_.reset(PQgetCancel(conn_));
    InterruptScope scope(abort_, [this] { wake_.signal(); });
    // When the scope does not arm, nothing is sent and the cancelled text is answered.
    if (!scope.armed()) return make_error(std::string(kQueryCancelledText));
    // PQsendQuery needs a NUL-terminated copy; a zero byte inside would cut the text, hence the
    // earlier check.
    const std::string query(text);
    if (PQsendQuery(conn_, query.c_str()) == 0) {
      broken_ = true;
      return make_error(pg_error_message(conn_, nullptr));
    }
    // Only the first error is kept; later results are still read so the connection can return to
    // idle.
    std::optional<std::string> error;
    for (;;) {
      if (!wait_until_ready()) {
        broken_ = true;
        if (!error) error = pg_error_message(conn_, nullptr);
        break;
      }
      ResultPtr result(PQgetResult(conn_));
      // A null result means every statement of the text has been answered.
      if (!result) break;
      switch (PQresultStatus(result.get())) {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
        case PGRES_EMPTY_QUERY:
          on_result(std::move(result));
          break;
        case PGRES_COPY_IN:
          // Ending the copy with an error makes the server abort it.
          if (PQputCopyEnd(conn_, "COPY FROM STDIN is not supported") != 1) broken_ = true;
          if (!error) error = "COPY FROM STDIN is not supported";
          break;
        case PGRES_COPY_OUT:
          if (!drain_copy_out()) broken_ = true;
          if (!error) error = "COPY TO STDOUT is not supported";
          break;
        case PGRES_COPY_BOTH:
          // Replication streaming cannot be ended from here.
          broken_ = true;
          if (!error) error = "COPY BOTH is not supported";
          return make_error(std::move(*error));
        default:
          if (!error) error = pg_error_message(conn_, result.get());
          break;
      }
      // Once the connection is broken, further reads cannot be trusted, so the loop stops.
      if (broken_) break;
    }
    if (error) return make_error(std::move(*error));
    return Unit{};
  }

  // A sent cancel also marks the connection broken. PQTRANS_ACTIVE or an unknown status means a
  // command is still in flight, which is reported as broken too.
  void report(SessionState* state) const {
    if (state == nullptr) return;
    state->broken = broken_ || cancel_sent_ || PQstatus(conn_) != CONNECTION_OK;
    state->in_transaction = false;
    state->transaction_failed = false;
    switch (PQtransactionStatus(conn_)) {
      case PQTRANS_IDLE:
        break;
      case PQTRANS_INERROR:
        state->transaction_failed = true;
        state->in_transaction = true;
        break;
      case PQTRANS_INTRANS:
        state->in_transaction = true;
        break;
      default:  // still active, or unknown
        state->broken = true;
        break;
    }
  }

  bool cancelled() const { return abort_ != nullptr && abort_->aborted(); }

 private:
  // Waits until libpq can hand out the next result without blocking.
  // Answers false when the connection failed.
  bool wait_until_ready() {
    while (PQisBusy(conn_)) {
      if (!wait_readable()) return false;
      if (PQconsumeInput(conn_) == 0) return false;
    }
    return true;
  }

  // Reads and discards copy rows without blocking. 0 means no data yet, so it waits and consumes
  // input; -1 ends the copy and -2 is a failure. Each buffer is freed before the answer is
  // checked.
  bool drain_copy_out() {
    for (;;) {
      char* buffer = nullptr;
      const int n = PQgetCopyData(conn_, &buffer, /*async=*/1);
      if (buffer != nullptr) PQfreemem(buffer);
      if (n > 0) continue;
      if (n == -1) return true;  // done; the command's result follows
      if (n == -2) return false;
      if (!wait_readable() || PQconsumeInput(conn_) == 0) return false;
    }
  }

  // Blocks until the socket has data, sending (and repeating) the cancel
  // request once the task was aborted.
  bool wait_readable() {
    for (;;) {
      if (cancelled()) maybe_cancel();
      // Including the eventfd lets the abort hook end the poll at once instead of waiting for the
      // timeout.
      pollfd fds[2] = {{PQsocket(conn_), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
      if (fds[0].fd < 0) return false;
      // The bounded wait is a safety net: decrypted TLS data that libpq has
      // not taken yet does not show on the socket.
      const int timeout = static_cast<int>((cancel_sent_ ? kCancelRepeat : kPollLimit).count());
      const int n = poll(fds, wake_.fd() >= 0 ? 2 : 1, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // A timeout answers true so that the caller consumes input and rechecks PQisBusy.
      if (n == 0) return true;
      // Draining keeps the next poll from waking at once; the loop then comes around to
      // maybe_cancel.
      if (fds[1].revents != 0) wake_.drain();
      if (fds[0].revents != 0) return true;
    }
  }

  void maybe_cancel() {
    const auto now = Clock::now();
    // Limits cancels to one per kCancelRepeat: a wake 100 ms after the first cancel sends nothing,
    // and one at 250 ms sends again.
    if (cancel_sent_ && now - last_cancel_ < kCancelRepeat) return;
    cancel_sent_ = true;
    last_cancel_ = now;
    if (cancel_) {
      char buffer[256];
      PQcancel(cancel_.get(), buffer, sizeof buffer);
    }
  }

  PGconn* conn_;
  AbortHandle* abort_;
  WakeFd wake_;
  std::unique_ptr<PGcancel, CancelDeleter> cancel_;
  bool broken_ = false;
  bool cancel_sent_ = false;
  Clock::time_point last_cancel_{};
};

// PQcmdTuples is empty for commands without a count, and from_chars then leaves n at 0; "UPDATE 3"
// gives "3", so 3.
uint64_t affected_rows(const PGresult* result) {
  const char* text = PQcmdTuples(const_cast<PGresult*>(result));
  uint64_t n = 0;
  if (text != nullptr) std::from_chars(text, text + std::strlen(text), n);
  return n;
}

}  // namespace

// Tries the result's primary field first, then the first line of the result's message, then the
// connection's message, and finally a fixed text.
std::string pg_error_message(const PGconn* conn, const PGresult* result) {
  if (result != nullptr) {
    if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
      return first_line(primary);
    }
    std::string text = first_line(PQresultErrorMessage(result));
    if (!text.empty()) return text;
  }
  std::string text = first_line(PQerrorMessage(conn));
  return text.empty() ? std::string("unknown PostgreSQL error") : text;
}

Result<RawJson> execute_pg_statement(PGconn* conn, std::string_view text, SteadyTime start,
                                     AbortHandle* abort, SessionState* state) {
  Exchange exchange(conn, abort);
  uint64_t count = 0;
  // Counts are summed over all statements, e.g. an UPDATE of 3 rows followed by a DELETE of 2
  // gives 5.
  auto outcome = exchange.run(text, [&](ResultPtr result) { count += affected_rows(result.get()); });
  const uint64_t ms = elapsed_ms(start);
  exchange.report(state);
  // Checked before the outcome, so an aborted run answers the cancelled text rather than the
  // server's cancel error.
  if (exchange.cancelled()) return make_error(std::string(kQueryCancelledText));
  if (!outcome.ok()) return std::move(outcome).error();
  return rows_affected_json(count, ms);
}

Result<RawJson> run_pg_statement(PGconn* conn, std::string_view text, SteadyTime start,
                                 AbortHandle* abort, SessionState* state) {
  Exchange exchange(conn, abort);
  ResultPtr rows;
  auto outcome = exchange.run(text, [&](ResultPtr result) {
    // Each later tuples result replaces and frees the earlier one; command results are ignored.
    if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) rows = std::move(result);
  });
  const uint64_t ms = elapsed_ms(start);
  exchange.report(state);
  if (exchange.cancelled()) return make_error(std::string(kQueryCancelledText));
  if (!outcome.ok()) return std::move(outcome).error();
  QueryResultWriter writer;
  if (rows) {
    append_pg_rows(rows.get(), writer);
    rows.reset();
  }
  return writer.finish(ms);
}

}  // namespace morvo
