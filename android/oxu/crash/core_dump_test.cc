// The core dump: which regions are copied, an arm64 core from recorded
// registers and memory, and the core of a live process read back with the
// archive tools, eu-readelf and gdb.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "archive_scramble.h"
#include "core_dump.h"
#include "live_core_source.h"
#include "live_program.h"
#include "package_archive.h"
#include "package_test_support.h"

namespace {

using oxd_package_test::Shell;
using oxd_package_test::Stored;

// Some commands below put this on a shell line without quotes, so it must stay free of spaces and
// shell characters.
constexpr char kPassword[] = "core-test-pw";

// Each row pairs one line of map text with the bytes of it that should reach the core. The sizes
// sit on both sides of each limit: 0x40000000-0x41000000 is exactly 16777216 bytes and is kept
// below the program, while 0x42000000-0x43001000 is 4096 bytes more and gets 0. The same oversized
// length above the program keeps all its 16781312 bytes, so that limit depends on where the region
// lies.
TEST(CoreDump, RegionsCopiedAndLeftOut) {
  const struct {
    const char* what;
    const char* line;
    uint64_t filesz;
  } cases[] = {
      {"no access at all", "30000000-30001000 ---p 00000000 00:00 0 ", 0},
      {"the GPU device", "31000000-31002000 rw-s 00000000 00:05 7 /dev/mali0", 0},
      {"a shared buffer", "32000000-32001000 rw-s 00000000 00:05 8 /dmabuf:", 0},
      {"16 MiB below the program is kept", "40000000-41000000 r--p 00000000 00:00 0 ", 16777216},
      {"one page more below the program is emptied", "42000000-43001000 r--p 00000000 00:00 0 ",
       0},
      {"the program itself", "50000000-50002000 r-xp 00000000 fd:00 9 /system/bin/victim", 8192},
      {"above the program 16 MiB do not matter", "60000000-61001000 r--p 00000000 00:00 0 ",
       16781312},
      {"exactly 100 MiB is copied", "70000000-76400000 rw-p 00000000 00:00 0 ", 104857600},
      {"one page more is left out", "80000000-86401000 rw-p 00000000 00:00 0 ", 0},
  };
  std::string maps;
  for (const auto& c : cases) maps += std::string(c.line) + "\n";
  std::vector<CoreRegion> regions;
  McdError error;
  ASSERT_TRUE(oxd_core_regions(maps, &regions, &error));
  // A region whose memory is not copied still stays in the list, with a filesz of 0. The loop
  // below relies on this, since it matches regions and cases by index.
  ASSERT_EQ(regions.size(), std::size(cases));
  // What a uasan build's fingerprint makes of the program mapping.
  oxd_plan_core_regions(&regions, 0x50000000);
  for (size_t i = 0; i < regions.size(); ++i) {
    EXPECT_EQ(regions[i].filesz, cases[i].filesz) << cases[i].what;
  }
  // Index 5 is the program's row in the table, so a row added before it must move this number too.
  EXPECT_EQ(regions[5].path, "/system/bin/victim");

  // An empty map text is an error of its own and not a list of zero regions.
  EXPECT_FALSE(oxd_core_regions("", &regions, &error));
  EXPECT_EQ(error.text(), "Can't load process map, kernel thread?");
  McdError too_many;
  std::string huge;
  // The loop includes kCoreRegionsMax itself, so the text holds one region more than the limit.
  for (uint64_t i = 0; i <= kCoreRegionsMax; ++i) {
    char line[64];
    // Each region is one page followed by a gap of one page: 0-1000, then 2000-3000. No two of
    // them touch, so they cannot be taken for one larger region.
    snprintf(line, sizeof(line), "%" PRIx64 "-%" PRIx64 " r--p 0 0:0 0\n", i * 8192,
             i * 8192 + 4096);
    huge += line;
  }
  EXPECT_FALSE(oxd_core_regions(huge, &regions, &too_many));
  EXPECT_EQ(too_many.text(), "Too many memory region");
}

// An arm64 process as the device's driver and /proc give it: recorded
// registers, maps and memory.
class RecordedArm64 : public CoreSource {
 public:
  // Fills both threads with values that tell thread and register apart: slot 5 is 0x1005 in the
  // first thread and 0x2005 in the second. The 34 slots of 8 bytes are the arm64 order x0 to x30,
  // sp, pc and pstate, 272 bytes in all. The pc differs by 4 between the threads, so a note
  // carrying the wrong thread's registers shows.
  RecordedArm64() {
    for (int t = 0; t < 2; ++t) {
      std::string regs(kCoreArchArm64.regs_size, '\0');
      for (uint64_t i = 0; i < 34; ++i) {
        uint64_t value = 0x1000 * (t + 1) + i;
        if (i == 31) value = 0x7fc0001f00;          // sp
        if (i == 32) value = 0x5555501234 + t * 4;  // pc
        memcpy(regs.data() + i * 8, &value, 8);
      }
      regs_[tids_[t]] = regs;
    }
  }
  const oxd_core_arch& arch() const override { return kCoreArchArm64; }
  pid_t tgid() const override { return 4321; }
  pid_t ppid() const override { return 1; }
  const std::vector<pid_t>& threads() const override { return tids_; }
  // Knows only the two recorded threads; at() throws for another tid instead of inventing an empty
  // block.
  bool registers(pid_t tid, std::string* regs) const override {
    *regs = regs_.at(tid);
    return true;
  }
  std::string comm() const override { return "victim"; }
  // The length is given because the text holds NULs: 18 characters of path, a NUL, 6 of flag and a
  // NUL make 26. Without it the string would end after the path.
  std::string cmdline() const override { return std::string("/system/bin/victim\0--flag\0", 26); }
  // Two regions of two pages each, the stack last. The checks on the end of the core depend on
  // that order.
  std::string maps() const override {
    return "5555500000-5555502000 r-xp 00000000 fd:00 9  /system/bin/victim\n"
           "7fc0000000-7fc0002000 rw-p 00000000 00:00 0  [stack]\n";
  }
  bool auxv(std::string* bytes, std::string*) const override {
    uint64_t entries[] = {6, 4096, 9, 0x5555500400, 0, 0};  // page size, entry, end
    bytes->assign(reinterpret_cast<const char*>(entries), sizeof(entries));
    return true;
  }
  // Makes each page recognisable by its content: 0x7fc0001000 >> 12 ends in 01, so that page is
  // filled with 0x01. The pattern follows page numbers only for a page-aligned address, because
  // the loop steps 4096 bytes from wherever it starts. A last piece shorter than a page is filled
  // only as far as the buffer goes.
  ssize_t read(uint64_t address, void* buffer, size_t length) const override {
    // Each page filled with the low byte of its page number.
    for (size_t at = 0; at < length; at += 4096) {
      memset(static_cast<char*>(buffer) + at, static_cast<int>((address + at) >> 12 & 0xff),
             std::min<size_t>(4096, length - at));
    }
    return static_cast<ssize_t>(length);
  }

 private:
  // The main thread comes first, as CoreSource asks, and equals tgid(). The constructor indexes
  // this list to key the registers.
  std::vector<pid_t> tids_ = {4321, 4322};
  std::map<pid_t, std::string> regs_;
};

TEST(CoreDump, Arm64NotesAsEuReadelfReadsThem) {
  RecordedArm64 source;
  std::string core;
  McdError error;
  // The sink gathers the pieces in the order they are written, so the test can check offsets in
  // memory as well as hand the same bytes to eu-readelf.
  ASSERT_TRUE(oxd_write_core(
      source, 0,
      [&](const void* data, size_t size) {
        core.append(static_cast<const char*>(data), size);
        return true;
      },
      &error))
      << error.text();
  TemporaryDir dir;
  const std::string path = std::string(dir.path) + "/core";
  ASSERT_TRUE(android::base::WriteStringToFile(core, path));
  auto [header_rc, header] = Shell("eu-readelf -h -l '" + path + "'");
  ASSERT_EQ(header_rc, 0) << header;
  EXPECT_NE(header.find("AARCH64"), std::string::npos) << header;
  EXPECT_NE(header.find("CORE (Core file)"), std::string::npos) << header;
  auto [notes_rc, notes] = Shell("eu-readelf -n '" + path + "'");
  ASSERT_EQ(notes_rc, 0) << notes;
  // Two thread status notes of 392 bytes, with the recorded pc and sp.
  size_t count = 0;
  // The size is part of the searched text, so a status note of another length is not counted.
  // Starting again at at + 1 finds the next match instead of the same one.
  for (size_t at = notes.find("392  PRSTATUS"); at != std::string::npos;
       at = notes.find("392  PRSTATUS", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << notes;
  EXPECT_NE(notes.find("pid: 4322"), std::string::npos) << notes;
  // This is the second thread's pc, 0x5555501234 + 4, which proves that its own registers were
  // written and not the main thread's again.
  EXPECT_NE(notes.find("pc: 0x0000005555501238"), std::string::npos) << notes;
  EXPECT_NE(notes.find("sp:    0x0000007fc0001f00"), std::string::npos) << notes;
  EXPECT_NE(notes.find("fname: victim"), std::string::npos) << notes;
  // The NULs between and after the arguments appear as spaces, hence the space after the flag.
  EXPECT_NE(notes.find("psargs: /system/bin/victim --flag "), std::string::npos) << notes;
  EXPECT_NE(notes.find("ENTRY: 0x5555500400"), std::string::npos) << notes;
  // Memory follows the notes at a page boundary, region by region.
  EXPECT_EQ(core.size() % 4096, 0u);
  // The core ends with the two stack pages, so 8192 bytes from the end is page 0x7fc0000, low byte
  // 00, and 4096 from the end is page 0x7fc0001, low byte 01. Data after the last region, or
  // regions in another order, would break both checks.
  EXPECT_EQ(core.substr(core.size() - 8192, 4), std::string(4, '\0'));  // 0x7fc0000000 page
  EXPECT_EQ(core.substr(core.size() - 4096, 4), std::string(4, '\1'));
}

// Gives each test its own victim process, scratch folder and archive path. The archive does not
// exist yet when a test starts.
class LiveCoreDump : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.emplace(OXU_CORE_VICTIM, std::vector<std::string>{scratch_.path + std::string("/cut")});
    ASSERT_TRUE(program_->ready());
    archive_ = std::string(scratch_.path) + "/CURRENT.dbg";
  }

  // The core entry out of the archive, through unzip.
  std::string ExtractCore() {
    std::string core = std::string(scratch_.path) + "/core";
    // Entries are looked up by the name Stored() gives, not by the plain constant, because that is
    // the name the archive lists.
    auto [rc, out] = Shell("unzip -p -P " + std::string(kPassword) + " '" + archive_ + "' '" +
                           Stored(kCoreDumpEntry) + "' > '" + core + "'");
    // A failed extraction is reported but the path is still returned. The shell creates the output
    // file before unzip runs, so the file existing says nothing about success.
    EXPECT_EQ(rc, 0) << out;
    return core;
  }

  // Declared before program_, so it is destroyed after it: the victim is gone before the folder
  // with its mapped file is removed.
  TemporaryDir scratch_;
  std::optional<oxu_test::LiveProgram> program_;
  std::string archive_;
};

// Dumps the running victim once, then checks that one core from the outside in: the archive, the
// notes, what gdb makes of it, and last the state the victim is left in.
TEST_F(LiveCoreDump, CoreOfAHeldProcessReadsBack) {
  const pid_t pid = program_->pid();
  ASSERT_EQ(i_oxu_process_coredump64(pid, archive_, kPassword), "");

  // Three archive readers agree on the entry and its CRC.
  auto [t_rc, t_out] = Shell("unzip -t -P " + std::string(kPassword) + " '" + archive_ + "'");
  EXPECT_EQ(t_rc, 0) << t_out;
  auto [z_rc, z_out] = Shell("7z t -p" + std::string(kPassword) + " '" + archive_ + "'");
  EXPECT_EQ(z_rc, 0) << z_out;
  const std::string core = ExtractCore();
  // Compares the bytes Python decrypts with the file unzip wrote, so the readers must agree on the
  // content and not only accept the checksum. A difference or an exception both give a non-zero
  // exit code.
  auto [py_rc, py_out] = Shell(
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "d = z.read(sys.argv[2], pwd=sys.argv[3].encode()); "
      "sys.exit(0 if d == open(sys.argv[4], \"rb\").read() else 1)' '" +
      archive_ + "' '" + Stored(kCoreDumpEntry) + "' '" + kPassword + "' '" + core + "'");
  EXPECT_EQ(py_rc, 0) << py_out;

  // One thread status per thread, the process's names, its auxv.
  auto [n_rc, notes] = Shell("eu-readelf -n '" + core + "'");
  ASSERT_EQ(n_rc, 0) << notes;
  size_t threads = 0;
  // No note size is searched for here, unlike in the arm64 test, because it depends on the
  // architecture the victim runs on.
  for (size_t at = notes.find("PRSTATUS"); at != std::string::npos;
       at = notes.find("PRSTATUS", at + 1)) {
    ++threads;
  }
  EXPECT_EQ(threads, 3u) << notes;
  // The name is exactly 15 characters, the most the kernel keeps for a thread name, so it appears
  // uncut.
  EXPECT_NE(notes.find("fname: oxu_core_victim"), std::string::npos) << notes;
  // The arguments as far as the note's 79 characters take them.
  const std::string args = std::string(OXU_CORE_VICTIM) + " " + scratch_.path + "/cut ";
  // The newline after the expected text makes sure nothing follows the cut. When the arguments are
  // shorter than 79 characters, substr takes them whole, with the space that stands for the last
  // NUL.
  EXPECT_NE(notes.find("psargs: " + args.substr(0, 79) + "\n"), std::string::npos) << notes;
  std::string auxv;
  ASSERT_TRUE(android::base::ReadFileToString("/proc/" + std::to_string(pid) + "/auxv", &auxv));
  // An entry is a 64-bit type and a 64-bit value. The expected addresses are read from the live
  // process because they can change from run to run; type 9 is the entry point and type 3 the
  // program headers.
  for (size_t at = 0; at + 16 <= auxv.size(); at += 16) {
    uint64_t type, value;
    memcpy(&type, auxv.data() + at, 8);
    memcpy(&value, auxv.data() + at + 8, 8);
    char entry[64];
    if (type == 9) snprintf(entry, sizeof(entry), "ENTRY: %#" PRIx64, value);
    else if (type == 3) snprintf(entry, sizeof(entry), "PHDR: %#" PRIx64, value);
    else continue;
    EXPECT_NE(notes.find(entry), std::string::npos) << entry << "\n" << notes;
  }

  // gdb: the faulting function, the waiting threads, the pattern, and the
  // cut file mapping (its first page whole, the rest zeros).
  auto [g_rc, gdb] = Shell("gdb -nx -batch -ex 'thread apply all bt' -ex 'print core_pattern' "
                           "-ex 'x/s cut_mapping' -ex 'x/4xb cut_mapping + 4096' '" +
                           std::string(OXU_CORE_VICTIM) + "' '" + core + "' </dev/null");
  EXPECT_NE(gdb.find("fault_here"), std::string::npos) << gdb;
  EXPECT_NE(gdb.find("wait_here"), std::string::npos) << gdb;
  EXPECT_NE(gdb.find("\"oxu core pattern 0123456789\""), std::string::npos) << gdb;
  EXPECT_NE(gdb.find("\"first page of the file\""), std::string::npos) << gdb;
  EXPECT_NE(gdb.find(":\t0x00\t0x00\t0x00\t0x00"), std::string::npos) << gdb;

  // The victim runs on, untraced.
  std::string status;
  ASSERT_TRUE(android::base::ReadFileToString("/proc/" + std::to_string(pid) + "/status", &status));
  // A tracer of 0 shows that the hold was released. The lower-case t in the next check is the
  // kernel's letter for a tracing stop.
  EXPECT_NE(status.find("TracerPid:\t0\n"), std::string::npos) << status;
  EXPECT_EQ(status.find("State:\tt"), std::string::npos) << status;
}

// A process whose threads keep starting short-lived threads, while 40
// holds of it are taken: each hold succeeds (a thread that ends while it
// is seized is left out, not a reason to drop the core), every thread it
// names is stopped under it, and no thread of the process runs on unheld.
TEST(LiveCoreHold, ThreadsThatComeAndGoAreHeldOrLeftOut) {
  // Eight loops each start and join one thread after another, so threads are being born and ending
  // at nearly any moment a hold begins. The ready line is flushed because Python buffers output
  // that does not go to a terminal.
  oxu_test::LiveProgram churn("/usr/bin/python3", {"-c", R"(
import sys, threading
def churn():
    while True:
        t = threading.Thread(target=lambda: None)
        t.start()
        t.join()
for _ in range(8):
    threading.Thread(target=churn, daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
)"});
  ASSERT_TRUE(churn.ready());
  const pid_t pid = churn.pid();
  for (int request = 0; request < 40; ++request) {
    SCOPED_TRACE(request);
    std::string error;
    // The source lives for one round only and is destroyed before the next Hold, which a process
    // still traced would not allow.
    std::unique_ptr<LiveCoreSource> held = LiveCoreSource::Hold(pid, oxd_native_arch(), &error);
    ASSERT_NE(held, nullptr) << error;
    const std::vector<pid_t>& threads = held->threads();
    // The main thread and the eight loops live throughout, so a hold that names fewer than five
    // has lost threads that did not end.
    EXPECT_GE(threads.size(), 5u);
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(
        opendir(("/proc/" + std::to_string(pid) + "/task").c_str()), closedir);
    ASSERT_TRUE(tasks);
    while (struct dirent* entry = readdir(tasks.get())) {
      if (entry->d_name[0] == '.') continue;
      const pid_t tid = static_cast<pid_t>(atoi(entry->d_name));
      // The task folder is read while the process is held. Stopped threads cannot start others, so
      // a tid found here but not in the list was missed by the hold.
      EXPECT_NE(std::find(threads.begin(), threads.end(), tid), threads.end())
          << "thread " << tid << " runs on unheld";
    }
    for (pid_t tid : threads) {
      std::string stat;
      ASSERT_TRUE(android::base::ReadFileToString(
          "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat", &stat))
          << "a thread of the core is gone while held: " << tid;
      // The thread name stands in parentheses and may itself hold spaces or a closing one, so the
      // search runs from the end. In "812 (python3) t 1" the last parenthesis is at 12, and 12 + 2
      // is the state letter.
      const size_t state = stat.rfind(')') + 2;
      EXPECT_EQ(stat.substr(state, 1), "t") << "thread " << tid << " of the core is not stopped";
    }
  }
}

TEST_F(LiveCoreDump, ExistingArchiveKeepsItsEntries) {
  {
    // The archive is written and closed inside its own block, so it is complete on disk before a
    // dump opens it.
    auto archive = PackageArchive::Open(archive_, kPassword);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->OpenEntry("FIRST"), 0);
    ASSERT_EQ(archive->Write("first entry", 11), 0);
    ASSERT_EQ(archive->CloseEntry(), 0);
    ASSERT_EQ(archive->Close(nullptr), 0);
  }
  // A failed dump leaves the archive as it was.
  EXPECT_NE(i_oxu_process_coredump64(0x7ffffff0, archive_, kPassword), "");
  ASSERT_EQ(i_oxu_process_coredump64(program_->pid(), archive_, kPassword), "");
  auto [rc, listing] = Shell("unzip -l '" + archive_ + "'");
  EXPECT_EQ(rc, 0) << listing;
  EXPECT_NE(listing.find(Stored("FIRST")), std::string::npos) << listing;
  EXPECT_NE(listing.find(Stored(kCoreDumpEntry)), std::string::npos) << listing;
  // A listing shows only names, so the older entry is also decrypted and its text compared.
  EXPECT_EQ(Shell("unzip -p -P " + std::string(kPassword) + " '" + archive_ + "' '" +
                  Stored("FIRST") + "'")
                .second,
            "first entry");
}

// The archive path is a symbolic link to another file before the dump starts. The dump must still
// succeed, leave that file's content alone and put a regular file where the link was.
TEST_F(LiveCoreDump, PlantedLinkIsNotFollowed) {
  const std::string target = std::string(scratch_.path) + "/elsewhere";
  ASSERT_TRUE(android::base::WriteStringToFile("keep", target));
  ASSERT_EQ(symlink(target.c_str(), archive_.c_str()), 0);
  ASSERT_EQ(i_oxu_process_coredump64(program_->pid(), archive_, kPassword), "");
  std::string kept;
  ASSERT_TRUE(android::base::ReadFileToString(target, &kept));
  EXPECT_EQ(kept, "keep");
  struct stat st;
  // lstat looks at the path itself; stat would follow a link and report its target as a regular
  // file.
  ASSERT_EQ(lstat(archive_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(LiveCoreDump, UserBuildDumpsOnlyWhenEnabled) {
  TemporaryDir props;
  setenv("QV_PROPERTY_ROOT", props.path, 1);
  ASSERT_EQ(property_set("ro.build.type", "user"), 0);
  // An empty result means only that nothing failed, and a dump that is not enabled returns it too.
  // The check for the archive file is what tells the two cases apart.
  EXPECT_EQ(oxu_process_coredump(program_->pid(), archive_, kPassword), "");
  EXPECT_NE(access(archive_.c_str(), F_OK), 0);
  // The same property steers oxd_mini_dump() in the crash dumper's session, where "enable" is also
  // one of the values compared.
  ASSERT_EQ(property_set("persist.vendor.oxuv.core.dump", "enable"), 0);
  EXPECT_EQ(oxu_process_coredump(program_->pid(), archive_, kPassword), "");
  EXPECT_EQ(access(archive_.c_str(), F_OK), 0);
  unsetenv("QV_PROPERTY_ROOT");
}

// A core asked for with a report is bounded by its size and its share of
// the partition, both settings; one that passes its bound is dropped whole.
TEST_F(LiveCoreDump, CoreBoundsComeFromTheirSettings) {
  TemporaryDir props;
  setenv("QV_PROPERTY_ROOT", props.path, 1);
  constexpr uint64_t kMiB = 1ull << 20;
  struct Bound {
    const char* what;
    const char* max_mb;
    const char* percent;
    uint64_t data_size;
    uint64_t bound;
  } const bounds[] = {
      {"10 % by default", "", "", 1000 * kMiB, 100 * kMiB},
      {"1024 MiB by default", "", "", 100 * 1024 * kMiB, 1024 * kMiB},
      {"a share past 100 is not taken", "", "101", 1000 * kMiB, 100 * kMiB},
      {"a size that is not a number is not taken", "lots", "", 100 * 1024 * kMiB, 1024 * kMiB},
      {"the smaller of both", "3", "50", 1000 * kMiB, 3 * kMiB},
  };
  for (const Bound& b : bounds) {
    ASSERT_EQ(property_set("persist.vendor.qrn.oxu.core.max_mb", b.max_mb), 0);
    ASSERT_EQ(property_set("persist.vendor.qrn.oxu.core.data_percent", b.percent), 0);
    // The bound is the smaller of the size setting and the share of the partition. For 1000 MiB
    // the default 10 % gives 100 MiB, below 1024; for 102400 MiB it would give 10240, so 1024
    // holds. An empty or refused setting falls back to its default and leaves the other one in
    // force.
    EXPECT_EQ(oxd_core_request_bound(b.data_size), b.bound) << b.what;
  }
  struct Case {
    const char* what;
    const char* max_mb;
    const char* percent;
    const char* dropped;  // the error's end; "" when the core is kept
  } const cases[] = {
      {"a core larger than 1 MiB passes a bound of 1 MiB", "1", "100",
       "passes its bound of 1048576 bytes, dropped"},
      {"no share of the partition, no core", "4096", "0", "passes its bound of 0 bytes, dropped"},
      {"within both bounds the core is kept", "4096", "100", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without an archive, so the file checks below see only what this case's dump
    // left.
    unlink(archive_.c_str());
    ASSERT_EQ(property_set("persist.vendor.qrn.oxu.core.max_mb", c.max_mb), 0);
    ASSERT_EQ(property_set("persist.vendor.qrn.oxu.core.data_percent", c.percent), 0);
    const std::string error = i_oxu_process_coredump64(program_->pid(), archive_, kPassword);
    if (*c.dropped == '\0') {
      EXPECT_EQ(error, "");
      EXPECT_EQ(access(archive_.c_str(), F_OK), 0);
    } else {
      // The message starts with the pid, known only at run time, so the table holds just its end.
      // For pid 812 the first case reads "core of 812 passes its bound of 1048576 bytes, dropped".
      EXPECT_EQ(error, "core of " + std::to_string(program_->pid()) + " " + c.dropped);
      EXPECT_NE(access(archive_.c_str(), F_OK), 0) << "a dropped core leaves no archive";
    }
  }
  // The environment belongs to the whole test process, so the variable is removed before later
  // tests run and the props folder goes away.
  unsetenv("QV_PROPERTY_ROOT");
}

}  // namespace
