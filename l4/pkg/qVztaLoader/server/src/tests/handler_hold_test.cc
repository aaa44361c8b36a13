// The loader's request handlers against real TAs: as many client requests
// as the gate may have at the loader at once (its four workers and its
// twelve spare workers) are each taken by a handler while every one of
// them is held in its TA, and one more finds no handler. The test plays
// the gate: it writes the records into the parameter pool in the public
// message layout, takes a handler as operation 3 does and calls it with
// operation 0; the TAs run as tasks of the launch double.
#include <gtest/gtest.h>
#include <l4/sys/ipc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launch_double.h"
#include "session_calls.h"
#include "shm_pool.h"
#include "tas/session_ta_cmds.h"
#include "zta_service_manager.h"

namespace {

// The gate's figures as its documentation gives them (four workers,
// twelve spare workers), not as the header the loader shares with it
// says: a changed header must fail here.
constexpr unsigned kAtOnce = 4 + 12;
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kRecordSize = 32 + 32;  // the head and one parameter
constexpr uint32_t kInvoke = 1, kTmemInput = 9, kOriginTa = 4, kNotCarriedOut = 0xFFFF0000;

// The pool is this process's own memory: its address stands for the
// physical one.
int map_here(l4_uint64_t pa, l4_uint32_t, l4_uint32_t, l4_addr_t *va) {
  *va = l4_addr_t(pa);
  return 0;
}

// The session test TA under a UUID of its own for each request.
std::string ta_uuid(unsigned i) {
  char t[33];
  snprintf(t, sizeof t, "5e55100000000000000000000000d0%02x", i);
  return t;
}

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(uint8_t const *p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

// An invoke of the hold command on session, as the driver writes it: the
// head, then one temporary-memory input naming the path's bytes, which
// follow in the same page.
void write_hold(uint8_t *page, uint32_t session, std::string const &path) {
  std::memset(page, 0, kPage);
  put32(page + 0, kInvoke);
  put32(page + 4, kSessHold);
  put32(page + 8, session);
  put32(page + 20, kNotCarriedOut);
  put32(page + 28, 1);
  uint8_t *bytes = page + kPage / 2;
  std::memcpy(bytes, path.data(), path.size());
  put64(page + 32, kTmemInput);
  put64(page + 40, uint64_t(reinterpret_cast<uintptr_t>(bytes)));
  put64(page + 48, path.size());
}

// Operation 0 on a handler's gate, as the gate calls it.
long call_handler(L4::Cap<L4::Kobject> handler, uint8_t const *record) {
  uint64_t pa = uint64_t(reinterpret_cast<uintptr_t>(record));
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = 0;
  l4_utcb_mr_u(u)->mr[1] = l4_uint32_t(pa);
  l4_utcb_mr_u(u)->mr[2] = l4_uint32_t(pa >> 32);
  l4_utcb_mr_u(u)->mr[3] = kRecordSize;
  return l4_error(l4_ipc_call(handler.cap(), u, l4_msgtag(0, 4, 0, 0), L4_IPC_NEVER));
}

// Waits until path exists (the TA's command began); false after a minute.
bool appears(std::string const &path) {
  for (int i = 0; i < 60000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class Handlers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (unsigned i = 0; i < kAtOnce; ++i) Launch_double::get().add(ta_uuid(i), ZTA_SESSION_TA_ECHO);
  }
  void SetUp() override {
    ASSERT_TRUE(Launch_double::get().started());
    ASSERT_EQ(create_client_context(&ctx_), 0);
    dir_ = ::testing::TempDir() + "zta_handlers_" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    // The TAs hold until the test lets them go: no call bound of the
    // loader's may end one first.
    setenv("QVZTA_CALL_TIMEOUT_MS", "3600000", 1);
  }
  // Lets every held TA go, waits for its answer, closes the sessions.
  void TearDown() override {
    for (auto const &p : holds_) unlink(p.c_str());
    for (auto &t : callers_) t.join();
    for (uint32_t s : sessions_) TEE_CloseSession(s);
    unsetenv("QVZTA_CALL_TIMEOUT_MS");
    EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  client_context *ctx_ = nullptr;
  std::string dir_;
  std::vector<std::string> holds_;
  std::vector<std::thread> callers_;
  std::vector<uint32_t> sessions_;
  // What each held request's record read once answered; the callers'
  // threads write them, so they outlive a failed check.
  std::vector<uint32_t> results_ = std::vector<uint32_t>(kAtOnce, 0);
  std::vector<uint32_t> origins_ = std::vector<uint32_t>(kAtOnce, 0);
};

TEST_F(Handlers, AsManyRequestsAsTheGateMayHaveAreTakenWhileHeldInTheirTasAndOneMoreIsRefused) {
  // The loader's handlers, started as its main program starts them, over a
  // pool of a page per request; they serve for the rest of the process.
  static std::vector<uint8_t> memory((kAtOnce + 1) * kPage + kPage);
  static uint8_t *pool_at = reinterpret_cast<uint8_t *>(
      (reinterpret_cast<uintptr_t>(memory.data()) + kPage - 1) & ~uintptr_t(kPage - 1));
  static shm_pool pool(map_here);
  static Zta_service_manager *handlers = [] {
    pool.register_pool(uint64_t(reinterpret_cast<uintptr_t>(pool_at)), (kAtOnce + 1) * kPage);
    auto *m = new Zta_service_manager(pool);
    EXPECT_EQ(m->start_handlers(Zta_service_manager::kHandlers), 0);
    return m;
  }();
  handlers->set_context(ctx_);
  // A request that finds no idle handler is refused once its attempts
  // are over, without waiting between them.
  handlers->set_pick_wait([] {});

  for (unsigned i = 0; i < kAtOnce; ++i) {
    uint32_t s = session_calls::open(ctx_, ta_uuid(i).c_str());
    ASSERT_NE(s, 0u) << i;
    sessions_.push_back(s);
  }
  for (unsigned i = 0; i < kAtOnce; ++i) {
    SCOPED_TRACE(i);
    uint8_t *record = pool_at + i * kPage;
    holds_.push_back(dir_ + "/held" + std::to_string(i));
    write_hold(record, sessions_[i], holds_.back());
    L4::Cap<L4::Kobject> handler = handlers->get_cap();
    ASSERT_TRUE(handler.is_valid()) << "no handler for request " << i + 1 << " while the others are held";
    callers_.emplace_back([this, handler, record, i] {
      EXPECT_EQ(call_handler(handler, record), 0);
      results_[i] = get32(record + 20);
      origins_[i] = get32(record + 24);
    });
    // Its TA runs the command: the handler took the request.
    ASSERT_TRUE(appears(holds_.back()));
  }
  // Every handler holds a request its TA has not answered.
  EXPECT_FALSE(handlers->get_cap().is_valid()) << "a handler beyond the requests the gate may have";

  for (auto const &p : holds_) unlink(p.c_str());
  for (auto &t : callers_) t.join();
  callers_.clear();
  for (unsigned i = 0; i < kAtOnce; ++i) {
    EXPECT_EQ(results_[i], 0u) << i;
    EXPECT_EQ(origins_[i], kOriginTa) << i;
  }
}

}  // namespace
