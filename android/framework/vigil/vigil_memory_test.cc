// The memory figures the natives hand to Java, from prepared buffers and
// kgsl folders.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "dmabuf_usage.h"
#include "kgsl_usage.h"
#include "proc_stats.h"

namespace vigil {
namespace {

using android::dmabufinfo::DmaBuffer;

// Stands in for /proc: listed pids get the given adjustment, others the unknown one, and the name
// is "p" plus the pid. The map is captured by value, so the lookup outlives the argument.
ProcLookup FixedLookup(std::map<int, int> oom) {
  return {[oom](int pid) { return oom.count(pid) ? oom.at(pid) : kUnknownOomAdj; },
          [](int pid) { return "p" + std::to_string(pid); }};
}

// Three buffers cover the ways of holding one: by descriptor only, by mapping, and not at all.
TEST(DmaBufUsageTest, SharesAndSplits) {
  std::vector<DmaBuffer> buffers;
  buffers.emplace_back(1, 3000);  // only a descriptor in pid 10
  buffers.back().AddFdRef(10);
  buffers.emplace_back(2, 3001);  // mapped by three processes
  for (int pid : {10, 20, 30}) buffers.back().AddMapRef(pid);
  // Pid 10 now holds this buffer in two ways, which must count once in its rss.
  buffers.back().AddFdRef(10);
  buffers.emplace_back(3, 4096);  // held by no process

  const DmaBufUsage usage =
      SummarizeDmaBufs(buffers, FixedLookup({{10, -999}, {20, -1000}}));  // 30 unknown

  struct Expected {
    const char* what;
    int pid, oom;
    uint64_t rss, pss;
  };
  // Pid 10 has 3000 + 3001 = 6001 bytes of rss, but its pss is only 3001 / 3 = 1000, from the
  // mapped buffer.
  const Expected expected[] = {
      {"fd-only buffer in RSS, not in PSS; -999 is runtime", 10, -999, 6001, 1000},
      {"a third of the shared buffer; -1000 is native", 20, -1000, 3001, 1000},
      {"unknown oom adjustment is native", 30, kUnknownOomAdj, 3001, 1000},
  };
  ASSERT_EQ(usage.procs.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].what);
    EXPECT_EQ(usage.procs[i].pid, expected[i].pid);
    EXPECT_EQ(usage.procs[i].name, "p" + std::to_string(expected[i].pid));
    EXPECT_EQ(usage.procs[i].oomAdj, expected[i].oom);
    EXPECT_EQ(usage.procs[i].rss, expected[i].rss);
    EXPECT_EQ(usage.procs[i].pss, expected[i].pss);
  }
  // Each buffer counts once here: 3000 + 3001 + 4096.
  EXPECT_EQ(usage.totalSize, 10097u);
  EXPECT_EQ(usage.kernelRss, 4096u);
  // The shared buffer counts once per holder, 6001 + 3001 + 3001, so this total exceeds totalSize.
  EXPECT_EQ(usage.totalRss, 12003u);
  EXPECT_EQ(usage.totalPss, 3000u);
  EXPECT_EQ(usage.runtimeTotalRss, 6001u);
  // Pids 20 and 30 together, 3001 each.
  EXPECT_EQ(usage.nativeTotalRss, 6002u);
}

// Gives each test its own temporary folder, removed afterwards, in place of the driver's sysfs
// tree.
class KgslFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/vigil_kgsl.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Creates missing parent folders and overwrites an existing file, which lets PageAlloc reuse one
  // path.
  void Write(const std::string& rel, const std::string& text) {
    const std::filesystem::path path = root_ / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::filesystem::path root_;
};

TEST_F(KgslFolder, ProcessesWithGpuMemory) {
  struct Case {
    const char* what;
    int pid;
    const char* mapped;  // nullptr: no file
    const char* unmapped;
    bool reported;
    int64_t size, gfx, gl;
  };
  const Case cases[] = {
      {"both files", 100, "4096\n", "2048", true, 6144, 4096, 2048},
      {"unmapped missing counts 0", 200, "1024", nullptr, true, 1024, 1024, 0},
      {"negative mapped counts 0", 300, "-5", "3072", true, 3072, 0, 3072},
      {"both missing", 400, nullptr, nullptr, false, 0, 0, 0},
      {"both zero", 500, "0", "0", false, 0, 0, 0},
      {"garbage", 600, "lots", "", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string dir = "proc/" + std::to_string(c.pid) + "/";
    // Made even when no file follows, so that pid 400 is listed but has nothing to read.
    std::filesystem::create_directories(root_ / dir);
    if (c.mapped) Write(dir + "gpumem_mapped", c.mapped);
    if (c.unmapped) Write(dir + "gpumem_unmapped", c.unmapped);
  }
  // Were either of these two entries accepted, the count of three processes and the total size
  // below would be wrong.
  Write("proc/0/gpumem_mapped", "4096");      // pid 0 is no process
  Write("proc/self/gpumem_mapped", "4096");   // nor is a name

  const std::optional<KgslUsage> usage =
      ReadKgslUsage(root_ / "proc", FixedLookup({{100, 0}, {200, -1000}, {300, -999}}));
  ASSERT_TRUE(usage.has_value());
  // readdir promises no order, so the entries are looked up by pid.
  std::map<int, KgslProcUsage> byPid;
  for (const KgslProcUsage& p : usage->procs) byPid[p.pid] = p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Checked before byPid is indexed, because operator[] would insert an empty entry for an
    // absent pid.
    ASSERT_EQ(byPid.count(c.pid), c.reported ? 1u : 0u);
    if (!c.reported) continue;
    EXPECT_EQ(byPid[c.pid].total(), c.size);
    EXPECT_EQ(byPid[c.pid].mapped, c.gfx);
    EXPECT_EQ(byPid[c.pid].unmapped, c.gl);
  }
  EXPECT_EQ(usage->procs.size(), 3u);
  EXPECT_EQ(usage->totalSize, 6144 + 1024 + 3072);
  // Pid 300 at -999 is just inside the runtime group; pid 200 at -1000 is native.
  EXPECT_EQ(usage->runtimeTotalSize, 6144 + 3072);
  EXPECT_EQ(usage->nativeTotalSize, 1024);

  EXPECT_FALSE(ReadKgslUsage(root_ / "absent", FixedLookup({})).has_value());
}

TEST_F(KgslFolder, PageAlloc) {
  // The last value does not fit in 32 bits and must come through whole.
  const std::pair<const char*, int64_t> cases[] = {
      {"1023", 1023}, {"8192\n", 8192}, {"-1", 0}, {"x", 0}, {"9000000000", 9000000000}};
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    Write("page_alloc", text);
    EXPECT_EQ(ReadKgslPageAlloc(root_ / "page_alloc"), bytes);
  }
  EXPECT_EQ(ReadKgslPageAlloc(root_ / "absent"), 0);
}

// The live /proc of this test process.
TEST(ProcStatsTest, OwnProcess) {
  // The lambda is called on the spot to get the expected value by a separate read of the same
  // file.
  EXPECT_EQ(GetPidOomadj(getpid()), std::stoi([] {
              std::ifstream in("/proc/self/oom_score_adj");
              std::string s;
              in >> s;
              return s;
            }()));
  // glibc sets program_invocation_name from argv[0], the same string cmdline begins with.
  EXPECT_EQ(GetProcessComm(getpid()), std::string(program_invocation_name));
  // There is no /proc/0, so both readers take their failure path.
  EXPECT_EQ(GetPidOomadj(0), kUnknownOomAdj);
  EXPECT_EQ(GetProcessComm(0), "N/A");
  EXPECT_EQ(ParsePidName("0"), std::nullopt);
  EXPECT_EQ(ParsePidName("12x"), std::nullopt);
  EXPECT_EQ(ParsePidName("42"), 42);
}

}  // namespace
}  // namespace vigil
