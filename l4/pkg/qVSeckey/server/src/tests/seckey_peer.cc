// A client task of the key server for the tests: runs the commands given on
// its command line against TZ_key, TZ_devinf and TZ_crypto and writes one
// result line per command into the file named first.
//   call SVC W...      request words to key|dev|cry|nw (nw_control): "L w0 w1 ..."
//   open               TZ_key session: "L handle"; the page is attached
//   get IDX            "L words | page[0..32)" (the page is filled with ee first)
//   derive HEX|-       label (- empty) into the page, then TZ_key 5: "L words | page[0..32)"
//   close              "L"
//   cry [ro] W...      TZ_crypto with the peer's buffer: "L"
//   put OFF HEX        bytes into the buffer at OFF (no output line)
//   dump OFF LEN       "hex"
#include <l4/cxx/ipc_stream>
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned long kBufferSize = 64 * 1024;

std::string hex(uint8_t const *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

std::vector<uint8_t> unhex(char const *s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) {
    char b[3] = {s[i], s[i + 1], 0};
    v.push_back(uint8_t(std::strtoul(b, nullptr, 16)));
  }
  return v;
}

struct Peer {
  L4::Cap<L4::Kobject> key = L4Re::Env::env()->get_cap<L4::Kobject>("TZ_key");
  L4::Cap<L4::Kobject> dev = L4Re::Env::env()->get_cap<L4::Kobject>("TZ_devinf");
  L4::Cap<L4::Kobject> cry = L4Re::Env::env()->get_cap<L4::Kobject>("TZ_crypto");
  L4::Cap<L4::Kobject> ctl = L4Re::Env::env()->get_cap<L4::Kobject>("nw_control");
  l4_uint32_t handle = 0;
  uint8_t *page = nullptr;
  l4_cap_idx_t buffer_ds = L4_INVALID_CAP;
  uint8_t *buffer = nullptr;

  std::string result(L4::Ipc::Iostream &ios, l4_msgtag_t tag) {
    if (tag.has_error()) return "ipc-error";
    std::string s = std::to_string(tag.label());
    for (unsigned i = 0; i < tag.words(); ++i) {
      l4_uint32_t w = 0;
      ios >> w;
      s += " " + std::to_string(w);
    }
    return s;
  }

  std::string call(L4::Cap<L4::Kobject> cap, std::vector<l4_uint32_t> const &words) {
    L4::Ipc::Iostream ios(l4_utcb());
    for (auto w : words) ios << w;
    l4_msgtag_t tag = ios.call(cap.cap());
    return result(ios, tag);
  }

  std::string open() {
    L4::Ipc::Iostream ios(l4_utcb());
    l4_cap_idx_t slot = l4re_util_cap_alloc();
    ios << L4::Ipc::Small_buf(slot) << l4_uint32_t(2);
    l4_msgtag_t tag = ios.call(key.cap());
    if (tag.has_error() || tag.label() != 0) return result(ios, tag);
    ios >> handle;
    void *p = nullptr;
    if (l4re_rm_attach(&p, 4096, L4RE_RM_SEARCH_ADDR, slot, 0, 12) != 0) return "attach-failed";
    page = static_cast<uint8_t *>(p);
    return "0 " + std::to_string(handle);
  }

  std::string with_page(std::string const &r) { return r + " | " + (page ? hex(page, 32) : "-"); }

  bool ensure_buffer() {
    if (buffer) return true;
    buffer_ds = l4re_util_cap_alloc();
    void *p = nullptr;
    if (l4re_ma_alloc(kBufferSize, buffer_ds, 0) != 0 ||
        l4re_rm_attach(&p, kBufferSize, L4RE_RM_SEARCH_ADDR, buffer_ds, 0, 12) != 0)
      return false;
    buffer = static_cast<uint8_t *>(p);
    return true;
  }

  std::string crypto(std::vector<l4_uint32_t> const &words, unsigned rights) {
    if (!ensure_buffer()) return "no-buffer";
    L4::Ipc::Iostream ios(l4_utcb());
    for (auto w : words) ios << w;
    ios << L4::Ipc::Snd_fpage(L4::Cap<L4::Kobject>(buffer_ds), rights);
    return result(ios, ios.call(cry.cap()));
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  FILE *out = std::fopen(argv[1], "w");
  if (!out) return 2;
  Peer peer;
  auto words_from = [&](int &i) {
    std::vector<l4_uint32_t> w;
    while (i + 1 < argc && (argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9'))
      w.push_back(l4_uint32_t(std::strtoul(argv[++i], nullptr, 0)));
    return w;
  };
  for (int i = 2; i < argc; ++i) {
    std::string cmd = argv[i];
    std::string line;
    if (cmd == "call") {
      std::string svc = argv[++i];
      auto cap = svc == "key" ? peer.key : svc == "dev" ? peer.dev : svc == "nw" ? peer.ctl : peer.cry;
      line = peer.call(cap, words_from(i));
    } else if (cmd == "open") {
      line = peer.open();
    } else if (cmd == "get") {
      l4_uint32_t idx = l4_uint32_t(std::strtoul(argv[++i], nullptr, 0));
      if (peer.page) std::memset(peer.page, 0xEE, 4096);
      line = peer.with_page(peer.call(peer.key, {3, peer.handle, idx}));
    } else if (cmd == "derive") {
      char const *arg = argv[++i];
      auto label = std::strcmp(arg, "-") == 0 ? std::vector<uint8_t>() : unhex(arg);
      if (peer.page && !label.empty()) std::memcpy(peer.page, label.data(), label.size());
      line = peer.with_page(peer.call(peer.key, {5, peer.handle, l4_uint32_t(label.size())}));
    } else if (cmd == "close") {
      line = peer.call(peer.key, {4, peer.handle});
    } else if (cmd == "cry") {
      unsigned rights = L4_CAP_FPAGE_RW;
      if (i + 1 < argc && std::strcmp(argv[i + 1], "ro") == 0) {
        rights = L4_CAP_FPAGE_RO;
        ++i;
      }
      line = peer.crypto(words_from(i), rights);
    } else if (cmd == "put") {
      unsigned long off = std::strtoul(argv[++i], nullptr, 0);
      auto bytes = unhex(argv[++i]);
      if (!peer.ensure_buffer() || off + bytes.size() > kBufferSize) return 3;
      std::memcpy(peer.buffer + off, bytes.data(), bytes.size());
      continue;
    } else if (cmd == "dump") {
      unsigned long off = std::strtoul(argv[++i], nullptr, 0);
      unsigned long len = std::strtoul(argv[++i], nullptr, 0);
      if (!peer.ensure_buffer() || off + len > kBufferSize) return 3;
      line = hex(peer.buffer + off, len);
    } else {
      return 4;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fclose(out);
  return 0;
}
