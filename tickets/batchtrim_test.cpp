// End-to-end tests of batchtrim: the separator comma goes, everything else stays.
#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "testing/test_util.h"

namespace {

const std::string kBatchtrim = BATCHTRIM_BIN;

class BatchtrimTest : public TempDirTest {};

struct TrimCase {
  const char* what;
  std::string input;
  std::string output;
};

TEST_F(BatchtrimTest, RemovesTheThirdCharacterFromTheEndOnlyWhenItIsAComma) {
  // Position alone decides: in "ab,cd" the comma is at index 5 - 3 = 2 and goes, in ",ij" it is at
  // index 0 and goes too. The lone "," belongs to a line too short to be trimmed, so it stays.
  const TrimCase cases[] = {
      {"three issues: only the last separator goes",
       R"({"issueUpdates":[{"a":1},{"b":{"c":2}},{"d":"x,]}"},]})",
       R"({"issueUpdates":[{"a":1},{"b":{"c":2}},{"d":"x,]}"}]})"},
      {"a line end at the very end yields no further line", "{\"issueUpdates\":[{\"a\":1},]}\n",
       R"({"issueUpdates":[{"a":1}]})"},
      {"several lines are joined, each losing its comma", "ab,cd\nef,gh\n,ij", "abcdefghij"},
      {"the payload without issues stays valid", R"({"issueUpdates":[]})",
       R"({"issueUpdates":[]})"},
      {"a trimmed payload is left alone", R"({"issueUpdates":[{"a":1}]})",
       R"({"issueUpdates":[{"a":1}]})"},
      {"lines shorter than three characters are kept", "\n\nab\n,\nxy,zz", "ab,xyzz"},
      {"an empty file stays empty", "", ""},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.what);
    spit("jj.txt", c.input);
    const RunResult r = run(shellQuote(kBatchtrim));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp("jj.txt"), c.output);
  }
}

TEST_F(BatchtrimTest, ThreeIssuesBecomeJsonAndASecondTrimChangesNothing) {
  spit("jj.txt",
       R"({"issueUpdates":[{"update":{},"n":1},{"update":{},"n":2},{"update":{},"n":3},]})");
  ASSERT_EQ(run(shellQuote(kBatchtrim)).status, 0);
  // jq refuses a comma before "]", so the numbers come out only when the trim has worked.
  EXPECT_EQ(run("jq -c '[.issueUpdates[].n]' jj.txt").out, "[1,2,3]\n");
  const std::string once = slurp("jj.txt");
  // The text now ends in "}]}", so the third character from the end is a brace and the second pass
  // finds no comma.
  ASSERT_EQ(run(shellQuote(kBatchtrim)).status, 0);
  EXPECT_EQ(slurp("jj.txt"), once);
}

TEST_F(BatchtrimTest, MissingPayloadLeavesAnEmptyFile) {
  ASSERT_FALSE(exists("jj.txt"));
  // batchtrim does not look at readFile's result: the text stays empty and the write still creates
  // the file.
  EXPECT_EQ(run(shellQuote(kBatchtrim)).status, 0);
  EXPECT_TRUE(exists("jj.txt"));
  EXPECT_EQ(slurp("jj.txt"), "");
}

TEST_F(BatchtrimTest, APayloadThatCannotBeWrittenIsNamedWithItsReason) {
  // A directory in the payload's place cannot be replaced by a file.
  spit("jj.txt/keep", "k");
  // Without a results.xml issuebatch builds the empty list and still reaches its write, the step
  // tested here for both programs.
  for (const char* program : {ISSUEBATCH_BIN, BATCHTRIM_BIN}) {
    SCOPED_TRACE(program);
    const RunResult r = run(shellQuote(program) + " 2>err.txt");
    EXPECT_EQ(r.status, 1);
    // The messages open with the bare program name, so the directories are cut off; without a
    // slash, npos + 1 wraps to 0 and the whole string stays.
    const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
    EXPECT_EQ(slurp("err.txt"), name + ": cannot write jj.txt: Is a directory\n");
    EXPECT_EQ(slurp("jj.txt/keep"), "k");
  }
}

}  // namespace
