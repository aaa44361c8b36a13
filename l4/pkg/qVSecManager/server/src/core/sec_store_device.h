// The RPMB device as the secure record store sees it. The store takes one as
// a constructor argument, so tests can open several stores over one device.
#ifndef QV_SEC_STORE_DEVICE_H
#define QV_SEC_STORE_DEVICE_H

#include <stdint.h>

class Sec_store_device {
 public:
  virtual ~Sec_store_device() = default;
  virtual int bytes_of_block() = 0;  // 0x5EADBEEF while the device is busy
  virtual int block_count() = 0;
  virtual int read_blocks(uint32_t first, void *buf, uint32_t len) = 0;
  virtual int write_blocks(uint32_t first, const void *buf, uint32_t len) = 0;
  virtual int read_cp_blocks(uint32_t first, void *buf, uint32_t len) = 0;
  virtual int write_cp_blocks(uint32_t first, const void *buf, uint32_t len) = 0;
};

// The device reached through the RPMB utilities.
class Sec_rpmb_util_device : public Sec_store_device {
 public:
  int bytes_of_block() override;
  int block_count() override;
  int read_blocks(uint32_t first, void *buf, uint32_t len) override;
  int write_blocks(uint32_t first, const void *buf, uint32_t len) override;
  int read_cp_blocks(uint32_t first, void *buf, uint32_t len) override;
  int write_cp_blocks(uint32_t first, const void *buf, uint32_t len) override;
};

#endif
