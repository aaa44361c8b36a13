// Redirect of kernel-node writes. On this machine nodes such as
// /proc/ppm/policy/sysboost_core or /proc/cpu/alignment do not exist, and the
// real /proc and /sys must never be written: every write under /proc/ or
// /sys/ lands in the same path under $OXD_NODE_ROOT instead, where tests read
// it back. With OXD_NODE_ROOT unset such writes are refused.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "liboxd_priv.h"

namespace liboxd {
namespace {

// The path with repeated slashes and "." components folded, so that
// "//proc/x" or "/./sys/x" are recognised as kernel nodes too.
std::string Folded(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out += "/" + part;
    start = end + 1;
  }
  return out;
}

bool IsKernelNode(const std::string& path) {
  return path.rfind("/proc/", 0) == 0 || path.rfind("/sys/", 0) == 0 || path == "/proc" ||
         path == "/sys";
}

void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

}  // namespace

std::string WritablePath(const char* path) {
  std::string given(path ? path : "");
  if (given.empty() || given[0] != '/') return given;
  std::string wanted = Folded(given);
  if (!IsKernelNode(wanted)) return given;
  const char* root = std::getenv("OXD_NODE_ROOT");
  if (root == nullptr || *root == '\0' || (wanted + "/").find("/../") != std::string::npos) {
    errno = EACCES;
    return "";
  }
  std::string redirected = std::string(root) + wanted;
  MakeParents(redirected);
  return redirected;
}

}  // namespace liboxd
