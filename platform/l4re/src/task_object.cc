// The task's own task capability (slot 1): unmapping, the validity query and
// the log operations 62 (encrypt one value) and 63 (set the log key).
#include <l4/host/log_value_cipher.h>
#include <l4/sys/err.h>
#include <l4/sys/task.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "cap_table.h"
#include "dataspace_object.h"
#include "ipc_core.h"

namespace l4host {
namespace {

// Largest value operation 62 takes: the log library's result area.
constexpr l4_umword_t kMaxLogValue = 256;

// Whether a process other than this one holds the descriptor of socket
// inode ino: the kernel's mapping tree, seen through /proc. A task that
// ended (or is a zombie) holds nothing any more.
bool held_by_other_process(ino_t ino) {
  DIR *proc = opendir("/proc");
  if (!proc) return false;
  char want[48];
  std::snprintf(want, sizeof want, "socket:[%lu]", (unsigned long)ino);
  std::string const self = std::to_string(getpid());
  bool found = false;
  for (dirent *p; !found && (p = readdir(proc));) {
    if (p->d_name[0] < '1' || p->d_name[0] > '9' || self == p->d_name) continue;
    std::string dir = std::string("/proc/") + p->d_name + "/fd";
    DIR *fds = opendir(dir.c_str());
    if (!fds) continue;  // another user's, or gone
    for (dirent *f; !found && (f = readdir(fds));) {
      if (f->d_name[0] == '.') continue;
      char link[64];
      ssize_t n = readlink((dir + "/" + f->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      link[n] = '\0';
      found = std::strcmp(link, want) == 0;
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

// Label 1 when another live task holds the capability's object (for a gate
// or an interrupt: its client end), 0 when only this task does.
l4_msgtag_t has_child(l4_cap_idx_t cap) {
  Cap_entry e = Cap_table::get().lookup(cap);
  if (!e.obj) return reply_tag(0);
  Endpoint const *ep = e.obj->endpoint();
  struct stat st;
  if (!ep || !ep->client || fstat(ep->client->get(), &st) != 0) return reply_tag(0);
  return reply_tag(held_by_other_process(st.st_ino) ? 1 : 0);
}

struct Log_key {
  std::mutex mu;
  uint8_t key[L4HOST_LOG_KEY_SIZE] = {};
};
Log_key &log_key() {
  static Log_key *k = new Log_key();
  return *k;
}

class Own_task : public Kernel_object {
 public:
  Kind kind() const override { return Kind::Task; }

 protected:
  long protocol() const override { return L4_PROTO_TASK; }
  l4_msgtag_t serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) override {
    l4_umword_t const *mr = u->mrs.mr;
    unsigned words = tag.words();
    switch (op) {
      case L4_TASK_UNMAP_OP:
        return unmap(mr, words);
      case L4_TASK_CAP_INFO_OP:
        if (words > 1 && (mr[1] & 1)) return has_child(mr[1] & ~1UL);
        return reply_tag(Cap_table::get().lookup(words > 1 ? mr[1] : L4_INVALID_CAP).obj ? 1 : 0);
      case L4_TASK_LOG_ENCRYPT_OP:
        return log_encrypt(mr, words);
      case L4_TASK_SET_LOG_KEY_OP:
        return set_log_key(mr, words);
      default:
        return reply_tag(-L4_ENOSYS);
    }
  }

 private:
  // Word 1 the flags, then object flexpages. Rights named in a flexpage are
  // taken away; with none left the capability is gone. With the delete flag
  // and the delete right the object ends for every holder.
  static l4_msgtag_t unmap(l4_umword_t const *mr, unsigned words) {
    if (words < 2) return reply_tag(-L4_EINVAL);
    l4_umword_t flags = mr[1];
    for (unsigned i = 2; i < words; ++i) {
      if (is_memory_fpage(mr[i])) {
        unmap_memory_fpage(mr[i]);
        continue;
      }
      l4_cap_idx_t c = mr[i] & ~0xFFFUL;
      unsigned take = unsigned(mr[i]) & L4_FPAGE_RIGHTS_MASK;
      // The task's own capability is never unmapped from itself.
      if (l4_cap_slot(c) == 1) continue;
      Cap_entry e = Cap_table::get().lookup(c);
      if (!e.obj) continue;
      bool del = (flags & 0x40000000UL) && (e.rights & L4_CAP_FPAGE_D) && (take & L4_CAP_FPAGE_D);
      if (del) e.obj->destroy();
      unsigned left = e.rights & ~take;
      // Without the read right nothing can be done with a capability: it goes.
      if (del || (left & L4_CAP_FPAGE_R) == 0) {
        Cap_table::get().remove(c);
      } else if (Kobject_ptr less = e.obj->reduced(left)) {
        Cap_table::get().install(c, less, left);
      } else {
        Cap_table::get().set_rights(c, left);
      }
    }
    return reply_tag(0);
  }

  static l4_msgtag_t log_encrypt(l4_umword_t const *mr, unsigned words) {
    if (words < 5) return reply_tag(-L4_EINVAL);
    auto const *in = reinterpret_cast<uint8_t const *>(mr[1]);
    auto *out = reinterpret_cast<uint8_t *>(mr[3]);
    l4_umword_t n = mr[2];
    if (!in || !out || n > kMaxLogValue || mr[4] < n) return reply_tag(-L4_EINVAL);
    uint8_t key[L4HOST_LOG_KEY_SIZE];
    {
      std::lock_guard<std::mutex> g(log_key().mu);
      std::memcpy(key, log_key().key, sizeof(key));
    }
    l4host_log_value_transform(key, in, out, n);
    return reply_tag(0);
  }

  static l4_msgtag_t set_log_key(l4_umword_t const *mr, unsigned words) {
    if (words < 3) return reply_tag(-L4_EINVAL);
    auto const *k = reinterpret_cast<uint8_t const *>(mr[1]);
    l4_umword_t n = mr[2];
    if (!k || n == 0 || n > L4HOST_LOG_KEY_SIZE) return reply_tag(-L4_EINVAL);
    std::lock_guard<std::mutex> g(log_key().mu);
    std::memset(log_key().key, 0, sizeof(log_key().key));
    std::memcpy(log_key().key, k, n);
    return reply_tag(0);
  }
};

}  // namespace

Kobject_ptr make_own_task_object() { return std::make_shared<Own_task>(); }

}  // namespace l4host

using namespace l4host;

extern "C" {

l4_msgtag_t l4_task_unmap(l4_cap_idx_t task, l4_fpage_t fpage, l4_umword_t map_mask) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_TASK_UNMAP_OP;
  u->mrs.mr[1] = map_mask;
  u->mrs.mr[2] = fpage.raw;
  return l4_ipc_call(task, u, l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER);
}

l4_msgtag_t l4_task_cap_valid(l4_cap_idx_t task, l4_cap_idx_t cap) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_TASK_CAP_INFO_OP;
  u->mrs.mr[1] = cap & ~1UL;
  return l4_ipc_call(task, u, l4_msgtag(L4_PROTO_TASK, 2, 0, 0), L4_IPC_NEVER);
}

l4_msgtag_t l4_task_cap_has_child(l4_cap_idx_t task, l4_cap_idx_t cap) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_TASK_CAP_INFO_OP;
  u->mrs.mr[1] = cap | 1UL;
  return l4_ipc_call(task, u, l4_msgtag(L4_PROTO_TASK, 2, 0, 0), L4_IPC_NEVER);
}

}  // extern "C"
