/* A program that dies of SIGSEGV at a known address in a known function,
 * two calls deep from main. With the argument "hold" it lives instead: a
 * second thread waits in hold_thread, the main thread in hold_here, after
 * "ready" was written to stdout. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

__attribute__((noinline)) void crash_here(volatile int* where) { *where = 42; }

__attribute__((noinline)) void call_crash(void) {
  crash_here((volatile int*)0x10);
  puts("unreachable");
}

static pthread_mutex_t started_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t started_cond = PTHREAD_COND_INITIALIZER;
static int started;

__attribute__((noinline)) void* hold_thread(void* unused) {
  (void)unused;
  pthread_mutex_lock(&started_lock);
  started = 1;
  pthread_cond_signal(&started_cond);
  pthread_mutex_unlock(&started_lock);
  for (;;) pause();
  return NULL;
}

__attribute__((noinline)) void hold_here(void) {
  pthread_t thread;
  pthread_create(&thread, NULL, hold_thread, NULL);
  pthread_mutex_lock(&started_lock);
  while (!started) pthread_cond_wait(&started_cond, &started_lock);
  pthread_mutex_unlock(&started_lock);
  write(1, "ready\n", 6);
  for (;;) pause();
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "hold") == 0) hold_here();
  call_crash();
  return 0;
}
