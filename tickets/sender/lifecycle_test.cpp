// What becomes of a ticket once its defect is fixed or comes back, through the sender (its
// wrapper, real HTTP) against the tracker stand-in, each row a fault or a workflow of the
// tracker's. defects.db holds the day as ledger record leaves it: a ticket ORVEXSQ-1 of the
// defect in teskal/src/net.cpp, on the pending scan's fixed list (or, for a return, its fixed
// incarnation taken up by a new defect of the day). Each row runs the sender twice: the day,
// then the day done again or the next day, and checks that nothing was lost or doubled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database.h"
#include "process.h"
#include "sqlite.h"
#include "testing/peers.h"
#include "testing/test_util.h"

namespace {

const std::string kSender = SENDER_SCRIPT;
const std::string kToken = "lifecycle-t0ken";
const std::string kIdentity = "0123456789abcdef";
const std::string kCommit = "3f2a9c1b0d4e5f60718293a4b5c6d7e8f9012345";
const std::string kSuppressor = "5a5a5a5a5a5a0000000000000000000000000000";

enum class Story {
  kFixed,        // the defect is on the day's fixed list
  kCameBack,     // the defect was fixed earlier (its ticket resolved) and is back today
  kSuppressed,   // on the fixed list: a cppcheck-suppress comment of the window silenced it
  kQuietlyGone,  // on the fixed list, gone with an analyzer change from an untouched line
  kQuietlyBack,  // back, with an analyzer change on an untouched line (ANALYZER_CHANGE=quiet)
};

// The tracker during the first run.
enum class First {
  kThere,    // as it is
  kDeleted,  // the ticket deleted on it before the run
  kDown,     // nothing at its address
  kHidden,   // the account cannot see the project (a lost Browse permission): every issue and
             // the project answer 404, until after the run
};

bool back(Story story) { return story == Story::kCameBack || story == Story::kQuietlyBack; }

enum class Then {
  kNextDay,    // the day committed; the next day has nothing new for the ticket
  kDoneAgain,  // the day was abandoned and is done again with the same lists
  // The day was abandoned and is done again finding the opposite: the defect still there (its
  // fix reverted), or not back after all. The first run's output is the first day's; `says`
  // is looked for in the second's.
  kDoneAgainOpposite,
  // As kDoneAgainOpposite, that day committed; then the fix holds on a third day, told again.
  kOppositeThenFixed,
};

struct Row {
  const char* name;
  Story story;
  std::string env;     // settings for both runs
  std::string script;  // the stand-in's --script
  First first;
  Then then;
  int status;                     // of the first run
  std::string says;               // in the first run's output
  std::string updates;            // ticket_updates after both runs: kind state, ...
  int comments;                   // on ORVEXSQ-1 after both runs
  std::string issueStatus;        // of ORVEXSQ-1 after both runs
  int commentPosts;               // comments the stand-in made, both runs
  int transitionPosts;            // transitions the stand-in made, both runs
  const char* resolution = "";    // a person resolved ORVEXSQ-1 so before the first run
  const char* triagedAfter = "";  // a person resolved ORVEXSQ-1 so after the first run
};

const Row kRows[] = {
    {"CommentOnly", Story::kFixed, "JIRA_ON_FIXED=comment", "", First::kThere, Then::kDoneAgain, 0,
     "commented ORVEXSQ-1 (fixed)", "fixed_comment done", 1, "Open", 1, 0},
    {"CommentAndResolve", Story::kFixed, "JIRA_ON_FIXED=resolve LINK_REVISION=commit", "",
     First::kThere, Then::kDoneAgain, 0, "resolved ORVEXSQ-1 (Done: Open -> Done)",
     "fixed_comment done, resolve done", 1, "Done", 1, 1},
    {"WorkflowWithoutDone", Story::kFixed, "JIRA_ON_FIXED=resolve", R"({"workflow": "no-done"})",
     First::kThere, Then::kNextDay, 0,
     "the workflow offers no transition named Done (JIRA_RESOLVE_TRANSITION) for ORVEXSQ-1 "
     "(Open): the comments stay",
     "fixed_comment done, resolve refused", 1, "Open", 1, 0},
    {"ResolveRefusedByAValidator", Story::kFixed, "JIRA_ON_FIXED=resolve",
     R"({"refuse_transitions": ["Done"]})", First::kThere, Then::kNextDay, 0,
     "the tracker refused the transition Done (JIRA_RESOLVE_TRANSITION) for ORVEXSQ-1: The "
     "transition Done was refused by a workflow validator.",
     "fixed_comment done, resolve refused", 1, "Open", 1, 0},
    {"TransitionNamedInAnotherCase", Story::kFixed,
     "JIRA_ON_FIXED=resolve JIRA_RESOLVE_TRANSITION='done'", "", First::kThere, Then::kNextDay, 0,
     "resolved ORVEXSQ-1 (Done: Open -> Done)", "fixed_comment done, resolve done", 1, "Done", 1,
     1},
    {"GatewayTimeoutAfterTheComment", Story::kFixed, "JIRA_ON_FIXED=comment",
     R"({"queue": [{"on": "POST .*/comment", "status": 504, "act": true}]})", First::kThere,
     Then::kDoneAgain, 0, "commented ORVEXSQ-1 (fixed): found", "fixed_comment done", 1, "Open", 1,
     0},
    {"ConnectionDroppedAfterTheTransition", Story::kFixed, "JIRA_ON_FIXED=resolve",
     R"({"queue": [{"on": "POST .*/transitions", "status": "close", "act": true}]})", First::kThere,
     Then::kNextDay, 0, "resolved ORVEXSQ-1 (already Done)", "fixed_comment done, resolve done", 1,
     "Done", 1, 1},
    {"TrackerDownDuringTheUpdate", Story::kFixed, "JIRA_ON_FIXED=resolve", "", First::kDown,
     Then::kNextDay, 1, "2 ticket update(s) done, 0 kept", "fixed_comment done, resolve done", 1,
     "Done", 1, 1},
    {"TicketDeletedOnTheTracker", Story::kFixed, "JIRA_ON_FIXED=resolve", "", First::kDeleted,
     Then::kDoneAgain, 0,
     "ORVEXSQ-1 is no longer on the tracker (HTTP 404: Issue Does Not Exist, while the project "
     "ORVEXSQ answers)",
     "fixed_comment gone, resolve gone", 0, "Open", 0, 0},
    // The account cannot see the project for a day (a lost Browse permission): the read-back of
    // the tickets' states fails first, nothing is gone, and the updates go out once the tracker
    // shows the project again.
    {"ProjectHiddenForADay", Story::kFixed, "JIRA_ON_FIXED=resolve", "", First::kHidden,
     Then::kNextDay, 1,
     "the tickets' states were not read back from the tracker (the tracker shows none of the "
     "tickets' projects (ORVEXSQ: the tracker refused the search for the tickets' states (HTTP "
     "400: The value 'ORVEXSQ' does not exist for the field 'project'.)); check the account's "
     "Browse permission and JIRA_PROJECT_KEY); their last known states are kept, and the ticket "
     "updates wait for the next run",
     "fixed_comment done, resolve done", 1, "Done", 1, 1},
    // A person resolved the ticket Won't Fix: its defect's fix, or its return, is no news to it.
    {"TriagedTicketOfAFix", Story::kFixed, "JIRA_ON_FIXED=resolve", "", First::kThere,
     Then::kDoneAgain, 0,
     "1 defect(s) of the day gone or back have a triaged ticket, which is told nothing: "
     "ORVEXSQ-1",
     "", 0, "Done", 0, 0, "Won't Fix"},
    {"TriagedTicketOfAReturn", Story::kCameBack, "JIRA_ON_FIXED=resolve", "", First::kThere,
     Then::kNextDay, 0, "ORVEXSQ-1 is triaged now (False Positive)", "", 0, "Done", 0, 0,
     "False Positive"},
    {"Off", Story::kFixed, "JIRA_ON_FIXED=off", "", First::kThere, Then::kNextDay, 0, "", "", 0,
     "Open", 0, 0},
    {"CameBackReopens", Story::kCameBack, "JIRA_ON_FIXED=resolve", "", First::kThere,
     Then::kDoneAgain, 0, "reopened ORVEXSQ-1 (Reopen: Done -> Open)",
     "reappeared_comment done, reopen done", 1, "Open", 1, 1},
    {"CameBackCommentOnly", Story::kCameBack, "JIRA_ON_FIXED=comment", "", First::kThere,
     Then::kNextDay, 0, "commented ORVEXSQ-1 (came back)", "reappeared_comment done", 1, "Done", 1,
     0},
    {"SuppressedInTheSource", Story::kSuppressed, "JIRA_ON_FIXED=resolve", "", First::kThere,
     Then::kDoneAgain, 0, "commented ORVEXSQ-1 (suppressed)",
     "suppressed_comment done, resolve done", 1, "Done", 1, 1},
    // The transition waits for the suppression's comment, which an unclear answer left to be
    // looked for.
    {"SuppressedCommentUnclear", Story::kSuppressed, "JIRA_ON_FIXED=resolve",
     R"({"queue": [{"on": "POST .*/comment", "status": 504, "act": true}]})", First::kThere,
     Then::kNextDay, 0, "commented ORVEXSQ-1 (suppressed): found",
     "suppressed_comment done, resolve done", 1, "Done", 1, 1},
    {"GoneWithTheAnalyzerChange", Story::kQuietlyGone, "JIRA_ON_FIXED=resolve", "", First::kThere,
     Then::kNextDay, 0, "", "", 0, "Open", 0, 0},
    {"BackWithTheAnalyzerChange", Story::kQuietlyBack, "JIRA_ON_FIXED=resolve", "", First::kThere,
     Then::kDoneAgain, 0, "", "", 0, "Done", 0, 0},
    {"AFixThatDidNotHoldReopens", Story::kFixed, "JIRA_ON_FIXED=resolve", "", First::kThere,
     Then::kDoneAgainOpposite, 0, "reopened ORVEXSQ-1 (Reopen: Done -> Open)",
     "fixed_comment done, resolve done, fix_withdrawn_comment done, fix_withdrawn_reopen done", 2,
     "Open", 2, 2},
    {"AFixThatDidNotHoldCommentOnly", Story::kFixed, "JIRA_ON_FIXED=comment", "", First::kThere,
     Then::kDoneAgainOpposite, 0, "commented ORVEXSQ-1 (not fixed after all)",
     "fixed_comment done, fix_withdrawn_comment done", 2, "Open", 2, 0},
    {"AReturnThatDidNotHoldResolves", Story::kCameBack, "JIRA_ON_FIXED=resolve", "", First::kThere,
     Then::kDoneAgainOpposite, 0, "resolved ORVEXSQ-1 (Done: Open -> Done)",
     "reappeared_comment done, reopen done, return_withdrawn_comment done, "
     "return_withdrawn_resolve done",
     2, "Done", 2, 2},
    {"AFixTakenBackIsToldAgainWhenItHolds", Story::kFixed, "JIRA_ON_FIXED=resolve", "",
     First::kThere, Then::kOppositeThenFixed, 0, "resolved ORVEXSQ-1 (Done: Open -> Done)",
     "fixed_comment done, resolve done, fix_withdrawn_comment done, fix_withdrawn_reopen done, "
     "fixed_comment done, resolve done",
     3, "Done", 3, 3},
    {"ASuppressionThatDidNotHoldReopens", Story::kSuppressed, "JIRA_ON_FIXED=resolve", "",
     First::kThere, Then::kDoneAgainOpposite, 0, "reopened ORVEXSQ-1 (Reopen: Done -> Open)",
     "suppressed_comment done, resolve done, fix_withdrawn_comment done, fix_withdrawn_reopen done",
     2, "Open", 2, 2},
    // The fix told, then a person triaged the ticket: what the day done again finds is no news
    // to it, and nothing is taken back (the person's decision stands).
    {"AFixThatDidNotHoldOnATicketTriagedSince", Story::kFixed, "JIRA_ON_FIXED=resolve", "",
     First::kThere, Then::kDoneAgainOpposite, 0,
     "1 fix(es) or return(s) told on an abandoned day that the day done again contradicts have a "
     "triaged ticket, which is told nothing: ORVEXSQ-1",
     "fixed_comment done, resolve done", 1, "Done", 1, 1, "", "Won't Fix"},
    {"ASuppressionTakenBackIsToldAgainWhenItHolds", Story::kSuppressed, "JIRA_ON_FIXED=resolve", "",
     First::kThere, Then::kOppositeThenFixed, 0, "resolved ORVEXSQ-1 (Done: Open -> Done)",
     "suppressed_comment done, resolve done, fix_withdrawn_comment done, fix_withdrawn_reopen "
     "done, "
     "suppressed_comment done, resolve done",
     3, "Done", 3, 3},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Lifecycle : public TempDirTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    run("mkdir -p work tmp secret && ln -s " + shellQuote(kSender) + " work/jiraticketcreator.sh");
    spit("secret/token", kToken + "\n");
    run("chmod 600 secret/token");
  }

  // The day as ledger record leaves it (ledger_test has the real thing): scan 1 committed,
  // when ORVEXSQ-1 was filed for the defect (row 1); scan 2 pending.
  void day() {
    const bool back = ::back(GetParam().story);
    exec(
        "INSERT INTO scans(id, started_at, scan_date, commit_id, state) VALUES "
        "(1, '2024-03-05T06:30:00+0100', '05-03-2024', 'aaaa', 'committed')");
    exec(
        "INSERT INTO defects(id, identity, file, line, checker, message, first_seen, last_seen, "
        "fixed_in) VALUES (1, '" +
        kIdentity +
        "', 'teskal/src/net.cpp', 4, 'zerodiv', "
        "'Division by zero.', 1, 1, " +
        (back ? "1" : "NULL") + ")");
    exec("INSERT INTO tickets(identity, defect_id, issue_key, state, scan_id) VALUES ('" +
         kIdentity + "', 1, 'ORVEXSQ-1', 'created', 1)");
    pending(2);
  }

  // `opposite`: the day finds the opposite of its story: the defect still there (not on the
  // fixed list, in the scan), or not back (neither).
  void pending(int scan, bool opposite = false) {
    const Story story = GetParam().story;
    const bool back = ::back(story);
    const std::string id = std::to_string(scan);
    exec("INSERT INTO scans(id, started_at, scan_date, commit_id, release_tag, state) VALUES (" +
         id + ", '2024-03-07T06:30:00+0100', '07-03-2024', '" + kCommit + "', 'v1.1', 'pending')");
    if (opposite) {
      // Still there and unchanged, as the ledger records such a defect: carried by its row
      // (row 1, packed in scan_rows), without a row of scan_defects.
      if (!back) exec("INSERT INTO scan_rows(scan_id, rows) VALUES (" + id + ", x'02')");
      return;
    }
    const bool quiet = story == Story::kQuietlyGone || story == Story::kQuietlyBack;
    const std::string suppressed = story == Story::kSuppressed
                                       ? "'" + kSuppressor + "', 'Sam O&apos;Neil', '2024-03-06'"
                                       : "NULL, NULL, NULL";
    exec(
        "INSERT INTO day_defects(scan_id, list, position, ordinal, identity, file, line, message, "
        "author, mrdate, defect_id, reappears, analyzer_change, suppressed_commit, "
        "suppressed_author, suppressed_date) VALUES (" +
        id + ", '" + (back ? "new" : "fixed") + "', 0, 0, '" + kIdentity +
        "', 'teskal/src/net.cpp', 4, 'Division by zero.', 'Mei Chen', '07-03-2024', " +
        (back ? "NULL, 1" : "1, NULL") + ", " + (quiet ? "1" : "0") + ", " + suppressed + ")");
  }

  void exec(const std::string& sql) {
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAt("work/defects.db", "", &db, &err)) << err;
    ASSERT_TRUE(db.exec(sql, &err)) << err << "\n" << sql;
  }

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

  // The sender on a day without new defects, as daily-run starts it then.
  RunResult send(const std::string& url) {
    return run("cd work && env -u JIRA_TOKEN -u http_proxy -u HTTP_PROXY PIPELINE_BIN=" +
               shellQuote(PIPELINE_BIN_DIR) + " TMPDIR=" + shellQuote(dir_.path() + "/tmp") +
               " JIRA_BASE_URL=" + url +
               " JIRA_TOKEN_FILE=" + shellQuote(dir_.path() + "/secret/token") +
               " JIRA_RETRY_DELAY=0 JIRA_RETRIES=1 JIRA_INDEX_LAG=1 JIRA_OUTBOX_ONLY=1 " +
               GetParam().env + " ./jiraticketcreator.sh 2>&1");
  }

  // Requests that made a comment (or a transition) on the stand-in, whatever they were answered.
  static int done(const TrackerStandin& s, const std::string& what) {
    const std::string n = s.query("[.[] | select(." + what + ")] | length");
    return n.empty() ? 0 : std::stoi(n);
  }

  std::string issue(const TrackerStandin& s, const std::string& filter) {
    return run("curl -q -s " + s.url() + "/standin/issues | jq -r " + shellQuote(filter)).out;
  }
};

TEST_P(Lifecycle, EveryUpdateOnceAndNothingLost) {
  const Row& row = GetParam();
  const std::string existing =
      std::string(R"({"labels": ["teskal-defect", "teskal-defect-)") + kIdentity +
      R"("], "status": ")" + (back(row.story) || *row.resolution != '\0' ? "Done" : "Open") +
      R"(")" +
      (*row.resolution != '\0' ? R"(, "resolution": ")" + std::string(row.resolution) + "\"" : "") +
      "}";
  std::string script = row.script.empty() ? "{}" : row.script;
  script.insert(1, "\"existing\": [" + existing + "]" + (script == "{}" ? "" : ", "));
  TrackerStandin tracker("srv", script, "STANDIN_TOKEN=" + kToken);
  ASSERT_FALSE(tracker.port().empty());
  day();
  const auto knobs = [&](const std::string& set) {
    run("curl -q -s -X POST -d " + shellQuote(set) + " " + tracker.url() + "/standin/knobs");
  };
  if (row.first == First::kDeleted)
    run("curl -q -s -X POST " + tracker.url() + "/standin/delete/ORVEXSQ-1");
  if (row.first == First::kHidden) knobs(R"({"browse_lost": true})");

  const RunResult first = send(row.first == First::kDown ? "http://127.0.0.1:1" : tracker.url());
  EXPECT_EQ(first.status, row.status) << first.out;
  if (row.first == First::kDown || row.first == First::kHidden) {
    EXPECT_NE(first.out.find("0 ticket update(s) done, 2 kept for the next run"), std::string::npos)
        << first.out;
    EXPECT_EQ(db("SELECT group_concat(kind || ' ' || state, ', ') FROM ticket_updates"),
              "fixed_comment pending, resolve pending");
    EXPECT_EQ(db("SELECT state FROM tickets"), "created");
    EXPECT_NE(slurp("work/jiraticketcreator.status").find("UPDATES_KEPT=2\n"), std::string::npos);
  }
  if (row.first == First::kHidden) knobs(R"({"browse_lost": false})");
  if (*row.triagedAfter != '\0')
    run("curl -q -s -X POST -d " +
        shellQuote(std::string(R"({"resolution": ")") + row.triagedAfter + "\"}") + " " +
        tracker.url() + "/standin/resolve/ORVEXSQ-1");

  if (row.then == Then::kDoneAgain) {
    exec("UPDATE scans SET state = 'abandoned' WHERE id = 2");
    pending(3);
  } else if (row.then == Then::kDoneAgainOpposite || row.then == Then::kOppositeThenFixed) {
    exec("UPDATE scans SET state = 'abandoned' WHERE id = 2");
    pending(3, true);
  } else {
    exec("UPDATE scans SET state = 'committed' WHERE id = 2");
    exec("UPDATE defects SET fixed_in = 2 WHERE id = 1 AND fixed_in IS NULL");
    exec(
        "INSERT INTO scans(id, started_at, scan_date, state) VALUES "
        "(3, '2024-03-08T06:30:00+0100', '08-03-2024', 'pending')");
  }
  const RunResult second = send(tracker.url());
  EXPECT_EQ(second.status, 0) << second.out;
  RunResult later = second;
  if (row.then == Then::kOppositeThenFixed) {
    // Done again once more: nothing new.
    EXPECT_EQ(send(tracker.url()).status, 0);
    exec("UPDATE scans SET state = 'committed' WHERE id = 3");
    pending(4);
    later = send(tracker.url());
    EXPECT_EQ(later.status, 0) << later.out;
  }
  const std::string& says =
      row.first == First::kDown || row.then >= Then::kDoneAgainOpposite ? later.out : first.out;
  EXPECT_NE(says.find(row.says), std::string::npos) << says;

  EXPECT_EQ(db("SELECT ifnull(group_concat(kind || ' ' || state, ', '), '') FROM "
               "(SELECT * FROM ticket_updates ORDER BY id)"),
            row.updates);
  if (row.then == Then::kOppositeThenFixed) {
    // A suppression told again shares the fix's rounds.
    const std::string told = row.story == Story::kSuppressed ? "suppressed" : "fixed";
    EXPECT_EQ(db("SELECT group_concat(round || ' ' || ifnull(marker, '-'), ', ') FROM "
                 "(SELECT * FROM ticket_updates ORDER BY id)"),
              "0 teskal-" + told + "-" + kIdentity + "-1, 0 -, 0 teskal-fix-withdrawn-" +
                  kIdentity + "-1, 0 -, 1 teskal-" + told + "-r1-" + kIdentity + "-1, 1 -");
  }
  if (row.comments == 2) {
    const std::string body = issue(tracker, ".[0].comments[1]");
    const char* const said =
        row.story == Story::kFixed
            ? "This defect is not fixed after all: the scan of 07-03-2024, which found it fixed, "
              "did not count (its day was done again), and the scan of 07-03-2024 finds it in "
              "teskal/src/net.cpp line 4, at commit 3f2a9c1b0d4e (newest tag v1.1). This ticket "
              "follows it again."
        : row.story == Story::kSuppressed
            ? "This defect is not suppressed after all: the scan of 07-03-2024, which found it "
              "suppressed in the source, did not count (its day was done again), and the scan of "
              "07-03-2024 finds it in teskal/src/net.cpp line 4, at commit 3f2a9c1b0d4e (newest "
              "tag v1.1). This ticket follows it again."
            : "This defect is not back after all: the scan of 07-03-2024, which found it again, "
              "did not count (its day was done again), and the scan of 07-03-2024 does not find "
              "it in teskal/src/net.cpp, at commit 3f2a9c1b0d4e (newest tag v1.1). It stays "
              "fixed.";
    EXPECT_NE(body.find(said), std::string::npos) << body;
  }
  if (!row.updates.empty() && row.first != First::kDeleted && row.then == Then::kDoneAgain) {
    EXPECT_EQ(db("SELECT group_concat(DISTINCT scan_id) FROM ticket_updates"), "3");
  }
  if (row.first == First::kDeleted) {
    EXPECT_EQ(db("SELECT state FROM tickets"), "gone");
    // One request found it gone; nothing asked after it.
    EXPECT_EQ(tracker.query("[.[] | select(.path | test(\"^/rest/.*ORVEXSQ-1\"))] | length"),
              "1\n");
  }
  EXPECT_EQ(issue(tracker, ".[0].comments | length"), std::to_string(row.comments) + "\n");
  EXPECT_EQ(issue(tracker, ".[0].status"), row.issueStatus + "\n");
  EXPECT_EQ(done(tracker, "comment"), row.commentPosts);
  EXPECT_EQ(done(tracker, "transition"), row.transitionPosts);

  if (row.comments == 1) {
    const std::string body = issue(tracker, ".[0].comments[0]");
    if (row.story == Story::kFixed) {
      EXPECT_NE(body.find("This defect is fixed: the scan of 07-03-2024 no longer finds it in "
                          "teskal/src/net.cpp, at commit "),
                std::string::npos)
          << body;
      EXPECT_NE(body.find("The last commit to teskal/src/net.cpp before that scan is by Mei Chen "
                          "(07-03-2024)."),
                std::string::npos)
          << body;
      const bool link = row.env.find("LINK_REVISION=commit") != std::string::npos;
      EXPECT_NE(body.find(link ? "[3f2a9c1b0d4e|https://git.orvex.example/orvex/teskal/commit/" +
                                     kCommit + "] (newest tag v1.1)"
                               : "at commit 3f2a9c1b0d4e (newest tag v1.1)"),
                std::string::npos)
          << body;
      EXPECT_NE(body.find("(teskal-fixed-" + kIdentity + "-1)"), std::string::npos) << body;
    } else if (row.story == Story::kSuppressed) {
      EXPECT_EQ(body,
                "This defect was suppressed in the source: a cppcheck-suppress comment naming "
                "zerodiv came in with commit 5a5a5a5a5a5a by Sam O'Neil (2024-03-06), and the "
                "scan of 07-03-2024 no longer reports it in teskal/src/net.cpp, at commit "
                "3f2a9c1b0d4e (newest tag v1.1).\n(teskal-suppressed-" +
                    kIdentity + "-1)\n");
      EXPECT_EQ(body.find("fixed"), std::string::npos) << body;
    } else {
      EXPECT_NE(body.find("This defect is back: the scan of 07-03-2024 finds it again in "
                          "teskal/src/net.cpp line 4, at commit 3f2a9c1b0d4e (newest tag v1.1), "
                          "after the scan of 05-03-2024 had found it fixed."),
                std::string::npos)
          << body;
    }
  }
  if (row.story == Story::kFixed && row.env == "JIRA_ON_FIXED=off") {
    EXPECT_EQ(tracker.query("[.[] | select(.path | test(\"^/rest/\")) | .path] | unique"),
              "[\"/rest/api/2/search\"]\n")
        << "off sends nothing new: it only reads the tickets' states back";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Lifecycle, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
