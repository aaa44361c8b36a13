// What the TEE step's tests and benchmark read of a serving TEE: a file
// whole, a process of the serving group, a client run's output, and a
// connection of their own to the client socket.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace serving_tee {

inline std::string read_file(std::string const &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs command through the shell: its exit status (-1 when it did not
// exit) and what it printed on either output.
inline std::pair<int, std::string> shell(std::string const &command) {
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = pipe ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The process of the TEE serving from the run folder run whose command
// line names program, or -1.
inline pid_t process(std::string const &run, std::string const &program) {
  pid_t group = pid_t(atoi(read_file(run + "/tee/serving.pid").c_str()));
  DIR *d = opendir("/proc");
  pid_t found = -1;
  while (dirent *e = d ? readdir(d) : nullptr) {
    pid_t pid = pid_t(atoi(e->d_name));
    if (pid <= 0 || getpgid(pid) != group) continue;
    if (read_file("/proc/" + std::string(e->d_name) + "/cmdline").find(program) != std::string::npos) found = pid;
  }
  if (d) closedir(d);
  return found;
}

// The loader's line on a TA that ended through its quit (its destroy entry
// point run): only that exit value. A TA killed (by the loader or from
// outside) also gets a "quit" line, with another exit value.
inline std::string clean_quit(std::string const &uuid) { return "ZTA[" + uuid + "] quit, exit value 0xdead\n"; }

// How often what stands in text.
inline size_t count(std::string const &text, std::string const &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The log at path once it holds line n times, or as it is after 30 s (the
// log relay may bring lines late; a generous bound).
inline std::string log_holding(std::string const &path, std::string const &line, size_t n) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text = read_file(path);
    if (count(text, line) >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return text;
}

// Whether the log at path holds line past its first from bytes, once it
// does or as it is after 60 s (a generous bound on the relay of a line the
// test waits for).
inline bool log_shows(std::string const &path, std::string const &line, size_t from) {
  for (int i = 0; i < 600; ++i) {
    if (read_file(path).find(line, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return read_file(path).find(line, from) != std::string::npos;
}

// Whether a file is at path, once it is or as it is after 60 s (a
// generous bound on a peer making it).
inline bool file_shows(std::string const &path) {
  for (int i = 0; i < 600 && access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return access(path.c_str(), F_OK) == 0;
}

// The result blocks of a client run, one per call, each from its "ret "
// line on.
inline std::vector<std::string> blocks(std::string const &out) {
  std::vector<std::string> all;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ret ", 0) == 0 || all.empty()) all.emplace_back();
    all.back() += line + "\n";
  }
  return all;
}

// A connection of its own to the client socket at path, made byte by byte
// as a foreign client makes it: the sessions it opens are its own until
// it ends. An answer not come within limit_s seconds is taken as none.
class Client_socket {
 public:
  explicit Client_socket(std::string const &path, long limit_s = 60)
      : fd_(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    timeval limit{limit_s, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client_socket() {
    if (fd_ >= 0) close(fd_);
  }
  Client_socket(Client_socket const &) = delete;
  Client_socket &operator=(Client_socket const &) = delete;

  // Sends msg; the answer, at most most bytes of it, or "" when none came
  // within the limit or it is shorter than least.
  std::string call(std::string const &msg, size_t least, size_t most) {
    std::string answer(most, '\0');
    ssize_t n = -1;
    if (fd_ >= 0 && send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) == ssize_t(msg.size()))
      n = recv(fd_, &answer[0], answer.size(), 0);
    return n >= ssize_t(least) ? answer.substr(0, size_t(n)) : "";
  }
  // Sends msg and waits until its answer is there, without taking it.
  bool send_unread(std::string const &msg) {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) == ssize_t(msg.size()) &&
           poll(&p, 1, 60000) == 1;
  }

 private:
  int fd_;
};

}  // namespace serving_tee
