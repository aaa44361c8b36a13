// The list's class interface: add, merge, update and section addresses.
#include "qdpx_debuginfo/debug_info_list.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace {

using qdpx_debuginfo::DebugInfoID;
using qdpx_debuginfo::DebugInfoList;
using qdpx_debuginfo::DebugInfoNewID;
using qdpx_debuginfo::ELF;

// The defaults let most tests vary id1 alone; ty is part of the key too, so two ids that differ
// only there are different entries.
DebugInfoID Id(uint16_t id1, uint16_t id2 = 0, uint8_t ty = 1) {
  DebugInfoID id;
  id.ty = static_cast<DebugInfoID::Ty>(ty);
  id.id1 = id1;
  id.id2 = id2;
  return id;
}

// An image told apart from others by its entry address.
ELF Marked(uint64_t entry) {
  // The mark travels with the image when an entry is moved or renamed, so a test can tell which
  // image ended up under an id.
  ELF elf;
  elf.setEntry(entry);
  return elf;
}

// A list holding ids 1, 2 and 3, each image marked with its id1.
DebugInfoList ThreeEntries() {
  DebugInfoList list;
  for (uint16_t i = 1; i <= 3; ++i) list.add(Id(i), Marked(i));
  return list;
}

TEST(DebugInfoList, AddKeepsTheFirstImageAndSetsItsId) {
  DebugInfoList list;
  ELF* first = list.add(Id(5, 6), Marked(100));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, Id(5, 6));
  // The second image, marked 200, is dropped: the same pointer comes back and the mark stays 100.
  EXPECT_EQ(list.add(Id(5, 6), Marked(200)), first);
  EXPECT_EQ(first->getEntry(), 100u);
  EXPECT_EQ(list.find(Id(5, 6)), first);
  EXPECT_EQ(list.find(Id(5, 6, 0)), nullptr);
  // Clearing destroys the stored images, so first must not be used after this; the check looks the
  // id up again.
  list.clear();
  EXPECT_EQ(list.find(Id(5, 6)), nullptr);
}

TEST(DebugInfoList, MergeIsAllOrNothing) {
  DebugInfoList list = ThreeEntries();
  // Id 9 is free in list but id 2 is taken. The one clash must also hold back id 9, so the sizes
  // stay 3 and 2 and id 2 keeps its own mark.
  DebugInfoList clash;
  clash.add(Id(9), Marked(9));
  clash.add(Id(2), Marked(99));
  EXPECT_FALSE(list.merge(clash));
  EXPECT_EQ(list.entries().size(), 3u);
  EXPECT_EQ(clash.entries().size(), 2u);
  EXPECT_EQ(list.find(Id(2))->getEntry(), 2u);

  DebugInfoList disjoint;
  disjoint.add(Id(9), Marked(9));
  EXPECT_TRUE(list.merge(disjoint));
  EXPECT_TRUE(disjoint.entries().empty());
  ASSERT_NE(list.find(Id(9)), nullptr);
  EXPECT_EQ(list.find(Id(9))->getEntry(), 9u);

  // An empty list has no id that could clash, so merging it succeeds. Merging a list into itself
  // fails because its ids are all present already, and it must not lose its 4 entries.
  DebugInfoList empty;
  EXPECT_TRUE(list.merge(empty));
  EXPECT_FALSE(list.merge(list));
  EXPECT_EQ(list.entries().size(), 4u);
}

TEST(DebugInfoList, UpdateRenamesAllOrNothing) {
  struct Case {
    const char* what;
    std::vector<DebugInfoNewID> renamings;
    bool ok;
    // The entry mark expected under ids 1..4 afterwards (0: absent).
    std::vector<uint64_t> marks;
  };
  // Renamings take effect together, not one after another: in the rotation 1 to 2, 2 to 3, 3 to 1,
  // id 1 ends with mark 3, id 2 with 1 and id 3 with 2. A target in use is allowed only if its
  // holder is renamed as well, which is why the swap works and 1 to 3 alone does not. Failing
  // cases expect the starting marks 1, 2, 3 and no id 4.
  const std::vector<Case> cases = {
      {"empty array", {}, true, {1, 2, 3, 0}},
      {"swap", {{Id(1), Id(2)}, {Id(2), Id(1)}}, true, {2, 1, 3, 0}},
      {"to a free id", {{Id(3), Id(4)}}, true, {1, 2, 0, 3}},
      {"rotate", {{Id(1), Id(2)}, {Id(2), Id(3)}, {Id(3), Id(1)}}, true, {3, 1, 2, 0}},
      {"target held by a kept entry", {{Id(1), Id(3)}}, false, {1, 2, 3, 0}},
      {"absent source", {{Id(4), Id(5)}}, false, {1, 2, 3, 0}},
      {"source twice", {{Id(1), Id(4)}, {Id(1), Id(5)}}, false, {1, 2, 3, 0}},
      {"target twice", {{Id(1), Id(4)}, {Id(2), Id(4)}}, false, {1, 2, 3, 0}},
      {"later renaming fails", {{Id(1), Id(4)}, {Id(7), Id(8)}}, false, {1, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list for each case keeps one case's renamings out of the next.
    DebugInfoList list = ThreeEntries();
    EXPECT_EQ(list.update(c.renamings), c.ok);
    for (uint16_t i = 1; i <= 4; ++i) {
      ELF* elf = list.find(Id(i));
      if (c.marks[i - 1] == 0) {
        EXPECT_EQ(elf, nullptr) << i;
        continue;
      }
      // Stops the test before a null image is dereferenced below; the remaining cases then do not
      // run.
      ASSERT_NE(elf, nullptr) << i;
      EXPECT_EQ(elf->getEntry(), c.marks[i - 1]) << i;
      // The id stored inside the image has to follow the new key, not just the map entry.
      EXPECT_EQ(elf->id, Id(i)) << i;
    }
  }
}

TEST(DebugInfoList, SectionAddressesOnlyForKnownNames) {
  DebugInfoList list;
  ELF elf;
  const uint8_t code[] = {0x90, 0xc3};
  // Gives the image a .text section, which is what makes that name acceptable to setSectionAddr;
  // .local and .constant are accepted without one.
  elf.setSection(".text", code);
  list.add(Id(1), std::move(elf));
  list.setSectionAddr(Id(1), ".text", 0x100);
  list.setSectionAddr(Id(1), ".local", 0x200);
  list.setSectionAddr(Id(1), ".constant", 0x300);
  list.setSectionAddr(Id(1), ".data", 0x400);
  // Id 2 was never added, so this address is ignored and reads back as 0.
  list.setSectionAddr(Id(2), ".local", 0x500);
  EXPECT_EQ(list.getSectionAddr(Id(1), ".text"), 0x100u);
  EXPECT_EQ(list.getSectionAddr(Id(1), ".local"), 0x200u);
  EXPECT_EQ(list.getSectionAddr(Id(1), ".constant"), 0x300u);
  EXPECT_EQ(list.getSectionAddr(Id(1), ".data"), 0u);
  EXPECT_EQ(list.getSectionAddr(Id(2), ".local"), 0u);
  // Three addresses, not four: neither setting nor reading .data may leave an entry behind.
  EXPECT_EQ(list.entries().at(Id(1)).sectionAddrs.size(), 3u);
  // Setting a known name again replaces its address.
  list.setSectionAddr(Id(1), ".text", 0x180);
  EXPECT_EQ(list.getSectionAddr(Id(1), ".text"), 0x180u);
}

}  // namespace
