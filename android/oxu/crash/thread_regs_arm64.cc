// arm64: user_pt_regs, x0-x30, sp, pc, pstate.
#include <unwindstack/RegsArm64.h>

#include "liboxd.h"
#include "thread_regs_format.h"

namespace {

// On 64-bit Android uint64_t is unsigned long, while %llx needs unsigned long long; the cast makes
// the two agree.
unsigned long long W(const uint64_t* r, int i) { return static_cast<unsigned long long>(r[i]); }

std::vector<std::pair<std::string, uint64_t>> General(const uint64_t* r) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (int i = 0; i < 31; ++i) out.emplace_back("x" + std::to_string(i), r[i]);
  return out;
}

// The caller owns the returned object; oxd_regs_object puts it straight into a unique_ptr.
unwindstack::Regs* Object(void* block) { return unwindstack::RegsArm64::Read(block); }

void LogLines(log_t* log, const uint64_t* r) {
  // Steps 0, 4 ... 24 give seven rows of four, x0 to x27. The three registers left over do not
  // fill a row and are written after the loop.
  for (int i = 0; i < 28; i += 4) {
    _LOG(log, REGISTERS, "    x%-2d  %016llx  x%-2d  %016llx  x%-2d  %016llx  x%-2d  %016llx\n", i,
         W(r, i), i + 1, W(r, i + 1), i + 2, W(r, i + 2), i + 3, W(r, i + 3));
  }
  _LOG(log, REGISTERS, "    x28  %016llx  x29  %016llx  x30  %016llx\n", W(r, 28), W(r, 29),
       W(r, 30));
  // Words 31, 32 and 33 follow x30 in the block: sp, pc and pstate.
  _LOG(log, REGISTERS, "    sp   %016llx  pc   %016llx  pstate %016llx\n", W(r, 31), W(r, 32),
       W(r, 33));
}

void DetailLines(FILE* out, const uint64_t* r) {
  for (int i = 0; i < 28; i += 4) {
    fprintf(out, "x%d:%016llx, x%d:%016llx, x%d:%016llx, x%d:%016llx\n", i, W(r, i), i + 1,
            W(r, i + 1), i + 2, W(r, i + 2), i + 3, W(r, i + 3));
  }
  fprintf(out, "x28:%016llx, x29:%016llx, x30:%016llx\n", W(r, 28), W(r, 29), W(r, 30));
  fprintf(out, "sp:%016llx, pc:%016llx, pstate:%016llx\n", W(r, 31), W(r, 32), W(r, 33));
}

void PackageLines(int fd, const uint64_t* r) {
  // 34 words of 8 bytes are exactly the 272 bytes of a block. The dump gets this copy, so the
  // const block stays untouched whatever is done to the array.
  uint64_t words[34];
  for (int i = 0; i < 34; ++i) words[i] = r[i];
  dump_registers64(words, fd);
}

}  // namespace

const oxd_regs_format kRegsFormatArm64 = {&kCoreArchArm64, General, Object, LogLines, DetailLines,
                                          PackageLines};
