// rom FOLDER: serves the files of FOLDER on the capability named "rom".
#include <fcntl.h>
#include <l4/re/util/object_registry>

#include <cstdio>

#include "rom_server.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rom FOLDER\n");
    return 2;
  }
  int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::fprintf(stderr, "rom: cannot open the folder %s\n", argv[1]);
    return 1;
  }
  static romsvc::Rom_server rom(root);
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&rom, "rom").is_valid()) {
    std::fprintf(stderr, "rom: no rom capability to serve\n");
    return 1;
  }
  srv.loop();
}
