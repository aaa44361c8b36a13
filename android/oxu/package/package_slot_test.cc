#include "package_slot.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>

#include "liboxd.h"
#include "oxd_settings.h"
#include "package_open.h"

namespace {

class SlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeRoot();
    saved_setting_ = g_oxd_setting;
    saved_force_ = g_oxd_force_config;
    g_oxd_setting.db_count = 12;
    g_oxd_setting.fatal_db_count = 10;
  }
  void TearDown() override {
    g_oxd_setting = saved_setting_;
    g_oxd_force_config = saved_force_;
    RemoveRoot();
  }
  void MakeRoot() {
    char tmpl[] = "/tmp/oxu_slot_XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  void RemoveRoot() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  // A slot folder whose summary was written at the given time.
  void Slot(const std::string& name, time_t mtime, const std::string& file = "ZZ_INTERNAL") {
    std::string folder = root_ + "/" + name;
    mkdir(folder.c_str(), 0777);
    std::string path = folder + "/" + file;
    std::ofstream(path) << "x";
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  // A temporary package holding an archive and a summary.
  std::unique_ptr<oxd_report_record> Package(uint32_t level, uint32_t exp_class) {
    auto record = std::make_unique<oxd_report_record>();
    std::string temp = root_ + "/temp/db.ABCDEF";
    // The completion removes a placed package's folder, not the slot.
    dop_delete_dir(temp.c_str());
    std::system(("mkdir -p '" + temp + "'").c_str());
    std::ofstream(temp + "/CURRENT.dbg") << "archive";
    std::ofstream(temp + "/ZZ_INTERNAL") << "summary";
    oxd_copy_text(record->db_root, root_);
    oxd_copy_text(record->db_path, temp);
    record->level = level;
    record->exp_class = exp_class;
    return record;
  }
  std::set<std::string> Entries(const std::string& folder = "") {
    std::set<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir((root_ + folder).c_str()), closedir);
    while (struct dirent* entry = readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "temp") names.insert(name);
    }
    return names;
  }

  std::string root_;
  oxd_setting saved_setting_;
  oxd_force_config saved_force_;
};

std::string Name(int n, const char* cls) {
  char buf[64];
  snprintf(buf, sizeof(buf), "db.%02d.%s", n, cls);
  return buf;
}

TEST_F(SlotTest, NumberedSlotChoice) {
  const char* je = oxu_get_class_name(4);
  const time_t base = 1700000000;
  struct Case {
    const char* what;
    std::vector<int> present;
    int oldest;  // slot with the oldest summary, -1 none
    int future;  // slot whose summary lies in the future, -1 none
    int expected;
  } cases[] = {
      {"all twelve taken: the oldest of 1-11 is reused, slot 0 never", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 5, -1, 5},
      {"highest used + 1 even with gaps", {0, 1, 5}, -1, -1, 6},
      {"a free number inside counts as age 0", {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}, 8, -1, 3},
      {"a future summary counts as the newest", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 9, 9, 1},
      {"empty root: slot 0", {}, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveRoot();
    MakeRoot();
    for (int n : c.present) {
      time_t t = base + 1000 + n;
      if (n == c.oldest) t = base;
      if (n == 0) t = base - 1000;  // slot 0 is the oldest of all and still kept
      if (n == c.future) t = time(nullptr) + 100000;
      Slot(Name(n, je), t);
    }
    auto record = Package(1, 4);
    oxd_find_db_slot(record.get());
    const std::string slot = root_ + "/" + Name(c.expected, je);
    EXPECT_EQ(std::string(record->db_path), slot);
    std::ifstream archive(slot + "/" + Name(c.expected, je) + ".dbg");
    std::string text;
    archive >> text;
    EXPECT_EQ(text, "archive");
    // The package's archive moved; the folder itself goes after the slot
    // lock is given back.
    EXPECT_EQ(access((root_ + "/temp/db.ABCDEF/CURRENT.dbg").c_str(), F_OK), -1) << "archive moved";
    std::set<std::string> expected;
    for (int n : c.present) expected.insert(Name(n, je));
    expected.insert(Name(c.expected, je));
    EXPECT_EQ(Entries(), expected);
    if (c.future >= 0) {
      struct stat st = {};
      stat((root_ + "/" + Name(c.future, je) + "/ZZ_INTERNAL").c_str(), &st);
      EXPECT_LE(st.st_mtime, time(nullptr)) << "future time set to now";
    }
  }
}

TEST_F(SlotTest, OtherFoldersAreNotSlots) {
  const char* je = oxu_get_class_name(4);
  Slot("db.fatal.03.X", 1);
  Slot("db.-1.X", 1);
  Slot("db.40.X", 1);
  std::ofstream(root_ + "/db.07.file") << "not a folder";
  auto record = Package(1, 4);
  oxd_find_db_slot(record.get());
  EXPECT_EQ(std::string(record->db_path), root_ + "/" + Name(0, je));
  // The fatal scan takes only fatal folders: number 3 is used, so 4 is next.
  auto fatal = Package(0, 4);
  oxd_find_fatal_db_slot(fatal.get());
  EXPECT_EQ(std::string(fatal->db_path), root_ + "/db.fatal.04." + je);
}

TEST_F(SlotTest, TimeNamedFoldersAndCommercialBuilds) {
  g_oxd_force_config.exp_dir_switch = 1;
  // Nine fatal folders: nothing is removed, the archive takes position 9.
  for (int i = 0; i < 9; ++i) Slot("2026010100000" + std::to_string(i) + "-00000000", 100 + i, "db.fatal.0.X.dbg");
  auto fatal = Package(0, 3);
  oxd_change_db_folder(fatal.get());
  std::set<std::string> files = Entries(std::string(fatal->db_path).substr(root_.size()));
  EXPECT_EQ(files, (std::set<std::string>{std::string("db.fatal.09.") + oxu_get_class_name(3) + ".dbg",
                                          "ZZ_INTERNAL", "DONE"}));
  EXPECT_EQ(Entries().size(), 10u);

  // Class 1000 on a commercial build keeps only the summary and DONE.
  g_oxd_force_config.set_commercial = 1;
  EXPECT_EQ(is_commercial(), 1);
  auto system_api = Package(1, 1000);
  oxd_change_db_folder(system_api.get());
  EXPECT_EQ(Entries(std::string(system_api->db_path).substr(root_.size())),
            (std::set<std::string>{"ZZ_INTERNAL", "DONE"}));
  g_oxd_force_config.exp_dir_switch = 0;
  EXPECT_EQ(is_commercial(), 0);
}

TEST_F(SlotTest, HangDetectReplacesEarlierPackage) {
  for (int i = 0; i < 2; ++i) {
    auto record = Package(1, 4);
    oxd_find_hang_detect_slot(record.get());
    EXPECT_EQ(std::string(record->db_path), root_ + "/hang_detect");
  }
  EXPECT_EQ(Entries("/hang_detect"), (std::set<std::string>{"hang_detect.dbg", "ZZ_INTERNAL_HANG"}));
  char name[40];
  get_folder_name(name, sizeof(name));
  EXPECT_EQ(std::string(name).size(), 23u);
}

// Every slot keeps the cores a peer wrote beside the archive, for owner and
// group alone and still owned by their writer: the crash dumper's file the
// worker made for it, the root forwarder's core. An empty one was never
// written and goes with the temporary folder, as does a file of those names
// that is not the peer's own.
TEST_F(SlotTest, KeptCoresFollowThePackageIntoEverySlot) {
  g_oxd_force_config.set_commercial = 0;
  struct Case {
    const char* what;
    void (*slot)(oxd_report_record*);
    uint32_t level;
    bool time_named;
  } const cases[] = {
      {"a numbered slot", oxd_find_db_slot, 1, false},
      {"a fatal slot", oxd_find_fatal_db_slot, 0, false},
      {"the hang-detect slot", oxd_find_hang_detect_slot, 1, false},
      {"a time-named slot", oxd_change_db_folder, 1, true},
  };
  constexpr uid_t kWriter = 1066;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_oxd_force_config.exp_dir_switch = c.time_named ? 1 : 0;
    auto record = Package(c.level, 4);
    const std::string temp = record->db_path;
    const std::string mini = oxd_make_peer_file(record.get(), "MINIDUMP", 0660, kWriter, kWriter);
    ASSERT_EQ(mini, temp + "/PEER_DUMP/MINIDUMP");
    std::ofstream(mini) << "mini dump";
    std::ofstream(temp + "/COREDUMP") << "core";
    ASSERT_EQ(chmod((temp + "/COREDUMP").c_str(), 0600), 0);
    ASSERT_FALSE(oxd_make_peer_file(record.get(), "NCOREDUMP", 0660, kWriter, kWriter).empty());
    c.slot(record.get());
    const std::string slot = record->db_path;
    ASSERT_NE(slot, temp);
    for (auto [name, owner] : {std::pair<const char*, uid_t>{"MINIDUMP", kWriter}, {"COREDUMP", 0}}) {
      struct stat st = {};
      ASSERT_EQ(lstat((slot + "/" + name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
      EXPECT_EQ(st.st_uid, owner) << name;
      EXPECT_EQ(st.st_gid, owner) << name;
    }
    std::ifstream kept(slot + "/MINIDUMP");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "mini dump");
    EXPECT_NE(access((slot + "/NCOREDUMP").c_str(), F_OK), 0) << "an empty dump is not kept";
    EXPECT_NE(access((temp + "/CURRENT.dbg").c_str(), F_OK), 0) << "archive moved";
    // No other user may add, remove or replace a name in the slot, nor
    // write the archive or the summary there.
    const bool hang = c.slot == oxd_find_hang_detect_slot;
    for (auto [name, mode] : {std::pair<std::string, mode_t>{"", 0755},
                              {hang ? "/ZZ_INTERNAL_HANG" : "/ZZ_INTERNAL", 0644}}) {
      struct stat st = {};
      ASSERT_EQ(lstat((slot + name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, mode) << "slot" << name;
    }
    size_t archives = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(slot.c_str()), closedir);
    while (struct dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dbg") != 0) continue;
      struct stat st = {};
      ASSERT_EQ(lstat((slot + "/" + name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
      ++archives;
    }
    EXPECT_EQ(archives, 1u);
  }
}

// The crash dumper moves its dump aside in its own folder and puts a link
// to a root-only file (or another file) under the dump's name: the slot
// keeps the file the worker made, never what the name stands for now.
TEST_F(SlotTest, APeersFileIsKeptByWhatWasMadeNotByItsName) {
  g_oxd_force_config.exp_dir_switch = 0;
  const std::string secret = root_ + "/root_only";
  std::ofstream(secret) << "ROOT SECRET";
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  struct Case {
    const char* what;
    const char* plant;  // what stands under the name at completion
  } const cases[] = {
      {"a link to a root-only file", "link"},
      {"a file of the peer's own", "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = Package(1, 4);
    const std::string dump = oxd_make_peer_file(record.get(), "MINIDUMP", 0660, 1066, 1066);
    ASSERT_FALSE(dump.empty());
    std::ofstream(dump) << "mini dump";
    const std::string aside = dump + ".aside";
    ASSERT_EQ(rename(dump.c_str(), aside.c_str()), 0);
    if (std::string(c.plant) == "link") {
      ASSERT_EQ(symlink(secret.c_str(), dump.c_str()), 0);
    } else {
      std::ofstream(dump) << "planted";
    }
    oxd_find_db_slot(record.get());
    const std::string kept = std::string(record->db_path) + "/MINIDUMP";
    struct stat st = {};
    ASSERT_EQ(lstat(kept.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 1066u);
    std::ifstream in(kept);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "mini dump");
    unlink(kept.c_str());
  }
}

// Files of the kept names that a peer did not write for this package, or
// that are linked elsewhere as well, are not moved into the slot.
TEST_F(SlotTest, OnlyThePeersOwnCoresAreKept) {
  g_oxd_force_config.exp_dir_switch = 0;
  constexpr uid_t kApp = 10057;
  struct Case {
    const char* what;
    const char* name;
    uid_t owner;
    bool second_link;
  } const cases[] = {
      {"a dump file the worker did not make", "MINIDUMP", kApp, false},
      {"a native dump file the worker did not make", "NCOREDUMP", 0, false},
      {"a forwarder's core not owned by root", "COREDUMP", kApp, false},
      {"a root core with a second name", "COREDUMP", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = Package(1, 4);
    const std::string path = std::string(record->db_path) + "/" + c.name;
    std::ofstream(path) << "planted";
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    const std::string other = root_ + "/second_name";
    unlink(other.c_str());
    if (c.second_link) ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    oxd_find_db_slot(record.get());
    EXPECT_NE(access((std::string(record->db_path) + "/" + c.name).c_str(), F_OK), 0);
    unlink(other.c_str());
  }
}

}  // namespace
