// rom FOLDER...: serves the files of the folders on the capability named
// "rom", a name from the first folder that holds it.
#include <fcntl.h>
#include <l4/re/util/object_registry>

#include <cstdio>
#include <utility>
#include <vector>

#include "rom_server.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rom FOLDER...\n");
    return 2;
  }
  std::vector<int> roots;
  for (int i = 1; i < argc; ++i) {
    int root = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
      std::fprintf(stderr, "rom: cannot open the folder %s\n", argv[i]);
      return 1;
    }
    roots.push_back(root);
  }
  static romsvc::Rom_server rom(std::move(roots));
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&rom, "rom").is_valid()) {
    std::fprintf(stderr, "rom: no rom capability to serve\n");
    return 1;
  }
  srv.loop();
}
