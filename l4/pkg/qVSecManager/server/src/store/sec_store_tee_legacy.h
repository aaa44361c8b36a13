// Two simple facilities over one virtual part of the record store: a named
// record with a small header (Tee_store_manager) and plain access to the
// part's bytes (Tee_store_legacy).
#ifndef QV_SEC_STORE_TEE_LEGACY_H
#define QV_SEC_STORE_TEE_LEGACY_H

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "sec_store_blocks_ref.h"
#include "sec_store_tee.h"

// Record header at the start of the part.
namespace sec_record {
constexpr uint32_t kMagic = 0x5361ABFF;
constexpr uint32_t kHeaderSize = 8;  // magic, valid data length
}  // namespace sec_record

class Tee_store_manager {
 public:
  // nullptr when the store is not ready or the part does not exist.
  static std::unique_ptr<Tee_store_manager> create(Sec_store_tee &store, std::string_view name);

  int read_data(void *buf, uint32_t len);
  int write_data(const void *buf, uint32_t len);
  int reset_data();
  uint32_t get_valid_data_len();
  uint32_t capacity() const { return part_size_ - sec_record::kHeaderSize; }

 private:
  Tee_store_manager(Sec_store_tee &store, std::string_view name, int first, int count);
  int load_header();

  std::array<char, 128> name_{};
  Secure_store_blocks_ref blocks_;
  uint32_t part_size_;
  uint32_t magic_ = 0;
  uint32_t length_ = 0;
};

class Tee_store_legacy {
 public:
  static std::unique_ptr<Tee_store_legacy> create(Sec_store_tee &store, std::string_view name);

  int read_data(void *buf, uint32_t len);
  int write_data(const void *buf, uint32_t len);
  uint32_t size() const { return size_; }

 private:
  Tee_store_legacy(Sec_store_device &device, int first, int count)
      : device_(device), first_(first), size_(static_cast<uint32_t>(count) * kSecBlockSize) {}

  Sec_store_device &device_;
  int first_;
  uint32_t size_;
};

#endif
