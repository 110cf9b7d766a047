// An analyzer change through the whole pipeline (the real daily-run and every program, git,
// Cppcheck with the pipeline's command line, the comparison scripts, the ledger, slapd, the
// tracker stand-in). Day 1 is the baseline of a file with an unread variable, which only
// Cppcheck's style checks report. Day 2 adds SCAN_OPTIONS=--enable=style, the same day as a
// commit that brings a file with an unread variable and a division by zero; day 3 takes the
// option away again. With ANALYZER_CHANGE=quiet the old defect that style finds gets no ticket,
// the day's two do, and on day 3 neither of the defects gone with the option gets a fix comment;
// with ticket, every new defect is ticketed and every gone one commented, as on any day.
#include <string>

#include "e2e_fixture.h"
#include "process.h"

namespace {

const char kOld[] = "int base(int n) {\n  int unused = 0;\n  return n;\n}\n";
const char kNet[] =
    "// Packet size accounting.\nint averagePacket(int bytes) {\n  int spare = 0;\n"
    "  int packets = 0;\n  return bytes / packets;\n}\n";

struct Row {
  const char* name;
  const char* mode;        // ANALYZER_CHANGE
  int ticketsOnDay2;       // on the stand-in after day 2
  int comments;            // on all tickets after day 3
  std::string day2, day3;  // in the runs' summary lines; empty: no word of the analyzer
  std::string pageOnDay2;  // the morning page's note; empty: none
};

const Row kRows[] = {
    {"Quiet", "quiet", 2, 0,
     "; the analyzer changed (scan options: --enable=style added): 1 of the new on lines no "
     "commit touched get no ticket; tickets: 2 created",
     "; the analyzer changed (scan options: --enable=style removed): 2 of the fixed on such "
     "lines no fix comment; tickets: 0 created",
     "This scan's analyzer is not the one before (scan options: --enable=style added). 1 of the "
     "new defects came with it on lines no commit since the scan before touched: they got no "
     "ticket. (ANALYZER_CHANGE=quiet)"},
    {"Ticket", "ticket", 3, 2, "", "", ""},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class AnalyzerChange : public E2eTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    setUpWorld({kOld, {kPat, kMei}, ""});
    if (IsSkipped() || HasFatalFailure()) return;
  }

  void conf(const std::string& scanOptions) {
    writeConf(std::string("JIRA_ON_FIXED=comment\nANALYZER_CHANGE=") + GetParam().mode + "\n" +
              scanOptions);
  }

  static std::string summary(const std::string& said) {
    const std::size_t at = said.find("daily-run: summary: ");
    return at == std::string::npos ? "" : said.substr(at, said.find('\n', at) - at);
  }
  std::string page() const { return slurp(work_ + "/index.html"); }
};

TEST_P(AnalyzerChange, OnlyTheDaysOwnLinesAreNews) {
  const Row& row = GetParam();
  conf("");
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();

  conf("SCAN_OPTIONS=--enable=style\n");
  commit(kMei, "src/net.cpp", kNet, "2024-03-02");
  push();
  std::string said;
  ASSERT_EQ(daily(&said), 0) << "day 2\n" << said;
  // The day's lists and the issues are the same in either mode: only the tickets differ.
  EXPECT_EQ(errors("results.xml"), 3);
  EXPECT_EQ(run("jq '.issueUpdates | length' " + shellQuote(work_ + "/jj.txt")).out, "3\n");
  EXPECT_EQ(issues("length"), std::to_string(row.ticketsOnDay2) + "\n") << trackerSummary();
  // The two of the day's commit are ticketed, whatever the mode; with quiet, they alone.
  const std::vector<Asked> sent = asked();
  EXPECT_EQ(static_cast<int>(sent.size()), row.ticketsOnDay2);
  int ofTheDay = 0;
  for (const Asked& a : sent) ofTheDay += a.file.find("src/net.cpp") != std::string::npos;
  EXPECT_EQ(ofTheDay, 2);
  const std::string day2 = summary(said);
  if (row.day2.empty())
    EXPECT_EQ(day2.find("analyzer"), std::string::npos) << day2;
  else
    EXPECT_NE(day2.find(row.day2), std::string::npos) << day2;
  EXPECT_EQ(db("SELECT (scan_options LIKE '% --enable=style teskal') || ' ' || "
               "ifnull(analyzer_change, '-') FROM scans ORDER BY id DESC LIMIT 1"),
            "1 scan options: --enable=style added\n");
  const std::size_t note = page().find("id=\"analyzer-note\">");
  if (row.pageOnDay2.empty())
    EXPECT_EQ(note, std::string::npos);
  else
    EXPECT_NE(page().find("id=\"analyzer-note\">" + row.pageOnDay2 + "</p>"), std::string::npos)
        << page().substr(note == std::string::npos ? 0 : note, 400);

  conf("");
  ASSERT_EQ(daily(&said), 0) << "day 3\n" << said;
  EXPECT_EQ(errors("current_fixed_diff.xml"), 2);
  const std::string day3 = summary(said);
  if (row.day3.empty())
    EXPECT_EQ(day3.find("analyzer"), std::string::npos) << day3;
  else
    EXPECT_NE(day3.find(row.day3), std::string::npos) << day3;
  EXPECT_EQ(issues("[.[].comments | length] | add"), std::to_string(row.comments) + "\n")
      << trackerSummary();
  if (row.comments > 0) {
    EXPECT_EQ(issues("[.[].comments[] | test(\"^This defect is fixed\")] | all"), "true\n");
  }
  EXPECT_EQ(db("SELECT group_concat(checker || ' ' || ifnull(fixed_as, '-') || ' ' || "
               "analyzer_change, ', ') FROM (SELECT * FROM defects WHERE checker = "
               "'unreadVariable' ORDER BY file)"),
            std::string(row.mode) == "quiet"
                ? "unreadVariable analyzer_change 1, unreadVariable analyzer_change 0\n"
                : "unreadVariable - 0, unreadVariable - 0\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, AnalyzerChange, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
