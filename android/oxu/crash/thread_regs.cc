/*
 * Fetches a thread's registers from the exception driver and turns them into log lines, file
 * lines, name and value pairs or an unwinder object. The read fills a block's bytes and its arch
 * pointer together; the other functions use that pointer to pick a format table and pass it the
 * bytes as 64-bit words. A block must therefore be filled before it is printed or converted.
 */
#include "thread_regs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "exception_driver.h"
#include "oxd_log.h"
#include "thread_regs_format.h"

namespace {

const uint64_t* Words(const oxd_thread_regs& regs) {
  return reinterpret_cast<const uint64_t*>(regs.bytes);
}

// Compares addresses, so arch must point at the shared table itself; any pointer but the x86-64
// one gets the arm64 format.
const oxd_regs_format& Format(const oxd_thread_regs& regs) {
  return regs.arch == &kCoreArchX86_64 ? kRegsFormatX86_64 : kRegsFormatArm64;
}

}  // namespace

bool oxd_read_thread_regs(int driver, int tid, size_t tries, oxd_thread_regs* regs) {
  for (size_t i = 0; i < tries && i < std::size(kRegsRequests); ++i) {
    // The record takes the tid in and brings the registers back from byte 8 on. Even the smallest
    // holds a full block: 296 - 8 = 288 bytes, against 272 copied.
    std::vector<uint8_t> record(kRegsRequests[i].size, 0);
    memcpy(record.data(), &tid, sizeof(tid));
    if (oxd_driver_request(driver, kRegsRequests[i].code, record.data(), record.size()) == 0) {
      memcpy(regs->bytes, record.data() + 8, sizeof(regs->bytes));
      regs->arch = &oxd_process_arch(tid);
      return true;
    }
  }
  return false;
}

std::vector<std::pair<std::string, uint64_t>> oxd_general_registers(const oxd_thread_regs& regs) {
  return Format(regs).general(Words(regs));
}

std::unique_ptr<unwindstack::Regs> oxd_regs_object(const oxd_thread_regs& regs) {
  // The object function wants a writable pointer, hence the copy. It dies on return, which works
  // because libunwindstack's Read copies the values into the new object.
  oxd_thread_regs copy = regs;
  return std::unique_ptr<unwindstack::Regs>(Format(regs).object(copy.bytes));
}

void oxd_log_registers(log_t* log, const oxd_thread_regs& regs) {
  Format(regs).log_lines(log, Words(regs));
}

void oxd_write_detail_registers(FILE* out, const oxd_thread_regs& regs) {
  Format(regs).detail_lines(out, Words(regs));
}

void oxd_write_package_registers(int fd, const oxd_thread_regs& regs) {
  Format(regs).package_lines(fd, Words(regs));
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
  oxd_log_registers(log, regs);
  if (block == nullptr) return 1;
  *block = regs;
  return 2;
}
