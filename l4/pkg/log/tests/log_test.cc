// Each case runs in a child process (the boot flags and the threshold cache
// are per task) whose standard output is read back through a pipe.
// Encrypted fields are decoded with base64 and the kernel's transform.
#include <gtest/gtest.h>
#include <l4/host/log_value_cipher.h>
#include <l4/sys/boot_flags.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "qv_pf_log.h"
#include "trlog.h"

namespace {

constexpr l4_uint32_t kEnc = TEE_BOOT_FLAGS_LOG_ENC;
// Places t in bits 2-4 of the flags word: threshold(3) is 12.
l4_uint32_t threshold(unsigned t) { return t << 2; }

// Returns what body printed. The pipe is read to its end before waiting for the child, so a child
// with much output cannot block on a full pipe.
std::string run(l4_uint32_t flags, std::function<void()> body) {
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  // Text still buffered at the fork would be copied into the child and turn up in the captured
  // output.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // Descriptor 1 now leads to the pipe, so the child's stdout needs no change in the code under
    // test.
    dup2(p[1], 1);
    // Set after the fork, so the parent and the other cases keep their own flags.
    l4host_set_boot_flags(flags);
    body();
    fflush(stdout);
    // Leaves without running exit handlers inherited from the test program; that also skips the
    // stdio flush, hence the explicit one before it.
    _exit(0);
  }
  // While the parent held this write end open, read would not report the end of the output.
  close(p[1]);
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof(buf))) > 0) out.append(buf, size_t(n));
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // The marker makes the text comparison fail even if the child printed the expected line before
  // it died.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) out += "<child failed>";
  return out;
}

// Maps a base64 character to its 6-bit value, or to -1 outside the alphabet; the caller handles
// '=' before asking.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Replaces each "{#base64#}" by "<plain>", decoding with the key; a field
// whose text is not well-formed base64 becomes "<?>".
std::string decode(std::string const &line, uint8_t const *key = nullptr) {
  static uint8_t const zero[L4HOST_LOG_KEY_SIZE] = {};
  if (!key) key = zero;
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    size_t open = line.find("{#", i);
    // An opening marker without a closing one ends the loop with i unchanged, so the remaining
    // text is returned as it stands.
    if (open == std::string::npos) break;
    size_t close = line.find("#}", open + 2);
    if (close == std::string::npos) break;
    out += line.substr(i, open - i);
    std::string b = line.substr(open + 2, close - open - 2);
    std::string bytes;
    bool ok = b.size() % 4 == 0;
    for (size_t k = 0; ok && k < b.size(); k += 4) {
      int v[4];
      // Padding counts as zero bits here; the '=' tests below keep the bytes it stands for out of
      // the result.
      for (int j = 0; j < 4; ++j) v[j] = b[k + j] == '=' ? 0 : b64_value(b[k + j]);
      if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) ok = false;
      // Four 6-bit values make 24 bits, read back as three bytes from the top: "TQ==" gives 77 and
      // two bytes that are dropped.
      uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
      bytes += char(w >> 16);
      if (b[k + 2] != '=') bytes += char(w >> 8);
      if (b[k + 3] != '=') bytes += char(w);
    }
    if (ok) {
      std::string plain(bytes.size(), '\0');
      // Applied to the ciphertext this yields the plain text; the length stays the same.
      l4host_log_value_transform(key, reinterpret_cast<uint8_t const *>(bytes.data()),
                                 reinterpret_cast<uint8_t *>(&plain[0]), bytes.size());
      out += "<" + plain + ">";
    } else {
      out += "<?>";
    }
    i = close + 2;
  }
  return out + line.substr(i);
}

// One line or more of output, exactly.
struct Output_case {
  char const *what;
  l4_uint32_t flags;
  std::function<void()> body;
  std::string expect;
};

void expect_outputs(std::initializer_list<Output_case> cases) {
  for (auto const &c : cases) {
    // Names the case in a failure message, as the cases share one EXPECT_EQ.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.flags, c.body), c.expect);
  }
}

TEST(LogMsg, LevelsPrefixesAndCutLines) {
  // One line over the 196-character limit and one exactly on it: both come out as 195 letters and
  // a newline.
  std::string const long200(200, 'a');
  std::string const exact196(196, 'b');
  // The bit-mask case sets 0xE0000003 besides threshold 2: the low byte 0x0B shifted right by two
  // is 2, and the high bits are masked off. Threshold 6 lies above the error level 5, so even
  // errors are dropped.
  expect_outputs({
      {"level equal to the threshold prints", threshold(3), [] { log_msg(2, 3, "share mem done(size:%x)\n", 0x1000); },
       "share mem done(size:1000)\n"},
      {"level below the threshold is dropped", threshold(3), [] { log_msg(2, 2, "part_total:%x\n\n", 5); }, ""},
      {"threshold 0 prints level 1", threshold(0), [] { log_msg_level1("one\n"); }, "one\n"},
      {"threshold 6 prints nothing", threshold(6), [] { log_msg(2, 5, "error\n"); }, ""},
      {"only bits 2-4 count", threshold(2) | 0xE0000003u, [] { log_msg(2, 2, "d\n"); }, "d\n"},
      {"error prefix", threshold(2),
       [] { log_msg(2, 5, "[%s:%d/%s] <err> %sopen failed %d\n", "main.cc", 12, "main", "", -5); },
       "[main.cc:12/main] <err> open failed -5\n"},
      {"a 200-character line keeps 195 and a newline", threshold(0),
       [&] { log_msg(2, 5, "%s", long200.c_str()); }, std::string(195, 'a') + "\n"},
      {"a 196-character line ends in a newline", threshold(0),
       [&] { log_msg(2, 5, "%s", exact196.c_str()); }, std::string(195, 'b') + "\n"},
      {"percent signs are never read again", threshold(0), [] { log_msg(2, 5, "%s %% %s\n", "100%d", "%n"); },
       "100%d % %n\n"},
      {"where message shortens after pkg/", threshold(0),
       [] { log_where_msg("/src/l4/pkg/qVsst/x.cc", 7, "f", "v=%d", 3); }, "qVsst/x.cc:7:f():\nv=3\n"},
      {"func message", threshold(0), [] { log_func_msg("run", "n=%d", 4); }, "run(): n=4\n"},
  });
}

// Covers both ways to plain output, the boot bit being clear and the task switch being set.
// Precision and %f work here because vsnprintf does the formatting.
TEST(QvPfLog, PlainOutputEqualsTheStandardFormatter) {
  std::string const long600(600, 'z');
  expect_outputs({
      {"encryption bit clear", threshold(2), [] { qv_pf_log_msg(3, "x=%d %s %5.2f\n", 42, "s", 1.5); },
       "x=42 s  1.50\n"},
      {"switch set", threshold(2) | kEnc,
       [] {
         // Changed in the child process, so the switch is still zero for later cases.
         __quiloft_disable_log_enc_flag = 1;
         qv_pf_log_msg(5, "[%s:%d/%s]<err>%sbad\n", "a.cc", 3, "f", "");
       },
       "[a.cc:3/f]<err>bad\n"},
      {"cut at 511 characters", threshold(0), [&] { qv_pf_log_msg(5, "%s", long600.c_str()); },
       std::string(511, 'z')},
      {"below the threshold", threshold(4), [] { qv_pf_log_msg(3, "milestone\n"); }, ""},
      {"the threshold is read once", threshold(5),
       [] {
         // Even a dropped line loads the threshold cache, here with 5.
         qv_pf_log_msg(4, "dropped\n");
         l4host_set_boot_flags(threshold(0));
         qv_pf_log_msg(4, "still dropped\n");
         // Level 4 passes now because log_msg reads the lowered flags, while the line before it
         // was still judged by the cached 5.
         log_msg(2, 4, "log_msg reads it each time\n");
       },
       "log_msg reads it each time\n"},
  });
}

// decode puts angle brackets around a decrypted field, so text outside them was printed in the
// clear. The null string shows as "<<null>>" because its replacement text has brackets of its own.
TEST(QvPfLog, EncryptedFieldsDecodeToTheArguments) {
  // Lies on the far side of the string limit, so 123 characters survive; the 100-character string
  // below passes whole.
  std::string const s200(200, 'q');
  std::string const s100(100, 'r');
  struct Case {
    char const *what;
    std::function<void()> body;
    std::string decoded;
  } const cases[] = {
      {"decimal", [] { qv_pf_log_msg(3, "x=%d\n", 42); }, "x=<42>\n"},
      {"negative sign stays plain", [] { qv_pf_log_msg(3, "%d", -5); }, "-<5>"},
      {"plus and space signs", [] { qv_pf_log_msg(3, "%+d|% d", 3, 4); }, "+<3>| <4>"},
      {"character stays plain", [] { qv_pf_log_msg(3, "%c%5c", 'A', 'B'); }, "AB"},
      {"null string", [] { qv_pf_log_msg(3, "%s", static_cast<char *>(nullptr)); }, "<<null>>"},
      {"empty string gives no field", [] { qv_pf_log_msg(3, "[%s]", ""); }, "[]"},
      {"long string cut to 123", [&] { qv_pf_log_msg(3, "%s", s200.c_str()); }, "<" + std::string(123, 'q') + ">"},
      {"100-character string whole", [&] { qv_pf_log_msg(3, "%s", s100.c_str()); }, "<" + s100 + ">"},
      {"unknown conversion takes no argument", [] { qv_pf_log_msg(3, "%f%d", 7); }, "%f<7>"},
      {"error prefix arguments are encrypted", [] { qv_pf_log_msg(5, "[%s:%d/%s]<err>%sboom\n", "m.cc", 7, "fn", ""); },
       "[<m.cc>:<7>/<fn>]<err>boom\n"},
      {"hex with prefix", [] { qv_pf_log_msg(3, "%#x %#X %x", 255u, 255u, 0u); }, "0x<ff> 0X<FF> <0>"},
      {"64-bit and narrowed values", [] { qv_pf_log_msg(3, "%lld %hhd %hu %hhx", 1LL << 40, 300, 70000, 0x1FF); },
       "<1099511627776> <44> <4464> <ff>"},
      {"unsigned", [] { qv_pf_log_msg(3, "%u", 4294967295u); }, "<4294967295>"},
      {"percent", [] { qv_pf_log_msg(3, "100%%\n"); }, "100%\n"},
      {"format ending inside a conversion", [] { qv_pf_log_msg(3, "a%d b%", 1); }, "a<1> b"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // Level 3 passes threshold 2, so what is tested is the encrypted form and not the filter.
    EXPECT_EQ(decode(run(threshold(2) | kEnc, c.body)), c.decoded);
  }
}

// Checks lengths, which decoding would hide, since padding depends on the size of the encrypted
// field. In "%5.2d" the digits join to width 52, and 52 less the 8-character field leaves 44
// spaces. "%010s" pads its 8 characters with two spaces, not zeros.
TEST(QvPfLog, FieldLengthsAndPadding) {
  struct Case {
    char const *what;
    std::function<void()> body;
    std::string shape;  // the line with every field's base64 text replaced by B
  } const cases[] = {
      {"two ciphertext bytes make four base64 characters", [] { qv_pf_log_msg(3, "x=%d\n", 42); }, "x={#BBBB#}\n"},
      {"null string: 6 bytes, 8 characters", [] { qv_pf_log_msg(3, "%s", static_cast<char *>(nullptr)); },
       "{#BBBBBBBB#}"},
      {"width pads with spaces before", [] { qv_pf_log_msg(3, "%12d|", 42); }, "    {#BBBB#}|"},
      {"left-justified pads after", [] { qv_pf_log_msg(3, "%-12d|", 42); }, "{#BBBB#}    |"},
      {"zero padding after the sign", [] { qv_pf_log_msg(3, "%013d", -42); }, "-0000{#BBBB#}"},
      {"digits after a dot add to the width", [] { qv_pf_log_msg(3, "%5.2d|", 1); }, std::string(44, ' ') + "{#BBBB#}|"},
      {"strings never zero-pad", [] { qv_pf_log_msg(3, "%010s", "ab"); }, "  {#BBBB#}"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = run(threshold(2) | kEnc, c.body);
    std::string shape;
    bool in_field = false;
    for (size_t i = 0; i < out.size(); ++i) {
      if (!in_field && out.compare(i, 2, "{#") == 0) {
        shape += "{#";
        // Steps over the second character of the marker, which has just been copied.
        ++i;
        in_field = true;
      } else if (in_field && out.compare(i, 2, "#}") == 0) {
        shape += "#}";
        ++i;
        in_field = false;
      } else {
        // Base64 padding inside a field also becomes B, so the count is the full encoded length.
        shape += in_field ? 'B' : out[i];
      }
    }
    EXPECT_EQ(shape, c.shape);
  }
}

TEST(QvPfLog, KeepsRegistersAndUsesTheTasksLogKey) {
  uint8_t key[L4HOST_LOG_KEY_SIZE];
  // Fills the key with distinct steps, 1, 8, 15 and so on; the child inherits the array through
  // the fork, and the parent keeps the same bytes for decoding.
  for (unsigned i = 0; i < sizeof(key); ++i) key[i] = uint8_t(i * 7 + 1);
  std::string out = run(threshold(2) | kEnc, [&] {
    l4_msg_regs_t *mr = l4_utcb_mr();
    // The request carries the operation, the key's address and its length, which is why the
    // message tag announces three words.
    mr->mr[0] = L4_TASK_SET_LOG_KEY_OP;
    mr->mr[1] = reinterpret_cast<l4_umword_t>(key);
    mr->mr[2] = sizeof(key);
    l4_ipc_call(L4_BASE_TASK_CAP, l4_utcb(), l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER);
    // Filled after the key call, which used these registers itself. Encrypting a value overwrites
    // the same five, so they must come back as 0x5A00 to 0x5A04.
    for (unsigned i = 0; i < 5; ++i) mr->mr[i] = 0x5A00 + i;
    qv_pf_log_msg(3, "v=%s n=%d\n", "secret", 1234);
    // A changed register is reported on stdout, which lands in the captured text and breaks the
    // comparison below.
    for (unsigned i = 0; i < 5; ++i)
      if (mr->mr[i] != 0x5A00 + i) printf("register %u changed\n", i);
  });
  EXPECT_EQ(decode(out, key), "v=<secret> n=<1234>\n");
  // Decoding without the key must not give the message, which shows that the key set by the child
  // was the one used.
  EXPECT_NE(decode(out), "v=<secret> n=<1234>\n");
  // The raw output is searched too, so the value must not also appear in the clear.
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

// The count covers the encrypted form: "abc" gives 3, then the one-digit field adds 4 base64
// characters and 4 marker characters, giving 11.
TEST(QvPfLog, PercentNStoresTheCount) {
  std::string out = run(threshold(2) | kEnc, [] {
    int n = -1;
    // Starts with all bits set, so a store that missed the upper half would not read back as 11.
    long long big = -1;
    qv_pf_log_msg(3, "abc%n%d%lln\n", &n, 5, &big);
    printf("%d %lld\n", n, big);
  });
  // decode shrinks the field to "<5>", but the counts were printed as plain text and still show
  // the undecoded lengths.
  EXPECT_EQ(decode(out), "abc<5>\n3 11\n");
}

}  // namespace
