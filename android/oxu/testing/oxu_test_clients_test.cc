// The test clients put the servers' exact bytes on the wire: checked
// against a plain listening socket that records what arrives.
#include "oxu_test_clients.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <cutils/sockets.h>
#include <gtest/gtest.h>

#include "crash_request.h"

namespace oxu_test {
namespace {

// Abstract names are shared by the whole network namespace: the pid keeps parallel runs apart, and
// what separates the tests of one run.
std::string UniqueName(const char* what) {
  return std::string("oxu_test:") + what + ":" + std::to_string(getpid());
}

// SendReport blocks until the done record, so the daemon's side runs on its own thread. The socket
// listens before that thread starts, so the client may connect before accept is called.
TEST(TestClients, ReportAnswersDataRequestsUntilDone) {
  std::string name = UniqueName("report");
  android::base::unique_fd server(
      socket_local_server(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
  ASSERT_GE(server, 0);
  std::thread daemon([&] {
    android::base::unique_fd conn(accept(server.get(), nullptr, nullptr));
    oxd_cmd_record first = {};
    // A failed ASSERT leaves only this lambda; conn then closes, which ends SendReport's wait and
    // lets the join below return.
    ASSERT_EQ(ReadFully(conn.get(), &first, sizeof(first)), sizeof(first));
    EXPECT_EQ(first.cmd_type, 2u);
    EXPECT_EQ(first.cmd, 11u);
    EXPECT_EQ(first.seq, 4242u);
    EXPECT_EQ(first.arg, 4u);
    EXPECT_EQ(first.len, 7u);
    EXPECT_EQ(first.reserved, 0x2000u);
    // The name comes without a NUL; the eighth, zeroed byte ends it for the comparison.
    char name_buf[8] = {};
    ASSERT_EQ(ReadFully(conn.get(), name_buf, 7), 7u);
    EXPECT_STREQ(name_buf, "com.app");
    oxd_cmd_record second = {};
    ASSERT_EQ(ReadFully(conn.get(), &second, sizeof(second)), sizeof(second));
    EXPECT_EQ(second.len, 5u);
    char trace[6] = {};
    ASSERT_EQ(ReadFully(conn.get(), trace, 5), 5u);
    EXPECT_STREQ(trace, "trace");
    // Ask for command 4 (answered) and 5 (no data), then finish.
    for (uint32_t cmd : {4u, 5u}) {
      // The command doubles as seq, so the check below shows that each answer echoes its own
      // request.
      oxd_cmd_record ask = {0, cmd, cmd, 0, 0, 0};
      ASSERT_TRUE(WriteFully(conn.get(), &ask, sizeof(ask)));
      oxd_cmd_record answer = {};
      ASSERT_EQ(ReadFully(conn.get(), &answer, sizeof(answer)), sizeof(answer));
      EXPECT_EQ(answer.seq, cmd);
      if (cmd == 4) {
        // Six letters and the NUL that SendReport adds.
        EXPECT_EQ(answer.len, 7u);
        char payload[7];
        ASSERT_EQ(ReadFully(conn.get(), payload, 7), 7u);
        EXPECT_STREQ(payload, "module");
      } else {
        EXPECT_EQ(answer.arg, kOxdNoData);
        EXPECT_EQ(answer.len, 0u);
      }
    }
    oxd_cmd_record done = {2, 16, 0, 0, 0, 0};
    ASSERT_TRUE(WriteFully(conn.get(), &done, sizeof(done)));
  });
  Report report;
  report.kind = 11;
  report.pid = 4242;
  report.exp_class = 4;
  report.db_opt = 0x2000;
  report.process_name = "com.app";
  report.crash_trace = "trace";
  report.answers[4] = "module";
  ReportOutcome outcome = SendReport(name, report);
  // Joined before the ASSERTs below can return, since destroying a joinable thread ends the
  // process.
  daemon.join();
  ASSERT_EQ(outcome.requests.size(), 2u);
  ASSERT_TRUE(outcome.done.has_value());
  EXPECT_EQ(outcome.done->cmd, 16u);
}

TEST(TestClients, CrashAnnouncementBytes) {
  std::string name = UniqueName("crash");
  android::base::unique_fd server(
      socket_local_server(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
  ASSERT_GE(server, 0);
  CrashAnnouncement crash;
  crash.pid = 77;
  crash.signal = 11;
  crash.tid = 78;
  android::base::unique_fd client = StartCrash(name, crash);
  ASSERT_GE(client, 0);
  // One thread is enough here: the connection waits in the listen backlog and its few bytes in the
  // socket buffer until accept.
  android::base::unique_fd conn(accept(server.get(), nullptr, nullptr));
  uint8_t wire[24] = {};
  ASSERT_EQ(ReadFully(conn.get(), wire, 24), 24u);
  // Little-endian: action at 0, pid 77 at 4, signal 11 widened to eight bytes at 8, a zero field
  // at 16, then tid 78 at 20, directly behind the request.
  const uint8_t want[24] = {0, 0, 0, 0, 77, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 78, 0, 0, 0};
  EXPECT_EQ(memcmp(wire, want, sizeof(want)), 0);
  uint8_t ack = 0;
  ASSERT_EQ(write(conn.get(), &ack, 1), 1);
  EXPECT_EQ(ReadCrashAck(client.get()), std::optional<uint8_t>(0));
}

}  // namespace
}  // namespace oxu_test
