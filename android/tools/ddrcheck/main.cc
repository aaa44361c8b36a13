// ddrcheck: detaches from its caller and reports a DDR stress run.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ddr_options.h"

namespace {

// The caller gets its answer at once; the work goes on in a grandchild that
// belongs to no terminal.
void Detach() {
  pid_t child = fork();
  if (child < 0) {
    printf("%s:%d err:fork fail\n", __func__, __LINE__);
    exit(1);
  }
  if (child > 0) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    exit(0);
  }
  setsid();
  pid_t grandchild = fork();
  if (grandchild < 0) {
    printf("%s:%d err:fork fail\n", __func__, __LINE__);
    exit(1);
  }
  if (grandchild > 0) _exit(0);
  umask(0);
}

}  // namespace

int main(int argc, char** argv) {
  Detach();
  return ddrcheck::ProcessOptions(argc, argv);
}
