// What the TEE step's tests and benchmark read of a serving TEE: a file
// whole, and a process of the serving group.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace serving_tee {

inline std::string read_file(std::string const &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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

}  // namespace serving_tee
