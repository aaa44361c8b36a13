/* A running process for the core dump tests: two threads wait in
 * wait_here, a pattern lies at a known address (built without PIE), a file
 * mapping of three pages has been cut to one, and the main thread faults in
 * fault_here and stays in its signal handler. "ready" is written to stdout
 * once all is in place.
 *   oxu_core_victim FILE   (FILE: a scratch path for the cut mapping) */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

char core_pattern[64] = "oxu core pattern 0123456789";
char* cut_mapping;

static pthread_barrier_t started;

__attribute__((noinline)) void* wait_here(void* unused) {
  (void)unused;
  pthread_barrier_wait(&started);
  for (;;) pause();
  return NULL;
}

static void held_in_handler(int signal_number) {
  (void)signal_number;
  write(1, "ready\n", 6);
  for (;;) pause();
}

__attribute__((noinline)) void fault_here(volatile int* where) { *where = 7; }

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, 3 * 4096) != 0) return 1;
  cut_mapping = mmap(NULL, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (cut_mapping == MAP_FAILED) return 1;
  pwrite(fd, "first page of the file", 22, 0);
  if (ftruncate(fd, 4096) != 0) return 1;
  close(fd);
  pthread_barrier_init(&started, NULL, 3);
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, wait_here, NULL);
  pthread_barrier_wait(&started);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = held_in_handler;
  sigaction(SIGSEGV, &action, NULL);
  fault_here((volatile int*)0x18);
  return 0;
}
