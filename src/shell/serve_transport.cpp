/*
 * Serves the embedded UI and the command bridge over HTTP on loopback. run_serve_transport binds
 * the listener, creates the long-lived Server that wires grant, file scope, scripted facilities,
 * router and event hub together, and runs one io_context on four threads. Each accepted connection
 * becomes a Session on its own strand that reads one request at a time, checks Host, Origin and
 * the bearer token, and then replies with an asset, a router answer or a seam result. A GET of
 * /ipc/events turns the connection into an event stream that the hub feeds.
 */
#include "shell/serve_transport.h"

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatch.h"
#include "platform/random.h"
#include "shell/asset_provider.h"
#include "shell/capability_grant.h"
#include "shell/ipc_router.h"
#include "shell/scripted_facilities.h"

namespace morvo {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Larger request bodies make the read fail, which closes the connection without a reply.
constexpr size_t kMaxBodyBytes = 256u * 1024 * 1024;
// Unsent event bytes one stream may hold before push closes it.
constexpr size_t kMaxQueuedEventBytes = 16u * 1024 * 1024;
// Applies only while waiting for a request; handle turns the timeout off, so slow answers and
// event streams are not cut.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);

// Two lowercase digits per byte, high nibble first: byte 0xA3 gives "a3", so 32 random bytes give
// a 64-character token.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  return out;
}

// A length mismatch returns at once; otherwise every byte pair is XORed into diff with no early
// exit, so the time taken depends only on the length.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Success text is inserted verbatim as already-serialised JSON, while error text is quoted: an
// answer of 42 gives {"ok":42}, and an error x gives {"err":"x"}.
std::string answer_envelope(const Result<RawJson>& answer) {
  std::string body;
  if (answer.ok()) {
    body = "{\"ok\":";
    body += answer.value().text;
  } else {
    body = "{\"err\":";
    append_json_string(body, answer.error_text());
  }
  body += "}";
  return body;
}

// One open event stream, owned by its session; the hub holds it weakly.
class EventStream {
 public:
  virtual ~EventStream() = default;
  virtual void push(std::shared_ptr<const std::string> message) = 0;
};

// The transport's EventSink: fans events out to every open stream while a
// page listens for them.
class EventHub final : public EventSink {
 public:
  explicit EventHub(const IpcRouter& router) : router_(router) {}

  void add(const std::shared_ptr<EventStream>& s) {
    std::lock_guard lock(mu_);
    streams_.push_back(s);
  }

  void emit(std::string_view event, const RawJson& payload) override {
    // Events no page listens for are dropped before any formatting.
    if (!router_.has_listener(event)) return;
    auto message = std::make_shared<std::string>("event: ");
    message->append(event);
    message->append("\n");
    // A data line ends at a newline; JSON keeps newlines only between tokens.
    size_t start = 0;
    const std::string& t = payload.text;
    // The condition start <= size still emits one data line for an empty payload. A payload with
    // one newline between a and b becomes "data: a" and "data: b", and a trailing newline adds an
    // empty data line.
    while (start <= t.size()) {
      size_t nl = t.find('\n', start);
      if (nl == std::string::npos) nl = t.size();
      message->append("data: ").append(t, start, nl - start).append("\n");
      start = nl + 1;
    }
    message->append("\n");
    // Live streams are collected under the lock and pushed to after it is released; expired weak
    // pointers are erased as they are met.
    std::vector<std::shared_ptr<EventStream>> live;
    {
      std::lock_guard lock(mu_);
      for (auto it = streams_.begin(); it != streams_.end();) {
        if (auto s = it->lock()) {
          live.push_back(std::move(s));
          ++it;
        } else {
          it = streams_.erase(it);
        }
      }
    }
    // The one formatted message is shared by every stream. push only posts to each session's
    // strand, so emit does not wait on sockets.
    for (auto& s : live) s->push(message);
  }

 private:
  const IpcRouter& router_;
  std::mutex mu_;
  std::list<std::weak_ptr<EventStream>> streams_;
};

// Members are initialised in declaration order, so grant, files and facilities exist before router
// takes references to them, and router exists before hub.
struct Server {
  Core& core;
  std::string token;
  std::string host;    // "127.0.0.1:PORT"
  std::string origin;  // "http://127.0.0.1:PORT"
  const AssetProvider& assets;
  CapabilityGrant grant;
  FileAccessScope files;
  ScriptedFacilities facilities;
  IpcRouter router;
  EventHub hub;

  Server(Core& c, const AssetProvider& a)
      : core(c),
        assets(a),
        grant(CapabilityGrant::application()),
        files(application_folders(kAppIdentifier)),
        router(c, grant, files, facilities),
        hub(router) {}
};

// Every handler of a session runs on the strand its socket was accepted on, so its fields are used
// without a lock. Pending handlers hold shared_from_this and keep the session alive.
class Session : public std::enable_shared_from_this<Session>, public EventStream {
 public:
  Session(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_request(); });
  }

  // Callable from any thread. Only pushed events count toward queued_bytes_, and a stream whose
  // client stops reading is closed once the unsent total passes 16 MiB.
  void push(std::shared_ptr<const std::string> message) override {
    net::post(stream_.get_executor(), [self = shared_from_this(), m = std::move(message)] {
      if (self->closed_) return;
      self->queued_bytes_ += m->size();
      if (self->queued_bytes_ > kMaxQueuedEventBytes) {
        // A reader this far behind is gone or stuck; it reconnects fresh.
        self->close();
        return;
      }
      self->outbox_.push_back(std::move(m));
      self->flush_events();
    });
  }

 private:
  // A parser reads one message, so each request gets a fresh one. buffer_ persists, so bytes
  // already read for a pipelined next request are kept.
  void read_request() {
    parser_.emplace();
    parser_->body_limit(kMaxBodyBytes);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->close();
                       self->handle(self->parser_->release());
                     });
  }

  // A missing Host header reads as empty and fails the comparison. An Origin is optional but must
  // match when present. A 403 always ends the connection because reply clears keep-alive for it.
  void handle(http::request<http::string_body> req) {
    stream_.expires_never();
    keep_alive_ = req.keep_alive();
    const auto host = req[http::field::host];
    const auto origin = req.find(http::field::origin);
    if (host != server_.host || (origin != req.end() && origin->value() != server_.origin)) {
      return reply(http::status::forbidden, "text/plain", "Forbidden");
    }
    std::string_view target(req.target().data(), req.target().size());
    // Query and fragment are cut off: "/ipc/invoke?x=1" routes as "/ipc/invoke".
    std::string_view path = target.substr(0, target.find_first_of("?#"));

    // The token is checked before routing, so an unknown /ipc path answers 404 only to a caller
    // with the token.
    if (path.substr(0, 5) == "/ipc/") {
      const auto auth = req[http::field::authorization];
      const std::string expected = "Bearer " + server_.token;
      if (!constant_time_equal(std::string_view(auth.data(), auth.size()), expected)) {
        return reply(http::status::forbidden, "text/plain", "Forbidden");
      }
      if (path == "/ipc/invoke" && req.method() == http::verb::post) return invoke(req.body());
      if (path == "/ipc/events" && req.method() == http::verb::get) return open_event_stream();
      if (path == "/ipc/seam" && req.method() == http::verb::post) return seam(req.body());
      return reply(http::status::not_found, "text/plain", "Not Found");
    }

    if (req.method() != http::verb::get) {
      return reply(http::status::method_not_allowed, "text/plain", "Method Not Allowed");
    }
    auto asset = server_.assets.fetch(path);
    if (!asset.ok()) return reply(http::status::not_found, "text/plain", asset.error_text());
    reply(http::status::ok, asset->content_type, std::move(asset->bytes));
  }

  void invoke(const std::string& body) {
    Json request = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    // A body that is not an object with a text "cmd" gets 400; a missing "args" becomes an empty
    // object.
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
        !request["cmd"].is_string()) {
      return reply(http::status::bad_request, "application/json",
                   answer_envelope(make_error("invalid request: expected {\"cmd\",\"args\"}")));
    }
    const std::string name = request["cmd"].get<std::string>();
    Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
    // The answer may come from any thread; it is written from the session's strand.
    auto self = shared_from_this();
    // Captures the session, keeping it alive until the answer arrives, and posts the reply to the
    // strand. The status is 200 even for an error, which travels in the envelope. No further
    // request is read on this connection until that reply is written.
    Responder respond = [self](Result<RawJson> answer) {
      net::post(self->stream_.get_executor(), [self, body = answer_envelope(answer)]() mutable {
        self->reply(http::status::ok, "application/json", std::move(body));
      });
    };
    server_.router.invoke(CallerContext{true, "main"}, name, std::move(args), std::move(respond));
  }

  // Answered on the spot with status 200; failures come back as an err envelope.
  void seam(const std::string& body) {
    Json req = Json::parse(body, nullptr, false);
    auto answer = [&]() -> Result<RawJson> {
      if (req.is_discarded() || !req.is_object() || !req.contains("op") || !req["op"].is_string()) {
        return make_error("invalid seam request");
      }
      const std::string op = req["op"].get<std::string>();
      if (op == "queue_dialog_answer") {
        // A missing dialog reads as null and fails the check below.
        const Json dialog = req.value("dialog", Json());
        if (!dialog.is_string() || (dialog != "open" && dialog != "save")) {
          return make_error("dialog must be \"open\" or \"save\"");
        }
        std::optional<std::string> path;
        // An absent or null path queues a cancel; any other non-text value is refused.
        if (req.contains("path") && req["path"].is_string()) path = req["path"].get<std::string>();
        else if (req.contains("path") && !req["path"].is_null()) return make_error("path must be text or null");
        server_.facilities.queue_dialog_answer(dialog == "open" ? DialogKind::Open : DialogKind::Save,
                                               std::move(path));
        return raw_null();
      }
      if (op == "set_clipboard_text") {
        if (!req.contains("text") || !req["text"].is_string()) return make_error("text must be text");
        server_.facilities.set_clipboard_text(req["text"].get<std::string>());
        return raw_null();
      }
      if (op == "emit_event") {
        // Lets transport tests see an event travel without a broker.
        if (!req.contains("event") || !req["event"].is_string() || !req.contains("payload")) {
          return make_error("emit_event needs event and payload");
        }
        // The hub still drops the event unless some page listens for it.
        server_.hub.emit(req["event"].get<std::string>(), RawJson{dump_compact(req["payload"])});
        return raw_null();
      }
      return make_error("unknown seam op: " + op);
    }();
    reply(http::status::ok, "application/json", answer_envelope(answer));
  }

  // Replies as HTTP/1.1. The response is held by a shared_ptr captured in the write handler so it
  // outlives the async write. After the write the session reads the next request, or closes if
  // keep-alive is off or the status was 403.
  void reply(http::status status, std::string_view type, std::string body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::server, "morvo");
    res->set(http::field::content_type, type);
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("Referrer-Policy", "no-referrer");
    res->set("Content-Security-Policy", server_.assets.content_security_policy());
    res->keep_alive(keep_alive_ && status != http::status::forbidden);
    res->body() = std::move(body);
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) return self->close();
      self->read_request();
    });
  }

  // The head is written raw with no Content-Length, so the response never ends, and the ":
  // connected" comment reaches the client at once. From here the connection reads no further
  // requests: only watch_for_close reads, and all writes go through outbox_.
  void open_event_stream() {
    std::string head =
        "HTTP/1.1 200 OK\r\nServer: morvo\r\nContent-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n"
        ": connected\n\n";
    outbox_.push_back(std::make_shared<const std::string>(std::move(head)));
    server_.hub.add(std::static_pointer_cast<EventStream>(shared_from_this()));
    flush_events();
    watch_for_close();
    schedule_keep_alive();
  }

  // The client sends nothing on an event stream; a finished read means it left.
  void watch_for_close() {
    // Bytes the client sends are discarded into sink_; only the error on disconnect matters.
    stream_.socket().async_read_some(net::buffer(sink_),
                                     [self = shared_from_this()](beast::error_code ec, size_t) {
                                       if (ec) return self->close();
                                       self->watch_for_close();
                                     });
  }

  // The timer is created once and re-armed after each tick. close cancels it, and the aborted wait
  // ends the chain.
  void schedule_keep_alive() {
    if (!keep_alive_timer_) keep_alive_timer_.emplace(stream_.get_executor());
    keep_alive_timer_->expires_after(kKeepAliveInterval);
    keep_alive_timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      // Keep-alive lines, like the stream head, bypass queued_bytes_, which is why flush_events
      // clamps its subtraction.
      self->outbox_.push_back(std::make_shared<const std::string>(": keep-alive\n\n"));
      self->flush_events();
      self->schedule_keep_alive();
    });
  }

  void flush_events() {
    // writing_ allows only one async_write on the socket at a time; the completion handler then
    // writes the next queued message.
    if (writing_ || outbox_.empty() || closed_) return;
    writing_ = true;
    auto message = outbox_.front();
    // Capturing message keeps the buffer alive until the write finishes.
    net::async_write(stream_.socket(), net::buffer(*message),
                     [self = shared_from_this(), message](beast::error_code ec, size_t) {
                       self->writing_ = false;
                       if (ec) return self->close();
                       self->queued_bytes_ -= std::min(self->queued_bytes_, message->size());
                       self->outbox_.pop_front();
                       self->flush_events();
                     });
  }

  // Runs once, and shutdown and close errors are ignored. After it, push and flush_events do
  // nothing, and pending reads and writes complete with errors.
  void close() {
    if (closed_) return;
    closed_ = true;
    if (keep_alive_timer_) keep_alive_timer_->cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Server& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = false;
  bool closed_ = false;
  bool writing_ = false;
  size_t queued_bytes_ = 0;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  std::optional<net::steady_timer> keep_alive_timer_;
  char sink_[256];
};

// Each socket gets its own strand, and the loop re-arms even after an accept error. The captured
// references stay valid because run_serve_transport does not return while the io_context runs.
void accept_loop(tcp::acceptor& acceptor, net::io_context& ioc, Server& server) {
  acceptor.async_accept(net::make_strand(ioc), [&](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket), server)->start();
    accept_loop(acceptor, ioc, server);
  });
}

}  // namespace

int run_serve_transport(Core& core, const ServeOptions& options, std::FILE* out) {
  net::io_context ioc;
  tcp::acceptor acceptor(ioc);
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options.port);
  // Each setup step runs only if the previous one succeeded; the first error is reported and the
  // function answers 1.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "morvo: cannot listen on 127.0.0.1:%u: %s\n", options.port, ec.message().c_str());
    return 1;
  }
  // Read back because port 0 lets the system choose the port.
  const uint16_t port = acceptor.local_endpoint().port();

  // Lives as long as the process, which ends with _exit.
  auto* server = new Server(core, AssetProvider::embedded());
  server->token = hex(random_bytes(32));
  server->host = "127.0.0.1:" + std::to_string(port);
  server->origin = "http://" + server->host;
  core.app.events = &server->hub;

  net::signal_set signals(ioc, SIGINT, SIGTERM);
  // Flushes out and ends the process with status 0 straight from the handler.
  signals.async_wait([out](beast::error_code, int) {
    std::fflush(out);
    _exit(0);
  });

  accept_loop(acceptor, ioc, *server);
  // Printed as the first line on out once the listener is armed; the token travels in the URL
  // fragment.
  std::fprintf(out, "http://%s/#token=%s\n", server->host.c_str(), server->token.c_str());
  std::fflush(out);

  std::vector<std::thread> threads;
  // Three extra threads plus the calling one run the io_context, and strands keep each session's
  // handlers serial.
  for (int i = 0; i < 3; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  return 0;
}

}  // namespace morvo
