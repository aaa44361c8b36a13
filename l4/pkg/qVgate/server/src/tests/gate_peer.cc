// A task for the gate tests:
//   ready      waits until the normal world's driver has brought the TEE up
//   announce   announces itself as a started core service (libmsg)
//   pass WORD  has TZ_msg pass WORD to the gate's main thread
//   silent     never announces itself; waits to be stopped
//   queues     posts through the normal-world driver: ten requests across
//              the ring's wrap, every command, an inline entry, and
//              hostile headers of all three queues (a clock read through
//              TZ_reetime makes the gate post under a hostile queue 2);
//              each echo must be the entry as posted
//   loader     a stand-in of the loader's two gates: "tee_server_s" takes
//              the pool (2) and hands out its handler gate (3); the handler
//              (0) finds the record in the pool, still holding the driver's
//              failure code, and answers it: result 0, origin 4, session
//              0x77
//   client     registers the parameter pool and makes one client call
//              through the driver: the loader's answer must arrive
//   pool       with the real loader: registers the parameter pool, then
//              posts a second registration of other normal-world memory;
//              both are echoed, and a client call in the first pool (an
//              unknown cmd) is still answered by the loader: 0xFFFF0006,
//              origin 3
//   records    with the real loader: registers the parameter pool and
//              posts client message records written into it (0x43/0),
//              one table row each; prints the rows whose result, origin
//              or session differ from the row's
//   foreign    with the real loader: registers secure memory as the
//              pool; the registration is echoed, and a client call in it
//              finds its record untouched (the loader refused the pool)
//   early      a phase-1 service that asks TZ_vfs to carry out a request
//              before the queues exist (refused with -16), then announces
//   services   TZ_drm_int and TZ_msg requests; the monitor's record shows
//              which calls they made
//   both       one entry into queue 1 and one into queue 3, one interrupt
//              for both: the queue-1 entry comes back
//   clientapi SUB...  posts a 0x43 entry with each client-API
//              sub-command in turn (2: the pool 0x32000000, 0x1000; 1:
//              0x1122334455, 0x77; 0: 0x32000100, 0x40); each must be echoed
//   spurious   time answers no request waits for, then a real request:
//              it gets the normal world's answer to it, not a stale one
// Ends with 0, or the number of the failed check.
#include <l4/host/phys_mem.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/ipc.h>
#include <libmsg.h>
#include <nq_protocol.h>
#include <nw_control_protocol.h>
#include <optee_msg_record.h>
#include <qv_time.h>
#include <tz_msg_protocol.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

bool control(std::initializer_list<l4_uint32_t> words) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_uint32_t w : words) u->mrs.mr[n++] = w;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

struct Post {
  uint64_t command, sub, arg1, arg2, arg3;
};

// Posts into queue 1 and checks that the echo is the entry as posted.
bool echoed(Post const &p) {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  uint64_t const v[5] = {p.command, p.sub, p.arg1, p.arg2, p.arg3};
  mr[0] = NW_CTL_POST;
  mr[1] = 1;
  for (unsigned i = 0; i < 5; ++i) {
    mr[2 + 2 * i] = l4_uint32_t(v[i]);
    mr[3 + 2 * i] = l4_uint32_t(v[i] >> 32);
  }
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 12, 0, 0), L4_IPC_NEVER);
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0) return false;
  for (unsigned i = 0; i < 5; ++i)
    if ((uint64_t(uint32_t(mr[2 * i + 1])) << 32 | uint32_t(mr[2 * i])) != v[i]) return false;
  return true;
}

// One TZ_reetime request (mode 0) as the time client sends it: the label.
long clock_read_label() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 0;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_reetime"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  return t.has_error() ? -1000 : t.label();
}

int queues() {
  if (!control({NW_CTL_WAIT_READY})) return 1;
  // Ten requests one after the other: the rings (4 entries) wrap twice.
  for (uint64_t i = 0; i < 10; ++i)
    if (!echoed({0x46, i, i * 0x100000001ULL, ~i, 0x5A5A5A5A00000000ULL | i})) return 10 + int(i);
  // Every command comes back as it was posted, handled or not.
  Post const commands[] = {
      {0x40, 0x10, 0x1122334455ULL, 7, 0},    // a secure driver's set-up
      {0x40, 0xC8, 0, 0, 0},                  // test mode: not supported
      {0x41, 3, 1, 2, 3},                     // only sub-command 8 does something
      {0x42, 0, 0, 0, 0},                     // a repeated 0x42 does not hold a worker
      {0x43, 5, 0x1000, 0x100, 0},            // no loader here: logged
      {0x44, 8, 0, 0, 0},                     // an answer in the wrong queue
      {0x45, 0x10, 0, 0, 0},                  // a secure driver's call
      {0x47, 0x10, 3, 0, 0},                  // log level 3
      {0x47, 0x10, 8, 0, 0},                  // beyond the range: refused
      {0x47, 0x11, 3, 0, 0},                  // not a configuration request
      {0x99, 0xFFFFFFFFFFFFFFFFULL, 1, 2, 3}, // unknown
  };
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; ++i)
    if (!echoed(commands[i])) return 30 + int(i);
  // An inline entry nobody handles gets no answer and changes nothing.
  if (!control({NW_CTL_POST, 3, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0})) return 50;
  if (!echoed({0x46, 1, 2, 3, 4})) return 51;
  // Hostile headers are refused, without a crash or an endless loop; once
  // the headers are sound again the queues work on. Under a hostile queue
  // 2 the gate's own request to the normal world (a clock read) is
  // refused as busy instead of written.
  // The world's queue area is 0x3000 bytes: three parts of 4096 bytes, a
  // 64-byte header and at most 63 entries of 64 bytes each. One entry more
  // than fits is as hostile as any other capacity past the part.
  constexpr uint64_t kMaxEntries = (0x1000 - 64) / 64;
  struct {
    l4_uint32_t queue;
    uint64_t capacity, write_index;
  } const hostile[] = {
      {1, 0, 0}, {1, 1ULL << 40, 1}, {1, 4, 9}, {1, kMaxEntries + 1, 1},
      {2, 0, 0}, {2, 1ULL << 40, 1}, {2, 4, 4}, {2, kMaxEntries + 1, 1},
      {3, 0, 1}, {3, 0xFFFFFFFFFFFFFFFFULL, 0}, {3, 4, 4}, {3, kMaxEntries + 1, 1},
  };
  for (size_t i = 0; i < sizeof hostile / sizeof hostile[0]; ++i) {
    auto const &h = hostile[i];
    if (!control({NW_CTL_SET_HEADER, h.queue, l4_uint32_t(h.capacity), l4_uint32_t(h.capacity >> 32),
                  l4_uint32_t(h.write_index), l4_uint32_t(h.write_index >> 32)}))
      return 60 + int(i);
    if (h.queue == 2 && clock_read_label() != -L4_EBUSY) return 110 + int(i);
    if (!control({NW_CTL_RESTORE_HEADERS})) return 130 + int(i);
    if (!echoed({0x46, i, 0, 0, 0})) return 150 + int(i);
  }
  return clock_read_label() == 0 ? 0 : 99;
}

// Queue 1 gets 0x46/0x5B, queue 3 gets 0x44/0x5A (an answer to nothing),
// raised by one interrupt; the gate's log shows the order it took them in.
int both() {
  if (!control({NW_CTL_WAIT_READY})) return 1;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  uint64_t const v[10] = {0x46, 0x5B, 1, 2, 3, 0x44, 0x5A, 0, 0, 0};
  mr[0] = NW_CTL_POST_BOTH;
  for (unsigned i = 0; i < 10; ++i) {
    mr[1 + 2 * i] = l4_uint32_t(v[i]);
    mr[2 + 2 * i] = l4_uint32_t(v[i] >> 32);
  }
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 21, 0, 0), L4_IPC_NEVER);
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0) return 2;
  for (unsigned i = 0; i < 5; ++i)
    if ((uint64_t(uint32_t(mr[2 * i + 1])) << 32 | uint32_t(mr[2 * i])) != v[i]) return 3;
  return 0;
}

constexpr uint64_t kPool = 0x32000000;

int loader() {
  l4_cap_idx_t srv = l4re_env_get_cap("tee_server_s");
  l4_cap_idx_t handler = l4re_util_cap_alloc();
  if (l4_error(l4_ipc_gate_bind_thread(srv, L4RE_MAIN_THREAD_CAP, 0x10)) < 0) return 1;
  if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, handler, L4RE_MAIN_THREAD_CAP, 0x20)) < 0) return 2;
  uint64_t pool_pa = 0;
  uint32_t pool_size = 0;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    l4_msgtag_t reply = l4_msgtag(0, 0, 0, 0);
    uint32_t op = uint32_t(mr[0]);
    uint64_t pa = uint64_t(uint32_t(mr[2])) << 32 | uint32_t(mr[1]);
    uint32_t size = uint32_t(mr[3]);
    if (tag.has_error()) {
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    if ((label & ~3UL) == 0x10 && op == 2) {
      pool_pa = pa;
      pool_size = size;
    } else if ((label & ~3UL) == 0x10 && op == 3) {
      mr[0] = L4_ITEM_MAP;
      mr[1] = l4_obj_fpage(handler, 0, L4_CAP_FPAGE_RWSD).raw;
      reply = l4_msgtag(0, 0, 1, 0);
    } else if ((label & ~3UL) == 0x20 && op == 0 && pool_size && pa >= pool_pa &&
               pa + size <= pool_pa + pool_size && size >= 32) {
      auto *p = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(pool_pa, pool_size));
      if (p) {
        uint32_t *rec = reinterpret_cast<uint32_t *>(p + (pa - pool_pa));
        if (rec[5] == 0xFFFF0000u) {  // as the driver wrote it
          rec[5] = 0;
          rec[6] = 4;
          rec[2] = 0x77;
        }
        L4Re::Host::phys_mem_unmap(p, pool_size);
      }
    }
    tag = l4_ipc_reply_and_wait(u, reply, &label, L4_IPC_SEND_TIMEOUT_0);
  }
}

int client() {
  if (!control({NW_CTL_WAIT_READY})) return 1;
  if (!control({NW_CTL_REGISTER_POOL, l4_uint32_t(kPool), l4_uint32_t(kPool >> 32), 0x1000})) return 2;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = NW_CTL_CLIENT_CALL;
  u->mrs.mr[1] = 0;
  u->mrs.mr[2] = 0;
  u->mrs.mr[3] = 0;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 4, 0, 0), L4_IPC_NEVER);
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0) return 3;
  if (u->mrs.mr[0] != 0 || u->mrs.mr[1] != 4 || u->mrs.mr[2] != 0x77) return 4;
  return 0;
}

// A client call through the driver: its answer words (result, origin,
// session), or false.
bool client_call(l4_uint32_t cmd, l4_umword_t out[3]) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = NW_CTL_CLIENT_CALL;
  u->mrs.mr[1] = cmd;
  u->mrs.mr[2] = 0;
  u->mrs.mr[3] = 0;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 4, 0, 0), L4_IPC_NEVER);
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0) return false;
  for (unsigned i = 0; i < 3; ++i) out[i] = u->mrs.mr[i];
  return true;
}

int pool() {
  constexpr uint64_t kOther = 0x32100000;
  if (!control({NW_CTL_WAIT_READY})) return 1;
  if (!control({NW_CTL_REGISTER_POOL, l4_uint32_t(kPool), l4_uint32_t(kPool >> 32), 0x1000})) return 2;
  int r = L4Re::Host::phys_mem_add(kOther, 0x1000, L4Re::Host::World::Normal);
  if (r != 0 && r != -EEXIST) return 3;
  if (!echoed({NQ_CLIENT_API, NQ_CLIENT_API_REGISTER_POOL, kOther, 0x1000, 0})) return 4;
  l4_umword_t out[3];
  if (!client_call(0x99, out)) return 5;
  if (uint32_t(out[0]) != 0xFFFF0006u || out[1] != 3) return 6;
  return 0;
}

// A client message record as the normal world's client library writes
// it: the header, then up to five parameters of four 64-bit words each
// (attribute, a, b, c).
struct Record_row {
  char const *name;
  uint32_t offset;  // from the pool's start
  uint32_t cmd, session, num_params;
  uint64_t params[5][4];
  uint32_t ret, origin, session_after;  // as the driver reads them back
};

constexpr uint32_t kUntouched = OPTEE_RESULT_NOT_CARRIED_OUT;
constexpr uint32_t kBadParameters = 0xFFFF0006, kItemNotFound = 0xFFFF0008;
constexpr uint32_t kPoolSize = 0x1000;
constexpr uint64_t kValueIn = 1, kMemrefIn = 9, kMeta = 0x100, kNoncontig = 0x200;

Record_row const kRows[] = {
    {"unknown cmd", 0, 0x99, 0x5E55, 0, {}, kBadParameters, 3, 0x5E55},
    {"close of an unknown session", 0, 2, 0x1234, 0, {}, 0, 3, 0x1234},
    {"close with a parameter", 0, 2, 0x1234, 1, {{kValueIn}}, kBadParameters, 3, 0x1234},
    {"misaligned record", 0x104, 0x99, 0x5E55, 0, {}, kUntouched, 0, 0x5E55},
    {"header running past the pool", kPoolSize - 16, 0x99, 0x5E55, 0, {}, kUntouched, 0, 0x5E55},
    {"parameters running past the pool", kPoolSize - 32, 0x99, 0x5E55, 1, {}, kUntouched, 0, 0x5E55},
    {"memref past the pool's end", 0, 1, 0x5E55, 1, {{kMemrefIn, kPool + kPoolSize, 0x10}}, kBadParameters, 3,
     0x5E55},
    {"memref straddling the pool's end", 0, 1, 0x5E55, 1, {{kMemrefIn, kPool + kPoolSize - 0x10, 0x20}},
     kBadParameters, 3, 0x5E55},
    {"memref below the pool", 0, 1, 0x5E55, 1, {{kMemrefIn, kPool - 0x1000, 0x10}}, kBadParameters, 3, 0x5E55},
    {"noncontiguous memref", 0, 1, 0x5E55, 1, {{kMemrefIn | kNoncontig, kPool + 0x800, 0x10}}, kBadParameters,
     3, 0x5E55},
    {"invoke with five parameters", 0, 1, 0x5E55, 5, {}, kBadParameters, 3, 0x5E55},
    {"open of a uuid nobody has", 0, 0, 0x5E55, 2,
     {{kMeta | kValueIn, 0xEFCDAB8967452301ULL, 0xFEDCBA9876543210ULL}, {kMeta | kValueIn, 0, 0, 0}},
     kItemNotFound, 3, 0},
    {"open without the meta pair", 0, 0, 0x5E55, 1, {{kMeta | kValueIn}}, kBadParameters, 3, 0},
    {"open with an unknown login", 0, 0, 0x5E55, 2, {{kMeta | kValueIn}, {kMeta | kValueIn, 0, 0, 0x77}},
     kBadParameters, 3, 0},
    {"open with a memref outside the pool", 0, 0, 0x5E55, 3,
     {{kMeta | kValueIn, 1, 2}, {kMeta | kValueIn}, {kMemrefIn, kPool + kPoolSize, 0x10}}, kBadParameters, 3, 0},
};

int records() {
  if (!control({NW_CTL_WAIT_READY})) return 1;
  if (!control({NW_CTL_REGISTER_POOL, l4_uint32_t(kPool), l4_uint32_t(kPool >> 32), kPoolSize})) return 2;
  auto *pool = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(kPool, kPoolSize));
  if (!pool) return 3;
  int bad = 0;
  for (auto const &row : kRows) {
    std::memset(pool, 0, kPoolSize);
    optee_msg_record r{};
    r.cmd = row.cmd;
    r.session = row.session;
    r.num_params = row.num_params;
    r.ret = kUntouched;
    size_t size = sizeof r + row.num_params * 32;
    // What does not fit in the pool stays unwritten: the record only says
    // it is there.
    size_t room = kPoolSize - row.offset;
    size_t header = sizeof r < room ? sizeof r : room;
    std::memcpy(pool + row.offset, &r, header);
    size_t params = row.num_params * 32;
    if (params > sizeof row.params) params = sizeof row.params;
    if (params > room - header) params = room - header;
    std::memcpy(pool + row.offset + header, row.params, params);
    std::vector<uint8_t> posted(pool, pool + kPoolSize);
    if (!echoed({NQ_CLIENT_API, NQ_CLIENT_API_ZTA_MSG, kPool + row.offset, size, 0})) {
      std::printf("row \"%s\": no echo\n", row.name);
      ++bad;
      continue;
    }
    if (row.ret == kUntouched) {
      if (std::memcmp(posted.data(), pool, kPoolSize) != 0) {
        std::printf("row \"%s\": the pool was written\n", row.name);
        ++bad;
      }
      continue;
    }
    std::memcpy(&r, pool + row.offset, sizeof r);
    if (r.ret != row.ret || r.ret_origin != row.origin || r.session != row.session_after) {
      std::printf("row \"%s\": ret 0x%x origin %u session 0x%x\n", row.name, r.ret, r.ret_origin, r.session);
      ++bad;
    }
  }
  std::fflush(stdout);
  L4Re::Host::phys_mem_unmap(pool, kPoolSize);
  return bad ? 10 + bad : 0;
}

// Memory that is not the normal world's, offered as the pool.
int foreign() {
  constexpr uint64_t kSecure = 0x33000000;
  if (!control({NW_CTL_WAIT_READY})) return 1;
  int r = L4Re::Host::phys_mem_add(kSecure, 0x1000, L4Re::Host::World::Secure);
  if (r != 0 && r != -EEXIST) return 2;
  if (!control({NW_CTL_REGISTER_POOL, l4_uint32_t(kSecure), l4_uint32_t(kSecure >> 32), 0x1000})) return 3;
  l4_umword_t out[3];
  if (!client_call(0x99, out)) return 4;
  if (uint32_t(out[0]) != kUntouched || out[1] != 0) return 5;
  return 0;
}

int clientapi(int argc, char **argv) {
  if (!control({NW_CTL_WAIT_READY})) return 1;
  for (int i = 0; i < argc; ++i) {
    uint64_t sub = std::strtoul(argv[i], nullptr, 0);
    Post p = {NQ_CLIENT_API, sub, kPool + 0x100, 0x40, 0};
    if (sub == NQ_CLIENT_API_REGISTER_POOL) p = {NQ_CLIENT_API, sub, kPool, 0x1000, 0};
    if (sub == NQ_CLIENT_API_GPTEE_MSG) p = {NQ_CLIENT_API, sub, 0x1122334455ULL, 0x77, 0};
    if (!echoed(p)) return 10 + i;
  }
  return 0;
}

int early() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 2;  // TZ_VFS_OP_CALL
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_vfs"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  if (t.has_error() || t.label() != -16) return 1;
  return send_msg_2_reeagent(1, 0) == 0 ? 0 : 2;
}

// A TZ_drm_int request: length, an ignored byte, then the data bytes,
// packed four to a 32-bit word. The reply label.
long drm(std::initializer_list<uint8_t> data, uint8_t len) {
  uint8_t bytes[64] = {len, 0};
  unsigned n = 2;
  for (uint8_t b : data) bytes[n++] = b;
  l4_utcb_t *u = l4_utcb();
  unsigned words = (n + 3) / 4;
  for (unsigned i = 0; i < words; ++i)
    u->mrs.mr[i] = l4_uint32_t(bytes[4 * i]) | l4_uint32_t(bytes[4 * i + 1]) << 8 |
                   l4_uint32_t(bytes[4 * i + 2]) << 16 | l4_uint32_t(bytes[4 * i + 3]) << 24;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_drm_int"), u, l4_msgtag(0, words, 0, 0), L4_IPC_NEVER);
  if (t.has_error()) return -1000;
  if (t.label() == 0 && (t.words() != 2 || (u->mrs.mr[0] & 0xFFFF) != 4 || u->mrs.mr[1] != 0)) return -1001;
  return t.label();
}

long msg(l4_uint32_t op, l4_uint32_t arg, unsigned *words) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = op;
  u->mrs.mr[1] = arg;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_msg"), u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
  if (t.has_error()) return -1000;
  *words = t.words();
  return t.label();
}

int services() {
  if (!control({NW_CTL_WAIT_READY})) return 1;
  // Set interrupt 0x21 as FIQ with value 1; trigger SGI 5.
  if (drm({1, 0x21, 0, 0, 0, 1, 0, 0, 0}, 9) != 0) return 2;
  if (drm({3, 5, 0, 0, 0}, 5) != 0) return 3;
  // A length past 32 is cut to 32: the operation still runs (PPI 7 as IRQ).
  std::vector<uint8_t> big(40, 0);
  if (drm({5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          40) != 0)
    return 4;
  if (drm({6, 1, 0, 0, 0}, 5) != -38) return 5;
  unsigned words = 0;
  if (msg(TZ_MSG_OP_SMC_SELECT, 1, &words) != 0 || words != 1) return 6;
  if (msg(TZ_MSG_OP_SMC_SELECT, 0, &words) != 0 || words != 1) return 7;
  if (msg(TZ_MSG_OP_SMC_SELECT, 2, &words) != 0 || words != 0) return 8;
  if (msg(0x46, 0, &words) != -38) return 9;
  // After the start-up nobody takes a relayed word: the service answers at
  // once instead of waiting for ever.
  if (msg(TZ_MSG_OP_SERVICE_STARTED, 0, &words) != 0 || words != 1) return 10;
  return 0;
}

int spurious() {
  if (!control({NW_CTL_WAIT_READY})) return 1;
  if (!control({NW_CTL_TIME_ANSWER, 0, 222, 5000})) return 2;
  // Two answers nobody asked for, then a round trip through queue 1: the
  // dispatcher has seen them once the echo is back.
  for (int i = 0; i < 2; ++i)
    if (!control({NW_CTL_POST, 3, NQ_REE_ANSWER, 0, NQ_REE_ANSWER_TIME, 0, 0, 0, 111, 0, 1000, 0})) return 3;
  if (!echoed({0x46, 0, 0, 0, 0})) return 4;
  qv_time_record t = {0, 0};
  if (_GetREETime(&t, 1) != 0) return 5;
  if (t.seconds != 222 || t.millis != 5) return 6;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "ready")) return control({NW_CTL_WAIT_READY}) ? 0 : 1;
  if (argc >= 2 && !std::strcmp(argv[1], "announce")) return send_msg_2_reeagent(1, 0) == 0 ? 0 : 2;
  if (argc >= 3 && !std::strcmp(argv[1], "pass")) {
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = TZ_MSG_OP_PASS_WORD;
    u->mrs.mr[1] = l4_uint32_t(std::strtoul(argv[2], nullptr, 0));
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_msg"), u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
    return t.has_error() ? 3 : 0;
  }
  if (argc >= 2 && !std::strcmp(argv[1], "queues")) return queues();
  if (argc >= 2 && !std::strcmp(argv[1], "spurious")) return spurious();
  if (argc >= 2 && !std::strcmp(argv[1], "both")) return both();
  if (argc >= 2 && !std::strcmp(argv[1], "loader")) return loader();
  if (argc >= 2 && !std::strcmp(argv[1], "early")) return early();
  if (argc >= 2 && !std::strcmp(argv[1], "services")) return services();
  if (argc >= 2 && !std::strcmp(argv[1], "client")) return client();
  if (argc >= 2 && !std::strcmp(argv[1], "pool")) return pool();
  if (argc >= 2 && !std::strcmp(argv[1], "records")) return records();
  if (argc >= 2 && !std::strcmp(argv[1], "foreign")) return foreign();
  if (argc >= 2 && !std::strcmp(argv[1], "clientapi")) return clientapi(argc - 2, argv + 2);
  if (argc >= 2 && !std::strcmp(argv[1], "silent")) {
    sleep(120);
    return 4;
  }
  return 64;
}
