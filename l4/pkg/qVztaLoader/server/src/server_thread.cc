/*
 * Starts a detached thread that serves an object registry of its own, and hands that registry back
 * through a record on the caller's stack, whose semaphore holds the caller until the field is set.
 */
#include "server_thread.h"

#include <l4/sys/debugger.h>
#include <pthread-l4.h>
#include <pthread.h>
#include <semaphore.h>

#include <memory>

#include "loader_log.h"

namespace ZtaLoader {
namespace {

struct Start {
  char const *name;
  L4Re::Util::Object_registry *registry = nullptr;
  sem_t running;
};

void *serve(void *arg) {
  Start *s = static_cast<Start *>(arg);
  L4::Cap<L4::Thread> self(pthread_getl4cap(pthread_self()));
  l4_debugger_set_object_name(self.cap(), s->name);
  // Lives for the program: objects registered here are served until exit.
  auto *registry = new L4Re::Util::Object_registry(self, L4Re::Env::env()->factory());
  s->registry = registry;
  // Once this is posted the caller may return and the record s is gone, so nothing after it may
  // use s.
  sem_post(&s->running);
  L4::Server<> server(l4_utcb());
  server.loop(*registry);
}

}  // namespace

L4Re::Util::Object_registry *start_server_thread(char const *name) {
  Start s;
  s.name = name;
  sem_init(&s.running, 0, 0);
  pthread_t t;
  if (pthread_create(&t, nullptr, serve, &s) != 0) {
    sem_destroy(&s.running);
    ZTA_LOADER_ERR("creating server thread\n");
    return nullptr;
  }
  pthread_detach(t);
  // A wait interrupted by a signal returns non-zero and is retried.
  while (sem_wait(&s.running) != 0) {
  }
  sem_destroy(&s.running);
  return s.registry;
}

}  // namespace ZtaLoader
