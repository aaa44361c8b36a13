// The script operations of the libqVfs tests, one a line, each giving one
// result line: run by the client task vfs_peer and by the test TA.
// Operations with a leading "c" use the enciphered family. Descriptors and
// stream handles are kept under names the script gives. Data is given and
// shown as hexadecimal, or as a pattern chosen by a seed.
#include "vfs_script.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <nw_control_protocol.h>
#include <nw_test_hex.h>
#include <qv_pf_ts_wrap_c.h>
#include <qv_sem.h>
#include <signal.h>
#include <time.h>
#include <sst_client.h>
#include <tz_vfs_protocol.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nw_test::hex;
using nw_test::unhex;

std::map<std::string, int> fds;
std::map<std::string, F_FILE *> files;

int num(std::string const &s) { return int(std::strtol(s.c_str(), nullptr, 0)); }

// Byte i of the pattern of a seed is seed * 31 + i * 7 + i / 251 (mod 256).
// Made with running sums: a division and a parse per byte made the 1 MiB
// benchmark lines cost more than the file calls they measure under qemu.
class Pattern {
 public:
  explicit Pattern(int seed) : v_(uint8_t(unsigned(seed) * 31)) {}
  uint8_t next() {
    uint8_t b = v_;
    v_ = uint8_t(v_ + 7);
    if (++left_ == 251) {
      left_ = 0;
      v_ = uint8_t(v_ + 1);
    }
    return b;
  }

 private:
  uint8_t v_;
  unsigned left_ = 0;
};

std::string res(int r) { return r < 0 ? std::to_string(r) + " e" + std::to_string(f_error()) : std::to_string(r); }

// "-" stands for a NULL path.
char const *path_of(std::string const &s) { return s == "-" ? nullptr : s.c_str(); }

struct {
  unsigned long dev = 0, session = 0;
} own_session;

// File requests the normal-world agent has carried out.
uint32_t agent_requests() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = NW_CTL_STATS;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  return t.has_error() ? 0 : uint32_t(u->mrs.mr[0]);
}

uint64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// A file request with the page as it is (TZ_vfs operation 2): the gate
// carries it out for the lock's holder, the normal world answers it.
bool page_request() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = TZ_VFS_OP_CALL;
  return !l4_msgtag_has_error(l4_ipc_call(l4re_env_get_cap("TZ_vfs"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER));
}

// Cycles the file lock "TZ_vfs" for run_ms as another task's libqVfs could
// not stop it: takes it, keeps it hold_ms, gives it back and asks again at
// once. Busy (the task holds "TZ_vfs"), it makes file requests back to
// back meanwhile, else none. "cycled ROUNDS back TAKEN" (the rounds whose
// give-back was refused: the service had taken the lock back).
std::string cycle_lock(uint64_t run_ms, uint64_t hold_ms, bool busy) {
  unsigned long lock = 0;
  if (qv_cre_sem(&lock, 1, 1, "TZ_vfs") < 0) return "no lock";
  if (busy && l4_is_invalid_cap(l4re_env_get_cap("TZ_vfs"))) return "no TZ_vfs";
  uint64_t const end = now_ms() + run_ms;
  unsigned rounds = 0, back = 0;
  for (uint64_t t = now_ms(); t < end; t = now_ms()) {
    if (qv_wai_sem(lock, 1, QV_SEM_WAIT_FOREVER) != 0) return "lost the lock after " + std::to_string(rounds);
    uint64_t const until = std::min(now_ms() + hold_ms, end);
    if (!busy && until > now_ms()) usleep(useconds_t((until - now_ms()) * 1000));
    while (busy && now_ms() < until)
      if (!page_request()) return "request failed";
    if (qv_sig_sem(lock, 1) != 0) ++back;
    ++rounds;
  }
  return "cycled " + std::to_string(rounds) + " back " + std::to_string(back);
}

std::string run(std::istringstream &in, std::string const &line);

// Several operations in one line, parted by " ; ": their results, parted
// the same way.
std::string batch(std::string const &ops) {
  std::string out;
  for (size_t at = 0; at <= ops.size();) {
    size_t next = ops.find(" ; ", at);
    std::string one = ops.substr(at, next == std::string::npos ? std::string::npos : next - at);
    std::istringstream in(one);
    out += (out.empty() ? "" : " ; ") + run(in, one);
    if (next == std::string::npos) break;
    at = next + 3;
  }
  return out;
}

std::string run(std::istringstream &in, std::string const &line) {
  std::string op, a, b, c;
  in >> op >> a >> b >> c;
  bool enc = op.size() > 1 && op[0] == 'c' && op != "copy" && op != "close" && op != "cut";
  std::string base = enc ? op.substr(1) : op;
  if (op == "wait_ready") {  // until the normal world saw the TEE up
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = NW_CTL_WAIT_READY;
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    return t.has_error() ? "ipc-error" : std::to_string(t.label());
  }
  if (op == "force") {  // force RESULT [COMMAND SKIP]: the agent's next answer
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = NW_CTL_FORCE_RESULT;
    u->mrs.mr[1] = l4_umword_t(l4_uint32_t(num(a)));
    u->mrs.mr[2] = l4_umword_t(b.empty() ? 0 : num(b));
    u->mrs.mr[3] = l4_umword_t(c.empty() ? 0 : num(c));
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 4, 0, 0), L4_IPC_NEVER);
    return t.has_error() ? "ipc-error" : std::to_string(t.label());
  }
  if (op == "cycle") return cycle_lock(uint64_t(num(a)), uint64_t(num(b)), c == "busy");  // cycle RUN HOLD [busy]
  if (op == "batch") return batch(line.substr(line.find(' ') + 1));           // batch OP ; OP ...
  if (op == "init") return std::to_string(f_init_fs(path_of(a)));
  if (op == "error") return std::to_string(f_error());
  if (op == "seterr") return std::to_string(f_set_error(num(a)));
  if (op == "sstopen") {  // a session of this task's own on a partition
    return std::to_string(Sst_Open(a.c_str(), &own_session.dev, &own_session.session));
  }
  if (op == "sstclose") return std::to_string(Sst_Close(own_session.dev, own_session.session));
  if (op == "counted") {  // counted OPERATION...: its result and the file requests the agent saw
    std::string rest = line.substr(line.find(' ') + 1);
    uint32_t before = agent_requests();
    std::istringstream again(rest);
    std::string r = run(again, rest);
    return r + " requests " + std::to_string(agent_requests() - before);
  }
  if (op == "huk") {
    std::vector<uint8_t> key(128);
    int r = l2_get_huk_by_name(path_of(a), a == "-" ? nullptr : key.data(), uint32_t(num(b)));
    return std::to_string(r) + " " + (r == 0 ? hex(key.data(), 32) : "-");
  }
  if (op == "root") return std::to_string(fs_init_private(path_of(a)));
  if (op == "cpath") {
    char out[FC_PATH_BUF];
    int r = change_path_to_cipher_path(a.c_str(), out);
    return r == 0 ? "0 " + std::string(out) : res(r);
  }
  if (op == "cdata") {  // in_sst_cipher_data, then in_sst_decipher_data on its output
    std::vector<uint8_t> in_ = unhex(a), out(in_.size() + 1), back(in_.size() + 1);
    int r = in_sst_cipher_data(in_.data(), out.data(), int(in_.size()));
    if (r != 0) return std::to_string(r);
    r = in_sst_decipher_data(out.data(), back.data(), int(in_.size()));
    return std::to_string(r) + " " + hex(out.data(), in_.size()) + " " + hex(back.data(), in_.size());
  }
  if (op == "pcdata") {  // pcdata COUNT SEED: the pattern through the data cipher and back
    size_t n = size_t(std::max(num(a), 0));
    std::vector<uint8_t> d(n + 1);
    Pattern p(num(b));
    for (size_t i = 0; i < n; ++i) d[i] = p.next();
    int r = in_sst_cipher_data(d.data(), d.data(), int(n));
    if (r == 0) r = in_sst_decipher_data(d.data(), d.data(), int(n));
    if (r != 0) return std::to_string(r);
    Pattern q(num(b));
    bool match = true;
    for (size_t i = 0; i < n && match; ++i) match = d[i] == q.next();
    return match ? "0 match" : "0 mismatch";
  }
  if (base == "open") {
    int fd = enc ? qv_pf_ts_cp_open(path_of(b), num(c)) : qv_pf_ts_open(path_of(b), num(c));
    fds[a] = fd;
    return fd >= 0 ? "fd" : res(fd);
  }
  if (op == "badfd") {  // a descriptor of -1 under this name
    fds[a] = -1;
    return "ok";
  }
  if (base == "write") {  // "-" writes 0 bytes from a valid buffer
    std::vector<uint8_t> d = unhex(b);
    d.reserve(1);
    return res(enc ? qv_pf_ts_cp_write(fds[a], d.data(), int(d.size())) : qv_pf_ts_write(fds[a], d.data(), int(d.size())));
  }
  if (base == "pwrite") {  // pwrite NAME COUNT SEED
    size_t n = size_t(num(b));
    std::vector<uint8_t> d(n);
    Pattern p(num(c));
    for (size_t i = 0; i < n; ++i) d[i] = p.next();
    return res(enc ? qv_pf_ts_cp_write(fds[a], d.data(), int(n)) : qv_pf_ts_write(fds[a], d.data(), int(n)));
  }
  if (base == "read") {
    std::vector<uint8_t> d(size_t(std::max(num(b), 0)) + 1);
    int r = enc ? qv_pf_ts_cp_read(fds[a], d.data(), num(b)) : qv_pf_ts_read(fds[a], d.data(), num(b));
    return r < 0 ? res(r) : std::to_string(r) + " " + hex(d.data(), size_t(r));
  }
  if (base == "pread") {  // pread NAME COUNT SEED: whether the bytes are the pattern
    size_t n = size_t(num(b));
    std::vector<uint8_t> d(n);
    int r = enc ? qv_pf_ts_cp_read(fds[a], d.data(), int(n)) : qv_pf_ts_read(fds[a], d.data(), int(n));
    if (r < 0) return res(r);
    bool match = true;
    Pattern p(num(c));
    for (int i = 0; i < r && match; ++i) match = d[size_t(i)] == p.next();
    return std::to_string(r) + (match ? " match" : " mismatch");
  }
  if (base == "lseek") return res(enc ? fc_lseek(fds[a], num(b), num(c)) : f_lseek(fds[a], num(b), num(c)));
  if (base == "tell") return res(enc ? qv_pf_ts_cp_tell(fds[a]) : qv_pf_ts_tell(fds[a]));
  if (base == "size") return res(enc ? qv_pf_ts_cp_size(fds[a]) : qv_pf_ts_size(fds[a]));
  if (base == "eof") return res(enc ? qv_pf_ts_cp_eof(fds[a]) : qv_pf_ts_eof(fds[a]));
  if (base == "close") return res(enc ? qv_pf_ts_cp_close(fds[a]) : qv_pf_ts_close(fds[a]));
  if (base == "truncate") return res(enc ? qv_pf_ts_cp_truncate(fds[a], num(b)) : qv_pf_ts_truncate(fds[a], num(b)));
  if (base == "cut") return res(enc ? fc_cut(fds[a]) : f_cut(fds[a]));
  if (base == "move") return res(enc ? fc_move(fds[a], num(b)) : f_move(fds[a], num(b)));
  if (op == "fill") return res(fc_write_ch(fds[a], uint8_t(num(b)), num(c)));
  if (op == "isappend") return res(f_is_append(fds[a]));
  if (base == "exist") return res(enc ? qv_pf_ts_cp_exist(path_of(a)) : qv_pf_ts_exist(path_of(a)));
  if (base == "unlink") return res(enc ? qv_pf_ts_cp_unlink(path_of(a)) : qv_pf_ts_unlink(path_of(a)));
  if (base == "rename")
    return res(enc ? qv_pf_ts_cp_rename(path_of(a), path_of(b)) : qv_pf_ts_rename(path_of(a), path_of(b)));
  if (op == "copy") return res(f_copy(path_of(a), path_of(b)));
  if (op == "mkdir") return res(qv_pf_ts_mkdir(path_of(a), num(b)));
  if (op == "rmdir") return res(qv_pf_ts_rmdir(path_of(a)));
  if (op == "fopen" || op == "wfopen") {  // the open flags show through f_is_append and a write
    errno = 0;
    F_FILE *h = op == "fopen" ? f_fopen(path_of(b), c == "-" ? nullptr : c.c_str())
                              : wrap_fopen(path_of(b), c == "-" ? nullptr : c.c_str());
    files[a] = h;
    return h ? "h" : "NULL errno " + std::to_string(errno);
  }
  if (op == "fread") {  // fread NAME SIZE COUNT (the buffer holds at most 1 MiB)
    size_t want = size_t(unsigned(num(b))) * size_t(unsigned(num(c)));
    std::vector<uint8_t> d(std::min(want, size_t(1) << 20) + 1);
    int r = f_fread(d.data(), size_t(num(b)), size_t(num(c)), files[a]);
    return r < 0 ? res(r) : std::to_string(r) + " " + hex(d.data(), size_t(r));
  }
  if (op == "fwrite") {
    std::vector<uint8_t> d = unhex(b);
    return res(f_fwrite(d.data(), 1, d.size(), files[a]));
  }
  if (op == "fgets") {  // the text as hexadecimal, or NULL
    char buf[256];
    std::memset(buf, 0x5a, sizeof buf);
    char *r = f_fgets(buf, num(b), files[a]);
    if (!r) return std::string("NULL") + (buf[0] == 0x5a ? " untouched" : " touched");
    return hex(reinterpret_cast<uint8_t *>(buf), std::strlen(buf));
  }
  if (op == "fgetc") return res(f_fgetc(files[a]));
  if (op == "fputs") return res(f_fputs(b.c_str(), files[a]));
  if (op == "fseek") return res(f_fseek(files[a], num(b), num(c)));
  if (op == "ftell") return res(f_ftell(files[a]));
  if (op == "feof") return res(f_feof(files[a]));
  if (op == "fappend") return res(f_is_append(files[a] ? files[a]->fd : -1));
  if (op == "fgetflag") return res(sst_l2_getflag(files[a] ? files[a]->fd : -1));  // the server's open flags
  if (op == "fclose") {
    int r = f_fclose(files[a]);
    files[a] = nullptr;
    return res(r);
  }
  if (op == "access") {
    errno = 0;
    int r = wrap_access("x", 0);
    return std::to_string(r) + " errno " + std::to_string(errno);
  }
  if (op == "wread") {  // wrap_read: the result and errno
    errno = 0;
    uint8_t d[16];
    int r = wrap_read(fds[a], d, num(b) > 16 ? 16 : num(b));
    return std::to_string(r) + " errno " + std::to_string(errno);
  }
  if (op == "pidfifo") {  // tells a partner task this task's id
    int fd = open(a.c_str(), O_WRONLY);
    std::string pid = std::to_string(getpid()) + "\n";
    bool ok = fd >= 0 && write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    if (fd >= 0) close(fd);
    return ok ? "sent" : "fifo-error";
  }
  if (op == "await_exit") {  // until the partner named in the fifo has ended
    int fd = open(a.c_str(), O_RDONLY);
    char buf[32] = {};
    ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
    if (fd >= 0) close(fd);
    if (n <= 0) return "fifo-error";
    int pfd = int(syscall(SYS_pidfd_open, std::strtol(buf, nullptr, 10), 0));
    if (pfd < 0) return errno == ESRCH ? "ended" : "pidfd-error";
    pollfd p{pfd, POLLIN, 0};
    int r = poll(&p, 1, 60000);
    close(pfd);
    return r == 1 ? "ended" : "still-running";
  }
  if (op == "die") {
    std::fflush(nullptr);
    raise(SIGKILL);
  }
  return "unknown " + op;
}

}  // namespace

std::string vfs_script_line(std::string const &line) {
  std::istringstream in(line);
  return run(in, line);
}
