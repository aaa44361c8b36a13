// The client message records of the normal world as the gate sees them:
// the parameter pool the normal world registers (0x43 sub-command 2) is
// mapped for the gate too, so that the gate can answer a record itself
// when the loader never gets to see it (every worker busy, no idle
// handler, the loader gone). Only the result, its origin and, for an open,
// the session word are written; nothing else of the record is touched.
#pragma once

#include <stdint.h>

#include <atomic>

struct optee_msg_arg;

namespace gate {

// What a client message's record says about the TA it is for: an open
// names the TA's UUID (its first meta parameter), an invoke or a close a
// session.
struct Record_target {
  uint32_t cmd = 0;
  uint32_t session = 0;
  bool has_uuid = false;
  uint8_t uuid[16] = {};
};

// GlobalPlatform results the gate answers itself, with the TEE as origin.
enum : uint32_t {
  kTeeErrorBusy = 0xFFFF000D,        // not carried out: the normal world may send it again
  kTeeErrorTargetDead = 0xFFFF3024,  // the loader is gone
  kTeeErrorOutOfMemory = 0xFFFF000C, // an open the session table has no place for
  kOriginTee = 3,
};

class Client_records {
 public:
  // Maps the first pool with a size, through the normal world's memory
  // service only; once one is mapped later registrations are ignored, as
  // the loader ignores them.
  void register_pool(uint64_t pa, uint32_t size);

  // Writes ret with the TEE as origin into the record at pa (and session
  // 0 for an open). A record the loader would refuse (no pool, not 8-byte
  // aligned, not wholly in the pool, an unknown command) is left as it is
  // and false returned.
  bool answer(uint64_t pa, uint32_t ret);

  // Reads what the record at pa names (see Record_target); false for a
  // record the loader would refuse (as answer() decides).
  bool target(uint64_t pa, Record_target *t) const;

  // Takes the message a driver sent under sequence seq (the entry's
  // argument 3, also in the record's cancel_id): the word goes from seq to
  // seq with bit 31 set, in one atomic step, so the driver can no longer
  // withdraw it. False when the word holds anything else: the driver
  // withdrew the message, or its record carries another message now, and
  // it must not run. A record outside the pool (or no pool) is not
  // checked: the loader refuses such records anyway.
  bool claim(uint64_t pa, uint32_t seq);

  // The result and session word of the record at pa once answered; false
  // when it does not lie in the pool.
  bool outcome(uint64_t pa, uint32_t *ret, uint32_t *session) const;

 private:
  bool in_pool(uint64_t pa, uint64_t size) const;
  // The record's header, read once, when the loader would take the record.
  bool head_of(uint64_t pa, ::optee_msg_arg *head) const;
  uint64_t pa_ = 0;
  uintptr_t va_ = 0;
  // Published last (release): the address and the mapping are set then.
  std::atomic<uint32_t> size_{0};
  std::atomic<bool> registering_{false};
};

Client_records &client_records();

}  // namespace gate
