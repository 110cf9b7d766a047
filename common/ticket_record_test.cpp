// jira_created.tsv as the sender and the database's import read it: one parser, so a record
// means the same to both, whichever system last edited the file.
#include "ticket_record.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace {

// Joins the fields with bars, so a tab or CR left in the wrong field shows up in the comparison.
std::string shown(const RecordEntry& e) {
  return e.id + "|" + e.key + "|" + e.when + "|" + e.fingerprint;
}

TEST(ParseRecordLine, EachFormALineTakes) {
  const struct {
    const char* what;
    std::string line;
    std::string record;  // id|key|when|fingerprint, "" for none
  } cases[] = {
      {"as the sender writes it", "12345671\tK-1\t2024-01-02T06:30:00+0100\tfp1",
       "12345671|K-1|2024-01-02T06:30:00+0100|fp1"},
      {"with a CR before its line end", "12345671\tK-1\t2024-01-02T06:30:00+0100\tfp1\r",
       "12345671|K-1|2024-01-02T06:30:00+0100|fp1"},
      {"runs of tabs, and tabs at the end", "\t1\t\tK-1\tD\t\tfp two\t\t", "1|K-1|D|fp two"},
      {"tabs at the end, then the CR", "1\tK-1\tD\tfp two\t\r", "1|K-1|D|fp two"},
      {"the fourth field holds the rest of the line", "1\tK-1\tD\tfp\tmore", "1|K-1|D|fp\tmore"},
      {"only one CR is the line end's", "1\tK-1\tD\tfp\r\r", "1|K-1|D|fp\r"},
      {"three fields", "1\tK-1\tD", ""},
      {"three fields and a tab", "1\tK-1\tD\t", ""},
      {"three fields and a CR", "1\tK-1\tD\t\r", ""},
      {"no tabs", "no fields here", ""},
      {"empty", "", ""},
      {"a CR alone", "\r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordEntry entry;
    const bool parsed = parseRecordLine(c.line, &entry);
    // A parsed record shows at least its three bars, so it cannot be mistaken for the "" that
    // stands for none.
    EXPECT_EQ(parsed ? shown(entry) : "", c.record);
  }
}

class TicketRecordTest : public TempDirTest {};

// Covers the reader's ways out as well: lines without a record are passed over, a missing file
// succeeds with none, and an unreadable one fails.
TEST_F(TicketRecordTest, AFileOfMixedLineEndsGivesEveryRecordInOrder) {
  spit("r.tsv",
       "1\tK-1\tD1\tfp1\r\n"
       "not a record\r\n"
       "\r\n"
       "2\tK-2\tD2\tfp2\n"
       "3\tK-3\tD3\tfp3\r");  // the last line without its line end
  std::vector<RecordEntry> entries;
  std::string err;
  ASSERT_TRUE(readRecordFile("r.tsv", &entries, &err)) << err;
  std::string all;
  for (const RecordEntry& e : entries) all += shown(e) + ";";
  EXPECT_EQ(all, "1|K-1|D1|fp1;2|K-2|D2|fp2;3|K-3|D3|fp3;");

  // The reader appends to the vector, so the first file's records have to go before the next
  // check.
  entries.clear();
  EXPECT_TRUE(readRecordFile("missing.tsv", &entries, &err));
  EXPECT_TRUE(entries.empty());
  // A directory is there for stat(), so it does not count as missing, but reading it as a file
  // fails, even for root, whom file permissions would not stop.
  run("mkdir dir.tsv");
  EXPECT_FALSE(readRecordFile("dir.tsv", &entries, &err));
  EXPECT_EQ(err.rfind("dir.tsv: ", 0), 0u) << err;
}

TEST_F(TicketRecordTest, WhatIsAddedIsReadBackAndAHandWrittenLineStaysItsOwn) {
  // The last line lacks its line end: the append has to put a newline before record 3, or fp2 and
  // the new ID would run together.
  spit("r.tsv", "1\tK-1\tD1\tfp1\r\n2\tK-2\tD2\tfp2");
  TicketRecord record("r.tsv");
  record.load();
  EXPECT_TRUE(record.has("fp1"));
  EXPECT_TRUE(record.has("fp2"));
  EXPECT_FALSE(record.has("fp3"));
  std::string err;
  ASSERT_TRUE(record.add({{"3", "K-3", "D3", "fp3"}, {"4", "K-4", "D4", "fp4"}}, &err)) << err;
  EXPECT_TRUE(record.has("fp3"));
  EXPECT_EQ(slurp("r.tsv"),
            "1\tK-1\tD1\tfp1\r\n2\tK-2\tD2\tfp2\n3\tK-3\tD3\tfp3\n4\tK-4\tD4\tfp4\n");

  // add() fills the map of its own object, so only a second one shows that the lines can be read
  // back from the file.
  TicketRecord again("r.tsv");
  again.load();
  for (const char* fp : {"fp1", "fp2", "fp3", "fp4"}) EXPECT_TRUE(again.has(fp)) << fp;
}

}  // namespace
