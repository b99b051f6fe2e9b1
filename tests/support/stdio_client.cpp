/*
 * Runs the morvo binary with --stdio as a child process and talks to it over two pipes. JSON
 * requests go to the child's stdin one per line, and its stdout is read back line by line.
 * read_line keeps partial reads in buffer_, and stash files each parsed line either under its
 * integer id in answers_ or, when it has none, in others_. This lets wait_answer and next_other
 * read past messages meant for the other and still find them later. finish closes stdin and reaps
 * the child; if finish has not done so, the destructor kills and reaps it.
 */
#include "support/stdio_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace morvo::testing {

namespace {

// An entry in `extra` replaces any inherited variable with the same name, which is the text before
// the first '='. Example: with environ {PATH=/bin, HOME=/h} and extra {HOME=/t}, the result is
// {PATH=/bin, HOME=/t}.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) replaced |= x.substr(0, x.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

StdioClient::StdioClient(std::vector<std::string> env) {
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps the raw pipe ends out of the child. Only the dup2 copies on descriptors 0 and
  // 1 survive exec, since dup2 clears close-on-exec on its target. Descriptor 2 is inherited
  // unchanged.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // envp points into the strings held by envs, so envs must outlive the posix_spawn call.
  std::vector<std::string> envs = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = MORVO_BINARY;
  std::string flag = "--stdio";
  char* argv[] = {binary.data(), flag.data(), nullptr};
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    throw std::runtime_error("cannot start " + binary);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends of both pipes. Closing to_child_ then gives the child end of
  // input, and reads on from_child_ see EOF once the child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  // With SIGPIPE ignored, writing to an exited child makes write fail, so send_line throws instead
  // of the test process being killed.
  signal(SIGPIPE, SIG_IGN);
}

// After a successful finish, pid_ is -1, so the kill is skipped and only the read end is closed.
StdioClient::~StdioClient() {
  if (to_child_ >= 0) close(to_child_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (from_child_ >= 0) close(from_child_);
}

void StdioClient::send_line(const std::string& line) {
  std::string data = line + "\n";
  size_t off = 0;
  // write may accept fewer bytes than offered, so this loop continues from the offset until the
  // whole line and its newline are written.
  while (off < data.size()) {
    ssize_t n = write(to_child_, data.data() + off, data.size() - off);
    if (n <= 0) throw std::runtime_error("write to morvo failed");
    off += static_cast<size_t>(n);
  }
}

int StdioClient::send(const std::string& cmd, const nlohmann::ordered_json& args) {
  // Ids count up from 1 in the order of send calls; send_line does not use one.
  const int id = next_id_++;
  nlohmann::ordered_json request = {{"id", id}, {"cmd", cmd}, {"args", args}};
  send_line(request.dump());
  return id;
}

bool StdioClient::read_line(std::string& line, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // A line already in the buffer is returned before any new read. Bytes past its newline stay in
    // buffer_ for the next call.
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{from_child_, POLLIN, 0};
    // A poll timeout (0) or failure (-1, such as an interrupt) loops back. The time left is then
    // recomputed, so the loop ends at the deadline.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(from_child_, chunk, sizeof chunk);
    // A read of 0 means the child closed its stdout.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void StdioClient::stash(nlohmann::ordered_json message) {
  // A later message with the same id replaces an earlier one that was not yet taken.
  if (message.contains("id") && message["id"].is_number_integer()) {
    const int id = message["id"].get<int>();
    answers_[id] = std::move(message);
  } else {
    others_.push_back(std::move(message));
  }
}

// Answers already stashed by other calls are checked first. The method throws if the deadline
// passes or the child's output ends, and parse throws on a line that is not JSON.
nlohmann::ordered_json StdioClient::wait_answer(int id, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto it = answers_.find(id);
    if (it != answers_.end()) {
      auto answer = std::move(it->second);
      answers_.erase(it);
      return answer;
    }
    std::string line;
    if (!read_line(line, deadline)) {
      throw std::runtime_error("no answer for request " + std::to_string(id));
    }
    stash(nlohmann::ordered_json::parse(line));
  }
}

nlohmann::ordered_json StdioClient::call(const std::string& cmd, const nlohmann::ordered_json& args) {
  return wait_answer(send(cmd, args));
}

std::optional<nlohmann::ordered_json> StdioClient::next_other(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Unlike wait_answer, this returns nullopt on timeout or end of output. Answers read while
  // waiting are kept in answers_.
  while (others_.empty()) {
    std::string line;
    if (!read_line(line, deadline)) return std::nullopt;
    stash(nlohmann::ordered_json::parse(line));
  }
  // Messages come out oldest first.
  auto message = std::move(others_.front());
  others_.erase(others_.begin());
  return message;
}

int StdioClient::finish(std::chrono::seconds timeout) {
  // Closing stdin is the child's signal that input has ended. Setting -1 stops the destructor from
  // closing it again.
  close(to_child_);
  to_child_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // A signal death is mapped the way a shell reports it: for example, SIGKILL (9) gives 128 +
      // 9 = 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pid_ stays set here, so the destructor will still kill and reap the child.
  throw std::runtime_error("morvo did not end after end of input");
}

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place and creates the directory, so `pattern` then holds the
  // real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "morvo-t.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace morvo::testing
