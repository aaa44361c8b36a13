// The log object: text written to it goes to this process's standard
// output line by line, each line after the tag. A started task's own log
// has no tag here: its starter prefixes the task's whole output instead
// (Task_process), so lines the task prints directly carry it too.
#include <l4/sys/err.h>
#include <l4/sys/vcon.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "task_objects.h"

namespace l4host {
namespace {

void write_all(int fd, char const *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

class Log_object : public Kernel_object {
 public:
  explicit Log_object(std::string tag) : tag_(std::move(tag)) {}
  Kind kind() const override { return Kind::Log; }
  Export export_to(unsigned) const override {
    Export x;
    x.kind = Kind::Log;
    return x;
  }
  std::string const &tag() const { return tag_; }

 protected:
  long protocol() const override { return L4_PROTO_LOG; }
  l4_msgtag_t serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) override {
    if (op != L4_VCON_WRITE_OP) return reply_tag(-L4_ENOSYS);
    l4_umword_t n = tag.words() > 1 ? u->mrs.mr[1] : 0;
    unsigned carried = tag.words() > 2 ? (tag.words() - 2) * sizeof(l4_umword_t) : 0;
    if (n > L4_VCON_WRITE_SIZE || n > carried) return reply_tag(-L4_EINVAL);
    write_text(reinterpret_cast<char const *>(&u->mrs.mr[2]), size_t(n));
    return reply_tag(0);
  }

 private:
  void write_text(char const *p, size_t n) {
    std::lock_guard<std::mutex> g(mu_);
    if (tag_.empty()) {
      write_all(STDOUT_FILENO, p, n);
      return;
    }
    // Whole lines only, so a line written in pieces gets one prefix.
    pending_.append(p, n);
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      std::string line = log_line_prefix(tag_) + pending_.substr(0, nl + 1);
      write_all(STDOUT_FILENO, line.data(), line.size());
      pending_.erase(0, nl + 1);
    }
    if (pending_.size() > 4 * L4_VCON_WRITE_SIZE) {
      std::string line = log_line_prefix(tag_) + pending_ + "\n";
      write_all(STDOUT_FILENO, line.data(), line.size());
      pending_.clear();
    }
  }

  std::string tag_;
  std::mutex mu_;
  std::string pending_;
};

}  // namespace

Kobject_ptr make_log_object(std::string const &tag) { return std::make_shared<Log_object>(tag); }

std::string const *log_tag_of(Kobject const *obj) {
  auto *l = dynamic_cast<Log_object const *>(obj);
  return l ? &l->tag() : nullptr;
}

std::string log_line_prefix(std::string const &tag) { return tag + " | "; }

}  // namespace l4host

extern "C" long l4_vcon_write(l4_cap_idx_t vcon, char const *buf, unsigned size) {
  l4_utcb_t *u = l4_utcb();
  do {
    unsigned n = std::min<unsigned>(size, L4_VCON_WRITE_SIZE);
    u->mrs.mr[0] = L4_VCON_WRITE_OP;
    u->mrs.mr[1] = n;
    std::memcpy(&u->mrs.mr[2], buf, n);
    unsigned words = 2 + unsigned((n + sizeof(l4_umword_t) - 1) / sizeof(l4_umword_t));
    long r = l4_error(l4_ipc_call(vcon, u, l4_msgtag(L4_PROTO_LOG, words, 0, 0), L4_IPC_NEVER));
    if (r < 0) return r;
    buf += n;
    size -= n;
  } while (size > 0);
  return 0;
}
