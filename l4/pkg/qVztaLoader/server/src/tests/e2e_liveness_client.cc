// The normal world's client of the end-to-end liveness test, calling
// through the client library (nw_client_lib) as the client service does,
// with the loader's call bound lowered to kBoundMs:
//   1. test_zta's command that never returns, in a thread of its own; it
//      is answered 0xFFFF3024, origin 3, after the bound, while 20 open,
//      invoke and close rounds of test_zta_client succeed (one session of
//      it held throughout, so the rounds are not TA starts);
//   2. the hung session's close answers promptly; a new open of test_zta
//      starts it afresh and its echo works;
//   3. four such commands at once (two reach the TA, the others are
//      answered busy: one TA may take half the gate workers) while
//      three clients of test_zta_client each make kOtherRounds rounds: all
//      of those are done before any of the four commands is answered (none
//      of them waited for the bound); then a normal round trip.
//   4. test_zta_ta2ta calls test_zta's command that never returns: the
//      request is answered 0xFFFF3024, origin 3, after the bound, test_zta
//      is ended, and test_zta_ta2ta serves another client's next command
//      (a session to a fresh test_zta and a reversal through it).
// With "cycle" it runs instead: test_zta_ta2ta and test_zta_ta2ta_peer,
// each in a command of its own from the normal world, open a session to
// each other once both are in their commands (kCallerMeet), so each waits
// on the other. Lines: "meetN STATUS RET ORIGIN OPEN_RET OPEN_ORIGIN MS"
// (N 1 for test_zta_ta2ta, 2 for the peer; MS from the first request's
// start) once both requests are answered within ten times the bound (a
// stall fails with check 33), then "thirdN OK": a third client's fresh
// session to the TA has it open a session to test_zta and reverse bytes
// through it, while the first sessions are still open (a TA that was not
// ended serves it with the same task).
// With "together" (the call bound raised to a minute) it runs instead
// kTogetherRounds rounds, each sending test_zta's kZtaCmdHold (it holds
// until its file is removed) and test_zta_client's quick command at the
// same moment from two threads: the quick one must be answered while the
// hold still holds (within kQuickWithinMs); then the hold is released.
// Lines: "together N" (the rounds in which it was), "done".
// With "queued" (the call bound raised to 20 s) it runs instead: test_zta_ta2ta
// forwards test_zta's hold to it, held kHoldMs; while it holds, another
// client's close of its own test_zta session is posted raw into the gate's
// queue (as a driver posting from several threads does), and then (once
// the close came back, or kCloseFirstMs later) a third client invokes
// test_zta's echo. Lines: "forward RET ORIGIN TARGET_RET
// TARGET_ORIGIN", "close RET ORIGIN ECHOED", "third OK", then "after OK" (the
// third session's and the caller's next round trips).
// Writes "NAME ms" lines (elapsed milliseconds) to the file named by
// argv[1]. Ends with 0, or the number of the failed check.
// With "watch UUID" (test_zta_hostile's, signed and installed) it runs
// instead: the hostile TA bridges to test_zta and maps what test_zta's gate
// hands it; while test_zta holds a command with a secret input, the hostile
// TA reads all of its mapping and writes its own bytes over it, for a
// command that fails (1) and one that succeeds (2). Lines: "mapped SIZE
// OK", "seenN COUNT BYTES" (secret windows of 4 bytes among the bytes the
// hostile TA read), "heldN RET ORIGIN SAME" (SAME 1 when the output is the
// secret reversed), "after OK" (a round trip of test_zta afterwards).
#include <client_call.h>
#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <nq_protocol.h>
#include <nw_control_protocol.h>
#include <optee_msg_record.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tas/hostile_ta_cmds.h"
#include "tas/session_ta_cmds.h"
#include "tas/test_zta_cmds.h"

namespace {

constexpr uint32_t kTargetDead = 0xFFFF3024, kOriginTee = 3, kOriginTa = 4;
uint8_t const kTestZta[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x80};
uint8_t const kTestZtaClient[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x81};
uint8_t const kTestZtaTa2ta[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x86};
uint8_t const kTestZtaTa2taPeer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x87};
// The loader's call bound this client's world runs with.
constexpr long kBoundMs = 5000;
// test_zta's UUID as a TA holds it in memory (the first three fields in
// little-endian order), as the caller TA's commands take it; the same for
// the two caller TAs.
uint8_t const kTestZtaInTa[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 0x80};
uint8_t const kTa2taInTa[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 0x86};
uint8_t const kTa2taPeerInTa[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 0x87};

FILE *out = nullptr;

[[noreturn]] void end(int code) {
  fprintf(out, "failed %d\n", code);
  fclose(out);
  std::_Exit(code);
}

nw_client_answer run(unsigned part, nw_client_request const &r, uint8_t const *input = nullptr,
                     std::string *output = nullptr) {
  nw_client_answer a{};
  std::string ignored;
  nw_client::call(part, r, input, &a, output ? output : &ignored);
  return a;
}

nw_client_request request(uint32_t cmd, uint32_t func, uint32_t session) {
  nw_client_request r{};
  r.magic = NW_CLIENT_MAGIC;
  r.cmd = cmd;
  r.func = func;
  r.session = session;
  return r;
}

bool answered(nw_client_answer const &a, uint32_t ret, uint32_t origin) {
  return a.status == NW_CLIENT_CARRIED_OUT && a.ret == ret && a.origin == origin;
}

uint32_t open(unsigned part, uint8_t const uuid[16]) {
  nw_client_request r = request(NW_CLIENT_OPEN, 0, 0);
  memcpy(r.uuid, uuid, 16);
  nw_client_answer a = run(part, r);
  return answered(a, 0, kOriginTa) ? a.session : 0;
}

bool close(unsigned part, uint32_t session) {
  return answered(run(part, request(NW_CLIENT_CLOSE, 0, session)), 0, kOriginTee);
}

nw_client_answer invoke(unsigned part, uint32_t session, uint32_t command) {
  return run(part, request(NW_CLIENT_INVOKE, command, session));
}

// test_zta's echo: "vendor" in, reversed out.
bool echo(unsigned part, uint32_t session) {
  nw_client_request r = request(NW_CLIENT_INVOKE, kZtaCmdEcho, session);
  r.num_params = 3;
  r.params[0] = {NW_PARAM_MEM_IN, 6, 0, 0};
  r.params[1] = {NW_PARAM_MEM_OUT, 6, 0, 0};
  r.params[2] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  std::string back;
  nw_client_answer a = run(part, r, reinterpret_cast<uint8_t const *>("vendor"), &back);
  return answered(a, 0, kOriginTa) && back == "rodnev";
}

bool round(unsigned part, uint8_t const uuid[16]) {
  uint32_t s = open(part, uuid);
  return s && echo(part, s) && close(part, s);
}

// test_zta_client's close of a bridge it does not have: a command that
// comes back at once (the loader's -2 in p3).
bool client_round(unsigned part) {
  uint32_t s = open(part, kTestZtaClient);
  nw_client_request r = request(NW_CLIENT_INVOKE, kClientCloseBridge, s);
  r.num_params = 4;
  r.params[0] = {NW_PARAM_VALUE_IN, 0, 0, 0};
  r.params[3] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  nw_client_answer a = run(part, r);
  return s && answered(a, 0, kOriginTa) && uint32_t(a.params[3].a) == uint32_t(-2) && close(part, s);
}

// The caller TA's session to test_zta in slot; true when it opened.
bool caller_open(unsigned part, uint32_t session, uint32_t slot) {
  nw_client_request r = request(NW_CLIENT_INVOKE, kCallerOpen, session);
  r.num_params = 3;
  r.params[0] = {NW_PARAM_MEM_IN, 16, 0, 0};
  r.params[1] = {NW_PARAM_VALUE_IN, 0, slot, 0};
  r.params[2] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  nw_client_answer a = run(part, r, kTestZtaInTa);
  return answered(a, 0, kOriginTa) && a.params[2].a == 0;
}

// The caller TA has test_zta reverse "vendor" through slot.
bool caller_echo(unsigned part, uint32_t session, uint32_t slot) {
  nw_client_request r = request(NW_CLIENT_INVOKE, kCallerReverse, session);
  r.num_params = 4;
  r.params[0] = {NW_PARAM_VALUE_IN, 0, slot, 6};
  r.params[1] = {NW_PARAM_MEM_INOUT, 6, 0, 0};
  r.params[2] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  r.params[3] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  std::string back;
  nw_client_answer a = run(part, r, reinterpret_cast<uint8_t const *>("vendor"), &back);
  return answered(a, 0, kOriginTa) && a.params[2].a == 0 && back == "rodnev";
}

bool parse_uuid(char const *text, uint8_t uuid[16]) {
  if (strlen(text) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned v;
    if (sscanf(text + 2 * i, "%2x", &v) != 1) return false;
    uuid[i] = uint8_t(v);
  }
  return true;
}

int watch(uint8_t const hostile[16]) {
  uint32_t victim = open(0, kTestZta), h = open(1, hostile);
  if (!victim || !h) end(20);
  nw_client_request w = request(NW_CLIENT_INVOKE, kHostileWatch, h);
  w.num_params = 2;
  w.params[0] = {NW_PARAM_MEM_IN, 16, 0, 0};
  w.params[1] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  nw_client_answer mapped = run(1, w, kTestZtaInTa);
  uint32_t size = uint32_t(mapped.params[1].a);
  fprintf(out, "mapped %u %u\n", size, unsigned(answered(mapped, 0, kOriginTa) && mapped.params[1].b == 1));
  if (!answered(mapped, 0, kOriginTa) || mapped.params[1].b != 1) end(21);

  char dir[] = "/tmp/zta_watchXXXXXX";
  if (!mkdtemp(dir)) end(22);
  std::string path = std::string(dir) + "/held";
  std::string secret(96, '\0');
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = char(0x80 | (i * 37 + 11));
  std::string input = path + secret;
  std::string want(secret.rbegin(), secret.rend());
  // Twice: a command that fails (its result must stay the victim's) and one
  // that succeeds (its output must).
  for (uint32_t result : {0xFFFF000Au, 0u}) {
    nw_client_request hold = request(NW_CLIENT_INVOKE, kZtaCmdHold, victim);
    hold.num_params = 4;
    hold.params[0] = {NW_PARAM_MEM_IN, uint32_t(path.size()), 0, 0};
    hold.params[1] = {NW_PARAM_MEM_IN, uint32_t(secret.size()), 0, 0};
    hold.params[2] = {NW_PARAM_MEM_OUT, uint32_t(secret.size()), 0, 0};
    hold.params[3] = {NW_PARAM_VALUE_IN, 0, result, 0};
    nw_client_answer held{};
    std::string back;
    std::thread holding([&] { held = run(0, hold, reinterpret_cast<uint8_t const *>(input.data()), &back); });
    for (int i = 0; i < 60000 && access(path.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // All of the mapping, in pieces; the last one scribbles over it.
    std::string seen;
    for (uint32_t at = 0; at < size; at += 2048) {
      nw_client_request scan = request(NW_CLIENT_INVOKE, kHostileScan, h);
      scan.num_params = 2;
      scan.params[0] = {NW_PARAM_MEM_OUT, 2048, 0, 0};
      scan.params[1] = {NW_PARAM_VALUE_IN, 0, at, at + 2048 >= size ? 1u : 0u};
      std::string piece;
      if (!answered(run(1, scan, nullptr, &piece), 0, kOriginTa)) end(23);
      seen += piece;
    }
    unlink(path.c_str());
    holding.join();
    unsigned found = 0;
    for (size_t i = 0; i + 4 <= secret.size(); ++i)
      if (seen.find(secret.substr(i, 4)) != std::string::npos) ++found;
    fprintf(out, "seen%u %u %zu\n", result ? 1u : 2u, found, seen.size());
    fprintf(out, "held%u %x %u %u\n", result ? 1u : 2u, held.ret, held.origin, unsigned(back == want));
  }
  rmdir(dir);
  fprintf(out, "after %u\n", unsigned(echo(0, victim) && close(0, victim) && close(1, h)));
  fprintf(out, "done\n");
  fclose(out);
  return 0;
}

long ms_since(std::chrono::steady_clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

bool exists(std::string const &path) { return access(path.c_str(), F_OK) == 0; }

int cycle() {
  uint32_t a = open(0, kTestZtaTa2ta), b = open(1, kTestZtaTa2taPeer);
  if (!a || !b) end(30);
  char dir[] = "/tmp/zta_meetXXXXXX";
  if (!mkdtemp(dir)) end(31);
  std::string folder(dir);
  // Request tag (1 or 2) on session s: open a session to target once both
  // commands have begun.
  auto meet = [&folder](unsigned part, uint32_t s, uint8_t const target[16], uint32_t tag) {
    nw_client_request r = request(NW_CLIENT_INVOKE, kCallerMeet, s);
    r.num_params = 4;
    r.params[0] = {NW_PARAM_MEM_IN, uint32_t(folder.size()), 0, 0};
    r.params[1] = {NW_PARAM_MEM_IN, 16, 0, 0};
    r.params[2] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
    r.params[3] = {NW_PARAM_VALUE_IN, 0, tag, 0};
    std::string input = folder + std::string(reinterpret_cast<char const *>(target), 16);
    return run(part, r, reinterpret_cast<uint8_t const *>(input.data()));
  };
  // The two requests run in threads of their own that may never return;
  // what they answer is kept where a stalled thread can still reach it.
  struct Meeting {
    std::mutex lock;
    std::condition_variable done;
    nw_client_answer at[2] = {};
    long ms[2] = {};
    int answered = 0;
  };
  auto m = std::make_shared<Meeting>();
  auto t0 = std::chrono::steady_clock::now();
  uint8_t const *targets[2] = {kTa2taPeerInTa, kTa2taInTa};
  uint32_t sessions[2] = {a, b};
  // Both requests are sent at once, so the loader's bounds on them run out
  // together; both TAs are in their commands before either calls the other.
  for (unsigned i = 0; i < 2; ++i)
    std::thread([=] {
      nw_client_answer got = meet(i, sessions[i], targets[i], i + 1);
      std::lock_guard<std::mutex> hold(m->lock);
      m->at[i] = got;
      m->ms[i] = ms_since(t0);
      ++m->answered;
      m->done.notify_all();
    }).detach();
  std::string made[2] = {folder + "/1", folder + "/2"}, go = folder + "/go";
  for (std::string const &f : made) {
    for (int k = 0; k < 60000 && !exists(f); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!exists(f)) end(32);
  }
  int fd = ::open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) end(34);
  ::close(fd);
  {
    std::unique_lock<std::mutex> hold(m->lock);
    if (!m->done.wait_for(hold, std::chrono::milliseconds(10 * kBoundMs), [&] { return m->answered == 2; }))
      end(33);
  }
  for (std::string const &f : {made[0], made[1], go}) unlink(f.c_str());
  rmdir(dir);
  for (unsigned i = 0; i < 2; ++i) {
    nw_client_answer const &x = m->at[i];
    fprintf(out, "meet%u %d %x %u %x %u %ld\n", i + 1, x.status, x.ret, x.origin, uint32_t(x.params[2].a),
            uint32_t(x.params[2].b), m->ms[i]);
  }
  fflush(out);
  // A third client of each, with the first sessions still open.
  uint8_t const *uuids[2] = {kTestZtaTa2ta, kTestZtaTa2taPeer};
  for (unsigned i = 0; i < 2; ++i) {
    uint32_t third = open(2 + i, uuids[i]);
    bool served = third && caller_open(2 + i, third, 0) && caller_echo(2 + i, third, 0);
    fprintf(out, "third%u %u\n", i + 1, unsigned(served));
    fflush(out);
    if (third) close(2 + i, third);
  }
  close(0, a);
  close(1, b);
  fprintf(out, "done\n");
  fclose(out);
  return 0;
}

constexpr int kTogetherRounds = 16;
constexpr long kQuickWithinMs = 30000;

int together() {
  uint32_t held = open(0, kTestZta), quick = open(1, kTestZtaClient);
  if (!held || !quick) end(40);
  char dir[] = "/tmp/zta_togetherXXXXXX";
  if (!mkdtemp(dir)) end(41);
  int rounds = 0;
  for (int round = 0; round < kTogetherRounds; ++round) {
    std::string path = std::string(dir) + "/held" + std::to_string(round);
    nw_client_request hold = request(NW_CLIENT_INVOKE, kZtaCmdHold, held);
    hold.num_params = 4;
    hold.params[0] = {NW_PARAM_MEM_IN, uint32_t(path.size()), 0, 0};
    hold.params[1] = {NW_PARAM_MEM_IN, 1, 0, 0};
    hold.params[2] = {NW_PARAM_MEM_OUT, 1, 0, 0};
    hold.params[3] = {NW_PARAM_VALUE_IN, 0, 0, 0};
    std::string input = path + "x";
    nw_client_request q = request(NW_CLIENT_INVOKE, kClientCloseBridge, quick);
    q.num_params = 4;
    q.params[0] = {NW_PARAM_VALUE_IN, 0, 0, 0};
    q.params[3] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
    std::mutex lock;
    std::condition_variable done;
    bool quick_answered = false, hold_answered = false, quick_first = false;
    nw_client_answer hold_answer{}, quick_answer{};
    std::atomic<bool> go{false};
    std::thread h([&] {
      while (!go.load()) std::this_thread::yield();
      nw_client_answer a = run(0, hold, reinterpret_cast<uint8_t const *>(input.data()));
      std::lock_guard<std::mutex> l(lock);
      hold_answer = a;
      hold_answered = true;
    });
    std::thread k([&] {
      while (!go.load()) std::this_thread::yield();
      nw_client_answer a = run(1, q);
      std::lock_guard<std::mutex> l(lock);
      quick_answer = a;
      quick_answered = true;
      quick_first = !hold_answered;
      done.notify_all();
    });
    go.store(true);
    {
      std::unique_lock<std::mutex> l(lock);
      done.wait_for(l, std::chrono::milliseconds(kQuickWithinMs), [&] { return quick_answered; });
    }
    // Released whether or not the quick one came back; the hold made its
    // file when it began (at most a minute from now).
    for (int i = 0; i < 60000 && !exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unlink(path.c_str());
    h.join();
    k.join();
    bool ok = quick_first && answered(quick_answer, 0, kOriginTa) &&
              uint32_t(quick_answer.params[3].a) == uint32_t(-2) && answered(hold_answer, 0, kOriginTa);
    if (!ok) break;
    ++rounds;
  }
  rmdir(dir);
  fprintf(out, "together %d\n", rounds);
  if (!close(0, held) || !close(1, quick)) end(42);
  fprintf(out, "done\n");
  fclose(out);
  return 0;
}

// A close posted raw into the gate's queue from the pool's last page, which
// no part uses: the driver sends it once and waits for its echo, whatever
// else it has in flight. *back: the record's head as the TEE left it.
constexpr uint64_t kRawRecord = nw_client::kPool + nw_client::kPoolSize - 0x1000;
static_assert(nw_client::kMaxCalls * nw_client::kPartSize <= kRawRecord - nw_client::kPool, "a page of its own");

bool post_raw_close(uint32_t session, optee_msg_record *back) {
  auto *page = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(kRawRecord, 0x1000));
  if (!page) return false;
  optee_msg_record r{};
  r.cmd = NW_CLIENT_CLOSE;
  r.session = session;
  r.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  memcpy(page, &r, sizeof r);
  l4_uint32_t const words[] = {NW_CTL_POST, 1, NQ_CLIENT_API, 0, NQ_CLIENT_API_ZTA_MSG, 0,
                               l4_uint32_t(kRawRecord), l4_uint32_t(kRawRecord >> 32), sizeof r, 0, 0, 0};
  l4_utcb_t *u = l4_utcb();
  for (unsigned i = 0; i < sizeof words / sizeof *words; ++i) u->mrs.mr[i] = words[i];
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u,
                              l4_msgtag(0, sizeof words / sizeof *words, 0, 0), L4_IPC_NEVER);
  memcpy(back, page, sizeof *back);
  L4Re::Host::phys_mem_unmap(page, 0x1000);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

// How long test_zta's forwarded command holds: well past the close bound.
constexpr long kHoldMs = 5000;
// The close's head start on the third client's invoke.
constexpr long kCloseFirstMs = 500;

int queued() {
  uint32_t caller = open(0, kTestZtaTa2ta), closing = open(1, kTestZta), third = open(2, kTestZta);
  if (!caller || !closing || !third) end(50);
  if (!caller_open(0, caller, 0)) end(51);
  char dir[] = "/tmp/zta_queuedXXXXXX";
  if (!mkdtemp(dir)) end(52);
  std::string path = std::string(dir) + "/hold";
  nw_client_request fwd = request(NW_CLIENT_INVOKE, kCallerForward, caller);
  fwd.num_params = 4;
  fwd.params[0] = {NW_PARAM_VALUE_IN, 0, 0, kZtaCmdHold};
  fwd.params[1] = {NW_PARAM_MEM_IN, uint32_t(path.size()), 0, 0};
  fwd.params[2] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  fwd.params[3] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  nw_client_answer forwarded{};
  std::thread holding([&] { forwarded = run(0, fwd, reinterpret_cast<uint8_t const *>(path.data())); });
  for (int i = 0; i < 60000 && !exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!exists(path)) end(53);
  auto held_since = std::chrono::steady_clock::now();
  optee_msg_record closed{};
  bool close_echoed = false, close_back = false;
  std::mutex lock;
  std::condition_variable back;
  std::thread closer([&] {
    bool echoed = post_raw_close(closing, &closed);
    std::lock_guard<std::mutex> l(lock);
    close_echoed = echoed;
    close_back = true;
    back.notify_all();
  });
  // The close goes first (it takes the loader's buffer for test_zta); the
  // invoke then queues behind it. Either order must end no TA.
  {
    std::unique_lock<std::mutex> l(lock);
    back.wait_for(l, std::chrono::milliseconds(kCloseFirstMs), [&] { return close_back; });
  }
  bool third_served = false;
  std::thread invoker([&] { third_served = echo(2, third); });
  long left = kHoldMs - ms_since(held_since);
  if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
  unlink(path.c_str());
  holding.join();
  closer.join();
  invoker.join();
  rmdir(dir);
  fprintf(out, "forward %x %u %x %u\n", forwarded.ret, forwarded.origin, uint32_t(forwarded.params[2].a),
          uint32_t(forwarded.params[2].b));
  fprintf(out, "close %x %u %u\n", closed.ret, closed.ret_origin, unsigned(close_echoed));
  fprintf(out, "third %u\n", unsigned(third_served));
  fprintf(out, "after %u\n", unsigned(echo(2, third) && caller_echo(0, caller, 0)));
  if (!close(2, third) || !close(0, caller)) end(54);
  fprintf(out, "done\n");
  fclose(out);
  return 0;
}

void note(char const *name, long ms) {
  fprintf(out, "%s %ld\n", name, ms);
  fflush(out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || !(out = fopen(argv[1], "w"))) return 64;
  if (!nw_client::attach()) end(1);
  uint8_t hostile[16];
  if (argc == 4 && strcmp(argv[2], "watch") == 0) return parse_uuid(argv[3], hostile) ? watch(hostile) : 65;
  if (argc == 3 && strcmp(argv[2], "cycle") == 0) return cycle();
  if (argc == 3 && strcmp(argv[2], "together") == 0) return together();
  if (argc == 3 && strcmp(argv[2], "queued") == 0) return queued();

  // 1. One command that never returns; other sessions go on meanwhile.
  uint32_t hung = open(0, kTestZta);
  if (!hung) end(2);
  nw_client_answer hang{};
  auto t0 = std::chrono::steady_clock::now();
  long hang_ms = -1;
  std::thread hanging([&] {
    hang = invoke(0, hung, kZtaCmdHang);
    hang_ms = ms_since(t0);
  });
  uint32_t held = open(2, kTestZtaClient);
  int rounds = 0;
  for (int i = 0; i < 20; ++i) rounds += client_round(1) ? 1 : 0;
  hanging.join();
  note("rounds", rounds);
  note("hang", hang_ms);
  if (!answered(hang, kTargetDead, kOriginTee)) end(3);

  // 2. Its close, and a fresh TA.
  t0 = std::chrono::steady_clock::now();
  if (!close(0, hung)) end(4);
  note("hang_close", ms_since(t0));
  if (!round(0, kTestZta)) end(5);

  // 3. Four at once, and other clients meanwhile.
  constexpr int kOtherRounds = 2;
  std::vector<uint32_t> sessions;
  for (unsigned i = 0; i < 4; ++i) sessions.push_back(open(i, kTestZta));
  for (uint32_t s : sessions)
    if (!s) end(6);
  std::vector<nw_client_answer> four(4);
  std::atomic<int> four_answered{0};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 4; ++i)
    threads.emplace_back([i, &four, &sessions, &four_answered] {
      four[i] = invoke(i, sessions[i], kZtaCmdHang);
      ++four_answered;
    });
  t0 = std::chrono::steady_clock::now();
  std::atomic<int> others_done{0};
  std::vector<std::thread> others;
  for (unsigned part = 4; part < 7; ++part)
    others.emplace_back([part, &others_done] {
      for (int r = 0; r < kOtherRounds; ++r) others_done += client_round(part) ? 1 : 0;
    });
  for (auto &t : others) t.join();
  // Served while every one of the four still waited: not busy until the
  // bound ended them.
  bool before_the_bound = four_answered.load() == 0;
  note("fifth", ms_since(t0));
  for (auto &t : threads) t.join();
  if (others_done.load() != 3 * kOtherRounds) end(7);
  if (!before_the_bound) end(11);
  for (auto const &a : four)
    if (!answered(a, kTargetDead, kOriginTee)) end(8);
  for (unsigned i = 0; i < 4; ++i) close(i, sessions[i]);
  if (!round(0, kTestZta)) end(9);
  if (!close(2, held)) end(10);

  // 4. A TA that calls a hung TA gets an error at its own call's bound,
  // answers and serves on.
  // The TA it calls runs before the call, kept by a session of this
  // client's own, so the caller's bounded open starts no TA.
  uint32_t x = open(0, kTestZtaTa2ta), other = open(1, kTestZtaTa2ta);
  if (!x || !other) end(17);
  uint32_t keep = open(2, kTestZta);
  if (!keep) end(18);
  if (!caller_open(0, x, 0)) end(12);
  nw_client_request through = request(NW_CLIENT_INVOKE, kCallerInvoke, x);
  through.num_params = 3;
  through.params[0] = {NW_PARAM_VALUE_IN, 0, 0, kZtaCmdHang};
  through.params[2] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  t0 = std::chrono::steady_clock::now();
  nw_client_answer a = run(0, through);
  note("callee_hang", ms_since(t0));
  // The caller answers itself, with its call's outcome in p2.
  if (!answered(a, 0, kOriginTa) || a.params[2].a != kTargetDead || a.params[2].b != kOriginTee) end(13);
  // The other client: the session to the ended TA closed, a fresh one.
  nw_client_request drop = request(NW_CLIENT_INVOKE, kCallerClose, other);
  drop.num_params = 3;
  drop.params[0] = {NW_PARAM_VALUE_IN, 0, 0, 0};
  drop.params[2] = {NW_PARAM_VALUE_OUT, 0, 0, 0};
  if (!answered(run(1, drop), 0, kOriginTa)) end(14);
  // The hung TA was ended: a fresh one is started here, not in the
  // caller's bounded open.
  close(2, keep);
  keep = open(2, kTestZta);
  if (!keep) end(19);
  if (!caller_open(1, other, 1) || !caller_echo(1, other, 1)) end(16);
  if (!close(0, x) || !close(1, other) || !close(2, keep)) end(15);
  fprintf(out, "done\n");
  fclose(out);
  return 0;
}
