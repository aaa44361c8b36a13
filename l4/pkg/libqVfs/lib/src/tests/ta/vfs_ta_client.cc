// The normal world's client of the TA tests: runs scenarios side by side,
// each on its own thread, part of the parameter pool and driver channel
// (the normal world's client library), one line a step, writing one result
// line per step to its OUT:
//   vfs_ta_client SCENARIO OUT [SCENARIO OUT]...
// "open" opens a session to the test TA (...0f85), "open XX" to its build
// under the built-in test UUID whose last octet is XX (hexadecimal):
// "open <ret> <origin>"; "close" closes the session ("close <ret>
// <origin>"). Scenarios mark their progress in files: "touch PATH" makes
// PATH ("touched"), "await PATH" waits until it exists ("found"), "until
// PATH LINE" runs LINE again until PATH exists, at most kUntilRuns times
// ("<runs>" and each distinct result, parted by " | "). Any other line is
// a script line the TA runs (command 1): its result line, or "ret <ret>
// <origin>" when the call failed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_call.h"

namespace {

constexpr uint32_t kOutSize = 0x800;
constexpr int kUntilRuns = 20;
constexpr uint8_t kTestTa = 0x85;

std::string status(char const *what, nw_client_answer const &a) {
  if (a.status != NW_CLIENT_CARRIED_OUT) return std::string(what) + "-failed " + std::to_string(a.status);
  char b[64];
  snprintf(b, sizeof b, "%s %x %u", what, a.ret, a.origin);
  return b;
}

bool exists(std::string const &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class Scenario {
 public:
  explicit Scenario(unsigned part) : part_(part) {}

  std::string step(std::string const &l) {
    std::string const arg = l.substr(l.find(' ') + 1);
    if (l.rfind("touch ", 0) == 0) {
      FILE *f = fopen(arg.c_str(), "w");
      return f && fclose(f) == 0 ? "touched" : "touch-failed";
    }
    if (l.rfind("await ", 0) == 0) {
      while (!exists(arg)) usleep(10000);
      return "found";
    }
    if (l.rfind("until ", 0) == 0) {
      std::string const path = arg.substr(0, arg.find(' ')), line = arg.substr(arg.find(' ') + 1);
      std::set<std::string> seen;
      int runs = 0;
      for (; runs < kUntilRuns && !exists(path); ++runs) seen.insert(step(line));
      std::string r = std::to_string(runs);
      for (auto const &s : seen) r += " | " + s;
      return r;
    }
    nw_client_request r{};
    r.magic = NW_CLIENT_MAGIC;
    nw_client_answer a;
    std::string out;
    if (l == "open" || l.rfind("open ", 0) == 0) {
      r.cmd = NW_CLIENT_OPEN;
      uint8_t const uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                l == "open" ? kTestTa : uint8_t(strtoul(arg.c_str(), nullptr, 16))};
      memcpy(r.uuid, uuid, sizeof uuid);
      nw_client::call(part_, r, nullptr, &a, &out);
      session_ = a.status == NW_CLIENT_CARRIED_OUT && a.ret == 0 ? a.session : 0;
      return status("open", a);
    }
    r.session = session_;
    if (l == "close") {
      r.cmd = NW_CLIENT_CLOSE;
      nw_client::call(part_, r, nullptr, &a, &out);
      return status("close", a);
    }
    r.cmd = NW_CLIENT_INVOKE;
    r.func = 1;
    r.num_params = 2;
    r.params[0] = {NW_PARAM_MEM_IN, uint32_t(l.size()), 0, 0};
    r.params[1] = {NW_PARAM_MEM_OUT, kOutSize, 0, 0};
    nw_client::call(part_, r, reinterpret_cast<uint8_t const *>(l.data()), &a, &out);
    return a.status == NW_CLIENT_CARRIED_OUT && a.ret == 0 ? out : status("ret", a);
  }

 private:
  unsigned const part_;
  uint32_t session_ = 0;
};

void run(unsigned part, std::string const &scenario_path, std::string const &out_path, bool *ok) {
  std::ifstream scenario(scenario_path);
  FILE *out = fopen(out_path.c_str(), "w");
  if (!scenario || !out) return;
  Scenario s(part);
  for (std::string l; std::getline(scenario, l);) {
    fprintf(out, "%s\n", s.step(l).c_str());
    fflush(out);
  }
  *ok = fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned const n = unsigned(argc - 1) / 2;
  if (argc < 3 || argc % 2 == 0 || n > nw_client::kMaxCalls) return 1;
  if (!nw_client::attach()) return 3;
  std::vector<std::thread> threads;
  bool ok[nw_client::kMaxCalls] = {};
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(run, i, argv[1 + 2 * i], argv[2 + 2 * i], &ok[i]);
  for (auto &t : threads) t.join();
  for (unsigned i = 0; i < n; ++i)
    if (!ok[i]) return 2;
  return 0;
}
