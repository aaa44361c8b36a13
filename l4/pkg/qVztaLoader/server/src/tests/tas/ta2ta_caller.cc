// test_ta2ta_caller: a TA that opens sessions to other TAs through the
// framework's GlobalPlatform calls, driven command by command by a test.
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "hostile_ta_cmds.h"
#include "session_ta_cmds.h"
#include "tee_ta_api.h"

namespace {

// Relays a test's commands to other TAs and hands back what came of them. The entry point picks a
// helper by command; sessions that must outlast one command live in slots, filled by the open
// command and indexed by later ones, while the relay, thread and meeting commands open and close
// their own. A command that ran its inner call returns TEE_SUCCESS and puts that call's result and
// origin in p[2], so a callee's refusal is told apart from a malformed request.
TEE_TASessionHandle slots[kCallerSlots];

// Packs four parameter kinds, four bits each, p0 lowest: types(5, 6, 2) is 0x265, a memory input,
// a memory output and a value output.
uint32_t types(uint32_t t0, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t t3 = 0) {
  return t0 | t1 << 4 | t2 << 8 | t3 << 12;
}

void answer(TEE_Param p[4], TEE_Result r, uint32_t origin) {
  p[2].value.a = r;
  p[2].value.b = origin;
}

TEE_Result open(TEE_Param p[4]) {
  if (p[0].memref.size != sizeof(TEE_UUID) || p[1].value.a >= kCallerSlots) return TEE_ERROR_BAD_PARAMETERS;
  TEE_UUID target;
  memcpy(&target, p[0].memref.buffer, sizeof(target));
  TEE_Param q[4] = {};
  q[0].value.a = p[1].value.b;
  uint32_t origin = 0;
  TEE_TASessionHandle s = nullptr;
  TEE_Result r = TEE_OpenTASession(&target, 0, types(1), q, &s, &origin);
  // Stored whatever the result; s starts as null, so the slot does not keep an older handle after
  // a failed open.
  slots[p[1].value.a] = s;
  answer(p, r, origin);
  return TEE_SUCCESS;
}

// p[1] is both the input and the place for the answer, and p[0].value.b sets the room offered to
// the callee. With 16 bytes in and room for 8, the session TA returns the last 8 bytes reversed,
// and p[1] shrinks to 8.
TEE_Result reverse(TEE_Param p[4]) {
  if (p[0].value.a >= kCallerSlots) return TEE_ERROR_BAD_PARAMETERS;
  std::vector<uint8_t> out(p[0].value.b);
  TEE_Param q[4] = {};
  q[0].memref.buffer = p[1].memref.buffer;
  q[0].memref.size = p[1].memref.size;
  q[1].memref.buffer = out.data();
  q[1].memref.size = uint32_t(out.size());
  uint32_t origin = 0;
  TEE_Result r = TEE_InvokeTACommand(slots[p[0].value.a], 0, kSessReverse, types(5, 6, 2), q, &origin);
  answer(p, r, origin);
  // After a failed call p[1] and p[3] stay as they came; only p[2] tells of it.
  if (r == TEE_SUCCESS) {
    uint32_t n = q[1].memref.size < p[1].memref.size ? q[1].memref.size : p[1].memref.size;
    memcpy(p[1].memref.buffer, out.data(), n);
    p[1].memref.size = q[1].memref.size;
    p[3].value.a = q[2].value.a;
    p[3].value.b = q[2].value.b;
  }
  return TEE_SUCCESS;
}

// Splits one buffer of at least 40 bytes into two 20-byte outputs: first the caller as the callee
// sees it during this command, then the caller it recorded when the session opened.
TEE_Result identity(TEE_Param p[4]) {
  if (p[0].value.a >= kCallerSlots || p[1].memref.size < 40) return TEE_ERROR_BAD_PARAMETERS;
  auto *b = static_cast<uint8_t *>(p[1].memref.buffer);
  TEE_Param q[4] = {};
  q[0].memref.buffer = b;
  q[0].memref.size = 20;
  q[1].memref.buffer = b + 20;
  q[1].memref.size = 20;
  uint32_t origin = 0;
  TEE_Result r = TEE_InvokeTACommand(slots[p[0].value.a], 0, kSessCallerInfo, types(6, 6), q, &origin);
  answer(p, r, origin);
  return TEE_SUCCESS;
}

// test_zta_hostile's retyping commands on parameters of this TA; the
// canary lies where a retyped parameter would have this TA write.
TEE_Result retype(TEE_Param p[4]) {
  if (p[0].value.a >= kCallerSlots) return TEE_ERROR_BAD_PARAMETERS;
  static uint8_t canary[64];
  // The array is static and outlives the command, so it is refilled each time to keep one run's
  // damage out of the next run's verdict.
  memset(canary, 0xC3, sizeof canary);
  uint8_t out[16];
  TEE_Param q[4] = {};
  uint32_t origin = 0, t;
  uint8_t in[8] = {};
  if (p[0].value.b == 0) {
    // A value whose bytes, read as a reference, name the canary.
    q[0].memref.buffer = canary;
    q[0].memref.size = sizeof canary;
    q[1].memref.buffer = in;
    q[1].memref.size = sizeof in;
    t = types(3, 5);
  } else {
    q[0].memref.buffer = out;
    q[0].memref.size = sizeof out;
    t = types(6);
  }
  // Kept because the call may update q[0]; the check below needs the pointer and size as they were
  // sent.
  TEE_Param sent = q[0];
  uint32_t cmd = p[0].value.b == 0 ? kHostileValueAsMemref : kHostileMemrefAsValue;
  TEE_Result r = TEE_InvokeTACommand(slots[p[0].value.a], 0, cmd, t, q, &origin);
  answer(p, r, origin);
  bool kept = true;
  for (uint8_t b : canary) kept = kept && b == 0xC3;
  p[3].value.a = kept ? 1 : 0;
  // For the reference sent as an output, 1 means the pointer came back unchanged and the size did
  // not grow. The other variant has nothing to compare here and reports 1.
  p[3].value.b = p[0].value.b == 0 || (q[0].memref.buffer == sent.memref.buffer &&
                                       q[0].memref.size <= sent.memref.size) ? 1 : 0;
  return TEE_SUCCESS;
}

// Passes p[1] on as input under the command number in p[0].value.b. The callee's value output is
// copied to p[3] even on failure, and is zero if nothing wrote it.
TEE_Result forward(TEE_Param p[4]) {
  if (p[0].value.a >= kCallerSlots) return TEE_ERROR_BAD_PARAMETERS;
  TEE_Param q[4] = {};
  q[0].memref.buffer = p[1].memref.buffer;
  q[0].memref.size = p[1].memref.size;
  uint32_t origin = 0;
  TEE_Result r = TEE_InvokeTACommand(slots[p[0].value.a], 0, p[0].value.b, types(5, 2), q, &origin);
  answer(p, r, origin);
  p[3].value.a = q[1].value.a;
  p[3].value.b = q[1].value.b;
  return TEE_SUCCESS;
}

// One hop of a chain: a session to the first TA of the list, which relays
// the rest in turn.
TEE_Result relay(TEE_Param p[4]) {
  uint32_t n = p[0].memref.size / sizeof(TEE_UUID);
  p[2].value.a = p[2].value.b = p[3].value.a = 0;
  // An empty list ends the chain. The last TA named is also sent the relay command, with no UUIDs
  // left, so it has to serve that command too.
  if (n == 0) return TEE_SUCCESS;
  auto *list = static_cast<uint8_t *>(p[0].memref.buffer);
  TEE_UUID first;
  memcpy(&first, list, sizeof(first));
  TEE_TASessionHandle s = nullptr;
  uint32_t origin = 0;
  TEE_Param q[4] = {};
  TEE_Result r = TEE_OpenTASession(&first, 0, 0, q, &s, &origin);
  if (r != TEE_SUCCESS) {
    answer(p, r, origin);
    return TEE_SUCCESS;
  }
  q[0].memref.buffer = list + sizeof(TEE_UUID);
  q[0].memref.size = (n - 1) * uint32_t(sizeof(TEE_UUID));
  r = TEE_InvokeTACommand(s, 0, kCallerRelay, types(5, 0, 2, 2), q, &origin);
  if (r != TEE_SUCCESS) {
    answer(p, r, origin);
  } else {
    // An inner hop reports its own failure in p[2] with a successful return, so copying p[2]
    // carries it back to the head. The count grows by one per hop on the way: three TAs reached
    // give 3, and if the third refuses its session the head reads 2.
    p[2] = q[2];
    p[3].value.a = q[3].value.a + 1;
  }
  TEE_CloseTASession(s);
  return TEE_SUCCESS;
}

// Shared by all threads of one run. target and rounds are set before the first thread starts and
// only read afterwards; the two counters are atomic because threads update them at once.
struct Loop {
  TEE_UUID target;
  uint32_t rounds;
  std::atomic<uint32_t> failed{0};
  std::atomic<uint32_t> first{0};
};

void fail(Loop *l, TEE_Result r) {
  uint32_t none = 0;
  // Swaps only while first is still 0, which is TEE_SUCCESS and so stands for no failure; later
  // failures add to the count but leave the first code in place.
  l->first.compare_exchange_strong(none, r);
  ++l->failed;
}

// One thread's rounds: open, a reversal checked byte for byte, close.
void *rounds(void *arg) {
  auto *l = static_cast<Loop *>(arg);
  for (uint32_t i = 0; i < l->rounds; ++i) {
    TEE_TASessionHandle s = nullptr;
    uint32_t origin = 0;
    TEE_Param q[4] = {};
    TEE_Result r = TEE_OpenTASession(&l->target, 0, 0, q, &s, &origin);
    if (r != TEE_SUCCESS) {
      fail(l, r);
      continue;
    }
    uint8_t in[64], out[64];
    // The pattern starts 7 higher each round (0, 7, 14, wrapping at 256), so an answer left over
    // from the round before does not match.
    for (unsigned k = 0; k < sizeof(in); ++k) in[k] = uint8_t(i * 7 + k);
    q[0].memref.buffer = in;
    q[0].memref.size = sizeof(in);
    q[1].memref.buffer = out;
    q[1].memref.size = sizeof(out);
    r = TEE_InvokeTACommand(s, 0, kSessReverse, types(5, 6, 2), q, &origin);
    // The size is checked first; a wrong one skips the byte comparison and counts as a mismatch.
    bool same = q[1].memref.size == sizeof(in);
    for (unsigned k = 0; same && k < sizeof(in); ++k) same = out[k] == in[sizeof(in) - 1 - k];
    if (r != TEE_SUCCESS)
      fail(l, r);
    else if (!same)
      fail(l, TEE_ERROR_GENERIC);
    TEE_CloseTASession(s);
  }
  return nullptr;
}

TEE_Result threads(TEE_Param p[4]) {
  if (p[0].memref.size != sizeof(TEE_UUID) || p[1].value.a == 0 || p[1].value.a > 16)
    return TEE_ERROR_BAD_PARAMETERS;
  Loop l;
  memcpy(&l.target, p[0].memref.buffer, sizeof(l.target));
  l.rounds = p[1].value.b;
  std::vector<pthread_t> t(p[1].value.a);
  size_t started = 0;
  for (; started < t.size(); ++started)
    if (pthread_create(&t[started], nullptr, rounds, &l) != 0) break;
  // The threads use l on this stack frame, so those that did start are joined even when a later
  // one could not be created.
  for (size_t i = 0; i < started; ++i) pthread_join(t[i], nullptr);
  if (started < t.size()) return TEE_ERROR_GENERIC;
  p[2].value.a = l.failed;
  p[2].value.b = l.first;
  return TEE_SUCCESS;
}

// Lets a test line up several callers: each makes a file named by its number in the folder, then
// waits for the file "go" before opening its session.
TEE_Result meet(TEE_Param p[4]) {
  if (p[1].memref.size != sizeof(TEE_UUID)) return TEE_ERROR_BAD_PARAMETERS;
  std::string folder(static_cast<char const *>(p[0].memref.buffer), p[0].memref.size);
  std::string mine = folder + "/" + std::to_string(p[3].value.a), go = folder + "/go";
  int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return TEE_ERROR_GENERIC;
  ::close(fd);
  // Sleeps 1 ms a turn for up to 60000 turns, about a minute at least, and then goes on even if
  // "go" never appeared.
  for (int i = 0; i < 60000 && access(go.c_str(), F_OK) != 0; ++i) {
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  TEE_UUID target;
  memcpy(&target, p[1].memref.buffer, sizeof(target));
  TEE_Param q[4] = {};
  uint32_t origin = 0;
  TEE_TASessionHandle s = nullptr;
  TEE_Result r = TEE_OpenTASession(&target, 0, 0, q, &s, &origin);
  if (r == TEE_SUCCESS) TEE_CloseTASession(s);
  answer(p, r, origin);
  return TEE_SUCCESS;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }
void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param[4], void **ctx) {
  *ctx = nullptr;
  return TEE_SUCCESS;
}

TEE_Result TA_InvokeCommandEntryPoint(void *, uint32_t cmd, uint32_t kinds, TEE_Param p[4]) {
  switch (cmd) {
    case kCallerOpen:
      return open(p);
    case kCallerMeet:
      return meet(p);
    case kCallerReverse:
      return reverse(p);
    case kCallerInvoke: {
      bool counted = (kinds >> 4 & 0xf) == 1;  // p1 a value input
      // Without a value input in p1 the command is sent once. A count of 0 also sends it once,
      // since the first call lies outside the loop.
      uint32_t times = counted ? p[1].value.a : 1, gap_ms = counted ? p[1].value.b : 0;
      if (p[0].value.a >= kCallerSlots || times > 16 || gap_ms > 10000) return TEE_ERROR_BAD_PARAMETERS;
      uint32_t origin = 0;
      TEE_Param q[4] = {};
      TEE_Result r = TEE_InvokeTACommand(slots[p[0].value.a], 0, p[0].value.b, 0, q, &origin);
      answer(p, r, origin);
      // The repeats drop their results; p[2] keeps the first call's.
      for (uint32_t i = 1; i < times; ++i) {
        timespec left{time_t(gap_ms / 1000), long(gap_ms % 1000) * 1000000};
        // An interrupted sleep leaves the remaining time in left, so the loop finishes the gap
        // instead of starting it over.
        while (nanosleep(&left, &left) != 0) {
        }
        TEE_InvokeTACommand(slots[p[0].value.a], 0, p[0].value.b, 0, q, &origin);
      }
      return TEE_SUCCESS;
    }
    case kCallerIdentity:
      return identity(p);
    case kCallerClose:
      if (p[0].value.a >= kCallerSlots) return TEE_ERROR_BAD_PARAMETERS;
      TEE_CloseTASession(slots[p[0].value.a]);
      return TEE_SUCCESS;
    case kCallerThreads:
      return threads(p);
    case kCallerRetype:
      return retype(p);
    case kCallerForward:
      return forward(p);
    case kCallerRelay:
      return relay(p);
    case kCallerBench: {
      if (p[0].value.a >= kCallerSlots || p[1].value.a == 0 || p[1].value.a > 0x10000)
        return TEE_ERROR_BAD_PARAMETERS;
      std::vector<uint8_t> bytes(p[1].value.a, 0x11);
      TEE_Param q[4] = {};
      uint32_t origin = 0;
      TEE_Result r = TEE_SUCCESS;
      for (uint32_t i = 0; i < p[0].value.b && r == TEE_SUCCESS; ++i) {
        // Set anew each round because the buffer goes as input and output, and the call may change
        // the size in q[0]. Zero rounds report TEE_SUCCESS; otherwise the first failure ends the
        // loop.
        q[0].memref.buffer = bytes.data();
        q[0].memref.size = uint32_t(bytes.size());
        r = TEE_InvokeTACommand(slots[p[0].value.a], 0, kSessTouch, types(7), q, &origin);
      }
      answer(p, r, origin);
      return TEE_SUCCESS;
    }
    case kCallerPause: {
      if (p[0].value.a >= kCallerSlots) return TEE_ERROR_BAD_PARAMETERS;
      // Static so that the thread's function, which captures nothing, can reach them; both are set
      // before the thread is created.
      static TEE_TASessionHandle busy;
      static uint32_t busy_cmd;
      busy = slots[p[0].value.a];
      busy_cmd = p[0].value.b;
      pthread_t t;
      // Command 0 starts no thread, and the TA just pauses. Otherwise the thread repeats the call
      // without end while this thread stays in the entry point, which never returns.
      if (busy_cmd)
        pthread_create(&t, nullptr, [](void *) -> void * {
          for (;;) {
            TEE_Param q[4] = {};
            uint32_t origin = 0;
            TEE_InvokeTACommand(busy, 0, busy_cmd, 0, q, &origin);
          }
        }, nullptr);
      for (;;) pause();
    }
    default:
      return TEE_ERROR_BAD_PARAMETERS;
  }
}

void TA_CloseSessionEntryPoint(void *) {}
}
