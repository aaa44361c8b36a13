// A TEE task for the libqVfs tests: runs a script, one operation a line
// (vfs_script.cc), through libqVfs (loaded, so its constructor has run
// before main) against qVsst, and writes one result line per operation to
// OUT:
//   vfs_peer SCRIPT OUT
// Ends with 0, or 2 when the script could not be run.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "vfs_script.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  std::ifstream script(argv[1]);
  FILE *out = std::fopen(argv[2], "w");
  if (!script || !out) return 2;
  alarm(240);  // a server that never answers must not hold the test
  for (std::string line; std::getline(script, line);) {
    std::fprintf(out, "%s\n", vfs_script_line(line).c_str());
    std::fflush(out);
  }
  std::fclose(out);
  return 0;
}
