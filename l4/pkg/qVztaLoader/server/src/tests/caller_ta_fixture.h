// The fixture of the tests in which test_ta2ta_caller calls other TAs: the
// test process plays the loader (its "ta_manager" opens the bridges), a
// session to the caller TA is open during each test, and the caller's
// commands (tas/session_ta_cmds.h) answer their outcome in p2.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "launch_double.h"
#include "session_calls.h"
#include "session_layer.h"
#include "ta_bridges.h"
#include "tas/session_ta_cmds.h"
#include "zta_instance.h"

namespace ta2ta {

char const kCaller[] = "5e551000000000000000000000000c01";
constexpr int kTaExit = 0xDEAD & 0xFF;

inline uint32_t types(uint32_t t0, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t t3 = 0) {
  return t0 | t1 << 4 | t2 << 8 | t3 << 12;
}

// A UUID's 16 bytes in its in-memory layout.
inline std::vector<uint8_t> bytes_of(char const *uuid) {
  TEE_UUID u = uuid_of(uuid);
  auto const *b = reinterpret_cast<uint8_t const *>(&u);
  return std::vector<uint8_t>(b, b + sizeof(u));
}

// A result and its origin, as the caller TA saw them.
struct Outcome {
  uint32_t ret, origin;
  bool operator==(Outcome const &o) const { return ret == o.ret && origin == o.origin; }
};
inline std::ostream &operator<<(std::ostream &os, Outcome const &o) {
  return os << std::hex << o.ret << "/" << std::dec << o.origin;
}

constexpr Outcome kOk{TEE_SUCCESS, TEE_ORIGIN_TRUSTED_APP};

class Caller_ta : public ::testing::Test {
 protected:
  // The images a test starts besides the caller.
  virtual void add_images(Launch_double &d) = 0;

  void SetUp() override {
    Launch_double &d = Launch_double::get();
    add_images(d);
    d.add(kCaller, ZTA_TEST_TA2TA_CALLER);
    ASSERT_TRUE(d.started());
    ASSERT_EQ(create_client_context(&ctx_), 0);
    client_identity id = {};
    id.uuid = uuid_of(kCaller);
    TEE_Param none[4] = {};
    uint32_t origin = 0;
    ASSERT_EQ(TEE_OpenSession(ctx_, &id, 0, none, &caller_, &origin), TEE_SUCCESS);
  }
  void TearDown() override {
    for (uint32_t s : opened_) TEE_CloseSession(s);
    TEE_CloseSession(caller_);
    size_t left = instances_left();
    EXPECT_EQ(ZtaMgmt::bridge_count(), 0u) << "the caller's end closes its bridges";
    EXPECT_EQ(left, 0u);
  }

  // The instances still there once every session is closed, after waiting
  // up to within for them to go. A TA a caller was found waiting on is
  // looked at by the loader's follower (own_time.cc) every 200 ms, which
  // holds a reference to it while it looks; the bridges of a TA that died
  // on its own are dropped by the loader's look for dead sources
  // (ta_bridges.h), also every 200 ms. The last reference may go on either
  // thread after the close returned.
  static size_t instances_left(std::chrono::seconds within = std::chrono::seconds(120)) {
    auto until = std::chrono::steady_clock::now() + within;
    while (ZtaMgmt::Instances::count() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ZtaMgmt::Instances::count();
  }

  // One command of the caller TA; its p2 value is the outcome.
  Outcome call(uint32_t cmd, uint32_t t, TEE_Param p[4]) {
    uint32_t origin = 0;
    TEE_Result r = TEE_InvokeCommand(caller_, cmd, t, p, &origin);
    EXPECT_EQ(r, TEE_SUCCESS) << "caller command " << cmd;
    return {p[2].value.a, p[2].value.b};
  }
  Outcome open(uint32_t slot, char const *target, uint32_t arg = 0) {
    std::vector<uint8_t> u = bytes_of(target);
    TEE_Param p[4] = {};
    p[0].memref.buffer = u.data();
    p[0].memref.size = uint32_t(u.size());
    p[1].value.a = slot;
    p[1].value.b = arg;
    return call(kCallerOpen, types(5, 1, 2), p);
  }
  Outcome invoke(uint32_t slot, uint32_t cmd) {
    TEE_Param p[4] = {};
    p[0].value.a = slot;
    p[0].value.b = cmd;
    return call(kCallerInvoke, types(1, 0, 2), p);
  }
  void close(uint32_t slot) {
    TEE_Param p[4] = {};
    p[0].value.a = slot;
    call(kCallerClose, types(1, 0, 2), p);
  }
  // The target's identities, now (invoke) and at its latest open.
  Outcome identity(uint32_t slot, std::vector<uint8_t> *now, std::vector<uint8_t> *at_open) {
    std::vector<uint8_t> b(40, 0xEE);
    TEE_Param p[4] = {};
    p[0].value.a = slot;
    p[1].memref.buffer = b.data();
    p[1].memref.size = 40;
    Outcome o = call(kCallerIdentity, types(1, 6, 2), p);
    now->assign(b.begin(), b.begin() + 20);
    at_open->assign(b.begin() + 20, b.end());
    return o;
  }

  // Another client's session (the normal world's side), closed at the end.
  uint32_t open_here(char const *uuid) {
    uint32_t s = session_calls::open(ctx_, uuid);
    if (s) opened_.push_back(s);
    return s;
  }
  // The caller TA of the normal world's session s opens a session to
  // target in its slot 0: what the open came to (p2), or the invoke's own
  // failure.
  Outcome open_from(uint32_t s, char const *target) {
    std::vector<uint8_t> u = bytes_of(target);
    TEE_Param p[4] = {};
    p[0].memref.buffer = u.data();
    p[0].memref.size = uint32_t(u.size());
    Outcome o = invoke_here(s, kCallerOpen, types(5, 1, 2), p);
    return o == kOk ? Outcome{p[2].value.a, p[2].value.b} : o;
  }
  // A command through the normal world's session s.
  Outcome invoke_here(uint32_t s, uint32_t cmd, uint32_t t, TEE_Param p[4]) {
    uint32_t origin = 0;
    TEE_Result r = TEE_InvokeCommand(s, cmd, t, p, &origin);
    return {r, origin};
  }

  Launch_double &d() { return Launch_double::get(); }
  client_context *ctx_ = nullptr;
  uint32_t caller_ = 0;
  std::vector<uint32_t> opened_;
};

}  // namespace ta2ta
