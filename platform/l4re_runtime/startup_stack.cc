/*
 * Walks the stack upwards from sp through the argument count, the pointers and the auxiliary
 * pairs, then follows addresses found there to the two records and the capability array. Reader
 * turns each task address into an offset from base and refuses one outside the stack. The first
 * failed check returns its message, with out left partly filled.
 */
#include "startup_stack.h"

#include <string.h>

namespace l4rt {
namespace {

class Reader {
 public:
  Reader(uint8_t const *base, size_t size, uint32_t lo) : base_(base), size_(size), lo_(lo) {}
  bool word(uint32_t addr, uint32_t *v) const {
    // The sum is done in 64 bits so a high address cannot wrap. With lo_ 0x1000 and size_ 0x100, a
    // word at 0x10FC gives 0x100 and passes; 0x10FD gives 0x101 and fails.
    if (addr < lo_ || uint64_t(addr) - lo_ + 4 > size_) return false;
    memcpy(v, base_ + (addr - lo_), 4);
    return true;
  }
  bool bytes(uint32_t addr, size_t n, void *out) const {
    if (addr < lo_ || uint64_t(addr) - lo_ + n > size_) return false;
    memcpy(out, base_ + (addr - lo_), n);
    return true;
  }
  // A zero-terminated string of at most max bytes.
  bool string(uint32_t addr, size_t max, std::string *s) const {
    s->clear();
    for (size_t i = 0; i < max; ++i) {
      uint8_t c;
      if (!bytes(addr + uint32_t(i), 1, &c)) return false;
      if (!c) return true;
      s->push_back(char(c));
    }
    return false;
  }

 private:
  uint8_t const *base_;
  size_t size_;
  uint32_t lo_;
};

}  // namespace

std::string parse_startup(uint8_t const *base, size_t size, uint32_t stack_lo, uint32_t sp, Startup *out) {
  Reader r(base, size, stack_lo);
  if (sp & 7) return "stack pointer not 8-byte aligned";
  uint32_t p = sp, argc, v;
  if (!r.word(p, &argc) || argc != 1) return "argument count is not 1";
  p += 4;
  uint32_t argv0;
  if (!r.word(p, &argv0) || !r.word(p + 4, &v) || v != 0) return "argument pointers";
  p += 8;
  if (!r.word(p, &v) || v != 0) return "environment pointers";
  p += 4;
  // The limit counts the closing zero, so argv[0] has at most 120 characters.
  if (!r.string(argv0, 121, &out->argv0)) return "argv[0] outside the stack";
  uint32_t aux_rec = 0, env_rec = 0;
  for (unsigned n = 0;; ++n) {
    uint32_t type, value;
    // At most 64 pairs may precede the closing type 0 pair, which bounds the walk.
    if (n > 64 || !r.word(p, &type) || !r.word(p + 4, &value)) return "auxiliary vector";
    p += 8;
    if (type == 0) break;
    out->auxv.emplace_back(type, value);
    if (type == 0xF0) aux_rec = value;
    if (type == 0xF1) env_rec = value;
  }
  uint32_t aux[4];
  if (!aux_rec || !r.bytes(aux_rec, sizeof(aux), aux)) return "auxiliary record";
  if (aux[0] != argv0) return "auxiliary record names another binary";
  out->kip_ds = aux[1];
  if (!env_rec || !r.bytes(env_rec, sizeof(out->env), out->env)) return "environment record";
  uint32_t caps = out->env[11];
  for (unsigned n = 0;; ++n) {
    uint8_t e[24];
    if (n > 256 || !r.bytes(caps + 24 * n, sizeof(e), e)) return "named capabilities";
    uint32_t cap, flags;
    memcpy(&cap, e, 4);
    memcpy(&flags, e + 4, 4);
    if (flags == 0xFFFFFFFFu) break;
    // A name filling all 16 bytes has no closing zero, so strnlen stops at the field's end.
    out->caps.push_back(Named_cap{cap, std::string(reinterpret_cast<char const *>(e + 8), strnlen(reinterpret_cast<char const *>(e + 8), 16))});
  }
  return "";
}

}  // namespace l4rt
