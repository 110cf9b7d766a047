// A team's own tracker project and ticket fields through the whole pipeline (the real daily-run
// and every program, git, Cppcheck, the comparison scripts, the ledger, slapd, the tracker
// stand-in with the project ACME, which offers the issue types Defect and Task and the
// components Core and Net). A day brings three defects of three severities: each gets one
// ticket in ACME with the summary, priority, component and labels pipeline.conf asks for, and
// every search the sender makes names ACME. A later day asks for an issue type ACME does not
// offer: the tracker refuses the ticket, which is kept with its message, and the run says so.
#include <string>

#include "e2e_fixture.h"
#include "process.h"

namespace {

const char kNet[] =
    "#include <string>\n"
    "int averagePacket(int bytes) {\n"
    "  int* p = 0;\n"
    "  return bytes + *p;\n"
    "}\n"
    "int first(int* q) {\n"
    "  int v = *q;\n"
    "  if (!q) return 0;\n"
    "  return v;\n"
    "}\n"
    "int size(std::string s) { return (int)s.size(); }\n";
const char kIo[] = "int readAll() {\n  int* q = 0;\n  return *q;\n}\n";

const char kTeam[] =
    "JIRA_PROJECT_KEY=ACME\n"
    "JIRA_ISSUE_TYPE=Defect\n"
    "JIRA_SUMMARY={checker}: {message} ({file}:{line})\n"
    "JIRA_PRIORITY_BY_SEVERITY=error=High,warning=Medium,style=Low\n"
    "JIRA_COMPONENT=Core\n"
    "JIRA_LABELS=static-analysis,team-core\n";

class TrackerFields : public E2eTest {
 protected:
  void SetUp() override {
    setUpWorld({"int base() {\n  return 0;\n}\n",
                {kPat, kMei},
                R"({"projects": {"ACME": {"issue_types": ["Defect", "Task"],)"
                R"( "components": ["Core", "Net"]}}})"});
  }

  // Whether every search so far (for the issues' labels, the read-back of the tickets' states)
  // named ACME alone, and there was at least one of each.
  std::string searchesNameAcme() const {
    return tracker_->query(
        "[.[] | select(.path | test(\"/search\")) | .body.jql] | (map(select(test(\"labels "
        "in\"))) | length > 0) and (map(select(test(\"labels = \"))) | length > 0) and "
        "all(startswith(\"project = \\\"ACME\\\" AND labels \"))");
  }
};

TEST_F(TrackerFields, TicketsLandInTheTeamsProjectWithItsFields) {
  writeConf(kTeam);
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();

  commit(kMei, "src/net.cpp", kNet, "2024-03-02");
  push();
  ASSERT_EQ(daily(), 0) << "day 2\n" << runsLog();
  // One ticket per defect, in ACME, as asked: by line, the summary, issue type, priority and
  // components, then the labels with the pipeline's own after the team's.
  EXPECT_EQ(issues("sort_by(.summary) | .[] | [.project, .issuetype, .summary, .priority, "
                   ".components, .labels[0:3]] | @json"),
            R"j(["ACME","Defect","nullPointer: Null pointer dereference: p (src/net.cpp:4)",)j"
            R"j("High",["Core"],["static-analysis","team-core","teskal-defect"]])j"
            "\n"
            R"j(["ACME","Defect","nullPointerRedundantCheck: Either the condition '!q' is )j"
            R"j(redundant or there is possible null pointer dereference: q. (src/net.cpp:7)",)j"
            R"j("Medium",["Core"],["static-analysis","team-core","teskal-defect"]])j"
            "\n"
            R"j(["ACME","Defect","passedByValue: Function parameter 's' should be passed by )j"
            R"j(const reference. (src/net.cpp:11)",null,["Core"],)j"
            R"j(["static-analysis","team-core","teskal-defect"]])j"
            "\n")
      << trackerSummary();
  EXPECT_EQ(issues("[.[].key] | sort | join(\" \")"), "ACME-1 ACME-2 ACME-3\n");
  // Each under its defect's identity.
  EXPECT_EQ(issues("[.[].labels[3]] | sort | join(\" \")"),
            db("SELECT group_concat('teskal-defect-' || identity, ' ') FROM (SELECT identity "
               "FROM defects WHERE file = 'teskal/src/net.cpp' ORDER BY identity)"));
  EXPECT_EQ(searchesNameAcme(), "true\n") << tracker_->requests();

  // Nothing new: nothing is filed again.
  ASSERT_EQ(daily(), 0) << "day 3\n" << runsLogTail(40);
  EXPECT_EQ(issues("length"), "3\n");

  // Day 4 asks for an issue type ACME does not offer: the tracker refuses the day's ticket.
  writeConf(std::string(kTeam) + "JIRA_ISSUE_TYPE=Bug\n");
  commit(kPat, "src/io.cpp", kIo, "2024-03-04");
  push();
  std::string said;
  EXPECT_EQ(daily(&said), 1) << said;
  EXPECT_NE(said.find("1 rejected"), std::string::npos) << said;
  EXPECT_NE(said.find("see outbox/rejected/"), std::string::npos) << said;
  EXPECT_NE(runnerLogs().find(": issuetype: valid issue type is required"), std::string::npos)
      << runnerLogs();
  EXPECT_EQ(run("cd " + shellQuote(work_) +
                " && jq -r '.errors[].messages, .issueUpdates[].fields.issuetype.name' "
                "outbox/rejected/*.json")
                .out,
            "issuetype: valid issue type is required\nBug\n");
  EXPECT_EQ(issues("length"), "3\n");
  EXPECT_EQ(db("SELECT state FROM tickets WHERE identity IN (SELECT identity FROM defects WHERE "
               "file = 'teskal/src/io.cpp')"),
            "rejected\n");
  EXPECT_EQ(searchesNameAcme(), "true\n") << tracker_->requests();
}

}  // namespace
