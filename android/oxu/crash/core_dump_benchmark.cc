// What a core dump costs the process it dumps, beside the usual tools, in
// one run on the same held victim:
//   CoreDumpStop      the threads are held while notes and memory are
//                     copied (to a file, as the archive's spool takes them)
//   CoreDumpArchive   the whole dump into a new package archive
//   GcoreStop         gcore of the same victim (it holds it the whole run)
//   GcoreGzip1        gcore, then gzip -1 of its core
// Counters: bytes of the core, and of the compressed result.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>

#include "core_dump.h"
#include "live_core_source.h"
#include "live_program.h"

namespace {

struct Victim {
  TemporaryDir scratch;
  oxu_test::LiveProgram program{OXU_CORE_VICTIM, {std::string(scratch.path) + "/cut"}};
};

// One victim for all cases, ended (and its scratch folder removed) at exit.
Victim& TheVictim() {
  static Victim victim;
  return victim;
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void CoreDumpStop(benchmark::State& state) {
  Victim& victim = TheVictim();
  TemporaryDir out;
  const std::string path = std::string(out.path) + "/core";
  size_t bytes = 0;
  for (auto _ : state) {
    android::base::unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::string error;
    auto source = LiveCoreSource::Hold(victim.program.pid(), oxd_process_arch(victim.program.pid()),
                                       &error);
    if (source == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    McdError failed;
    bytes = 0;
    oxd_write_core(*source, 0,
                   [&](const void* data, size_t size) {
                     bytes += size;
                     return android::base::WriteFully(fd.get(), data, size);
                   },
                   &failed);
  }
  state.counters["core_bytes"] = static_cast<double>(bytes);
}

void CoreDumpArchive(benchmark::State& state) {
  Victim& victim = TheVictim();
  TemporaryDir out;
  const std::string path = std::string(out.path) + "/CURRENT.dbg";
  for (auto _ : state) {
    unlink(path.c_str());
    std::string error = i_oxu_process_coredump64(victim.program.pid(), path, "bench-pw");
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["archive_bytes"] = static_cast<double>(SizeOf(path));
}

void Gcore(benchmark::State& state, bool gzip) {
  Victim& victim = TheVictim();
  TemporaryDir out;
  const std::string prefix = std::string(out.path) + "/core";
  const std::string core = prefix + "." + std::to_string(victim.program.pid());
  const std::string command = "gcore -o '" + prefix + "' " + std::to_string(victim.program.pid()) +
                              " >/dev/null 2>&1" +
                              (gzip ? " && gzip -1 -f '" + core + "'" : std::string());
  for (auto _ : state) {
    if (system(command.c_str()) != 0) {
      state.SkipWithError("gcore failed");
      return;
    }
  }
  state.counters[gzip ? "gzip_bytes" : "core_bytes"] =
      static_cast<double>(SizeOf(gzip ? core + ".gz" : core));
}

void GcoreStop(benchmark::State& state) { Gcore(state, false); }
void GcoreGzip1(benchmark::State& state) { Gcore(state, true); }

BENCHMARK(CoreDumpStop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CoreDumpArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GcoreStop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GcoreGzip1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
