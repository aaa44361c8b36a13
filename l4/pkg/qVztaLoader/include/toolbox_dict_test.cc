/*
 * Checks the dictionary with records on the stack: order, lookup by key, removal and bytewise UUID
 * comparison. Records share every UUID byte but the last, so a small number stands for a key, and
 * a tag tells apart records with equal keys.
 */
#include "toolbox_dict.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Rec : ToolBox::DictItem<TEE_UUID> {
  explicit Rec(uint8_t last, int tag = 0) : DictItem(uuid(last)), tag(tag) {}
  static TEE_UUID uuid(uint8_t last) {
    TEE_UUID u;
    memset(&u, 0x5A, sizeof(u));
    reinterpret_cast<uint8_t *>(&u)[15] = last;
    return u;
  }
  int tag;
};

using Dict = ToolBox::Dict<Rec, TEE_UUID>;

// Takes the lock itself, so the caller must have dropped its own. The predicate returns false for
// each record, which makes the search walk the whole ring.
std::vector<int> tags(Dict &d) {
  std::vector<int> out;
  Dict::Lock l(d);
  d.first_where(l, [&](Rec *r) {
    out.push_back(r->tag);
    return false;
  });
  return out;
}

TEST(ToolBoxDict, KeepsTheOrderAddedAcrossRemovalsOfFirstMiddleAndLast) {
  Dict d;
  Rec a(1, 1), b(2, 2), c(3, 3), e(1, 4);
  {
    Dict::Lock l(d);
    EXPECT_EQ(d.find(l, Rec::uuid(1)), nullptr) << "empty";
    for (Rec *r : {&a, &b, &c, &e}) d.add(l, r);
    EXPECT_EQ(d.count(l), 4u);
    EXPECT_EQ(d.find(l, Rec::uuid(1)), &a) << "the first of two with one key";
    EXPECT_EQ(d.find_if(l, Rec::uuid(1), [](Rec *r) { return r->tag != 1; }), &e);
    EXPECT_EQ(d.find(l, Rec::uuid(9)), nullptr);
  }
  EXPECT_EQ(tags(d), (std::vector<int>{1, 2, 3, 4}));
  // The record e is listed twice: its second removal must change neither count nor order.
  struct Step {
    Rec *gone;
    std::vector<int> left;
  } const steps[] = {{&b, {1, 3, 4}}, {&a, {3, 4}}, {&e, {3}}, {&e, {3}}, {&c, {}}};
  for (Step const &s : steps) {
    {
      Dict::Lock l(d);
      d.remove(l, s.gone);
      EXPECT_EQ(d.count(l), s.left.size());
    }
    EXPECT_EQ(tags(d), s.left) << "after removing " << s.gone->tag;
  }
  Dict::Lock l(d);
  d.add(l, &b);
  EXPECT_EQ(d.find(l, Rec::uuid(2)), &b) << "a removed record can come back";
  d.remove(l, &b);
}

TEST(ToolBoxDict, ComparesUuidsOverAllSixteenBytes) {
  Dict d;
  Rec a(1);
  Dict::Lock l(d);
  d.add(l, &a);
  for (int i = 0; i < 16; ++i) {
    TEE_UUID u = Rec::uuid(1);
    // Flips one bit per round, for example 0x5A to 0xDA, so a comparison that skipped that byte
    // would find the record.
    reinterpret_cast<uint8_t *>(&u)[i] ^= 0x80;
    EXPECT_EQ(d.find(l, u), nullptr) << "byte " << i;
  }
  d.remove(l, &a);
}

}  // namespace
