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
// Writes "NAME ms" lines (elapsed milliseconds) to the file named by
// argv[1]. Ends with 0, or the number of the failed check.
#include <client_call.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tas/session_ta_cmds.h"
#include "tas/test_zta_cmds.h"

namespace {

constexpr uint32_t kTargetDead = 0xFFFF3024, kOriginTee = 3, kOriginTa = 4;
uint8_t const kTestZta[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x80};
uint8_t const kTestZtaClient[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x81};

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

long ms_since(std::chrono::steady_clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

void note(char const *name, long ms) {
  fprintf(out, "%s %ld\n", name, ms);
  fflush(out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || !(out = fopen(argv[1], "w"))) return 64;
  if (!nw_client::attach()) end(1);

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
  fprintf(out, "done\n");
  fclose(out);
  return 0;
}
