/*
 * Checks output limits, exit codes and argument passing of the program runner by starting real
 * programs, and the integer check of device_node.h against a table.
 */
#include "factory_support/program_runner.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "factory_support/device_node.h"

namespace factory {
namespace {

TEST(ProgramRunner, CapturesLinesBelowTheBufferSize) {
  struct Case {
    const char* what;
    const char* script;
    size_t size;
    std::string out;
    int exit_code;
  };
  const Case cases[] = {
      {"everything fits", "printf 'ab\\ncd\\n'", 4096, "ab\ncd\n", 0},
      {"the line that would reach the size ends the reading", "printf 'ab\\ncd\\nef\\n'", 6,
       "ab\n", 0},
      {"a line that reaches exactly size - 1 is kept", "printf 'ab\\ncd\\n'", 7, "ab\ncd\n", 0},
      {"the exit code is kept", "echo x; exit 3", 4096, "x\n", 3},
      {"stderr is not captured", "echo e >&2; echo o", 4096, "o\n", 0},
  };
  for (const Case& c : cases) {
    // c.what is attached to the checks so that a failure names its table row.
    auto got = CaptureProgram({"/bin/sh", "-c", c.script}, c.size);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->text, c.out) << c.what;
    ASSERT_TRUE(WIFEXITED(got->status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(got->status), c.exit_code) << c.what;
  }
}

TEST(ProgramRunner, WordsReachTheProgramVerbatimWithoutAShell) {
  // A shell would expand the substitution and run the pipe. Getting the same text back shows that
  // printf received it as one argument.
  const std::string word = "$(echo injected); echo second | cat";
  auto got = CaptureProgram({"printf", "%s", word}, 4096);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, word);

  // Both streams share one pipe and the shell writes them in turn, so their order is fixed.
  auto merged = CaptureProgramBytes({"/bin/sh", "-c", "echo a; echo b >&2"}, 32768, true);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->text, "a\nb\n");

  // The fork succeeds and only the exec fails, so the result is a status with exit code 127, not
  // nullopt.
  auto missing = RunProgram({"/nonexistent/program"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(WEXITSTATUS(*missing), 127);
}

TEST(DeviceNode, DecimalIntegers) {
  // The last entry has 19 digits, one over the limit; numbers of up to 18 digits fit in 64 bits.
  const std::pair<const char*, bool> cases[] = {
      {"0", true},   {"20000", true}, {"-5", true},      {"", false},
      {"-", false},  {"12a", false},  {"1;reboot", false}, {" 1", false},
      {"0x10", false}, {"1234567890123456789", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(IsDecimalInteger(text), ok) << text;
}

}  // namespace
}  // namespace factory
