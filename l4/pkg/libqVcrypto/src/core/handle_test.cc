/*
 * Checks opening and closing of handles through the public C interface, using literal class
 * numbers, identifiers and return codes instead of the library's private constants. A table drives
 * open over range ends, gaps and mismatched classes, and each handle it yields is closed again.
 * Further tests read the head of a fresh record and call the SM2 entries.
 */
#include <gtest/gtest.h>

#include "qv_pf_cp.h"

namespace {

struct OpenCase {
  const char *what;
  uint32_t cls;
  uint32_t alg;
  int want;
};

TEST(Handle, OpenAcceptsExactlyTheIdentifierTable) {
  const OpenCase cases[] = {
      {"first digest", 1, 0x1000, 0},
      {"SM3", 1, 0x1006, 0},
      {"digest past the end", 1, 0x1007, -1},
      {"SM4-CBC", 2, 0x200A, 0},
      {"cipher past the end", 2, 0x200B, -1},
      {"3DES CBC-MAC", 3, 0x300C, 0},
      {"cipher id in mac class", 3, 0x2000, -1},
      {"CCM", 4, 0x4001, 0},
      {"GCM+2", 4, 0x4002, -1},
      {"last ECDSA", 5, 0x501A, 0},
      {"gap after ECDSA", 5, 0x501B, -1},
      {"ECDH P-521", 5, 0x5100, 0},
      {"DH", 5, 0x5106, 0},
      {"ECDH id in keygen class", 6, 0x5100, -1},
      {"RSA keygen alt", 6, 0x6001, 0},
      {"keygen gap 6002", 6, 0x6002, -1},
      {"keygen gap 600C", 6, 0x600C, -1},
      {"DH keygen", 6, 0x600E, 0},
      {"random", 7, 0x7004, 0},
      {"random 7000", 7, 0x7000, -1},
      {"class 0", 0, 0x1000, -1},
      {"class 8", 8, 0x7004, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The marker address is never dereferenced; it only shows whether open wrote to the pointer,
    // which a null start value could not tell apart from a null being stored.
    qv_pf_cp_handle *const sentinel = reinterpret_cast<qv_pf_cp_handle *>(0x1234);
    qv_pf_cp_handle *h = sentinel;
    ASSERT_EQ(qv_pf_cp_open(&h, c.cls, c.alg), c.want);
    if (c.want == 0) {
      EXPECT_NE(h, sentinel);
      EXPECT_NE(h, nullptr);
      EXPECT_EQ(qv_pf_cp_close(h), 0);
    } else {
      EXPECT_EQ(h, sentinel) << "a refused open must leave *out alone";
    }
  }
  // Class 7 with 0x7004 is an accepted pair, so the null out pointer alone causes this refusal.
  EXPECT_EQ(qv_pf_cp_open(nullptr, 7, 0x7004), -1);
}

TEST(Handle, FreshRecordStartsClearedAndCloseAcceptsNull) {
  // The record layout is opaque to callers; its first four words are the
  // class, identifier, state and reserved word, all set by open.
  qv_pf_cp_handle *h = nullptr;
  ASSERT_EQ(qv_pf_cp_open(&h, 4, 0x4001), 0);
  const auto *words = reinterpret_cast<const uint32_t *>(h);
  EXPECT_EQ(words[0], 4u);
  EXPECT_EQ(words[1], 0x4001u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(qv_pf_cp_close(h), 0);
  EXPECT_EQ(qv_pf_cp_close(nullptr), 0);
}

TEST(Handle, Sm2EntriesAlwaysRefuse) {
  qv_pf_cp_handle *h = nullptr;
  ASSERT_EQ(qv_pf_cp_open(&h, 5, 0x5000), 0);
  // A live handle of the AC class is refused just like null, so the result does not hinge on the
  // handle check.
  for (qv_pf_cp_handle *arg : {h, static_cast<qv_pf_cp_handle *>(nullptr)}) {
    EXPECT_EQ(qv_pf_cp_ac_sm2enc(arg, 1, 2), -1);
    EXPECT_EQ(qv_pf_cp_ac_sm2dec(arg), -1);
    EXPECT_EQ(qv_pf_cp_ac_sm2sig(arg, nullptr), -1);
    EXPECT_EQ(qv_pf_cp_ac_sm2vfy(arg), -1);
    EXPECT_EQ(qv_pf_cp_gk_sm2key(arg), -1);
  }
  qv_pf_cp_close(h);
}

}  // namespace
