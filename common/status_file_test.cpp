// The status files read back what their writers wrote, and the files as the writers wrote them
// before the version line; anything less than a whole status is no answer.
#include "status_file.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace {

TEST(StatusFile, TheSendersReadsBackWhatItWroteAndTheFormerFormat) {
  ScopedTempDir dir;
  SenderStatus written;
  // The values 1 to 11 differ, so a count written under another's key would show; statesUnread is
  // a 0 or 1 flag.
  written.created = 1, written.createdBefore = 2, written.rejected = 3, written.kept = 4;
  written.unrecorded = 5, written.updated = 6, written.updatesKept = 7;
  written.updatesRefused = 8, written.updatesGone = 9, written.updatesUnrecorded = 10;
  written.statesRead = 11, written.statesUnread = 1;
  std::string err;
  ASSERT_TRUE(writeSenderStatus("s", written, &err)) << err;
  // The whole text is compared because the reader looks keys up by name and would not notice a
  // changed order.
  EXPECT_EQ(slurp("s"),
            "VERSION=2\nCREATED=1\nCREATED_BEFORE=2\nREJECTED=3\nKEPT=4\nUNRECORDED=5\nUPDATED=6\n"
            "UPDATES_KEPT=7\nUPDATES_REFUSED=8\nUPDATES_GONE=9\nUPDATES_UNRECORDED=10\n"
            "STATES_READ=11\nSTATES_UNREAD=1\n");
  SenderStatus read;
  ASSERT_TRUE(readSenderStatus("s", &read));
  // One count from each format: UNRECORDED from 0, UPDATES_UNRECORDED from 1, STATES_UNREAD from
  // 2.
  EXPECT_EQ(read.unrecorded, 5);
  EXPECT_EQ(read.updatesUnrecorded, 10);
  EXPECT_EQ(read.statesUnread, 1);

  // The counts of format 0, and below them those format 1 added; the cases are put together from
  // the two. Alone, the five are whole as format 0, where UPDATED (since 1) may be absent, but not
  // after VERSION=1, where it must be there.
  const std::string five = "CREATED=1\nCREATED_BEFORE=2\nREJECTED=0\nKEPT=3\nUNRECORDED=0\n";
  const std::string updates =
      "UPDATED=1\nUPDATES_KEPT=0\nUPDATES_REFUSED=0\nUPDATES_GONE=0\nUPDATES_UNRECORDED=0\n";
  const struct {
    const char* what;
    // An empty string would make an empty file, not a missing one, so "-" stands for no file.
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
    // Without this the "no file" case would read the file of the case before it.
    run("rm -f s");
    if (c.text != "-") spit("s", c.text);
    SenderStatus s;
    // 99 is in none of the files, so it shows whether the reader touched the struct. It fills a
    // local status and copies it at the end: with KEPT given twice, CREATED has already been read
    // as 1, yet the caller keeps 99.
    s.created = 99;
    EXPECT_EQ(readSenderStatus("s", &s), c.whole);
    if (c.whole) {
      EXPECT_EQ(s.created, 1);
      EXPECT_EQ(s.kept, 3);
      // The expected value follows from the case's text: 1 where the updates are in it, 0 where
      // the five counts stand alone.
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
  // A raw newline would end the value, and "Lines", having no equals sign, would be skipped on
  // reading. The empty name gets no line but still counts in UNKNOWN_AUTHORS=3, which the reader
  // does not compare with the names.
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
  // A line is split at its first equals sign, so a later one stays in the value.
  EXPECT_EQ(read.unknown, std::vector<std::string>{"Pat=O'Brien"});
  // UNASSIGNED belongs to format 0, so no earlier format excuses its absence.
  spit("a", "DEFECTS=1\nUNKNOWN_AUTHORS=1\n");
  EXPECT_FALSE(readAccountStatus("a", &read));
}

// peercheck's verdict: a cause and a fix for each peer that failed, the peers' words one line
// each, and no address's credentials kept.
TEST(StatusFile, ThePeersCheckKeepsEachCauseWithItsFix) {
  ScopedTempDir dir;
  PeerStatus written;
  written.status = 1;
  // The writer takes bot:pw@ out before the text reaches the disk, and turns the newline into a
  // space.
  written.said = {"GET http://bot:pw@jira.test/rest/api/2/myself: attempt 1: curl: (7) no",
                  "two\nlines"};
  // A cause and its fix are paired by index: written in turn as CAUSE and FIX, then read into two
  // lists whose lengths must agree.
  written.causes = {"the directory check failed: unreachable", "the tracker cannot be reached"};
  written.fixes = {"start it", "start that too"};
  std::string err;
  ASSERT_TRUE(writePeerStatus("p", written, &err)) << err;
  EXPECT_EQ(slurp("p"),
            "VERSION=1\nSTATUS=1\nSAID=GET http://jira.test/rest/api/2/myself: attempt 1: curl: "
            "(7) no\nSAID=two lines\nCAUSE=the directory check failed: unreachable\nFIX=start "
            "it\nCAUSE=the tracker cannot be reached\nFIX=start that too\n");
  PeerStatus read;
  ASSERT_TRUE(readPeerStatus("p", &read));
  EXPECT_EQ(read.status, 1);
  EXPECT_EQ(read.said.size(), 2u);
  EXPECT_EQ(read.causes, written.causes);
  EXPECT_EQ(read.fixes, written.fixes);

  // SAID, CAUSE and FIX may be absent and read as empty lists, so STATUS=0 alone is whole. CAUSE=x
  // alone gives one cause and no fix, and is refused. VERSION=2, good for the sender's file, is
  // too new here: each file has its own numbering.
  const struct {
    const char* what;
    const char* text;  // "-": no file
    bool whole;
  } cases[] = {
      {"all well", "VERSION=1\nSTATUS=0\n", true},
      {"no file", "-", false},
      {"no status", "VERSION=1\nCAUSE=x\nFIX=y\n", false},
      {"a cause without its fix", "VERSION=1\nSTATUS=78\nCAUSE=x\n", false},
      {"a version these readers do not know", "VERSION=2\nSTATUS=0\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -f p");
    if (std::string(c.text) != "-") spit("p", c.text);
    EXPECT_EQ(readPeerStatus("p", &read), c.whole);
  }
}

}  // namespace
