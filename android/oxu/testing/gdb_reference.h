// gdb's view of a crash, the independent reference of the crash tests:
// the signal and the function names of the frames, innermost first.
#ifndef OXU_TESTING_GDB_REFERENCE_H_
#define OXU_TESTING_GDB_REFERENCE_H_

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace oxu_test {

struct GdbCrash {
  std::string signal;                // "SIGSEGV"
  std::vector<std::string> functions;
};

inline GdbCrash GdbOutput(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (pipe) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe.get())) > 0) out.append(buf, n);
  }
  GdbCrash crash;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("received signal (SIG[A-Z]+)"))) crash.signal = m[1];
  std::regex frame(R"(#\d+\s+(?:0x[0-9a-f]+ in )?([A-Za-z_][A-Za-z0-9_]*) \()");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), frame); it != std::sregex_iterator();
       ++it) {
    crash.functions.push_back((*it)[1]);
  }
  return crash;
}

// Runs program under gdb until it dies.
inline GdbCrash GdbRun(const std::string& program) {
  return GdbOutput("gdb -nx -batch -ex run -ex bt '" + program + "' 2>&1 </dev/null");
}

}  // namespace oxu_test

#endif  // OXU_TESTING_GDB_REFERENCE_H_
