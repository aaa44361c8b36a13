// The RPMB stand-in: a backing file of blocks, zero-filled when created and
// shared by processes, with a side file of per-block tags for the enciphered
// calls. Every call takes an exclusive file lock, so processes that use the
// same file in turn see each other's writes.
#include <fcntl.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/utcb.h>
#include <l4/sys/vm.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qv_rpmb.h"
#include "qv_rpmb_test.h"
#include "rpmb_cipher.h"
#include "secure_monitor.h"

namespace {

// The monitor call that tells the RPMB mode and the boot loader's view of
// the key (word 4: 1 = not programmed).
constexpr uint32_t kSmcGetRpmbMode = 0xB200000Fu;

struct FailRule {
  uint32_t block;
  rpmb_test_op op;
  rpmb_test_fail_mode mode;
};

struct Controls {
  rpmb_test_open_mode open_mode = RPMB_TEST_OPEN_OK;
  int key_status = RPMB_KEY_MATCHED;
  uint32_t bytes_per_block = 256;
  uint32_t block_count = 1024;
  std::vector<FailRule> failures;
};

std::mutex g_mutex;
Controls g_controls;
std::string g_log;
int g_data_fd = -1;
int g_tag_fd = -1;

std::string backing_path() {
  const char *path = std::getenv("QV_RPMB_FILE");
  return path && *path ? path : "qv_rpmb.img";
}

void log_call(const char *call, uint32_t first = 0, uint32_t count = 0, bool range = false) {
  g_log += call;
  if (range) g_log += " " + std::to_string(first) + " " + std::to_string(count);
  g_log += "\n";
}

// Holds the backing file's lock for one call.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { flock(fd_, LOCK_UN); }
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;

 private:
  int fd_;
};

bool grow_to(int fd, off_t size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return st.st_size >= size || ftruncate(fd, size) == 0;
}

bool read_fully(int fd, void *buf, size_t len, off_t at) {
  auto *p = static_cast<uint8_t *>(buf);
  while (len > 0) {
    ssize_t n = pread(fd, p, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {  // past the end of a file another process made smaller
      std::memset(p, 0, len);
      return true;
    }
    p += n;
    len -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

bool write_fully(int fd, const void *buf, size_t len, off_t at) {
  auto *p = static_cast<const uint8_t *>(buf);
  while (len > 0) {
    ssize_t n = pwrite(fd, p, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// Checks a transfer and applies the injected failures; 0 or a negative errno.
int check_transfer(const char *call, rpmb_test_op op, uint32_t first, const void *buf,
                   uint32_t len) {
  const uint32_t bpb = g_controls.bytes_per_block;
  const uint32_t count = len / bpb;
  log_call(call, first, count, true);
  if (g_data_fd < 0) return -ENODEV;
  if (!buf || len == 0 || len % bpb != 0) return -EINVAL;
  if (uint64_t{first} + count > g_controls.block_count) return -EINVAL;
  for (auto it = g_controls.failures.begin(); it != g_controls.failures.end(); ++it) {
    if (it->op != op || it->block < first || it->block - first >= count) continue;
    if (it->mode == RPMB_TEST_FAIL_ONCE) g_controls.failures.erase(it);
    return -EIO;
  }
  return 0;
}

off_t data_offset(uint32_t block) {
  return static_cast<off_t>(block) * static_cast<off_t>(g_controls.bytes_per_block);
}
off_t tag_offset(uint32_t block) { return static_cast<off_t>(block) * qv_rpmb::kTagSize; }

// Asks the secure monitor, through a kernel VM object, whether the boot
// loader found the key not programmed (RPMB-mode call, word 4 = 1).
bool boot_loader_sees_no_key() {
  const l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return false;
  bool no_key = false;
  l4_msgtag_t t = l4_factory_create_vm(l4re_env()->factory, slot);
  if (!t.has_error() && t.label() == 0) {
    l4_utcb_t *u = l4_utcb();
    l4_umword_t *mr = l4_utcb_mr_u(u)->mr;
    mr[0] = KERNEL_VM_OP_SMC;
    mr[1] = 0x310;
    mr[2] = kSmcGetRpmbMode;
    t = l4_ipc_call(slot, u, l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER);
    no_key = !t.has_error() && t.label() == 0 && t.words() > 4 &&
             static_cast<uint32_t>(mr[0]) == SMC_RET_SUCCESS && mr[4] == 1;
  }
  l4re_util_cap_free_um(slot);
  return no_key;
}

bool all_zero(const uint8_t *p, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

extern "C" {

int rpmb_open(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("open");
  if (g_controls.open_mode == RPMB_TEST_OPEN_BUSY) return RPMB_OPEN_BUSY;
  if (g_controls.open_mode == RPMB_TEST_OPEN_FAIL) return -EIO;
  if (g_data_fd >= 0) return 0;
  qv_rpmb::Key key;
  bool key_ok = qv_rpmb::load_device_key(&key);
  OPENSSL_cleanse(key.data(), key.size());
  if (!key_ok) return -EINVAL;
  const std::string path = backing_path();
  int data_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (data_fd < 0) return -errno;
  int tag_fd = open((path + ".tag").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (tag_fd < 0) {
    int err = -errno;
    close(data_fd);
    return err;
  }
  {
    FileLock lock(data_fd);
    if (!grow_to(data_fd, data_offset(g_controls.block_count)) ||
        !grow_to(tag_fd, tag_offset(g_controls.block_count))) {
      int err = -errno;
      close(tag_fd);
      close(data_fd);
      return err;
    }
  }
  g_data_fd = data_fd;
  g_tag_fd = tag_fd;
  return 0;
}

int rpmb_close(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("close");
  if (g_data_fd >= 0) {
    close(g_tag_fd);
    close(g_data_fd);
    g_data_fd = g_tag_fd = -1;
  }
  return 0;
}

int rpmb_read_blocks(uint32_t first_block, void *buf, uint32_t len) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int rc = check_transfer("read", RPMB_TEST_READ, first_block, buf, len);
  if (rc != 0) return rc;
  FileLock lock(g_data_fd);
  return read_fully(g_data_fd, buf, len, data_offset(first_block)) ? 0 : -EIO;
}

int rpmb_write_blocks(uint32_t first_block, const void *buf, uint32_t len) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int rc = check_transfer("write", RPMB_TEST_WRITE, first_block, buf, len);
  if (rc != 0) return rc;
  FileLock lock(g_data_fd);
  // The tags stay as they were: a plainly written block no longer passes an
  // enciphered read.
  return write_fully(g_data_fd, buf, len, data_offset(first_block)) ? 0 : -EIO;
}

int rpmb_cp_read_blocks(uint32_t first_block, void *buf, uint32_t len) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int rc = check_transfer("cp_read", RPMB_TEST_READ, first_block, buf, len);
  if (rc != 0) return rc;
  FileLock lock(g_data_fd);
  const uint32_t bpb = g_controls.bytes_per_block;
  auto *out = static_cast<uint8_t *>(buf);
  if (qv_rpmb::identity_cipher())
    return read_fully(g_data_fd, buf, len, data_offset(first_block)) ? 0 : -EIO;
  qv_rpmb::Key key;
  if (!qv_rpmb::load_device_key(&key)) return -EINVAL;
  std::vector<uint8_t> block(bpb);
  rc = 0;
  for (uint32_t i = 0; i < len / bpb && rc == 0; ++i) {
    const uint32_t number = first_block + i;
    qv_rpmb::Tag stored, computed;
    if (!read_fully(g_data_fd, block.data(), bpb, data_offset(number)) ||
        !read_fully(g_tag_fd, stored.data(), stored.size(), tag_offset(number))) {
      rc = -EIO;
    } else if (all_zero(stored.data(), stored.size()) && all_zero(block.data(), bpb)) {
      std::memset(out + size_t{i} * bpb, 0, bpb);  // never written: a fresh block reads as zeros
    } else if (!qv_rpmb::tag_block(key, number, block.data(), bpb, &computed)) {
      rc = -EIO;
    } else if (CRYPTO_memcmp(stored.data(), computed.data(), stored.size()) != 0) {
      rc = -EBADMSG;
    } else if (!qv_rpmb::ctr_block(key, number, block.data(), bpb)) {
      rc = -EIO;
    } else {
      std::memcpy(out + size_t{i} * bpb, block.data(), bpb);
    }
  }
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(block.data(), block.size());
  if (rc != 0) std::memset(buf, 0, len);
  return rc;
}

int rpmb_cp_write_blocks(uint32_t first_block, const void *buf, uint32_t len) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int rc = check_transfer("cp_write", RPMB_TEST_WRITE, first_block, buf, len);
  if (rc != 0) return rc;
  FileLock lock(g_data_fd);
  const uint32_t bpb = g_controls.bytes_per_block;
  if (qv_rpmb::identity_cipher())
    return write_fully(g_data_fd, buf, len, data_offset(first_block)) ? 0 : -EIO;
  qv_rpmb::Key key;
  if (!qv_rpmb::load_device_key(&key)) return -EINVAL;
  // Encipher everything first, so a cipher failure writes nothing.
  std::vector<uint8_t> cipher(static_cast<const uint8_t *>(buf),
                              static_cast<const uint8_t *>(buf) + len);
  std::vector<uint8_t> tags(size_t{len / bpb} * qv_rpmb::kTagSize);
  for (uint32_t i = 0; i < len / bpb && rc == 0; ++i) {
    uint8_t *block = cipher.data() + size_t{i} * bpb;
    qv_rpmb::Tag tag;
    if (!qv_rpmb::ctr_block(key, first_block + i, block, bpb) ||
        !qv_rpmb::tag_block(key, first_block + i, block, bpb, &tag))
      rc = -EIO;
    std::memcpy(tags.data() + size_t{i} * qv_rpmb::kTagSize, tag.data(), tag.size());
  }
  OPENSSL_cleanse(key.data(), key.size());
  if (rc != 0) return rc;
  if (!write_fully(g_data_fd, cipher.data(), len, data_offset(first_block)) ||
      !write_fully(g_tag_fd, tags.data(), tags.size(), tag_offset(first_block)))
    return -EIO;
  return 0;
}

int rpmb_get_key_status(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("key_status");
  if (g_data_fd < 0) return -ENODEV;
  int status = g_controls.key_status;
  if (status != RPMB_KEY_NOT_PROGRAMMED) return status;
  // "Not programmed" only holds when the boot loader found it so too;
  // otherwise the state is unknown and must not invite a key programming.
  return boot_loader_sees_no_key() ? RPMB_KEY_NOT_PROGRAMMED : RPMB_KEY_UNKNOWN;
}

int rpmb_get_block_space_limit(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("block_space_limit");
  if (g_data_fd < 0) return -ENODEV;
  return static_cast<int>(g_controls.bytes_per_block);
}

int rpmb_get_block_count(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("block_count");
  if (g_data_fd < 0) return -ENODEV;
  return static_cast<int>(g_controls.block_count);
}

void rpmb_test_reset(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_controls = Controls();
  g_log.clear();
}

void rpmb_test_set_open_mode(rpmb_test_open_mode mode) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_controls.open_mode = mode;
}

void rpmb_test_set_key_status(int status) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_controls.key_status = status;
}

void rpmb_test_set_geometry(uint32_t bytes_per_block, uint32_t block_count) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_controls.bytes_per_block = bytes_per_block;
  g_controls.block_count = block_count;
}

void rpmb_test_fail_block(uint32_t block, rpmb_test_op op, rpmb_test_fail_mode mode) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (mode != RPMB_TEST_FAIL_NEVER) g_controls.failures.push_back({block, op, mode});
}

int rpmb_test_corrupt_block(uint32_t block) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int fd = open(backing_path().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -errno;
  uint8_t byte = 0;
  int rc = 0;
  {
    FileLock lock(fd);
    if (!read_fully(fd, &byte, 1, data_offset(block))) rc = -EIO;
    byte ^= 0xFF;
    if (rc == 0 && !write_fully(fd, &byte, 1, data_offset(block))) rc = -EIO;
  }
  close(fd);
  return rc;
}

const char *rpmb_test_call_log(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_log.c_str();
}

void rpmb_test_clear_log(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_log.clear();
}

}  // extern "C"
