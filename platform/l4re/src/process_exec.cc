/*
 * Prepares and performs the start of a task's program. plan_exec settles the path, arguments and
 * descriptors, either for the program itself or for a wrapper that runs it, and run_plan then
 * replaces the calling process according to that plan. dataspace_program turns a dataspace into a
 * descriptor that can serve as the program, and environment_for_task copies the environment
 * without this task's own settings.
 */
#include "process_exec.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cap_table.h"
#include "dataspace_object.h"
#include "env_state.h"

extern char **environ;

namespace l4host {
namespace {

// An executable on PATH (or the name itself when it holds a '/').
std::string find_program(std::string const &name) {
  if (name.find('/') != std::string::npos) return name;
  char const *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty PATH element means the current directory, so "/bin::/usr/bin" tries "./name"
    // second.
    std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
    if (colon == std::string::npos) return name;
    start = colon + 1;
  }
}

std::vector<std::string> wrapper_words() {
  std::vector<std::string> w;
  char const *wrap = getenv("L4RE_EXEC_WRAPPER");
  if (!wrap) return w;
  std::string word;
  for (char const *c = wrap;; ++c) {
    // The terminating zero ends the last word just as a space does, and runs of spaces add no
    // empty words. A setting of spaces alone therefore counts as no wrapper.
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) w.push_back(word);
      word.clear();
      if (!*c) break;
    } else {
      word += *c;
    }
  }
  return w;
}

}  // namespace

Exec_plan plan_exec(std::string const &program, int program_fd, std::vector<std::string> const &args_in) {
  Exec_plan p;
  std::vector<std::string> args = args_in.empty() ? std::vector<std::string>{program} : args_in;
  std::string target = program_fd >= 0 ? "/proc/self/fd/" + std::to_string(program_fd) : program;
  // Where the host cannot run the task's binaries itself (32-bit ARM
  // programs on another machine), L4RE_EXEC_WRAPPER names the emulator that
  // runs them, with its options, separated by spaces.
  std::vector<std::string> w = wrapper_words();
  if (!w.empty()) {
    p.path = find_program(w[0]);
    p.argv = w;
    // The wrapper has to accept -0 followed by the program's argv[0]. With wrapper "emu -x" and
    // arguments "prog a" the result is: emu -x -0 prog, the target, a.
    p.argv.push_back("-0");
    p.argv.push_back(args[0]);
    p.argv.push_back(target);
    for (size_t i = 1; i < args.size(); ++i) p.argv.push_back(args[i]);
    // The wrapper opens the target through /proc/self/fd after the exec, so this descriptor has to
    // survive it.
    p.keep_fd = program_fd;
    // Executing the wrapper would succeed even if the program is missing, so its absence is
    // recorded here.
    if (program_fd < 0 && program.find('/') != std::string::npos && access(program.c_str(), F_OK) != 0)
      p.error = errno;
  } else {
    p.path = target;
    p.exec_fd = program_fd;
    p.argv = args;
  }
  return p;
}

int run_plan(Exec_plan const &plan, char *const *argv, char *const *envp) {
  if (plan.keep_fd >= 0) fcntl(plan.keep_fd, F_SETFD, 0);
  if (plan.exec_fd >= 0)
    fexecve(plan.exec_fd, argv, envp);
  else
    execve(plan.path.c_str(), argv, envp);
  // Reached only when the exec failed, since a successful one does not return.
  return errno;
}

// Returns a close-on-exec descriptor whose byte 0 is the start of the dataspace. On failure err
// holds an errno value; on success it is not written.
Shared_fd dataspace_program(l4_cap_idx_t ds, int *err) {
  Cap_entry e = Cap_table::get().lookup(ds);
  if (!e.obj || e.obj->kind() != Kind::Dataspace) {
    *err = EINVAL;
    return nullptr;
  }
  auto *d = static_cast<Ds_object *>(e.obj.get());
  if (d->offset() == 0) {
    int fd = fcntl(d->fd()->get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) *err = errno;
    return share_fd(fd);
  }
  // A range inside a larger descriptor: the program gets one of its own.
  int fd = memfd_create("l4re_program", MFD_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return nullptr;
  }
  Shared_fd out = share_fd(fd);
  char buf[65536];
  // Copies in steps of up to 64 KiB: 100000 bytes go as 65536 and then 34464. A source that ends
  // early or a short write gives EIO rather than a truncated program.
  for (l4_uint64_t done = 0; done < d->size();) {
    size_t want = size_t(std::min<l4_uint64_t>(sizeof(buf), d->size() - done));
    ssize_t n = pread(d->fd()->get(), buf, want, off_t(d->offset() + done));
    if (n <= 0 || write(fd, buf, size_t(n)) != n) {
      *err = n < 0 ? errno : EIO;
      return nullptr;
    }
    done += l4_uint64_t(n);
  }
  return out;
}

std::vector<std::string> environment_for_task() {
  static char const *const handed_over[] = {kCapsSetting,  kBootFlagsSetting, kKipPolicySetting, kLayoutSetting,
                                            kStackSetting, kAuxSetting,       kExitNoteSetting};
  std::vector<std::string> out;
  for (char **e = environ; e && *e; ++e) {
    bool skip = false;
    for (char const *h : handed_over) {
      size_t n = std::strlen(h);
      // Requiring '=' right after the name keeps variables that merely begin with one of these
      // names.
      if (std::strncmp(*e, h, n) == 0 && (*e)[n] == '=') skip = true;
    }
    if (!skip) out.emplace_back(*e);
  }
  return out;
}

}  // namespace l4host
