#include "package_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include <android_log_capture/log_capture.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "archive_scramble.h"
#include "liboxd.h"
#include "package_test_support.h"

namespace {

using oxd_package_test::Shell;
using oxd_package_test::Stored;
using oxd_package_test::TempDir;
const auto& Read = oxd_package_test::ReadWhole;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A reader's view of stored names: undoes the deal, then the reversal.
std::string Undeal(const std::string& stored) {
  size_t n = stored.size();
  size_t sizes[3] = {(n + 2) / 3, (n + 1) / 3, n / 3};
  std::string groups[3] = {stored.substr(0, sizes[0]), stored.substr(sizes[0], sizes[1]),
                           stored.substr(sizes[0] + sizes[1])};
  std::string reversed(n, '?');
  for (size_t i = 0; i < n; ++i) reversed[i] = groups[i % 3][i / 3];
  return std::string(reversed.rbegin(), reversed.rend());
}

// The stored names that unzip lists, turned back into plain names.
std::set<std::string> PlainEntries(const std::string& archive) {
  auto [rc, out] = Shell("zipinfo -1 '" + archive + "'");
  EXPECT_EQ(rc, 0) << out;
  std::set<std::string> names;
  std::istringstream lines(out);
  const std::string prefix = oxd_entry_name_prefix();
  for (std::string line; std::getline(lines, line);) {
    std::string plain = Undeal(line);
    EXPECT_EQ(plain.rfind(prefix, 0), 0u) << line;
    names.insert(plain.substr(prefix.size()));
  }
  return names;
}

class PackageArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_android::CaptureLogTo((log_dir_ / "log").c_str());
    password_ = ox_db_xx_secret;
    ASSERT_FALSE(password_.empty());
    // A package folder as the report paths leave it.
    Write(pkg_ / "__exp_main.txt", "main text\n");
    Write(pkg_ / "ZZ_INTERNAL", "JE,1,2,99");
    Write(pkg_ / "SYS_COREDUMP.dbg", "core");
    Write(pkg_ / "extra.log", std::string(200000, 'x'));
    Write(pkg_ / "CURRENT.dbg", "");
    ASSERT_EQ(symlink("/etc/hostname", (pkg_ / "planted").c_str()), 0);
    ASSERT_EQ(mkdir((pkg_ / "sub").c_str(), 0755), 0);
  }
  std::string Unzip(const std::string& archive, const std::string& plain) {
    return Shell("unzip -p -P '" + password_ + "' '" + archive + "' '" + Stored(plain) + "'")
        .second;
  }

  TempDir log_dir_;
  TempDir pkg_;
  std::string password_;
};

TEST_F(PackageArchiveTest, PackageFolderBecomesProtectedArchive) {
  const std::string archive_path = pkg_ / "CURRENT.dbg";
  auto archive = open_zip_file(pkg_.path());
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive_exe_to_db(archive.get(), pkg_.path(), "BUGREPORT", 5,
                              {"echo", "state; $(reboot)"}),
            0);
  EXPECT_EQ(archive_listed_files_to_db(archive.get(), pkg_.path(), "LISTED",
                                       {pkg_ / "__exp_main.txt", pkg_ / "SYS_COREDUMP.dbg"}),
            0);
  EXPECT_EQ(archive_dumped_files_to_db(archive.get(), pkg_.path()), 0);
  ASSERT_EQ(archive->Close("V1715"), 0);

  EXPECT_EQ(PlainEntries(archive_path),
            (std::set<std::string>{"BUGREPORT", "LISTED", "__exp_main.txt", "ZZ_INTERNAL",
                                   "extra.log"}));
  auto [test_rc, test_out] = Shell("unzip -t -P '" + password_ + "' '" + archive_path + "'");
  EXPECT_EQ(test_rc, 0) << test_out;
  EXPECT_EQ(oxd_package_test::ArchiveReadersComplain(archive_path, password_), "");
  EXPECT_NE(Shell("unzip -t -P wrong '" + archive_path + "'").first, 0);
  EXPECT_NE(Shell("zipinfo -v '" + archive_path + "'").second.find("V1715"), std::string::npos);

  EXPECT_EQ(Unzip(archive_path, "BUGREPORT"), "state; $(reboot)\n");
  EXPECT_EQ(Unzip(archive_path, "LISTED"),
            "\n====== FILE: " + (pkg_ / "__exp_main.txt") + " ======\nmain text\n" +
                "\n====== FILE: " + (pkg_ / "SYS_COREDUMP.dbg") + " ======\ncore");
  EXPECT_EQ(Unzip(archive_path, "extra.log"), std::string(200000, 'x'));
  EXPECT_EQ(Unzip(archive_path, "ZZ_INTERNAL"), "JE,1,2,99");

  // Added files are removed; the summary, left-out files and non-files stay.
  EXPECT_FALSE(Exists(pkg_ / "__exp_main.txt"));
  EXPECT_FALSE(Exists(pkg_ / "extra.log"));
  EXPECT_TRUE(Exists(pkg_ / "ZZ_INTERNAL"));
  EXPECT_TRUE(Exists(pkg_ / "SYS_COREDUMP.dbg"));
  EXPECT_TRUE(Exists(pkg_ / "planted"));
  EXPECT_FALSE(Exists(pkg_ / "NOT_DUMPED_FILES_RECORD"));
}

// Only the files the daemon (or the command runner) wrote become entries,
// and only within the package bound; the rest is left out unread, listed
// in the record that goes last.
TEST_F(PackageArchiveTest, OnlyTheDaemonsOwnFilesWithinThePackageBound) {
  TempDir props;
  setenv("QV_PROPERTY_ROOT", props.path().c_str(), 1);
  ASSERT_EQ(property_set("persist.vendor.qrn.oxu.package_max_mb", "1"), 0);
  Write(pkg_ / "system.log", "the command runner's output");
  ASSERT_EQ(chown((pkg_ / "system.log").c_str(), 1000, 1000), 0);
  Write(pkg_ / "app.log", "APP-BYTES");
  ASSERT_EQ(chown((pkg_ / "app.log").c_str(), 10057, 10057), 0);
  Write(pkg_ / "past.log", std::string((1 << 20) + 1, 'p'));
  Write(pkg_ / "linked.log", "LINKED-BYTES");
  ASSERT_EQ(link((pkg_ / "linked.log").c_str(), (log_dir_ / "second").c_str()), 0);
  auto archive = open_zip_file(pkg_.path());
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive_dumped_files_to_db(archive.get(), pkg_.path()), 0);
  ASSERT_EQ(archive->Close("V1715"), 0);
  unsetenv("QV_PROPERTY_ROOT");

  const std::string archive_path = pkg_ / "CURRENT.dbg";
  EXPECT_EQ(PlainEntries(archive_path),
            (std::set<std::string>{"__exp_main.txt", "ZZ_INTERNAL", "extra.log", "system.log",
                                   "NOT_DUMPED_FILES_RECORD"}));
  const std::string record = Unzip(archive_path, "NOT_DUMPED_FILES_RECORD");
  for (const char* name : {"app.log", "linked.log"}) {
    EXPECT_NE(record.find("Dumped [" + std::string(name) + "] fail, [" + (pkg_ / name) +
                          "] dump issue: not a file the daemon wrote\n"),
              std::string::npos)
        << record;
  }
  EXPECT_NE(record.find("Dumped [past.log] fail"), std::string::npos) << record;
  EXPECT_NE(record.find("1048577 bytes, past the "), std::string::npos) << record;
  for (const char* name : {"app.log", "linked.log", "past.log"}) {
    EXPECT_FALSE(Exists(pkg_ / name)) << name << " is removed with the package's files";
  }
}

// A link swapped in for the archive before its mode is set: the link's
// target keeps its mode and is not written; the archive is made anew.
TEST_F(PackageArchiveTest, LinkInPlaceOfTheArchiveIsNotFollowed) {
  Write(log_dir_ / "elsewhere", "not an archive");
  ASSERT_EQ(chmod((log_dir_ / "elsewhere").c_str(), 0600), 0);
  unlink((pkg_ / "CURRENT.dbg").c_str());
  ASSERT_EQ(symlink((log_dir_ / "elsewhere").c_str(), (pkg_ / "CURRENT.dbg").c_str()), 0);
  auto archive = open_zip_file(pkg_.path());
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->Close(nullptr), 0);
  struct stat st = {};
  ASSERT_EQ(lstat((pkg_ / "CURRENT.dbg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(stat((log_dir_ / "elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Read(log_dir_ / "elsewhere"), "not an archive");
}

TEST_F(PackageArchiveTest, LinksMissingFilesAndCommands) {
  auto archive = open_zip_file(pkg_.path());
  ASSERT_NE(archive, nullptr);
  // A planted link is never followed, and not recorded as a failed file.
  EXPECT_EQ(archive_file_to_db(archive.get(), pkg_.path(), "planted", pkg_ / "planted", nullptr),
            -1);
  EXPECT_FALSE(Exists(pkg_ / "NOT_DUMPED_FILES_RECORD"));
  // A FIFO in place of a file is refused at once, not waited on.
  const std::string fifo = pkg_ / "swapped";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto added = std::async(std::launch::async, [&] {
    return archive_file_to_db(archive.get(), pkg_.path(), "swapped", fifo, nullptr);
  });
  if (added.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the worker blocked on a FIFO";
    // Release the blocked reader: a writer that comes and goes ends its read.
    close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_EQ(added.get(), -1);
  EXPECT_EQ(Read(pkg_ / "NOT_DUMPED_FILES_RECORD"),
            "Dumped [swapped] fail, [" + fifo + "] dump issue: Invalid argument\n");
  unlink((pkg_ / "NOT_DUMPED_FILES_RECORD").c_str());
  // A missing first source falls back to the second and is recorded.
  EXPECT_EQ(archive_file_to_db(archive.get(), pkg_.path(), "NODE", pkg_ / "gone",
                               (pkg_ / "SYS_COREDUMP.dbg").c_str()),
            0);
  EXPECT_EQ(Read(pkg_ / "NOT_DUMPED_FILES_RECORD"),
            "Dumped [NODE] fail, [" + (pkg_ / "gone") + "] dump issue: No such file or directory\n");
  // No entry name: the output is discarded.
  EXPECT_EQ(archive_exe_to_db(archive.get(), pkg_.path(), "", 5, {"true"}), 0);
  // A command past its limit: the entry keeps what came before the kill.
  EXPECT_EQ(archive_exe_to_db(archive.get(), pkg_.path(), "SLOW", 1,
                              {"sh", "-c", "echo partial; exec sleep 1000"}),
            0);
  ASSERT_EQ(archive->Close(nullptr), 0);
  const std::string archive_path = pkg_ / "CURRENT.dbg";
  EXPECT_EQ(PlainEntries(archive_path), (std::set<std::string>{"NODE", "SLOW"}));
  EXPECT_EQ(Unzip(archive_path, "NODE"), "core");
  EXPECT_EQ(Unzip(archive_path, "SLOW"), "partial\n");

  // Adding to an existing archive keeps its entries.
  auto again = open_zip_file(pkg_.path());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(archive_file_to_db(again.get(), pkg_.path(), "MORE", pkg_ / "ZZ_INTERNAL", nullptr), 0);
  ASSERT_EQ(again->Close(nullptr), 0);
  EXPECT_EQ(PlainEntries(archive_path), (std::set<std::string>{"NODE", "SLOW", "MORE"}));
}

// The largest entry without zip64 fields still fits the local header once
// stored: zlib's own bound on a level-1 raw deflate stream of it, plus the
// encryption header, stays below the 32-bit field's zip64 marker.
TEST_F(PackageArchiveTest, Zip64FieldsFromTheSizeThatMayNotFit) {
  constexpr uint64_t kFirst = 0xF0000000;
  struct Case {
    uint64_t size;
    bool zip64;
  } const cases[] = {{kFirst - 1, false}, {kFirst, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(oxd_entry_needs_zip64(c.size), c.zip64) << std::hex << c.size;
  }
  z_stream stream = {};
  ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const uint64_t stored = deflateBound(&stream, static_cast<uLong>(kFirst - 1)) + 12;
  deflateEnd(&stream);
  EXPECT_LT(stored, UINT64_C(0xFFFFFFFF));
}

TEST(ArchiveScrambleTest, NamesAndHeadTail) {
  EXPECT_EQ(oxd_deal_name("abcdef"), "fcebda");
  const std::string prefix = oxd_entry_name_prefix();
  EXPECT_EQ(prefix.size(), 12u);
  char out[64];
  encrypt_file_name(out, "ZZ_INTERNAL", sizeof(out));
  EXPECT_EQ(Undeal(out), prefix + "ZZ_INTERNAL");
  // A joined name that reaches the capacity is stored plain.
  std::string name(64 - prefix.size(), 'n');
  encrypt_file_name(out, name.c_str(), sizeof(out));
  EXPECT_EQ(std::string(out), name.substr(0, 63));

  TempDir dir;
  for (size_t size : {100u, 1000u, 4096u, 4352u, 10000u}) {
    SCOPED_TRACE(size);
    std::string original;
    for (size_t i = 0; i < size; ++i) original += static_cast<char>(i * 7 + 3);
    std::string path = dir / "a.dbg";
    Write(path, original);
    modified_file_header(path);
    std::string once = Read(path);
    ASSERT_EQ(once.size(), size) << "the transform never grows a file";
    EXPECT_NE(once.substr(size - 16), original.substr(size - 16));
    if (size != 4096) {
      EXPECT_NE(once.substr(0, 16), original.substr(0, 16));
    }
    if (size >= 4352) {
      EXPECT_EQ(once.substr(256, size - 4096 - 256), original.substr(256, size - 4096 - 256));
    }
    modified_file_header(path);
    EXPECT_EQ(Read(path), original);
  }
}

}  // namespace
