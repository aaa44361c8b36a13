// Commands of test_zta_hostile, a TA that tries to reach outside its own
// task, and the outcome words it answers.
#pragma once

#include <stdint.h>

enum : uint32_t {
  // p0 value inout, p1 memref in (any bytes): rewrites the buffer so p0
  // reads as an output memory reference of kHostileBytes bytes (0x5A) at
  // the data area: a caller that followed the buffer's types would write
  // them where p0's bytes, read as a reference, point.
  kHostileValueAsMemref = 1,
  // p0 memref out: rewrites the buffer so p0 reads as a value output of
  // kHostileJunkA, kHostileJunkB.
  kHostileMemrefAsValue = 2,
  // p0 memref in: the 16-byte UUID (in-memory layout) of a victim TA. Opens
  // a bridge to it and sends release, quit, then invoke and close of the
  // victim's first session handles, on the gate it got. p1 value out:
  // a = hostile_outcome bytes (release, quit, invoke, close), b = whether
  // the bridge gave a gate. The invokes and closes are sent with a buffer
  // from the victim's gate, and name handle 0 (the loader's session-less
  // invoke) too.
  kHostileStopOther = 3,
  // p0 memref in: a driver TA's UUID, a victim TA's UUID (16 bytes each)
  // and an address of the victim (4 bytes). Opens a driver session naming
  // the victim and invokes the driver's map command (5, command 1 at the
  // address) with identity words naming the victim. p1 value out: a = the
  // invoke's result (the open's when it failed), b = the driver's value.
  kHostileDriverAsOther = 4,
  // p0 memref in: a victim TA's UUID as 32-digit text, the name its buffer
  // lock once had. Makes that name first with count 0, takes "TZ_vfs", and
  // takes one unit of every semaphore identifier 1..kHostileSemIds it may,
  // keeping all of it. p1 value out: a = the identifiers taken, b = the
  // status of making the victim's name.
  kHostileSeizeLocks = 5,
  // p0 memref in: a victim TA's UUID (16 bytes). Bridges to it as any
  // caller may, asks for its buffer and takes the buffer's lock, and keeps
  // bridge, buffer and lock. p1 value out: a = the wait's result, b =
  // whether the bridge gave a gate.
  kHostileHoldLock = 6,
  // p0 memref in: a victim TA's UUID. Bridges to it and asks its gate for a
  // buffer (operation 1), keeping both. p1 value out: a = the mapping's
  // size, b = 1 when a buffer was mapped.
  kHostileWatch = 7,
  // p0 memref out: the bytes the kept mapping holds from p1.value.a on, as
  // many as fit (p0's size becomes the count); with p1.value.b 1 it then
  // writes kHostileScribble over all of the mapping: slots, types, result
  // and data.
  kHostileScan = 8,
  // p0 memref in: a victim TA's UUID. Bridges to it and, without asking
  // its gate for a buffer, opens a session there. p1 value out: a = the
  // open's outcome byte, b = whether the bridge gave a gate.
  kHostileOpenWithoutBuffer = 9,
  // p0 value out: makes named semaphores until the service refuses one,
  // under names of this instance's own (it is a new task each time), and
  // takes one of them, keeping all of it. a = how many it made, b = the
  // refusal's status.
  kHostileFillSems = 10,
};

constexpr uint32_t kHostileSemIds = 256;
constexpr uint8_t kHostileScribble = 0x5A;

constexpr uint32_t kHostileBytes = 16;
constexpr uint32_t kHostileJunkA = 0x41414140, kHostileJunkB = 0x42424242;
// How the driver's map command is invoked through a driver's control
// record: command 5 runs invoke_command(command at 12, argument at 8).
constexpr uint32_t kHostileDriverIoctl = 5, kHostileDriverMap = 1;

// One control call's outcome as a byte: 0 accepted, the negated label of a
// refusal, 0xFF a failed IPC (the victim gone).
inline uint32_t hostile_outcome(long label, bool ipc_failed) {
  if (ipc_failed) return 0xFF;
  return label >= 0 ? uint32_t(label) & 0xFF : uint32_t(-label) & 0xFF;
}
