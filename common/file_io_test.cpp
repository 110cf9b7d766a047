#include "file_io.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace {

TEST(Write, ReplacesWholeFileAndLeavesNoTemp) {
  ScopedTempDir dir;
  ASSERT_TRUE(write("f.txt", "a much longer old content\n"));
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
  EXPECT_EQ(text, "untouched");
}

}  // namespace
