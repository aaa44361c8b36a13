// The memory allocator (slot 7) seen as a factory: what a starter uses to
// make a task's region map, log and scheduler before the task runs.
// Allocation itself is carried out in the caller (l4re_ma_alloc).
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/sys/err.h>
#include <l4/sys/factory.h>

#include <cstring>

#include "cap_table.h"
#include "rm_record.h"
#include "task_objects.h"

namespace l4host {
namespace {

constexpr long kMetaSupports = 2;
constexpr long kReleaseNotice = 0x4006;

// One tagged factory argument: type, length in bytes, and its value words.
struct Arg {
  unsigned type = 0;
  unsigned len = 0;
  // Points into the message registers rather than a copy, so it holds only until those registers
  // are written again.
  l4_umword_t const *data = nullptr;
};

// Reads the arguments after word 0; false when one runs past the message.
bool read_args(l4_umword_t const *mr, unsigned words, Arg *out, unsigned max, unsigned *count) {
  // Word 0 holds the protocol of the object to make, so arguments start at 1. Reading stops after
  // max arguments, and further ones are ignored without an error.
  unsigned i = 1, n = 0;
  while (i < words && n < max) {
    Arg a;
    a.type = unsigned(mr[i] & 0xFFFF);
    a.len = unsigned((mr[i] >> 16) & 0xFFFF);
    // Rounds the byte length up to whole words: with 8-byte words, a length of 5 gives (5 + 7) / 8
    // = 1 and a length of 9 gives 2.
    unsigned need = (a.len + sizeof(l4_umword_t) - 1) / sizeof(l4_umword_t);
    // Word arguments take one value word whatever their length field says, so word_arg can read
    // data[0] even if the length was sent as 0.
    if (a.type == L4_VARG_TYPE_UMWORD || a.type == L4_VARG_TYPE_MWORD) need = 1;
    // The header takes one word and the value need words. With words = 3 and i = 1, need = 1 just
    // fits, while need = 2 fails before data is set.
    if (i + 1 + need > words) return false;
    a.data = mr + i + 1;
    out[n++] = a;
    i += 1 + need;
  }
  *count = n;
  return true;
}

// Copies the text out of the message, so the string stays usable once the reply overwrites the
// registers. On a wrong type, s is left as it was.
bool string_arg(Arg const &a, std::string *s) {
  if (a.type != L4_VARG_TYPE_STRING) return false;
  s->assign(reinterpret_cast<char const *>(a.data), a.len);
  // The length may count the terminating zero.
  s->resize(strnlen(s->c_str(), s->size()));
  return true;
}

bool word_arg(Arg const &a, l4_umword_t *v) {
  if (a.type != L4_VARG_TYPE_UMWORD && a.type != L4_VARG_TYPE_MWORD) return false;
  *v = a.data[0];
  return true;
}

// Finds where the caller wants the new capability from the receive buffer it set up: a
// single-capability item carries the slot in its first word, other map items in the second. The
// low 12 bits hold flags and are masked off.
l4_cap_idx_t receive_slot(l4_utcb_t *u) {
  l4_umword_t w = u->brs.br[0];
  if (!(w & L4_ITEM_MAP)) return L4_INVALID_CAP;
  if (w & L4_RCV_ITEM_SINGLE_CAP) return w & ~0xFFFUL;
  return u->brs.br[1] & ~0xFFFUL;
}

// Answers factory and meta requests without any state of its own, so calls need no lock here. Each
// created object goes straight into the capability table, and the reply carries only a result
// code.
class Mem_alloc_service : public Kobject {
 public:
  Kind kind() const override { return Kind::Mem_alloc; }
  Export export_to(unsigned) const override {
    Export x;
    x.kind = Kind::Mem_alloc;
    return x;
  }
  // Returns true for every protocol, since an unknown one is also answered, with an error in the
  // reply. An empty factory message is turned away here because create reads word 0.
  bool invoke(l4_msgtag_t tag, l4_utcb_t *u, unsigned, l4_msgtag_t *reply) override {
    long proto = tag.label();
    if (proto == L4_PROTO_FACTORY)
      *reply = tag.words() ? create(tag, u) : reply_tag(-L4_EINVAL);
    else if (proto == L4_PROTO_META)
      *reply = meta(tag, u);
    else if (proto == kReleaseNotice)
      *reply = reply_tag(0);  // nothing is kept per task here
    else
      *reply = reply_tag(-L4_EBADPROTO);
    return true;
  }

 private:
  static l4_msgtag_t meta(l4_msgtag_t tag, l4_utcb_t *u) {
    l4_umword_t const *mr = u->mrs.mr;
    if (tag.words() < 2 || long(mr[0]) != kMetaSupports) return reply_tag(-L4_ENOSYS);
    // Protocol numbers can be negative. Cutting to 32 bits and extending the sign again makes the
    // comparison work whether the caller filled the upper half of the word or not.
    long asked = int32_t(uint32_t(mr[1]));
    return reply_tag(asked == L4_PROTO_FACTORY || asked == L4_PROTO_META ? 1 : 0);
  }

  // Checks the arguments and the slot before making anything, so a refused request leaves the
  // capability table unchanged. The object is built first and installed last.
  static l4_msgtag_t create(l4_msgtag_t tag, l4_utcb_t *u) {
    l4_umword_t const *mr = u->mrs.mr;
    Arg args[4];
    unsigned n = 0;
    if (!read_args(mr, tag.words(), args, 4, &n)) return reply_tag(-L4_EINVAL);
    l4_cap_idx_t slot = receive_slot(u);
    // An index past the table's end is refused here, as is a request whose receive buffer names no
    // slot.
    if (l4_is_invalid_cap(slot) || l4_cap_slot(slot) >= Cap_table::kSlots) return reply_tag(-L4_EINVAL);
    Kobject_ptr obj;
    switch (int32_t(uint32_t(mr[0]))) {
      case L4RE_PROTO_RM:
        obj = std::make_shared<Rm_record>();
        break;
      case L4_PROTO_LOG: {
        // Tag, then colour (kept by no one: the host's output has none).
        std::string tag_text;
        if (n < 1 || !string_arg(args[0], &tag_text) || tag_text.size() > kMaxLogTag)
          return reply_tag(-L4_EINVAL);
        obj = make_log_object(tag_text);
        break;
      }
      case L4_PROTO_SCHEDULER: {
        l4_umword_t limit, base;
        // Needs base <= limit <= 0xFF: limit 0x20 with base 0x10 passes, base 0x21 is refused. The
        // range check also keeps the casts to unsigned below from losing bits.
        if (n < 2 || !word_arg(args[0], &limit) || !word_arg(args[1], &base) || limit > 0xFF || base > limit)
          return reply_tag(-L4_EINVAL);
        obj = make_limited_scheduler(unsigned(limit), unsigned(base));
        break;
      }
      default:
        return reply_tag(-L4_ENOSYS);
    }
    Cap_table::get().install(slot, obj, L4_CAP_FPAGE_RWSD);
    return reply_tag(0);
  }
};

}  // namespace

Kobject_ptr make_mem_alloc_service() { return std::make_shared<Mem_alloc_service>(); }

}  // namespace l4host

namespace {

// Sends a request whose message words the caller has already filled in; words counts word 0 too.
// Only the buffer registers are set here, naming slot in the single-capability form that
// receive_slot reads.
l4_msgtag_t create_call(l4_cap_idx_t factory, l4_cap_idx_t slot, unsigned words) {
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = (slot & ~0xFFFUL) | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  return l4_ipc_call(factory, u, l4_msgtag(L4_PROTO_FACTORY, words, 0, 0), L4_IPC_NEVER);
}

// Puts a string argument at mr[i]; returns the next free word.
unsigned put_string(l4_umword_t *mr, unsigned i, char const *s) {
  // At most 64 characters are sent, and len counts the terminating zero. For "log" len is 4, so
  // with 8-byte words the text takes one word and the function returns i + 2.
  size_t len = strnlen(s, 64) + 1;
  mr[i] = (len << 16) | L4_VARG_TYPE_STRING;
  // Clears the whole padded area first: this supplies the terminating zero, which the copy below
  // leaves out, and keeps old register contents out of the message.
  std::memset(&mr[i + 1], 0, (len + sizeof(l4_umword_t) - 1) / sizeof(l4_umword_t) * sizeof(l4_umword_t));
  std::memcpy(&mr[i + 1], s, len - 1);
  return i + 1 + unsigned((len + sizeof(l4_umword_t) - 1) / sizeof(l4_umword_t));
}

}  // namespace

extern "C" {

l4_msgtag_t l4re_ma_create_rm(l4_cap_idx_t factory, l4_cap_idx_t slot) {
  l4_utcb()->mrs.mr[0] = l4_umword_t(L4RE_PROTO_RM);
  return create_call(factory, slot, 1);
}

l4_msgtag_t l4re_ma_create_log(l4_cap_idx_t factory, l4_cap_idx_t slot, char const *tag, char const *colour) {
  l4_umword_t *mr = l4_utcb()->mrs.mr;
  mr[0] = l4_umword_t(l4_mword_t(L4_PROTO_LOG));
  // A null tag or colour is sent as an empty string, so the tag stays the first argument, where
  // create looks for it.
  unsigned i = put_string(mr, 1, tag ? tag : "");
  i = put_string(mr, i, colour ? colour : "");
  return create_call(factory, slot, i);
}

l4_msgtag_t l4re_ma_create_scheduler(l4_cap_idx_t factory, l4_cap_idx_t slot, l4_umword_t limit,
                                     l4_umword_t base) {
  l4_umword_t *mr = l4_utcb()->mrs.mr;
  mr[0] = l4_umword_t(l4_mword_t(L4_PROTO_SCHEDULER));
  // Each number takes two words, a header and its value, which with word 0 makes the five words
  // sent. The limit has to come before the base, as create tells them apart by position.
  mr[1] = (sizeof(l4_umword_t) << 16) | L4_VARG_TYPE_UMWORD;
  mr[2] = limit;
  mr[3] = (sizeof(l4_umword_t) << 16) | L4_VARG_TYPE_UMWORD;
  mr[4] = base;
  return create_call(factory, slot, 5);
}

}  // extern "C"
