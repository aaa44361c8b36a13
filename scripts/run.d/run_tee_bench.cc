// The TEE as scripts/run boots it (armhf tree, step 1 in serve mode, the
// demo TA of step 2 installed), called through the normal world's client
// socket as a command-line client calls it:
// - BM_DemoCycleLog: the log a demo cycle (open, write, read, close) adds
//   at the run's boot threshold, in bytes and lines per cycle;
// - BM_TwoTasAgainstEachAlone: cycles per second of 4 clients of the demo
//   TA and 4 of the loader's test TA (open, echo, close), each TA alone and
//   both together, in three rounds;
// - BM_StalledTaCost: what a stall of 10 s of the demo TA (stopped with
//   calls queued on it) costs, alone and with a client of the test TA
//   calling throughout: the normal-world driver's CPU seconds per second
//   of stall, and the bytes the log grows by across it.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qv_testing/stopped_process.h>

#include "nw_client_protocol.h"
#include "serving_tee.h"

namespace {

std::string run_dir, socket_path, log_path;

constexpr uint8_t kDemoUuid[16] = {8, 1, 2, 3};
constexpr uint8_t kTestUuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x80};
constexpr char kDemoQuit[] = "ZTA[08010203000000000000000000000000] quit";

using serving_tee::read_file;

using serving_tee::count;

// A client's connection to the client socket: the sessions it opens are
// its own and end with it.
class Connection {
 public:
  // One request with the input bytes after it; the answer, or status 1
  // when none came within 60 s.
  nw_client_answer call(nw_client_request const &request, std::string const &input = "", std::string *out = nullptr) {
    nw_client_answer answer{};
    answer.status = 1;
    std::string msg(reinterpret_cast<char const *>(&request), sizeof request);
    std::string reply = socket_.call(msg + input, sizeof answer, sizeof answer + 4096);
    if (!reply.empty()) {
      memcpy(&answer, reply.data(), sizeof answer);
      if (out) *out = reply.substr(sizeof answer);
    }
    return answer;
  }

 private:
  serving_tee::Client_socket socket_{socket_path};
};

nw_client_request request(uint32_t cmd, uint32_t func, uint32_t session) {
  nw_client_request r{};
  r.magic = NW_CLIENT_MAGIC;
  r.cmd = cmd;
  r.func = func;
  r.session = session;
  return r;
}

bool carried_out(nw_client_answer const &a) { return a.status == 0 && a.ret == 0; }

nw_client_answer open_ta(Connection &c, uint8_t const uuid[16]) {
  nw_client_request open = request(NW_CLIENT_OPEN, 0, 0);
  memcpy(open.uuid, uuid, 16);
  return c.call(open);
}

// Open, write (command 1), read back (command 2), close, on one
// connection.
bool demo_cycle() {
  static std::string const value = "a value of the demo TA's file";
  Connection c;
  nw_client_answer o = open_ta(c, kDemoUuid);
  if (!carried_out(o)) return false;
  nw_client_request write = request(NW_CLIENT_INVOKE, 1, o.session);
  write.num_params = 2;
  write.params[0] = {NW_PARAM_MEM_IN, uint32_t(value.size()), 0, 0};
  write.params[1] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  nw_client_request read = request(NW_CLIENT_INVOKE, 2, o.session);
  read.num_params = 1;
  read.params[0] = {NW_PARAM_MEM_OUT, uint32_t(value.size()), 0, 0};
  std::string back;
  bool ok = carried_out(c.call(write, value)) && carried_out(c.call(read, "", &back)) && back == value;
  return carried_out(c.call(request(NW_CLIENT_CLOSE, 0, o.session))) && ok;
}

// Open, echo (command 1: bytes in, reversed bytes out), close, on one
// connection.
bool test_cycle() {
  Connection c;
  nw_client_answer o = open_ta(c, kTestUuid);
  if (!carried_out(o)) return false;
  nw_client_request echo = request(NW_CLIENT_INVOKE, 1, o.session);
  echo.num_params = 3;
  echo.params[0] = {NW_PARAM_MEM_IN, 6, 0, 0};
  echo.params[1] = {NW_PARAM_MEM_OUT, 8, 0, 0};
  echo.params[2] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  std::string back;
  bool ok = carried_out(c.call(echo, "abcdef", &back)) && back == "fedcba";
  return carried_out(c.call(request(NW_CLIENT_CLOSE, 0, o.session))) && ok;
}

// The log the boot threshold lets through per demo cycle. Each cycle's
// session starts the demo TA and ends it; the loader's line on its end is
// the sign the cycle's lines are in.
void BM_DemoCycleLog(benchmark::State &state) {
  if (!demo_cycle()) {  // the first start after boot sets up storage once
    state.SkipWithError("the demo cycle failed");
    return;
  }
  auto wait_for_ends = [](size_t n) { return serving_tee::log_holding(log_path, kDemoQuit, n); };
  std::string before = wait_for_ends(count(read_file(log_path), kDemoQuit) + 1);
  size_t had = count(before, kDemoQuit);
  int64_t cycles = 0;
  for (auto _ : state) {
    if (!demo_cycle()) {
      state.SkipWithError("the demo cycle failed");
      return;
    }
    ++cycles;
  }
  std::string after = wait_for_ends(had + size_t(cycles));
  std::string added = after.size() > before.size() ? after.substr(before.size()) : "";
  state.counters["log_bytes_per_cycle"] = double(added.size()) / double(cycles);
  state.counters["log_lines_per_cycle"] = double(count(added, "\n")) / double(cycles);
}
BENCHMARK(BM_DemoCycleLog)->UseRealTime()->MinTime(2);

// Clients calling their TA's cycle over and over for a window of wall
// time; the cycles each side carried out, and the seconds.
struct Counts {
  int64_t demo = 0, test = 0;
  double seconds = 0;
  bool failed = false;
  void add(Counts const &o) {
    demo += o.demo;
    test += o.test;
    seconds += o.seconds;
    failed = failed || o.failed;
  }
  double demo_per_s() const { return seconds > 0 ? double(demo) / seconds : 0; }
  double test_per_s() const { return seconds > 0 ? double(test) / seconds : 0; }
};
Counts run_clients(int demo_clients, int test_clients, std::chrono::seconds window) {
  std::atomic<int64_t> demo{0}, test{0};
  std::atomic<bool> failed{false};
  auto start = std::chrono::steady_clock::now();
  auto end = start + window;
  std::vector<std::thread> clients;
  for (int i = 0; i < demo_clients + test_clients; ++i) {
    bool is_demo = i < demo_clients;
    clients.emplace_back([&, is_demo] {
      while (!failed && std::chrono::steady_clock::now() < end) {
        if (!(is_demo ? demo_cycle() : test_cycle())) failed = true;
        else ++(is_demo ? demo : test);
      }
    });
  }
  for (auto &c : clients) c.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {demo, test, seconds, failed};
}

// Cycles per second of 4 clients of the demo TA alone, 4 of the test TA
// alone, and 4 + 4 together. share_sum is what each TA keeps of its rate
// alone, summed: 2 when neither slows the other, 1 when together they get
// no more done than one alone. The three run in turn for three rounds and
// each figure sums its rounds: the loader's test TA ends whenever its four
// clients happen to close their sessions at once and starts again (about a
// quarter of a second under the emulator), which makes one window's
// figure swing by a tenth or more. cpus is how many CPUs the run could
// use: two TAs under the emulator want about three between them, and on
// a virtual machine whose idle CPUs are slow to wake every hop of a call
// costs more when the run is spread over many.
void BM_TwoTasAgainstEachAlone(benchmark::State &state) {
  constexpr auto kWindow = std::chrono::seconds(10);
  constexpr int kRounds = 3;
  for (auto _ : state) {
    auto begun = std::chrono::steady_clock::now();
    Counts demo, test, both;
    for (int round = 0; round < kRounds; ++round) {
      demo.add(run_clients(4, 0, kWindow));
      test.add(run_clients(0, 4, kWindow));
      both.add(run_clients(4, 4, kWindow));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    if (demo.failed || test.failed || both.failed || demo.demo == 0 || test.test == 0) {
      state.SkipWithError("a cycle failed");
      return;
    }
    state.counters["demo_alone_per_s"] = demo.demo_per_s();
    state.counters["test_alone_per_s"] = test.test_per_s();
    state.counters["both_demo_per_s"] = both.demo_per_s();
    state.counters["both_test_per_s"] = both.test_per_s();
    state.counters["share_sum"] = both.demo_per_s() / demo.demo_per_s() + both.test_per_s() / test.test_per_s();
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) state.counters["cpus"] = CPU_COUNT(&cpus);
  }
}
BENCHMARK(BM_TwoTasAgainstEachAlone)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The CPU time pid has used (user and system), in seconds; -1 when it is
// gone.
double cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // From the state (field 3) on: utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The demo TA stopped (SIGSTOP) with 6 reads queued on it, each on a
// session of its own client (a connection carries one call at a time): the gate
// carries two of the reads and answers the others busy, which the driver
// sends again after a back-off, sooner when another call is carried out.
// Argument 0: nothing else calls; 1: a client of the test TA opens, echoes
// and closes throughout (the others' answers wake the busy messages; each
// of its sessions adds its TA's start and end lines to the log). Measured
// across 10 s from the gate's first busy line: the driver's CPU seconds per
// second of stall (the goal: under 0.1) and the log's growth (the goal:
// under 10 KB).
void BM_StalledTaCost(benchmark::State &state) {
  constexpr int kQueued = 6;  // with the test TA's client, the 7 calls the client service carries at once
  bool const with_test_client = state.range(0) != 0;
  constexpr auto kStall = std::chrono::seconds(10);
  static std::string const value = "read while the TA stood still";
  pid_t driver = serving_tee::process(run_dir, "/nw_driver");
  if (driver <= 1) {
    state.SkipWithError("no driver process");
    return;
  }
  for (auto _ : state) {
    std::vector<std::unique_ptr<Connection>> clients;
    std::vector<uint32_t> sessions;
    bool opened = true;
    for (int i = 0; i < kQueued; ++i) {
      clients.push_back(std::make_unique<Connection>());
      nw_client_answer o = open_ta(*clients.back(), kDemoUuid);
      opened = opened && carried_out(o);
      sessions.push_back(o.session);
    }
    nw_client_request write = request(NW_CLIENT_INVOKE, 1, sessions[0]);
    write.num_params = 2;
    write.params[0] = {NW_PARAM_MEM_IN, uint32_t(value.size()), 0, 0};
    write.params[1] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
    pid_t ta = serving_tee::process(run_dir, "ta_ns/08010203000000000000000000000000");
    if (!opened || !carried_out(clients[0]->call(write, value)) || ta <= 1) {
      state.SkipWithError("the demo TA did not open and write");
      return;
    }
    size_t mark = read_file(log_path).size();
    qv_testing::Stopped stopped(ta);
    if (!stopped.ok()) {
      state.SkipWithError("the demo TA was not seen stopped");
      return;
    }
    std::atomic<int> read_back{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kQueued; ++i) {
      readers.emplace_back([&, i] {
        nw_client_request read = request(NW_CLIENT_INVOKE, 2, sessions[i]);
        read.num_params = 1;
        read.params[0] = {NW_PARAM_MEM_OUT, uint32_t(value.size()), 0, 0};
        std::string back;
        if (carried_out(clients[i]->call(read, "", &back)) && back == value) ++read_back;
      });
    }
    std::atomic<bool> stalled{true};
    std::atomic<int> test_cycles{0};
    std::thread test_client([&] {
      while (with_test_client && stalled)
        if (test_cycle()) ++test_cycles;
    });
    bool busy = false;
    for (int i = 0; i < 600 && !busy; ++i) {
      busy = read_file(log_path).find("answered busy", mark) != std::string::npos;
      if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    double cpu = 0, seconds = 0;
    size_t bytes = 0;
    int cycles = 0;
    if (busy) {
      size_t before = read_file(log_path).size();
      double cpu_before = cpu_seconds(driver);
      int cycles_before = test_cycles;
      auto begun = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(kStall);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
      cpu = cpu_seconds(driver) - cpu_before;
      bytes = read_file(log_path).size() - before;
      cycles = test_cycles - cycles_before;
    }
    stopped.resume();
    stalled = false;
    test_client.join();
    for (auto &r : readers) r.join();
    bool closed = true;
    for (int i = 0; i < kQueued; ++i)
      closed = carried_out(clients[i]->call(request(NW_CLIENT_CLOSE, 0, sessions[i]))) && closed;
    state.SetIterationTime(seconds);
    if (!busy || read_back != kQueued || !closed) {
      state.SkipWithError(!busy ? "no busy answer for the stopped TA" : "a queued read failed");
      return;
    }
    state.counters["driver_cpu_s_per_s"] = cpu / seconds;
    state.counters["log_bytes_per_stall"] = double(bytes);
    state.counters["stall_s"] = seconds;
    state.counters["test_cycles_per_s"] = double(cycles) / seconds;
  }
}
BENCHMARK(BM_StalledTaCost)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// Boots the TEE with step 1 in serve mode in a fresh run folder, installs
// the demo TA as step 2 does, runs the benchmarks and stops the TEE.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/run_tee_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  run_dir = tmpl;
  socket_path = run_dir + "/tee/client.sock";
  log_path = run_dir + "/tee/launch.out";
  std::string uuid = "08010203000000000000000000000000";
  std::string folder = run_dir + "/tee/nw/data/vendor/vsk/ta/" + uuid;
  std::string boot = "cd '" RUN_SOURCE_DIR "' && QV_BUILD_ARMHF='" RUN_BUILD_ARMHF "' QV_RUN_DIR='" + run_dir +
                     "' QV_SERVE=1 timeout 200 bash scripts/run.d/20-tee-boot.sh > '" + run_dir +
                     "/boot.out' 2>&1 && mkdir -p '" + folder + "' && cp '" RUN_BUILD_ARMHF
                     "/scripts/run.d/secure_file_ta.signed' '" + folder + "/" + uuid + ".ta'";
  int rc = 1;
  if (system(boot.c_str()) == 0) {
    benchmark::RunSpecifiedBenchmarks();
    rc = 0;
  } else {
    fprintf(stderr, "run_tee_bench: the TEE did not boot:\n%s\n", read_file(run_dir + "/boot.out").c_str());
  }
  int group = atoi(read_file(run_dir + "/tee/serving.pid").c_str());
  if (group > 1) kill(-group, SIGKILL);
  std::string clean = "rm -rf '" + run_dir + "'";
  if (system(clean.c_str()) != 0) rc = 1;
  benchmark::Shutdown();
  return rc;
}
