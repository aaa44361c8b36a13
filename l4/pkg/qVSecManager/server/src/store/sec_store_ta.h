// Per-TA records of the security manager in the RPMB control area: the TA
// information with its anti-rollback counter, a shared name entry and two
// slots of bound data. The operations run one at a time (the verification
// path serialises them).
#ifndef QV_SEC_STORE_TA_H
#define QV_SEC_STORE_TA_H

#include <cstddef>
#include <cstdint>

#include "sec_store_tee.h"
#include "zta_ta_cfg.h"

// Result codes of the per-TA operations.
enum Sec_ta_result : int {
  kSecTaOk = 0,
  kSecTaBadArgument = 1,      // NULL, zero length, slot above 1, range past 1024, name too long
  kSecTaNotLoaded = 4,        // the store is not loaded
  kSecTaNoNameEntry = 1000,   // the name entry was neither found nor created
  kSecTaNoTaInfo = 1001,      // no TA information for the UUID
  kSecTaExists = 1002,        // create asked, but the TA information exists
  kSecTaInfoFull = 1003,      // create asked, but no TA-information frame is free
  kSecTaNotStaged = 1005,     // delete: the TA-information frame was not staged
  kSecTaBindInfoFull = 1006,  // no bind-information frame is free
  kSecTaSlotUnused = 1007,    // update of a bind slot not in use
  kSecTaSlotInUse = 1008,     // create in a bind slot in use
  kSecTaBindNotStaged = 1009, // delete: a bind-information frame still referred to
  kSecTaBindInvalid = 1010,   // bind information missing or invalid
  kSecTaBindDataFull = 1011,  // no bind-data frame is free
  kSecTaBindWrite = 1013,     // bind data write: range too small, read or write failed
  kSecTaBindRead = 1014,      // bind data read: range too small or read failed
  // The change is made in memory but the device did not take it: its blocks
  // wait for the next operation on the same TA (or one that changes them
  // again), and until they are written that TA's stored counter cannot be
  // read. Other TAs' operations neither write nor wait on them.
  kSecTaCommitFailed = 1015,
};

constexpr size_t kSecTaNameSize = 125;  // 124 characters and the terminator

// The caller's view of one TA-information frame (170 bytes).
#pragma pack(push, 1)
struct Sec_ta_record {
  uint8_t uuid[16];
  char name[kSecTaNameSize];  // zero-terminated, empty for none
  int32_t counter;            // anti-rollback counter
  uint8_t state;
  uint32_t words[6];  // kept for the caller
};
#pragma pack(pop)
static_assert(sizeof(Sec_ta_record) == 170, "TA record");
static_assert(offsetof(Sec_ta_record, name) == 16, "name");
static_assert(offsetof(Sec_ta_record, counter) == 141, "counter");
static_assert(offsetof(Sec_ta_record, state) == 145, "state");
static_assert(offsetof(Sec_ta_record, words) == 146, "words");

class Sec_store_ta {
 public:
  explicit Sec_store_ta(Sec_store_tee &store) : store_(store) {}

  // Over the process-wide store.
  static Sec_store_ta &instance();

  int get_ta_info(const TEE_UUID &uuid, Sec_ta_record *record);
  int update_ta_info(const TEE_UUID &uuid, const Sec_ta_record *record, bool create);
  int get_ta_bind_data(const TEE_UUID &uuid, uint32_t slot, uint32_t size, void *buf,
                       uint32_t *out_len);
  int update_ta_bind_data(const TEE_UUID &uuid, uint32_t slot, const void *data, uint32_t offset,
                          uint32_t len, bool create);
  int delete_ta_info(const TEE_UUID &uuid);

  // The stored anti-rollback counter, 0 for a TA without TA information.
  // When the TA's state is not yet what the device holds, the blocks a
  // failed commit left for it are written first (1015 when that fails), so a
  // counter the device does not hold is never reported; a TA whose state is
  // clean is answered from what is stored.
  int get_stored_counter(const TEE_UUID &uuid, int32_t *counter);
  // Raises the stored counter; -1 (nothing written) when it is above value.
  int update_stored_counter(const TEE_UUID &uuid, int32_t value);

 private:
  Sec_frame_manager *frames();
  Sec_frame *find_ta_info(Sec_frame_manager &frames, const TEE_UUID &uuid);
  int create_bind_data(Sec_frame_manager &fm, const TEE_UUID &uuid, Sec_frame *ta, uint32_t slot,
                       const uint8_t *data, uint32_t offset, uint32_t len);
  int rewrite_bind_data(Sec_frame_manager &fm, const TEE_UUID &uuid, Sec_frame *ta, uint32_t slot,
                        const uint8_t *data, uint32_t offset, uint32_t len);
  int find_name_entry_idx(Sec_frame_manager &frames, const char *name, size_t len, uint8_t kind,
                          bool create);
  int finish(Sec_frame_manager &frames, const TEE_UUID &uuid);

  Sec_store_tee &store_;
};

#endif
