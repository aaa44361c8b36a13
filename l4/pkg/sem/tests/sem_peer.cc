// A task for the semaphore tests, started with or without TZ_sem:
//   exclusion FILE ROUNDS  takes the lock "excl" ROUNDS times and bumps the
//                          counter in FILE inside it, watching for a second
//                          holder
//   timeouts               the attempts and sleeps of timed waits
//   nosem                  every call without TZ_sem
//   hold NAME READY HOW [GO]
//                          (after a byte on the FIFO GO, when given) takes
//                          NAME, writes a byte to the FIFO READY and then,
//                          by HOW: "keep" waits holding it, "exit" ends
//                          holding it, "give" gives it back and waits
//   take NAME GO MS        after a byte on the FIFO GO, waits up to MS for
//                          NAME: 0 taken, else 100 + the last answer
//   lend NAME READY        takes NAME, writes a byte to the FIFO READY,
//                          gives it back once another task has asked for
//                          it, and waits
//   timed NAME GO MS       after a byte on the FIFO GO, waits up to MS for
//                          NAME, which another task keeps: 0 when it came
//                          back with its time-out at its time, having slept
//                          no poll (each ask was held up to the time left)
//   many                   makes 64 semaphores, named and private; one
//                          more is refused until one is deleted
//   counted                a counting semaphore: a holder gives back no
//                          more units than it took
//   private FILE READY GO  makes a private lock, writes its identifier to
//                          FILE and a byte to READY; after a byte on GO
//                          takes it at once: 0 when it was free
//   pry FILE GO            after a byte on GO, reads a private lock's
//                          identifier from FILE and tries to take, signal,
//                          delete and grant it, and to take every
//                          identifier up to 64: 0 when the lock stayed shut
//   squat READY            makes "TZ_vfs" first with count 0, deletes it,
//                          then takes it, writes a byte to READY and keeps it
//   open NAME READY GO [FIRST]
//                          (after a byte on the FIFO FIRST, when given)
//                          makes or opens NAME, takes nothing, writes a
//                          byte to READY and ends after a byte on GO: 10 +
//                          the make's status (10 made, 11 opened)
//   kept GO                after a byte on GO: the number of semaphores
//                          the service keeps
//   intrude NAME GO        after a byte on the FIFO GO, signals and deletes
//                          NAME, which another task made and holds, and
//                          tries to take it for 300 ms: 0 when all of it
//                          was refused
//   cycle NAME FILE READY MS
//                          takes NAME, counts the take in FILE, writes a
//                          byte to the FIFO READY after the first, keeps it
//                          MS, gives it back and asks again at once, until
//                          it is killed
//   calls NAME FILE GO N   after a byte on the FIFO GO, takes NAME and gives
//                          it back N times: the takes FILE counted meanwhile
//                          (200 + the step that failed)
// Ends with 0, or the number of the failed check.
#include <fcntl.h>
#include <l4/sys/ipc.h>
#include <qv_sem.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <tz_sem_protocol.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <l4/re/env.h>

namespace {

// Counts the poll sleeps of qv_wai_sem (sleeping them only where the task
// waits for another); a set hook runs on the given sleep.
int sleeps = 0;
// A taker's poll sleeps really sleep: it waits for another task.
bool real_sleeps = false;
int release_on_sleep = 0;
unsigned long release_id = 0;

struct Shared {
  std::atomic<int> inside;
  int counter;
};

unsigned attempts(unsigned long id) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = TZ_SEM_OP_ATTEMPTS;
  u->mrs.mr[1] = id;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_sem"), u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
  return l4_msgtag_has_error(t) ? ~0u : unsigned(u->mrs.mr[0]);
}

int exclusion(char const *file, int rounds) {
  int fd = open(file, O_RDWR);
  if (fd < 0) return 1;
  auto *s = static_cast<Shared *>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (s == MAP_FAILED) return 2;
  unsigned long id = 0;
  if (qv_cre_sem(&id, 1, 1, "excl") < 0) return 3;
  for (int i = 0; i < rounds; ++i) {
    if (qv_wai_sem(id, 1, QV_SEM_WAIT_FOREVER) != 0) return 4;
    if (s->inside.exchange(1) != 0) return 5;  // someone else holds it too
    int v = s->counter;
    for (int k = 0; k < 3; ++k) sched_yield();
    s->counter = v + 1;
    s->inside.store(0);
    if (qv_sig_sem(id, 1) != 0) return 6;
  }
  return 0;
}

int timeouts() {
  unsigned long id = 0;
  if (qv_cre_sem(&id, 1, 1, "held") != 0) return 10;
  unsigned long again = 0;
  if (qv_cre_sem(&again, 1, 1, "held") != 1 || again != id) return 11;  // same name, same semaphore
  if (qv_wai_sem(id, 1, 100) != 0) return 12;
  struct {
    unsigned long timeout;
    unsigned attempts;
    int sleeps;
  } const cases[] = {{100, 10, 9}, {10, 1, 0}, {5, 1, 0}, {0, 1, 0}};
  int check = 20;
  for (auto const &c : cases) {
    unsigned before = attempts(id);
    sleeps = 0;
    int r = qv_wai_sem(id, 1, c.timeout);
    if (r != 1) return check;
    if (attempts(id) - before != c.attempts) return check + 1;
    if (sleeps != c.sleeps) return check + 2;
    check += 3;
  }
  // Waiting for ever: the holder gives the lock back during the third sleep.
  unsigned before = attempts(id);
  sleeps = 0;
  release_on_sleep = 3;
  release_id = id;
  if (qv_wai_sem(id, 1, QV_SEM_WAIT_FOREVER) != 0) return 40;
  if (attempts(id) - before != 4 || sleeps != 3) return 41;
  release_on_sleep = 0;
  // A lock given back twice stays a lock.
  if (qv_sig_sem(id, 1) != 0) return 42;
  if (qv_sig_sem(id, 1) >= 0) return 43;
  // Names: 236 characters travel, 237 are refused before any request.
  std::string longest(TZ_SEM_MAX_NAME, 'n');
  unsigned long lid = 0;
  if (qv_cre_sem(&lid, 1, 1, longest.c_str()) != 0 || lid == id) return 44;
  std::string too_long(TZ_SEM_MAX_NAME + 1, 'n');
  unsigned long tid = 12345;
  if (qv_cre_sem(&tid, 1, 1, too_long.c_str()) != -1 || tid != 12345) return 45;
  if (qv_cre_sem(&tid, 1, 1, nullptr) != -1 || qv_cre_sem(nullptr, 1, 1, "x") != -1) return 46;
  // A count the service refuses ends even a wait for ever at once.
  sleeps = 0;
  if (qv_wai_sem(id, 0, QV_SEM_WAIT_FOREVER) != -22 || sleeps != 0) return 49;
  // A deleted semaphore answers at once.
  if (qv_del_sem(id) != 0) return 47;
  sleeps = 0;
  if (qv_wai_sem(id, 1, 1000) != 3 || sleeps != 0) return 48;
  return 0;
}

int nosem() {
  unsigned long id = 0;
  if (qv_cre_sem(&id, 1, 1, "x") != -1) return 50;
  if (qv_wai_sem(1, 1, 100) != -1) return 51;
  if (qv_sig_sem(1, 1) != -1) return 52;
  if (qv_del_sem(1) != -1) return 53;
  if (sleeps != 0) return 54;
  return 0;
}

bool one_byte(char const *fifo, bool write_it) {
  int fd = open(fifo, write_it ? O_WRONLY : O_RDONLY);
  if (fd < 0) return false;
  char b = 'x';
  bool ok = (write_it ? write(fd, &b, 1) : read(fd, &b, 1)) == 1;
  close(fd);
  return ok;
}

int hold(char const *name, char const *ready, char const *how, char const *go) {
  unsigned long id = 0;
  if (qv_cre_sem(&id, 1, 1, name) < 0) return 70;
  if (go && !one_byte(go, false)) return 71;
  if (qv_wai_sem(id, 1, QV_SEM_WAIT_FOREVER) != 0) return 72;
  if (!std::strcmp(how, "give") && qv_sig_sem(id, 1) != 0) return 73;
  if (!one_byte(ready, true)) return 74;
  if (!std::strcmp(how, "exit")) return 0;
  for (;;) pause();
}

// The takes of a cycling task, counted in a file the tasks map.
std::atomic<int> *cycle_counter(char const *file) {
  int fd = open(file, O_RDWR);
  if (fd < 0) return nullptr;
  void *m = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return m == MAP_FAILED ? nullptr : static_cast<std::atomic<int> *>(m);
}

int cycle(char const *name, char const *file, char const *ready, long ms) {
  std::atomic<int> *takes = cycle_counter(file);
  unsigned long id = 0;
  if (!takes || qv_cre_sem(&id, 1, 1, name) < 0) return 80;
  for (;;) {
    if (qv_wai_sem(id, 1, QV_SEM_WAIT_FOREVER) != 0) return 81;
    if (takes->fetch_add(1) == 0 && !one_byte(ready, true)) return 82;
    timespec t{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&t, &t) != 0) {
    }
    qv_sig_sem(id, 1);  // refused when the service took the lock back
  }
}

int calls(char const *name, char const *file, char const *go, int n) {
  std::atomic<int> *takes = cycle_counter(file);
  unsigned long id = 0;
  if (!takes || qv_cre_sem(&id, 1, 1, name) < 0) return 200;
  if (!one_byte(go, false)) return 201;
  int const before = takes->load();
  for (int i = 0; i < n; ++i)
    if (qv_wai_sem(id, 1, QV_SEM_WAIT_FOREVER) != 0 || qv_sig_sem(id, 1) != 0) return 202;
  return std::min(takes->load() - before, 199);
}

int open_only(char const *name, char const *ready, char const *go, char const *first) {
  if (first && !one_byte(first, false)) return 90;
  unsigned long id = 0;
  int made = qv_cre_sem(&id, 1, 1, name);
  if (made < 0) return 91;
  if (!one_byte(ready, true) || !one_byte(go, false)) return 92;
  return 10 + made;
}

int kept(char const *go) {
  if (!one_byte(go, false)) return 250;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = TZ_SEM_OP_TABLE_SIZE;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_sem"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0 || u->mrs.mr[0] > 200) return 251;
  return int(u->mrs.mr[0]);
}

int lend(char const *name, char const *ready) {
  unsigned long id = 0;
  if (qv_cre_sem(&id, 1, 1, name) < 0) return 150;
  if (qv_wai_sem(id, 1, QV_SEM_WAIT_FOREVER) != 0) return 151;
  if (!one_byte(ready, true)) return 152;
  // The service counts every attempt, this task's own take among them:
  // one more is another task's.
  unsigned const mine = attempts(id);
  while (attempts(id) == mine) usleep(1000);
  if (qv_sig_sem(id, 1) != 0) return 153;
  for (;;) pause();
}

int timed(char const *name, char const *go, unsigned long ms) {
  unsigned long id = 0;
  if (qv_cre_sem(&id, 1, 1, name) < 0) return 160;
  if (!one_byte(go, false)) return 161;
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  sleeps = 0;
  int r = qv_wai_sem(id, 1, ms);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long took = long(t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
  if (r != 1) return 162;                 // not its time-out
  if (took < long(ms)) return 163;        // before its time
  if (sleeps != 0) return 164;            // polled on past its time
  return 0;
}

int take(char const *name, char const *go, unsigned long ms) {
  unsigned long id = 0;
  if (qv_cre_sem(&id, 1, 1, name) < 0) return 80;
  if (!one_byte(go, false)) return 81;
  int r = qv_wai_sem(id, 1, ms);
  return r == 0 ? 0 : 100 + r;
}

int many() {
  unsigned long ids[64];
  for (int i = 0; i < 64; ++i) {
    std::string name = i % 2 ? "many" + std::to_string(i) : "";
    if (qv_cre_sem(&ids[i], 1, 1, name.c_str()) != 0) return 140;
  }
  unsigned long more = 0;
  if (qv_cre_sem(&more, 1, 1, "") != -12) return 141;
  if (qv_cre_sem(&more, 1, 1, "one more") != -12) return 142;
  // Opening a name another made is no new semaphore: still allowed.
  if (qv_cre_sem(&more, 1, 1, "many1") != 1 || more != ids[1]) return 143;
  if (qv_del_sem(ids[0]) != 0) return 144;
  if (qv_cre_sem(&more, 1, 1, "") != 0) return 145;
  return 0;
}

int counted() {
  unsigned long id = 0;
  if (qv_cre_sem(&id, 2, 3, "counted") != 0) return 100;
  if (qv_wai_sem(id, 1, 0) != 0) return 101;
  // Room below the maximum for two, but this task took one.
  if (qv_sig_sem(id, 2) != -1) return 102;
  if (qv_sig_sem(id, 1) != 0) return 103;
  if (qv_sig_sem(id, 1) != -1) return 104;
  // Both units are there to take: nothing was let in twice.
  if (qv_wai_sem(id, 2, 0) != 0) return 105;
  if (qv_wai_sem(id, 1, 0) != 1) return 106;
  return 0;
}

int make_private(char const *file, char const *ready, char const *go) {
  unsigned long id = 0;
  if (qv_cre_sem(&id, 1, 1, "") != 0) return 110;
  unsigned long other = 0;
  if (qv_cre_sem(&other, 1, 1, "") != 0 || other == id) return 111;  // each its own
  FILE *f = std::fopen(file, "w");
  if (!f) return 112;
  std::fprintf(f, "%lu\n", id);
  std::fclose(f);
  if (!one_byte(ready, true)) return 113;
  if (!one_byte(go, false)) return 114;
  if (qv_wai_sem(id, 1, 0) != 0) return 115;
  return 0;
}

int pry(char const *file, char const *go) {
  if (!one_byte(go, false)) return 120;
  FILE *f = std::fopen(file, "r");
  if (!f) return 121;
  unsigned long id = 0;
  int n = std::fscanf(f, "%lu", &id);
  std::fclose(f);
  if (n != 1) return 122;
  if (qv_wai_sem(id, 1, 300) != -1) return 123;
  if (qv_sig_sem(id, 1) != -1) return 124;
  if (qv_del_sem(id) != -1) return 125;
  if (qv_grant_sem(id, long(getpid())) != -1) return 126;
  for (unsigned long i = 1; i <= 64; ++i) {
    int r = qv_wai_sem(i, 1, 0);
    if (i == id && r == 0) return 127;
  }
  return 0;
}

int squat(char const *ready) {
  unsigned long id = 0;
  if (qv_cre_sem(&id, 0, 1, "TZ_vfs") != 1) return 130;  // opened: the service made it
  if (qv_del_sem(id) != -1) return 131;
  if (qv_wai_sem(id, 1, 0) != 0) return 132;  // it has its unit
  if (!one_byte(ready, true)) return 133;
  for (;;) pause();
}

int intrude(char const *name, char const *go) {
  // Only after the go: by then the holder has made the semaphore.
  if (!one_byte(go, false)) return 91;
  unsigned long id = 0;
  if (qv_cre_sem(&id, 1, 1, name) != 1) return 90;  // opened, not made
  if (qv_sig_sem(id, 1) >= 0) return 92;
  if (qv_del_sem(id) >= 0) return 93;
  if (qv_wai_sem(id, 1, 300) == 0) return 94;  // a second holder
  return 0;
}

}  // namespace

extern "C" void l4_sleep(int ms) {
  ++sleeps;
  if (real_sleeps) {
    usleep(useconds_t(ms) * 1000);
    return;
  }
  if (release_on_sleep && sleeps == release_on_sleep) qv_sig_sem(release_id, 1);
}

int main(int argc, char **argv) {
  if (argc >= 4 && !std::strcmp(argv[1], "exclusion")) return exclusion(argv[2], std::atoi(argv[3]));
  if (argc >= 2 && !std::strcmp(argv[1], "timeouts")) return timeouts();
  if (argc >= 2 && !std::strcmp(argv[1], "nosem")) return nosem();
  if (argc >= 5 && !std::strcmp(argv[1], "hold")) return hold(argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : nullptr);
  if (argc >= 5 && !std::strcmp(argv[1], "open"))
    return open_only(argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : nullptr);
  if (argc >= 3 && !std::strcmp(argv[1], "kept")) return kept(argv[2]);
  if (argc >= 2 && !std::strcmp(argv[1], "counted")) return counted();
  if (argc >= 2 && !std::strcmp(argv[1], "many")) return many();
  if (argc >= 3 && !std::strcmp(argv[1], "squat")) return squat(argv[2]);
  if (argc >= 5 && !std::strcmp(argv[1], "private")) return make_private(argv[2], argv[3], argv[4]);
  if (argc >= 4 && !std::strcmp(argv[1], "pry")) {
    real_sleeps = true;
    return pry(argv[2], argv[3]);
  }
  if (argc >= 4 && !std::strcmp(argv[1], "intrude")) {
    real_sleeps = true;
    return intrude(argv[2], argv[3]);
  }
  if (argc >= 4 && !std::strcmp(argv[1], "lend")) return lend(argv[2], argv[3]);
  if (argc >= 6 && !std::strcmp(argv[1], "cycle")) {
    real_sleeps = true;
    return cycle(argv[2], argv[3], argv[4], std::atol(argv[5]));
  }
  if (argc >= 6 && !std::strcmp(argv[1], "calls")) {
    real_sleeps = true;
    return calls(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  }
  if (argc >= 5 && !std::strcmp(argv[1], "timed")) {
    real_sleeps = true;
    return timed(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
  }
  if (argc >= 5 && !std::strcmp(argv[1], "take")) {
    real_sleeps = true;
    return take(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
  }
  return 64;
}
