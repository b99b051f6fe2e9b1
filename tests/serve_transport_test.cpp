// Drives `morvo --serve` over real sockets, as a browser would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>

#include "support/stdio_client.h"

namespace morvo {
namespace {

using testing::TempDir;

// A status of 0 with an empty head and body means no well-formed HTTP response arrived, whether
// from a failed connect or an unparsable reply.
struct HttpResponse {
  int status = 0;
  std::string head;
  std::string body;
};

int connect_to(int port) {
  // SOCK_CLOEXEC keeps the socket from being inherited across an exec.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // Returns -1 on a failed connect; callers check for a negative value.
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would kill the test. On error the loop stops silently, and the response checks report the
    // failure.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads until `until` appears in what was read, or EOF, or the deadline.
std::string read_until(int fd, const std::string& until, std::chrono::milliseconds timeout) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // An empty marker means read until EOF or the deadline. The remaining time is recomputed on each
  // pass, so the whole wait never exceeds timeout.
  while (until.empty() || got.find(until) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

class ServeProcess {
 public:
  ServeProcess() {
    // If the pipe cannot be made, port_ stays 0 and the fixture's SetUp fails every test.
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string home = tmp_.path();
    pid_ = ::fork();
    // In the child, stdout goes into the pipe, and HOME and the XDG folders point into the
    // temporary folder. The server therefore starts with no saved data, which is why
    // load_connections answers an empty list.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
      ::execl(MORVO_BINARY, MORVO_BINARY, "--serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Only the first line of output is read, for up to 30 seconds; it must be the URL with a
    // 64-digit hex token.
    std::string line = read_until(out[0], "\n", std::chrono::seconds(30));
    ::close(out[0]);
    std::smatch m;
    static const std::regex kUrl(R"(^http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})\n)");
    // If the line does not match, port_ stays 0 and token_ stays empty.
    if (std::regex_search(line, m, kUrl)) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sends one request (Connection: close) and reads the whole response.
  HttpResponse request(const std::string& method, const std::string& target, const std::string& headers,
                       const std::string& body = "") const {
    int fd = connect_to(port_);
    if (fd < 0) return {};
    // Connection: close makes the server end the connection after one response, which lets
    // read_until with an empty marker stop at EOF.
    std::string req = method + " " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n";
    // A POST always carries a Content-Length, even a zero one, so an empty body is still well
    // formed.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    send_all(fd, req);
    std::string raw = read_until(fd, "", std::chrono::seconds(30));
    ::close(fd);
    HttpResponse r;
    size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
    // The status is the three characters after "HTTP/1.1 "; the body starts after the blank line
    // that ends the head.
    r.status = std::stoi(raw.substr(9, 3));
    r.head = raw.substr(0, end);
    r.body = raw.substr(end + 4);
    return r;
  }

  std::string auth() const { return "Authorization: Bearer " + token_ + "\r\n"; }
  std::string own_host() const { return "Host: " + host() + "\r\n"; }

  HttpResponse invoke(const std::string& json) const {
    return request("POST", "/ipc/invoke", own_host() + auth() + "Content-Type: application/json\r\n", json);
  }

 private:
  TempDir tmp_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

class ServeTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(server_.port(), 0) << "morvo --serve printed no URL"; }
  ServeProcess server_;
};

TEST_F(ServeTransportTest, RefusesMissingTokenForeignHostAndForeignOrigin) {
  const std::string body = R"({"cmd":"load_connections","args":{}})";
  const std::string h = server_.own_host();
  const struct {
    const char* what;
    std::string method, target, headers;
  } cases[] = {
      {"no token", "POST", "/ipc/invoke", h},
      {"wrong token", "POST", "/ipc/invoke", h + "Authorization: Bearer " + std::string(64, '0') + "\r\n"},
      {"token as query", "GET", "/ipc/events?token=" + server_.token(), h},
      {"foreign host", "POST", "/ipc/invoke", "Host: evil.example:" + std::to_string(server_.port()) + "\r\n" +
                                                  server_.auth()},
      {"localhost host", "POST", "/ipc/invoke", "Host: localhost:" + std::to_string(server_.port()) + "\r\n" +
                                                    server_.auth()},
      {"no host", "POST", "/ipc/invoke", server_.auth()},
      {"foreign origin", "POST", "/ipc/invoke", h + server_.auth() + "Origin: http://evil.example\r\n"},
      {"null origin", "POST", "/ipc/invoke", h + server_.auth() + "Origin: null\r\n"},
      {"foreign host for a page", "GET", "/index.html", "Host: attacker.test\r\n"},
      {"foreign origin for a page", "GET", "/", h + "Origin: http://attacker.test\r\n"},
  };
  for (const auto& c : cases) {
    auto r = server_.request(c.method, c.target, c.headers, c.method == "POST" ? body : "");
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_EQ(r.head.find("Access-Control-"), std::string::npos) << c.what;
  }
}

TEST_F(ServeTransportTest, InvokeRoundTripsCoreAndFacilityCommands) {
  auto r = server_.request("POST", "/ipc/invoke",
                           server_.own_host() + server_.auth() + "Origin: http://" + server_.host() + "\r\n",
                           R"({"cmd":"load_connections","args":{}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":[]})");
  EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(r.head.find("Access-Control-"), std::string::npos);

  // An unknown command, a command the ACL denies and a path outside the allowed set each get their
  // own error text inside a 200 JSON body. A body that is not JSON gets status 400 instead.
  EXPECT_EQ(server_.invoke(R"({"cmd":"no_such","args":{}})").body, R"({"err":"Command no_such not found"})");
  EXPECT_EQ(server_.invoke(R"({"cmd":"fs|remove","args":{}})").body,
            R"({"err":"Command fs|remove not allowed by ACL"})");
  EXPECT_EQ(server_.invoke(R"({"cmd":"fs|read_text_file","args":{"path":"/etc/hostname"}})").body,
            R"({"err":"forbidden path: /etc/hostname"})");
  EXPECT_EQ(server_.invoke("not json").status, 400);
}

TEST_F(ServeTransportTest, SeamAnswersDialogsAndClipboard) {
  // The seam route lets the test queue dialog answers, set the clipboard and emit events; it needs
  // the token like invoke does.
  auto seam = [&](const std::string& json) {
    return server_.request("POST", "/ipc/seam", server_.own_host() + server_.auth(), json).body;
  };
  // With nothing queued the dialog command fails, and once an answer is queued it returns that
  // path.
  EXPECT_EQ(server_.invoke(R"({"cmd":"dialog|open","args":{}})").body, R"({"err":"no dialog answer queued"})");
  EXPECT_EQ(seam(R"({"op":"queue_dialog_answer","dialog":"open","path":"/etc/hostname"})"), R"({"ok":null})");
  EXPECT_EQ(seam(R"({"op":"set_clipboard_text","text":"SELECT 1"})"), R"({"ok":null})");
  EXPECT_EQ(server_.invoke(R"({"cmd":"dialog|open","args":{}})").body, R"({"ok":"/etc/hostname"})");
  // The picked file is now readable, as a dialog pick makes it.
  EXPECT_EQ(server_.invoke(R"({"cmd":"fs|read_text_file","args":{"path":"/etc/hostname"}})").body.rfind("{\"ok\":", 0), 0u);
  EXPECT_EQ(server_.invoke(R"({"cmd":"clipboard-manager|read_text","args":{}})").body, R"({"ok":"SELECT 1"})");
  // Without the token the seam route is refused as well.
  EXPECT_EQ(server_.request("POST", "/ipc/seam", server_.own_host(), "{}").status, 403);
}

TEST_F(ServeTransportTest, EventStreamDeliversEventsWhileAPageListens) {
  int fd = connect_to(server_.port());
  ASSERT_GE(fd, 0);
  // A raw socket is kept open because the event stream does not end. The reply head is read up to
  // the ": connected" comment line the server sends first.
  send_all(fd, "GET /ipc/events HTTP/1.1\r\n" + server_.own_host() + server_.auth() + "\r\n");
  std::string head = read_until(fd, ": connected\n\n", std::chrono::seconds(10));
  ASSERT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;

  const std::string emit = R"({"op":"emit_event","event":"mqtt-message","payload":{"topic":"a/b","n":12345678901234567890}})";
  auto seam = [&](const std::string& json) {
    return server_.request("POST", "/ipc/seam", server_.own_host() + server_.auth(), json).body;
  };
  // Nobody listens yet: nothing is sent.
  EXPECT_EQ(seam(emit), R"({"ok":null})");
  // Nothing containing "event:" may arrive within 300 ms while no listener is registered.
  EXPECT_EQ(read_until(fd, "event:", std::chrono::milliseconds(300)).find("event:"), std::string::npos);

  // Registering listener id 1 for the event name is what makes later emits reach the stream.
  EXPECT_EQ(server_.invoke(R"({"cmd":"core:event|listen","args":{"event":"mqtt-message","id":1}})").body,
            R"({"ok":1})");
  EXPECT_EQ(seam(emit), R"({"ok":null})");
  std::string got = read_until(fd, "}\n\n", std::chrono::seconds(10));
  // 12345678901234567890 is larger than int64_t allows, yet it must appear in the data line
  // exactly as sent.
  EXPECT_NE(got.find("event: mqtt-message\ndata: {\"topic\":\"a/b\",\"n\":12345678901234567890}\n\n"),
            std::string::npos)
      << got;
  ::close(fd);
}

TEST_F(ServeTransportTest, ServesThePageWithItsPolicy) {
  auto page = server_.request("GET", "/", server_.own_host());
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos);
  // The policy allows scripts from the same origin plus inline scripts matched by a sha256 hash;
  // only the start of that directive is checked.
  EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'; script-src 'self' 'sha256-"),
            std::string::npos);
  EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos);
  // Any other GET path, query included, is answered with the same page body; a method other than
  // GET is refused with 405.
  auto deep = server_.request("GET", "/some/deep/link?x=1", server_.own_host());
  EXPECT_EQ(deep.body, page.body);
  EXPECT_EQ(server_.request("DELETE", "/index.html", server_.own_host()).status, 405);
}

}  // namespace
}  // namespace morvo
