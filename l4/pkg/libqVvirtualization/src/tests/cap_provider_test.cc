// The capability provider's answers, dispatched directly: quota accounting
// of both allocation protocols, the factory's rights check and kinds, named
// capabilities from the table, and the quota row of a table.
#include <cap_provider.h>
#include <gtest/gtest.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/c/dataspace.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <thread_server.h>

#include <cstring>
#include <vector>

namespace {

// Both rights a request carries by default. The quota table drops S in one case to reach the
// factory's refusal.
constexpr l4_umword_t kWS = L4_CAP_FPAGE_W | L4_CAP_FPAGE_S;

cap_info row(char const *name, unsigned char type, unsigned sel, unsigned size = 0) {
  // Zeroing the row and copying at most 63 characters keeps the name terminated.
  cap_info r{};
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.type = type;
  r.cap_sel = sel;
  r.mem_size = size;
  return r;
}

// Starts with 0x10000 bytes left of the quota (0x100000 - 0xF0000), so a request of 0x10000 just
// fits and one of 0x20000 does not.
struct Provider : Cap_provider_server {
  Provider() {
    quota = 0x100000;
    used = 0xF0000;
    upstream = L4::Cap<L4::Kobject>(L4RE_MEM_ALLOC_CAP);  // the host's own allocator
    default_ds_size = 0x3000;
  }
  // Dispatches one request made of words; the answer stays in the registers.
  int ask(long proto, std::vector<l4_uint32_t> const &words, l4_umword_t rights = kWS) {
    for (size_t i = 0; i < words.size(); ++i) l4_utcb_mr()->mr[i] = words[i];
    L4::Ipc::Iostream ios(l4_utcb());
    // No message was received, so the stream has to be given the protocol and the word count by
    // hand.
    ios.set_tag(l4_msgtag(proto, unsigned(words.size()), 0, 0));
    // The rights go into the low bits of the label, where a gate delivers them.
    return dispatch(0x1000 | rights, ios);
  }
};

// Typed factory arguments: the size, then the flags.
std::vector<l4_uint32_t> ds_request(l4_uint32_t size) { return {0x4000, 1, size, 1, 0}; }

// The two paths treat an excess differently: the allocator refuses 0x20000 outright, while the
// factory hands out the remaining 0x10000. Factory sizes count in whole pages, so one byte moves
// used from 0xF0000 to 0xF1000. Rounding 0xFFFFFFFF up in 32 bits would wrap to 0 and leave used
// unchanged; the expected 0x100000 rules that out.
TEST(CapProvider, QuotaOfBothAllocationPaths) {
  struct Case {
    char const *what;
    long proto;
    std::vector<l4_uint32_t> words;
    l4_umword_t rights;
    int expect;
    unsigned used_after;
  } const cases[] = {
      {"allocator: over the quota is refused", 0x4004, {0, 0x20000, 0}, kWS, -22, 0xF0000},
      {"allocator: within the quota", 0x4004, {0, 0x10000, 0}, kWS, 0, 0x100000},
      {"factory: cut to what is left", -15, ds_request(0x20000), kWS, 0, 0x100000},
      {"factory: one byte takes a page", -15, ds_request(1), kWS, 0, 0xF1000},
      {"factory: the marker size takes the default", -15, ds_request(0x10000000), kWS, 0, 0xF3000},
      {"factory: a size near 4 GiB does not wrap", -15, ds_request(0xFFFFFFFF), kWS, 0, 0x100000},
      {"factory: without the S right", -15, ds_request(0x1000), L4_CAP_FPAGE_W, -1, 0xF0000},
      {"factory: memory allocator", -15, {0x4004}, kWS, -22, 0xF0000},
      {"factory: factory", -15, {0xFFFFFFF1}, kWS, -22, 0xF0000},
      {"factory: scheduler", -15, {0xFFFFFFF2}, kWS, -22, 0xF0000},
      {"factory: log", -15, {0xFFFFFFF3}, kWS, -22, 0xF0000},
      {"factory: anything else", -15, {0x4711}, kWS, -22, 0xF0000},
      {"unknown protocol", 0x7000, {}, kWS, -39, 0xF0000},
  };
  for (auto const &c : cases) {
    // A new provider for each case, so that used starts from 0xF0000 again and the order of the
    // rows does not matter.
    Provider p;
    EXPECT_EQ(p.ask(c.proto, c.words, c.rights), c.expect) << c.what;
    EXPECT_EQ(p.used, c.used_after) << c.what;
  }
  Provider full;
  full.used = full.quota;
  EXPECT_EQ(full.ask(-15, ds_request(0x1000)), -22) << "nothing left: the empty allocation is refused";
  EXPECT_EQ(full.used, full.quota);
}

TEST(CapProvider, FreeGivesBackOnlyWhatItHandedOut) {
  Provider p;
  ASSERT_EQ(p.ask(0x4004, {0, 0x4000, 0}), 0);
  // Taken at once, because the next request overwrites the register.
  l4_uint32_t id = l4_uint32_t(l4_utcb_mr()->mr[0]);
  EXPECT_EQ(p.used, 0xF4000u);
  // The order matters here, as all rows run on the same provider: the fourth frees the record, and
  // the fifth expects it to be gone. The fourth also shows that the lowest bit of the identifier
  // is ignored.
  struct Case {
    char const *what;
    std::vector<l4_uint32_t> words;
    int expect;
  } const cases[] = {
      {"not a local identifier", {1, 0x08, id}, -22},
      {"identifier 0", {1, 0x0C, 0}, -22},
      {"an identifier it never made", {1, 0x0C, id + 4}, -22},
      {"its own record", {1, 0x0C, id | 1}, 0},
      {"the same record again", {1, 0x0C, id}, -22},
  };
  for (auto const &c : cases) EXPECT_EQ(p.ask(0x4004, c.words), c.expect) << c.what;
  // The 0x4000 bytes came off exactly once: 0xF4000 - 0x4000. The refused requests changed
  // nothing.
  EXPECT_EQ(p.used, 0xF0000u);
}

TEST(CapProvider, NamedCapabilitiesFromTheTable) {
  // The name x appears twice, first in a row without a capability, so a search that stops at the
  // first equal name would fail. Type 3 checks that types above CAP_INFO_NAMED count as named too.
  cap_info rows[] = {row("q", CAP_INFO_MEM_QUOTA, 0x5000, 0x20000), row("x", CAP_INFO_NO_CAP, 0x6000),
                     row("x", CAP_INFO_NAMED, 0x7000), row("y", 3, 0x8000)};
  Provider p;
  p.table = rows;
  p.table_count = 4;
  L4::Cap<L4::Ipc_gate> cap;
  EXPECT_EQ(p.get_cap("x", 0, &cap), 0);
  EXPECT_EQ(cap.cap(), 0x7000u) << "the named row, not the one that names no capability";
  EXPECT_EQ(p.get_cap("y", 0, &cap), 0);
  EXPECT_EQ(cap.cap(), 0x8000u);
  // The quota row's name is not found although it is in the table, and the trailing blank shows
  // that the whole name has to match.
  for (char const *missing : {"q", "x ", "", "z"}) {
    EXPECT_EQ(p.get_cap(missing, 0, &cap), 1) << missing;
    EXPECT_EQ(cap.cap(), L4_INVALID_CAP) << missing;
  }
  // The third word carries the name's bytes: 'x' is stored little-endian, so zero bytes follow it.
  // A 64 in either count word is refused before the name matters, since x itself would be found.
  struct Case {
    char const *what;
    std::vector<l4_uint32_t> words;
    int expect;
  } const cases[] = {
      {"found", {2, 1, 'x'}, 0},
      {"unknown name", {2, 1, 'z'}, -19},
      {"declared length 64", {64, 1, 'x'}, -39},
      {"byte count 64", {2, 64, 'x'}, -39},
  };
  for (auto const &c : cases) EXPECT_EQ(p.ask(0x6001, c.words), c.expect) << c.what;

  EXPECT_EQ(find_mem_size(rows, 4), 0x20000u);
  // Starting at the second row leaves out the quota, and the default 0x1000000 comes back, as it
  // does for a count of 0 and a null table.
  EXPECT_EQ(find_mem_size(rows + 1, 3), 0x1000000u) << "no quota row";
  EXPECT_EQ(find_mem_size(rows, 0), 0x1000000u);
  EXPECT_EQ(find_mem_size(nullptr, 4), 0x1000000u);
  EXPECT_EQ(pdstartTask(rows, 4, 0x1000), -1);
}

// A scheduler proxy reached through the gate the provider makes for it.
TEST(CapProvider, GateToASchedulerProxy) {
  // Static, so the thread behind the gate is not torn down with the locals of the test.
  static Thread_server server;
  Provider p;
  p.server_thread = server.get_thread_cap();
  Sched_proxy proxy;
  ASSERT_EQ(set_sched_par(&proxy, 1, 0, 0x1), 0);
  L4::Cap<L4::Ipc_gate> gate;
  ASSERT_EQ(p.bind_schedule_server(&proxy, &gate), 0);
  l4_utcb_mr()->mr[0] = L4_SCHEDULER_INFO_OP;
  l4_utcb_mr()->mr[1] = 0;
  l4_utcb_mr()->mr[2] = 0;
  // A real call through the gate: the proxy answers on the server's thread, while the other tests
  // run dispatch on their own.
  l4_msgtag_t t = l4_ipc_call(gate.cap(), l4_utcb(), l4_msgtag(L4_PROTO_SCHEDULER, 3, 0, 0), L4_IPC_NEVER);
  ASSERT_EQ(l4_error(t), 0);
  // The first answer word is the CPU map. Bit 0 itself is left open; the check is that no other
  // CPU shows through mask 0x1.
  EXPECT_EQ(l4_utcb_mr()->mr[0] & ~1UL, 0u) << "only CPU 0 is allowed";
  EXPECT_EQ(p.bind_schedule_server(nullptr, &gate), 1);
}

}  // namespace
