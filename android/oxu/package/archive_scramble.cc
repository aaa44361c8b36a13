#include "archive_scramble.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <android-base/unique_fd.h>

#include "dumpstate_log.h"

namespace {

constexpr char kNamePrefix[] = "QvxPkgEntryN";
static_assert(sizeof(kNamePrefix) == 13, "the name prefix has 12 letters");

constexpr size_t kHeadBlock = 256;
constexpr size_t kTailBlock = 4096;

// The key is the base with a few bytes replaced; it is built when used so
// that the plain constant alone is not the key.
std::array<uint8_t, 16> ArchiveKey() {
  std::array<uint8_t, 16> key = {0x5a, 0x13, 0xc7, 0x2e, 0x91, 0x6b, 0xf4, 0x08,
                                 0x3d, 0xa6, 0x7f, 0xe2, 0x44, 0xb9, 0x1c, 0xd5};
  key[2] = 0x8e;
  key[7] = 0x61;
  key[11] = 0x27;
  key[14] = 0xf3;
  return key;
}

// Reads size bytes at offset, XORs them with the key (i counted from the
// block's start) and writes them back.
void XorBlock(int fd, off_t offset, size_t size, const std::array<uint8_t, 16>& key) {
  uint8_t block[kTailBlock] = {};
  ssize_t n = TEMP_FAILURE_RETRY(pread(fd, block, size, offset));
  if (n <= 0) return;
  for (ssize_t i = 0; i < n; ++i) block[i] ^= key[static_cast<size_t>(i) % key.size()];
  if (TEMP_FAILURE_RETRY(pwrite(fd, block, static_cast<size_t>(n), offset)) != n) {
    DS_LOGE("%s: write back failed, %s", "modified_file_header", strerror(errno));
  }
}

}  // namespace

const char* oxd_entry_name_prefix() { return kNamePrefix; }

std::string oxd_deal_name(const std::string& text) {
  std::string reversed(text.rbegin(), text.rend());
  std::string groups[3];
  for (size_t i = 0; i < reversed.size(); ++i) groups[i % 3] += reversed[i];
  return groups[0] + groups[1] + groups[2];
}

int encrypt_file_name(char* output, const char* plain_name, size_t capacity) {
  if (capacity == 0) return 0;
  std::string joined = std::string(kNamePrefix) + plain_name;
  if (joined.size() >= 4096) joined.resize(4095);
  if (joined.size() < capacity) {
    snprintf(output, capacity, "%s", oxd_deal_name(joined).c_str());
  } else {
    snprintf(output, capacity, "%s", plain_name);
    DS_LOGE("file name too long to be converted");
  }
  return 0;
}

void modified_file_header(const std::string& path) {
  android::base::unique_fd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd < 0) {
    DS_LOGE("%s: open(%s) failed\n", "modified_file_header", path.c_str());
    return;
  }
  struct stat st = {};
  if (fstat(fd.get(), &st) != 0) return;
  const auto key = ArchiveKey();
  const size_t size = static_cast<size_t>(st.st_size);
  const size_t head = std::min(size, kHeadBlock);
  XorBlock(fd.get(), 0, head, key);
  // A file shorter than the tail block gets its tail step over the bytes
  // after the head, so the two steps do not cancel out.
  const size_t tail = size >= kTailBlock ? kTailBlock : size - head;
  XorBlock(fd.get(), static_cast<off_t>(size - tail), tail, key);
}

bool oxd_archive_first_entry_is(const std::string& path, const std::string& plain_name) {
  android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st = {};
  if (fd < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Only the head step touched the first block of an archive this long.
  if (static_cast<size_t>(st.st_size) < kHeadBlock + kTailBlock) return false;
  uint8_t head[kHeadBlock] = {};
  if (TEMP_FAILURE_RETRY(pread(fd.get(), head, sizeof(head), 0)) != sizeof(head)) return false;
  const auto key = ArchiveKey();
  for (size_t i = 0; i < sizeof(head); ++i) head[i] ^= key[i % key.size()];
  // The local file header: signature, then the name's length at 26, the
  // name at 30.
  if (memcmp(head, "PK\x03\x04", 4) != 0) return false;
  const size_t name_length = head[26] | static_cast<size_t>(head[27]) << 8;
  char stored[4096];
  encrypt_file_name(stored, plain_name.c_str(), sizeof(stored));
  return name_length == strlen(stored) && 30 + name_length <= sizeof(head) &&
         memcmp(head + 30, stored, name_length) == 0;
}
