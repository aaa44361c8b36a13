// The loader's log as a session test reads it.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// The loader's log while it lives: what this process writes to its
// standard output, in a file of its own.
class Log_file {
 public:
  Log_file() {
    char path[] = "/tmp/loader-log-XXXXXX";
    fd_ = mkstemp(path);
    if (fd_ >= 0) unlink(path);
    fflush(stdout);
    saved_ = dup(1);
    if (fd_ >= 0) dup2(fd_, 1);
  }
  ~Log_file() {
    fflush(stdout);
    if (saved_ >= 0) dup2(saved_, 1);
    if (saved_ >= 0) close(saved_);
    if (fd_ >= 0) close(fd_);
  }
  Log_file(Log_file const &) = delete;
  Log_file &operator=(Log_file const &) = delete;
  bool ok() const { return fd_ >= 0 && saved_ >= 0; }
  std::string text() const {
    fflush(stdout);
    std::string out;
    char buf[4096];
    for (off_t at = 0;; at += 4096) {
      ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  size_t count(std::string const &line) const {
    std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++n;
    return n;
  }

 private:
  int fd_ = -1, saved_ = -1;
};
