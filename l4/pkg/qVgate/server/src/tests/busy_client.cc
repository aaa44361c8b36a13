// busy_client N
// A normal-world client of the gate tests, calling through the client
// library (nw_client_lib) as the client service does, with the loader
// double hold_loader in the TEE:
//   1. N invokes of a command the TA never returns from, each on a session
//      of another TA and in a thread of its own, until the double holds
//      all N;
//   2. one more message of the first TA posted raw through the driver: the
//      gate answers it at once, busy (0xFFFF000D, origin 3), its session
//      word untouched; one whose header runs past the pool's end is left
//      as it is;
//   3. one more call of the first TA through the library: the driver sends
//      it again while it is answered busy; once the oldest held message is
//      released it is served (result 0, origin 4), and so are the held
//      ones once released;
//   4. a held message while the double ends by SIGKILL: it, and every call
//      after it, answers 0xFFFF3024 with origin 3, an open with session 0,
//      and the next call does so within kDeadAnswerBoundMs.
// busy_client closes
// With the same double (a handler for each message the gate may have at
// the loader), closes of sessions tied to a TA go past the TA's share
// and onto spare workers, within bounds:
//   1. two held invokes of TA A (its share of the workers), then the
//      close of A's session S, whose close the double holds: it is taken
//      past the share; a second close of S sent meanwhile is answered
//      busy; once the first is answered, the second is taken;
//   2. a held invoke of TA B (every worker is held now), then the closes
//      of seven sessions of TA C, each held by the double, sent at once:
//      six are taken on spare workers, the seventh is answered busy.
// busy_client share
// With the same double, one TA's held calls leave workers for the others:
//   1. four sessions of TA A and one of TA B are opened;
//   2. four invokes of A's held command: the double holds two (half the
//      workers), the others are answered busy (the driver sends them
//      again);
//   3. B's messages, posted raw (one attempt each), are carried out at
//      once, and so is an open of a third TA; an open of A is busy;
//   4. while A's others are answered busy, B carries out kOtherCalls
//      calls: they are sent again on a back-off, not on each of B's
//      answers; once released, every held call, the others included, is
//      served;
//   5. past the 256 sessions the gate ties to their TA an open is refused
//      (0xFFFF000C, origin 3); a close makes room again: A's session opened
//      after it is bound with A's;
//   6. calls naming sessions the gate never tied share one TA's count.
// busy_client hung_pair
// With the same double (as many handlers as the gate may have messages
// at the loader), two TAs that hang hold up only their own messages:
//   1. TA A and TA B each get two invokes of the held command: the double
//      holds all four, every worker of the gate;
//   2. an open of TA C posted raw (one attempt) is carried out, and a new
//      client opens C, invokes and closes it through the library: each is
//      carried out while all four held calls still wait (none has
//      returned, the double still holds four);
//   3. a held call of C takes one more spare worker; then C's further
//      message (C has one in flight, below its share) and A's, posted raw,
//      are answered busy at once;
//   4. once released, the five held calls are served.
// busy_client spares
// With the same double (one handler more than the gate may have at the
// loader) and no client library (each held message on a driver channel
// of its own, records in pages of the pool from its start), the four
// workers and twelve spare workers over the gate's life:
//   1. TA A and TA B each get two held opens: every worker is held, and
//      stays held to the end;
//   2. three rounds, each of twelve TAs with nothing in flight: each
//      TA's held open (one attempt, on a channel) is taken by a spare
//      worker, the double holding it; a thirteenth TA's open, which the
//      double would carry out at once, is answered busy at once (the
//      gate's own answer: every spare is taken); the gate runs as many
//      threads as it did once it was up; the twelve are released and
//      served;
//   3. after the rounds, the gate runs as many threads as it did once it
//      was up; A's and B's opens are released and served.
// busy_client overflow
// With the gate stopped past the driver's give-up time (a second), every
// part posts rounds of invokes, more than the gate's ring of requests
// holds: each is reported not carried out, and fewer than the ring holds
// were ever in it (a given-up message keeps its place until its echo);
// once the gate runs again, every echo comes back (each part calls again)
// and none of the given-up messages ran.
// Ends with 0, or the number of the failed check.
#include <client_call.h>
#include <l4/host/phys_mem.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <nq_protocol.h>
#include <nw_control_protocol.h>
#include <optee_msg_record.h>
#include <qv_testing/stopped_process.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <initializer_list>
#include <thread>
#include <vector>

#include "gate_task.h"
#include "hold_loader.h"

namespace {

constexpr uint32_t kTargetDead = 0xFFFF3024, kOutOfMemory = 0xFFFF000C, kOriginTa = 4;
// The gate answers at once once the loader is gone; this bound is ten
// times the second the normal world may wait.
constexpr long kDeadAnswerBoundMs = 10000;
// The raw message goes into the pool's last page, which no part uses.
constexpr uint64_t kRawRecord = nw_client::kPool + nw_client::kPoolSize - 0x1000;
static_assert(nw_client::kMaxCalls * nw_client::kPartSize <= kRawRecord - nw_client::kPool, "a page of its own");

// A call on the control gate of the driver or of the double: true for
// label 0; the first answer word in *first.
bool call(char const *gate, std::initializer_list<l4_uint32_t> words, l4_umword_t *first = nullptr) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_uint32_t w : words) u->mrs.mr[n++] = w;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap(gate), u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
  if (first) *first = u->mrs.mr[0];
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

// A call naming session through the library: an invoke of command, or a
// close (command 0).
nw_client_answer on_session(unsigned part, uint32_t cmd, uint32_t session, uint32_t command) {
  nw_client_request r{};
  r.magic = NW_CLIENT_MAGIC;
  r.cmd = cmd;
  r.func = command;
  r.session = session;
  nw_client_answer a{};
  std::string out;
  nw_client::call(part, r, nullptr, &a, &out);
  return a;
}
nw_client_answer invoke(unsigned part, uint32_t session, uint32_t command) {
  return on_session(part, NW_CLIENT_INVOKE, session, command);
}
nw_client_answer close_session(unsigned part, uint32_t session) {
  return on_session(part, NW_CLIENT_CLOSE, session, 0);
}

bool answered(nw_client_answer const &a, uint32_t ret, uint32_t origin) {
  return a.status == NW_CLIENT_CARRIED_OUT && a.ret == ret && a.origin == origin;
}

// Posts a record written straight into the pool (the head, then the
// parameters' words), as the driver's raw entry; its head as the TEE left
// it once echoed.
bool post_raw_record(optee_msg_record r, std::vector<uint64_t> const &param_words, optee_msg_record *back) {
  auto *page = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(kRawRecord, 0x1000));
  if (!page) return false;
  r.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  r.num_params = uint32_t(param_words.size() / 4);
  std::memcpy(page, &r, sizeof r);
  if (!param_words.empty())
    std::memcpy(page + sizeof r, param_words.data(), param_words.size() * sizeof(uint64_t));
  uint32_t size = uint32_t(sizeof r + param_words.size() * sizeof(uint64_t));
  bool echoed = call("nw_control", {NW_CTL_POST, 1, NQ_CLIENT_API, 0, NQ_CLIENT_API_ZTA_MSG, 0,
                                    l4_uint32_t(kRawRecord), l4_uint32_t(kRawRecord >> 32), size, 0, 0, 0});
  std::memcpy(back, page, sizeof *back);
  L4Re::Host::phys_mem_unmap(page, 0x1000);
  return echoed;
}

// A record whose header would run 24 bytes past the pool's end: only its
// first eight bytes (an invoke's command and function) lie in the pool.
// Posted raw, it must come back echoed with those bytes as written, and
// the gate must not read past the pool for it (on a pool whose mapping
// ends there, such a read faults).
bool post_at_pool_end() {
  constexpr uint64_t kTail = nw_client::kPool + nw_client::kPoolSize - 8;
  auto *page = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(kTail & ~uint64_t(0xFFF), 0x1000));
  if (!page) return false;
  uint8_t *at = page + (kTail & 0xFFF);
  uint32_t const words[2] = {NW_CLIENT_INVOKE, 1};
  std::memcpy(at, words, sizeof words);
  bool echoed = call("nw_control", {NW_CTL_POST, 1, NQ_CLIENT_API, 0, NQ_CLIENT_API_ZTA_MSG, 0,
                                    l4_uint32_t(kTail), l4_uint32_t(kTail >> 32), 8, 0, 0, 0});
  bool unchanged = std::memcmp(at, words, sizeof words) == 0;
  L4Re::Host::phys_mem_unmap(page, 0x1000);
  return echoed && unchanged;
}

bool post_raw(uint32_t session, optee_msg_record *back) {
  optee_msg_record r{};
  r.cmd = NW_CLIENT_INVOKE;
  r.func = 1;
  r.session = session;
  return post_raw_record(r, {}, back);
}

// An open of the TA whose UUID octets begin with first, as the driver
// writes it: two meta value parameters, the UUID's octets in value a and
// b of the first, a public login in the second.
bool post_raw_open(uint8_t first, optee_msg_record *back) {
  uint8_t uuid[16] = {first, 0x11, 0x22, 0x33};
  uint64_t a = 0, b = 0;
  std::memcpy(&a, uuid, 8);
  std::memcpy(&b, uuid + 8, 8);
  optee_msg_record r{};
  r.cmd = NW_CLIENT_OPEN;
  r.session = 0x7777;
  return post_raw_record(r, {0x101, a, b, 0, 0x101, 0, 0, 0}, back);
}

// An open of the TA whose UUID begins with first, with the function word
// func (the double's kHangCloseCommand, say).
nw_client_answer open_ta(unsigned part, uint8_t first, uint32_t func = 0) {
  nw_client_request r{};
  r.magic = NW_CLIENT_MAGIC;
  r.cmd = NW_CLIENT_OPEN;
  r.func = func;
  uint8_t uuid[16] = {first, 0x11, 0x22, 0x33};
  std::memcpy(r.uuid, uuid, sizeof uuid);
  nw_client_answer a{};
  std::string out;
  nw_client::call(part, r, nullptr, &a, &out);
  return a;
}

// A failed check ends the task at once, whatever threads still wait.
[[noreturn]] void end(int code) {
  std::printf("busy_client: %d\n", code);
  std::fflush(stdout);
  std::_Exit(code);
}

void run(unsigned n) {
  if (n == 0 || n >= nw_client::kMaxCalls) end(90);
  if (!nw_client::attach()) end(1);

  // 1. N messages held, each on a session of a TA of its own (one TA may
  // hold only half the workers).
  std::vector<uint32_t> sessions(n);
  for (unsigned i = 0; i < n; ++i) {
    nw_client_answer o = open_ta(i, uint8_t(0x10 + i));
    if (!answered(o, 0, kOriginTa) || o.session == 0) end(16);
    sessions[i] = o.session;
  }
  std::vector<nw_client_answer> held(n);
  std::vector<std::thread> holders;
  for (unsigned i = 0; i < n; ++i)
    holders.emplace_back([i, &held, &sessions] { held[i] = invoke(i, sessions[i], kHangCommand); });
  l4_umword_t count = 0;
  if (!call("hold", {kHoldWait, n}, &count) || count != n) end(2);

  // 2. One more of a TA with a held message, raw: answered busy at once,
  // not carried out.
  optee_msg_record raw{};
  if (!post_raw(sessions[0], &raw)) end(3);
  if (raw.ret != OPTEE_RESULT_BUSY || raw.ret_origin != OPTEE_ORIGIN_TEE || raw.session != sessions[0]) end(4);
  if (!post_at_pool_end()) end(15);

  // 3. One more through the library: sent again until a worker is free.
  nw_client_answer more{};
  uint32_t first = sessions[0];
  std::thread more_call([n, first, &more] { more = invoke(n, first, 1); });
  bool seen_busy = call("nw_control", {NW_CTL_WAIT_BUSY, 1});
  call("hold", {kHoldRelease});
  more_call.join();
  if (!seen_busy) end(5);
  if (!answered(more, 0, kOriginTa)) end(6);
  for (unsigned i = 1; i < n; ++i) call("hold", {kHoldRelease});
  for (auto &t : holders) t.join();
  for (auto const &a : held)
    if (!answered(a, 0, kOriginTa)) end(7);
  if (!answered(invoke(0, 0x300, 1), 0, kOriginTa)) end(8);

  // 4. The loader ends by SIGKILL while it holds a message.
  nw_client_answer last_held{};
  std::thread holder([&last_held] { last_held = invoke(0, 0x400, kHangCommand); });
  if (!call("hold", {kHoldWait, 1}, &count) || count != 1) end(9);
  if (call("hold", {kHoldDie})) end(10);  // the double never answers that
  holder.join();
  if (!answered(last_held, kTargetDead, OPTEE_ORIGIN_TEE)) end(11);
  auto start = std::chrono::steady_clock::now();
  nw_client_answer next = invoke(1, 0x401, 1);
  auto took = std::chrono::steady_clock::now() - start;
  if (!answered(next, kTargetDead, OPTEE_ORIGIN_TEE)) end(12);
  if (took > std::chrono::milliseconds(kDeadAnswerBoundMs)) end(13);
  nw_client_request open{};
  open.magic = NW_CLIENT_MAGIC;
  open.cmd = NW_CLIENT_OPEN;
  open.session = 0x77;
  nw_client_answer opened{};
  std::string out;
  nw_client::call(2, open, nullptr, &opened, &out);
  if (!answered(opened, kTargetDead, OPTEE_ORIGIN_TEE) || opened.session != 0) end(14);
}

void hung_pair() {
  constexpr uint8_t kTaA = 0xA1, kTaB = 0xB1, kTaC = 0xC1;
  constexpr unsigned kWorkers = 4;
  if (!nw_client::attach()) end(100);

  // 1. Two held calls each of A and B.
  uint32_t sessions[kWorkers + 1];
  for (unsigned i = 0; i < kWorkers; ++i) {
    nw_client_answer o = open_ta(i, i < 2 ? kTaA : kTaB);
    if (!answered(o, 0, kOriginTa) || o.session == 0) end(101);
    sessions[i] = o.session;
  }
  std::vector<nw_client_answer> held(kWorkers + 1);
  std::atomic<unsigned> returned{0};
  std::vector<std::thread> holders;
  auto hold_call = [&](unsigned i) {
    holders.emplace_back([i, &held, &sessions, &returned] {
      held[i] = invoke(i, sessions[i], kHangCommand);
      returned.fetch_add(1);
    });
  };
  for (unsigned i = 0; i < kWorkers; ++i) hold_call(i);
  l4_umword_t count = 0;
  if (!call("hold", {kHoldWait, kWorkers}, &count) || count != kWorkers) end(102);

  // 2. C is opened at the first attempt, and opened, invoked and closed
  // through the library, while all four still wait.
  optee_msg_record back{};
  if (!post_raw_open(kTaC, &back) || back.ret != 0 || back.ret_origin != kOriginTa || back.session == 0) end(103);
  nw_client_answer c = open_ta(kWorkers, kTaC);
  if (!answered(c, 0, kOriginTa) || c.session == 0) end(104);
  if (!answered(invoke(kWorkers, c.session, 1), 0, kOriginTa)) end(105);
  nw_client_answer closed = close_session(kWorkers, c.session);
  if (closed.status != NW_CLIENT_CARRIED_OUT || closed.ret != 0) end(106);
  if (returned.load() != 0) end(107);
  if (!call("hold", {kHoldWait, kWorkers}, &count) || count != kWorkers) end(108);

  // 3. A held call of C on a spare worker; C's further message and A's
  // are busy at once.
  sessions[kWorkers] = back.session;
  hold_call(kWorkers);
  if (!call("hold", {kHoldWait, kWorkers + 1}, &count) || count != kWorkers + 1) end(109);
  for (uint32_t s : {back.session, sessions[0]}) {
    optee_msg_record raw{};
    if (!post_raw(s, &raw)) end(110);
    if (raw.ret != OPTEE_RESULT_BUSY || raw.ret_origin != OPTEE_ORIGIN_TEE) end(111);
  }

  // 4. The held calls are served once released.
  for (unsigned i = 0; i <= kWorkers; ++i) call("hold", {kHoldRelease});
  for (auto &t : holders) t.join();
  for (auto const &a : held)
    if (!answered(a, 0, kOriginTa)) end(112);
}

void share() {
  constexpr uint8_t kTaA = 0xA0, kTaB = 0xB0, kTaC = 0xC0;
  constexpr unsigned kHeldAtMost = 2;  // half the four workers
  if (!nw_client::attach()) end(20);

  // 1. Sessions.
  uint32_t a_sessions[4];
  for (unsigned i = 0; i < 4; ++i) {
    nw_client_answer o = open_ta(i, kTaA);
    if (!answered(o, 0, kOriginTa) || o.session == 0) end(21);
    a_sessions[i] = o.session;
  }
  nw_client_answer ob = open_ta(4, kTaB);
  if (!answered(ob, 0, kOriginTa) || ob.session == 0) end(22);

  // 2. Four of A's calls held: two reach the TA, the others are busy.
  std::vector<nw_client_answer> held(4);
  std::vector<std::thread> holders;
  for (unsigned i = 0; i < 4; ++i)
    holders.emplace_back([i, &held, &a_sessions] { held[i] = invoke(i, a_sessions[i], kHangCommand); });
  l4_umword_t count = 0;
  if (!call("hold", {kHoldWait, kHeldAtMost}, &count) || count != kHeldAtMost) end(23);
  if (!call("nw_control", {NW_CTL_WAIT_BUSY, 1})) end(24);

  // 3. Other TAs are served at once: one attempt each, never busy.
  for (int i = 0; i < 3; ++i) {
    optee_msg_record back{};
    if (!post_raw(ob.session, &back)) end(25);
    if (back.ret != 0 || back.ret_origin != kOriginTa) end(26);
  }
  optee_msg_record back{};
  if (!post_raw_open(kTaC, &back) || back.ret != 0 || back.ret_origin != kOriginTa || back.session == 0) end(27);
  if (!post_raw_open(kTaA, &back) || back.ret != OPTEE_RESULT_BUSY || back.ret_origin != OPTEE_ORIGIN_TEE ||
      back.session != 0)
    end(28);
  if (!post_at_pool_end()) end(38);
  if (!answered(invoke(4, ob.session, 1), 0, kOriginTa)) end(29);

  // 4. B's answers free capacity, but not A's: A's other messages are
  // sent again a few times (the back-off doubles), not once per answer.
  constexpr unsigned kOtherCalls = 200;
  l4_umword_t busy_before = 0, busy_after = 0;
  if (!call("nw_control", {NW_CTL_BUSY_COUNT}, &busy_before)) end(39);
  for (unsigned i = 0; i < kOtherCalls; ++i)
    if (!answered(invoke(4, ob.session, 1), 0, kOriginTa)) end(40);
  if (!call("nw_control", {NW_CTL_BUSY_COUNT}, &busy_after)) end(41);
  std::printf("busy_client: %lu busy answers during %u calls of another TA\n",
              (unsigned long)(busy_after - busy_before), kOtherCalls);
  if (busy_after - busy_before > kOtherCalls / 2) end(42);

  // Released one by one, the others reach the TA as slots come free.
  for (unsigned i = kHeldAtMost; i < 4; ++i) {
    call("hold", {kHoldRelease});
    if (!call("hold", {kHoldWait, kHeldAtMost}, &count) || count != kHeldAtMost) end(30);
  }
  for (unsigned i = 0; i < kHeldAtMost; ++i) call("hold", {kHoldRelease});
  for (auto &t : holders) t.join();
  for (auto const &a : held)
    if (!answered(a, 0, kOriginTa)) end(31);
  if (!answered(invoke(0, a_sessions[0], 1), 0, kOriginTa)) end(32);

  // 5. Six sessions are tied so far (four of A, B and C); B's fill the
  // table, and one more open is refused before any TA sees it (no session
  // the gate could not tie escapes its TA's share); a close makes room.
  std::vector<uint32_t> b_sessions;
  for (unsigned i = 6; i < 256; ++i) {
    if (!post_raw_open(kTaB, &back) || back.ret != 0 || back.session == 0) end(33);
    b_sessions.push_back(back.session);
  }
  if (!post_raw_open(kTaA, &back) || back.ret != kOutOfMemory || back.ret_origin != OPTEE_ORIGIN_TEE ||
      back.session != 0)
    end(43);
  optee_msg_record close{};
  close.cmd = NW_CLIENT_CLOSE;
  close.session = b_sessions.front();
  if (!post_raw_record(close, {}, &back) || back.ret != 0) end(34);
  if (!post_raw_open(kTaA, &back) || back.ret != 0 || back.session == 0) end(35);
  uint32_t late_a = back.session;
  holders.clear();
  for (unsigned i = 0; i < kHeldAtMost; ++i)
    holders.emplace_back([i, &held, &a_sessions] { held[i] = invoke(i, a_sessions[i], kHangCommand); });
  if (!call("hold", {kHoldWait, kHeldAtMost}, &count) || count != kHeldAtMost) end(36);
  if (!post_raw(late_a, &back) || back.ret != OPTEE_RESULT_BUSY || back.ret_origin != OPTEE_ORIGIN_TEE) end(37);
  for (unsigned i = 0; i < kHeldAtMost; ++i) call("hold", {kHoldRelease});
  for (auto &t : holders) t.join();

  // 6. Sessions the gate never tied count together, as one TA: two held
  // calls naming such sessions take its share, a third one is busy.
  holders.clear();
  for (unsigned i = 0; i < kHeldAtMost; ++i)
    holders.emplace_back([i, &held] { held[i] = invoke(i, 0xDEAD0 + i, kHangCommand); });
  if (!call("hold", {kHoldWait, kHeldAtMost}, &count) || count != kHeldAtMost) end(44);
  if (!post_raw(0xDEAD9, &back) || back.ret != OPTEE_RESULT_BUSY || back.ret_origin != OPTEE_ORIGIN_TEE) end(45);
  for (unsigned i = 0; i < kHeldAtMost; ++i) call("hold", {kHoldRelease});
  for (auto &t : holders) t.join();
}

using gate_task::gate_pid;

// The threads task (a process) runs now; 0 when /proc does not say.
unsigned threads_of(pid_t task) {
  std::string dir = "/proc/" + std::to_string(task) + "/task";
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  unsigned n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// The record of an open of the TA whose UUID octets begin with first, as
// the driver writes it (two meta value parameters: the UUID, a public
// login), at pool address pa; its size.
uint32_t write_open(uint64_t pa, uint8_t first, uint32_t func) {
  auto *page = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(pa, 0x1000));
  if (!page) end(120);
  uint8_t uuid[16] = {first, 0x11, 0x22, 0x33};
  uint64_t words[8] = {0x101, 0, 0, 0, 0x101, 0, 0, 0};
  std::memcpy(&words[1], uuid, 8);
  std::memcpy(&words[2], uuid + 8, 8);
  optee_msg_record r{};
  r.cmd = NW_CLIENT_OPEN;
  r.func = func;
  r.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  r.num_params = 2;
  std::memcpy(page, &r, sizeof r);
  std::memcpy(page + sizeof r, words, sizeof words);
  L4Re::Host::phys_mem_unmap(page, 0x1000);
  return uint32_t(sizeof r + sizeof words);
}

optee_msg_record read_record(uint64_t pa) {
  auto *page = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(pa, 0x1000));
  if (!page) end(121);
  optee_msg_record r;
  std::memcpy(&r, page, sizeof r);
  L4Re::Host::phys_mem_unmap(page, 0x1000);
  return r;
}

// A channel of the driver of its own (calls on it run beside those on
// other channels).
l4_cap_idx_t open_channel() {
  l4_cap_idx_t c = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(c)) end(122);
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = NW_CTL_OPEN_CHANNEL;
  u->brs.bdr = 0;
  u->brs.br[0] = c | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0 ||
      l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, c)) != 1)
    end(122);
  return c;
}

// The words of a call on a channel: true for label 0.
bool call_on(l4_cap_idx_t gate, std::initializer_list<l4_uint32_t> words) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_uint32_t w : words) u->mrs.mr[n++] = w;
  l4_msgtag_t t = l4_ipc_call(gate, u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

void spares() {
  // The gate's figures as its documentation gives them, not as its
  // header does: a changed header must fail here.
  constexpr unsigned kWorkers = 4, kSpares = 12, kRounds = 3;
  constexpr unsigned kHeld = kWorkers + kSpares;
  constexpr uint64_t kProbe = nw_client::kPool + kHeld * 0x1000;
  auto page = [](unsigned i) { return nw_client::kPool + i * 0x1000; };
  if (!call("nw_control", {NW_CTL_WAIT_READY})) end(123);
  if (!call("nw_control", {NW_CTL_REGISTER_POOL, l4_uint32_t(nw_client::kPool), l4_uint32_t(nw_client::kPool >> 32),
                           nw_client::kPoolSize}))
    end(123);
  pid_t gate = gate_pid();
  unsigned up = threads_of(gate);
  if (gate <= 0 || up == 0) end(124);
  std::vector<l4_cap_idx_t> channels;
  for (unsigned i = 0; i < kHeld; ++i) channels.push_back(open_channel());

  // 1. Two held opens each of A and B, through the driver as a client's
  // (sent again while busy): every worker.
  std::vector<std::thread> workers_held;
  std::vector<optee_msg_record> worker_back(kWorkers);
  for (unsigned i = 0; i < kWorkers; ++i) {
    uint32_t size = write_open(page(i), i < 2 ? 0xA2 : 0xB2, kHangCommand);
    workers_held.emplace_back([&, i, size] {
      if (!call_on(channels[i], {NW_CTL_CLIENT_MESSAGE, l4_uint32_t(page(i)), l4_uint32_t(page(i) >> 32), size}))
        end(125);
      worker_back[i] = read_record(page(i));
    });
    l4_umword_t count = 0;
    if (!call("hold", {kHoldWait, i + 1}, &count) || count != i + 1) end(126);
  }

  for (unsigned round = 0; round < kRounds; ++round) {
    // 2. Twelve TAs' held opens, each posted once: a spare worker each.
    std::vector<std::thread> spares_held;
    std::vector<optee_msg_record> back(kHeld);
    for (unsigned i = kWorkers; i < kHeld; ++i) {
      uint32_t size = write_open(page(i), uint8_t(0x20 + round * 0x10 + i), kHangCommand);
      spares_held.emplace_back([&, i, size] {
        if (!call_on(channels[i], {NW_CTL_POST, 1, NQ_CLIENT_API, 0, NQ_CLIENT_API_ZTA_MSG, 0,
                                   l4_uint32_t(page(i)), l4_uint32_t(page(i) >> 32), size, 0, 0, 0}))
          end(127);
        back[i] = read_record(page(i));
        // Busy before any release: no spare worker took it.
        if (back[i].ret == OPTEE_RESULT_BUSY) end(128);
      });
      l4_umword_t count = 0;
      if (!call("hold", {kHoldWait, i + 1}, &count) || count != i + 1) end(129);
    }
    // A thirteenth TA: the gate's busy answer, though the double would
    // carry the open out at once.
    uint32_t size = write_open(kProbe, 0xF0, 1);
    if (!call("nw_control", {NW_CTL_POST, 1, NQ_CLIENT_API, 0, NQ_CLIENT_API_ZTA_MSG, 0, l4_uint32_t(kProbe),
                             l4_uint32_t(kProbe >> 32), size, 0, 0, 0}))
      end(130);
    optee_msg_record probe = read_record(kProbe);
    if (probe.ret != OPTEE_RESULT_BUSY || probe.ret_origin != OPTEE_ORIGIN_TEE || probe.session != 0) end(131);
    // Sixteen messages on workers and spare workers: no more threads.
    if (threads_of(gate) != up) end(132);
    for (unsigned i = kWorkers; i < kHeld; ++i) call("hold", {kHoldReleaseNewest});
    for (auto &t : spares_held) t.join();
    for (unsigned i = kWorkers; i < kHeld; ++i)
      if (back[i].ret != 0 || back[i].ret_origin != kOriginTa || back[i].session == 0) end(133);
  }

  // 3. As many threads as once up; the workers' opens are served.
  if (threads_of(gate) != up) end(134);
  for (unsigned i = 0; i < kWorkers; ++i) call("hold", {kHoldRelease});
  for (auto &t : workers_held) t.join();
  for (auto const &r : worker_back)
    if (r.ret != 0 || r.ret_origin != kOriginTa || r.session == 0) end(135);
}

unsigned carried_out(uint32_t session) {
  l4_umword_t n = 0;
  if (!call("hold", {kHoldCarried, session}, &n)) end(69);
  return unsigned(n);
}

// Returns once the gate has taken every message posted before: it takes
// its ring in order, so a message posted now (raw, with no give-up time)
// is echoed only after them. Until then a later message waits behind the
// given-up ones, and on a loaded machine may give up in turn, and again.
void await_taken_so_far(uint32_t mark) {
  optee_msg_record back{};
  if (!post_raw(mark, &back)) end(68);
}

// With the gate stopped, each part (one per record) posts rounds invokes,
// each naming mark(part, round); how many of each part's were reported
// not carried out.
template <class Mark>
std::vector<unsigned> post_rounds(unsigned rounds, Mark mark) {
  std::vector<std::thread> parts;
  std::vector<unsigned> not_carried(nw_client::kMaxCalls, 0);
  for (unsigned part = 0; part < nw_client::kMaxCalls; ++part)
    parts.emplace_back([part, rounds, &not_carried, &mark] {
      for (unsigned round = 0; round < rounds; ++round)
        if (invoke(part, mark(part, round), 1).status == NW_CLIENT_TEE_UNREACHABLE) ++not_carried[part];
    });
  for (auto &t : parts) t.join();
  return not_carried;
}

// The gate stopped past the driver's give-up time: every part posts
// rounds of invokes (each naming a session of its own as its mark), more
// messages than there are records; each is withdrawn and reported not
// carried out, and once the gate runs again none of them runs, while a
// later call on each record runs once. A message the TA holds past the
// give-up time is waited for and answered, not reported not carried out.
void withdraw() {
  constexpr unsigned kRounds = 3, kTries = 20;
  if (!nw_client::attach()) end(50);
  pid_t gate = gate_pid();
  if (gate <= 0) end(51);
  // Every thread of the gate is stopped before the first message is
  // posted: one still running could take it.
  qv_testing::Stopped stopped(gate);
  if (!stopped.ok()) end(52);
  auto mark = [](unsigned part, unsigned round) { return 0x7000 + part * 0x10 + round; };
  std::vector<unsigned> not_carried = post_rounds(kRounds, mark);
  stopped.resume();
  for (unsigned part = 0; part < nw_client::kMaxCalls; ++part)
    if (not_carried[part] != kRounds) end(54);  // the gate was stopped throughout
  await_taken_so_far(0xD000);
  // Each record carries one more call; a call the give-up time ran out for
  // on a slow machine is tried again under another mark.
  std::vector<uint32_t> last(nw_client::kMaxCalls);
  for (unsigned part = 0; part < nw_client::kMaxCalls; ++part) {
    bool done = false;
    for (unsigned t = 0; t < kTries && !done; ++t) {
      nw_client_answer a = invoke(part, 0x9000 + part * 0x100 + t, 1);
      last[part] = 0x9000 + part * 0x100 + t;
      if (a.status == NW_CLIENT_TEE_UNREACHABLE) {
        if (carried_out(last[part]) != 0) end(55);  // said not carried out, yet it ran
        continue;
      }
      if (!answered(a, 0, kOriginTa)) end(56);
      done = true;
    }
    if (!done) end(57);
  }
  // Later calls were taken after every stale entry: none of those ran.
  for (unsigned part = 0; part < nw_client::kMaxCalls; ++part) {
    for (unsigned round = 0; round < kRounds; ++round)
      if (carried_out(mark(part, round)) != 0) end(58);
    if (carried_out(last[part]) != 1) end(59);
  }

  // A message the TA holds past the give-up time is the TEE's: answered.
  l4_umword_t overdue = 0;
  if (!call("nw_control", {NW_CTL_WAIT_OVERDUE, 0}, &overdue)) end(60);
  nw_client_answer held{};
  std::thread holder([&held] { held = invoke(0, 0xA000, kHangCommand); });
  l4_umword_t count = 0;
  if (!call("hold", {kHoldWait, 1}, &count) || count != 1) end(61);
  bool past = call("nw_control", {NW_CTL_WAIT_OVERDUE, l4_uint32_t(overdue + 1)});
  call("hold", {kHoldRelease});
  holder.join();
  if (!past) end(62);
  if (!answered(held, 0, kOriginTa)) end(63);
  if (carried_out(0xA000) != 1) end(64);
}

void overflow() {
  // Entries of the world's request ring; the driver keeps two of them for
  // the gate's own requests.
  constexpr unsigned kRing = 63, kRounds = 12, kTries = 20;
  static_assert(kRounds * nw_client::kMaxCalls > kRing, "more messages than the ring holds");
  if (!nw_client::attach()) end(70);
  l4_umword_t before = 0, after = 0;
  if (!call("nw_control", {NW_CTL_WAIT_OVERDUE, 0}, &before)) end(71);
  pid_t gate = gate_pid();
  if (gate <= 0) end(72);
  qv_testing::Stopped stopped(gate);
  if (!stopped.ok()) end(72);
  auto mark = [](unsigned part, unsigned round) { return 0xB000 + part * 0x20 + round; };
  std::vector<unsigned> not_carried = post_rounds(kRounds, mark);
  // Posted and given up while the gate was stopped: at most the ring.
  if (!call("nw_control", {NW_CTL_WAIT_OVERDUE, 0}, &after)) end(73);
  stopped.resume();
  for (unsigned part = 0; part < nw_client::kMaxCalls; ++part)
    if (not_carried[part] != kRounds) end(75);
  if (after - before > kRing) end(76);
  await_taken_so_far(0xD000);
  // Every echo comes back: each part's next call is carried out once.
  for (unsigned part = 0; part < nw_client::kMaxCalls; ++part) {
    bool done = false;
    for (unsigned t = 0; t < kTries && !done; ++t) {
      uint32_t session = 0xC000 + part * 0x100 + t;
      nw_client_answer a = invoke(part, session, 1);
      if (a.status == NW_CLIENT_TEE_UNREACHABLE) {
        if (carried_out(session) != 0) end(77);
        continue;
      }
      if (!answered(a, 0, kOriginTa) || carried_out(session) != 1) end(78);
      done = true;
    }
    if (!done) end(79);
  }
  for (unsigned part = 0; part < nw_client::kMaxCalls; ++part)
    for (unsigned round = 0; round < kRounds; ++round)
      if (carried_out(mark(part, round)) != 0) end(80);
}

// Closes of tied sessions past their TA's share and on spare workers.
void closes() {
  constexpr uint8_t kTaA = 0xA2, kTaB = 0xB2, kTaC = 0xC2;
  constexpr unsigned kSpareCloses = 6;  // half the gate's spare workers
  if (!nw_client::attach()) end(170);
  std::vector<std::thread> waiting;
  auto in_thread = [&waiting](std::function<void()> f) { waiting.emplace_back(std::move(f)); };
  auto held_now = [](unsigned n) {
    l4_umword_t count = 0;
    if (!call("hold", {kHoldWait, n}, &count) || count != n) end(171);
  };
  auto busy_now = [](l4_umword_t *n) {
    if (!call("nw_control", {NW_CTL_BUSY_COUNT}, n)) end(172);
  };
  // 1. A at its share of the workers; S's close past it, and a second
  // close of S while the first is held.
  uint32_t a[2];
  for (unsigned i = 0; i < 2; ++i) {
    nw_client_answer o = open_ta(i, kTaA);
    if (!answered(o, 0, kOriginTa)) end(173);
    a[i] = o.session;
  }
  nw_client_answer s = open_ta(2, kTaA, kHangCloseCommand);
  if (!answered(s, 0, kOriginTa)) end(174);
  for (unsigned i = 0; i < 2; ++i) in_thread([i, session = a[i]] { invoke(i, session, kHangCommand); });
  held_now(2);
  uint32_t const first_s = s.session;
  in_thread([first_s] { close_session(2, first_s); });
  held_now(3);
  l4_umword_t busy = 0;
  busy_now(&busy);
  in_thread([first_s] { close_session(3, first_s); });
  if (!call("nw_control", {NW_CTL_WAIT_BUSY, l4_uint32_t(busy + 1)})) end(175);
  // Once the first is answered, the second is taken (and held).
  call("hold", {kHoldReleaseNewest});
  held_now(3);
  // 2. Every worker held; closes of C's sessions on spare workers, at
  // most half of them.
  nw_client_answer b = open_ta(4, kTaB);
  if (!answered(b, 0, kOriginTa)) end(176);
  uint32_t const b_session = b.session;
  in_thread([b_session] { invoke(4, b_session, kHangCommand); });
  held_now(4);
  std::vector<uint32_t> c;
  for (unsigned i = 0; i <= kSpareCloses; ++i) {
    s = open_ta(5, kTaC, kHangCloseCommand);
    if (!answered(s, 0, kOriginTa)) end(177);
    c.push_back(s.session);
  }
  busy_now(&busy);
  for (unsigned i = 0; i < c.size(); ++i) in_thread([i, session = c[i]] { close_session(5 + i, session); });
  held_now(4 + kSpareCloses);
  if (!call("nw_control", {NW_CTL_WAIT_BUSY, l4_uint32_t(busy + 1)})) end(178);
  end(0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "share") == 0)
    share();
  else if (argc > 1 && std::strcmp(argv[1], "withdraw") == 0)
    withdraw();
  else if (argc > 1 && std::strcmp(argv[1], "overflow") == 0)
    overflow();
  else if (argc > 1 && std::strcmp(argv[1], "hung_pair") == 0)
    hung_pair();
  else if (argc > 1 && std::strcmp(argv[1], "spares") == 0)
    spares();
  else if (argc > 1 && std::strcmp(argv[1], "closes") == 0)
    closes();
  else
    run(argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 0)) : 4);
  end(0);
}
