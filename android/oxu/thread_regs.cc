/*
 * Fetches a thread's registers from the exception driver and turns the raw block into name and
 * value pairs, an unwinder object, log rows or detail text. Everything downstream of the read
 * treats the block as 64-bit words, so word positions are the shared contract: on x86_64 they
 * follow the name table, elsewhere words 0 to 30 are x0 to x30 and 31, 32 and 33 are sp, pc and
 * pstate. The dump function at the end chains open, read, log and copy; the other formatters
 * expect a block that has already been filled.
 */
#include "thread_regs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__aarch64__)
#include <unwindstack/RegsArm64.h>
#elif defined(__x86_64__)
#include <unwindstack/RegsX86_64.h>
#endif

#include "exception_driver.h"
#include "oxd_log.h"

namespace {

// Gives a view into the block, not a copy, so the pointer is valid only while regs lives.
const uint64_t* Words(const oxd_thread_regs& regs) {
  return reinterpret_cast<const uint64_t*>(regs.bytes);
}

#if defined(__x86_64__)
// user_regs_struct order.
constexpr const char* kNames[] = {"r15", "r14", "r13", "r12", "rbp", "rbx", "r11", "r10",
                                  "r9",  "r8",  "rax", "rcx", "rdx", "rsi", "rdi", "orig_rax",
                                  "rip", "cs",  "eflags", "rsp", "ss"};
#endif

}  // namespace

bool oxd_read_thread_regs(int driver, int tid, size_t tries, oxd_thread_regs* regs) {
  // The first request that succeeds ends the search, so table order is the order of preference. A
  // count beyond the table is capped, and a count of 1 tries only the first entry.
  for (size_t i = 0; i < tries && i < std::size(kRegsRequests); ++i) {
    // Each attempt gets its own zeroed record because the size differs by request and a failed
    // attempt must leave nothing behind.
    std::vector<uint8_t> record(kRegsRequests[i].size, 0);
    // The thread id goes in at offset 0 and the registers come back at offset 8, so a table size
    // must cover 8 bytes plus the whole block.
    memcpy(record.data(), &tid, sizeof(tid));
    if (oxd_driver_request(driver, kRegsRequests[i].code, record.data(), record.size()) == 0) {
      memcpy(regs->bytes, record.data() + 8, sizeof(regs->bytes));
      return true;
    }
  }
  // On failure the caller's block has not been touched.
  return false;
}

std::vector<std::pair<std::string, uint64_t>> oxd_general_registers(const oxd_thread_regs& regs) {
  const uint64_t* r = Words(regs);
  std::vector<std::pair<std::string, uint64_t>> out;
#if defined(__x86_64__)
  // Stops at index 14, which leaves out orig_rax, rip, cs, eflags, rsp and ss.
  for (size_t i = 0; i <= 14; ++i) out.emplace_back(kNames[i], r[i]);  // r15 ... rdi
#else
  for (int i = 0; i < 31; ++i) out.emplace_back("x" + std::to_string(i), r[i]);
#endif
  return out;
}

std::unique_ptr<unwindstack::Regs> oxd_regs_object(const oxd_thread_regs& regs) {
  // The unwinder reads from a local copy, which keeps the caller's const block out of its reach.
  oxd_thread_regs copy = regs;
#if defined(__aarch64__)
  return std::unique_ptr<unwindstack::Regs>(unwindstack::RegsArm64::Read(copy.bytes));
#elif defined(__x86_64__)
  return std::unique_ptr<unwindstack::Regs>(unwindstack::RegsX86_64::Read(copy.bytes));
#else
  return nullptr;
#endif
}

void oxd_log_registers(log_t* log, const oxd_thread_regs& regs) {
  const uint64_t* r = Words(regs);
#if defined(__x86_64__)
  // Four cells to a row: the 21 names make five full rows and a sixth holding ss alone.
  for (size_t i = 0; i < std::size(kNames); i += 4) {
    char line[256] = "   ";
    for (size_t j = i; j < i + 4 && j < std::size(kNames); ++j) {
      char cell[48];
      snprintf(cell, sizeof(cell), " %-8s %016llx", kNames[j],
               static_cast<unsigned long long>(r[j]));
      // The bound leaves one byte for the terminator that strncat adds after the copied text.
      strncat(line, cell, sizeof(line) - strlen(line) - 1);
    }
    _LOG(log, REGISTERS, "%s\n", line);
  }
#else
  // Seven rows cover x0 to x27; the three registers left over get a row of their own.
  for (int i = 0; i < 28; i += 4) {
    _LOG(log, REGISTERS, "    x%-2d  %016llx  x%-2d  %016llx  x%-2d  %016llx  x%-2d  %016llx\n", i,
         static_cast<unsigned long long>(r[i]), i + 1, static_cast<unsigned long long>(r[i + 1]),
         i + 2, static_cast<unsigned long long>(r[i + 2]), i + 3,
         static_cast<unsigned long long>(r[i + 3]));
  }
  _LOG(log, REGISTERS, "    x28  %016llx  x29  %016llx  x30  %016llx\n",
       static_cast<unsigned long long>(r[28]), static_cast<unsigned long long>(r[29]),
       static_cast<unsigned long long>(r[30]));
  _LOG(log, REGISTERS, "    sp   %016llx  pc   %016llx  pstate %016llx\n",
       static_cast<unsigned long long>(r[31]), static_cast<unsigned long long>(r[32]),
       static_cast<unsigned long long>(r[33]));
#endif
}

void oxd_write_detail_registers(FILE* out, const oxd_thread_regs& regs) {
  const uint64_t* r = Words(regs);
#if defined(__x86_64__)
  for (size_t i = 0; i < std::size(kNames); ++i) {
    fprintf(out, "%s:%016llx%s", kNames[i], static_cast<unsigned long long>(r[i]),
            (i % 4 == 3 || i + 1 == std::size(kNames)) ? "\n" : ", ");
  }
#else
  for (int i = 0; i < 28; i += 4) {
    fprintf(out, "x%d:%016llx, x%d:%016llx, x%d:%016llx, x%d:%016llx\n", i,
            static_cast<unsigned long long>(r[i]), i + 1, static_cast<unsigned long long>(r[i + 1]),
            i + 2, static_cast<unsigned long long>(r[i + 2]), i + 3,
            static_cast<unsigned long long>(r[i + 3]));
  }
  fprintf(out, "x28:%016llx, x29:%016llx, x30:%016llx\n", static_cast<unsigned long long>(r[28]),
          static_cast<unsigned long long>(r[29]), static_cast<unsigned long long>(r[30]));
  fprintf(out, "sp:%016llx, pc:%016llx, pstate:%016llx\n", static_cast<unsigned long long>(r[31]),
          static_cast<unsigned long long>(r[32]), static_cast<unsigned long long>(r[33]));
#endif
}

int oxu_dump_process_registers(log_t* log, int tid, oxd_thread_regs* block) {
  android::base::unique_fd driver = oxd_driver_open(kOxdDriverNode);
  if (driver < 0) {
    OXD_LOGE("%s: open device failed, %s\n", "oxu_dump_process_registers", strerror(errno));
    return 0;
  }
  oxd_thread_regs regs;
  if (!oxd_read_thread_regs(driver.get(), tid, std::size(kRegsRequests), &regs)) {
    OXD_LOGE("%s:%d get registers failed, %s\n", "oxu_dump_process_registers", tid,
             strerror(errno));
    return 0;
  }
  // Logging comes before the null check, so a caller without a block still gets the rows and the
  // result 1, while 2 means the block was filled as well.
  oxd_log_registers(log, regs);
  if (block == nullptr) return 1;
  *block = regs;
  return 2;
}
