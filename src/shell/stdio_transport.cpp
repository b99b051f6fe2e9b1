#include "shell/stdio_transport.h"

#include <fcntl.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <initializer_list>

#include "lib/dispatch.h"

namespace morvo {

namespace {

// Serialises whole lines onto the output; answers and events come from any thread.
class LineWriter final : public EventSink {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}

  // Writes the pieces as one line; large answers are not copied into a line first.
  void write_line(std::initializer_list<std::string_view> pieces) {
    std::lock_guard lock(mu_);
    for (std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  void emit(std::string_view event, const RawJson& payload) override {
    std::string line = "{\"event\":";
    append_json_string(line, event);
    line += ",\"payload\":";
    line += payload.text;
    line += "}";
    write_line({line});
  }

 private:
  std::mutex mu_;
  std::FILE* out_;
};

// Counts answers still owed, so end of input can wait for them.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t count_ = 0;
};

void write_answer(LineWriter& writer, const std::string& id_text, const Result<RawJson>& answer) {
  const std::string head = "{\"id\":" + id_text;
  if (answer.ok()) {
    writer.write_line({head, ",\"ok\":", answer.value().text, "}"});
  } else {
    std::string err;
    append_json_string(err, answer.error_text());
    writer.write_line({head, ",\"err\":", err, "}"});
  }
}

bool read_line(std::FILE* in, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

}  // namespace

void run_stdio_transport(Core& core, std::FILE* in, std::FILE* out) {
  // A larger pipe lets a reader take a 100 MB answer in far fewer wake-ups;
  // not a pipe, or not allowed: the default stays.
  (void)fcntl(fileno(out), F_SETPIPE_SZ, 1 << 20);
  auto writer = std::make_shared<LineWriter>(out);
  auto pending = std::make_shared<Pending>();
  core.app.events = writer.get();

  std::string line;
  while (read_line(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded() || !request.is_object()) {
      write_answer(*writer, "null", make_error("invalid request: not a JSON object"));
      continue;
    }
    const std::string id_text = request.contains("id") ? dump_compact(request["id"]) : "null";
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      write_answer(*writer, id_text, make_error("invalid request: missing \"cmd\""));
      continue;
    }
    const std::string name = cmd->get<std::string>();
    Json args = request.contains("args") ? std::move(request["args"]) : Json::object();

    pending->add();
    Responder respond = [writer, pending, id_text](Result<RawJson> answer) {
      write_answer(*writer, id_text, answer);
      pending->done();
    };
    if (!command_dispatch(core, name, std::move(args), respond)) {
      respond(make_error(command_not_found_text(name)));
    }
  }
  pending->wait_all();
  core.app.events = nullptr;
}

}  // namespace morvo
