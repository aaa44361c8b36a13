// A task for the file client tests: runs the operations of a script, one a
// line, and writes one result line per operation to OUT:
//   vfs_peer SCRIPT OUT
// Descriptors and directory handles are kept under names the script gives.
// Data written and read is a pattern chosen by a seed, so reads are checked
// byte for byte. Ends with 0, or 2 when the script could not be run.
#include <fcntl.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <nw_control_protocol.h>
#include <nw_test_hex.h>
#include <orlo_vfs.h>
#include <qv_sem.h>
#include <qv_testing/sibling_process.h>
#include <qv_testing/stopped_process.h>
#include <qv_time.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tz_sem_protocol.h>
#include <tz_vfs_protocol.h>
#include <unistd.h>
#include <vfs_shm_request.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::map<std::string, int> fds;
std::map<std::string, int64_t> dirs;
uint32_t marked = 0;
int fifo = -1;
pid_t stopped_task = 0;

uint8_t pattern(int seed, size_t i) { return uint8_t(seed * 31 + i * 7 + i / 251); }

std::vector<uint8_t> make(int seed, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = pattern(seed, i);
  return v;
}

uint32_t vfs_requests() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = NW_CTL_STATS;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  return l4_msgtag_has_error(t) ? ~0u : uint32_t(u->mrs.mr[0]);
}

bool control(uint32_t op, uint32_t arg) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = op;
  u->mrs.mr[1] = arg;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

using nw_test::hex;
using nw_test::unhex;

// Writes, reads back and checks its own file rounds times; the result names
// the first round that went wrong.
std::string hammer(std::string const &name, int rounds) {
  std::string path = "/hammer_" + name;
  for (int r = 0; r < rounds; ++r) {
    int seed = r + name[0];
    auto data = make(seed, 600000);
    int fd = ORLO_VFS_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ORLO_VFS_write(fd, data.data(), int(data.size())) != int(data.size()) ||
        ORLO_VFS_lseek(fd, 0, SEEK_SET) != 0)
      return "bad round " + std::to_string(r);
    std::vector<uint8_t> back(data.size());
    int n = ORLO_VFS_read(fd, back.data(), int(back.size()));
    if (ORLO_VFS_close(fd) != 0 || n != int(data.size()) || back != data) return "bad round " + std::to_string(r);
  }
  return "ok";
}

unsigned long churned = 0;  // "TZ_vfs", taken by take_lock

unsigned lock_attempts() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = TZ_SEM_OP_ATTEMPTS;
  u->mrs.mr[1] = churned;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_sem"), u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
  return l4_msgtag_has_error(t) ? ~0u : unsigned(u->mrs.mr[0]);
}

// Holding the lock (take_lock), waits until another task asks for it, then
// up to rounds times keeps it hold_ms, gives it back and takes it again at
// once; the round after which the host file served appeared, or "never".
std::string churn(int hold_ms, int rounds, std::string const &served) {
  unsigned before = lock_attempts();
  for (int i = 0; i < 6000 && lock_attempts() == before; ++i) usleep(10000);
  if (lock_attempts() == before) return "nobody waited";
  struct stat st;
  for (int r = 1; r <= rounds; ++r) {
    usleep(useconds_t(hold_ms) * 1000);
    qv_sig_sem(churned, 1);
    if (qv_wai_sem(churned, 1, QV_SEM_WAIT_FOREVER) != 0) return "lost the lock";
    if (stat(served.c_str(), &st) == 0) return "served after " + std::to_string(r);
  }
  return "never";
}

// Keeps the lock taken by take_lock, making no file request, until the
// file served exists (another task's file call got through) or a minute
// has passed: "taken back" when the lock was no longer this task's to give
// back, "kept" when it was, "never" when nothing got through.
std::string sit(std::string const &served) {
  unsigned before = lock_attempts();
  for (int i = 0; i < 6000 && lock_attempts() == before; ++i) usleep(10000);
  if (lock_attempts() == before) return "nobody waited";
  struct stat st;
  for (int i = 0; i < 6000; ++i) {
    if (stat(served.c_str(), &st) == 0) return qv_sig_sem(churned, 1) == 0 ? "kept" : "taken back";
    usleep(10000);
  }
  return "never";
}

// TZ_vfs operation 2 with no lock taken and nothing in the page: "refused"
// or "carried" (the gate sent it to the normal world).
std::string bare_call() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = TZ_VFS_OP_CALL;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_vfs"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  if (l4_msgtag_has_error(t)) return "ipc failed";
  return l4_msgtag_label(t) < 0 ? "refused" : "carried";
}

long num(std::string const &s) { return std::strtol(s.c_str(), nullptr, 0); }

// Reads numbers in any base strtol knows (0x42, 0600, 12).
struct Args {
  std::istringstream &in;
  Args &operator>>(std::string &s) {
    in >> s;
    return *this;
  }
  Args &operator>>(long &v) {
    std::string s;
    in >> s;
    v = num(s);
    return *this;
  }
};

std::string run(std::istringstream &line) {
  Args in{line};
  std::string op;
  in >> op;
  std::string a, b;
  long x = 0, y = 0;
  if (op == "open") {
    in >> a >> b >> x >> y;
    std::string path = b;
    int fd = ORLO_VFS_open(path.c_str(), int(x), int(y));
    fds[a] = fd;
    return fd >= 0 ? "fd" : std::to_string(fd);
  }
  if (op == "open_raw") {  // a descriptor number the script names
    in >> a >> x;
    fds[a] = int(x);
    return "set";
  }
  if (op == "write") {
    in >> a >> x >> y;
    auto data = make(int(y), size_t(x));
    return std::to_string(ORLO_VFS_write(fds[a], data.data(), int(x)));
  }
  if (op == "write_from") {  // bytes from..N of the pattern of write f N seed
    in >> a >> x >> y >> b;
    auto data = make(int(y), size_t(x));
    size_t from = size_t(num(b));
    return std::to_string(ORLO_VFS_write(fds[a], data.data() + from, int(x - long(from))));
  }
  if (op == "file_limit") {  // the largest file the world's task running a program may write (0: no limit)
    in >> a >> x;
    pid_t pid = qv_testing::sibling_pid(a);
    rlimit now{};
    if (pid <= 0 || prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0) return "no task";
    now.rlim_cur = x > 0 ? rlim_t(x) : now.rlim_max;
    return prlimit(pid, RLIMIT_FSIZE, &now, nullptr) == 0 ? "limited" : "not limited";
  }
  if (op == "read" || op == "read_from") {  // read_from: bytes from..N of the pattern of write f N seed
    in >> a >> x >> y;
    size_t from = 0;
    if (op == "read_from") in >> b, from = size_t(num(b));
    size_t len = size_t(x) - from;
    std::vector<uint8_t> buf(len + 1, 0xEE);
    int n = ORLO_VFS_read(fds[a], buf.data(), int(len));
    if (n <= 0) return std::to_string(n);
    auto pattern = make(int(y), size_t(x));
    bool match = std::equal(buf.begin(), buf.begin() + n, pattern.begin() + long(from)) && buf[len] == 0xEE;
    return std::to_string(n) + (match ? " match" : " mismatch");
  }
  if (op == "lseek") {
    in >> a >> x >> y;
    return std::to_string(ORLO_VFS_lseek(fds[a], int(x), int(y)));
  }
  if (op == "tell") return in >> a, std::to_string(ORLO_VFS_tell(fds[a]));
  if (op == "size") return in >> a, std::to_string(ORLO_VFS_size(fds[a]));
  if (op == "ftruncate") return in >> a >> x, std::to_string(ORLO_VFS_ftruncate(fds[a], int(x)));
  if (op == "close") return in >> a, std::to_string(ORLO_VFS_close(fds[a]));
  if (op == "ferror") return in >> a, std::to_string(ORLO_VFS_ferror(fds[a]));
  if (op == "flags") return in >> a, std::to_string(ORLO_VFS_get_flags(fds[a]));
  if (op == "errno") return std::to_string(ORLO_VFS_errno());
  if (op == "unlink") return in >> a, std::to_string(ORLO_VFS_unlink(a.c_str()));
  if (op == "rmdir") return in >> a, std::to_string(ORLO_VFS_rmdir(a.c_str()));
  if (op == "mkdir") return in >> a >> x, std::to_string(ORLO_VFS_mkdir(a.c_str(), int(x)));
  if (op == "rename") return in >> a >> b, std::to_string(ORLO_VFS_rename(a.c_str(), b.c_str()));
  if (op == "copy") return in >> a >> b, std::to_string(ORLO_VFS_copy(a.c_str(), b.c_str()));
  if (op == "setprop") return in >> a >> b, std::to_string(ORLO_VFS_setprop(a.c_str(), b.c_str()));
  if (op == "getprop") {
    in >> a;
    char out[ORLO_VFS_PROP_VALUE_MAX] = {};
    int n = ORLO_VFS_getprop(a.c_str(), out);
    return std::to_string(n) + (n >= 0 ? " " + std::string(out, size_t(n)) : "");
  }
  if (op == "opendir") {
    in >> a >> b;
    int64_t h = ORLO_VFS_opendir(b.c_str());
    dirs[a] = h;
    return h > 0 ? "handle" : std::to_string(h);
  }
  if (op == "readdir") {
    in >> a >> x;
    std::vector<vfs_dirent> out(size_t(x) + 1);
    int n = ORLO_VFS_readdir(dirs[a], int(x), out.data());
    std::string r = std::to_string(n);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(out[size_t(i)].d_name);
    std::sort(names.begin(), names.end());
    for (auto const &nm : names) r += " " + nm;
    return r;
  }
  if (op == "closedir") return in >> a, std::to_string(ORLO_VFS_closedir(dirs[a]));
  if (op == "pronode") {
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    buf[ORLO_VFS_PRONODE_LEN] = 'Z';
    int n = ORLO_VFS_pronode(buf);
    return std::to_string(n) + " " + std::string(buf, ORLO_VFS_PRONODE_LEN) +
           (buf[ORLO_VFS_PRONODE_LEN] == 'Z' ? " kept" : " overwritten");
  }
  if (op == "ioctl") {  // NAME CMD HEX: {len, data} of the hex bytes, or the u32 HEX
    in >> a >> x >> b;
    int cmd = int(x);
    if (cmd == VFS_IOCTL_WORD_A || cmd == VFS_IOCTL_WORD_B || cmd == VFS_IOCTL_LEN_ONLY) {
      uint32_t w = uint32_t(num(b));
      int r = ORLO_VFS_ioctl(fds[a], cmd, &w);
      char s[32];
      std::snprintf(s, sizeof s, " %#x", w);
      return std::to_string(r) + s;
    }
    auto data = unhex(b);
    union {
      vfs_ioctl_arg arg;
      uint8_t raw[VFS_IOCTL_RECORD16_SIZE];
    } rec = {};
    rec.arg.len = uint32_t(data.size());
    rec.arg.data = data.data();
    int r = ORLO_VFS_ioctl(fds[a], cmd, &rec);
    if (cmd == VFS_IOCTL_RECORD16) return std::to_string(r) + " " + hex(rec.raw, sizeof rec.raw);
    return std::to_string(r) + " " + hex(data.data(), data.size());
  }
  if (op == "announce") return in >> x, control(NW_CTL_ANNOUNCE, uint32_t(x)) ? "announced" : "failed";
  if (op == "force") {  // RESULT [COMMAND SKIP [refuse]]: the normal world's answer to a later request
    in >> x;
    long command = 0, skip = 0;
    std::string refuse;
    in >> command >> skip >> refuse;
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = NW_CTL_FORCE_RESULT;
    u->mrs.mr[1] = uint32_t(x);
    u->mrs.mr[2] = uint32_t(command);
    u->mrs.mr[3] = uint32_t(skip);
    u->mrs.mr[4] = refuse == "refuse" ? 1 : 0;
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 5, 0, 0), L4_IPC_NEVER);
    return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0 ? "forced" : "failed";
  }
  if (op == "mark") return marked = vfs_requests(), "marked";
  if (op == "requests") return std::to_string(vfs_requests() - marked);
  if (op == "hammer") return in >> a >> x, hammer(a, int(x));
  if (op == "seize") {  // makes "TZ_vfs" with count 0 and takes it, never to give it back
    unsigned long id = 0;
    int made = qv_cre_sem(&id, 0, 1, "TZ_vfs");
    int taken = qv_wai_sem(id, 1, 0);
    return "made " + std::to_string(made) + " taken " + std::to_string(taken);
  }
  if (op == "take_lock") {  // takes "TZ_vfs" as the library does, and keeps it
    if (qv_cre_sem(&churned, 1, 1, "TZ_vfs") < 0) return "no lock";
    return std::to_string(qv_wai_sem(churned, 1, QV_SEM_WAIT_FOREVER));
  }
  if (op == "churn") return in >> x >> y >> a, churn(int(x), int(y), a);
  if (op == "sit") return in >> a, sit(a);
  if (op == "bare_call") return bare_call();
  if (op == "stop_task") {  // stops the world's task running a program until resume_task
    in >> a;
    stopped_task = qv_testing::sibling_pid(a);
    return qv_testing::stop_process(stopped_task) ? "stopped" : "not stopped";
  }
  if (op == "resume_task") return kill(stopped_task, SIGCONT) == 0 ? "resumed" : "not resumed";
  if (op == "alarm") return in >> x, alarm(unsigned(x)), "set";  // ends the task if a later step hangs
  if (op == "hold") {  // keeps a FIFO open for writing until this task ends
    in >> a;
    return open(a.c_str(), O_WRONLY) >= 0 ? "holding" : "no fifo";
  }
  if (op == "listen") {  // opens a FIFO for reading; meets its holder
    in >> a;
    fifo = open(a.c_str(), O_RDONLY);
    return fifo >= 0 ? "listening" : "no fifo";
  }
  if (op == "await_file") {  // waits until a host file exists (at most a minute)
    in >> a;
    struct stat st;
    for (int i = 0; i < 6000; ++i) {
      if (stat(a.c_str(), &st) == 0) return "there";
      usleep(10000);
    }
    return "absent";
  }
  if (op == "clock") {  // the normal world's clock; the task ends when it takes over a minute
    alarm(60);
    qv_time_record t{};
    int r = GetREETimeMode1(&t);
    alarm(0);
    return std::to_string(r);
  }
  if (op == "await_end") {  // waits until the FIFO's holder has ended
    char c;
    while (fifo >= 0 && read(fifo, &c, 1) > 0) {
    }
    return fifo >= 0 ? "ended" : "no fifo";
  }
  return "unknown " + op;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  std::ifstream script(argv[1]);
  std::ofstream out(argv[2]);
  if (!script || !out) return 2;
  // The TEE must be up before its file service is asked anything.
  if (!control(NW_CTL_WAIT_READY, 0)) return 3;
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    out << run(in) << "\n";
    out.flush();
  }
  return 0;
}
