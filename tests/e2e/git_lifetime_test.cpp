// What git leaves running once oz is done with it: nothing, however the run ends. A git server
// on 127.0.0.1 that takes a connection and never answers, or sends progress for ever, keeps git's
// http helpers busy; after each way oz ends, the test looks for git processes of its sandbox (its
// HOME in their environment) that still run. And a login git asks for on the terminal still
// reaches it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

std::string pkt(const std::string& payload) {
  char length[5];
  std::snprintf(length, sizeof length, "%04zx", payload.size() + 4);
  return length + payload;
}

bool sendAll(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A git server over http that misbehaves in one way, each connection served on a thread of its
// own until the client closes it or the server ends.
class GitServer {
 public:
  enum class Mode {
    Stall,    // takes the connection and never answers
    Dribble,  // answers as a git server would, then sends "Counting objects" for ever
    Login,    // wants a login; once given one, the repository is not found
  };

  explicit GitServer(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptAll(); });
  }
  ~GitServer() {
    stop_ = true;
    acceptor_.join();
    const std::lock_guard hold(lock_);
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
  }
  GitServer(const GitServer&) = delete;
  GitServer& operator=(const GitServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/r.git"; }
  int accepted() const { return accepted_; }
  int open() const { return open_; }  // connections the client has not closed
  std::string login() const {
    const std::lock_guard hold(lock_);
    return login_;
  }

 private:
  void acceptAll() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      ++open_;
      const std::lock_guard hold(lock_);
      connections_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
        --open_;
      });
    }
  }

  // Waits for `fd` to be readable; false once the server ends or the client has gone.
  bool readable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  // One request's head and body; false when the connection ends first.
  bool request(int fd, std::string& pending, std::string& head, std::string& body) const {
    char buffer[4096];
    auto more = [&] {
      if (!readable(fd)) return false;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<size_t>(n));
      return true;
    };
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return false;
    }
    head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    const std::string fields = lower(head);
    size_t length = 0;
    if (const size_t at = fields.find("content-length:"); at != std::string::npos) {
      length = std::stoul(fields.substr(at + 15));
    } else if (fields.find("transfer-encoding: chunked") != std::string::npos) {
      while ((end = pending.find("\r\n0\r\n\r\n")) == std::string::npos) {
        if (!more()) return false;
      }
      length = end + 7;
    }
    while (pending.size() < length) {
      if (!more()) return false;
    }
    body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
  }

  void serve(int fd) {
    if (mode_ == Mode::Stall) {
      char buffer[4096];
      while (readable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      return;
    }
    const std::string commit(40, '1');
    std::string pending;
    std::string head;
    std::string body;
    while (request(fd, pending, head, body)) {
      std::string type;
      std::string content;
      std::string status = "200 OK";
      if (mode_ == Mode::Login) {
        status = "401 Unauthorized";
        if (const size_t at = lower(head).find("\r\nauthorization: basic ");
            at != std::string::npos) {
          const size_t from = at + 23;
          const std::lock_guard hold(lock_);
          login_ = head.substr(from, head.find("\r\n", from) - from);
          status = "404 Not Found";
        }
      } else if (head.starts_with("GET ")) {
        type = "application/x-git-upload-pack-advertisement";
        content = pkt("# service=git-upload-pack\n") + "0000" +
                  pkt(commit + " HEAD" + std::string(1, '\0') +
                      "side-band-64k shallow symref=HEAD:refs/heads/main\n") +
                  pkt(commit + " refs/heads/main\n") + "0000";
      } else if (body.find("done") == std::string::npos) {
        type = "application/x-git-upload-pack-result";
        content = "0000";  // no shallow lines
      } else {
        // The pack never comes: only its progress, every fifth of a second.
        std::string stream =
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-git-upload-pack-result"
            "\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (int n = 0; !stop_; ++n) {
          const std::string piece = (n == 0 ? "0000" + pkt("NAK\n") : "") +
                                    pkt("\2Counting objects: " + std::to_string(n) + "\r");
          std::ostringstream chunk;
          chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
          if (!sendAll(fd, stream + chunk.str())) return;
          stream.clear();
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return;
      }
      std::string response =
          "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n";
      if (status.starts_with("401")) response += "WWW-Authenticate: Basic realm=\"r\"\r\n";
      if (!type.empty()) response += "Content-Type: " + type + "\r\n";
      if (!sendAll(fd, response + "\r\n" + content)) return;
    }
  }

  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::vector<std::thread> connections_;
  std::string login_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class GitLifetimeTest : public OzTest {
 protected:
  void SetUp() override { fs::create_directories(sb.home + "/.oz"); }
  ~GitLifetimeTest() override {
    // A failed test leaves nothing running behind it either.
    for (const auto& [pid, command] : gitProcesses()) ::kill(pid, SIGKILL);
  }
  void network(int timeout) {
    writeText(settingsFile(),
              "{\"network\": {\"timeout\": " + std::to_string(timeout) + ", \"retry\": -1}}");
  }

  // The git processes of this sandbox still running, with their command lines. Other tests and
  // other programs run git on the same machine; only this sandbox's have its HOME.
  std::vector<std::pair<pid_t, std::string>> gitProcesses() const {
    std::vector<std::pair<pid_t, std::string>> found;
    const std::string mark = std::string(1, '\0') + "HOME=" + sb.home + std::string(1, '\0');
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string dir = "/proc/" + name;
      std::string command = readAll(dir + "/cmdline");
      const std::string program = command.substr(0, command.find('\0'));
      if (!program.substr(program.rfind('/') + 1).starts_with("git")) continue;
      if (('\0' + readAll(dir + "/environ")).find(mark) == std::string::npos) continue;
      const std::string stat = readAll(dir + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") continue;
      std::replace(command.begin(), command.end(), '\0', ' ');
      found.emplace_back(std::stoi(name), command);
    }
    return found;
  }

  // Waits a while for the git processes and the server's connections to end, and expects none
  // left.
  void expectNothingLeft(const GitServer& server, const std::string& how) const {
    for (int i = 0; i < 500 && (!gitProcesses().empty() || server.open() > 0); ++i) {
      ::usleep(10000);
    }
    std::string left;
    for (const auto& [pid, command] : gitProcesses()) {
      left += std::to_string(pid) + " " + command + "\n";
    }
    EXPECT_EQ(left, "") << how;
    EXPECT_EQ(server.open(), 0) << how << ": connections still open";
  }
};

TEST_F(GitLifetimeTest, AStalledCloneLeavesNoGitBehindHoweverOzEnds) {
  {
    GitServer server(GitServer::Mode::Stall);
    network(1);
    RunResult r = sb.oz({"install", server.url()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(" made no progress for 1 s (network.timeout)\n"), std::string::npos)
        << r.err;
    EXPECT_GE(server.accepted(), 1);
    expectNothingLeft(server, "after the stall");
  }
  for (int sig : {SIGTERM, SIGKILL}) {
    GitServer server(GitServer::Mode::Stall);
    network(600);
    Background oz = sb.startOz({"install", server.url()});
    for (int i = 0; i < 3000 && server.accepted() == 0; ++i) ::usleep(10000);
    ASSERT_GE(server.accepted(), 1) << oz.err();
    oz.signal(sig);
    EXPECT_EQ(oz.wait(std::chrono::seconds(30)).exitCode, 128 + sig);
    expectNothingLeft(server, strsignal(sig));
  }
}

// The progress never stops, so the stall clock never runs out: the limit on a whole run does.
TEST_F(GitLifetimeTest, AServerThatSendsProgressForEverIsCutOff) {
  GitServer server(GitServer::Mode::Dribble);
  network(1);
  RunResult r = sb.startOz({"install", server.url()}).wait(std::chrono::seconds(90));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(": git clone took longer than 30 s\n"), std::string::npos) << r.err;
  expectNothingLeft(server, "after the limit");
}

// oz in a terminal of its own, as a shell starts it: git asks there for a user name and a password,
// and what is typed reaches the server.
TEST_F(GitLifetimeTest, GitAsksForALoginOnTheTerminal) {
  GitServer server(GitServer::Mode::Login);
  network(10);
  sb.unsetEnv("GIT_TERMINAL_PROMPT");
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string side = ::ptsname(terminal);
  std::vector<std::string> envText;
  for (const auto& [name, value] : sb.env()) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string binary = OZ_BINARY;
  const std::string install = "install";
  const std::string url = server.url();
  std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>(install.c_str()),
                          const_cast<char*>(url.c_str()), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int fd = ::open(side.c_str(), O_RDWR);  // becomes the session's terminal
    if (fd < 0 || ::dup2(fd, 0) < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);

  std::string screen;
  size_t answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // the last holder of the terminal's other side has closed it
    screen.append(buffer, static_cast<size_t>(n));
    // Each prompt is answered once it shows: git discards what was typed before it asks for
    // the password.
    for (size_t at = screen.find(" for 'http", answered); at != std::string::npos;
         at = screen.find(" for 'http", answered)) {
      answered = at + 1;
      const bool user = at >= 8 && screen.compare(at - 8, 8, "Username") == 0;
      (void)!::write(terminal, user ? "user\n" : "secret\n", user ? 5 : 7);
    }
  }
  int status = 0;
  if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << screen;
  EXPECT_NE(screen.find("Username for 'http://127.0.0.1"), std::string::npos) << screen;
  EXPECT_EQ(server.login(), "dXNlcjpzZWNyZXQ=") << screen;  // "user:secret"
}

}  // namespace
}  // namespace oz::test
