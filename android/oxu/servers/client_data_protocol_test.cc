#include "client_data_protocol.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <android-base/unique_fd.h>
#include <android_log_capture/log_capture.h>
#include <gtest/gtest.h>

#include "client_session.h"
#include "kernel_version.h"
#include "liboxd.h"
#include "oxd_cmd_record.h"
#include "package_archive.h"
#include "package_test_support.h"

namespace {

using android::base::unique_fd;

struct Answer {
  uint32_t arg;
  std::string payload;  // sent as is; len = its size unless announced is set
  uint32_t announced = 0;
};

// Sends all of data in pieces of at most piece bytes, pausing between them;
// stops when the daemon side has gone (no SIGPIPE: the daemon may stop
// reading early, as it does past its limits).
void SendAll(int fd, const std::string& data, size_t piece = SIZE_MAX,
             std::chrono::milliseconds pause = {}) {
  for (size_t at = 0; at < data.size();) {
    if (at > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
    size_t size = std::min(piece, data.size() - at);
    ssize_t n = send(fd, data.data() + at, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// The client side: reads one request and sends the answer.
void AnswerOnce(int fd, const Answer& answer, oxd_cmd_record* seen, size_t piece = SIZE_MAX,
                std::chrono::milliseconds pause = {}) {
  oxd_cmd_record request = {};
  if (read(fd, &request, sizeof(request)) != static_cast<ssize_t>(sizeof(request))) return;
  *seen = request;
  uint32_t len = answer.announced ? answer.announced : static_cast<uint32_t>(answer.payload.size());
  oxd_cmd_record reply = {0, request.cmd, request.seq, answer.arg, len, 0};
  SendAll(fd, std::string(reinterpret_cast<const char*>(&reply), sizeof(reply)));
  SendAll(fd, answer.payload, piece, pause);
}

class ClientDataProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oxu_proto_XXXXXX";
    dir_ = mkdtemp(tmpl);
    qv_android::CaptureLogTo((dir_ + "/log").c_str());
    record_ = std::make_unique<oxd_report_record>();
    oxd_copy_text(record_->db_path, dir_);
    oxd_client_session_begin(ClientLimits{});
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs one command against a client giving answer; the main file's text.
  // The client sends its payload in pieces with a pause between them when
  // piece is given.
  std::string Run(uint32_t command, const Answer& answer, oxd_cmd_record* seen = nullptr,
                  size_t piece = SIZE_MAX, std::chrono::milliseconds pause = {}) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    unique_fd daemon(sv[0]), client(sv[1]);
    oxd_cmd_record request = {};
    std::thread peer([&] { AnswerOnce(client.get(), answer, &request, piece, pause); });
    std::string main_path = dir_ + "/main.txt";
    unique_fd main(open(main_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    oxd_report_dump_cmd(record_.get(), main.get(), daemon.get(), command, "<", ">");
    // Whatever the daemon side left unread, the client's writes end now.
    shutdown(daemon.get(), SHUT_RDWR);
    peer.join();
    if (seen) *seen = request;
    std::string text(1 << 22, '\0');
    ssize_t n = pread(main.get(), text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }

  std::string dir_;
  std::unique_ptr<oxd_report_record> record_;
};

TEST_F(ClientDataProtocolTest, AnswersAndTheirLimits) {
  const std::string much = "Android log much " + std::string(1500000 - 17, 'm');
  struct Case {
    const char* what;
    uint32_t command;
    Answer answer;
    std::string main;
  } cases[] = {
      {"type answer is written and kept", 2, {0, std::string("Type1\0", 6)}, "<Type1>"},
      {"no data: the payload is dropped", 2, {kOxdNoData, "ignored"}, ""},
      {"no data but the log text: written first", 5, {kOxdNoData, std::string("Android log much\0", 17)},
       "<Android log much>"},
      {"text without its terminator loses its last byte", 5, {0, "abcd"}, "<abc>"},
      {"a long answer is cut to the limit", 7, {0, std::string(200000, 'a')},
       "<" + std::string(kPayloadLimit - 1, 'a') + ">"},
      {"module answer with the log text is written whole", 4, {0, much + std::string(1, '\0')},
       "<" + much + ">"},
      {"module answer without it is cut", 4, {0, std::string(1500000, 'z')},
       "<" + std::string(kPayloadLimit - 1, 'z') + ">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.command, c.answer), c.main);
  }
  EXPECT_STREQ(record_->exp_type, "Type1");
  EXPECT_EQ(std::string(record_->module), std::string(kPayloadLimit - 1, 'z'));
}

TEST_F(ClientDataProtocolTest, ASlowClientIsReadWholeAStalledOneIsLeft) {
  // Sixty pauses in all, each far shorter than the stall limit: the answer
  // is slow, not stalled, and is read whole.
  const std::string slow(60 * 512, 's');
  EXPECT_EQ(Run(7, {0, slow + std::string(1, '\0')}, nullptr, 512, std::chrono::milliseconds(15)),
            "<" + slow + ">");

  // A client that announces more than it sends and then stalls: the read
  // gives up and the fallback text is written.
  oxd_copy_text(record_->process_name, "stalled.proc");
  EXPECT_EQ(Run(3, {0, "part", 1000}), "<stalled.proc>");
}

// A client that trickles its answer, a byte at a time and each well inside
// the stall limit, is cut off at the session's deadline.
TEST_F(ClientDataProtocolTest, TricklingClientEndsAtTheSessionDeadline) {
  ClientLimits limits;
  limits.deadline_ms = 1000;
  oxd_client_session_begin(limits);
  // Fifty bytes 200 ms apart: ten seconds of answer against one of session.
  EXPECT_EQ(Run(7, {0, std::string(49, 't') + std::string(1, '\0')}, nullptr, 1,
                std::chrono::milliseconds(200)),
            "<N/A>");
  EXPECT_TRUE(oxd_client_deadline_passed());
  // Past the deadline every later item takes its fallback at once.
  oxd_copy_text(record_->process_name, "late.proc");
  EXPECT_EQ(Run(3, {0, std::string("in time\0", 8)}), "<late.proc>");
}

// Files a client names: only regular files, never through a link, each cut
// at the per-file bound and all of them at the package's.
TEST_F(ClientDataProtocolTest, NamedFilesAreRegularAndBounded) {
  ClientLimits limits;
  limits.file_max = 1000;
  limits.package_max = 1500;
  oxd_client_session_begin(limits);
  record_->exp_class = 4;
  const std::string big = dir_ + "/big";
  ASSERT_TRUE(oxd_package_test::WriteWhole(big, std::string(3000, 'b')));
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(big.c_str(), link.c_str()), 0);
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  struct Case {
    const char* what;
    std::string path;
    std::string main;
  } const cases[] = {
      {"a device is refused", "/dev/zero", "<N/A>"},
      {"a FIFO is refused without waiting for a writer", fifo, "<N/A>"},
      {"a link is not followed", link, "<N/A>"},
      {"a large file is cut at the file bound", big, "<" + std::string(1000, 'b') + ">"},
      {"the next one at what is left of the package's", big, "<" + std::string(500, 'b') + ">"},
      {"then nothing is copied", big, "<>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(6, {1, c.path + std::string(1, '\0')}), c.main);
  }
}

// A named file whose copy cannot be written (the partition is full, played
// here by a file-size limit in a child process): the copy stops at the
// failed write, counts only what it read, and the dialogue goes on.
TEST_F(ClientDataProtocolTest, NamedFileCopyStopsAtAFailedWrite) {
  constexpr rlim_t kWritable = 64 << 10;
  // The package's bound no larger than the file's: what the copy costs
  // shows in the allowance left.
  ClientLimits limits;
  limits.package_max = limits.file_max;
  oxd_client_session_begin(limits);
  record_->exp_class = 4;
  const std::string big = dir_ + "/big";
  ASSERT_TRUE(oxd_package_test::WriteWhole(big, std::string(4 << 20, 'w')));
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // A copy that spins on its failed write is ended here.
    alarm(20);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {kWritable, kWritable};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    Run(6, {1, big + std::string(1, '\0')});
    // The next request still reaches the client and its answer is read.
    Run(2, {0, std::string("after the failure\0", 18)});
    const std::string seen = std::to_string(oxd_client_file_allowance()) + " " +
                             record_->exp_type;
    (void)!write(report[1], seen.data(), seen.size());
    _exit(0);
  }
  close(report[1]);
  char seen[128] = {};
  (void)!read(report[0], seen, sizeof(seen) - 1);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  unsigned long long left = 0;
  char type[64] = {};
  ASSERT_EQ(sscanf(seen, "%llu %63[^\n]", &left, type), 2) << seen;
  EXPECT_STREQ(type, "after the failure");
  // Read up to the failed write: a piece or two past what could be written.
  const uint64_t charged = limits.package_max - left;
  EXPECT_GE(charged, kWritable);
  EXPECT_LE(charged, kWritable + 2 * 127);
  struct stat st = {};
  ASSERT_EQ(stat((dir_ + "/main.txt").c_str(), &st), 0);
  EXPECT_LE(static_cast<uint64_t>(st.st_size), kWritable);
  EXPECT_NE(oxd_package_test::ReadWhole(dir_ + "/log").find("writing " + big + " failed, File too large"),
            std::string::npos)
      << oxd_package_test::ReadWhole(dir_ + "/log");
}

TEST_F(ClientDataProtocolTest, SequenceFallbackRegistersAndKernelDetail) {
  oxd_cmd_record first = {}, second = {};
  Run(2, {kOxdNoData, ""}, &first);
  Run(2, {kOxdNoData, ""}, &second);
  EXPECT_EQ(second.seq, first.seq + 1);
  EXPECT_EQ(second.cmd_type, 0u);

  // A client that never answers: the fallback line, after the time limit.
  oxd_copy_text(record_->process_name, "proc.name");
  {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    unique_fd daemon(sv[0]);
    close(sv[1]);
    std::string path = dir_ + "/fallback.txt";
    unique_fd main(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    oxd_report_dump_cmd(record_.get(), main.get(), daemon.get(), 3, "[", "]");
    oxd_report_dump_cmd(record_.get(), main.get(), daemon.get(), 9, "[", "]");
    char text[64] = {};
    pread(main.get(), text, sizeof(text) - 1, 0);
    EXPECT_STREQ(text, "[proc.name][N/A]");
  }

  RegLength = 0;
  EXPECT_EQ(Run(41, {0, std::string(99, '\1')}), "");
  EXPECT_EQ(RegLength, 0) << "a short register answer changes nothing";
  std::string regs(400, '\0');
  regs[0] = 42;
  EXPECT_EQ(Run(41, {0, regs}), "");
  EXPECT_EQ(RegLength, 396);
  EXPECT_EQ(userthread_reg.tid, 42u);

  record_->exp_class = 1000;
  char version[8] = {};
  ASSERT_EQ(current_load_kernel_version(version, sizeof(version)), 0);
  const std::string detail = std::string("<crag/kernel-") + version + "/x";
  EXPECT_EQ(Run(6, {0, std::string("/x\0", 3)}), "<" + detail + ">");
  EXPECT_EQ(std::string(record_->detail), "/x");
  std::string detail_file;
  {
    unique_fd fd(open((dir_ + "/_exp_detail.txt").c_str(), O_RDONLY));
    char buf[128] = {};
    read(fd.get(), buf, sizeof(buf) - 1);
    detail_file = buf;
  }
  EXPECT_EQ(detail_file, detail);
}

TEST_F(ClientDataProtocolTest, NamedFileIsReadWithTheClientsRights) {
  record_->exp_class = 4;
  constexpr gid_t kDaemonGroup = 3003;
  // The client has more groups than a first guess at their number holds;
  // the one that counts is its last.
  std::vector<gid_t> client_groups;
  for (gid_t g = 4000; g < 4040; ++g) client_groups.push_back(g);
  const gid_t kClientGroup = client_groups.back();
  auto make = [&](const char* name, gid_t group, mode_t mode, const char* text) {
    std::string path = dir_ + "/" + name;
    unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    write(fd.get(), text, strlen(text));
    fchown(fd.get(), 0, group);
    fchmod(fd.get(), mode);
    return path;
  };
  // A file only root may read: a client running as another user gets "N/A".
  const std::string secret = make("secret", 0, 0600, "root only");
  const std::string shared = make("shared", 0, 0644, "shared text");
  // Readable through a group: the daemon's supplementary group grants the
  // client nothing; the client's own supplementary group does.
  const std::string daemons = make("daemons", kDaemonGroup, 0640, "daemon group text");
  const std::string clients = make("clients", kClientGroup, 0640, "client group text");
  chmod(dir_.c_str(), 0755);
  // The daemon side (this process) holds the daemon's group for the test.
  std::vector<gid_t> saved_groups(static_cast<size_t>(getgroups(0, nullptr)));
  ASSERT_EQ(getgroups(static_cast<int>(saved_groups.size()), saved_groups.data()),
            static_cast<int>(saved_groups.size()));
  ASSERT_EQ(setgroups(1, &kDaemonGroup), 0);
  struct Case {
    const char* what;
    std::string path;
    std::string main;
  } cases[] = {
      {"a readable file is copied", shared, "<shared text>"},
      {"a file the client may not read is not", secret, "<N/A>"},
      {"nor one readable through the daemon's group", daemons, "<N/A>"},
      {"one readable through the client's own group is", clients, "<client group text>"},
      {"/proc/self names the opener: refused", "/proc/self/maps", "<N/A>"},
      {"so does /proc/thread-self", "/proc/thread-self/maps", "<N/A>"},
      {"and /proc/self reached through /dev/fd", "/dev/fd/../maps", "<N/A>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The client is a child running as uid/gid 9999 with groups of its
    // own; the daemon learns who it is from the connection, as over the
    // real socket.
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string name = "oxu_proto_test_" + std::to_string(getpid());
    memcpy(addr.sun_path + 1, name.data(), name.size());
    socklen_t addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), addr_len), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(client_groups.size(), client_groups.data()) != 0 || setgid(9999) != 0 ||
          setuid(9999) != 0) {
        _exit(2);
      }
      unique_fd client(socket(AF_UNIX, SOCK_STREAM, 0));
      if (connect(client.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) != 0) _exit(3);
      oxd_cmd_record seen = {};
      std::string payload = c.path + std::string(1, '\0');
      AnswerOnce(client.get(), {1, payload}, &seen);
      char ignored;
      read(client.get(), &ignored, 1);  // until the daemon side closes
      _exit(0);
    }
    unique_fd daemon(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(daemon.get(), 0);
    std::string path = dir_ + "/main.txt";
    unique_fd main(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    oxd_report_dump_cmd(record_.get(), main.get(), daemon.get(), 6, "<", ">");
    daemon.reset();
    int status = 0;
    waitpid(pid, &status, 0);
    char text[128] = {};
    pread(main.get(), text, sizeof(text) - 1, 0);
    EXPECT_EQ(std::string(text), c.main);
  }
  ASSERT_EQ(setgroups(saved_groups.size(), saved_groups.data()), 0);
}

// Commands 44 and 45 hand the client a new package file: the descriptor
// comes with a 2-byte message, and the client answers when it has written.
TEST_F(ClientDataProtocolTest, DescriptorHandOverForStateAndMaps) {
  struct Case {
    uint32_t command;
    const char* file;
  } const cases[] = {{44, "PROCESS_FILE_STATE"}, {45, "PROCESS_MAPS"}};
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    unique_fd daemon(sv[0]), client(sv[1]);
    ssize_t message = -1;
    std::thread peer([&] {
      // The client's side, with the plain socket calls a client makes: the
      // request record, then the descriptor's message.
      oxd_cmd_record request = {};
      if (read(client.get(), &request, sizeof(request)) != sizeof(request)) return;
      char bytes[16];
      char control[CMSG_SPACE(sizeof(int))] = {};
      struct iovec iov = {bytes, sizeof(bytes)};
      struct msghdr msg = {};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      message = recvmsg(client.get(), &msg, MSG_CMSG_CLOEXEC);
      struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
      if (message > 0 && cmsg != nullptr && cmsg->cmsg_type == SCM_RIGHTS) {
        int fd;
        memcpy(&fd, CMSG_DATA(cmsg), sizeof(fd));
        unique_fd file(fd);
        (void)!write(file.get(), "written by the client", 21);
      }
      send(client.get(), "send data end", 14, MSG_NOSIGNAL);  // with its NUL
    });
    std::string main_path = dir_ + "/main.txt";
    unique_fd main(open(main_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    oxd_report_dump_cmd(record_.get(), main.get(), daemon.get(), c.command, "<", ">");
    peer.join();
    EXPECT_EQ(message, 2) << c.file;
    EXPECT_EQ(oxd_package_test::ReadWhole(dir_ + "/" + c.file), "written by the client") << c.file;
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/" + c.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(oxd_package_test::ReadWhole(dir_ + "/log").find(
                  "received client message 'send data end' successfully!"),
              std::string::npos);
  }
}

TEST_F(ClientDataProtocolTest, ComboTraceBecomesEncryptedArchiveEntry) {
  // The trace file as the modem writes it: a raw deflate stream, then the
  // CRC-32 and size of the plain text, made here with Python's zlib.
  const std::string plain = std::string(5000, 'c') + "combo trace end";
  std::ofstream(dir_ + "/trace.txt") << plain;
  auto [rc, out] = oxd_package_test::Shell(
      "python3 -c \"import struct,zlib;d=open('" + dir_ +
      "/trace.txt','rb').read();c=zlib.compressobj(1,zlib.DEFLATED,-15);r=c.compress(d)+c.flush();"
      "open('" + dir_ + "/combo.bin','wb').write(r+struct.pack('<II',zlib.crc32(d),len(d)))\"");
  ASSERT_EQ(rc, 0) << out;
  ASSERT_TRUE(oxd_package_test::WriteWhole(dir_ + "/short.bin", "1234567"));

  oxd_copy_text(record_->exp_type, "combo trace");
  struct Case {
    const char* what;
    std::string file;
    std::string main;
  } const cases[] = {
      {"a file shorter than its trailer is refused", dir_ + "/short.bin",
       "<path: " + dir_ + "/short.bin" + "N/A>"},
      {"the trace becomes the entry", dir_ + "/combo.bin",
       "<path: " + dir_ + "/combo.bin\ncoredump file: combo_t32.cmm>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(22, {0, c.file + std::string(1, '\0')}), c.main) << c.what;
  }
  // The deflate stream cannot be cut: a trace larger than what the client
  // may still add is refused whole, one of exactly that size is taken.
  std::string combo;
  {
    std::ifstream file(dir_ + "/combo.bin", std::ios::binary);
    combo.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(combo.size(), 8u);
  struct Bound {
    const char* what;
    uint64_t file_max;
    bool taken;
  } const bounds[] = {
      {"a byte past the allowance: refused", combo.size() - 1, false},
      {"exactly the allowance: taken", combo.size(), true},
  };
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.what);
    ClientLimits limits;
    limits.file_max = b.file_max;
    limits.package_max = b.file_max + 1;
    oxd_client_session_begin(limits);
    unlink((dir_ + "/CURRENT.dbg").c_str());
    const std::string file = dir_ + "/combo.bin";
    EXPECT_EQ(Run(22, {0, file + std::string(1, '\0')}),
              b.taken ? "<path: " + file + "\ncoredump file: combo_t32.cmm>"
                      : "<path: " + file + "N/A>");
    EXPECT_EQ(access((dir_ + "/CURRENT.dbg").c_str(), F_OK) == 0, b.taken);
    // A refused trace costs the package nothing.
    EXPECT_EQ(oxd_client_file_allowance(), b.taken ? 1u : b.file_max);
  }
  // The archive password opens it, in every reader.
  const std::string secret = ox_db_xx_secret;
  const std::string archive = dir_ + "/CURRENT.dbg";
  auto [unzip_rc, text] = oxd_package_test::Shell("unzip -p -P '" + secret + "' '" + archive +
                                                  "' combo_t32.cmm");
  EXPECT_EQ(unzip_rc, 0) << text;
  EXPECT_EQ(text, plain);
  EXPECT_EQ(oxd_package_test::ArchiveReadersComplain(archive, secret), "");
  auto [py_rc, py_out] = oxd_package_test::Shell(
      "python3 -c \"import zipfile;z=zipfile.ZipFile('" + archive + "');print(z.read('combo_t32.cmm',"
      "pwd=b'" + secret + "')==open('" + dir_ + "/trace.txt','rb').read())\"");
  EXPECT_EQ(py_rc, 0) << py_out;
  EXPECT_EQ(py_out, "True\n");
}

}  // namespace
