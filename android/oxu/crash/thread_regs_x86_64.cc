// x86-64: user_regs_struct (the processes of this development machine).
#include <unwindstack/RegsX86_64.h>

#include <cstring>

#include "thread_regs_format.h"

namespace {

// The position of a name is the index of its word in user_regs_struct, so the order must not
// change. The list ends at ss, the 21st word; what follows in the block is not printed.
constexpr const char* kNames[] = {"r15", "r14", "r13", "r12", "rbp", "rbx",    "r11",
                                  "r10", "r9",  "r8",  "rax", "rcx", "rdx",    "rsi",
                                  "rdi", "orig_rax", "rip", "cs", "eflags", "rsp", "ss"};

std::vector<std::pair<std::string, uint64_t>> General(const uint64_t* r) {
  std::vector<std::pair<std::string, uint64_t>> out;
  // Stops before orig_rax, word 15; rip and rsp come later and are left out too.
  for (size_t i = 0; i <= 14; ++i) out.emplace_back(kNames[i], r[i]);  // r15 ... rdi
  return out;
}

unwindstack::Regs* Object(void* block) { return unwindstack::RegsX86_64::Read(block); }

void LogLines(log_t* log, const uint64_t* r) {
  // 21 names make five full rows and a last one with ss alone, which the second bound on j allows.
  for (size_t i = 0; i < std::size(kNames); i += 4) {
    char line[256] = "   ";
    for (size_t j = i; j < i + 4 && j < std::size(kNames); ++j) {
      char cell[48];
      snprintf(cell, sizeof(cell), " %-8s %016llx", kNames[j],
               static_cast<unsigned long long>(r[j]));
      // strncat's limit does not count the terminating zero, hence the - 1.
      strncat(line, cell, sizeof(line) - strlen(line) - 1);
    }
    _LOG(log, REGISTERS, "%s\n", line);
  }
}

void DetailLines(FILE* out, const uint64_t* r) {
  for (size_t i = 0; i < std::size(kNames); ++i) {
    // A line ends after every fourth register and after the last: ss is i = 20, where 20 % 4 is 0,
    // so it needs the second condition.
    fprintf(out, "%s:%016llx%s", kNames[i], static_cast<unsigned long long>(r[i]),
            (i % 4 == 3 || i + 1 == std::size(kNames)) ? "\n" : ", ");
  }
}

void PackageLines(int fd, const uint64_t* r) {
  // The stream owns a duplicate, so fclose flushes the lines but leaves the caller's fd open.
  std::unique_ptr<FILE, int (*)(FILE*)> out(fdopen(dup(fd), "a"), fclose);
  if (out != nullptr) DetailLines(out.get(), r);
}

}  // namespace

const oxd_regs_format kRegsFormatX86_64 = {&kCoreArchX86_64, General, Object, LogLines,
                                           DetailLines, PackageLines};
