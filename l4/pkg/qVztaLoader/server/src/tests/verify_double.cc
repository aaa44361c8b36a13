#include "verify_double.h"

#include <fcntl.h>
#include <l4/host/file_dataspace.h>
#include <unistd.h>

#include <map>

#include "sec_manager_verify.h"

namespace {
std::map<std::string, std::string> &accepted() {
  static std::map<std::string, std::string> m;
  return m;
}
}  // namespace

std::vector<Verify_call> &verify_calls() {
  static std::vector<Verify_call> v;
  return v;
}

void verify_accept(std::string const &uuid_text, std::string const &file) {
  accepted()[uuid_text] = file;
}

extern "C" int open_verified_ta(const char *package, const char *uuid_text, l4_cap_idx_t *slot) {
  verify_calls().push_back({package, uuid_text});
  auto it = accepted().find(uuid_text);
  if (it == accepted().end()) return -2;
  int fd = open(it->second.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -2;
  long r = L4Re::Host::file_dataspace(fd, *slot);
  close(fd);
  return r == 0 ? 0 : -2;
}
