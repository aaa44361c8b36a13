// The secure record store on the RPMB device: geometry check, virtual parts,
// block cache, control block and frame manager. One object per device; the
// security manager uses the process-wide one (`instance`).
#ifndef QV_SEC_STORE_TEE_H
#define QV_SEC_STORE_TEE_H

#include <memory>
#include <mutex>
#include <string_view>

#include "sec_store_control.h"
#include "sec_store_device.h"
#include "sec_store_frame.h"
#include "sec_store_partition.h"

class Sec_store_tee {
 public:
  explicit Sec_store_tee(Sec_store_device &device);

  // The store over the RPMB utilities, for the whole process.
  static Sec_store_tee &instance();

  // Probes the device, adds the virtual parts and loads the control area;
  // 0 once ready, -1 otherwise.
  int open();
  bool ready() const;

  int part_first_block(std::string_view name) const { return parts_.first_block(name); }
  int part_block_count(std::string_view name) const { return parts_.block_count(name); }
  // Writes zero blocks over a range, 32 blocks per write; -1 when a write
  // fails.
  int reset_blocks(int first, int count);

  // nullptr until the store is ready.
  Sec_frame_manager *frames() { return ready_ ? frames_.get() : nullptr; }
  Sec_store_device &device() { return device_; }

 private:
  int open_sst();
  int add_virtual_parts();
  int load_binding_info();

  Sec_store_device &device_;
  mutable std::mutex mutex_;
  bool probed_ = false;
  bool ready_ = false;
  Sec_virtual_parts parts_;
  Sec_block_cache cache_;
  std::unique_ptr<Sec_frame_manager> frames_;
};

#endif
