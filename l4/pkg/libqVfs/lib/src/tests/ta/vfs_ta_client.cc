// The normal world's client of the TA test: reads a scenario, one line a
// step, and writes one result line per step to OUT:
//   vfs_ta_client SCENARIO OUT
// "open" opens a session to the test TA ("open <ret> <origin>"), "close"
// closes it ("close <ret> <origin>"); any other line is a script line the
// TA runs (command 1): its result line, or "ret <ret> <origin>" when the
// call failed. Messages go through the driver simulator to the gate.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "nw_client_calls.h"

namespace {

using namespace zta_nw;

uint8_t const kVfsTa[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x85};
constexpr uint32_t kIn = 0x1000, kOut = 0x2000, kOutSize = 0x800;  // within the TA's buffer

std::string status(char const *what, optee_msg_record const &r) {
  char b[64];
  snprintf(b, sizeof b, "%s %x %u", what, r.ret, r.ret_origin);
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 1;
  std::ifstream scenario(argv[1]);
  FILE *out = fopen(argv[2], "w");
  if (!scenario || !out) return 2;
  if (!attach()) return 3;
  uint32_t session = 0;
  for (std::string l; std::getline(scenario, l);) {
    std::string r;
    if (l == "open") {
      optee_msg_record m = zta_nw::open(kVfsTa);
      session = m.ret == 0 ? m.session : 0;
      r = status("open", m);
    } else if (l == "close") {
      r = post(header(2, 0, session, 0), {}) ? status("close", result()) : "post-failed";
    } else if (l.size() > kOut - kIn) {
      r = "too-long";
    } else {
      memcpy(pool() + kIn, l.data(), l.size());
      std::vector<Param> p = {{9, kPool + kIn, l.size(), 0}, {10, kPool + kOut, kOutSize, 0}};
      if (!post(header(1, 1, session, 2), p)) {
        r = "post-failed";
      } else {
        optee_msg_record m = result();
        Param back[2];
        memcpy(back, pool() + sizeof m, sizeof back);
        r = m.ret == 0 ? std::string(reinterpret_cast<char const *>(pool() + kOut), size_t(back[1].b))
                       : status("ret", m);
      }
    }
    fprintf(out, "%s\n", r.c_str());
    fflush(out);
  }
  fclose(out);
  return 0;
}
