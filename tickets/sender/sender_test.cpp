// Tests of the ticket sender, through its wrapper, against the tracker stand-in on a free
// loopback port. The payload comes from the real issuebatch and batchtrim. Each test has its
// own working directory (work/), server files (srv/), secret file and TMPDIR, so tests can run
// side by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "testing/peers.h"
#include "testing/test_util.h"

namespace {

const std::string kIssuebatch = ISSUEBATCH_BIN;
const std::string kBatchtrim = BATCHTRIM_BIN;
const std::string kSender = SENDER_SCRIPT;
const std::string kStandin = STANDIN_SCRIPT;
const std::string kToken = "pat-7Qx2-Zr9k-secret";

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

class SenderTest : public TempDirTest {
 protected:
  SenderTest() {
    run("mkdir -p work tmp secret && ln -s " + shellQuote(kSender) + " work/jiraticketcreator.sh");
    spit("secret/token", kToken + "\n");
    run("chmod 600 secret/token");
  }

  // Writes work/jj.txt with `n` issues through the real programs; the i-th (from 1) is assigned
  // to "ghost" when it is listed in `ghosts`. IDs are 05032024 followed by the number.
  void payload(int n, const std::vector<int>& ghosts = {}) {
    std::string results;
    for (int i = 1; i <= n; ++i) {
      bool ghost = false;
      for (int g : ghosts) ghost = ghost || g == i;
      results += "<error id=\"e\" file=\"teskal/src/f" + std::to_string(i) +
                 ".cpp\" line=\"1\" msg=\"m\" scan_date=\"05-03-2024\"  mrdate=\"01-03-2024\"  "
                 "author=\"A\"  mail=\"a@orvex.test\"  username=\"" +
                 (ghost ? "ghost" : "user" + std::to_string(i)) + "\" />\n";
    }
    spit("work/results.xml", results);
    ASSERT_EQ(run("cd work && faketime '2024-03-05 12:00:00' " + shellQuote(kIssuebatch) + " && " +
                  shellQuote(kBatchtrim))
                  .status,
              0);
  }

  // The sender's environment: the stand-in's address, the secret file, fast retries.
  std::string env(const TrackerStandin& s, const std::string& extra = "") {
    return "env -u JIRA_TOKEN -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY "
           "-u ALL_PROXY PIPELINE_BIN=" +
           shellQuote(PIPELINE_BIN_DIR) + " TMPDIR=" + shellQuote(dir_.path() + "/tmp") +
           " JIRA_BASE_URL=" + s.url() +
           " JIRA_TOKEN_FILE=" + shellQuote(dir_.path() + "/secret/token") +
           " JIRA_RETRY_DELAY=0 " + extra + " ";
  }

  RunResult send(const TrackerStandin& s, const std::string& extra = "") {
    return run("cd work && " + env(s, extra) + "./jiraticketcreator.sh 2>&1");
  }

  // Defect IDs in the record, in its order.
  std::string recorded() { return run("cut -f1 work/jira_created.tsv 2>/dev/null | tr '\\n' ' '").out; }
  int recordLines() { return std::stoi(run("cat work/jira_created.tsv 2>/dev/null | wc -l").out); }
  std::string outboxFiles() { return run("cd work && ls outbox/*.json 2>/dev/null").out; }
  std::string outboxIds() {
    return run("cd work && cat outbox/*.json 2>/dev/null | jq -r '.issueUpdates[].fields.description'"
               " | sed -n 's/^ ||ID||\\([0-9]*\\)| $/\\1/p' | sort | tr '\\n' ' '")
        .out;
  }

  // The secret is nowhere in the output, the working directory or the temp dir, and the temp dir
  // is left empty.
  void expectNoSecretLeft(const std::string& out) {
    EXPECT_EQ(out.find(kToken), std::string::npos) << out;
    EXPECT_EQ(run("grep -rl " + shellQuote(kToken) + " work tmp").out, "");
    EXPECT_EQ(run("ls -A tmp").out, "");
  }
};

std::string ids(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "05032024" + std::to_string(i) + " ";
  return s;
}

TEST_F(SenderTest, CreatesRecordsAndNeverSendsTwice) {
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=" + kToken);
  ASSERT_FALSE(tracker.port().empty());
  payload(3);

  RunResult r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("created 050320241 ORVEXSQ-1\ncreated 050320242 ORVEXSQ-2\n"
                       "created 050320243 ORVEXSQ-3\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(recorded(), ids(1, 3));
  EXPECT_EQ(run("cut -f2 work/jira_created.tsv | tr '\\n' ' '").out, "ORVEXSQ-1 ORVEXSQ-2 ORVEXSQ-3 ");
  EXPECT_EQ(tracker.query("[.[].headers.authorization]"), "[\"Bearer " + kToken + "\"]\n");
  EXPECT_EQ(tracker.query("[.[].headers[\"content-type\"]]"), "[\"application/json\"]\n");
  // The body is jj.txt's issues as they stand.
  EXPECT_EQ(tracker.query(".[0].body"), run("jq -c . work/jj.txt").out);
  expectNoSecretLeft(r.out);

  r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("3 already created"), std::string::npos) << r.out;
  EXPECT_EQ(tracker.query("length"), "1\n");
  EXPECT_EQ(recordLines(), 3);
  EXPECT_EQ(outboxFiles(), "");
}

TEST_F(SenderTest, ASecondRunOnTheSameDaySendsItsOwnDefects) {
  // Numbering restarts with every run, so a second pipeline run on one day gives other defects
  // the IDs of the first run's tickets. They are new tickets all the same.
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=" + kToken);
  payload(2);
  ASSERT_EQ(send(tracker).status, 0);
  run("cd work && sed -i 's/src\\/f/src\\/later/' results.xml");
  ASSERT_EQ(run("cd work && faketime '2024-03-05 18:00:00' " + shellQuote(kIssuebatch) + " && " +
                shellQuote(kBatchtrim))
                .status,
            0);
  const RunResult r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("created 050320241 ORVEXSQ-3\ncreated 050320242 ORVEXSQ-4\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(recordLines(), 4);
  // And that payload once more creates nothing.
  EXPECT_NE(send(tracker).out.find("2 already created"), std::string::npos);
  EXPECT_EQ(tracker.query("length"), "2\n");
}

TEST_F(SenderTest, PartialFailureIsReportedAndARerunSendsOnlyTheFailed) {
  TrackerStandin tracker("srv", R"([{"reject_assignees":["ghost"]}])", "STANDIN_TOKEN=" + kToken);
  payload(3, {2});

  RunResult r = send(tracker);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("created 050320241 ORVEXSQ-1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("failed 050320242: assignee: User 'ghost' does not exist.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("created 050320243 ORVEXSQ-2\n"), std::string::npos) << r.out;
  EXPECT_EQ(recorded(), "050320241 050320243 ");
  EXPECT_EQ(outboxFiles(), "");  // rejected elements are not retried on their own
  EXPECT_EQ(run("cd work && jq -c '[.errors[] | .defectId, .messages]' outbox/rejected/*.json").out,
            "[\"050320242\",\"assignee: User 'ghost' does not exist.\"]\n");

  // Once the tracker knows the user, running again on the same payload sends only that one.
  r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("created 050320242 ORVEXSQ-3\n"), std::string::npos) << r.out;
  EXPECT_EQ(tracker.query("[.[].body.issueUpdates | length]"), "[3,1]\n");
  EXPECT_EQ(tracker.query("[.[1].body.issueUpdates[].fields.assignee.name]"), "[\"ghost\"]\n");
  EXPECT_EQ(recorded(), "050320241 050320243 050320242 ");
}

TEST_F(SenderTest, ChunkWhereEveryElementFailsGoesToRejected) {
  TrackerStandin tracker("srv", R"({"reject_assignees":["ghost"]})", "STANDIN_TOKEN=" + kToken);
  payload(2, {1, 2});
  const RunResult r = send(tracker);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(tracker.query("[.[].status]"), "[400]\n");
  EXPECT_NE(r.out.find("failed 050320241: assignee: User 'ghost' does not exist.\n"
                       "failed 050320242: assignee: User 'ghost' does not exist.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(recordLines(), 0);
  EXPECT_EQ(outboxFiles(), "");
  EXPECT_EQ(run("cd work && jq -c '[(.issueUpdates | length), (.errors | length)]' outbox/rejected/*.json").out,
            "[2,2]\n");
}

// The tracker down (nothing listening) or answering 500 on every attempt: the payload waits in
// the outbox, one file per chunk, and the next run delivers it exactly once.
TEST_F(SenderTest, OutageKeepsThePayloadAndTheNextRunDeliversItOnce) {
  struct Case {
    const char* what;
    bool down;
  } cases[] = {{"nothing listening", true}, {"500 on every attempt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf srv* work/outbox work/jira_created.tsv");
    payload(3);
    // Two retries after the first attempt: three 500s exhaust them.
    TrackerStandin tracker("srv", c.down ? "" : R"([{"status":500},{"status":500},{"status":500}])",
                           "STANDIN_TOKEN=" + kToken);
    const std::string extra = "JIRA_BATCH_SIZE=2 JIRA_RETRIES=2";
    if (c.down) tracker.stop();

    RunResult r = send(tracker, extra);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(recordLines(), 0);
    EXPECT_EQ(outboxIds(), ids(1, 3));
    EXPECT_EQ(run("cd work && ls outbox/*.json | wc -l").out, "2\n");  // chunks of 2 and 1
    if (!c.down) {
      // The first chunk is tried three times; the second is not tried against a failing tracker.
      EXPECT_EQ(tracker.query("[.[].status]"), "[500,500,500]\n");
    }

    TrackerStandin back("srv-back", "", "STANDIN_TOKEN=" + kToken);
    r = send(back, extra);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(recorded(), ids(1, 3));
    EXPECT_EQ(outboxFiles(), "");
    // Outbox first, then the day's payload, which holds nothing new any more.
    EXPECT_EQ(back.query("[.[].created[]?] | length"), "3\n");
    EXPECT_EQ(back.query("length"), "2\n");

    r = send(back, extra);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(back.query("length"), "2\n");
    expectNoSecretLeft(r.out);
  }
}

TEST_F(SenderTest, SendsAtMostFiftyIssuesPerRequest) {
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=" + kToken);
  payload(120);
  const RunResult r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracker.query("[.[].body.issueUpdates | length]"), "[50,50,20]\n");
  EXPECT_EQ(recordLines(), 120);
  EXPECT_EQ(run("cut -f1 work/jira_created.tsv | sort -u | wc -l").out, "120\n");
  EXPECT_EQ(run("cut -f2 work/jira_created.tsv | sort -u | wc -l").out, "120\n");
  EXPECT_EQ(run("sed -n '120p' work/jira_created.tsv | cut -f1,2").out, "05032024120\tORVEXSQ-120\n");
}

TEST_F(SenderTest, A500IsRetriedAndTheIssuesCreatedOnce) {
  TrackerStandin tracker("srv", R"([{"status":500}])", "STANDIN_TOKEN=" + kToken);
  payload(3);
  const RunResult r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("attempt 1 failed (HTTP 500)"), std::string::npos) << r.out;
  EXPECT_EQ(tracker.query("[.[].status]"), "[500,201]\n");
  EXPECT_EQ(tracker.query("[.[].created[]?]"), "[\"ORVEXSQ-1\",\"ORVEXSQ-2\",\"ORVEXSQ-3\"]\n");
  EXPECT_EQ(recorded(), ids(1, 3));
}

// A tracker that takes the request and never answers: the total timeout ends the wait, the
// request is not repeated blindly (it may have been acted on), and the chunk waits in the
// outbox. While the sender waits, the secret must not show in the process list.
TEST_F(SenderTest, AReplyThatNeverComesKeepsTheChunkAndHidesTheSecret) {
  TrackerStandin tracker("srv", R"([{"status":"hang"}])", "STANDIN_TOKEN=" + kToken);
  payload(3);
  run("cd work && (" + env(tracker, "JIRA_MAX_TIME=4") +
      "./jiraticketcreator.sh > ../out.txt 2>&1; echo $? > ../rc.txt) >/dev/null 2>&1 &");

  for (int i = 0; i < 400 && tracker.query("[.[] | select(.status == \"hang\")] | length") != "1\n"; ++i)
    pause();
  ASSERT_EQ(tracker.query("[.[].status]"), "[\"hang\"]\n");
  const std::string ps = run("ps -eo args").out;
  EXPECT_NE(ps.find(PIPELINE_BIN_DIR "/jiraticketcreator"), std::string::npos) << ps;
  EXPECT_EQ(ps.find(kToken), std::string::npos);

  for (int i = 0; i < 1200 && !exists("rc.txt"); ++i) pause();
  ASSERT_TRUE(exists("rc.txt"));
  const std::string out = slurp("out.txt");
  EXPECT_NE(slurp("rc.txt"), "0\n") << out;
  EXPECT_NE(out.find("no complete answer"), std::string::npos) << out;
  EXPECT_EQ(tracker.query("length"), "1\n");
  EXPECT_EQ(outboxIds(), ids(1, 3));
  EXPECT_EQ(recordLines(), 0);
  expectNoSecretLeft(out);

  const RunResult r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(recorded(), ids(1, 3));
  EXPECT_EQ(tracker.query("[.[].created[]?] | length"), "3\n");
}

TEST_F(SenderTest, RefusedCredentialsKeepThePayloadInTheOutbox) {
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=another-token");
  payload(3);
  const RunResult r = send(tracker);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("HTTP 401"), std::string::npos) << r.out;
  EXPECT_EQ(tracker.query("[.[].status]"), "[401]\n");  // a 4xx is never retried
  EXPECT_EQ(outboxIds(), ids(1, 3));
  EXPECT_EQ(recordLines(), 0);
  expectNoSecretLeft(r.out);
}

TEST_F(SenderTest, BasicAuthentication) {
  TrackerStandin tracker("srv", "", "STANDIN_BASIC=robot:" + kToken);
  payload(1);
  const RunResult r = send(tracker, "JIRA_AUTH=basic JIRA_USER=robot");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracker.query("[.[].headers.authorization]"),
            "[\"Basic " + run("printf %s " + shellQuote("robot:" + kToken) + " | base64 -w0").out +
                "\"]\n");
  expectNoSecretLeft(r.out);
}

TEST_F(SenderTest, RefusesUnusableSettingsAndPayloadsBeforeSending) {
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=" + kToken);
  struct Case {
    const char* what;
    std::string extra;  // settings on top of the usual ones
    std::string jj;     // jj.txt; "-" for none
    std::string message;
  } cases[] = {
      {"no base URL", "JIRA_BASE_URL=", "", "JIRA_BASE_URL is not set"},
      {"base URL not http", "JIRA_BASE_URL=file:///etc", "", "JIRA_BASE_URL must be"},
      {"no secret", "JIRA_TOKEN_FILE=", "", "no secret"},
      {"unreadable secret file", "JIRA_TOKEN_FILE=/nonexistent", "", "cannot read"},
      {"basic without a user", "JIRA_AUTH=basic", "", "JIRA_USER is not set"},
      {"unknown auth", "JIRA_AUTH=digest", "", "JIRA_AUTH must be"},
      {"batch above 50", "JIRA_BATCH_SIZE=51", "", "JIRA_BATCH_SIZE must be"},
      {"no jj.txt", "", "-", "jj.txt not found"},
      {"empty jj.txt", "", " ", "not valid JSON"},
      {"untrimmed payload", "", "{\"issueUpdates\":[{\"a\":1},]}", "not valid JSON"},
      {"payload without issues", "", "{\"issueUpdates\":[]}", "holds no issues"},
      {"issue without an ID", "", "{\"issueUpdates\":[{\"fields\":{}}]}", "without an ||ID|| row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -f work/jj.txt");
    if (c.jj.empty()) {
      payload(1);
    } else if (c.jj != "-") {
      spit("work/jj.txt", c.jj);
    }
    const RunResult r = send(tracker, c.extra);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("jiraticketcreator: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  EXPECT_FALSE(exists(tracker.log()));  // not one request
  EXPECT_FALSE(exists("work/jira_created.tsv"));
  EXPECT_FALSE(exists("work/outbox"));
}

TEST_F(SenderTest, StandinAnswersLikeTheTracker) {
  TrackerStandin tracker("srv", R"({"reject_assignees":["ghost"]})", "STANDIN_TOKEN=" + kToken);
  spit("auth.conf", "header = \"Authorization: Bearer " + kToken + "\"\n");
  const auto post = [&](const std::string& body, const std::string& auth) {
    spit("body.json", body);
    return run("curl -q -s -w ' %{http_code}' " + auth + " -H 'Content-Type: application/json' "
               "--data-binary @body.json " + tracker.url() + "/rest/api/2/issue/bulk")
        .out;
  };
  const std::string withToken = "--config auth.conf";
  const std::string ghost =
      R"({"fields":{"project":{"key":"ORVEXSQ"},"summary":"s","issuetype":{"name":"Bug"},"assignee":{"name":"ghost"}}})";
  EXPECT_EQ(post("{\"issueUpdates\":[]}", withToken),
            R"({"errorMessages":["Nothing to create: issueUpdates is empty."],"errors":{}} 400)");
  EXPECT_EQ(post("{\"issueUpdates\":[" + ghost + "]}", withToken),
            R"({"issues":[],"errors":[{"status":400,"elementErrors":{"errorMessages":[],"errors":{"assignee":"User 'ghost' does not exist."}},"failedElementNumber":0}]} 400)");
  EXPECT_NE(post("{\"issueUpdates\":[" + ghost + "]}", "").find(" 401"), std::string::npos);
  EXPECT_NE(post("{\"issueUpdates\":[" + ghost + "]}", "-H 'Authorization: Bearer wrong'").find(" 401"),
            std::string::npos);
  EXPECT_EQ(tracker.query("[.[].status]"), "[400,400,401,401]\n");
  EXPECT_EQ(run("node " + shellQuote(kStandin) + " --summary " + shellQuote(tracker.log()) +
                " | tail -1")
                .out,
            "4 request(s), 0 issue(s) created\n");
}

}  // namespace
