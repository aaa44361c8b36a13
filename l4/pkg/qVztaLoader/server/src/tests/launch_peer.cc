// A loader task for the launch tests: launches one TA and writes what
// happened to a report file, line by line.
//   launch_peer run UUID REPORT     start the TA for real, ask it to quit
//   launch_peer record UUID REPORT  record the start instead (REPORT.stack:
//                                   the whole start-up stack)
//   launch_peer behind UUID_A UUID_B REPORT
//                                   records A's start on a thread of its
//                                   own and B's start on this one: a line
//                                   "A launched N" or "B launched N" as
//                                   each ends
#include <l4/sys/ipc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>

#include "app_task.h"
#include "ta_launch.h"
#include "ta_name_space.h"
#include "ta_process.h"

namespace {

FILE *report = nullptr;
std::string stack_file;

class Recorded_process : public ZtaLoader::Ta_process {
 public:
  long map(l4_cap_idx_t src, uint32_t dst_index, uint32_t map_flags) override {
    fprintf(report, "map %u 0x%x %d\n", dst_index >> L4_CAP_SHIFT, map_flags, l4_is_invalid_cap(src) ? 0 : 1);
    return 0;
  }
  int start(ZtaLoader::Ta_start const &s) override {
    fprintf(report, "argv0 %s\nentry 0x%x\nsp 0x%x\nstack 0x%x 0x%x\n", s.argv0, s.entry, s.sp,
            s.stack_top - s.stack_size, s.stack_size);
    for (auto const &r : *s.layout)
      fprintf(report, "region 0x%x 0x%x 0x%x %s 0x%x\n", r.start, r.size, r.flags,
              l4_is_invalid_cap(r.ds) ? "none" : r.ds == s.program ? "program" : "copy", r.offset);
    FILE *f = fopen(stack_file.c_str(), "wb");
    if (!f) return -5;
    // The bytes from the stack's bottom: what lies below sp was never written.
    std::string zeros(s.stack_size - (s.stack_top - s.sp), '\0');
    fwrite(zeros.data(), 1, zeros.size(), f);
    fwrite(s.stack, 1, s.stack_top - s.sp, f);
    fclose(f);
    return 0;
  }
  void kill() override {}
};

std::unique_ptr<ZtaLoader::Ta_process> make_recorded() {
  return std::unique_ptr<ZtaLoader::Ta_process>(new Recorded_process());
}

bool parse_uuid(char const *text, TEE_UUID *u) {
  uint8_t b[16];
  if (strlen(text) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    char hex[3] = {text[2 * i], text[2 * i + 1], 0};
    char *end;
    b[i] = uint8_t(strtoul(hex, &end, 16));
    if (*end) return false;
  }
  u->timeLow = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  u->timeMid = uint16_t(b[4] << 8 | b[5]);
  u->timeHiAndVersion = uint16_t(b[6] << 8 | b[7]);
  memcpy(u->clockSeqAndNode, b + 8, 8);
  return true;
}

int behind(char const *a_text, char const *b_text) {
  TEE_UUID a, b;
  if (!parse_uuid(a_text, &a) || !parse_uuid(b_text, &b)) return 2;
  ZtaLoader::set_ta_process_maker(make_recorded);
  std::thread first([a] {
    ZtaLoader::App_task_ref task = ZtaLoader::launch(a);
    fprintf(report, "A launched %d\n", task ? 1 : 0);
  });
  ZtaLoader::App_task_ref task = ZtaLoader::launch(b);
  fprintf(report, "B launched %d\n", task ? 1 : 0);
  first.join();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "behind") == 0) {
    report = fopen(argv[4], "w");
    if (!report) return 3;
    setvbuf(report, nullptr, _IOLBF, 0);
    stack_file = std::string(argv[4]) + ".stack";
    return behind(argv[2], argv[3]);
  }
  TEE_UUID uuid;
  if (argc != 4 || !parse_uuid(argv[2], &uuid)) return 2;
  report = fopen(argv[3], "w");
  if (!report) return 3;
  setvbuf(report, nullptr, _IOLBF, 0);
  bool record = strcmp(argv[1], "record") == 0;
  stack_file = std::string(argv[3]) + ".stack";
  if (record) ZtaLoader::set_ta_process_maker(make_recorded);

  ZtaLoader::App_task_ref task = ZtaLoader::launch(uuid);
  fprintf(report, "launched %d\n", task ? 1 : 0);
  fprintf(report, "ta_ns entries %zu\n", ZtaLoader::get_ta_name_space().size());
  if (!task) return 0;
  fprintf(report, "state %u\n", task->state());
  if (record) return 0;

  // Quit (operation 0, send only), then the TA's end within about 60 s.
  l4_utcb_mr()->mr[0] = 0;
  l4_ipc_send(task->control_gate(), l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  int waits = 0;
  while (task->wait_for_exit() != 0 && ++waits < 60) {
  }
  fprintf(report, "exited %d value 0x%x\n", task->state() == ZtaLoader::kTaExited ? 1 : 0, task->exit_value());
  return 0;
}
