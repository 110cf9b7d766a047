// What a person decides in the tracker, through the whole pipeline (the real daily-run and every
// program, git, Cppcheck, the comparison scripts, the ledger, slapd, the tracker stand-in), under
// a fake clock, with JIRA_ON_FIXED=resolve, JIRA_ON_STILL_OPEN=comment and REOPEN_DAYS=1. Day 2
// files four tickets; then a person resolves A's Won't Fix, B's False Positive and C's Done while
// C is still found, and starts work on D's. Day 3 changes nothing, day 4 removes A, day 5 (three
// days after A's fix: past REOPEN_DAYS) brings A back, the person reopens B's ticket, day 6. Each
// day: what the tracker was asked, the morning page, open-defects.csv and open-defects.sarif.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "testing/browser.h"

namespace {

using nlohmann::json;

const char kA[] = "// Address parsing.\nint parseAddress() {\n  int* p = 0;\n  return *p;\n}\n";
const char kAFixed[] = "// Address parsing.\nint parseAddress() {\n  return 0;\n}\n";
const char kB[] =
    "int averagePacket(int bytes) {\n  int packets = 0;\n  return bytes / packets;\n}\n";
const char kC[] = "int lastSlot() {\n  int slots[4] = {0, 1, 2, 3};\n  return slots[4];\n}\n";
const char kD[] = "int unset() {\n  int x;\n  return x;\n}\n";

class Triage : public E2eTest {
 protected:
  void SetUp() override {
    world("", "JIRA_ON_FIXED=resolve\nJIRA_ON_STILL_OPEN=comment\nREOPEN_DAYS=1\n");
  }

  // Upstream's baseline without a defect, the tracker with `script`, and pipeline.conf.
  void world(const std::string& script, const std::string& conf) {
    setUpWorld({"int base() {\n  return 0;\n}\n", {kPat, kMei}, script});
    if (IsSkipped() || HasFatalFailure()) return;
    writeConf(conf);
  }

  // One day's run at `date` (06:30), which must end well; what the tracker was asked during it,
  // one word each: "search labels", "bulk", "search states", "METHOD KEY/what". The peers'
  // check that every run makes before its scan (GET myself, GET project) is left out.
  std::string day(const std::string& date) {
    const std::string from = tracker_->query("length");
    clock_ = date + " 06:30:00";
    std::string said;
    EXPECT_EQ(daily(&said), 0) << date << "\n" << said;
    // A good day is quiet: the summary line, after at most one line of note.
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 2) << date << "\n" << said;
    const std::string asked = tracker_->query(
        ".[" + (from.empty() ? std::string("0") : from.substr(0, from.size() - 1)) +
        ":] | map(select((.path | startswith(\"/rest/\")) and (.method != \"GET\" or (.path | "
        "test(\"^/rest/api/2/(myself|project/)\") | not))) | if (.path | test(\"/search\")) then "
        "\"search \" + (if (.body.jql | test(\"labels in\")) then \"labels\" else \"states\" "
        "end) elif (.path | test(\"/issue/bulk\")) then \"bulk\" else .method + \" \" + (.path "
        "| sub(\"^/rest/api/2/issue/\"; \"\")) end) | join(\", \")");
    return asked.size() > 2 ? asked.substr(1, asked.size() - 3) : "";
  }

  // A person at the tracker.
  void person(const std::string& what, const std::string& key, const std::string& body = "{}") {
    spit(root_ + "/person.json", body);
    run("curl -q -s -X POST -H 'Content-Type: application/json' --data-binary @" +
        shellQuote(root_ + "/person.json") + " " + tracker_->url() + "/standin/" + what + "/" +
        key);
  }

  // The text of the figure `id` on the morning page; "" when it has none.
  std::string figure(const std::string& id) const {
    const std::string page = slurp(work_ + "/index.html");
    const std::string at = "id=\"" + id + "\">";
    const std::size_t from = page.find(at);
    if (from == std::string::npos) return "";
    return page.substr(from + at.size(), page.find('<', from) - from - at.size());
  }

  // open-defects.csv's record of the defect in `file`, without its line end; "" when none.
  std::string csv(const std::string& file) const {
    const std::string text = slurp(work_ + "/open-defects.csv");
    const std::size_t at = text.find("\r\nteskal/" + file + ",");
    if (at == std::string::npos) return "";
    return text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
  }
  // Its last fields: ticket, author basis, ticket status, triage.
  std::string csvEnd(const std::string& file) const {
    const std::string row = csv(file);
    std::size_t at = row.size();
    for (int commas = 0; commas < 4 && at != std::string::npos && at > 0; ++commas)
      at = row.rfind(',', at - 1);
    return at == std::string::npos ? row : row.substr(at + 1);
  }

  // The SARIF result of the defect in `file`, null when none.
  json sarif(const std::string& file) const {
    const json log = json::parse(slurp(work_ + "/open-defects.sarif"));
    for (const json& r : log["runs"][0]["results"])
      if (r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"] == file) return r;
    return nullptr;
  }
  static json triaged(const std::string& resolution) {
    return json::array(
        {{{"kind", "external"}, {"status", "accepted"}, {"justification", resolution}}});
  }

  std::string comments(const std::string& key) const {
    return issues("[.[] | select(.key == \"" + key + "\") | .comments | length][0]");
  }

  std::map<std::string, std::string> key_;  // file -> its ticket
};

TEST_F(Triage, WhatAPersonDecidesSticks) {
  EXPECT_EQ(day("2024-03-01"), "");  // the baseline: no ticket yet, nothing to read back
  commit(kPat, "src/a.cpp", kA, "2024-03-02");
  commit(kPat, "src/b.cpp", kB, "2024-03-02");
  commit(kPat, "src/c.cpp", kC, "2024-03-02");
  commit(kPat, "src/d.cpp", kD, "2024-03-02");
  push();

  // Day 2: four tickets, looked for first, read back once filed.
  EXPECT_EQ(day("2024-03-02"), "search labels, bulk, search states");
  for (const Asked& a : asked()) key_[a.file.substr(a.file.rfind('/') + 1)] = a.key;
  ASSERT_EQ(key_.size(), 4u) << trackerSummary();
  EXPECT_EQ(csvEnd("src/a.cpp"), key_["a.cpp"] + ",new,Open,");
  EXPECT_EQ(figure("fig-open"), "4");
  EXPECT_EQ(figure("fig-triaged"), "");

  person("resolve", key_["a.cpp"], R"({"resolution": "Won't Fix"})");
  person("resolve", key_["b.cpp"], R"({"resolution": "False Positive"})");
  person("resolve", key_["c.cpp"], R"({"resolution": "Done"})");
  person("move", key_["d.cpp"], R"({"status": "In Progress"})");

  // Day 3, nothing changes upstream: the states read back; A and B triaged, C closed while
  // still found, which gets one comment.
  EXPECT_EQ(day("2024-03-04"), "search states, POST " + key_["c.cpp"] + "/comment");
  const std::string still =
      issues("[.[] | select(.key == \"" + key_["c.cpp"] + "\")][0].comments[0]");
  EXPECT_NE(still.find("The scan of 04-03-2024 still finds this ticket's defect in "
                       "teskal/src/c.cpp:3, at commit "),
            std::string::npos)
      << still;
  EXPECT_NE(still.find("while the ticket is closed (Done, Done)"), std::string::npos) << still;
  EXPECT_EQ(figure("fig-open"), "2");
  EXPECT_EQ(figure("fig-triaged"), "2");
  EXPECT_EQ(csvEnd("src/a.cpp"), key_["a.cpp"] + ",new,Done,Won't Fix");
  EXPECT_EQ(csvEnd("src/b.cpp"), key_["b.cpp"] + ",new,Done,False Positive");
  EXPECT_EQ(csvEnd("src/c.cpp"), key_["c.cpp"] + ",new,Done,");
  EXPECT_EQ(csvEnd("src/d.cpp"), key_["d.cpp"] + ",new,In Progress,");
  EXPECT_EQ(sarif("src/a.cpp")["suppressions"], triaged("Won't Fix"));
  EXPECT_EQ(sarif("src/b.cpp")["suppressions"], triaged("False Positive"));
  EXPECT_FALSE(sarif("src/c.cpp").contains("suppressions"));
  EXPECT_EQ(sarif("src/d.cpp")["properties"]["ticketStatus"], "In Progress");

  // The page as a reader sees it: open now C and D, C marked; the triaged ones apart.
  const std::vector<json> shown =
      drivePage(work_ + "/index.html", json::parse(R"([{"do": "show", "label": "triaged"}])"));
  ASSERT_EQ(shown.size(), 2u);
  std::map<std::string, std::string> status;  // file -> its ticket's status cell
  for (const json& row : shown[0]["rows"]) status[row[0]["text"]] = row[9]["text"];
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"teskal/src/c.cpp", "Done (Done) closed, still found"},
                        {"teskal/src/d.cpp", "In Progress"}}));
  status.clear();
  for (const json& row : shown[1]["rows"]) status[row[0]["text"]] = row[9]["text"];
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"teskal/src/a.cpp", "Done (Won't Fix) triaged"},
                        {"teskal/src/b.cpp", "Done (False Positive) triaged"}}));

  // Day 4: A is gone. Its triaged ticket is told nothing, and neither transition goes out; C's
  // comment is not said again.
  commit(kMei, "src/a.cpp", kAFixed, "2024-03-05");
  push();
  EXPECT_EQ(day("2024-03-06"), "search states");
  EXPECT_EQ(errors("current_fixed_diff.xml"), 1);
  EXPECT_EQ(comments(key_["a.cpp"]), "0\n");
  EXPECT_EQ(comments(key_["c.cpp"]), "1\n");
  EXPECT_EQ(figure("fig-fixed"), "1");
  EXPECT_EQ(figure("fig-open"), "2");
  EXPECT_EQ(figure("fig-triaged"), "1");
  EXPECT_EQ(csv("src/a.cpp"), "");

  // Day 5: A is back, three days after its fix. It takes up its triaged ticket (no new one, no
  // reopen, no comment) and is counted triaged again.
  commit(kPat, "src/a.cpp", kA, "2024-03-08");
  push();
  EXPECT_EQ(day("2024-03-09"), "search states");
  EXPECT_EQ(errors("results.xml"), 1);
  EXPECT_EQ(issues("length"), "4\n");
  EXPECT_EQ(issues("[.[] | select(.key == \"" + key_["a.cpp"] +
                   "\")][0] | .status + \" \" + "
                   ".resolution + \" \" + (.comments | length | tostring)"),
            "Done Won't Fix 0\n");
  EXPECT_EQ(db("SELECT count(*) FROM tickets"), "4\n");
  EXPECT_EQ(db("SELECT d.fixed_in IS NULL FROM tickets t JOIN defects d ON d.id = t.defect_id "
               "WHERE t.issue_key = '" +
               key_["a.cpp"] + "'"),
            "1\n");
  EXPECT_EQ(figure("fig-new"), "1");
  EXPECT_EQ(figure("fig-open"), "2");
  EXPECT_EQ(figure("fig-triaged"), "2");
  EXPECT_EQ(csvEnd("src/a.cpp"), key_["a.cpp"] + ",new,Done,Won't Fix");
  EXPECT_EQ(sarif("src/a.cpp")["suppressions"], triaged("Won't Fix"));

  // The person reopens B's ticket: the next run lifts the triage, and says nothing on it.
  person("reopen", key_["b.cpp"]);
  EXPECT_EQ(day("2024-03-10"), "search states");
  EXPECT_NE(runnerLogs().find(key_["b.cpp"] + " is no longer triaged (Open)"), std::string::npos);
  EXPECT_EQ(comments(key_["b.cpp"]), "0\n");
  EXPECT_EQ(figure("fig-open"), "3");
  EXPECT_EQ(figure("fig-triaged"), "1");
  EXPECT_EQ(csvEnd("src/b.cpp"), key_["b.cpp"] + ",new,Open,");
  EXPECT_FALSE(sarif("src/b.cpp").contains("suppressions"));
  EXPECT_EQ(csvEnd("src/c.cpp"), key_["c.cpp"] + ",new,Done,");
  EXPECT_EQ(comments(key_["c.cpp"]), "1\n");
}

// A day without news on which the tracker fails the search for the tickets' states (after the
// peers' check found it well), with JIRA_ON_FIXED off: the runner's own sender run for the
// read-back is loud (what failed, the sender's words, the fix; exit 1), the day counts all the
// same and nothing is lost; the next day reads the states back, quietly.
class TriageReadBack : public Triage {
 protected:
  void SetUp() override {
    // The first two searches (day 2: for the tickets already there, and the read-back) are
    // answered; the two attempts of day 3's read-back fail.
    world(R"({"queue": [{"on": "POST .*/search"}, {"on": "POST .*/search"},
                         {"on": "POST .*/search", "status": 503},
                         {"on": "POST .*/search", "status": 503}]})",
          "JIRA_RETRIES=1\n");
  }
};

TEST_F(TriageReadBack, AReadBackThatFailsIsLoudAndLosesNothing) {
  EXPECT_EQ(day("2024-03-01"), "");
  commit(kPat, "src/a.cpp", kA, "2024-03-02");
  push();
  EXPECT_EQ(day("2024-03-02"), "search labels, bulk, search states");
  const std::vector<Asked> filed = asked();
  ASSERT_EQ(filed.size(), 1u) << trackerSummary();
  const std::string key = filed[0].key;
  person("resolve", key, R"({"resolution": "Won't Fix"})");

  clock_ = "2024-03-04 06:30:00";
  std::string said;
  EXPECT_EQ(daily(&said), 1) << said;
  for (const std::string& words :
       {std::string("daily-run: sending failed: the tickets' states could not be read back from "
                    "the tracker (what a person decided there); the last known ones are kept, "
                    "and the next run reads them again; what the sender said:\n"),
        std::string(" step jiraticketcreator.sh (ticket states): exit 1, "),
        std::string("  | jiraticketcreator: the tickets' states were not read back from the "
                    "tracker (the tracker is unreachable or failing: HTTP 503"),
        std::string("daily-run: fix: mend what the sender names above"),
        std::string(", their states not read back (the last known kept)")})
    EXPECT_NE(said.find(words), std::string::npos) << words << "\n---\n" << said;
  EXPECT_NE(lastLog().find("step jiraticketcreator.sh (ticket states): exit 1"), std::string::npos);
  // The day counts; the run is recorded failed with the cause; the last known state stands.
  EXPECT_EQ(db("SELECT state FROM scans ORDER BY id"), "committed\ncommitted\ncommitted\n");
  EXPECT_EQ(db("SELECT outcome || ' ' || ifnull(cause, '') FROM runs ORDER BY id DESC LIMIT 1"),
            "failed sending failed: the tickets' states could not be read back from the tracker "
            "(what a person decided there); the last known ones are kept, and the next run reads "
            "them again\n");
  EXPECT_EQ(db("SELECT tracker_status || ' ' || ifnull(triage, '-') FROM tickets"), "Open -\n");
  EXPECT_EQ(figure("fig-triaged"), "");

  // The tracker answers again: the person's decision is read back, quietly.
  EXPECT_EQ(day("2024-03-05"), "search states");
  EXPECT_EQ(db("SELECT tracker_status || ' ' || ifnull(triage, '-') FROM tickets"),
            "Done Won't Fix\n");
  EXPECT_EQ(figure("fig-triaged"), "1");
  EXPECT_EQ(issues("length"), "1\n");
}

}  // namespace
