// One IZomd call between two processes (proxy, transport, stub, fake
// implementation, reply) beside a raw local-socket round trip carrying the
// same number of bytes each way, in one run. The ratio of the two is what
// the HIDL layer costs over the bare socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include <hidl/HidlTransportSupport.h>
#include <vendor/tolvek/hardware/zomd/1.0/IZomd.h>

#include "hidl_test_support.h"

namespace {

using vendor::tolvek::hardware::zomd::V1_0::IZomd;

// The transport header of one message.
constexpr size_t kHeaderBytes = 40;

// Builds the parcel a trigger_policy call sends, token then int32, and measures it. The value 7 is
// arbitrary, as an int32 takes the same room whatever it holds.
size_t RequestBytes() {
  android::hardware::Parcel data;
  data.writeInterfaceToken(IZomd::descriptor);
  data.writeInt32(7);
  return kHeaderBytes + data.dataSize();
}

// A reply carries its status before the result, so both are written; zero takes as much room as a
// real result.
size_t ReplyBytes() {
  android::hardware::Parcel reply;
  android::hardware::writeToParcel(android::hardware::Status::ok(), &reply);
  reply.writeUint64(0);
  return kHeaderBytes + reply.dataSize();
}

// A stream socket may deliver a message in pieces, so this reads until n bytes are in. End of file
// or an error gives false.
bool ReadFull(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void BM_ZomdCallAcrossProcesses(benchmark::State& state) {
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  pid_t service = qv_hidl_test::StartReadyProgram({ZOMD_SERVICE_PATH});
  android::sp<IZomd> zomd = service > 0 ? IZomd::getService("default", false) : nullptr;
  if (zomd == nullptr) {
    state.SkipWithError("no IZomd service");
    qv_hidl_test::KillAndWait(service);
    return;
  }
  int32_t policy = 0;
  for (auto _ : state) {
    // The conversion to uint64_t also checks the call: a failed one ends the benchmark instead of
    // being timed.
    uint64_t result = zomd->trigger_policy(policy++);
    benchmark::DoNotOptimize(result);
  }
  state.counters["request_bytes"] = static_cast<double>(RequestBytes());
  state.counters["reply_bytes"] = static_cast<double>(ReplyBytes());
  // The proxy is dropped while its service still runs; the manager goes last, when the function
  // returns.
  zomd.clear();
  qv_hidl_test::KillAndWait(service);
}

void BM_RawSocketRoundTrip(benchmark::State& state) {
  const size_t request = RequestBytes();
  const size_t reply = ReplyBytes();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    // The child must drop its copy of the parent's end, or it would never see end of file and the
    // waitpid below would hang.
    close(pair[0]);
    std::vector<uint8_t> in(request);
    std::vector<uint8_t> out(reply, 0x5A);
    while (ReadFull(pair[1], in.data(), in.size())) {
      if (write(pair[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
    }
    // _exit skips the exit handlers and buffered output copied from the parent.
    _exit(0);
  }
  close(pair[1]);
  std::vector<uint8_t> out(request, 0xA5);
  std::vector<uint8_t> in(reply);
  for (auto _ : state) {
    if (write(pair[0], out.data(), out.size()) != static_cast<ssize_t>(out.size()) ||
        !ReadFull(pair[0], in.data(), in.size())) {
      state.SkipWithError("echo process went away");
      break;
    }
  }
  state.counters["request_bytes"] = static_cast<double>(request);
  state.counters["reply_bytes"] = static_cast<double>(reply);
  // Closing comes before waiting, because end of file is what ends the child's loop.
  close(pair[0]);
  waitpid(child, nullptr, 0);
}

// Real time, because part of each round trip is spent in another process, which this one's CPU
// time leaves out.
BENCHMARK(BM_ZomdCallAcrossProcesses)->UseRealTime();
BENCHMARK(BM_RawSocketRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
