/*
 * Gives access to one virtual part, either as a record with a header or as plain bytes. Both
 * create calls turn a part name into a block range and need a store that is already open. Each
 * record read, write or length query first runs load_header, which formats the part when the magic
 * is missing; a write then changes header and payload in blocks_ and commits them together. Plain
 * access keeps no header and hands the caller's buffer straight to the device. Failures come back
 * as small distinct codes.
 */
#include "sec_store_tee_legacy.h"

#include <algorithm>
#include <cstring>

#include "sec_log.h"

namespace {
constexpr char kModule[] = "sec_store_tee_legacy";
}

std::unique_ptr<Tee_store_manager> Tee_store_manager::create(Sec_store_tee &store,
                                                             std::string_view name) {
  if (name.size() > 128 || !store.ready()) return nullptr;
  const int first = store.part_first_block(name);
  const int count = store.part_block_count(name);
  // Refusing a count below 1 also keeps capacity() from wrapping: one block gives 256 - 8 = 248
  // bytes.
  if (first < 0 || count < 1) return nullptr;
  return std::unique_ptr<Tee_store_manager>(new Tee_store_manager(store, name, first, count));
}

Tee_store_manager::Tee_store_manager(Sec_store_tee &store, std::string_view name, int first,
                                     int count)
    : blocks_(store.device(), static_cast<uint32_t>(first), static_cast<uint32_t>(count)),
      part_size_(static_cast<uint32_t>(count) * kSecBlockSize) {
  std::memcpy(name_.data(), name.data(), name.size());
}

int Tee_store_manager::load_header() {
  if (blocks_.read() != 0) {
    SEC_LOG_ERR(kModule, "read data failed, block %d, size %d", blocks_.first(), blocks_.size());
    return 3;
  }
  magic_ = sec_load_le32(blocks_.data());
  // Any other first word, not just zero, gets the whole part zeroed and an empty record written,
  // so even a read can write to the device.
  if (magic_ != sec_record::kMagic) {
    SEC_LOG_INFO(3, "re-create %s block", name_.data());
    int rc = reset_data();
    if (rc != 0) {
      SEC_LOG_ERR(kModule, "Failed to reset block,err:%d", rc);
      return 7;
    }
    magic_ = sec_load_le32(blocks_.data());
  }
  // The stored length is capped so that later copies stay inside the part: with 10 blocks, a
  // stored 0xFFFFFFFF becomes 2552.
  length_ = std::min(sec_load_le32(blocks_.data() + 4), capacity());
  return 0;
}

int Tee_store_manager::reset_data() {
  // The read comes first although its bytes are discarded, because a range that was never read is
  // refused at commit.
  int rc = blocks_.read();
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Failed to reset block , ret:%d", rc);
    return -1;
  }
  std::fill(blocks_.data(), blocks_.data() + blocks_.size(), 0);
  sec_store_le32(blocks_.data(), sec_record::kMagic);
  blocks_.mark_dirty();
  if (blocks_.commit() != 0) return -1;
  magic_ = sec_record::kMagic;
  length_ = 0;
  return 0;
}

uint32_t Tee_store_manager::get_valid_data_len() {
  int rc = load_header();
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "load header failed , err:%d", rc);
    // On a failed load the result is the largest possible length, not 0.
    return capacity();
  }
  return length_;
}

int Tee_store_manager::read_data(void *buf, uint32_t len) {
  if (!buf || len == 0) return 1;
  if (len > capacity()) {
    SEC_LOG_ERR(kModule, "data length (0x%x) is too long , max length is 0x%x", len, capacity());
    return 4;
  }
  int rc = load_header();
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "load header failed , err:%d", rc);
    return 2000;
  }
  // A shorter read is fine and returns the start of the record; asking for 101 bytes of a 100-byte
  // record gives 4.
  if (len > length_) {
    SEC_LOG_ERR(kModule, "data length (0x%x) is too long , valid data length is 0x%x", len, length_);
    return 4;
  }
  std::memcpy(buf, blocks_.data() + sec_record::kHeaderSize, len);
  return 0;
}

int Tee_store_manager::write_data(const void *buf, uint32_t len) {
  if (!buf || len == 0) return 1;
  if (len > capacity()) {
    SEC_LOG_ERR(kModule, "data length (0x%x) is too long , overage length is 0x%x", len,
                len - capacity());
    return 6;
  }
  int rc = load_header();
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "load header failed , err:%d", rc);
    return 2000;
  }
  sec_store_le32(blocks_.data(), magic_);
  sec_store_le32(blocks_.data() + 4, len);
  // Only len bytes are replaced. The tail of a longer older record stays in the part, and the new
  // length keeps read_data from returning it.
  std::memcpy(blocks_.data() + sec_record::kHeaderSize, buf, len);
  blocks_.mark_dirty();
  rc = blocks_.commit();
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Failed to write data , err:%d", rc);
    return 5;
  }
  length_ = len;
  return 0;
}

std::unique_ptr<Tee_store_legacy> Tee_store_legacy::create(Sec_store_tee &store,
                                                           std::string_view name) {
  if (name.size() > 128 || !store.ready()) return nullptr;
  const int first = store.part_first_block(name);
  const int count = store.part_block_count(name);
  if (first < 0 || count < 1) return nullptr;
  return std::unique_ptr<Tee_store_legacy>(new Tee_store_legacy(store.device(), first, count));
}

int Tee_store_legacy::read_data(void *buf, uint32_t len) {
  if (!buf || len == 0) return 1;
  if (len > size_) {
    SEC_LOG_ERR(kModule, "data length (0x%x) is too long , max length is 0x%x", len, size_);
    return 4;
  }
  int rc = device_.read_blocks(static_cast<uint32_t>(first_), buf, len);
  // The device's own code is returned here, whereas write_data turns a device failure into 5.
  if (rc != 0) SEC_LOG_ERR(kModule, "Failed to read rpmb , err:%d", rc);
  return rc;
}

int Tee_store_legacy::write_data(const void *buf, uint32_t len) {
  if (!buf || len == 0) return 1;
  if (len > size_) {
    SEC_LOG_ERR(kModule, "data length (0x%x) is too long , overage length is 0x%x", len,
                len - size_);
    return 6;
  }
  // Access starts at the part's first block, and len is passed on without rounding to whole
  // blocks.
  int rc = device_.write_blocks(static_cast<uint32_t>(first_), buf, len);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Failed to write data , err:%d", rc);
    return 5;
  }
  return 0;
}
