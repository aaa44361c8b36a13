// The physical-memory registry: a table page at the start of one memfd, the
// ranges' memory after it. Entries are appended under a record lock on a
// word of the table page and published by the count, so readers need no
// lock.
#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>

namespace L4Re {
namespace Host {
namespace {

constexpr char kSetting[] = "L4RE_PHYS_MEM";
constexpr l4_uint32_t kMagic = 0x50485931;  // "PHY1"
constexpr unsigned kMaxRanges = 126;
constexpr l4_uint64_t kPage = 4096;
constexpr l4_uint64_t kPaLimit = 1ULL << 40;
constexpr l4_uint64_t kAllocBase = 1ULL << 30;

struct Entry {
  l4_uint64_t pa;
  l4_uint64_t size;
  l4_uint64_t offset;
  l4_uint32_t world;
  l4_uint32_t reserved;
};
static_assert(sizeof(Entry) == 32, "registry entry layout");

struct Table {
  l4_uint32_t magic;
  l4_uint32_t count;  // published entries
  l4_uint32_t lock;   // the range a writer's record lock covers
  l4_uint32_t reserved;
  l4_uint64_t next_offset;
  l4_uint64_t reserved2;
  Entry e[kMaxRanges];
};
static_assert(sizeof(Table) <= kPage, "registry table fits its page");
static_assert(offsetof(Table, e) == 32, "registry table layout");

struct State {
  std::mutex mu;
  std::mutex writers;  // of the table, one thread of this process at a time
  bool tried = false;
  int fd = -1;
  Table *table = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
};

State &state() {
  static State *s = new State();
  return *s;
}

bool attach_locked(State &s, int fd) {
  void *p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  Table *t = static_cast<Table *>(p);
  struct stat st {};
  if (fstat(fd, &st) != 0 || t->magic != kMagic) {
    munmap(p, kPage);
    return false;
  }
  s.fd = fd;
  s.table = t;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  return true;
}

// Opens the registry this process inherited, once.
void inherit_locked(State &s) {
  if (!s.table && !s.tried) {
    s.tried = true;
    if (char const *v = getenv(kSetting)) {
      char *end = nullptr;
      long n = strtol(v, &end, 10);
      if (end != v && *end == '\0' && n >= 0 && fcntl(int(n), F_GETFD) >= 0) attach_locked(s, int(n));
    }
  }
}

// The registry of this process, opened from the setting on first use.
Table *table(int *fd = nullptr) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  inherit_locked(s);
  if (fd) *fd = s.fd;
  return s.table;
}

// Serialises the tasks that append to the table. A record lock on the
// lock word, not a spin on it: the kernel lets it go when its holder ends,
// so a task killed while it adds a range (a test world ends its tasks so)
// holds up no other task. Record locks are the process's own: its threads
// take turns on the mutex first.
class Table_lock {
 public:
  explicit Table_lock(int fd) : fd_(fd), threads_(state().writers) { set(F_WRLCK); }
  ~Table_lock() { set(F_UNLCK); }

 private:
  void set(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = offsetof(Table, lock);
    range.l_len = sizeof(l4_uint32_t);
    while (fcntl(fd_, F_SETLKW, &range) != 0 && (errno == EINTR || errno == EDEADLK)) {
    }
  }

  int fd_;
  std::lock_guard<std::mutex> threads_;
};

l4_uint32_t published(Table *t) {
  return reinterpret_cast<std::atomic<l4_uint32_t> *>(&t->count)->load(std::memory_order_acquire);
}

}  // namespace

int phys_mem_create() {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // A task started under a registry uses that one.
  inherit_locked(s);
  if (s.table) return -EEXIST;
  // Not close-on-exec: the tasks this process starts inherit it.
  int fd = memfd_create("l4re_phys", 0);
  if (fd < 0) return -errno;
  if (ftruncate(fd, off_t(kPage)) != 0) {
    int e = errno;
    close(fd);
    return -e;
  }
  void *p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    int e = errno;
    close(fd);
    return -e;
  }
  Table *t = static_cast<Table *>(p);
  t->next_offset = kPage;
  t->magic = kMagic;
  munmap(p, kPage);
  if (!attach_locked(s, fd)) {
    close(fd);
    return -EIO;
  }
  setenv(kSetting, std::to_string(fd).c_str(), 1);
  return 0;
}

int phys_mem_add(l4_uint64_t pa, l4_uint64_t size, World world) {
  if (size == 0 || (pa | size) % kPage != 0 || pa >= kPaLimit || size > kPaLimit - pa)
    return -EINVAL;
  if (world != World::Secure && world != World::Normal) return -EINVAL;
  int fd = -1;
  Table *t = table(&fd);
  if (!t) return -ENODEV;
  Table_lock lock(fd);
  l4_uint32_t n = t->count;
  for (l4_uint32_t i = 0; i < n; ++i)
    if (pa < t->e[i].pa + t->e[i].size && t->e[i].pa < pa + size) return -EEXIST;
  if (n >= kMaxRanges) return -ENOSPC;
  l4_uint64_t off = t->next_offset;
  if (ftruncate(fd, off_t(off + size)) != 0) return -errno;
  t->e[n] = Entry{pa, size, off, l4_uint32_t(world), 0};
  t->next_offset = off + size;
  reinterpret_cast<std::atomic<l4_uint32_t> *>(&t->count)->store(n + 1, std::memory_order_release);
  return 0;
}

int phys_mem_alloc(l4_uint64_t size, World world, l4_uint64_t *pa) {
  if (!pa || size == 0 || size % kPage != 0 || size > kPaLimit / 2) return -EINVAL;
  for (;;) {
    int fd = -1;
    Table *t = table(&fd);
    if (!t) return -ENODEV;
    l4_uint64_t at = kAllocBase;
    {
      Table_lock lock(fd);
      for (l4_uint32_t i = 0; i < t->count; ++i)
        if (t->e[i].pa + t->e[i].size > at) at = t->e[i].pa + t->e[i].size;
    }
    if (at + size > kPaLimit) return -ENOSPC;
    int r = phys_mem_add(at, size, world);
    if (r != -EEXIST) {
      if (r == 0) *pa = at;
      return r;
    }
    // Another task took the address meanwhile: look again.
  }
}

bool phys_mem_find(l4_uint64_t pa, l4_uint64_t size, Phys_range *out) {
  int fd = -1;
  Table *t = table(&fd);
  if (!t) return false;
  if (size == 0) size = 1;
  if (size > kPaLimit || pa >= kPaLimit) return false;
  l4_uint32_t n = published(t);
  for (l4_uint32_t i = 0; i < n && i < kMaxRanges; ++i) {
    Entry const &e = t->e[i];
    if (pa >= e.pa && pa + size <= e.pa + e.size) {
      if (out) *out = Phys_range{e.pa, e.size, World(e.world), fd, e.offset};
      return true;
    }
  }
  return false;
}

bool phys_mem_addr_of(int fd, l4_uint64_t offset, l4_uint64_t *pa) {
  Table *t = table();
  if (!t) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  State &s = state();
  if (st.st_dev != s.dev || st.st_ino != s.ino) return false;
  l4_uint32_t n = published(t);
  for (l4_uint32_t i = 0; i < n && i < kMaxRanges; ++i) {
    Entry const &e = t->e[i];
    if (offset >= e.offset && offset < e.offset + e.size) {
      *pa = e.pa + (offset - e.offset);
      return true;
    }
  }
  return false;
}

void *phys_mem_map(l4_uint64_t pa, l4_uint64_t size) {
  Phys_range r;
  if (size == 0 || !phys_mem_find(pa, size, &r)) return nullptr;
  l4_uint64_t off = r.offset + (pa - r.pa);
  l4_uint64_t skew = off % kPage;
  void *p = mmap(nullptr, size_t(size + skew), PROT_READ | PROT_WRITE, MAP_SHARED, r.fd,
                 off_t(off - skew));
  if (p == MAP_FAILED) return nullptr;
  return static_cast<char *>(p) + skew;
}

void phys_mem_unmap(void *va, l4_uint64_t size) {
  if (!va) return;
  l4_addr_t a = reinterpret_cast<l4_addr_t>(va);
  l4_addr_t skew = a % kPage;
  munmap(reinterpret_cast<void *>(a - skew), size_t(size + skew));
}

}  // namespace Host
}  // namespace L4Re
