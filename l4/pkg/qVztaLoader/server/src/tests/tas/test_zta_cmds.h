// Commands of the loader's test TAs (test_zta and its variants).
#pragma once

#include <stdint.h>

enum : uint32_t {
  // p0 memref in, p1 memref out (p0's bytes reversed), p2 value out: the
  // first eight bytes of the UUID in the TA's own configuration record.
  kZtaCmdEcho = 1,
  // Writes through a null pointer.
  kZtaCmdCrash = 2,
  // From now on the TA does not end when asked to quit.
  kZtaCmdIgnoreQuit = 3,
  // The TA's task ends at once (SIGKILL), before any answer.
  kZtaCmdDie = 4,
  // Never returns.
  kZtaCmdHang = 5,
  // p0 memref in: a file path, made when the command starts; the command
  // then waits until the file is gone (at most 60 s), answers p1 (memref
  // in) reversed in p2 (memref out) and returns p3.value.a.
  kZtaCmdHold = 6,
  // Never returns: polls a pipe of its own nobody writes, a wait the
  // platform cannot tie to any holder.
  kZtaCmdHangUnseen = 7,

  // The image whose UUID ends in this byte never returns from its open
  // entry point, polling as kZtaCmdHangUnseen does.
  kZtaHangUnseenAtOpenUuidLast = 0x8B,
  // ... never returns from its create entry point so.
  kZtaHangUnseenAtCreateUuidLast = 0x8C,
};
