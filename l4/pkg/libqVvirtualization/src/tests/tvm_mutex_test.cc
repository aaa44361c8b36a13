// The owner-checked mutex between threads, the spin semaphore and the
// atomic word operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tvm_mutex.h>

#include <string>
#include <thread>

namespace {

// Checks the mutex, the semaphore and the atomic operations by their return codes and by the
// fields they leave behind. The first test takes one mutex through init, lock, refused calls,
// unlock and destroy, and each step relies on the state left by the one before. The second makes
// two threads compete for a shared counter, and the last runs on a single thread.
TEST(TvmMutex, OwnerChecks) {
  tvm_mutex m;
  ASSERT_EQ(tvm_mutex_init(&m), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tvm_mutex_unlock(&m), TVM_MUTEX_EBUSY) << "not locked";
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("The mutex is NOT be locked."));
  ASSERT_EQ(tvm_mutex_lock(&m), 0);
  EXPECT_EQ(tvm_mutex_lock(&m), TVM_MUTEX_EDEADLK) << "second lock by the holder";
  EXPECT_EQ(tvm_mutex_trylock(&m), TVM_MUTEX_EDEADLK);
  EXPECT_EQ(tvm_mutex_destroy(&m), TVM_MUTEX_EDEADLK) << "the holder would wait for itself";
  EXPECT_EQ(m.lock, 1) << "held once";
  EXPECT_EQ(m.initialised, 1UL);

  // A copy of the held state, to show that the other thread's refused calls change neither owner
  // nor lock.
  tvm_mutex before = m;
  int other_unlock = 0, other_try = 0;
  std::string said;
  // The main thread holds the mutex until after the join, so both calls are certain to meet a
  // foreign owner. Only the trylock is captured, as unlock may print.
  std::thread t([&] {
    other_unlock = tvm_mutex_unlock(&m);
    testing::internal::CaptureStdout();
    other_try = tvm_mutex_trylock(&m);
    said = testing::internal::GetCapturedStdout();
  });
  t.join();
  EXPECT_EQ(said, "") << "a busy trylock says nothing";
  EXPECT_EQ(other_unlock, TVM_MUTEX_EBUSY);
  EXPECT_EQ(other_try, TVM_MUTEX_EBUSY);
  EXPECT_EQ(m.owner, before.owner);
  EXPECT_EQ(m.lock, before.lock);

  EXPECT_EQ(tvm_mutex_unlock(&m), 0);
  EXPECT_EQ(m.owner, 0UL);
  EXPECT_EQ(m.lock, 0);
  EXPECT_EQ(tvm_mutex_destroy(&m), 0);
  struct {
    char const *what;
    int (*op)(tvm_mutex *);
  } const after_destroy[] = {
      {"lock", tvm_mutex_lock}, {"trylock", tvm_mutex_trylock}, {"unlock", tvm_mutex_unlock},
      {"destroy", tvm_mutex_destroy},
  };
  // The same mutex passes through all four calls, so a lock word left set by one would still be
  // set for the next.
  for (auto const &c : after_destroy) {
    EXPECT_EQ(c.op(&m), -4) << c.what;
    EXPECT_EQ(m.lock, 0) << c.what << ": lock word given back";
    EXPECT_EQ(c.op(nullptr), -4) << c.what;
  }
  EXPECT_EQ(tvm_mutex_init(nullptr), -4);
}

TEST(TvmMutex, ExcludesAnotherThread) {
  tvm_mutex m;
  ASSERT_EQ(tvm_mutex_init(&m), 0);
  int inside = 0, overlap = 0, count = 0;
  auto worker = [&] {
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(tvm_mutex_lock(&m), 0);
      // The fetch returns the old value, so anything but 0 means the other thread is inside too.
      if (__atomic_fetch_add(&inside, 1, __ATOMIC_SEQ_CST) != 0) ++overlap;
      int v = count;
      // Yielding between the read and the write invites a lost update: without exclusion both
      // threads could read 2 and both write 3, and the total would fall short of 2 * 3 = 6.
      std::this_thread::yield();
      count = v + 1;
      __atomic_fetch_sub(&inside, 1, __ATOMIC_SEQ_CST);
      ASSERT_EQ(tvm_mutex_unlock(&m), 0);
      std::this_thread::yield();
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(overlap, 0);
  EXPECT_EQ(count, 6);
}

TEST(TvmSpin, SemaphoreAndAtomics) {
  // The fields start non-zero so that the reset of lock by create_sm can be seen.
  _mutex_t sm{1, 9};
  EXPECT_EQ(create_sm(nullptr, 0), 0);
  EXPECT_EQ(create_sm(&sm, 0), 0);
  EXPECT_EQ(sm.lock, 0);
  // The owner is a number passed by the caller, so one thread can play both 0x5000 and 0x6000.
  EXPECT_EQ(sm_ctrl(&sm, SM_LOCK, 0x5000), 0);
  EXPECT_EQ(sm.owner, 0x5000UL);
  EXPECT_EQ(sm_ctrl(&sm, SM_UNLOCK, 0x6000), -3) << "another owner";
  EXPECT_EQ(sm.lock, 1);
  // The true owner asks here, so the refusal comes from the unknown command 7.
  EXPECT_EQ(sm_ctrl(&sm, 7, 0x5000), -3);
  EXPECT_EQ(sm_ctrl(&sm, SM_UNLOCK, 0x5000), 0);
  EXPECT_EQ(sm.lock, 0);

  struct {
    char const *what;
    long start, expected, desired;
    int rc;
    long after;
  } const cmp[] = {
      {"held the expected value", 5, 5, 6, -1, 6},
      {"held another value", 5, 4, 6, 0, 5},
  };
  // The result is -1 when the swap took place and 0 when the word was left alone.
  for (auto const &c : cmp) {
    long w = c.start;
    EXPECT_EQ(tvm_atomic_cmpxchg(&w, c.expected, c.desired), c.rc) << c.what;
    EXPECT_EQ(w, c.after) << c.what;
  }
  struct {
    long start;
    int rc;
  } const xchg[] = {{0, 0}, {7, -1}};
  // The new value is stored in both rows; the result tells whether the old one was 0 (0) or not
  // (-1).
  for (auto const &c : xchg) {
    long w = c.start;
    EXPECT_EQ(tvm_atomic_xchg(&w, 3), c.rc) << c.start;
    EXPECT_EQ(w, 3);
  }
}

}  // namespace
