// A TEE task for the storage server tests: runs a script, one operation a
// line, through lib_sst_client against qVsst and writes one result line per
// operation to OUT:
//   sst_server_peer SCRIPT OUT
// Sessions are kept by partition name; descriptors and directory handles
// under names the script gives. Data written and read is a pattern chosen
// by a seed. Raw operations build the packed messages and command records
// themselves, as a foreign client would. Ends with 0, or 2 when the script
// could not be run.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <nw_control_protocol.h>
#include <nw_test_hex.h>
#include <signal.h>
#include <sst_client.h>
#include <sst_l2_cmd.h>
#include <sst_request.h>
#include <tvm_dev.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The bound on the dynamic-partition calls: the server under test answers
// long before it.
constexpr uint32_t kDynCallBoundMs = 60000;

struct Session {
  unsigned long dev = 0, session = 0;
};

std::map<std::string, Session> sessions;
std::map<std::string, int64_t> vars;  // descriptors and handles by name

// Partition gates received from sst_dyn_creat, by the name the script gives.
struct Dyn_gates {
  l4_cap_idx_t file = L4_INVALID_CAP, rpmb = L4_INVALID_CAP;
};
std::map<std::string, Dyn_gates> dyn_gates;

uint8_t pattern(int64_t seed, size_t i) { return uint8_t(seed * 31 + i * 7 + i / 251); }

using nw_test::hex;
using nw_test::unhex;

// A number, or a variable: $NAME its value, $NAME.hi its high word.
int64_t num(std::string const &s) {
  if (!s.empty() && s[0] == '$') {
    size_t dot = s.find('.');
    int64_t v = vars[s.substr(1, dot == std::string::npos ? std::string::npos : dot - 1)];
    if (dot != std::string::npos && s.substr(dot + 1) == "hi") return int64_t(uint64_t(v) >> 32);
    if (dot != std::string::npos) return int64_t(uint32_t(v));
    return v;
  }
  return std::strtoll(s.c_str(), nullptr, 0);
}

// Path data: "x:HEX" as bytes, "n:N:C" N times the character C, else the text.
std::vector<uint8_t> data_of(std::string const &s) {
  if (s.rfind("x:", 0) == 0) return unhex(s.substr(2));
  if (s.rfind("n:", 0) == 0) {
    size_t colon = s.find(':', 2);
    return std::vector<uint8_t>(size_t(std::strtoul(s.substr(2, colon - 2).c_str(), nullptr, 0)), uint8_t(s[colon + 1]));
  }
  if (s == "-") return {};
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A UUID in its memory layout from 32 hexadecimal digits of the text form.
sst_uuid uuid_of(std::string const &text) {
  std::vector<uint8_t> b = unhex(text);
  b.resize(16);
  uint8_t m[16] = {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6]};
  std::memcpy(m + 8, b.data() + 8, 8);
  sst_uuid u;
  std::memcpy(&u, m, sizeof u);
  return u;
}

bool cap_valid(l4_cap_idx_t c) {
  return l4_is_valid_cap(c) && l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, c)) == 1;
}

std::string res(int64_t r) { return r < 0 ? std::to_string(r) + " e" + std::to_string(sst_l2_get_error()) : std::to_string(r); }

sst_req_entry *entry(std::string const &name) {
  for (sst_req_entry &e : sst_req)
    if (e.in_use && e.session == sessions[name].session) return &e;
  return nullptr;
}

// Sends packed bytes as they travel on the pipe gate; the reply's label,
// bytes and number of capabilities.
std::string raw(std::string const &name, std::vector<uint8_t> const &bytes) {
  l4_utcb_t *u = l4_utcb();
  unsigned words = unsigned((bytes.size() + 3) / 4);
  for (unsigned i = 0; i < words; ++i) {
    l4_uint32_t w = 0;
    for (unsigned b = 0; b < 4 && 4 * i + b < bytes.size(); ++b) w |= l4_uint32_t(bytes[4 * i + b]) << (8 * b);
    u->mrs.mr[i] = w;
  }
  l4_cap_idx_t slot = L4_INVALID_CAP;
  if (!bytes.empty() && (bytes[0] & 0x0F)) {
    slot = l4re_util_cap_alloc();
    l4_buf_regs_t *br = l4_utcb_br_u(u);
    br->bdr = 0;
    br->br[0] = slot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  }
  l4_msgtag_t t = l4_ipc_call(sessions[name].session, u, l4_msgtag(0, words, 0, 0), l4_timeout(L4_IPC_TIMEOUT_NEVER, l4_timeout_rel(1, 23)));
  if (t.has_error()) return "ipc-error";
  std::vector<uint8_t> out;
  for (unsigned i = 0; i < t.words(); ++i)
    for (unsigned b = 0; b < 4; ++b) out.push_back(uint8_t(l4_uint32_t(u->mrs.mr[i]) >> (8 * b)));
  // The reply's bytes: header, length, data.
  if (out.size() >= 2) out.resize(std::min(out.size(), size_t(2 + out[1])));
  std::string r = std::to_string(t.label()) + " " + (out.empty() ? "-" : hex(out.data(), out.size())) + " caps " +
                  std::to_string(t.items());
  if (slot != L4_INVALID_CAP) l4re_util_cap_free_um(slot);
  return r;
}

// A command record written straight into the session's buffer, then
// request 64: the status, words 1 and 2, and words 6-7.
std::string raw_cmd(std::string const &name, uint32_t code, int64_t const a[4], std::vector<uint8_t> const &data,
                    std::string const &keep) {
  sst_req_entry *e = entry(name);
  if (!e || !e->addr) return "no-buffer";
  auto *c = reinterpret_cast<sst_l2_cmd *>(e->addr);
  *c = sst_l2_cmd{code, -1, 0, 0, {uint32_t(a[0]), uint32_t(a[1]), uint32_t(a[2]), uint32_t(a[3])}};
  if (!data.empty())
    std::memcpy(reinterpret_cast<uint8_t *>(e->addr) + sizeof *c, data.data(), std::min<size_t>(data.size(), e->size - 32));
  std::vector<uint8_t> req = {0x00, 0x02, SST_OP_L2_REQUEST, SST_LEVEL_L2};
  std::string r = raw(name, req);
  if (!keep.empty()) vars[keep] = code == SST_L2_OPENDIR ? int64_t(uint64_t(c->arg[3]) << 32 | c->arg[2]) : c->result;
  return r.substr(r.find(' ') + 1, 14) + " " + std::to_string(c->result) + " " + std::to_string(c->err) +
         (code == SST_L2_OPENDIR ? (c->arg[2] || c->arg[3] ? " handle" : " 0") : "");
}

// Descriptors the normal-world agent (the driver simulator of this run)
// holds open at this moment.
std::string agent_fds_now(std::string const &root) {
  DIR *proc = opendir("/proc");
  if (!proc) return "no-proc";
  std::string r = "no-agent";
  for (dirent *p; (p = readdir(proc));) {
    if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
    // Read with plain calls: a process that ends meanwhile fails the read
    // (ESRCH), which a stream buffer would throw.
    int fd = open((std::string("/proc/") + p->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[4096];
    ssize_t got = read(fd, buf, sizeof buf);
    close(fd);
    if (got <= 0) continue;
    std::string cmd(buf, size_t(got));
    if (cmd.find("nw_driver") == std::string::npos || cmd.find(root) == std::string::npos) continue;
    DIR *fds = opendir((std::string("/proc/") + p->d_name + "/fd").c_str());
    if (!fds) continue;
    long n = 0;
    while (readdir(fds)) ++n;
    closedir(fds);
    r = std::to_string(n);
  }
  closedir(proc);
  return r;
}

// The fewest descriptors the agent held over a fifth of a second: the reply
// channel of a call it is answering is closed just after its answer, so it
// may still be open when its caller reads; a descriptor left open stays.
std::string agent_fds(std::string const &root) {
  std::string fewest = agent_fds_now(root);
  for (int look = 1; look < 10; ++look) {
    usleep(20 * 1000);
    std::string const now = agent_fds_now(root);
    if (fewest.empty() || !isdigit(static_cast<unsigned char>(fewest[0])) ||
        (isdigit(static_cast<unsigned char>(now[0])) && std::stol(now) < std::stol(fewest)))
      fewest = now;
  }
  return fewest;
}

// The device-session open as it travels on a partition gate: label, byte,
// the number of capabilities.
std::string raw_open(l4_cap_idx_t gate) {
  l4_utcb_t *u = l4_utcb();
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  l4_buf_regs_t *br = l4_utcb_br_u(u);
  br->bdr = 0;
  br->br[0] = slot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  u->mrs.mr[0] = SST_DEV_OP_OPEN;
  l4_msgtag_t t = l4_ipc_call(gate, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  std::string r = t.has_error() ? "ipc-error"
                                : std::to_string(t.label()) + " " + std::to_string(l4_uint32_t(u->mrs.mr[0]) & 0xFF) +
                                      " caps " + std::to_string(t.items());
  l4re_util_cap_free_um(slot);
  return r;
}

std::string run(std::istringstream &in);

std::string run_line(std::string const &line) {
  std::istringstream in(line);
  return run(in);
}

std::string run(std::istringstream &in) {
  std::string op, a, b, c;
  in >> op;
  if (op == "open") {
    in >> a;
    return std::to_string(Sst_Open(a.c_str(), &sessions[a].dev, &sessions[a].session));
  }
  if (op == "rawopen") {  // the device-session open as it travels: label, byte
    in >> a;
    return raw_open(l4re_env_get_cap(a.c_str()));
  }
  if (op == "rawclose") {  // the device-session close as it travels: label, word
    in >> a;
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = SST_DEV_OP_CLOSE;
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap(a.c_str()), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    return t.has_error() ? "ipc-error" : std::to_string(t.label()) + " " + std::to_string(l4_uint32_t(u->mrs.mr[0]));
  }
  if (op == "map") {
    in >> a;
    sst_cap_space space{{0, 0, 0}, 1};
    return std::to_string(Sst_Open_Current_Cap_Space(sessions[a].session, &space));
  }
  if (op == "close") {
    in >> a;
    return std::to_string(Sst_Close(sessions[a].dev, sessions[a].session));
  }
  if (op == "info") {
    in >> a;
    sst_cap_space_info i{};
    int r = Sst_Get_Current_Cap_Space_Info(sessions[a].session, &i);
    return std::to_string(r) + " " + std::to_string(i.level) + " " + std::to_string(i.size) + " " +
           std::to_string(i.access) + " " + std::to_string(i.blocks);
  }
  if (op == "root") {
    in >> a;
    char path[256] = {};
    int r = sst_l2_vfs_get_root_path(sessions[a].session, path, sizeof path);
    return std::to_string(r) + " " + path;
  }
  if (op == "huk" || op == "rot" || op == "km4") {
    in >> a >> b;
    uint8_t buf[128] = {};
    uint32_t n = uint32_t(num(b));
    int r = op == "huk" ? sst_get_huk(sessions[a].session, buf, n)
            : op == "rot" ? sst_get_rotinfo(sessions[a].session, buf, n)
                          : sst_get_km4_rotinfo(sessions[a].session, buf, n);
    return std::to_string(r) + " " + (r == 0 ? hex(buf, n) : "-");
  }
  if (op == "vflag") {
    in >> a;
    uint8_t f = 0xEE;
    int r = sst_get_rpmb_vir_flag(sessions[a].session, &f);
    return std::to_string(r) + " " + std::to_string(f);
  }
  if (op == "raw") {
    in >> a >> b;
    return raw(a, unhex(b));
  }
  if (op == "cmd") {  // cmd SESSION CODE A0 A1 A2 A3 DATA [KEEP]
    std::string w[5];
    in >> a >> w[0] >> w[1] >> w[2] >> w[3] >> w[4] >> b >> c;
    int64_t args[4] = {num(w[1]), num(w[2]), num(w[3]), num(w[4])};
    return raw_cmd(a, uint32_t(num(w[0])), args, data_of(b), c);
  }
  // The file calls on "sst_client".
  if (op == "fopen") {  // fopen NAME PATH FLAGS MODE
    std::string f, m;
    in >> a >> b >> f >> m;
    int64_t fd = sst_l2_fopen(b.c_str(), int(num(f)), int(num(m)));
    vars[a] = fd;
    return fd >= 0 ? "fd" : res(fd);
  }
  if (op == "write" || op == "read") {  // NAME COUNT SEED
    std::string n, s;
    in >> a >> n >> s;
    size_t count = size_t(num(n));
    std::vector<uint8_t> buf(count + 1, 0xEE);
    if (op == "write") {
      for (size_t i = 0; i < count; ++i) buf[i] = pattern(num(s), i);
      return res(sst_l2_write(int(vars[a]), buf.data(), uint32_t(count)));
    }
    int r = sst_l2_read(int(vars[a]), buf.data(), uint32_t(count));
    if (r <= 0) return res(r);
    bool match = buf[count] == 0xEE;
    for (int i = 0; i < r && match; ++i) match = buf[size_t(i)] == pattern(num(s), size_t(i));
    return std::to_string(r) + (match ? " match" : " mismatch");
  }
  if (op == "lseek") {
    in >> a >> b >> c;
    return res(sst_l2_lseek(int(vars[a]), int32_t(num(b)), int(num(c))));
  }
  if (op == "tell") return in >> a, res(sst_l2_tell(int(vars[a])));
  if (op == "size") return in >> a, res(sst_l2_size(int(vars[a])));
  if (op == "getflag") return in >> a, res(sst_l2_getflag(int(vars[a])));
  if (op == "truncate") {
    in >> a >> b;
    return res(sst_l2_truncate(int(vars[a]), uint32_t(num(b))));
  }
  if (op == "fclose") return in >> a, res(sst_l2_close(int(vars[a])));
  if (op == "unlink") return in >> a, res(sst_l2_unlink(a.c_str()));
  if (op == "rename") return in >> a >> b, res(sst_l2_rename(a.c_str(), b.c_str()));
  if (op == "copy") return in >> a >> b, res(sst_l2_copy(a.c_str(), b.c_str()));
  if (op == "mkdir") return in >> a >> b, res(sst_l2_mkdir(a.c_str(), int(num(b))));
  if (op == "rmdir") return in >> a, res(sst_l2_rmdir(a.c_str()));
  if (op == "opendir") {
    in >> a >> b;
    uint64_t h = sst_l2_opendir(b.c_str());
    vars[a] = int64_t(h);
    return h ? "handle" : "0 e" + std::to_string(sst_l2_get_error());
  }
  if (op == "readdir") {  // the names, sorted, without "." and ".."
    in >> a >> b;
    uint32_t n = uint32_t(num(b));
    std::vector<uint8_t> buf(size_t(n) * SST_L2_DIRENT_SIZE);
    uint64_t h = uint64_t(vars[a]);
    int r = sst_l2_readdir(uint32_t(h), uint32_t(h >> 32), n, buf.data());
    if (r < 0) return res(r);
    std::vector<std::string> names;
    for (int i = 0; i < r; ++i) {
      // The 64-bit dirent: inode, offset, record length, type, name.
      char const *name = reinterpret_cast<char const *>(buf.data()) + size_t(i) * SST_L2_DIRENT_SIZE + 19;
      if (std::strcmp(name, ".") && std::strcmp(name, "..")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string s = std::to_string(r);
    for (auto const &nm : names) s += " " + nm;
    return s;
  }
  if (op == "closedir") {
    in >> a;
    uint64_t h = uint64_t(vars[a]);
    return res(sst_l2_closedir(uint32_t(h), uint32_t(h >> 32)));
  }
  if (op == "proinfo") {
    char buf[300] = {};
    int r = sst_l2_get_proinfo_path(buf);
    return std::to_string(r) + " " + buf;
  }
  if (op == "repeat") {  // repeat N OPERATION...: the distinct results
    in >> b;
    std::string rest;
    std::getline(in, rest);
    std::string first, out;
    int64_t n = num(b);
    for (int64_t i = 0; i < n; ++i) {
      std::string r = run_line(rest);
      if (i == 0) first = r;
      if (r != first) return "differs at " + std::to_string(i) + ": " + r;
    }
    return first;
  }
  // The loader's calls: dynalloc NAME UUID SIZE; the result and how many
  // gates arrived.
  if (op == "dynalloc") {
    in >> a >> b >> c;
    Dyn_gates g{l4re_util_cap_alloc(), l4re_util_cap_alloc()};
    sst_uuid u = uuid_of(b);
    int r = alloc_sst_cap(&u, uint32_t(num(c)), g.file, g.rpmb, kDynCallBoundMs);
    dyn_gates[a] = g;
    return std::to_string(r) + " caps " + std::to_string(int(cap_valid(g.file)) + int(cap_valid(g.rpmb)));
  }
  if (op == "dynfree") {
    in >> a;
    sst_uuid u = uuid_of(a);
    free_sst_cap(&u, kDynCallBoundMs);
    return "0";
  }
  // The words of the service as they travel: dynraw W0 UUID W5; the label
  // and the number of capability items.
  if (op == "dynraw") {
    in >> a >> b >> c;
    sst_uuid u = uuid_of(b);
    l4_utcb_t *ut = l4_utcb();
    ut->mrs.mr[0] = uint32_t(num(a));
    uint32_t w[4];
    std::memcpy(w, &u, sizeof w);
    for (int i = 0; i < 4; ++i) ut->mrs.mr[1 + i] = w[i];
    ut->mrs.mr[5] = uint32_t(num(c));
    l4_cap_idx_t slots[2] = {l4re_util_cap_alloc(), l4re_util_cap_alloc()};
    l4_buf_regs_t *br = l4_utcb_br_u(ut);
    br->bdr = 0;
    for (int i = 0; i < 2; ++i) {
      br->br[2 * i] = L4_ITEM_MAP;
      br->br[2 * i + 1] = l4_obj_fpage(slots[i], 0, L4_CAP_FPAGE_RWSD).raw;
    }
    br->br[4] = 0;
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("sst_dyn_creat"), ut, l4_msgtag(0, 6, 0, 0), L4_IPC_NEVER);
    return t.has_error() ? "ipc-error" : std::to_string(t.label()) + " caps " + std::to_string(t.items());
  }
  // A device session on a received RPMB gate (or its file gate: dynopen
  // NAME file), recorded as Sst_Open records it, with the shared buffer
  // mapped: dynopen NAME; or only the open as it travels: dynrawopen NAME
  // (the label).
  if (op == "dynopen" || op == "dynrawopen") {
    in >> a >> b;
    if (op == "dynrawopen") return raw_open(dyn_gates[a].rpmb);
    l4_cap_idx_t gate = b == "file" ? dyn_gates[a].file : dyn_gates[a].rpmb;
    unsigned long session = 0;
    int r = tvm_open_dev(gate, &session);
    if (r != 0) return std::to_string(r);
    for (sst_req_entry &e : sst_req) {
      if (e.in_use) continue;
      std::memset(&e, 0, sizeof e);
      std::memcpy(e.name, a.data(), std::min<size_t>(a.size(), SST_REQ_NAME_LEN));
      e.in_use = 1;
      e.dev = gate;
      e.session = session;
      ++sst_req_count;
      break;
    }
    sessions[a] = {gate, session};
    sst_cap_space space{{0, 0, 0}, 1};
    return std::to_string(Sst_Open_Current_Cap_Space(session, &space));
  }
  if (op == "agent_fds") return in >> a, agent_fds(a);
  if (op == "l1write" || op == "l1read") {  // NAME BLOCK SIZE SEED CRYPTO, through sst_l1_*
    std::string seed, crypto;
    in >> a >> b >> c >> seed >> crypto;
    uint32_t size = uint32_t(num(c));
    std::vector<uint8_t> want(size);
    for (size_t i = 0; i < size; ++i) want[i] = pattern(num(seed), i);
    if (op == "l1write")
      return std::to_string(
          sst_l1_write(sessions[a].session, uint32_t(num(b)), want.data(), size, uint32_t(num(crypto))));
    std::vector<uint8_t> got(size, 0xEE);
    int r = sst_l1_read(sessions[a].session, uint32_t(num(b)), got.data(), size, uint32_t(num(crypto)));
    bool untouched = std::all_of(got.begin(), got.end(), [](uint8_t x) { return x == 0xEE; });
    return std::to_string(r) + (r != 0 ? (untouched ? " untouched" : " changed") : got == want ? " match" : " differ");
  }
  if (op == "l1rawread") {  // NAME BLOCK SIZE CRYPTO: one request 7 as it travels; whether the buffer changed
    std::string crypto;
    in >> a >> b >> c >> crypto;
    sst_req_entry *e = entry(a);
    if (!e || !e->addr) return "no-buffer";
    auto *shm = reinterpret_cast<uint8_t *>(e->addr);
    std::memset(shm, 0xEE, e->size);
    std::vector<uint8_t> req = {0x00, 0x0e, SST_OP_L1_READ, SST_LEVEL_L1};
    for (int64_t v : {num(b), num(c), num(crypto)})
      for (int i = 0; i < 4; ++i) req.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    std::string r = raw(a, req);
    bool untouched = std::all_of(shm, shm + e->size, [](uint8_t x) { return x == 0xEE; });
    return r + (untouched ? " untouched" : " changed");
  }
  if (op == "setkey") return in >> a, std::to_string(sst_rpmb_set_key(sessions[a].session));
  if (op == "keystatus") return in >> a, std::to_string(sst_rpmb_get_key_status(sessions[a].session));
  if (op == "rpmbfault" || op == "force") {  // rpmbfault FAULT ARG; force RESULT: the normal world's controls
    l4_utcb_t *u = l4_utcb();
    unsigned words = 2;
    u->mrs.mr[0] = op == "force" ? NW_CTL_FORCE_RESULT : NW_CTL_RPMB_FAULT;
    in >> a;
    u->mrs.mr[1] = l4_uint32_t(num(a));
    if (op == "rpmbfault") {
      in >> b;
      u->mrs.mr[2] = l4_uint32_t(num(b));
      words = 3;
    }
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, words, 0, 0), L4_IPC_NEVER);
    return t.has_error() ? "ipc-error" : std::to_string(l4_int32_t(t.label()));
  }
  if (op == "wait_ready") {  // until the normal world saw the TEE up
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = NW_CTL_WAIT_READY;
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    return t.has_error() ? "ipc-error" : std::to_string(t.label());
  }
  if (op == "pidfifo") {  // tells a partner task this task's id
    in >> a;
    int fd = open(a.c_str(), O_WRONLY);
    std::string pid = std::to_string(getpid()) + "\n";
    bool ok = fd >= 0 && write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    if (fd >= 0) close(fd);
    return ok ? "sent" : "fifo-error";
  }
  if (op == "await_exit") {  // until the partner named in the fifo has ended
    in >> a;
    int fd = open(a.c_str(), O_RDONLY);
    char buf[32] = {};
    ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
    if (fd >= 0) close(fd);
    if (n <= 0) return "fifo-error";
    long pid = std::strtol(buf, nullptr, 10);
    int pfd = int(syscall(SYS_pidfd_open, pid, 0));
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

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  std::ifstream script(argv[1]);
  FILE *out = std::fopen(argv[2], "w");
  if (!script || !out) return 2;
  alarm(240);  // a server that never answers must not hold the test
  sst_l2_init_lib();
  for (std::string line; std::getline(script, line);) {
    std::fprintf(out, "%s\n", run_line(line).c_str());
    std::fflush(out);
  }
  std::fclose(out);
  return 0;
}
