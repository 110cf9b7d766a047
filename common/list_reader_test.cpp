/*
 * Runs ListReader over small files in a scratch directory and compares the lines it hands out with
 * the exact text written, including the cases that yield no line at all.
 */
#include "list_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_util.h"

namespace {

std::vector<std::string> readAll(const std::string& path) {
  ListReader reader(path);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(&line)) lines.push_back(line);
  return lines;
}

TEST(ListReader, SplitsLinesAcrossReadChunks) {
  ScopedTempDir dir;
  // Long enough that lines straddle the reader's chunk boundary; the last one has no line feed.
  const std::string longLine(1500000, 'x');
  // Reads of 1048576 bytes end inside both long lines, so each is put together from two reads. The
  // "\r" stays in its line.
  const std::string text = "a\n\n" + longLine + "\nb\r\n" + longLine + "y";
  spit("list.xml", text);
  const std::vector<std::string> want = {"a", "", longLine, "b\r", longLine + "y"};
  EXPECT_EQ(readAll("list.xml"), want);
  EXPECT_EQ(slurp("list.xml"), text);

  spit("nl.xml", "one\n");
  EXPECT_EQ(readAll("nl.xml"), std::vector<std::string>{"one"});
  spit("empty.xml", "");
  EXPECT_TRUE(readAll("empty.xml").empty());
}

TEST(ListReader, MissingOrUnreadableListHasNoLines) {
  ScopedTempDir dir;
  ListReader missing("missing.xml");
  EXPECT_EQ(missing.sizeHint(), 0u);
  std::string line = "kept";
  EXPECT_FALSE(missing.next(&line));
  EXPECT_FALSE(exists("missing.xml"));
  // A directory opens read-only without error; the read that follows is what fails.
  spit("adir/x", "");
  EXPECT_TRUE(readAll("adir").empty());
}

}  // namespace
