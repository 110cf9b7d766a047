// What becomes of a defect's ticket over the days, through the whole pipeline (the real
// daily-run and every program, git, Cppcheck, the comparison scripts, the ledger, slapd, the
// tracker stand-in). Each row: day 1 (the baseline); upstream adds a defect, day 2 files its
// ticket; then the row's own days (a fix, a move, the defect back, the tracker down). After
// them the stand-in holds exactly the tickets, comments and statuses of the row, and every
// run exited as the row says.
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

const char kDefect[] =
    "// Packet size accounting.\nint averagePacket(int bytes) {\n  int packets = 0;\n"
    "  return bytes / packets;\n}\n";
const char kFixed[] =
    "// Packet size accounting.\nint averagePacket(int bytes) {\n  int packets = 1;\n"
    "  return bytes / packets;\n}\n";
// The same defect again, reported at another line of other code.
const char kBack[] =
    "// Packet size accounting.\n\nint averagePacket(int bytes) {\n  int packets = 0;\n"
    "  int total = bytes;\n  return total / packets;\n}\n";

enum class Change {
  kFix,           // Mei Chen fixes the defect
  kMove,          // the file is moved, the defect stays
  kBack,          // the defect comes back
  kNone,          // upstream does nothing
  kFixWhileDown,  // the fix, on a day the tracker fails once the peers' check found it well
};

struct Row {
  const char* name;
  std::string conf;          // pipeline.conf lines for every day
  std::string tracker;       // the stand-in's script
  std::vector<Change> days;  // after day 2, one run each
  std::vector<int> status;   // of those runs
  std::string says;          // in the runs' output
  int tickets;               // on the stand-in in the end
  int comments;              // on the defect's ticket
  std::string issueStatus;   // of the defect's ticket
};

const Row kRows[] = {
    {"AFixIsCommented",
     "JIRA_ON_FIXED=comment\n",
     "",
     {Change::kFix},
     {0},
     "ticket updates: 1 done, 0 kept for the next run",
     1,
     1,
     "Open"},
    {"AFixResolvesItsTicket",
     "JIRA_ON_FIXED=resolve\n",
     "",
     {Change::kFix},
     {0},
     "resolved ORVEXSQ-1 (Done: Open -> Done)",
     1,
     1,
     "Done"},
    {"AWorkflowWithoutDoneKeepsTheComment",
     "JIRA_ON_FIXED=resolve\n",
     R"({"workflow": "no-done"})",
     {Change::kFix},
     {0},
     "the workflow offers no transition named Done (JIRA_RESOLVE_TRANSITION) for ORVEXSQ-1",
     1,
     1,
     "Open"},
    {"AMovedFilesDefectGetsNothing",
     "JIRA_ON_FIXED=resolve\n",
     "",
     {Change::kMove, Change::kNone},
     {0, 0},
     "",
     1,
     0,
     "Open"},
    {"AReintroducedDefectReopensItsTicket",
     "JIRA_ON_FIXED=resolve\n",
     "",
     {Change::kFix, Change::kBack},
     {0, 0},
     "reopened ORVEXSQ-1 (Reopen: Done -> Open)",
     1,
     2,
     "Open"},
    // Down at the start of a day, the tracker stops the day (the peers' check: the loud
    // failures); here it answers 503 to the comment and its retry (JIRA_RETRIES=1).
    {"TheTrackerDownDuringTheUpdate",
     "JIRA_ON_FIXED=resolve\n",
     R"({"queue": [{"on": "POST .*/comment", "status": 503},
                   {"on": "POST .*/comment", "status": 503}]})",
     {Change::kFixWhileDown, Change::kNone},
     {1, 0},
     "2 ticket update(s) wait in defects.db for the next run",
     1,
     1,
     "Done"},
    {"OffChangesNothing", "", "", {Change::kFix, Change::kBack}, {0, 0}, "", 2, 0, "Open"},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Lifecycle : public E2eTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    setUpWorld(
        {"int base() {\n  int* p = 0;\n  return *p;\n}\n", {kPat, kMei}, GetParam().tracker});
  }

  void conf(const std::string& trackerUrl) {
    writeConf("JIRA_RETRIES=1\n" + GetParam().conf, trackerUrl);
  }

  void upstream(const std::string& text, const Author& who, const char* date) {
    commit(who, "src/net.cpp", text, date);
    push();
  }
};

TEST_P(Lifecycle, EachTicketGoesWithItsDefect) {
  const Row& row = GetParam();
  conf(tracker_->url());
  ASSERT_EQ(daily(), 0) << "day 1\n" << runsLog();
  upstream(kDefect, kPat, "2024-03-02");
  ASSERT_EQ(daily(), 0) << "day 2\n" << runsLog();
  ASSERT_EQ(issues("length"), "1\n") << "day 2 files the defect's ticket";

  for (std::size_t d = 0; d < row.days.size(); ++d) {
    switch (row.days[d]) {
      case Change::kFix:
      case Change::kFixWhileDown:
        upstream(kFixed, kMei, "2024-03-03");
        break;
      case Change::kBack:
        upstream(kBack, kPat, "2024-03-04");
        break;
      case Change::kMove:
        move("src/net.cpp", "src/netio.cpp", kMei, "2024-03-03");
        push();
        break;
      case Change::kNone:
        break;
    }
    EXPECT_EQ(daily(), row.status[d]) << "day " << d + 3 << "\n" << runsLogTail(40);
    // A moved file's defect is neither fixed nor new: it keeps its identity and its ticket.
    if (row.days[d] == Change::kMove) {
      for (const char* list : {"current_fixed_diff.xml", "results.xml"})
        EXPECT_EQ(errors(list), 0) << list;
    }
  }
  // What the runs said, and the steps' own words in their logs.
  const std::string log = runnerLogs();
  EXPECT_NE(log.find(row.says), std::string::npos) << log;
  EXPECT_EQ(issues("length"), std::to_string(row.tickets) + "\n") << trackerSummary();
  EXPECT_EQ(issues(".[0].comments | length"), std::to_string(row.comments) + "\n");
  EXPECT_EQ(issues(".[0].status"), row.issueStatus + "\n");
  if (row.comments > 0) {
    const std::string first = issues(".[0].comments[0]");
    EXPECT_NE(first.find("The last commit to teskal/src/net.cpp before that scan is by Mei Chen"),
              std::string::npos)
        << first;
  }
  // The day the tracker was down counted: its updates were safely recorded, so the next day
  // found nothing fixed again.
  if (row.days.front() == Change::kFixWhileDown) {
    EXPECT_EQ(errors("current_fixed_diff.xml"), 0);
  }
  if (row.conf.empty()) {
    EXPECT_EQ(tracker_->query("[.[] | select(.path | test(\"/comment|/transitions\"))] | length"),
              "0\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Lifecycle, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
