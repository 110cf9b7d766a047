// What becomes of a defect's ticket over the days, through the whole pipeline (the real
// daily-run and every program, git, Cppcheck, the comparison scripts, the ledger, slapd, the
// tracker stand-in). Each row: day 1 (the baseline); upstream adds a defect, day 2 files its
// ticket; then the row's own days (a fix, a move, the defect back, the tracker down). After
// them the stand-in holds exactly the tickets, comments and statuses of the row, and every
// run exited as the row says.
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "testing/peers.h"
#include "testing/test_util.h"

namespace {

const std::string kDailyRun = SOURCE_DIR "/runner/daily-run";
const std::string kToken = "t0ken-for-the-lifecycle";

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
  kFixWhileDown,  // the fix, on a day the tracker cannot be reached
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
    {"TheTrackerDownDuringTheUpdate",
     "JIRA_ON_FIXED=resolve\n",
     "",
     {Change::kFixWhileDown, Change::kNone},
     {1, 0},
     "2 ticket update(s) wait in defects.db for the next run",
     1,
     1,
     "Done"},
    {"OffChangesNothing", "", "", {Change::kFix, Change::kBack}, {0, 0}, "", 2, 0, "Open"},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Lifecycle : public TempDirTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    if (!exists(SOURCE_DIR "/compare/node_modules"))
      GTEST_SKIP() << "compare/node_modules is missing; `make` installs it with npm ci";
    root_ = dir_.path();
    work_ = root_ + "/work";
    seed_ = root_ + "/seed";
    run("mkdir -p " + shellQuote(work_));
    git(root_, "init -q seed");
    makeCommit(seed_, "src/base.cpp", "int base() {\n  int* p = 0;\n  return *p;\n}\n",
               "Pat O'Brien", "pat.obrien@orvex.test", "2024-03-01");
    git(root_, "init -q --bare upstream/teskal.git");
    git(seed_, "remote add origin " + shellQuote(root_ + "/upstream/teskal.git"));
    git(seed_, "push -q origin main");

    std::string ldif =
        "dn: dc=orvex,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Orvex\n"
        "dc: orvex\n\ndn: ou=Users,dc=orvex,dc=test\nobjectClass: organizationalUnit\nou: "
        "Users\n\n";
    for (const char* who : {"pobrien|Pat O'Brien", "mchen|Mei Chen"}) {
      const std::string entry = who;
      const std::string account = entry.substr(0, entry.find('|'));
      const std::string b64 =
          run("printf '%s' " + shellQuote(entry.substr(entry.find('|') + 1)) + " | base64 -w0").out;
      ldif += "dn: cn=" + account +
              ",ou=Users,dc=orvex,dc=test\nobjectClass: user\ncn: " + account + "\nsn: " + account +
              "\ndisplayName:: " + b64 + "\nsAMAccountName: " + account + "\n\n";
    }
    spit(root_ + "/users.ldif", ldif);
    ldap_ = std::make_unique<LdapSandbox>(root_ + "/ldap", root_ + "/users.ldif");
    ASSERT_FALSE(ldap_->uri().empty()) << "slapd did not start";
    tracker_ = std::make_unique<TrackerStandin>(root_ + "/tracker", GetParam().tracker,
                                                "STANDIN_TOKEN=" + kToken);
    ASSERT_FALSE(tracker_->port().empty()) << "the tracker stand-in did not start";
    spit(root_ + "/secret/token", kToken + "\n");
    run("chmod 700 " + shellQuote(root_ + "/secret") + " && chmod 600 " +
        shellQuote(root_ + "/secret/token"));
  }

  void conf(const std::string& trackerUrl) {
    spit(work_ + "/pipeline.conf",
         "REPO_CLONE_URL=" + root_ + "/upstream/teskal.git\n" + "LDAP_SERVER=" + ldap_->uri() +
             "\nLDAP_SEARCH_BASE=ou=Users,dc=orvex,dc=test\n" + "JIRA_BASE_URL=" + trackerUrl +
             "\nJIRA_TOKEN_FILE=" + root_ + "/secret/token\n" +
             "JIRA_RETRY_DELAY=0\nJIRA_RETRIES=1\n" + GetParam().conf);
  }

  int daily() {
    const RunResult r = run(
        "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=" + shellQuote(root_ + "/.home") +
        " GIT_CONFIG_NOSYSTEM=1 LC_ALL=C.UTF-8 JIRA_INDEX_LAG=1 PIPELINE_BIN=" PROGRAMS_DIR " " +
        shellQuote(kDailyRun) + " " + shellQuote(work_) + " >> " + shellQuote(root_ + "/runs.log") +
        " 2>&1");
    return r.status;
  }

  void upstream(const std::string& text, const char* who, const char* mail, const char* date) {
    makeCommit(seed_, "src/net.cpp", text, who, mail, date);
    git(seed_, "push -q origin main");
  }

  std::string issues(const std::string& filter) {
    return run("curl -q -s " + tracker_->url() + "/standin/issues | jq -r " + shellQuote(filter))
        .out;
  }

  std::string root_, work_, seed_;
  std::unique_ptr<LdapSandbox> ldap_;
  std::unique_ptr<TrackerStandin> tracker_;
};

TEST_P(Lifecycle, EachTicketGoesWithItsDefect) {
  const Row& row = GetParam();
  conf(tracker_->url());
  ASSERT_EQ(daily(), 0) << "day 1\n" << slurp(root_ + "/runs.log");
  upstream(kDefect, "Pat O'Brien", "pat.obrien@orvex.test", "2024-03-02");
  ASSERT_EQ(daily(), 0) << "day 2\n" << slurp(root_ + "/runs.log");
  ASSERT_EQ(issues("length"), "1\n") << "day 2 files the defect's ticket";

  for (std::size_t d = 0; d < row.days.size(); ++d) {
    conf(row.days[d] == Change::kFixWhileDown ? "http://127.0.0.1:1" : tracker_->url());
    switch (row.days[d]) {
      case Change::kFix:
      case Change::kFixWhileDown:
        upstream(kFixed, "Mei Chen", "mei.chen@orvex.test", "2024-03-03");
        break;
      case Change::kBack:
        upstream(kBack, "Pat O'Brien", "pat.obrien@orvex.test", "2024-03-04");
        break;
      case Change::kMove:
        git(seed_, "mv src/net.cpp src/netio.cpp");
        git(seed_,
            "-c user.name=x -c user.email=x commit -q -m move --author='Mei Chen "
            "<mei.chen@orvex.test>' --date=2024-03-03T10:00:00Z");
        git(seed_, "push -q origin main");
        break;
      case Change::kNone:
        break;
    }
    EXPECT_EQ(daily(), row.status[d]) << "day " << d + 3 << "\n"
                                      << run("tail -n 40 " + shellQuote(root_ + "/runs.log")).out;
    // A moved file's defect is neither fixed nor new: it keeps its identity and its ticket.
    if (row.days[d] == Change::kMove) {
      for (const char* list : {"/current_fixed_diff.xml", "/results.xml"})
        EXPECT_EQ(run("grep -c '<error ' " + shellQuote(work_ + list)).out, "0\n") << list;
    }
  }
  // What the runs said, and the steps' own words in their logs.
  const std::string log = run("cat " + shellQuote(work_) + "/logs/*.log").out;
  EXPECT_NE(log.find(row.says), std::string::npos) << log;
  EXPECT_EQ(issues("length"), std::to_string(row.tickets) + "\n")
      << run("node " SOURCE_DIR "/testing/peers/tracker-standin.js --summary " +
             shellQuote(tracker_->log()))
             .out;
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
    EXPECT_EQ(run("grep -c '<error ' " + shellQuote(work_ + "/current_fixed_diff.xml")).out, "0\n");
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
