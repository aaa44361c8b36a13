// A TEE task for the enciphered file utilities and the record file: runs a
// script, one operation a line, through libqVfs against qVsst and writes
// one result line per operation to OUT:
//   sec_sd_file_peer SCRIPT OUT
// Data is given and shown as hexadecimal; "-" is an empty path.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <nw_control_protocol.h>
#include <nw_test_hex.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sec_sd_file_util.h"
#include "sec_store_file.h"

namespace {

using nw_test::hex;
using nw_test::unhex;

std::string run(std::istringstream &in) {
  std::string op, a, b, c, d;
  in >> op >> a >> b >> c >> d;
  const char *pa = a == "-" ? "" : a.c_str();
  const char *pb = b == "-" ? "" : b.c_str();
  if (op == "wait_ready") {
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = NW_CTL_WAIT_READY;
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    return t.has_error() ? "ipc-error" : std::to_string(t.label());
  }
  if (op == "mkdir") return std::to_string(create_sd_dir(pa));
  if (op == "rmdir") return std::to_string(delete_sd_dir(pa));
  if (op == "rename") return std::to_string(rename_sd_path(pa, pb));
  if (op == "crename") return std::to_string(rename_sd_file(pa, pb));
  if (op == "exists") return std::to_string(sd_file_exists(pa));
  if (op == "size") return std::to_string(get_sd_file_size(pa));
  if (op == "delete") return std::to_string(delete_sd_file(pa));
  if (op == "write") {
    std::vector<uint8_t> v = unhex(b);
    v.reserve(1);
    return std::to_string(write_sd_file(pa, v.data(), uint32_t(v.size())));
  }
  if (op == "read") {
    std::vector<uint8_t> v(size_t(std::strtoul(b.c_str(), nullptr, 0)) + 1);
    int r = read_sd_file(pa, v.data(), uint32_t(v.size() - 1));
    return std::to_string(r) + (r == 0 ? " " + hex(v.data(), v.size() - 1) : "");
  }
  // rec_write PATH HASHED TYPE HEX, rec_read PATH HASHED, rec_exists PATH
  if (op == "rec_write" || op == "rec_read" || op == "rec_exists") {
    auto f = Sec_store_file::create(pa, b == "1");
    if (!f) return "no-object";
    if (op == "rec_exists") return std::to_string(f->exists());
    Sec_file_record rec;
    if (op == "rec_write") {
      std::vector<uint8_t> v = unhex(d);
      rec.type = uint8_t(std::strtoul(c.c_str(), nullptr, 0));
      rec.len = uint32_t(v.size());
      rec.data = v.data();
      return std::to_string(f->write_data(&rec));
    }
    int r = f->read_data(&rec);
    std::string s = std::to_string(r);
    if (r == 0) s += " " + std::to_string(rec.type) + " " + hex(rec.data, rec.len);
    else if (rec.data || rec.len) s += " data-left";
    free(rec.data);
    return s;
  }
  return "unknown " + op;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  std::ifstream script(argv[1]);
  FILE *out = std::fopen(argv[2], "w");
  if (!script || !out) return 2;
  alarm(240);  // a server that never answers must not hold the test
  for (std::string line; std::getline(script, line);) {
    std::istringstream in(line);
    std::fprintf(out, "%s\n", run(in).c_str());
    std::fflush(out);
  }
  std::fclose(out);
  return 0;
}
