/*
 * Keeps each opened TA image until its TA fetches it, once. A launch takes an owner number,
 * open_ta_image opens the image from a boot module or through the verifier and enters it under
 * that owner, and the full name is looked up while the entry still exists. The owner's gate passes
 * requests to query, which removes the matching entry and sends its dataspace. release_owner drops
 * an image that was not fetched, along with the gate. One mutex guards the entries, the gates, the
 * owner counter and the last image served, since launches and the gates' server thread share them.
 */
#include "ta_name_space.h"

#include <l4/cxx/exceptions>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/msg_string.h>
#include <l4/re/namespace.h>
#include <l4/re/util/object_registry>
#include <l4/sys/kobject.h>
#include <stdio.h>
#include <string.h>

#include "image_file.h"
#include "loader_log.h"
#include "sec_manager_verify.h"
#include "server_thread.h"
#include "zta_uuid_text.h"

namespace ZtaLoader {

// The images the product serves without the verifier: its test TA, the
// client TA that bridges to it and the same program as a driver. Every other
// test image is the test build's (test_ta_table).
builtin_ta const builtin_ta_table[] = {
    {{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80}}, "rom/test_zta"},
    {{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x81}},
     "rom/test_zta_client"},
    {{0x01020304, 0x0506, 0x0708, {0x99, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x90}},
     "rom/test_driver"},
    {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, ""},
};

namespace {

constexpr char kTaPackage[] = "com.harlowcrest.ztatee";

// The nil UUID ends the built-in tables, so a walk stops on it and it never matches a row.
bool is_nil(TEE_UUID const &u) {
  static TEE_UUID const nil = {};
  return u.timeLow == 0 && u.timeMid == 0 && u.timeHiAndVersion == 0 &&
         memcmp(u.clockSeqAndNode, nil.clockSeqAndNode, 8) == 0;
}

bool same(TEE_UUID const &a, TEE_UUID const &b) {
  return a.timeLow == b.timeLow && a.timeMid == b.timeMid &&
         a.timeHiAndVersion == b.timeHiAndVersion &&
         memcmp(a.clockSeqAndNode, b.clockSeqAndNode, 8) == 0;
}

l4_cap_idx_t open_file_from_vfs(char const *uuid_text) {
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) {
    ZTA_LOADER_STEP_ERR("fail to allocate cap\n");
    return L4_INVALID_CAP;
  }
  if (open_verified_ta(kTaPackage, uuid_text, &slot) != 0) {
    ZTA_LOADER_STEP_ERR("open ta '%s' failed!\n", uuid_text);
    l4re_util_cap_free(slot);
    return L4_INVALID_CAP;
  }
  return slot;
}

}  // namespace

// A 32-digit name sent with its zero counts 33 bytes and comes back as 32; 40 characters plus a
// zero count 41 and are refused. A lone zero byte gives length 0 and an empty name, which is not
// an error here.
long parse_ta_ns_query(l4_msgtag_t tag, l4_msg_regs_t const *mr, char *name) {
  unsigned pos = 4;  // after the operation word
  char buf[kTaNsNameLen + 2];
  long len = l4re_msg_get_string(mr, tag, &pos, buf, sizeof(buf));
  name[0] = 0;
  if (len <= 0 || len > long(kTaNsNameLen)) return -L4_ENOENT;
  if (buf[len - 1] == '\0') --len;
  memcpy(name, buf, size_t(len));
  name[len] = 0;
  return len;
}

// The gate one owner's TA receives as "ta_ns": its label is this object.
class Ta_name_space::Owner_gate : public L4::Server_object {
 public:
  Owner_gate(Ta_name_space &ns, uint32_t owner) : ns_(ns), owner_(owner) {}
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    return ns_.query(owner_, ios.tag(), ios);
  }
  uint32_t owner() const { return owner_; }

 private:
  Ta_name_space &ns_;
  uint32_t owner_;
};

Ta_name_space::Ta_name_space(L4Re::Util::Object_registry *registry) : registry_(registry) {}

Ta_name_space::~Ta_name_space() {
  std::lock_guard<std::mutex> hold(lock_);
  if (l4_is_valid_cap(served_)) l4re_util_cap_free_um(served_);
  for (auto &e : entries_) l4re_util_cap_free_um(e.ds);
}

uint32_t Ta_name_space::new_owner() {
  std::lock_guard<std::mutex> hold(lock_);
  return next_owner_++;
}

l4_cap_idx_t Ta_name_space::gate_for(uint32_t owner) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto &g : gates_)
    if (g->owner() == owner) return g->obj_cap().cap();
  auto g = std::make_unique<Owner_gate>(*this, owner);
  L4::Cap<L4::Kobject> cap = registry_->register_obj(g.get());
  // The gate is not listed yet, so a later call tries again.
  if (!cap.is_valid()) return L4_INVALID_CAP;
  gates_.push_back(std::move(g));
  return cap.cap();
}

void Ta_name_space::release_owner(uint32_t owner) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->owner == owner) {
      // A fetched image has already left the list, so only an unfetched one is freed here.
      l4re_util_cap_free_um(it->ds);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = gates_.begin(); it != gates_.end(); ++it) {
    if ((*it)->owner() != owner) continue;
    // The gate's label is the object itself, so it is unregistered before the erase destroys it.
    registry_->unregister_obj(it->get());
    gates_.erase(it);
    break;
  }
}

// The list takes over ds: query, release_owner or the destructor disposes of it from here. Text
// over 39 characters is cut to fit the name field.
void Ta_name_space::add(uint32_t owner, char const *uuid_text, l4_cap_idx_t ds) {
  ta_ns_entry e = {};
  e.owner = owner;
  snprintf(e.name, sizeof(e.name), "%s", uuid_text);
  snprintf(e.full_name, sizeof(e.full_name), "%s/%s", "ta_ns", e.name);
  e.ds = ds;
  std::lock_guard<std::mutex> hold(lock_);
  entries_.push_back(e);
}

// Finds an image only until it is fetched, as query erases the entry. The whole 120-byte field is
// copied, so out must have that room.
bool Ta_name_space::lookup_name(l4_cap_idx_t ds, char out[kTaNsFullNameLen]) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto const &e : entries_) {
    if (e.ds != ds) continue;
    memcpy(out, e.full_name, kTaNsFullNameLen);
    return true;
  }
  return false;
}

size_t Ta_name_space::size() {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

int Ta_name_space::query(uint32_t owner, l4_msgtag_t tag, L4::Ipc::Iostream &ios) {
  if (tag.label() != L4RE_PROTO_NAMESPACE) return -L4_EBADPROTO;
  l4_msg_regs_t const *mr = l4_utcb_mr_u(ios.utcb());
  // A message without words counts as a query, then fails for want of a name.
  l4_uint32_t op = tag.words() > 0 ? l4_uint32_t(mr->mr[0]) : l4_uint32_t(L4RE_NS_OP_QUERY);
  if (op != L4RE_NS_OP_QUERY) return -L4_ENOSYS;
  char name[kTaNsNameLen + 1];
  if (parse_ta_ns_query(tag, mr, name) < 0) return -L4_ENOENT;
  qv_pf_log_msg(ZTA_LOG_DEBUG, "ta_ns query: name %s\n", name);

  l4_cap_idx_t ds = L4_INVALID_CAP;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // An entry's name has its zero at index 39 at the latest, so a 40-character query matches
      // nothing. Another owner's entry gives the same -L4_ENOENT as a missing one.
      if (it->owner != owner || strncmp(it->name, name, kTaNsNameLen) != 0) continue;
      ds = it->ds;
      entries_.erase(it);
      break;
    }
    if (l4_is_invalid_cap(ds)) return -L4_ENOENT;
    // Kept until the next query replaces it.
    if (l4_is_valid_cap(served_)) l4re_util_cap_free_um(served_);
    served_ = ds;
  }
  // The loader gives up its own reference: the image lives with the TA.
  l4_kobject_dec_refcnt(ds, 1);
  ios << L4::Ipc::Snd_fpage(L4::Cap<void>(ds), L4_CAP_FPAGE_RWS);
  return 0;
}

Ta_name_space &get_ta_name_space() {
  // When the thread cannot start, the throw leaves the static unset and the next call tries again.
  // The object is never deleted, as the gates hold references to it.
  static Ta_name_space *ns = [] {
    L4Re::Util::Object_registry *r = start_server_thread("ta_ns");
    if (!r) throw L4::Runtime_error(-L4_ENOMEM, "creating server thread");
    return new Ta_name_space(r);
  }();
  return *ns;
}

char const *builtin_ta_path(TEE_UUID const &uuid) {
  // The product's table comes first, so its row wins for a UUID in both.
  for (builtin_ta const *table : {builtin_ta_table, test_ta_table})
    for (builtin_ta const *b = table; !is_nil(b->uuid); ++b)
      if (same(b->uuid, uuid)) return b->path;
  return nullptr;
}

l4_cap_idx_t open_ta_image(TEE_UUID const &uuid, uint32_t owner) {
  char text[33];
  zta_uuid_text(uuid, text);
  char const *builtin = builtin_ta_path(uuid);
  // A boot module's L4 error goes to the launch.
  l4_cap_idx_t ds = builtin ? open_image_file(builtin) : open_file_from_vfs(text);
  // Nothing is entered for a failed open, so the owner has no entry to release.
  if (l4_is_invalid_cap(ds)) return L4_INVALID_CAP;
  get_ta_name_space().add(owner, text, ds);
  return ds;
}

void ta_ns_lookup_name(l4_cap_idx_t ds, char out[kTaNsFullNameLen]) {
  if (!get_ta_name_space().lookup_name(ds, out))
    throw L4::Runtime_error(-L4_ENOENT, "TA is not loaded yet");
}

}  // namespace ZtaLoader
