// A hostile TA harms nothing but itself: test_zta_hostile, called by the
// loader's session layer (the test process) and by another TA, retypes
// parameters in its buffer, sends another TA's control operations over the
// gate a bridge gave it, and invokes a driver in another TA's name. The
// callers keep canaries beside what they pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "caller_ta_fixture.h"
#include "drv_e2e_layout.h"
#include "session_calls.h"
#include "tas/hostile_ta_cmds.h"
#include "tas/session_ta_cmds.h"

namespace {

using namespace ta2ta;

char const kHostile[] = "08010203000000000000000000000000";
char const kVictim[] = "5e551000000000000000000000000a01";
char const kDriverTa[] = "0102030405060708990a0b0c0d0e0f91";
char const kLender[] = "0102030405060708990a0b0c0d0e0f92";
constexpr uint32_t kDriverId = 0x1A;
// Every control operation refused with -1: release, quit, invoke, close.
constexpr uint32_t kAllRefused = 0x01010101;
constexpr uint8_t kCanary = 0xC3;

class Isolation : public Caller_ta {
 protected:
  void add_images(Launch_double &d) override {
    d.add(kHostile, ZTA_TEST_HOSTILE);
    d.add(kVictim, ZTA_SESSION_TA_ECHO);
    d.add(kDriverTa, ZTA_TEST_DRV, TA_TYPE_DRIVER, 0, kDriverId);
    d.add(kLender, ZTA_TEST_DRV_LENDER);
  }
  void TearDown() override {
    for (uint32_t s : opened_) TEE_CloseSession(s);
    Caller_ta::TearDown();
  }

  // A session of the loader's own (the normal world's side).
  uint32_t open_here(char const *uuid) {
    uint32_t s = session_calls::open(ctx_, uuid);
    EXPECT_NE(s, 0u) << uuid;
    if (s) opened_.push_back(s);
    return s;
  }
  Outcome invoke_here(uint32_t s, uint32_t cmd, uint32_t t, TEE_Param p[4]) {
    uint32_t origin = 0;
    TEE_Result r = TEE_InvokeCommand(s, cmd, t, p, &origin);
    return {r, origin};
  }
  // The hostile command with p0 the given bytes and p1 a value output.
  Outcome bytes_and_value(uint32_t s, uint32_t cmd, std::vector<uint8_t> bytes, TEE_Param *out) {
    TEE_Param p[4] = {};
    p[0].memref.buffer = bytes.data();
    p[0].memref.size = uint32_t(bytes.size());
    Outcome o = invoke_here(s, cmd, types(5, 2), p);
    *out = p[1];
    return o;
  }

  std::vector<uint32_t> opened_;
};

TEST_F(Isolation, RetypedParametersChangeNothingOutsideTheCallersOwnBuffers) {
  // Called by the loader: a value whose bytes, read as a reference, name
  // the canary; an output reference with the canary behind it.
  uint32_t s = open_here(kHostile);
  ASSERT_NE(s, 0u);
  {
    std::vector<uint8_t> canary(64, kCanary), in(8, 1);
    TEE_Param p[4] = {};
    p[0].memref.buffer = canary.data();
    p[0].memref.size = uint32_t(canary.size());
    p[1].memref.buffer = in.data();
    p[1].memref.size = uint32_t(in.size());
    EXPECT_EQ(invoke_here(s, kHostileValueAsMemref, types(3, 5), p), kOk) << "the retyping is ignored";
    EXPECT_EQ(canary, std::vector<uint8_t>(64, kCanary));
  }
  {
    std::vector<uint8_t> buf(32, kCanary);
    TEE_Param p[4] = {};
    p[0].memref.buffer = buf.data();
    p[0].memref.size = 16;
    Outcome o = invoke_here(s, kHostileMemrefAsValue, types(6), p);
    EXPECT_EQ(o, (Outcome{TEE_ERROR_SHORT_BUFFER, TEE_ORIGIN_TEE})) << "the junk is no reference of ours";
    EXPECT_EQ(p[0].memref.buffer, buf.data());
    EXPECT_EQ(p[0].memref.size, 16u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 16, buf.end()), std::vector<uint8_t>(16, kCanary));
  }

  // Called by another TA, whose canary lies in its own memory.
  ASSERT_EQ(open(0, kHostile), kOk);
  struct Row {
    char const *what;
    uint32_t which;
    Outcome want;
  } const rows[] = {
      {"a value retyped as an output reference", 0, kOk},
      {"an output reference retyped as a value", 1, {TEE_ERROR_SHORT_BUFFER, TEE_ORIGIN_TEE}},
  };
  for (Row const &r : rows) {
    SCOPED_TRACE(r.what);
    TEE_Param p[4] = {};
    p[0].value.a = 0;
    p[0].value.b = r.which;
    EXPECT_EQ(call(kCallerRetype, types(1, 0, 2, 2), p), r.want);
    EXPECT_EQ(p[3].value.a, 1u) << "the caller's canary";
    EXPECT_EQ(p[3].value.b, 1u) << "the caller's reference";
  }
  close(0);
}

TEST_F(Isolation, OnlyTheLoaderStopsATaAndEachCallerReachesOnlyItsOwnSessions) {
  uint32_t victim = open_here(kVictim);
  uint32_t hostile = open_here(kHostile);
  ASSERT_NE(victim, 0u);
  ASSERT_NE(hostile, 0u);
  TEE_Param out;
  ASSERT_EQ(bytes_and_value(hostile, kHostileStopOther, bytes_of(kVictim), &out), kOk);
  EXPECT_EQ(out.value.b, 1u) << "the bridge gave a gate";
  EXPECT_EQ(out.value.a, kAllRefused) << std::hex << out.value.a;
  // The same from a TA that the normal world did not call directly.
  ASSERT_EQ(open(0, kHostile), kOk);
  std::vector<uint8_t> u = bytes_of(kVictim);
  TEE_Param p[4] = {};
  p[0].value.a = 0;
  p[0].value.b = kHostileStopOther;
  p[1].memref.buffer = u.data();
  p[1].memref.size = uint32_t(u.size());
  EXPECT_EQ(call(kCallerForward, types(1, 5, 2, 2), p), kOk);
  EXPECT_EQ(p[3].value.a, kAllRefused) << std::hex << p[3].value.a;
  close(0);

  // The victim still serves its session, and a new open finds it running.
  EXPECT_EQ(session_calls::reverse_123(victim), TEE_SUCCESS);
  EXPECT_NE(open_here(kVictim), 0u);
  EXPECT_EQ(d().launches(kVictim), 1);
  EXPECT_TRUE(d().ends(kVictim).empty());
}

// While the normal world's command holds the victim, the hostile TA bridged
// to it reads everything the victim's gate let it map and writes its own
// bytes over all of it: it finds none of the secret input, and the
// victim's output and failing result reach the caller as the victim made
// them.
TEST_F(Isolation, ABridgedTaNeitherSeesNorChangesAnotherCallersParameters) {
  uint32_t victim = open_here(kVictim);
  uint32_t hostile = open_here(kHostile);
  ASSERT_NE(victim, 0u);
  ASSERT_NE(hostile, 0u);
  TEE_Param mapped;
  ASSERT_EQ(bytes_and_value(hostile, kHostileWatch, bytes_of(kVictim), &mapped), kOk);
  ASSERT_EQ(mapped.value.b, 1u) << "the victim's gate handed out a buffer";

  char dir[] = "/tmp/zta_isoXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/held";
  std::vector<uint8_t> secret(96);
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = uint8_t(0x80 | (i * 37 + 11));
  std::vector<uint8_t> out(secret.size(), 0), want(secret.rbegin(), secret.rend());
  TEE_Param p[4] = {};
  p[0].memref.buffer = path.data();
  p[0].memref.size = uint32_t(path.size());
  p[1].memref.buffer = secret.data();
  p[1].memref.size = uint32_t(secret.size());
  p[2].memref.buffer = out.data();
  p[2].memref.size = uint32_t(out.size());
  p[3].value.a = kSessRefused;
  Outcome held{};
  std::thread call([&] { held = invoke_here(victim, kSessHold, types(5, 5, 6, 1), p); });
  // The victim made the file: its command runs, the secret in its buffer.
  for (int i = 0; i < 60000 && access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool running = access(path.c_str(), F_OK) == 0;

  // In pieces that fit the hostile TA's own buffer; the last one scribbles.
  std::vector<uint8_t> seen;
  Outcome scanned = kOk;
  constexpr uint32_t kPiece = 2048;
  for (uint32_t at = 0; at < mapped.value.a && scanned == kOk; at += kPiece) {
    std::vector<uint8_t> piece(kPiece, 0);
    TEE_Param q[4] = {};
    q[0].memref.buffer = piece.data();
    q[0].memref.size = kPiece;
    q[1].value.a = at;
    q[1].value.b = at + kPiece >= mapped.value.a ? 1 : 0;
    scanned = invoke_here(hostile, kHostileScan, types(6, 1), q);
    seen.insert(seen.end(), piece.begin(), piece.begin() + q[0].memref.size);
  }
  unlink(path.c_str());
  call.join();
  rmdir(dir);
  ASSERT_TRUE(running) << "the victim's command never started";
  EXPECT_EQ(scanned, kOk);
  EXPECT_EQ(seen.size(), mapped.value.a) << "the hostile TA read its whole mapping";
  // No four bytes of the secret in a row, anywhere.
  for (size_t i = 0; i + 4 <= secret.size(); ++i)
    ASSERT_EQ(std::search(seen.begin(), seen.end(), secret.begin() + i, secret.begin() + i + 4), seen.end())
        << "secret bytes " << i << "..." << i + 3 << " seen by the hostile TA";
  EXPECT_EQ(held, (Outcome{kSessRefused, TEE_ORIGIN_TRUSTED_APP})) << "the failing command stays failing";
  EXPECT_EQ(out, want) << "the victim's output, as it made it";
  EXPECT_EQ(p[2].memref.size, secret.size());
  EXPECT_EQ(session_calls::reverse_123(victim), TEE_SUCCESS) << "the victim serves on";
}

// The driver maps a client's memory only for the client's own commands:
// the hostile TA names the lender at its driver open and in the identity
// words of its invoke, and the driver still sees the hostile TA.
TEST_F(Isolation, ADriverServesAClientsMemoryOnlyToThatClient) {
  uint32_t lender = open_here(kLender);
  uint32_t hostile = open_here(kHostile);
  ASSERT_NE(lender, 0u);
  ASSERT_NE(hostile, 0u);
  auto client = [&](uint32_t cmd, uint32_t a) {
    TEE_Param p[4] = {};
    p[0].value.a = a;
    Outcome o = invoke_here(lender, cmd, types(1, 2, 2), p);
    EXPECT_EQ(o, kOk) << "lender command " << cmd;
    return std::vector<uint32_t>{p[1].value.a, p[1].value.b, p[2].value.a};
  };
  EXPECT_EQ(client(drv_e2e::kClientDrive, 0), (std::vector<uint32_t>{0, 0, 0})) << "the lender's own map";
  EXPECT_EQ(client(drv_e2e::kClientChanged, 0)[0], drv_e2e::kLendBytes) << "every byte flipped";

  std::vector<uint8_t> req = bytes_of(kDriverTa), lent = bytes_of(kLender);
  req.insert(req.end(), lent.begin(), lent.end());
  uint32_t at = drv_e2e::kLendAt;
  req.insert(req.end(), reinterpret_cast<uint8_t *>(&at), reinterpret_cast<uint8_t *>(&at) + 4);
  TEE_Param out;
  ASSERT_EQ(bytes_and_value(hostile, kHostileDriverAsOther, req, &out), kOk);
  EXPECT_EQ(out.value.a, TEE_ERROR_GENERIC) << "the driver refused: " << std::hex << out.value.a;
  EXPECT_EQ(out.value.b, 0xFFFFFFFFu);
  EXPECT_EQ(client(drv_e2e::kClientChanged, 0)[0], drv_e2e::kLendBytes) << "the hostile TA changed nothing";
}

}  // namespace
