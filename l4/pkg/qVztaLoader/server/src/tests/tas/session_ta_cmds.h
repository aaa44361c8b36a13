// Commands of the session test TA and of test_zta_client.
#pragma once

#include <stdint.h>

enum : uint32_t {
  // Session test TA.
  kSessReverse = 1,     // p0 memref in, p1 memref out (reversed), p2 value out: the TA's UUID words 0-1
  kSessOverReport = 2,  // p0 memref out: reports p1.value.a bytes (0: one) more than it was given
  kSessBadOffset = 3,   // p0 memref inout: moves its slot's offset to p1.value.a
  kSessCrash = 4,
  kSessHangOnQuit = 5,  // the TA will not end when told to quit
  kSessDie = 7,         // the TA's task ends at once (SIGKILL), before any answer
  kSessHang = 9,        // never returns
  kSessHangHidingCaller = 13,  // never returns, and drops the record of whose call it serves
  kSessHangAnswering = 14,  // never returns, and answers every request on its gates meanwhile (-38)
  kSessHangOnClose = 10,  // the next close never returns
  kSessSlow = 11,       // p0 memref in: a file path, made when the command starts; then the
                        // command takes p1.value.a milliseconds
  kSessSlowClose = 15,  // p0 memref in: a file path, made when each later close starts; each
                        // later close then takes p1.value.a milliseconds (0: none)
  kSessSpin = 17,       // never returns: runs in its own code for ever
  kSessWaitForGood = 18,  // never returns: waits on a semaphore of its own nobody gives
  kSessHangRenewing = 19,  // never returns, and says every 50 ms it began another entry point
  kSessFileLockKeep = 20,  // takes the file lock "TZ_vfs" and keeps it
  kSessFileLockWait = 21,  // waits for the file lock as long as it takes, then gives it back
  kSessWork = 22,       // runs in its own code until its thread has used p0.value.a ms of processor time
  kSessHoldThenLock = 23,  // p0 memref in: a file path, made when the command starts; once the
                           // file is gone (at most 60 s), as kSessFileLockWait
  kSessFileLockTwice = 24,   // takes the file lock "TZ_vfs" and waits for it again, as long as
                             // it takes: never returns (its own task holds it)
  kSessFileLockBeside = 25,  // a second thread takes the file lock and keeps it; then the main
                             // thread waits for it as long as it takes: never returns
  kSessHangUnseen = 28,  // never returns: polls a pipe of its own nobody writes, a wait
                         // the platform cannot tie to any holder
  kSessHangOnOwnCall = 29,   // never returns: calls a gate another thread of its own serves,
                             // which takes the call and holds it for good
  kSessHangOnOwnLock = 30,   // never returns: waits for a lock another thread of its own holds
  kSessHangOnOwnLockSpinning = 35,  // as kSessHangOnOwnLock, the holder spinning for good
  kSessHangSharedLock = 31,  // never returns: waits on a lock word in a shared mapping, a wait
                             // the platform cannot tie to any holder
  kSessHangRoomWait = 32,    // never returns: waits in an event set for room in a full socket
                             // of its own, a wait the platform cannot tie to any holder
  kSessHoldClose = 34,   // p0 memref in: a file path, made when the next close starts; that close
                         // then waits until the file is gone (at most 60 s)
  kSessCount = 33,       // p0 value out: a = how often this command ran in this instance
  kSessLate = 16,       // takes 9/10 of the loader's call bound (past the TA-to-TA bound)
  kSessHold = 12,       // p0 memref in: a file path, made when the command starts; the command
                        // then waits until the file is gone (at most 60 s), answers p1 (memref
                        // in) reversed in p2 (memref out) and returns p3.value.a
  kSessCallerInfo = 6,
  kSessTouch = 8,       // p0 memref inout: its first and last byte go up by one  // p0, p1 memref out (20 bytes): the caller now, and as the latest open saw it
  kSessRefuseOpen = 0xBAD,  // as p0.value.a of an open: the open fails with kSessRefused
  kSessRefused = 0xFFFF000A,
  kSessHangUnseenOpen = 0x5EE,  // as p0.value.a of an open: the open never returns, polling a
                                // pipe of its own nobody writes (as kSessHangUnseen)
  // The image whose UUID ends in this byte never returns from its create
  // entry point.
  kSessHangAtCreateUuidLast = 0x09,
  // ... spins in its create entry point for good.
  kSessSpinAtCreateUuidLast = 0x0C,
  // ... runs kSessStartWorkMs of processor time in its create entry point,
  // on the processor kSessStartCpuEnv names (if set): on its main thread,
  // or, when kSessStartOnThreadEnv is set, on a thread it makes, the main
  // thread waiting on a lock until that thread is done.
  kSessWorkAtCreateUuidLast = 0x0D,
  kSessStartWorkMs = 1000,
  // ... polls a pipe of its own nobody writes in its create entry point,
  // a wait the platform cannot tie to any holder.
  kSessHangUnseenAtCreateUuidLast = 0x0F,
  // ... takes the file lock in its create entry point and waits for it
  // again, as kSessFileLockTwice.
  kSessFileLockTwiceAtCreateUuidLast = 0x0E,

  // test_zta_client: raw "ta_manager" calls. Each answers the reply label in p3.value.a.
  kClientOpenBridge = 1,   // p0 memref: target UUID; p1 value out: bridge id, 1 when a gate arrived
  kClientCloseBridge = 2,  // p0.value.a: bridge id
  kClientDriverUuid = 3,   // p0.value.a: driver id; p1 memref out: 16 bytes
  kClientTaGate = 4,       // p0 memref: TA UUID; p1.value.a out: 1 when a gate arrived, b: the
                           // label the gate answered to operation 1 (how long the TA's entry runs)
  kClientBridgeAs = 5,     // p0 memref: claimed source UUID then target UUID (32 bytes)
  kClientCallerIdentity = 6,  // p0.value.a: a task number; p1 memref out: 16 bytes, the UUID
                              // the loader vouches for
  kClientReportLate = 7,      // p0 value in: a bridge id, how many times to tell the loader
                              // its target did not answer in time; p1 value in 1: then
                              // never returns
  kClientPauseBeside = 8,     // p0.value.a: a bridge id. Never returns: the main thread
                              // blocks for good while another thread asks the loader again
                              // and again whether the bridge's target ended
  kClientAskForGood = 9,      // p0.value.a: a bridge id. Never returns: the main thread
                              // itself asks the loader again and again whether the
                              // bridge's target ended
  kClientFlood = 10,          // p0 memref: target UUID. Opens a bridge to it; never returns:
                              // three threads and the main thread send one-word messages
                              // to the target's gate without pause, waiting for room

  // test_ta2ta_caller: sessions to other TAs through the framework. A
  // session lives in one of the TA's slots; p2 value out is always the
  // call's result (a) and origin (b).
  kCallerOpen = 1,        // p0 memref: target UUID; p1 value in: a = slot, b = the open's p0.value.a
  kCallerReverse = 2,     // p0 value in: slot, output size; p1 memref inout: bytes in, reversed out;
                          // p3 value out: the target's value output
  kCallerInvoke = 3,      // p0 value in: slot, target command (no parameters); p1 value in (if
                          // given): how many times (0 or 1: once, at most 16), ms between two
                          // calls (at most 10000); p2: the first call's outcome
  kCallerIdentity = 4,    // p0 value in: slot; p1 memref out (40 bytes): the target's kSessCallerInfo
  kCallerClose = 5,       // p0 value in: slot (the handle stays in it)
  kCallerThreads = 6,     // p0 memref: target UUID; p1 value in: threads, rounds;
                          // p2 value out: failed rounds, the first failure's result
  kCallerBench = 7,       // p0 value in: slot, rounds; p1 value in: bytes; kSessTouch rounds
                          // times on an in/out reference of that many bytes
  // Calls test_zta_hostile (hostile_ta_cmds.h) with canaries of its own:
  kCallerRetype = 10,     // p0 value in: slot, 0 value-as-memref or 1 memref-as-value;
                          // p3 value out: a = 1 when the canary kept its bytes, b = 1 when
                          // the parameter still names this TA's buffer and size
  kCallerForward = 11,    // p0 value in: slot, target command; p1 memref in: the target's p0;
                          // p3 value out: the target's p1 value output
  kCallerRelay = 12,      // p0 memref in: UUIDs (16 bytes each). Opens a session to the first
                          // and has it relay the rest; p2 value out: the first failure's result
                          // and origin ({0, 0} when none), p3.a the hops that succeeded
  kCallerMeet = 13,       // p0 memref in: a folder; p1 memref in: target UUID; p3 value in: a tag.
                          // Makes "<folder>/<tag>", waits until "<folder>/go" exists (at most
                          // 60 s), then opens a session to the target and closes it; p2 value
                          // out: the open's result and origin
  kCallerPause = 14,      // p0 value in: slot, target command (0: none). Never returns: the
                          // main thread blocks for good; with a command, another thread
                          // invokes it on the slot's session again and again
  kCallerSlots = 8,
};

// The environment variable (inherited from the loader) naming the processor
// the image of kSessWorkAtCreateUuidLast runs its create entry point on.
constexpr char kSessStartCpuEnv[] = "ZTA_TEST_START_CPU";
constexpr char kSessStartOnThreadEnv[] = "ZTA_TEST_START_ON_THREAD";
