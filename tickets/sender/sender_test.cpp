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

#include "database.h"
#include "process.h"
#include "sqlite.h"
#include "testing/peers.h"
#include "testing/test_util.h"

namespace {

const std::string kIssuebatch = ISSUEBATCH_BIN;
const std::string kBatchtrim = BATCHTRIM_BIN;
const std::string kSender = SENDER_SCRIPT;
const std::string kStandin = STANDIN_SCRIPT;
const std::string kToken = "pat-7Qx2-Zr9k-secret";
// The bulk calls among the requests the stand-in logged (the others: searches, the read-back).
const std::string kBulkCalls = "[.[] | select(.path | test(\"/issue/bulk\"))]";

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
           " JIRA_RETRY_DELAY=0 JIRA_INDEX_LAG=1 " + extra + " ";
  }

  RunResult send(const TrackerStandin& s, const std::string& extra = "") {
    return run("cd work && " + env(s, extra) + "./jiraticketcreator.sh 2>&1");
  }

  // Defect IDs in the record, in its order.
  std::string recorded() {
    return run("cut -f1 work/jira_created.tsv 2>/dev/null | tr '\\n' ' '").out;
  }
  int recordLines() { return std::stoi(run("cat work/jira_created.tsv 2>/dev/null | wc -l").out); }
  std::string outboxFiles() { return run("cd work && ls outbox/*.json 2>/dev/null").out; }
  std::string outboxIds() {
    return run("cd work && cat outbox/*.json 2>/dev/null | jq -r "
               "'.issueUpdates[].fields.description'"
               " | sed -n 's/^ ||ID||\\([0-9]*\\)| $/\\1/p' | sort | tr '\\n' ' '")
        .out;
  }

  // The day in progress as `ledger record` leaves it in defects.db: a pending scan whose new
  // defects are those payload(n) makes, with the identities identity(1..n).
  void pendingDay(int n) {
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAt("work/defects.db", "", &db, &err)) << err;
    ASSERT_TRUE(
        db.exec("INSERT INTO scans(started_at, scan_date, state) VALUES "
                "('2024-03-05T06:30:00+0100', '05-03-2024', 'pending')",
                &err))
        << err;
    const std::string scan = std::to_string(db.lastInsertRowId());
    for (int i = 1; i <= n; ++i) {
      ASSERT_TRUE(db.exec(
          "INSERT INTO day_defects(scan_id, list, position, ordinal, identity, "
          "file, line, message) VALUES (" +
              scan + ", 'new', " + std::to_string(i - 1) + ", " + std::to_string(i - 1) + ", '" +
              identity(i) + "', 'teskal/src/f" + std::to_string(i) + ".cpp', 1, 'm')",
          &err))
          << err;
    }
  }
  static std::string identity(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "5e%014d", i);
    return text;
  }

  // One value of a query on work/defects.db.
  std::string db(const std::string& sql) {
    sqlite::Database db;
    sqlite::Statement st;
    std::string err;
    bool row = false;
    if (!db.open("work/defects.db", sqlite::Mode::kReadOnly, &err) || !st.prepare(db, sql, &err) ||
        !st.step(&row, &err))
      return err;
    return row ? st.columnText(0) : "";
  }

  // What the stand-in holds: jq over its issues (key, labels, status, ...).
  std::string issues(const TrackerStandin& s, const std::string& filter) {
    return run("curl -q -s " + s.url() + "/standin/issues | jq -c " + shellQuote(filter)).out;
  }

  // The secret is nowhere in the output, the working directory or the temp dir, and the temp dir
  // is left empty.
  void expectNoSecretLeft(const std::string& out) {
    EXPECT_EQ(out.find(kToken), std::string::npos) << out;
    EXPECT_EQ(run("grep -rl " + shellQuote(kToken) + " work tmp").out, "");
    EXPECT_EQ(run("ls -A tmp").out, "");
  }
};

// "N created" of the sender's closing line; 0 when it did not get there.
int createdBy(const std::string& out) {
  const std::string mark = "jiraticketcreator: ";
  for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    const std::size_t from = at + mark.size();
    const std::size_t end = out.find(" created, ", from);
    if (end != std::string::npos && end > from && out.find_first_not_of("0123456789", from) == end)
      return std::stoi(out.substr(from, end - from));
  }
  return 0;
}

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
  EXPECT_EQ(run("cut -f2 work/jira_created.tsv | tr '\\n' ' '").out,
            "ORVEXSQ-1 ORVEXSQ-2 ORVEXSQ-3 ");
  EXPECT_EQ(tracker.query("[.[].headers.authorization] | unique"), "[\"Bearer " + kToken + "\"]\n");
  EXPECT_EQ(tracker.query("[.[].headers[\"content-type\"]] | unique"), "[\"application/json\"]\n");
  // The bulk call, then the read-back of the tickets' states.
  EXPECT_EQ(tracker.query("[.[] | .path] | join(\" \")"),
            "\"/rest/api/2/issue/bulk /rest/api/2/search\"\n");
  // The body is jj.txt's issues as they stand, each with the label of the pipeline's tickets
  // (no identity: no day in progress).
  EXPECT_EQ(tracker.query(".[0].body"),
            run("jq -c '.issueUpdates[].fields.labels = [\"teskal-defect\"]' work/jj.txt").out);
  expectNoSecretLeft(r.out);

  r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("3 already created"), std::string::npos) << r.out;
  EXPECT_EQ(tracker.query(kBulkCalls + " | length"), "1\n");
  EXPECT_EQ(recordLines(), 3);
  EXPECT_EQ(outboxFiles(), "");
}

// jira_created.tsv edited on another system ends its lines in CR LF. Its fingerprints still
// stop their issues, whether defects.db is made again from it or already there without them.
// The day's new defects that came with an analyzer change on lines no commit touched
// (ANALYZER_CHANGE=quiet: ledger record marked them) get no ticket; jj.txt still holds their
// issues, the k-th issue the k-th defect.
TEST_F(SenderTest, IssuesOfDefectsThatCameWithTheAnalyzerChangeAreNotSent) {
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=" + kToken);
  ASSERT_FALSE(tracker.port().empty());
  payload(3);
  pendingDay(3);
  {
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAt("work/defects.db", "", &db, &err)) << err;
    ASSERT_TRUE(db.exec("UPDATE day_defects SET analyzer_change = 1 WHERE position <> 1", &err))
        << err;
  }
  const RunResult r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("jiraticketcreator: 2 issues not sent: their defects came with the "
                       "analyzer change on lines no commit of the window touched "
                       "(ANALYZER_CHANGE=quiet)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("created 050320242 ORVEXSQ-1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 created, 0 already created before, 0 rejected, 0 kept"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(issues(tracker, "[.[].labels[1]]"), "[\"teskal-defect-" + identity(2) + "\"]\n");
  EXPECT_EQ(db("SELECT group_concat(identity) FROM tickets"), identity(2));
  EXPECT_EQ(outboxFiles(), "");
}

TEST_F(SenderTest, ARecordWithCrLfLineEndsStillStopsItsIssues) {
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=" + kToken);
  ASSERT_FALSE(tracker.port().empty());
  payload(3);
  ASSERT_EQ(send(tracker).status, 0);
  run("sed -i 's/$/\\r/' work/jira_created.tsv");

  run("rm -f work/defects.db*");  // made again, from the record
  RunResult r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 created, 3 already created before"), std::string::npos) << r.out;
  EXPECT_EQ(db("SELECT count(*) FROM tickets WHERE state = 'created' AND "
               "instr(fingerprint, char(13)) = 0"),
            "3");

  {
    sqlite::Database made;
    std::string err;
    ASSERT_TRUE(openDatabaseAt("work/defects.db", "", &made, &err)) << err;
    ASSERT_TRUE(made.exec("DELETE FROM tickets", &err)) << err;  // the record alone knows them
  }
  r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 created, 3 already created before"), std::string::npos) << r.out;
  EXPECT_EQ(tracker.query("[.[] | select(.path | test(\"bulk\"))] | length"), "1\n");
  EXPECT_EQ(recordLines(), 3);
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
  EXPECT_EQ(tracker.query(kBulkCalls + " | length"), "2\n");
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
  EXPECT_EQ(tracker.query("[" + kBulkCalls + "[].body.issueUpdates | length]"), "[3,1]\n");
  EXPECT_EQ(tracker.query("[" + kBulkCalls + "[1].body.issueUpdates[].fields.assignee.name]"),
            "[\"ghost\"]\n");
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
  EXPECT_EQ(run("cd work && jq -c '[(.issueUpdates | length), (.errors | length)]' "
                "outbox/rejected/*.json")
                .out,
            "[2,2]\n");
}

// The tracker down (nothing listening) or answering 503 on every attempt: the payload waits in
// the outbox, one file per chunk, and the next run delivers it exactly once.
TEST_F(SenderTest, OutageKeepsThePayloadAndTheNextRunDeliversItOnce) {
  struct Case {
    const char* what;
    bool down;
  } cases[] = {{"nothing listening", true}, {"503 on every attempt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf srv* work/outbox work/jira_created.tsv work/defects.db*");
    payload(3);
    // Two retries after the first attempt: three 503s exhaust them.
    TrackerStandin tracker("srv", c.down ? "" : R"([{"status":503},{"status":503},{"status":503}])",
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
      EXPECT_EQ(tracker.query("[.[].status]"), "[503,503,503]\n");
    }

    TrackerStandin back("srv-back", "", "STANDIN_TOKEN=" + kToken);
    r = send(back, extra);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(recorded(), ids(1, 3));
    EXPECT_EQ(outboxFiles(), "");
    // Outbox first, then the day's payload, which holds nothing new any more.
    EXPECT_EQ(back.query("[.[].created[]?] | length"), "3\n");
    EXPECT_EQ(back.query(kBulkCalls + " | length"), "2\n");

    r = send(back, extra);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(back.query(kBulkCalls + " | length"), "2\n");
    expectNoSecretLeft(r.out);
  }
}

TEST_F(SenderTest, SendsAtMostFiftyIssuesPerRequest) {
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=" + kToken);
  payload(120);
  const RunResult r = send(tracker);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracker.query("[" + kBulkCalls + "[].body.issueUpdates | length]"), "[50,50,20]\n");
  EXPECT_EQ(recordLines(), 120);
  EXPECT_EQ(run("cut -f1 work/jira_created.tsv | sort -u | wc -l").out, "120\n");
  EXPECT_EQ(run("cut -f2 work/jira_created.tsv | sort -u | wc -l").out, "120\n");
  EXPECT_EQ(run("sed -n '120p' work/jira_created.tsv | cut -f1,2").out,
            "05032024120\tORVEXSQ-120\n");
}

// A tracker that takes the request and never answers: the total timeout ends the wait, the
// request is not repeated blindly (it may have been acted on), and the chunk waits in the
// outbox. While the sender waits, the secret must not show in the process list.
TEST_F(SenderTest, AReplyThatNeverComesKeepsTheChunkAndHidesTheSecret) {
  TrackerStandin tracker("srv", R"([{"status":"hang"}])", "STANDIN_TOKEN=" + kToken);
  payload(3);
  run("cd work && (" + env(tracker, "JIRA_MAX_TIME=4") +
      "./jiraticketcreator.sh > ../out.txt 2>&1; echo $? > ../rc.txt) >/dev/null 2>&1 &");

  for (int i = 0; i < 400 && tracker.query("[.[] | select(.status == \"hang\")] | length") != "1\n";
       ++i)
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
  EXPECT_EQ(tracker.query("[.[].headers.authorization] | unique"),
            "[\"Basic " + run("printf %s " + shellQuote("robot:" + kToken) + " | base64 -w0").out +
                "\"]\n");
  expectNoSecretLeft(r.out);
}

TEST_F(SenderTest, RefusesUnusableSettingsAndPayloadsBeforeSending) {
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=" + kToken);
  // A refused setting ends it with 78, as every program; anything else that stops it before it
  // sends with 1.
  struct Case {
    const char* what;
    std::string extra;  // settings on top of the usual ones
    std::string jj;     // jj.txt; "-" for none
    std::string message;
    int status;
  } cases[] = {
      {"base URL not http", "JIRA_BASE_URL=file:///etc", "", "JIRA_BASE_URL must be", 78},
      {"unknown auth", "JIRA_AUTH=digest", "", "JIRA_AUTH must be", 78},
      {"batch above 50", "JIRA_BATCH_SIZE=51", "", "JIRA_BATCH_SIZE must be", 78},
      {"no jj.txt", "", "-", "jj.txt not found", 1},
      {"empty jj.txt", "", " ", "not valid JSON", 1},
      {"untrimmed payload", "", "{\"issueUpdates\":[{\"a\":1},]}", "not valid JSON", 1},
      {"payload without issues", "", "{\"issueUpdates\":[]}", "holds no issues", 1},
      {"issue without an ID", "", "{\"issueUpdates\":[{\"fields\":{}}]}", "without an ||ID|| row",
       1},
      // The wrapper without its program: the status of a missing program.
      {"no sender program", "PIPELINE_BIN=/nonexistent", "",
       "/nonexistent/jiraticketcreator is missing; build the project (make) or set PIPELINE_BIN",
       78},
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
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find("jiraticketcreator: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  EXPECT_FALSE(exists("work/jira_created.tsv"));
  EXPECT_FALSE(exists("work/outbox"));
  EXPECT_FALSE(exists("work/defects.db"));

  // A database it cannot use: nothing is sent or kept either.
  payload(1);
  sqlite::Database newer;
  std::string err;
  ASSERT_TRUE(newer.open("work/defects.db", sqlite::Mode::kReadWrite, &err) &&
              newer.exec("PRAGMA user_version = 99", &err))
      << err;
  const RunResult r = send(tracker);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("jiraticketcreator: defects.db is of schema version 99, newer than these "
                       "programs know (" +
                       std::to_string(kSchemaVersion) +
                       "): newer programs wrote it; nothing sent\njiraticketcreator: fix: update "
                       "the programs"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(exists(tracker.log()));  // not one request
  EXPECT_EQ(outboxFiles(), "");
  EXPECT_FALSE(exists("work/jiraticketcreator.status"));
}

// Settings the tracker needs (its address, the secret, a user for basic) that are missing keep
// the day's issues in the outbox, labelled, so that nothing is lost: the run fails, and the
// next one with usable settings sends them (the fault table has the token file's case).
TEST_F(SenderTest, MissingTrackerSettingsKeepThePayload) {
  TrackerStandin tracker("srv", "", "STANDIN_TOKEN=" + kToken);
  spit("work/open-token", kToken + "\n");
  run("chmod 644 work/open-token");
  struct Case {
    const char* what;
    std::string extra;
    std::string message;
  } cases[] = {
      {"no base URL", "JIRA_BASE_URL=", "JIRA_BASE_URL is not set"},
      {"no secret", "JIRA_TOKEN_FILE=", "no secret"},
      {"unreadable secret file", "JIRA_TOKEN_FILE=/nonexistent", "JIRA_TOKEN_FILE: cannot read"},
      // As ssh with a private key: a token that others may read is not used.
      {"a secret file others may read", "JIRA_TOKEN_FILE=open-token",
       "JIRA_TOKEN_FILE: permissions 0644 for 'open-token' are too open: group or others may read "
       "or change the secret; chmod 600 open-token"},
      {"basic without a user", "JIRA_AUTH=basic", "JIRA_USER is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf work/outbox work/defects.db* work/jiraticketcreator.status");
    payload(3);
    pendingDay(3);
    const RunResult r = send(tracker, "JIRA_BATCH_SIZE=2 " + c.extra);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("jiraticketcreator: " + c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing is sent, the issues wait in outbox/"), std::string::npos);
    EXPECT_EQ(slurp("work/jiraticketcreator.status"),
              "VERSION=2\nCREATED=0\nCREATED_BEFORE=0\nREJECTED=0\nKEPT=3\nUNRECORDED=0\n"
              "UPDATED=0\nUPDATES_KEPT=0\nUPDATES_REFUSED=0\nUPDATES_GONE=0\n"
              "UPDATES_UNRECORDED=0\nSTATES_READ=0\nSTATES_UNREAD=0\n");
    EXPECT_EQ(outboxIds(), ids(1, 3));
    EXPECT_EQ(run("cd work && cat outbox/*.json | jq -r '.issueUpdates[].fields.labels[1]'").out,
              "teskal-defect-" + identity(1) + "\nteskal-defect-" + identity(2) +
                  "\nteskal-defect-" + identity(3) + "\n");
  }
  EXPECT_FALSE(exists(tracker.log()));
}

TEST_F(SenderTest, StandinAnswersLikeTheTracker) {
  TrackerStandin tracker("srv", R"({"reject_assignees":["ghost"]})", "STANDIN_TOKEN=" + kToken);
  spit("auth.conf", "header = \"Authorization: Bearer " + kToken + "\"\n");
  const auto post = [&](const std::string& body, const std::string& auth) {
    spit("body.json", body);
    return run("curl -q -s -w ' %{http_code}' " + auth +
               " -H 'Content-Type: application/json' "
               "--data-binary @body.json " +
               tracker.url() + "/rest/api/2/issue/bulk")
        .out;
  };
  const std::string withToken = "--config auth.conf";
  const std::string ghost =
      R"({"fields":{"project":{"key":"ORVEXSQ"},"summary":"s","issuetype":{"name":"Bug"},"assignee":{"name":"ghost"}}})";
  EXPECT_EQ(post("{\"issueUpdates\":[]}", withToken),
            R"({"errorMessages":["Nothing to create: issueUpdates is empty."],"errors":{}} 400)");
  EXPECT_EQ(
      post("{\"issueUpdates\":[" + ghost + "]}", withToken),
      R"({"issues":[],"errors":[{"status":400,"elementErrors":{"errorMessages":[],"errors":{"assignee":"User 'ghost' does not exist."}},"failedElementNumber":0}]} 400)");
  EXPECT_NE(post("{\"issueUpdates\":[" + ghost + "]}", "").find(" 401"), std::string::npos);
  EXPECT_NE(
      post("{\"issueUpdates\":[" + ghost + "]}", "-H 'Authorization: Bearer wrong'").find(" 401"),
      std::string::npos);
  EXPECT_EQ(tracker.query("[.[].status]"), "[400,400,401,401]\n");
  EXPECT_EQ(
      run("node " + shellQuote(kStandin) + " --summary " + shellQuote(tracker.log()) + " | tail -1")
          .out,
      "4 request(s), 0 issue(s) created\n");

  // Resolutions: the Done transition sets one, a person's resolve its own (one of the site's),
  // a reopen clears it; search gives each as the tracker does, null for none.
  const std::string one =
      R"({"fields":{"project":{"key":"ORVEXSQ"},"summary":"s","issuetype":{"name":"Bug"},"labels":["teskal-defect"]}})";
  ASSERT_NE(post("{\"issueUpdates\":[" + one + "," + one + "]}", withToken).find(" 201"),
            std::string::npos);
  const auto call = [&](const std::string& path, const std::string& body) {
    spit("body.json", body);
    return run("curl -q -s -w ' %{http_code}' --config auth.conf -H 'Content-Type: "
               "application/json' --data-binary @body.json " +
               tracker.url() + path)
        .out;
  };
  const auto states = [&] {
    spit("body.json", R"({"jql":"labels = teskal-defect","fields":["status","resolution"]})");
    return run("curl -q -s --config auth.conf -H 'Content-Type: application/json' --data-binary "
               "@body.json " +
               tracker.url() +
               "/rest/api/2/search | jq -c '[.issues[] | [.key, .fields.status.name, "
               ".fields.status.statusCategory.key, .fields.resolution.name?]]'")
        .out;
  };
  EXPECT_EQ(call("/rest/api/2/issue/ORVEXSQ-1/transitions", R"({"transition":{"id":"31"}})"),
            " 204");
  EXPECT_EQ(call("/standin/resolve/ORVEXSQ-2", R"({"resolution":"Won't Fix"})"), " 204");
  EXPECT_EQ(states(),
            R"([["ORVEXSQ-1","Done","done","Done"],["ORVEXSQ-2","Done","done","Won't Fix"]])"
            "\n");
  EXPECT_NE(call("/standin/resolve/ORVEXSQ-1", R"({"resolution":"Wontfix"})").find(" 400"),
            std::string::npos);
  EXPECT_EQ(call("/standin/reopen/ORVEXSQ-2", "{}"), " 204");
  EXPECT_EQ(call("/rest/api/2/issue/ORVEXSQ-1/transitions",
                 R"({"transition":{"id":"41"},"fields":{"resolution":{"name":"Fixed"}}})"),
            " 204");
  EXPECT_EQ(states(), R"([["ORVEXSQ-1","Open","new",null],["ORVEXSQ-2","Open","new",null]])"
                      "\n");
}

// ---- the fault table ---------------------------------------------------------------------------

enum class Kind {
  kScript,          // the stand-in's script makes the fault
  kIndexLag,        // and the search index lags: a search right after creating misses
  kKilledInFlight,  // the sender killed (kill -9) while its first chunk is in flight
  kLostDatabase,    // defects.db and jira_created.tsv lost after the tickets were filed
  kTokenMissing,    // the token file is not there
  kTwoSenders,      // two senders started together on one outbox
  kProjectChanged,  // JIRA_PROJECT_KEY changed while issues of an unclear answer wait
};

struct SendFault {
  const char* name;
  Kind kind;
  const char* script;  // the stand-in's
  const char* extra;   // settings of the run with the fault
  int status;          // its exit status
  const char* says;    // something its output holds
  const char* bulks;   // the statuses of all bulk requests, as the stand-in logs them
};

const SendFault kSendFaults[] = {
    {"GatewayTimeoutAfterCreating", Kind::kScript,
     R"({"queue":[{"on":"POST .*/issue/bulk","status":504,"act":true}]})", "", 0,
     "no complete answer from the tracker (HTTP 504); the request had gone out, so its issues "
     "are looked for by label",
     "[504,201]"},
    {"ReplyLaterThanTheSenderWaits", Kind::kScript,
     R"({"queue":[{"on":"POST .*/issue/bulk","status":"late","delay_ms":4000}]})",
     "JIRA_MAX_TIME=1", 0, "no complete answer from the tracker (curl: (28) ", "[201,201]"},
    {"ConnectionDroppedAfterCreating", Kind::kScript,
     R"({"queue":[{"on":"POST .*/issue/bulk","status":"close","act":true}]})", "", 0,
     "no complete answer from the tracker (curl: (52) ", R"(["close",201])"},
    {"ServiceUnavailableBeforeCreating", Kind::kScript,
     R"({"queue":[{"on":"POST .*/issue/bulk","status":503}]})", "", 0,
     "attempt 1 failed (HTTP 503); retrying in 0s", "[503,201,201]"},
    {"SearchIndexLagsBehind", Kind::kIndexLag,
     R"({"index_lag_ms":2500,"queue":[{"on":"POST .*/issue/bulk","status":504,"act":true}]})",
     "JIRA_INDEX_LAG=3", 0,
     " s (JIRA_INDEX_LAG) for the tracker's search to catch up before looking for 2 issues by "
     "label",
     "[504,201]"},
    {"SenderKilledWithAChunkInFlight", Kind::kKilledInFlight,
     R"({"queue":[{"on":"POST .*/issue/bulk","status":"hang","act":true}]})", "", 128 + 9, "",
     R"(["hang",201])"},
    {"LostDatabase", Kind::kLostDatabase, R"({"max_results":1})", "", 0,
     "found 050320241 ORVEXSQ-1\nfound 050320242 ORVEXSQ-2\nfound 050320243 ORVEXSQ-3\n",
     "[201,201]"},
    {"TokenFileMissing", Kind::kTokenMissing, "", "JIRA_TOKEN_FILE=secret-gone", 1,
     "JIRA_TOKEN_FILE: cannot read 'secret-gone' (No such file or directory); put the secret into "
     "secret-gone",
     "[201,201]"},
    // The first sender's first request takes a while, so that the second one finds the outbox
    // locked.
    {"TwoSendersOnOneOutbox", Kind::kTwoSenders,
     R"({"queue":[{"on":"POST .*/issue/bulk","status":"late","delay_ms":1500}]})",
     "JIRA_MAX_TIME=20", 0, "another sender is at work on outbox/", "[201,201]"},
    // The first chunk was created, its answer lost; the outbox's issues are looked for, and
    // sent, in the project they were made for, not the new one.
    {"ProjectKeyChangedWhileIssuesWait", Kind::kProjectChanged,
     R"({"projects":{"ORVEXSQ":{"issue_types":["Bug"]},"ACME":{"issue_types":["Bug"]}},)"
     R"("queue":[{"on":"POST .*/issue/bulk","status":504,"act":true}]})",
     "JIRA_PROJECT_KEY=ACME", 0, "found 050320241 ORVEXSQ-1\nfound 050320242 ORVEXSQ-2\n",
     "[504,201]"},
};

void PrintTo(const SendFault& fault, std::ostream* os) { *os << fault.name; }

class SenderFaults : public SenderTest, public ::testing::WithParamInterface<SendFault> {
 protected:
  // Starts the sender in the background; its output goes to NAME.out, its exit status to
  // NAME.rc, its process id to NAME.pid.
  void startSender(const TrackerStandin& s, const std::string& extra, const std::string& name) {
    run("cd work && (sh -c 'echo $$ > ../" + name + ".pid; exec \"$@\"' sh " + env(s, extra) +
        "./jiraticketcreator.sh > ../" + name + ".out 2>&1; echo $? > ../" + name +
        ".rc) >/dev/null 2>&1 &");
  }
  RunResult finish(const std::string& name) {
    for (int i = 0; i < 1200 && !exists(name + ".rc"); ++i) pause();
    RunResult r;
    r.status = exists(name + ".rc") ? std::stoi(slurp(name + ".rc")) : -1;
    r.out = slurp(name + ".out");
    return r;
  }
  void waitFor(const TrackerStandin& s, const std::string& filter) {
    for (int i = 0; i < 400 && s.query(filter) != "true\n"; ++i) pause();
    ASSERT_EQ(s.query(filter), "true\n") << s.requests();
  }
};

// Each fault made for real against the stand-in: a run with the fault, then one without. Then
// every issue has exactly one ticket on the stand-in, and the database, the record, the outbox
// and the status file say the same.
TEST_P(SenderFaults, EveryIssueHasOneTicket) {
  const SendFault& fault = GetParam();
  const int n = 3;
  const std::string chunks = "JIRA_BATCH_SIZE=2 ";  // chunks of 2 and 1
  TrackerStandin tracker("srv", fault.script, "STANDIN_TOKEN=" + kToken);
  ASSERT_FALSE(tracker.port().empty());
  payload(n);
  pendingDay(n);
  std::vector<RunResult> runs;

  RunResult faulty;
  switch (fault.kind) {
    case Kind::kScript:
    case Kind::kTokenMissing:
      faulty = send(tracker, chunks + fault.extra);
      break;
    case Kind::kIndexLag: {
      startSender(tracker, chunks + fault.extra, "lag");
      waitFor(tracker, "any(.[]; .status == 504)");
      // Right after the tracker created them its search does not show them yet.
      spit("auth.conf", "header = \"Authorization: Bearer " + kToken + "\"\n");
      spit("query.json", R"({"jql":"project = ORVEXSQ AND labels = teskal-defect"})");
      EXPECT_EQ(run("curl -q -s --config auth.conf -H 'Content-Type: application/json' "
                    "--data-binary @query.json " +
                    tracker.url() + "/rest/api/2/search | jq .total")
                    .out,
                "0\n");
      faulty = finish("lag");
      // The sender's own search came once the lag was over, and found both.
      EXPECT_EQ(tracker.query("[.[] | select(.path | test(\"search\")) | "
                              "select(.body.jql | test(\"labels in\"))][1].found | length"),
                "2\n");
      break;
    }
    case Kind::kKilledInFlight: {
      startSender(tracker, chunks + fault.extra, "killed");
      waitFor(tracker, "any(.[]; .status == \"hang\")");
      run("kill -9 $(cat killed.pid)");
      faulty = finish("killed");
      EXPECT_EQ(db("SELECT group_concat(state, ' ') FROM tickets"), "sending sending");
      break;
    }
    case Kind::kLostDatabase:
      runs.push_back(send(tracker, chunks));
      EXPECT_EQ(runs.back().status, 0) << runs.back().out;
      run("rm -f work/defects.db* work/jira_created.tsv");
      pendingDay(n);
      faulty = send(tracker, chunks);
      // Found by their labels, on pages of two: not one sent again.
      EXPECT_EQ(tracker.query("[.[] | select(.path | test(\"bulk\"))] | length"), "2\n");
      EXPECT_NE(faulty.out.find("0 created, 3 already created before"), std::string::npos)
          << faulty.out;
      break;
    case Kind::kProjectChanged: {
      const RunResult lost = send(tracker, chunks + "JIRA_RETRIES=0");
      ASSERT_EQ(lost.status, 1) << lost.out;
      ASSERT_EQ(outboxIds(), ids(1, 3));
      runs.push_back(lost);
      faulty = send(tracker, chunks + fault.extra);
      EXPECT_EQ(tracker.query("[.[] | select(.path | test(\"search\")) | .body.jql | "
                              "select(test(\"labels in\")) | "
                              "startswith(\"project = \\\"ORVEXSQ\\\" AND \")] | all"),
                "true\n");
      // The read-back asks for the tickets in both projects.
      EXPECT_EQ(tracker.query("[.[] | select(.path | test(\"search\")) | .body.jql | "
                              "select(test(\"labels = \"))][-1]"),
                "\"project in (\\\"ACME\\\", \\\"ORVEXSQ\\\") AND labels = "
                "\\\"teskal-defect\\\" ORDER BY key ASC\"\n");
      break;
    }
    case Kind::kTwoSenders: {
      // What an outage left in the outbox (the tracker unreachable), and the day's payload.
      const RunResult down = run("cd work && " + env(tracker, chunks + "JIRA_RETRIES=0") +
                                 "JIRA_BASE_URL=http://127.0.0.1:1 ./jiraticketcreator.sh 2>&1");
      ASSERT_EQ(down.status, 1) << down.out;
      ASSERT_EQ(outboxIds(), ids(1, 3));
      runs.push_back(down);
      // Both hold the working directory's lock of one run, as its steps do (a sender by hand
      // meanwhile would stop with 75): only the outbox's own lock keeps them apart.
      run("cd work && (exec 9>>.daily-run.lock && flock -n 9 && export DAILY_RUN_LOCK_FD=9 && "
          "for n in one two; do (sh -c 'echo $$ > ../'$n'.pid; exec \"$@\"' sh " +
          env(tracker, chunks + fault.extra) +
          "./jiraticketcreator.sh > ../$n.out 2>&1; echo $? > ../$n.rc) & done; wait) "
          ">/dev/null 2>&1 &");
      const RunResult one = finish("one"), two = finish("two");
      EXPECT_EQ(one.status, 0) << one.out;
      EXPECT_EQ(two.status, 0) << two.out;
      // Whichever came second waited, and found every issue created.
      const bool oneWaited = one.out.find(fault.says) != std::string::npos;
      faulty = oneWaited ? one : two;
      runs.push_back(oneWaited ? two : one);
      EXPECT_NE(faulty.out.find("0 created, 3 already created before"), std::string::npos)
          << faulty.out;
      break;
    }
  }
  runs.push_back(faulty);
  EXPECT_EQ(faulty.status, fault.status) << faulty.out;
  EXPECT_NE(faulty.out.find(fault.says), std::string::npos) << faulty.out;

  // The fault removed: one more run.
  runs.push_back(send(tracker, chunks));
  const RunResult& last = runs.back();
  EXPECT_EQ(last.status, 0) << last.out;
  if (fault.kind == Kind::kKilledInFlight) {
    EXPECT_NE(last.out.find("2 tickets left 'sending' by a sender that did not finish are now "
                            "unclear"),
              std::string::npos)
        << last.out;
  }
  // What the bulk requests met, in order: nothing sent again that may have been created.
  EXPECT_EQ(tracker.query("[.[] | select(.path | test(\"bulk\")) | .status]"),
            std::string(fault.bulks) + "\n");

  // Exactly once on the stand-in, each issue under its identity's label.
  std::string expected, keys;
  for (int i = 1; i <= n; ++i) {
    const std::string label = "teskal-defect-" + identity(i);
    EXPECT_EQ(issues(tracker, "[.[] | select(.labels | index(\"" + label + "\"))] | length"), "1\n")
        << label;
    const std::string key =
        issues(tracker, "[.[] | select(.labels | index(\"" + label + "\")) | .key][0]");
    expected +=
        (expected.empty() ? "" : " ") + identity(i) + ":created:" + key.substr(1, key.size() - 3);
  }
  EXPECT_EQ(issues(tracker, "length"), std::to_string(n) + "\n");
  // The database: one row per identity, created with the stand-in's key; the record likewise.
  EXPECT_EQ(db("SELECT group_concat(identity || ':' || state || ':' || issue_key, ' ') FROM "
               "(SELECT * FROM tickets ORDER BY identity, id)"),
            expected);
  EXPECT_EQ(
      run("cut -f2 work/jira_created.tsv | sort | tr '\\n' ' '").out,
      run("curl -q -s " + tracker.url() + "/standin/issues | jq -r '.[].key' | sort | tr '\\n' ' '")
          .out);
  EXPECT_EQ(outboxFiles(), "");
  // The status file: nothing kept, refused or unrecorded, every ticket's state read back (but
  // for the one the last run made, where the search lags behind: it is read the next day); and
  // every ticket counted as created once, by the run whose request made it.
  const int read = fault.kind == Kind::kIndexLag ? n - 1 : n;
  EXPECT_EQ(run("grep -v -e CREATED -e UPDATE work/jiraticketcreator.status").out,
            "VERSION=2\nREJECTED=0\nKEPT=0\nUNRECORDED=0\nSTATES_READ=" + std::to_string(read) +
                "\nSTATES_UNREAD=0\n");
  // (A killed run counts nothing: the run after it found the killed chunk's two tickets, made
  // before it.)
  int created = 0;
  for (const RunResult& r : runs) created += createdBy(r.out);
  // (Nor does a run whose answer was lost: the tickets it made were found by the next one.)
  const bool lostTwo = fault.kind == Kind::kKilledInFlight || fault.kind == Kind::kProjectChanged;
  EXPECT_EQ(created, lostTwo ? n - 2 : n);
}

INSTANTIATE_TEST_SUITE_P(Faults, SenderFaults, ::testing::ValuesIn(kSendFaults),
                         [](const ::testing::TestParamInfo<SendFault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
