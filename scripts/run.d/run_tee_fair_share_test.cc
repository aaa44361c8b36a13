// Step 1's serving TEE (armhf tree) shared fairly: clients of one TA that
// never answers, and one process reopening silent connections as they
// are dropped, leave the client service to everybody else.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qv_testing/stopped_process.h>

#include "serving_tee.h"
#include "tee_step_fixture.h"

namespace {

using namespace tee_step;

// Clients writing on sessions of a stopped demo TA, each on its own
// connection: cycles of open, echo and close of the test TA are answered
// while every write still waits, so no cycle waited for a caller a write
// gave back (a cycle held behind the stopped TA would wait for the TA, and
// fail at its run's time-out, a minute a call); once the TA runs again every write is carried out (the
// driver sends a busy write again for as long as its client is there).
TEST_F(TeeLongBounds, WritersOfAStoppedTaHoldNoCycleOfAnotherTa) {
  constexpr int kCycles = 3;
  std::string const value = "written while the TA stood still";
  std::string echo = run_ + "/echo.bin";
  std::ofstream(echo, std::ios::binary) << "abcdef";
  std::string const log = run_ + "/tee/launch.out";
  for (int writers : {7, 20}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    std::vector<std::unique_ptr<Raw_client>> of(writers);
    std::vector<uint32_t> sessions;
    for (auto &w : of) {
      w = std::make_unique<Raw_client>(socket_, kLongBoundSeconds);
      sessions.push_back(w->open(kUuid));
      ASSERT_NE(sessions.back(), 0u);
    }
    pid_t ta = serving_tee::process(run_, std::string("ta_ns/") + kUuid);
    ASSERT_GT(ta, 1);
    size_t mark = read_file(log).size();
    std::vector<std::string> writes(of.size());
    std::vector<std::string> failed;
    std::atomic<int> answered{0};
    bool busy = false;
    {
      qv_testing::Stopped stopped(ta);
      ASSERT_TRUE(stopped.ok());
      std::vector<std::thread> writing;
      for (size_t i = 0; i < of.size(); ++i)
        writing.emplace_back([&, i] {
          std::string msg = with_param(with_param(request(1, 1, sessions[i]), 9, uint32_t(value.size())), 2, 0);
          writes[i] = of[i]->call(msg + value);
          ++answered;
        });
      // The gate's line on the stopped TA's busy answers: its share of
      // the gate's workers is held, the further writes wait.
      busy = serving_tee::log_shows(log, "answered busy", mark);
      for (int k = 0; busy && k < kCycles && failed.empty(); ++k) {
        auto [rc, out] = client(std::string("open ") + kTestZta + " -- invoke - 1 mem-in:@" + echo +
                                " mem-out:6 value-out -- close -");
        if (rc != 0 || out.find("param 1 memory 6 bytes " + hex("fedcba")) == std::string::npos)
          failed.push_back("cycle " + std::to_string(k) + " (" + std::to_string(rc) + "):\n" + out);
        else if (answered != 0)
          failed.push_back("cycle " + std::to_string(k) + " was answered after " + std::to_string(answered) +
                           " write(s) to the stopped TA were");
      }
      stopped.resume();
      for (auto &t : writing) t.join();
    }
    ASSERT_TRUE(busy) << "no busy answer for the stopped TA:\n" << read_file(log).substr(mark, 4000);
    EXPECT_TRUE(failed.empty()) << failed.front();
    for (std::string const &w : writes) {
      ASSERT_GE(w.size(), kAnswerHeader) << "a write was not answered";
      EXPECT_EQ(get32(w, 4), 0u) << std::hex << get32(w, 4);
    }
  }
}

// The TEE of the step as it boots.
class TeeSilentFlood : public TeeStep {};

// One process keeps more silent connections than the 64 places of those
// without a session, reopening each the service drops (closed at once
// for want of room, or at the deadline for silence): a client of another
// process is still served, each of its runs.
TEST_F(TeeSilentFlood, SilentConnectionsReopenedAsDroppedShutNoClientOut) {
  constexpr size_t kSilent = 70;  // past the 64 places, so the flood is always full
  constexpr int kRuns = 5;
  std::string const log = run_ + "/tee/launch.out";
  size_t mark = read_file(log).size();
  auto connect_one = [&] {
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    return s;
  };
  std::atomic<bool> stop{false};
  std::atomic<long> reopened{0};
  std::thread flood([&] {
    std::vector<pollfd> fds(kSilent);
    for (auto &p : fds) p = pollfd{connect_one(), POLLRDHUP, 0};
    while (!stop) {
      if (poll(fds.data(), fds.size(), 100) < 0) continue;
      for (auto &p : fds)
        if (p.revents != 0) {
          close(p.fd);
          p = pollfd{connect_one(), POLLRDHUP, 0};
          ++reopened;
        }
    }
    for (auto &p : fds) close(p.fd);
  });
  // The service's line on a connection it had no room for: the flood
  // holds every place.
  bool full = serving_tee::log_shows(log, "no room for another connection", mark);
  std::vector<std::string> failed;
  for (int k = 0; full && k < kRuns; ++k) {
    auto [rc, out] = client(std::string("open ") + kTestZta + " -- close -");
    if (rc != 0) failed.push_back("run " + std::to_string(k) + " (" + std::to_string(rc) + "):\n" + out);
  }
  stop = true;
  flood.join();
  ASSERT_TRUE(full) << "the flood never filled the places:\n" << read_file(log).substr(mark, 4000);
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << kRuns << " runs failed; the first:\n"
                              << failed.front() << "\n(" << reopened << " connections reopened)";
}

}  // namespace
