// A task for the utility tests: runs one utility per script line and writes
// one result line per operation to OUT:
//   sec_util_peer SCRIPT OUT FOLDER
// FOLDER becomes the working folder, so "rom/..." names its rom/ folder.
// Path "null" passes NULL, "-" the empty path; length "null" passes a NULL
// buffer. Data is a pattern chosen by a seed, so reads are checked byte for
// byte. Ends with 0, or 2 when the script could not be run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sec_file_util.h"
#include "sec_mem_util.h"
#include "sec_proinfo_util.h"
#include <orlo_vfs.h>
#include <nw_test_hex.h>

namespace {

uint8_t pattern(int seed, size_t i) { return static_cast<uint8_t>(seed * 31 + i * 7 + i / 251); }

const char *path_arg(const std::string &s) {
  if (s == "null") return nullptr;
  if (s == "-") return "";
  return s.c_str();
}

using nw_test::hex;
using nw_test::unhex;

// A buffer of len bytes (pattern of seed), or NULL for "null".
struct Buffer {
  std::vector<uint8_t> data;
  bool null = false;
  uint32_t len = 0;
  Buffer(const std::string &len_text, int seed) {
    if (len_text == "null") {
      null = true;
      len = 10;
      return;
    }
    len = static_cast<uint32_t>(std::strtoul(len_text.c_str(), nullptr, 0));
    data.resize(len);
    for (size_t i = 0; i < len; ++i) data[i] = pattern(seed, i);
  }
  uint8_t *ptr() { return null ? nullptr : data.data(); }
};

bool matches(const std::vector<uint8_t> &got, int seed) {
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != pattern(seed, i)) return false;
  return true;
}

// Copies a dataspace the utilities handed out to a host file and frees it.
std::string dump_ds(int rc, l4re_ds_t ds, uint32_t len, const std::string &out) {
  std::string result = std::to_string(rc);
  if (rc != 0) return result;
  void *addr = attach_memory(ds);
  if (!addr) return result + " attach failed";
  result += " " + std::to_string(len) + " ds " + std::to_string(l4re_ds_size(ds));
  std::ofstream f(out, std::ios::binary);
  f.write(static_cast<const char *>(addr), len);
  detach_memory(addr);
  return result + (free_memory(ds) == 0 ? " freed" : " not freed");
}

std::string run(const std::string &line) {
  std::istringstream in(line);
  std::string op, a, b, c;
  in >> op >> a >> b >> c;
  if (op == "limit") return setenv("QV_SECMGR_FILE_DS_LIMIT", a.c_str(), 1) == 0 ? "set" : "failed";
  if (op == "write_vfs") {
    Buffer buf(b, std::atoi(c.c_str()));
    return std::to_string(write_vfs_file(path_arg(a), buf.ptr(), buf.len));
  }
  if (op == "read_vfs" || op == "read_rom") {
    Buffer buf(b, 0);
    int rc = op == "read_vfs" ? read_vfs_file(path_arg(a), buf.ptr(), buf.len)
                              : read_rom_file(path_arg(a), buf.ptr(), buf.len);
    if (rc != 0) return std::to_string(rc);
    return matches(buf.data, std::atoi(c.c_str())) ? "0 match" : "0 differ";
  }
  if (op == "delete_vfs") return std::to_string(delete_vfs_file(path_arg(a)));
  if (op == "exists_vfs") return std::to_string(vfs_file_exists(path_arg(a)));
  if (op == "size_vfs") return std::to_string(get_vfs_file_size(path_arg(a)));
  if (op == "mkdir_vfs") return std::to_string(create_vfs_dir(path_arg(a)));
  if (op == "size_rom") return std::to_string(get_rom_file_size(path_arg(a)));
  if (op == "ds_vfs" || op == "ds_rom") {
    l4re_ds_t ds = L4_INVALID_CAP;
    uint32_t len = 0;
    int rc = op == "ds_vfs" ? read_vfs_file_ds(path_arg(a), &ds, &len)
                            : read_rom_file_ds(path_arg(a), &ds, &len);
    return dump_ds(rc, ds, len, b);
  }
  if (op == "ioctl") {
    uint32_t word = 0;
    uint8_t data[4] = {1, 2, 3, 4};
    vfs_ioctl_arg arg{sizeof data, data};
    if (b == "toolong") arg.len = 1u << 20;
    const int cmd = b == "toolong" ? 9 : std::atoi(b.c_str());
    void *p = cmd == 7 || cmd == 8 ? static_cast<void *>(&word) : static_cast<void *>(&arg);
    const int rc = vfs_ioctl(path_arg(a), cmd, p);
    return std::to_string(rc) + (cmd == 7 || cmd == 8 ? " " + hex(reinterpret_cast<uint8_t *>(&word), 4)
                                                       : " " + hex(data, sizeof data));
  }
  if (op == "pronode_read") {
    Buffer buf(b, 0);
    const int rc = read_pronode_data(static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 0)),
                                     buf.ptr(), buf.len);
    return rc == 0 ? "0 " + hex(buf.data.data(), buf.len) : std::to_string(rc);
  }
  if (op == "pronode_write") {
    std::vector<uint8_t> data = unhex(b);
    const bool null = b == "null";
    const uint32_t len = b == "empty" ? 0 : null ? 4 : static_cast<uint32_t>(data.size());
    return std::to_string(write_pronode_data(static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 0)),
                                             null ? nullptr : data.data(), len));
  }
  return "unknown op";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  std::ifstream script(argv[1]);
  std::ofstream out(argv[2]);
  if (!script || !out || chdir(argv[3]) != 0) return 2;
  for (std::string line; std::getline(script, line);) out << run(line) << "\n" << std::flush;
  return 0;
}
