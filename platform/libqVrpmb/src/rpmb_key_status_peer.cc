// A task for the key-status test: reports what rpmb_get_key_status answers
// for each status the device could hold (0-3), on one line to OUT:
//   rpmb_key_status_peer OUT
// Ends with 0, or 2 when the device does not open. With "open" it writes
// only what rpmb_open answers:
//   rpmb_key_status_peer OUT open
#include <cstdio>
#include <cstring>

#include "qv_rpmb.h"
#include "qv_rpmb_test.h"

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[2], "open") == 0) {
    FILE *out = std::fopen(argv[1], "w");
    if (!out) return 2;
    std::fprintf(out, "%d\n", rpmb_open());
    std::fclose(out);
    rpmb_close();
    return 0;
  }
  if (argc != 2 || rpmb_open() != 0) return 2;
  FILE *out = std::fopen(argv[1], "w");
  if (!out) return 2;
  for (int status = 0; status <= 3; ++status) {
    rpmb_test_set_key_status(status);
    std::fprintf(out, "%s%d", status ? " " : "", rpmb_get_key_status());
  }
  std::fprintf(out, "\n");
  std::fclose(out);
  rpmb_close();
  return 0;
}
