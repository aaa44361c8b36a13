// The rom service as a process of its own, queried the way the loader and
// the task runtime query it: requests laid out word by word here, files
// compared with cmp, and names that try to leave the folder or to run past
// the register area.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/host/task_process.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/namespace.h>
#include <l4/sys/factory.h>
#include <l4/sys/kobject.h>
#include <l4/sys/task.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

// The size of the boot module the issue names: two pages and a bit, so the
// last page is mostly padding.
constexpr size_t kImageSize = 8325;
constexpr size_t kLongName = 244;  // the longest name after the operation word

std::vector<char> bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<char> v(n);
  for (auto &c : v) c = char(gen());
  return v;
}

void write_file(std::string const &path, std::vector<char> const &v) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(v.data(), std::streamsize(v.size()));
  ASSERT_TRUE(f.good()) << path;
}

// cmp, not this process, decides whether two files hold the same bytes.
int cmp(std::string const &a, std::string const &b) {
  char const *argv[] = {"cmp", "-s", a.c_str(), b.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "cmp", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
    return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A request as its sender lays it out: 32-bit words, name bytes in order
// from the low byte of each word.
std::vector<l4_uint32_t> query_words(std::string const &name, l4_uint32_t length) {
  std::vector<l4_uint32_t> w = {0, length};
  for (size_t i = 0; i < name.size(); ++i) {
    if (i % 4 == 0) w.push_back(0);
    w.back() |= l4_uint32_t(l4_uint8_t(name[i])) << (8 * (i % 4));
  }
  return w;
}
std::vector<l4_uint32_t> query_words(std::string const &name) {
  return query_words(name, l4_uint32_t(name.size()));
}

class Rom : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rom_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/rom";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/lib").c_str(), 0755), 0);
    write_file(root_ + "/l4re", bytes(kImageSize, 1));
    write_file(root_ + "/lib/libld-l4.so", bytes(5000, 2));
    write_file(root_ + "/empty", {});
    write_file(root_ + "/" + std::string(kLongName, 'n'), bytes(64, 3));
    write_file(base_ + "/outside", bytes(100, 4));
    ASSERT_EQ(symlink("../outside", (root_ + "/link").c_str()), 0);
    ASSERT_EQ(symlink("..", (root_ + "/up").c_str()), 0);
    ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    // A second folder, looked up after the first: a module of its own, and
    // one of the first folder's names with other bytes.
    later_ = base_ + "/test_rom";
    ASSERT_EQ(mkdir(later_.c_str(), 0755), 0);
    write_file(later_ + "/later", bytes(3000, 5));
    write_file(later_ + "/l4re", bytes(kImageSize, 6));

    gate_ = l4re_util_cap_alloc();
    ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, gate_, L4_INVALID_CAP, 0)), 0);
#ifdef ROM_TEST_EMULATOR
    setenv("L4RE_EXEC_WRAPPER", ROM_TEST_EMULATOR, 1);
#endif
    ASSERT_EQ(server_.add_named_cap("rom", gate_, L4_CAP_FPAGE_RWSD), 0);
    ASSERT_EQ(server_.start(ROM_SERVER, {"rom", root_, later_}), 0);
    // The server alone serves the gate from now on.
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(gate_, 0, L4_CAP_FPAGE_D), L4_FP_ALL_SPACES);
  }

  void TearDown() override {
    server_.kill(SIGKILL);
    server_.wait(-1, nullptr);
    if (l4_is_valid_cap(gate_)) l4re_util_cap_free_um(gate_);
    std::error_code ec;
    if (!base_.empty()) std::filesystem::remove_all(base_, ec);
  }

  // Sends the words with the label; the reply status, with the object in
  // *got (a fresh slot the caller frees) when one arrived.
  long call(std::vector<l4_uint32_t> const &w, l4_cap_idx_t *got,
            long label = L4RE_PROTO_NAMESPACE) {
    l4_utcb_t *u = l4_utcb();
    for (size_t i = 0; i < w.size(); ++i) u->mrs.mr[i] = w[i];
    l4_cap_idx_t slot = l4re_util_cap_alloc();
    u->brs.bdr = 0;
    u->brs.br[0] = slot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
    long r = l4_error(l4_ipc_call(gate_, u, l4_msgtag(label, unsigned(w.size()), 0, 0),
                                  L4_IPC_NEVER));
    bool arrived = l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, slot)) == 1;
    if (got && arrived) {
      *got = slot;
    } else {
      if (arrived) l4re_util_cap_free_um(slot);
      else l4re_util_cap_free(slot);
      if (got) *got = L4_INVALID_CAP;
    }
    return r;
  }

  // Writes the dataspace's bytes, as many as it reports, to a file.
  std::string dump(l4_cap_idx_t ds, std::string const &name) {
    long size = l4re_ds_size(ds);
    EXPECT_GE(size, 0);
    std::string out = base_ + "/" + name + ".out";
    std::vector<char> v(size_t(size > 0 ? size : 0));
    if (size > 0) {
      void *p = nullptr;
      EXPECT_EQ(l4re_rm_attach(&p, 0, L4RE_RM_SEARCH_ADDR | L4RE_RM_READ_ONLY, ds, 0, 12), 0);
      if (p) {
        std::memcpy(v.data(), p, v.size());
        l4re_rm_detach(p);
      }
    }
    write_file(out, v);
    return out;
  }

  std::string base_, root_, later_;
  l4_cap_idx_t gate_ = L4_INVALID_CAP;
  L4Re::Host::Task_process server_;
};

TEST_F(Rom, FilesAreServedWithTheirExactBytes) {
  struct {
    char const *name;  // as queried
    char const *file;  // below the folder
  } const cases[] = {
      {"l4re", "l4re"},
      {"lib/libld-l4.so", "lib/libld-l4.so"},
      {"empty", "empty"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    l4_cap_idx_t ds;
    ASSERT_EQ(call(query_words(c.name), &ds), 0);
    ASSERT_TRUE(l4_is_valid_cap(ds));
    struct stat st;
    ASSERT_EQ(stat((root_ + "/" + c.file).c_str(), &st), 0);
    // The size a reader of the file needs, not the pages that hold it.
    EXPECT_EQ(l4re_ds_size(ds), long(st.st_size));
    EXPECT_EQ(cmp(dump(ds, "served"), root_ + "/" + c.file), 0);
    l4re_util_cap_free_um(ds);
  }
}

TEST_F(Rom, ALaterFolderServesOnlyWhatTheEarlierLacks) {
  struct {
    char const *name;
    std::string file;  // the file whose bytes are served
  } const cases[] = {
      {"later", later_ + "/later"},
      {"l4re", root_ + "/l4re"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    l4_cap_idx_t ds;
    ASSERT_EQ(call(query_words(c.name), &ds), 0);
    EXPECT_EQ(cmp(dump(ds, "served"), c.file), 0);
    l4re_util_cap_free_um(ds);
  }
}

TEST_F(Rom, TheLastBytesOfAnImageAreItsOwn) {
  // A reader that takes a trailer from the end of the dataspace, as image
  // verification does, gets the file's last bytes, not page padding.
  l4_cap_idx_t ds;
  ASSERT_EQ(call(query_words("l4re"), &ds), 0);
  long size = l4re_ds_size(ds);
  ASSERT_EQ(size, long(kImageSize));
  void *p = nullptr;
  ASSERT_EQ(l4re_rm_attach(&p, 0, L4RE_RM_SEARCH_ADDR | L4RE_RM_READ_ONLY, ds, 0, 12), 0);
  std::vector<char> file = bytes(kImageSize, 1);
  EXPECT_EQ(std::memcmp(static_cast<char *>(p) + size - 313, file.data() + kImageSize - 313, 313), 0);
  l4re_rm_detach(p);
  // The whole last page may be attached, as a loader extending a range to
  // pages does; past it nothing belongs to the dataspace.
  EXPECT_EQ(l4re_rm_attach(&p, 3 * 4096, L4RE_RM_SEARCH_ADDR | L4RE_RM_READ_ONLY, ds, 0, 12), 0);
  l4re_rm_detach(p);
  EXPECT_EQ(l4re_rm_attach(&p, 4 * 4096, L4RE_RM_SEARCH_ADDR | L4RE_RM_READ_ONLY, ds, 0, 12),
            -L4_ERANGE);
  l4re_util_cap_free_um(ds);
}

TEST_F(Rom, NamesOutsideTheFolderOrNotFilesAreUnknown) {
  std::string const abs = base_ + "/outside";
  std::string const with_zero("l4re\0x", 6);
  char const *const names[] = {
      "missing",     "lib/missing", "lib",      "../outside", abs.c_str(), "lib/../l4re",
      "./l4re",      "lib//libld-l4.so", "lib/", "/l4re",     "link",      "up/outside",
      "up/rom/l4re", "fifo",        "",
  };
  for (char const *n : names) {
    SCOPED_TRACE(n);
    l4_cap_idx_t ds;
    EXPECT_EQ(call(query_words(n), &ds), -L4_ENOENT);
    EXPECT_FALSE(l4_is_valid_cap(ds));
  }
  EXPECT_EQ(call(query_words(with_zero), nullptr), -L4_ENOENT) << "a zero byte inside the name";
  // A caller that counts the terminating zero gets the file.
  EXPECT_EQ(call(query_words(std::string("l4re\0", 5)), nullptr), 0);
}

TEST_F(Rom, NamesAreBoundedByTheRegisterArea) {
  std::string const longest(kLongName, 'n');
  struct {
    char const *what;
    std::vector<l4_uint32_t> words;
    long status;
  } const cases[] = {
      {"the longest name that fits", query_words(longest), 0},
      // The same bytes, with a length one past the area: a server that cut
      // the name at the area's end would find the file above.
      {"one byte past the area", query_words(longest, kLongName + 1), -L4_ENOENT},
      {"a length past any area", query_words(longest, 0xFFFFFFFF), -L4_ENOENT},
      {"a length word only", {0, 0xFFFFFFFC}, -L4_ENOENT},
  };
  for (auto const &c : cases) EXPECT_EQ(call(c.words, nullptr), c.status) << c.what;
}

TEST_F(Rom, OtherProtocolsAndOperationsAreRefused) {
  EXPECT_EQ(call(query_words("l4re"), nullptr, 0x4002), -L4_EBADPROTO);
  std::vector<l4_uint32_t> w = query_words("l4re");
  w[0] = 1;
  EXPECT_EQ(call(w, nullptr), -L4_ENOSYS);
}

TEST_F(Rom, EachAnswerIsACopyOfTheFileAsItWas) {
  l4_cap_idx_t first;
  ASSERT_EQ(call(query_words("lib/libld-l4.so"), &first), 0);
  write_file(root_ + "/lib/libld-l4.so", bytes(6000, 5));
  // The second time through the client call of the protocol.
  l4_cap_idx_t second = l4re_util_cap_alloc();
  ASSERT_EQ(l4re_ns_query(gate_, "lib/libld-l4.so", 15, second, L4_IPC_NEVER), 0);
  // The first holder keeps what it was given, which may have been checked.
  write_file(base_ + "/old", bytes(5000, 2));
  EXPECT_EQ(cmp(dump(first, "first"), base_ + "/old"), 0);
  EXPECT_EQ(cmp(dump(second, "second"), root_ + "/lib/libld-l4.so"), 0);
  // Nobody writes into it: an attach without the read-only flag maps it
  // read-only all the same, and a write there faults.
  void *p = nullptr;
  ASSERT_EQ(l4re_rm_attach(&p, 0, L4RE_RM_SEARCH_ADDR, first, 0, 12), 0);
  pid_t child = fork();
  if (child == 0) {
    static_cast<volatile char *>(p)[0] = 1;
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  EXPECT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the write went through";
  l4re_rm_detach(p);
  l4re_util_cap_free_um(first);
  l4re_util_cap_free_um(second);
}

TEST_F(Rom, ReferenceCountDecrementIsAcceptedOnDataspacesAndGates) {
  l4_cap_idx_t ds;
  ASSERT_EQ(call(query_words("l4re"), &ds), 0);
  EXPECT_EQ(l4_error(l4_kobject_dec_refcnt(ds, 1)), 0);
  // The holder's capability stays usable until it unmaps it.
  EXPECT_EQ(l4re_ds_size(ds), long(kImageSize));
  EXPECT_EQ(cmp(dump(ds, "after"), root_ + "/l4re"), 0);
  EXPECT_EQ(l4_error(l4_kobject_dec_refcnt(ds, 2)), -L4_EINVAL);
  l4re_util_cap_free_um(ds);
  EXPECT_EQ(l4_error(l4_kobject_dec_refcnt(gate_, 1)), 0);
  EXPECT_EQ(call(query_words("l4re"), nullptr), 0) << "the gate still serves";
}

}  // namespace
