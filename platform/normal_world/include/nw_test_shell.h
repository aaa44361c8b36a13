// Tests check what the TEE stored with tools it did not write: this runs a
// shell command and gives back its standard output.
#pragma once

#include <cstdio>
#include <string>

namespace nw_test {

// The command's output without its trailing newlines ("" if it cannot run).
inline std::string shell(std::string const &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace nw_test
