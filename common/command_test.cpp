/*
 * Checks the command runners, shell quoting, date stamps and file helpers against a real shell and
 * real files. The file tests work with relative names in a scratch directory, so a directory
 * listing shows whether a temporary file was left behind. Failure cases check the error text as
 * well as the old content.
 */
#include "command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "testing/test_util.h"

namespace {

TEST(Exec, CapturesOutputAsItCame) {
  EXPECT_EQ(exec("true"), "");
  EXPECT_EQ(exec("printf abc"), "abc");
  EXPECT_EQ(exec("printf 'a\\nb\\n'"), "a\nb\n");
  // Longer than exec's 128-byte buffer, so the pieces must be joined without loss.
  const std::string longLine(1000, 'z');
  EXPECT_EQ(exec("printf %s " + longLine), longLine);
  // Standard error is not captured; a missing command still counts as started.
  EXPECT_EQ(exec("echo oops >&2; printf out"), "out");
  EXPECT_EQ(exec("no-such-command-here 2>/dev/null"), "");
}

TEST(ExecStatus, GivesTheWholeOutputAndTheStatus) {
  std::string out;
  // The NUL in the middle shows that the output is taken by length and not as a C string.
  EXPECT_EQ(execStatus("printf 'a\\0b'; exit 3", &out), 3);
  EXPECT_EQ(out, std::string("a\0b", 3));
  EXPECT_EQ(execStatus("printf x", &out), 0);
  EXPECT_EQ(out, "x");
  // $$ is the shell's own process id, so the shell itself dies from the signal.
  EXPECT_EQ(execStatus("kill -TERM $$", &out), 128 + SIGTERM);
  // The shell did start, so the answer is its own 127 for a command not found, not -1.
  EXPECT_EQ(execStatus("no-such-command-here 2>/dev/null", &out), 127);
}

TEST(ShellQuote, SurvivesTheShell) {
  const char* nasty[] = {"plain",       "it's", "a b", "$(touch pwned)", "`id`", "\"q\"",
                         "back\\slash", "'",    "",    "*?[x]",          "-n"};
  ScopedTempDir dir;
  for (const char* s : nasty) {
    // printf %s adds no line end, so the output must equal the text exactly. Had $(touch pwned)
    // been run, the file checked for below would exist.
    EXPECT_EQ(exec("printf %s " + shellQuote(s)), s);
  }
  EXPECT_FALSE(exists("pwned"));
}

TEST(DateStamps, Formats) {
  // Local time decides the day, so the zone is fixed before formatting a known moment.
  setenv("TZ", "UTC", 1);
  const std::time_t march5 = 1709640000;  // 2024-03-05 12:00:00 UTC
  EXPECT_EQ(formatLocalTime(march5, "%d-%m-%Y"), "05-03-2024");
  EXPECT_EQ(formatLocalTime(march5, "%d%m%Y"), "05032024");
  // Today's date changes, so only the length is checked.
  EXPECT_EQ(DateTime().size(), 10u);
  EXPECT_EQ(currentDT().size(), 8u);
}

TEST(Write, ReplacesWholeFileAndLeavesNoTemp) {
  ScopedTempDir dir;
  ASSERT_TRUE(write("f.txt", "a much longer old content\n"));
  // Empty text must leave an empty file, not the old content or no file.
  ASSERT_TRUE(write("f.txt", ""));
  EXPECT_TRUE(exists("f.txt"));
  EXPECT_EQ(slurp("f.txt"), "");
  ASSERT_TRUE(write("f.txt", "new"));
  EXPECT_EQ(slurp("f.txt"), "new");
  EXPECT_EQ(run("ls -A").out, "f.txt\n");
}

TEST(Write, FailureKeepsOldFileAndLeavesNoTemp) {
  ScopedTempDir dir;
  // The rename fails: a directory stands where the file should go.
  spit("target/inside", "old");
  std::string err;
  EXPECT_FALSE(write("target", "new", &err));
  // The message names the target the caller asked for, not the temporary file.
  EXPECT_EQ(err, "target: Is a directory");
  EXPECT_EQ(slurp("target/inside"), "old");
  EXPECT_EQ(run("ls -A").out, "target\n");
  // The temp file cannot even be made.
  EXPECT_FALSE(write("no-such-dir/f.txt", "new", &err));
  EXPECT_EQ(err, "no-such-dir/f.txt: No such file or directory");
  EXPECT_FALSE(exists("no-such-dir"));
}

TEST(AppendFile, GrowsAndCreates) {
  ScopedTempDir dir;
  ASSERT_TRUE(appendFile("list.xml", "one\n"));
  ASSERT_TRUE(appendFile("list.xml", ""));
  ASSERT_TRUE(appendFile("list.xml", "two\n"));
  EXPECT_EQ(slurp("list.xml"), "one\ntwo\n");
  std::string err;
  EXPECT_FALSE(appendFile("no-such-dir/list.xml", "x", &err));
  EXPECT_EQ(err, "no-such-dir/list.xml: No such file or directory");
}

TEST(AppendLines, KeepsALastLineWithoutItsLineEnd) {
  ScopedTempDir dir;
  spit("list.xml", "one\ntwo\n<error seeded=\"by hand\"/>");
  // Empty text must not add the missing line end either.
  ASSERT_TRUE(appendLines("list.xml", ""));
  EXPECT_EQ(slurp("list.xml"), "one\ntwo\n<error seeded=\"by hand\"/>");
  ASSERT_TRUE(appendLines("list.xml", "three\n"));
  EXPECT_EQ(slurp("list.xml"), "one\ntwo\n<error seeded=\"by hand\"/>\nthree\n");
  ASSERT_TRUE(appendLines("new.xml", "a\n"));
  ASSERT_TRUE(appendLines("new.xml", ""));
  EXPECT_EQ(slurp("new.xml"), "a\n");
}

TEST(ReadFile, MissingFileFails) {
  ScopedTempDir dir;
  std::string text = "untouched";
  EXPECT_FALSE(readFile("missing", &text));
  // The output string is assigned only after a complete read.
  EXPECT_EQ(text, "untouched");
}

}  // namespace
