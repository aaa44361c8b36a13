// The plain functions, called through the shipped library, and the file
// they write, read back by an independent reader and by readelf.
#include "qdpx_debuginfo/qdpx_debuginfo.h"

#include <elf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace {

using qdpx_elf_test::Fixture;
using qdpx_elf_test::ReadFile;
using qdpx_elf_test::RunTool;
using qdpx_elf_test::TempDir;
using qdpx_elf_test::WriteFile;
using Bytes = std::vector<uint8_t>;

// Loads a fixture image for one scope. The file bytes are gone once the constructor returns, so
// later use of h depends on qdpxELFLoad keeping no pointer into the caller's buffer. An instance
// must not be copied, since each copy would free the same handle.
struct Elf {
  explicit Elf(const std::string& fixture) {
    const Bytes b = ReadFile(Fixture(fixture));
    h = qdpxELFLoad(b.data(), static_cast<uint32_t>(b.size()));
  }
  ~Elf() { qdpxELFFree(h); }
  QDPXELF* h;
};

// Owns a list handle: a new one by default, or the result of qdpxDbgRead when that is passed in. A
// refused read leaves h null, and the destructor still hands it to qdpxDbgFree, so that call has
// to accept null.
struct List {
  explicit List(QDPXDbgList* l = qdpxDbgAlloc()) : h(l) {}
  ~List() { qdpxDbgFree(h); }
  QDPXDbgList* h;
};

// The kind comes last here so that it can default to 1, while the struct has it first: Id(2, 3)
// gives {1, 2, 3}.
QDPXDbgID Id(uint16_t id1, uint16_t id2, uint32_t ty = 1) { return QDPXDbgID{ty, id1, id2}; }

// Gathers the keys as "ty:id1:id2" strings. A set is used because the list is hash-ordered and its
// walk order means nothing. An empty list gives a null iterator and so an empty set.
std::set<std::string> Walk(QDPXDbgList* list) {
  std::set<std::string> ids;
  QDPXDbgIterator* it = qdpxDbgIter(list);
  while (it != nullptr) {
    const QDPXDbgID id = qdpxDbgIterID(it);
    EXPECT_NE(qdpxDbgIterELF(it), nullptr);
    ids.insert(std::to_string(id.ty) + ":" + std::to_string(id.id1) + ":" + std::to_string(id.id2));
    // A new iterator already stands on the first entry, so it is advanced only after that entry
    // has been used.
    if (!qdpxDbgIterNext(it)) break;
  }
  qdpxDbgIterFree(it);
  return ids;
}

// A list of two entries with section addresses, written to dir/two.dbg.
std::string WriteTwo(const TempDir& dir) {
  List list;
  Elf debug("debug.exe"), plain("plain.exe");
  EXPECT_NE(qdpxDbgAdd(list.h, debug.h, 2, 3), nullptr);
  EXPECT_NE(qdpxDbgAddForCU(list.h, plain.h, 7, 8), nullptr);
  // Set in the order .text, .local so that the reader can show the file has them sorted by name
  // instead.
  qdpxDbgSetSectionAddr(list.h, Id(2, 3), ".text", 0x1000);
  qdpxDbgSetSectionAddr(list.h, Id(2, 3), ".local", 0x2000);
  qdpxDbgSetSectionAddr(list.h, Id(7, 8), ".data", 0x3000);
  const std::string path = dir.path("two.dbg");
  EXPECT_EQ(qdpxDbgWrite(list.h, path.c_str()), 1);
  return path;
}

TEST(QdpxDbgFile, TwoEntriesReadBackHereAndByOutsideReaders) {
  TempDir dir;
  const std::string path = WriteTwo(dir);

  // The reader takes the list file and a directory, where it leaves the images as entry0.elf and
  // entry1.elf for the readelf checks below.
  const auto py = RunTool("python3 " QDPX_DEBUGINFO_READER " '" + path + "' '" + dir.path("") + "'");
  ASSERT_EQ(py.status, 0) << py.text;
  std::istringstream lines(py.text);
  std::string version, first, second;
  std::getline(lines, version);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(version, "version 1.2.0 count 2");
  // The writer sorts by key, so 2:3 precedes 7:8. The ten characters compared include the space
  // after id1, so an id1 of 20 would not match.
  EXPECT_EQ(first.substr(0, 10), "entry 1 2 ");
  EXPECT_NE(first.find("addrs .local=0x2000,.text=0x1000"), std::string::npos) << first;
  EXPECT_EQ(second.substr(0, 10), "entry 1 7 ");
  EXPECT_NE(second.find("addrs .data=0x3000"), std::string::npos) << second;
  for (const char* image : {"entry0.elf", "entry1.elf"}) {
    const auto r = RunTool("readelf -h -S -W '" + dir.path(image) + "'");
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find(".text"), std::string::npos) << r.text;
  }
  // The image carries its own ID in this section, packed with no padding: 01 is the kind, 02 00 is
  // id1 and 03 00 is id2, both little-endian.
  const auto ids = RunTool("readelf -x .qdpx.dbg.id '" + dir.path("entry0.elf") + "'");
  EXPECT_NE(ids.text.find("01020003 00"), std::string::npos) << ids.text;

  List back(qdpxDbgRead(path.c_str()));
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(Walk(back.h), (std::set<std::string>{"1:2:3", "1:7:8"}));
  EXPECT_EQ(qdpxDbgGetSectionAddr(back.h, Id(2, 3), ".text"), 0x1000u);
  EXPECT_EQ(qdpxDbgGetSectionAddr(back.h, Id(2, 3), ".local"), 0x2000u);
  EXPECT_EQ(qdpxDbgGetSectionAddr(back.h, Id(7, 8), ".data"), 0x3000u);
  // The handle belongs to the list and is not freed here. The ID read from it comes from the
  // image, not from the list's key, so this checks that the two agree.
  QDPXELF* elf = qdpxDbgFind(back.h, Id(2, 3));
  ASSERT_NE(elf, nullptr);
  QDPXDbgID stored{};
  ASSERT_EQ(qdpxELFGetDbgID(elf, &stored), 1);
  EXPECT_EQ(stored.id1, 2);
  EXPECT_EQ(stored.id2, 3);
  EXPECT_EQ(qdpxELFGetPMSize(elf), 0x1234u);
  const QDPXELFSWPInfo swp = qdpxELFGetSWPInfo(elf);
  EXPECT_EQ(swp.count, 2u);
  // The caller owns the array that qdpxELFGetSWPInfo returned and gives it back with its count.
  qdpxELFFreeSWPInfo(swp.data, swp.count);
}

// A binutils kernel of real size and 2,000 section headers over one
// 256 KiB block: the list file holds each image at about its own size (the
// second once made a 524 MB file), outside readers read the images in it,
// and they read back with their contents.
TEST(QdpxDbgFile, ImagesAreWrittenAtAboutTheirOwnSize) {
  TempDir dir;
  const Bytes kernel = ReadFile(Fixture("large.exe"));
  const size_t block = 256 * 1024;
  const Bytes overlay = qdpx_elf_test::OverlappingSectionsImage(2000, block);
  const Bytes* inputs[] = {&kernel, &overlay};
  List list;
  // The loop index becomes id1, and since the writer sorts by ID, entry i in the file is
  // inputs[i].
  for (uint16_t i = 0; i < 2; ++i) {
    QDPXELF* h = qdpxELFLoad(inputs[i]->data(), static_cast<uint32_t>(inputs[i]->size()));
    ASSERT_NE(h, nullptr);
    EXPECT_NE(qdpxDbgAdd(list.h, h, i, 0), nullptr);
    // The list holds its own copy, so the handle can go before the list is written.
    qdpxELFFree(h);
  }
  const std::string path = dir.path("large.dbg");
  ASSERT_EQ(qdpxDbgWrite(list.h, path.c_str()), 1);
  // Twice the input leaves room for headers and addresses but not for repeated data: writing the
  // shared block once per header would take 2000 * 262144 = 524288000 bytes.
  EXPECT_LE(std::filesystem::file_size(path), 2 * (kernel.size() + overlay.size()));

  const auto py = RunTool("python3 " QDPX_DEBUGINFO_READER " '" + path + "' '" + dir.path("") + "'");
  ASSERT_EQ(py.status, 0) << py.text;
  for (int i = 0; i < 2; ++i) {
    const std::string image = dir.path("entry" + std::to_string(i) + ".elf");
    EXPECT_LE(std::filesystem::file_size(image), 2 * inputs[i]->size()) << image;
    EXPECT_EQ(qdpx_elf_test::ReadelfComplaints(image), "") << image;
  }

  List back(qdpxDbgRead(path.c_str()));
  ASSERT_NE(back.h, nullptr);
  // The section data is read from the image held by the list, so back has to stay alive while it
  // is compared.
  const QDPXELFSectionData text = qdpxELFGetSection(qdpxDbgFind(back.h, Id(0, 0)), ".text");
  ASSERT_EQ(text.size, 1048576u);
  EXPECT_EQ(Bytes(text.data, text.data + text.size), Bytes(text.size, 0x90));
  const QDPXELFSectionData shared = qdpxELFGetSection(qdpxDbgFind(back.h, Id(1, 0)), ".overlay");
  ASSERT_EQ(shared.size, block);
  // The block is expected straight after the ELF header, which takes 52 bytes in the 32-bit
  // format.
  EXPECT_EQ(Bytes(shared.data, shared.data + shared.size),
            Bytes(overlay.begin() + sizeof(Elf32_Ehdr), overlay.begin() + sizeof(Elf32_Ehdr) + block));
}

TEST(QdpxDbgFile, EmptyListIsTwentyBytes) {
  TempDir dir;
  List list;
  const std::string path = dir.path("empty.dbg");
  ASSERT_EQ(qdpxDbgWrite(list.h, path.c_str()), 1);
  const Bytes b = ReadFile(path);
  // Twelve header bytes (magic, version 1.2.0, reserved) and an eight-byte entry count of zero.
  EXPECT_EQ(b, (Bytes{0x80, 'Q', 'D', 'P', 'X', 'D', 'B', 'G', 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  List back(qdpxDbgRead(path.c_str()));
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(qdpxDbgIter(back.h), nullptr);
}

TEST(QdpxDbgFile, VersionsAndDamagedFiles) {
  TempDir dir;
  const Bytes good = ReadFile(WriteTwo(dir));
  const Bytes empty = {0x80, 'Q', 'D', 'P', 'X', 'D', 'B', 'G', 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The input is taken by value, so each case patches its own copy and good and empty stay intact.
  auto with = [](Bytes b, size_t at, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
    return b;
  };
  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); };
  // Little-endian 0x7fffffffffffffff, the largest signed 64-bit value, used as a count or length
  // that no input can satisfy.
  const uint8_t huge[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  // Readable and version are separate because the version query needs only a full header with the
  // right magic. A file of version 1.3 is refused by the reader yet still reports 130.
  struct Case {
    const char* what;
    Bytes file;
    bool readable;
    int version;  // major*100 + minor*10 + patch reported, -1 when refused
  };
  // Offsets used below: 8 major, 9 minor, 10 patch, 11 reserved, 12 to 19 entry count, 20 kind, 21
  // id1, 23 id2, 25 to 32 image length, 33 the first image byte. Patch 7 on version 1.2 is thus
  // reported as 100 + 20 + 7 = 127. A trailing byte does no harm, because reading stops after the
  // counted entries.
  const std::vector<Case> cases = {
      {"written", good, true, 120},
      {"minor 1", with(empty, 9, {1}), true, 110},
      {"patch 7, reserved 9", with(empty, 10, {7, 9}), true, 127},
      {"minor 3", with(empty, 9, {3}), false, 130},
      {"major 2", with(empty, 8, {2}), false, 220},
      {"first byte 0x81", with(empty, 0, {0x81}), false, -1},
      {"11 bytes", cut(empty, 11), false, -1},
      {"header only", cut(empty, 12), false, 120},
      {"count cut short", cut(empty, 19), false, 120},
      {"count beyond the file", with(empty, 12, Bytes(huge, huge + 8)), false, 120},
      {"image length beyond the file", with(good, 25, Bytes(huge, huge + 8)), false, 120},
      {"image garbled", with(good, 33, {'X', 'X', 'X', 'X'}), false, 120},
      {"a byte after the last entry", [&] { Bytes b = empty; b.push_back(0); return b; }(), true, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path("case.dbg");
    WriteFile(path, c.file);
    List list(qdpxDbgRead(path.c_str()));
    EXPECT_EQ(list.h != nullptr, c.readable);
    uint32_t major = 0, minor = 0, patch = 0;
    const int ok = qdpxDbgFileVersion(path.c_str(), &major, &minor, &patch);
    EXPECT_EQ(ok, c.version >= 0 ? 1 : 0);
    if (ok) {
      EXPECT_EQ(static_cast<int>(major * 100 + minor * 10 + patch), c.version);
    }
  }
  // No proper prefix of a written file reads: every cut in the fields at
  // either end, and a sample of the cuts inside the images.
  for (size_t n = 0; n < good.size(); n += (n < 64 || n + 64 > good.size()) ? 1 : 13) {
    const std::string path = dir.path("prefix.dbg");
    WriteFile(path, cut(good, n));
    List list(qdpxDbgRead(path.c_str()));
    ASSERT_EQ(list.h, nullptr) << n;
  }
  EXPECT_EQ(qdpxDbgRead(dir.path("absent.dbg").c_str()), nullptr);
  EXPECT_EQ(qdpxDbgFileVersion(dir.path("absent.dbg").c_str(), nullptr, nullptr, nullptr), 0);
}

// A kind with no C form, as another writer may store it: read, walked and
// given out as it is, but out of reach of the ID-taking functions.
TEST(QdpxDbgFile, ForeignKindIsWalkedAsItIs) {
  TempDir dir;
  Bytes b = ReadFile(WriteTwo(dir));
  // Offset 20 follows the 12-byte header and the 8-byte count.
  ASSERT_EQ(b[20], 1);  // the first entry's kind
  b[20] = 5;
  const std::string path = dir.path("foreign.dbg");
  WriteFile(path, b);
  List list(qdpxDbgRead(path.c_str()));
  ASSERT_NE(list.h, nullptr);
  EXPECT_EQ(Walk(list.h), (std::set<std::string>{"5:2:3", "1:7:8"}));
  EXPECT_EQ(qdpxDbgFind(list.h, Id(2, 3, 5)), nullptr);
  // Lookup goes by the list's key, which now has kind 5, even though the ID section inside the
  // image was not altered and still says 1.
  EXPECT_EQ(qdpxDbgFind(list.h, Id(2, 3, 1)), nullptr);
  // The list is wholly in memory, so it can replace the file it was read from.
  EXPECT_EQ(qdpxDbgWrite(list.h, path.c_str()), 1);
  List again(qdpxDbgRead(path.c_str()));
  ASSERT_NE(again.h, nullptr);
  EXPECT_EQ(Walk(again.h), (std::set<std::string>{"5:2:3", "1:7:8"}));
}

TEST(QdpxDbgFile, UnwritablePathFails) {
  TempDir dir;
  List list;
  EXPECT_EQ(qdpxDbgWrite(list.h, dir.path("no/such/dir.dbg").c_str()), 0);
  // This is a device, and the writer refuses anything but a regular file before it writes a byte.
  EXPECT_EQ(qdpxDbgWrite(list.h, "/dev/full"), 0);
}

// A write that runs out of room (here: a file size limit, as a full file
// system gives) fails and leaves the old file byte for byte as it was, with
// no partial file beside it; a write that succeeds keeps its permissions.
TEST(QdpxDbgFile, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = WriteTwo(dir);
  // A mode to recognise later, when a successful write has to carry it over to the new file.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const Bytes old = ReadFile(path);
  // Makes sure that half the size still leaves room for some output, so the limited write fails
  // part-way and not at its start.
  ASSERT_GT(old.size(), 1024u);

  // The size limit and the signal setting hold for a whole process, so they are applied in a child
  // and the tests that follow are not affected.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // never outlives a stuck parent
    // By default this signal ends the process. Ignored, it lets the write call return an error
    // that the library has to handle.
    signal(SIGXFSZ, SIG_IGN);
    List list(qdpxDbgRead(path.c_str()));
    if (list.h == nullptr) _exit(2);
    const rlimit limit{old.size() / 2, old.size() / 2};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    // _exit skips destructors and the test framework's own exit work. Code 0 means the write
    // failed as wanted, 1 that it claimed success, 2 that the read failed and 3 that the limit
    // could not be set.
    _exit(qdpxDbgWrite(list.h, path.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // False when a signal ended the child, such as the alarm.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write claimed success";
  EXPECT_EQ(ReadFile(path), old);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path(""))) names.push_back(e.path().filename());
  // A leftover temporary file would show up here, as it is created in the target's directory under
  // the target's name with a suffix.
  EXPECT_EQ(names, std::vector<std::string>{"two.dbg"});

  List list(qdpxDbgRead(path.c_str()));
  ASSERT_NE(list.h, nullptr);
  ASSERT_EQ(qdpxDbgWrite(list.h, path.c_str()), 1);
  // Keys and addresses are sorted on writing, so reading a list and writing it again gives
  // identical bytes.
  EXPECT_EQ(ReadFile(path), old);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(QdpxDbgApi, AddFindAndWalk) {
  List list;
  Elf debug("debug.exe"), plain("plain.exe");
  EXPECT_EQ(qdpxDbgIter(list.h), nullptr);
  EXPECT_EQ(qdpxDbgAdd(list.h, nullptr, 1, 1), nullptr);
  QDPXELF* first = qdpxDbgAdd(list.h, plain.h, 1, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, plain.h);  // a copy the list owns
  // A second add under a taken ID returns the image already stored and ignores the new one.
  EXPECT_EQ(qdpxDbgAdd(list.h, debug.h, 1, 1), first);
  // The debug fixture reports 0x1234 here, as the file test shows, so zero proves that it did not
  // replace the first image.
  EXPECT_EQ(qdpxELFGetPMSize(first), 0u);  // still the plain image
  EXPECT_EQ(qdpxDbgFind(list.h, Id(1, 1)), first);
  EXPECT_EQ(qdpxDbgFind(list.h, Id(1, 1, 2)), nullptr);
  EXPECT_EQ(qdpxDbgFind(list.h, Id(1, 1, 0)), nullptr);

  QDPXDbgIterator* it = qdpxDbgIter(list.h);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(qdpxDbgIterELF(it), first);
  EXPECT_EQ(qdpxDbgIterNext(it), 0);
  // Moving on from the last entry gives 0 again, however often it is tried.
  EXPECT_EQ(qdpxDbgIterNext(it), 0);
  qdpxDbgIterFree(it);

  ASSERT_NE(qdpxDbgAdd(list.h, debug.h, 2, 2), nullptr);
  EXPECT_EQ(Walk(list.h), (std::set<std::string>{"1:1:1", "1:2:2"}));
  // This ends the life of the images in the list, so first must not be used after it.
  qdpxDbgClear(list.h);
  EXPECT_EQ(qdpxDbgIter(list.h), nullptr);
}

TEST(QdpxDbgApi, UpdateMergeAndAddressesRefuseOtherTy) {
  List list, other;
  Elf plain("plain.exe");
  qdpxDbgAdd(list.h, plain.h, 1, 0);
  qdpxDbgAdd(list.h, plain.h, 2, 0);
  qdpxDbgAdd(other.h, plain.h, 2, 0);

  // ID 1:0 exists and 3:0 is free, so the change of kind is the only ground for refusal.
  const QDPXNewID bad_ty[] = {{Id(1, 0), Id(3, 0, 2)}};
  EXPECT_EQ(qdpxDbgUpdate(list.h, bad_ty, 1), 0);
  // Each target is taken, but by an entry that moves in the same call, so the swap is accepted.
  const QDPXNewID swap[] = {{Id(1, 0), Id(2, 0)}, {Id(2, 0), Id(1, 0)}};
  EXPECT_EQ(qdpxDbgUpdate(list.h, swap, 2), 1);
  EXPECT_EQ(qdpxDbgUpdate(list.h, nullptr, 0), 1);
  QDPXDbgID stored{};
  // Renaming changes the ID inside the image as well as the list's key.
  ASSERT_EQ(qdpxELFGetDbgID(qdpxDbgFind(list.h, Id(2, 0)), &stored), 1);
  EXPECT_EQ(stored.id1, 2);

  // Both lists hold 2:0, so nothing moves and other keeps its entry. Once that is renamed to 9:0
  // the merge goes through and empties other.
  EXPECT_EQ(qdpxDbgMerge(list.h, other.h), 0);
  EXPECT_EQ(Walk(other.h), (std::set<std::string>{"1:2:0"}));
  const QDPXNewID move[] = {{Id(2, 0), Id(9, 0)}};
  ASSERT_EQ(qdpxDbgUpdate(other.h, move, 1), 1);
  EXPECT_EQ(qdpxDbgMerge(list.h, other.h), 1);
  EXPECT_EQ(Walk(list.h), (std::set<std::string>{"1:1:0", "1:2:0", "1:9:0"}));
  EXPECT_EQ(qdpxDbgIter(other.h), nullptr);

  // Only the second call takes effect: the first has another kind and the third names a section
  // the image lacks. The getter gives 0 for both, so an unset address looks the same as address
  // zero.
  qdpxDbgSetSectionAddr(list.h, Id(9, 0, 2), ".local", 5);
  qdpxDbgSetSectionAddr(list.h, Id(9, 0), ".local", 6);
  qdpxDbgSetSectionAddr(list.h, Id(9, 0), ".nosuch", 7);
  EXPECT_EQ(qdpxDbgGetSectionAddr(list.h, Id(9, 0), ".local"), 6u);
  EXPECT_EQ(qdpxDbgGetSectionAddr(list.h, Id(9, 0, 2), ".local"), 0u);
  EXPECT_EQ(qdpxDbgGetSectionAddr(list.h, Id(9, 0), ".nosuch"), 0u);
}

TEST(QdpxDbgApi, EveryExportCarriesTheVersion) {
  const auto exports = qdpx_elf_test::DefinedExports(QDPX_DEBUGINFO_LIBRARY);
  // The double @ marks the default version, the one a plain link against the library binds to.
  for (const auto& e : exports) EXPECT_EQ(e.second, "@@QDPX_DEBUG_INFO_1.2.0") << e.first;
  for (const char* fn : {"qdpxDbgAlloc", "qdpxDbgFree", "qdpxDbgClear", "qdpxDbgAdd", "qdpxDbgAddForCU",
                         "qdpxDbgMerge", "qdpxDbgUpdate", "qdpxDbgWrite", "qdpxDbgRead", "qdpxDbgFileVersion",
                         "qdpxDbgFind", "qdpxDbgGetSectionAddr", "qdpxDbgSetSectionAddr", "qdpxDbgIter",
                         "qdpxDbgIterNext", "qdpxDbgIterID", "qdpxDbgIterELF", "qdpxDbgIterFree", "qdpxDbgVersion"}) {
    EXPECT_EQ(exports.count(fn), 1u) << fn;
  }
  // The class interface, and nothing of the file reader.
  int members = 0;
  for (const auto& e : exports) {
    // Mangled names put the length before each part: 14 for the namespace, 13 for the class. Const
    // methods begin with _ZNK and so are not counted.
    if (e.first.rfind("_ZN14qdpx_debuginfo13DebugInfoList", 0) == 0) ++members;
    EXPECT_EQ(e.first.find("DebugInfoFile"), std::string::npos) << e.first;
  }
  EXPECT_GE(members, 9);
}

}  // namespace
