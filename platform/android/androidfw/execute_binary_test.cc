// Programs run with their arguments as given (no shell reads them), and
// their status and both outputs come back whole.
#include "androidfw/execute_binary.h"

#include <gtest/gtest.h>

namespace android::util {
namespace {

TEST(ExecuteBinaryTest, RunsWithArgumentVector) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool started;
    int status;
    std::string out;
    std::string err_start;
  };
  // The 200000-byte case exceeds Linux's default pipe capacity of 65536 bytes, so it finishes only
  // if output is drained while the program is still running.
  const Case cases[] = {
      {"arguments reach the program untouched", {"/bin/echo", "a;b", "$(x)", "*"}, true, 0,
       "a;b $(x) *\n", ""},
      {"exit status and stderr", {"/bin/ls", "/no/such/path"}, true, 2, "", "/bin/ls: "},
      {"output larger than a pipe", {"/usr/bin/head", "-c", "200000", "/dev/zero"}, true, 0,
       std::string(200000, '\0'), ""},
      {"missing program", {"/no/such/program"}, false, 0, "", ""},
      {"no arguments", {}, false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ExecuteBinaryResult> result = ExecuteBinary(c.argv);
    // The assertion stops the test on a mismatch, so the dereferences below cannot reach an empty
    // optional.
    ASSERT_EQ(result.has_value(), c.started);
    if (!c.started) continue;
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->stdout_str, c.out);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check; the rest of the message is left uncompared.
    EXPECT_EQ(result->stderr_str.rfind(c.err_start, 0), 0u) << result->stderr_str;
  }
}

}  // namespace
}  // namespace android::util
