/*
 * Runs real shell commands to check the capture of output, the statuses and the quoting.
 */
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>

#include "testing/test_util.h"

namespace {

TEST(Exec, CapturesOutputAsItCame) {
  EXPECT_EQ(exec("true"), "");
  EXPECT_EQ(exec("printf abc"), "abc");
  EXPECT_EQ(exec("printf 'a\\nb\\n'"), "a\nb\n");
  // Longer than the 128-byte buffer in exec, so several reads must be joined without loss.
  const std::string longLine(1000, 'z');
  EXPECT_EQ(exec("printf %s " + longLine), longLine);
  // Standard error is not captured; a missing command still counts as started.
  EXPECT_EQ(exec("echo oops >&2; printf out"), "out");
  EXPECT_EQ(exec("no-such-command-here 2>/dev/null"), "");
}

TEST(ExecStatus, GivesTheWholeOutputAndTheStatus) {
  std::string out;
  EXPECT_EQ(execStatus("printf 'a\\0b'; exit 3", &out), 3);
  // The length is given because the literal alone would end at the NUL.
  EXPECT_EQ(out, std::string("a\0b", 3));
  EXPECT_EQ(execStatus("printf x", &out), 0);
  EXPECT_EQ(out, "x");
  // $$ is the shell itself, so the signal ends the very process that pclose waits for.
  EXPECT_EQ(execStatus("kill -TERM $$", &out), 128 + SIGTERM);
  EXPECT_EQ(execStatus("no-such-command-here 2>/dev/null", &out), 127);
}

TEST(ShellQuote, SurvivesTheShell) {
  const char* nasty[] = {"plain",       "it's", "a b", "$(touch pwned)", "`id`", "\"q\"",
                         "back\\slash", "'",    "",    "*?[x]",          "-n"};
  ScopedTempDir dir;
  for (const char* s : nasty) {
    EXPECT_EQ(exec("printf %s " + shellQuote(s)), s);
  }
  // The file would exist had the shell run the substitution.
  EXPECT_FALSE(exists("pwned"));
}

}  // namespace
