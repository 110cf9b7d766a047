// The status files read back what their writers wrote, and the files as the writers wrote them
// before the version line; anything less than a whole status is no answer.
#include "status_file.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace {

TEST(StatusFile, TheSendersReadsBackWhatItWroteAndTheFormerFormat) {
  ScopedTempDir dir;
  SenderStatus written;
  written.created = 1, written.createdBefore = 2, written.rejected = 3, written.kept = 4;
  written.unrecorded = 5, written.updated = 6, written.updatesKept = 7;
  written.updatesRefused = 8, written.updatesGone = 9, written.updatesUnrecorded = 10;
  written.statesRead = 11, written.statesUnread = 1;
  std::string err;
  ASSERT_TRUE(writeSenderStatus("s", written, &err)) << err;
  EXPECT_EQ(slurp("s"),
            "VERSION=2\nCREATED=1\nCREATED_BEFORE=2\nREJECTED=3\nKEPT=4\nUNRECORDED=5\nUPDATED=6\n"
            "UPDATES_KEPT=7\nUPDATES_REFUSED=8\nUPDATES_GONE=9\nUPDATES_UNRECORDED=10\n"
            "STATES_READ=11\nSTATES_UNREAD=1\n");
  SenderStatus read;
  ASSERT_TRUE(readSenderStatus("s", &read));
  EXPECT_EQ(read.unrecorded, 5);
  EXPECT_EQ(read.updatesUnrecorded, 10);
  EXPECT_EQ(read.statesUnread, 1);

  const std::string five = "CREATED=1\nCREATED_BEFORE=2\nREJECTED=0\nKEPT=3\nUNRECORDED=0\n";
  const std::string updates =
      "UPDATED=1\nUPDATES_KEPT=0\nUPDATES_REFUSED=0\nUPDATES_GONE=0\nUPDATES_UNRECORDED=0\n";
  const struct {
    const char* what;
    std::string text;  // "-": no file
    bool whole;
  } cases[] = {
      {"the former format", five + updates, true},
      {"the former format before the ticket updates: they read as 0", five, true},
      {"other lines do not count", "# counts\n" + five + "NOTE=x\nlower=1\n", true},
      {"no file", "-", false},
      {"a count missing", "CREATED=1\nCREATED_BEFORE=2\n", false},
      {"an update count missing from version 1", "VERSION=1\n" + five, false},
      {"version 1, before the read-back: it reads as 0", "VERSION=1\n" + five + updates, true},
      {"a read-back count missing from version 2", "VERSION=2\n" + five + updates, false},
      {"a count twice", five + "KEPT=1\n", false},
      {"not a whole number", "CREATED=1 \nCREATED_BEFORE=2\nREJECTED=0\nKEPT=3\nUNRECORDED=0\n",
       false},
      {"a negative count", "CREATED=-1\nCREATED_BEFORE=2\nREJECTED=0\nKEPT=3\nUNRECORDED=0\n",
       false},
      {"a version these readers do not know",
       "VERSION=3\n" + five + updates + "STATES_READ=0\nSTATES_UNREAD=0\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -f s");
    if (c.text != "-") spit("s", c.text);
    SenderStatus s;
    s.created = 99;
    EXPECT_EQ(readSenderStatus("s", &s), c.whole);
    if (c.whole) {
      EXPECT_EQ(s.created, 1);
      EXPECT_EQ(s.kept, 3);
      EXPECT_EQ(s.updated, c.text.find("UPDATED=1") != std::string::npos ? 1 : 0);
    } else {
      EXPECT_EQ(s.created, 99);  // left as it was
    }
  }
}

TEST(StatusFile, AccountmapsNamesEachAuthorOnALineOfItsOwn) {
  ScopedTempDir dir;
  AccountStatus written;
  written.defects = 4, written.unassigned = 3, written.unknownAuthors = 3;
  written.unknown = {"Dana Nobody", "Two\nLines", ""};
  std::string err;
  ASSERT_TRUE(writeAccountStatus("a", written, &err)) << err;
  EXPECT_EQ(slurp("a"),
            "VERSION=1\nDEFECTS=4\nUNASSIGNED=3\nUNKNOWN_AUTHORS=3\nUNKNOWN=Dana Nobody\n"
            "UNKNOWN=Two Lines\n");
  AccountStatus read;
  ASSERT_TRUE(readAccountStatus("a", &read));
  EXPECT_EQ(read.unassigned, 3);
  EXPECT_EQ(read.unknown, (std::vector<std::string>{"Dana Nobody", "Two Lines"}));

  // As accountmap wrote it before the version line.
  spit("a", "DEFECTS=1\nUNASSIGNED=1\nUNKNOWN_AUTHORS=1\nUNKNOWN=Pat=O'Brien\n");
  ASSERT_TRUE(readAccountStatus("a", &read));
  EXPECT_EQ(read.unknown, std::vector<std::string>{"Pat=O'Brien"});
  spit("a", "DEFECTS=1\nUNKNOWN_AUTHORS=1\n");
  EXPECT_FALSE(readAccountStatus("a", &read));
}

}  // namespace
