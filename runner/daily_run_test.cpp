// The daily runner against stub programs: each stub records its name and leaves the least
// that the runner checks, so the tests see the runner's own supervision. The ledger is the real
// one (the day's end, ledger close, decides and says what the run did), but for its record,
// which stores a day without defects, as automate's stub makes none.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "process.h"
#include "sqlite.h"
#include "testing/peers.h"
#include "testing/test_util.h"

namespace {

const std::string kDailyRun = RUNNER_DIR "/daily-run";
// Given to the runner as PATH in place of the caller's, so that what it finds does not depend on
// who starts the test.
const std::string kBasePath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// The programs that are linked to the plain stub. The constructor links ledger, pipelineconf and
// jiraticketcreator by themselves: the first keeps a journal file of its own, the other two are
// the built programs.
const char* const kPrograms[] = {"automate",     "reportpages", "newlistpage",
                                 "lookupscript", "accountmap",  "issuebatch",
                                 "batchtrim",    "submitgate",  "dashboard"};

const char kStub[] = R"STUB(#!/bin/sh
# Stand-in for one pipeline program, chosen by the name it is started under.
me=${0##*/}
if [ "$me" = ledger ]; then
  # What the runner asked of it, and a failure when told to.
  echo "ledger $1" >> ledger.txt
  case " ${STUB_LEDGER_FAIL-} " in *" $1 "*) exit 1 ;; esac
  if [ "$1" = record ]; then
    # Unless told not to, the day stored as ledger record stores one without defects.
    [ -n "${STUB_UNRECORDED-}" ] && exit 0
    exec sqlite3 defects.db "UPDATE scans SET state = 'pending', commit_id = '$(git -C teskal rev-parse HEAD)', defects = 0, new_defects = 0, fixed_defects = 0, baseline = 0 WHERE state = 'open'"
  fi
  exec "${0%/*}/real-ledger" "$@"
fi
if [ "$me" = peercheck ]; then
  # The look at the peers, as told: its status, and the verdict it leaves.
  echo "peercheck" >> peers.txt
  [ -n "${STUB_PEERS_STATUS-}" ] || exit 0
  [ -z "${STUB_PEERS-}" ] || printf '%s\n' "$STUB_PEERS" > peercheck.status
  exit "$STUB_PEERS_STATUS"
fi
echo "$me" >> order.txt
echo "stub $me says hello"
# What the test gives it to say on standard error.
eval "says=\${STUB_STDERR_$me-}"
[ -z "$says" ] || . "${0%/*}/$me-says"
case " ${STUB_FAIL-} " in *" $me "*) exit "${STUB_STATUS:-3}" ;; esac
case " ${STUB_CRASH-} " in *" $me "*) kill -SEGV $$ ;; esac
case $me in
  automate)
    env > env.txt
    command -v scl > scl.path
    if [ -n "${STUB_NESTED-}" ]; then "$STUB_NESTED" . > nested.out 2>&1; echo $? > nested.status; fi
    # A child that outlives its step.
    if [ -n "${STUB_ORPHAN-}" ]; then sleep "$STUB_ORPHAN" > /dev/null 2>&1 & echo $! > orphan.pid; fi
    printf '<?xml version="1.0"?>\n<results version="2">\n<errors>\n</errors>\n' > Defectsnew.xml
    [ -n "${STUB_CUT_SCAN-}" ] || echo '</results>' >> Defectsnew.xml
    for f in results.xml current_fixed_diff.xml; do
      [ "${STUB_NO_LIST-}" = "$f" ] || printf '<results>\n</results>\n' > "$f"
    done ;;
  lookupscript)
    printf 'echo ldap.sh >> order.txt\nexit %s\n' "${STUB_LDAP_STATUS:-0}" > ldap.sh ;;
  accountmap)
    # A day with defects only when asked for: then the sender gets something to send.
    if [ -n "${STUB_DEFECTS-}" ]; then
      echo '<error file="teskal/src/a.cpp" line="3" msg="m" author="Pat" username="pat" />' > results.xml
    else
      : > results.xml
    fi ;;
  issuebatch)
    # One issue; its message is the value of STUB_DEFECTS, so two values are two defects
    # that share the run's ID.
    printf '%s%s%s' '{"issueUpdates":[{"update":{},"fields":{"project":{"key":"ORVEXSQ"},"summary": "Cppcheck Scan Report:05-03-2024","description": "||ID||050320241| \n ||Defect Message||{color:red}' \
      "${STUB_DEFECTS-}" '{color}| \n ","issuetype": {"name": "Bug" },"assignee": {"name": "pat"}}}]}' > jj.txt ;;
  submitgate)
    # As the real one: the sender's status is not passed on.
    [ -z "${STUB_GATE-}" ] || exit "$STUB_GATE"
    [ -f results.xml ] || { echo "results.xml not found"; exit 1; }
    [ -s results.xml ] || { echo "We don't have any Defects today"; exit 2; }
    ./jiraticketcreator.sh
    exit 0 ;;
esac
exit 0
)STUB";

// Gives the absolute path with links resolved, or an empty string if realpath prints nothing. The
// runner's links and messages carry resolved paths, so expected ones must go through here as well.
std::string realPath(const std::string& path) {
  std::string out = run("realpath -- " + shellQuote(path)).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Gives the target as stored in the link, without resolving it. For a regular file readlink prints
// nothing, so an empty result means that the path is no link.
std::string linkTarget(const std::string& path) {
  std::string out = run("readlink -- " + shellQuote(path)).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int countLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// The bulk calls among what the tracker stand-in was asked (the others: searches, the read-back).
int bulkCalls(const TrackerStandin& tracker) {
  return std::stoi(tracker.query("[.[] | select(.path | test(\"/issue/bulk\"))] | length"));
}

// The names come sorted, as ls prints them, without dot files; a directory that does not exist
// gives an empty list. A last line without a line feed is taken up to the end of the text.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  std::string out = run("ls -1 " + shellQuote(dir) + " 2>/dev/null").out;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    names.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return names;
}

struct Daily {
  int status = -1;
  std::string out;
  std::string err;
};

class DailyRunTest : public TempDirTest {
 protected:
  DailyRunTest() {
    spit("stubs/stub", kStub);
    run("chmod +x stubs/stub");
    for (const char* p : kPrograms) run(std::string("ln -s stub stubs/") + p);
    run("ln -s stub stubs/ledger");
    run("ln -s " + shellQuote(PROGRAMS_DIR "/ledger") + " stubs/real-ledger");
    run("ln -s stub stubs/peercheck");
    // The stub submitgate starts the real sender, through the wrapper the runner links.
    run("ln -s " + shellQuote(SENDER_BIN) + " stubs/jiraticketcreator");
    // The runner reads the settings with the real reader, which it finds beside the programs.
    run("ln -s " + shellQuote(PIPELINECONF_BIN) + " stubs/pipelineconf");
    run("mkdir -p work");
    work_ = dir_.path() + "/work";
    // An upstream for the checkout sync; the stub programs leave the checkout alone.
    git(".", "init -q seed");
    makeCommit("seed", "src/a.cpp", "int a;\n", "Pat", "pat@orvex.test", "2024-03-01");
    git(".", "clone -q --bare seed upstream/teskal.git");
    upstream_ = dir_.path() + "/upstream/teskal.git";
  }

  // Runs the runner in work/ with a clean environment plus `env` (NAME=value entries); with
  // `hidden`, the program at that path is gone for the run (withoutProgram).
  Daily daily(const std::vector<std::string>& env = {}, const std::string& path = kBasePath,
              const std::string& hidden = "") {
    std::string cmd = "env -i HOME=" + shellQuote(dir_.path() + "/.home") +
                      " PATH=" + shellQuote(path) +
                      " PIPELINE_BIN=" + shellQuote(dir_.path() + "/stubs") +
                      " REPO_CLONE_URL=" + shellQuote(upstream_);
    for (const auto& e : env) cmd += " " + shellQuote(e);
    cmd += " " + shellQuote(kDailyRun) + " .";
    if (!hidden.empty()) cmd = withoutProgram(hidden, cmd);
    cmd = "cd work && " + cmd + " 2>../err.txt";
    Daily d;
    const RunResult r = run(cmd);
    d.status = r.status;
    d.out = r.out;
    d.err = slurp("err.txt");
    return d;
  }

  std::string order() { return slurp("work/order.txt"); }
  std::string ledger() { return slurp("work/ledger.txt"); }

  // The first column of the first row `sql` selects from work/defects.db.
  std::string dbText(const std::string& sql) {
    sqlite::Database db;
    sqlite::Statement st;
    std::string err;
    bool row = false;
    EXPECT_TRUE(db.open("work/defects.db", sqlite::Mode::kReadOnly, &err) &&
                st.prepare(db, sql, &err) && st.step(&row, &err))
        << err;
    return row ? st.columnText(0) : "";
  }

  // The newest scan in work/defects.db: "STATE OUTCOME".
  std::string lastScan() {
    return dbText("SELECT state || ' ' || ifnull(outcome, '') FROM scans ORDER BY id DESC LIMIT 1");
  }

  // The newest run in work/defects.db: "OUTCOME CAUSE | FIX", and whether it has a scan.
  std::string lastRun() {
    return dbText(
        "SELECT outcome || ' ' || ifnull(cause, '') || ' | ' || ifnull(fix, '') || ' | ' || "
        "iif(scan_id IS NULL, 'no scan', 'scan') FROM runs ORDER BY id DESC LIMIT 1");
  }

  // The names carry the start time, so the sorted listing puts the oldest run first. Other files
  // in logs/ are passed over.
  std::vector<std::string> logs() {
    std::vector<std::string> found;
    for (const auto& n : listDir("work/logs"))
      if (std::regex_match(n, std::regex(R"(daily-run-\d{8}-\d{6}\.log)"))) found.push_back(n);
    return found;
  }

  // For tests with a single run. A different count fails the test but does not stop it, and the
  // newest log is still returned, if there is one.
  std::string onlyLog() {
    const auto l = logs();
    EXPECT_EQ(l.size(), 1u);
    return l.empty() ? "" : slurp("work/logs/" + l.back());
  }

  // The log of the run that started last (the names sort by their start).
  std::string lastLog() {
    const auto l = logs();
    return l.empty() ? "" : slurp("work/logs/" + l.back());
  }

  std::string work_;
  std::string upstream_;
};

// ldap.sh is the script that lookupscript generates; it adds its own name when the runner starts
// it. This is also the order on a day without defects, when submitgate ends with 2.
const char kFullOrder[] =
    "automate\nreportpages\nnewlistpage\nlookupscript\nldap.sh\naccountmap\nissuebatch\n"
    "batchtrim\nsubmitgate\ndashboard\n";

// A good day is quiet, as cron expects: what it prints (standard output and error, which cron
// mails) is the summary line; the steps, their lines and their words are in the log.
TEST_F(DailyRunTest, RunsTheStepsInOrderWithALineEachInTheLogAndSaysOnlyTheSummary) {
  const Daily d = daily();
  ASSERT_EQ(d.status, 0) << d.out << d.err;
  EXPECT_EQ(order(), kFullOrder);
  EXPECT_TRUE(std::regex_match(
      d.out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d daily-run: summary: [^\n]*\n)")))
      << d.out;
  EXPECT_EQ(d.err, "");

  const std::string log = onlyLog();
  for (const char* step : {"automate", "reportpages", "newlistpage", "lookupscript", "sh ldap.sh",
                           "accountmap", "issuebatch", "batchtrim", "submitgate"}) {
    // A day without defects: submitgate says so with its 2, which is no failure.
    const std::string how = std::string(step) == "submitgate" ? "no new defects" : "exit 0";
    const std::regex line("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d step " +
                          std::string(step) + ": " + how + ", \\d+ s\n");
    EXPECT_TRUE(std::regex_search(log, line)) << step << "\n" << log;
  }
  EXPECT_EQ(log.find("exit 2"), std::string::npos) << log;
  // The programs' own output goes to the log only.
  EXPECT_NE(log.find("stub issuebatch says hello"), std::string::npos);
  EXPECT_NE(log.find("daily-run: done"), std::string::npos);
  EXPECT_NE(log.find(d.out.substr(d.out.find("daily-run: summary"))), std::string::npos);
}

// What a step that went well said in its own name on standard error (an author without an
// account, a build directory not used), and the runner's own warnings, are for the operator: a
// good day with some says the first in one line of note, and how many more the log holds. Other
// words on standard error (git's, a peer's) are not notes.
TEST_F(DailyRunTest, AGoodDayWithWarningsAddsOneLineOfNote) {
  spit("stubs/automate-says",
       "echo 'From /srv/upstream' >&2\n"
       "echo 'automate: SCAN_BUILD_DIR: cppcheck-build: Permission denied; scanning without it' "
       ">&2\n"
       "echo 'GET https://bot:s3cr3t@jira.test/rest/api/2/myself: 200'\n");
  Daily d = daily({"STUB_STDERR_automate=1"});
  ASSERT_EQ(d.status, 0) << d.out << d.err;
  // Its output as well as its standard error goes to the log without an address's credentials.
  EXPECT_NE(lastLog().find("GET https://jira.test/rest/api/2/myself: 200"), std::string::npos);
  EXPECT_EQ(lastLog().find("s3cr3t"), std::string::npos);
  EXPECT_TRUE(std::regex_match(
      d.out,
      std::regex(
          R"(\S+ \S+ daily-run: note: automate: SCAN_BUILD_DIR: cppcheck-build: )"
          R"(Permission denied; scanning without it\n\S+ \S+ daily-run: summary: [^\n]*\n)")))
      << d.out;

  spit("stubs/accountmap-says",
       "echo 'accountmap: the directory has no account for \"\033[2JEve\" (1 defect)' >&2\n");
  spit("work/pipeline.conf", "JIRA_TOKEN=s3cr3t-t0ken\n");
  run("chmod 644 work/pipeline.conf");
  d = daily({"STUB_STDERR_automate=1", "STUB_STDERR_accountmap=1"});
  ASSERT_EQ(d.status, 0) << d.out << d.err;
  EXPECT_EQ(std::count(d.out.begin(), d.out.end(), '\n'), 2) << d.out;
  EXPECT_NE(d.out.find("daily-run: note: pipeline.conf holds JIRA_TOKEN and others may read or "
                       "change it; chmod 600 pipeline.conf, or better give the secret as a file "
                       "of mode 600 (*_FILE) (and 2 more in logs/daily-run-"),
            std::string::npos)
      << d.out;
  const std::string log = lastLog();
  EXPECT_NE(log.find("accountmap: the directory has no account for \"\\x1b[2JEve\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);

  // A day that fails says its failure; the notes stay in the log.
  d = daily({"STUB_STDERR_automate=1", "STUB_FAIL=batchtrim"});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.out.find("note:"), std::string::npos) << d.out;
}

TEST_F(DailyRunTest, LinksTheProjectHelpersAndTheSclStandInOnlyWhereNoneExists) {
  // Resolved, since RUNNER_DIR "/.." would not compare equal to the link targets, which hold the
  // plain path.
  const std::string root = realPath(RUNNER_DIR "/..");
  ASSERT_EQ(daily().status, 0);
  EXPECT_EQ(linkTarget("work/main.js"), root + "/compare/main.js");
  EXPECT_EQ(linkTarget("work/compare.js"), root + "/compare/compare.js");
  EXPECT_EQ(linkTarget("work/jiraticketcreator.sh"), root + "/tickets/sender/jiraticketcreator.sh");
  // The stub automate records what `command -v scl` finds. Where PATH has no scl, the runner's own
  // must be found.
  EXPECT_EQ(slurp("work/scl.path"), root + "/runner/scl\n");

  // A machine with its own launcher keeps it.
  spit("ownbin/scl", "#!/bin/sh\n");
  run("chmod +x ownbin/scl");
  const Daily d = daily({}, dir_.path() + "/ownbin:" + kBasePath);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(slurp("work/scl.path"), dir_.path() + "/ownbin/scl\n");
  EXPECT_EQ(d.out.find("stand-in"), std::string::npos);
}

TEST_F(DailyRunTest, KeepsTheUsersOwnFilesAndLinks) {
  spit("work/main.js", "// my own comparison\n");
  // The target is not created, so a check that follows the link would take the name for free.
  run("ln -s /elsewhere/compare.js work/compare.js");
  const Daily d = daily();
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(slurp("work/main.js"), "// my own comparison\n");
  // No target means that main.js is still a regular file and was not replaced by a link.
  EXPECT_EQ(linkTarget("work/main.js"), "");
  EXPECT_EQ(linkTarget("work/compare.js"), "/elsewhere/compare.js");
  EXPECT_EQ(linkTarget("work/jiraticketcreator.sh"),
            realPath(RUNNER_DIR "/..") + "/tickets/sender/jiraticketcreator.sh");
  const std::string log = onlyLog();
  EXPECT_NE(log.find("keeping main.js, a file of yours"), std::string::npos) << log;
  EXPECT_NE(log.find("keeping compare.js, a link of yours to /elsewhere/compare.js"),
            std::string::npos)
      << log;
}

TEST_F(DailyRunTest, ASecondRunMeanwhileIsRefusedWith75) {
  // The stub automate starts a second runner in the same directory while the first holds it.
  const Daily d = daily({"STUB_NESTED=" + kDailyRun});
  ASSERT_EQ(d.status, 0) << d.out << d.err;
  EXPECT_EQ(slurp("work/nested.status"), "75\n");
  // The holders named: the first runner and its step.
  const std::string nested = slurp("work/nested.out");
  EXPECT_NE(
      nested.find("another run, or a program started by hand, is at work in " + realPath(work_) +
                  " (lock " + realPath(work_) + "/.daily-run.lock, held by pid "),
      std::string::npos)
      << nested;
  EXPECT_NE(nested.find("runner/daily-run"), std::string::npos) << nested;
  EXPECT_NE(nested.find("stubs/automate)"), std::string::npos) << nested;
  EXPECT_EQ(order(), kFullOrder);  // the refused run started nothing
  EXPECT_EQ(logs().size(), 1u);    // and wrote no log

  // The lock goes with the run: the next one starts.
  EXPECT_EQ(daily().status, 0);
}

TEST_F(DailyRunTest, AFailingStepStopsTheRunBeforeSubmitgateAndIsNamed) {
  const std::string full = kFullOrder;
  for (const char* step : {"automate", "reportpages", "newlistpage", "lookupscript", "accountmap",
                           "issuebatch", "batchtrim"}) {
    SCOPED_TRACE(step);
    run("rm -f work/order.txt");
    const Daily d = daily({std::string("STUB_FAIL=") + step});
    EXPECT_EQ(d.status, 1);
    // The morning page is written all the same, showing the failed run.
    const std::string until = std::string(step) + "\n";
    EXPECT_EQ(order(), full.substr(0, full.find(until) + until.size()) + "dashboard\n");
    const std::string says = "stopped: step " + std::string(step) + " failed (exit 3)";
    EXPECT_NE(d.out.find(says + "; nothing was sent"), std::string::npos) << d.out;
  }

  run("rm -f work/order.txt");
  const Daily crash = daily({"STUB_CRASH=issuebatch"});
  EXPECT_EQ(crash.status, 1);
  EXPECT_EQ(order().find("batchtrim"), std::string::npos);
  EXPECT_NE(crash.out.find("step issuebatch: crashed (signal 11)"), std::string::npos) << crash.out;
  EXPECT_NE(crash.out.find("stopped: step issuebatch failed (exit 139)"), std::string::npos);
}

TEST_F(DailyRunTest, SubmitgateNoListAndNoDefectsAreGoodRunsOtherStatusesAreNot) {
  struct Case {
    const char* gate;
    int status;
    const char* says;
  } cases[] = {
      {"1", 1, "step submitgate: no results.xml (exit 1), 0 s\n"},
      {"1", 1, "no results.xml: nothing to send, and the day cannot count"},
      {"2", 0, "daily-run: summary: "},
      {"4", 1, "step submitgate: exit 4, 0 s\n"},
      {"4", 1, "step submitgate failed (exit 4); see jira_created.tsv and outbox/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gate);
    const Daily d = daily({std::string("STUB_GATE=") + c.gate});
    EXPECT_EQ(d.status, c.status);
    EXPECT_NE(d.out.find(c.says), std::string::npos) << d.out;
    // 2 is no failure, and never shown as one.
    if (c.status == 0) {
      EXPECT_NE(lastLog().find("step submitgate: no new defects, 0 s\n"), std::string::npos);
      EXPECT_EQ(lastLog().find("exit 2"), std::string::npos);
    }
  }
}

TEST_F(DailyRunTest, TheSendersOutcomeIsTheRunsOutcome) {
  TrackerStandin tracker("tracker", "", "STANDIN_TOKEN=t0ken-for-tests");
  TrackerStandin refusing("refusing", R"({"reject_assignees": ["pat"]})",
                          "STANDIN_TOKEN=t0ken-for-tests");
  spit("secret/token", "t0ken-for-tests\n");
  spit("secret/wrong", "not-the-token\n");
  run("chmod 700 secret && chmod 600 secret/*");
  const std::string good = "JIRA_TOKEN_FILE=" + dir_.path() + "/secret/token";
  const std::string wrong = "JIRA_TOKEN_FILE=" + dir_.path() + "/secret/wrong";

  // Delivered: the run is good, and a second run the same day sends nothing again.
  Daily d = daily({"STUB_DEFECTS=1", "JIRA_BASE_URL=" + tracker.url(), good});
  EXPECT_EQ(d.status, 0) << d.out << onlyLog();
  EXPECT_NE(lastLog().find("sent: 1 ticket(s) created, 0 created before"), std::string::npos);
  EXPECT_NE(d.out.find("; tickets: 1 created, 0 already there,"), std::string::npos) << d.out;
  EXPECT_EQ(countLines(d.out), 1) << d.out;
  EXPECT_NE(slurp("work/jira_created.tsv").find("050320241\tORVEXSQ-1\t"), std::string::npos);
  EXPECT_EQ(bulkCalls(tracker), 1);
  d = daily({"STUB_DEFECTS=1", "JIRA_BASE_URL=" + tracker.url(), good});
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_NE(lastLog().find("sent: 0 ticket(s) created, 1 created before"), std::string::npos);
  EXPECT_EQ(bulkCalls(tracker), 1);
  // Another defect under the same ID later that day is a ticket of its own.
  d = daily({"STUB_DEFECTS=2", "JIRA_BASE_URL=" + tracker.url(), good});
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_NE(lastLog().find("sent: 1 ticket(s) created, 0 created before"), std::string::npos);
  EXPECT_EQ(bulkCalls(tracker), 2);

  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::vector<std::string> says;
  } cases[] = {
      // The sender's own reason on the terminal: the tracker's answer, curl's words.
      {"credentials refused",
       {"JIRA_BASE_URL=" + tracker.url(), wrong},
       {"sending failed: 0 created, 0 created before, 0 rejected, 1 kept for the next run",
        "  | jiraticketcreator: not delivered: the tracker refused the credentials (HTTP 401)",
        "1 chunk(s) wait in outbox/"}},
      {"tracker unreachable",
       {"JIRA_BASE_URL=http://127.0.0.1:1", "JIRA_RETRIES=0", good},
       {"1 kept for the next run",
        "  | jiraticketcreator: not delivered: the tracker is unreachable or failing (curl: (7) "
        "Failed to connect to 127.0.0.1 port 1",
        "wait in outbox/"}},
      {"issue refused",
       {"JIRA_BASE_URL=" + refusing.url(), good},
       {"1 rejected, 0 kept", "the tracker refused issues; see outbox/rejected/"}},
      // The tracker's address missing: the payload is kept for a run that has it.
      {"sender not configured",
       {good},
       {"sending failed: 0 created, 0 created before, 0 rejected, 1 kept for the next run",
        "1 chunk(s) wait in outbox/"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf work && mkdir work");
    c.env.push_back("STUB_DEFECTS=1");
    d = daily(c.env);
    EXPECT_EQ(d.status, 1) << d.out;
    for (const auto& s : c.says) EXPECT_NE(d.out.find(s), std::string::npos) << s << "\n" << d.out;
    EXPECT_NE(lastLog().find("finished with failures"), std::string::npos);
  }
}

// The runner hands ledger close what it alone knows; what the sender left decides, and not what
// the sender prints: here a sender of the test's own says "all delivered" in the log and leaves
// the given file (in the form of the sender before the version line). The day's verdict case by
// case is ledger_test.cpp's; these rows are the wiring: the day counts (committed), or it does
// not, and its cause goes with the scan.
TEST_F(DailyRunTest, TheSendersStatusFileIsWhatCounts) {
  run("rm stubs/jiraticketcreator");
  spit("stubs/jiraticketcreator",
       "#!/bin/sh\n"
       "echo 'jiraticketcreator: 1 created, 0 already created before, 0 rejected, 0 kept for the "
       "next run'\n"
       "[ -z \"${FAKE_STATUS-}\" ] || printf '%b' \"$FAKE_STATUS\" > jiraticketcreator.status\n");
  run("chmod +x stubs/jiraticketcreator");
  struct Case {
    const char* what;
    std::string status;  // what the sender leaves; empty: nothing
    int exit;
    const char* says;
    const char* scan;  // the day's scan in defects.db: its state and outcome
  } cases[] = {
      {"all delivered", "CREATED=1\\nCREATED_BEFORE=2\\nREJECTED=0\\nKEPT=0\\nUNRECORDED=0\\n", 0,
       "tickets: 1 created, 2 already there", "committed ok"},
      {"none left; an earlier run's file is no answer", "", 1,
       "sending failed: the ticket sender did not finish",
       "pending its tickets are not all created or kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit("work/jiraticketcreator.status",
         "CREATED=0\nCREATED_BEFORE=0\nREJECTED=0\nKEPT=0\nUNRECORDED=0\n");
    std::vector<std::string> env = {"STUB_DEFECTS=1"};
    if (!c.status.empty()) env.push_back("FAKE_STATUS=" + c.status);
    run("rm -f work/ledger.txt");
    const Daily d = daily(env);
    EXPECT_EQ(d.status, c.exit) << d.out;
    EXPECT_NE(d.out.find(c.says), std::string::npos) << d.out;
    EXPECT_EQ(ledger(), "ledger recover\nledger begin\nledger record\nledger close\n");
    EXPECT_EQ(lastScan(), c.scan);
  }
}

// The ledger's steps stand around the day: recover and begin before automate, record after its
// checks, close at the end, which commits a day that counts; a day that fails is left open with
// its cause, and a ledger step that fails stops the run.
TEST_F(DailyRunTest, TheLedgerFramesTheDay) {
  Daily d = daily();
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(ledger(), "ledger recover\nledger begin\nledger record\nledger close\n");
  EXPECT_NE(onlyLog().find("step ledger record: exit 0"), std::string::npos);
  EXPECT_NE(onlyLog().find("step ledger commit: exit 0"), std::string::npos);
  EXPECT_EQ(lastScan(), "committed ok");
  EXPECT_EQ(lastRun(), "ok  |  | scan");

  // One after the other: each run puts back the day the one before left open.
  const struct {
    std::vector<std::string> env;
    const char* ledger;  // what the runner asked of it
    const char* says;
    const char* scan;  // the newest scan in defects.db: its state and outcome
    const char* run;   // the run's record: outcome cause | fix | scan
  } cases[] = {
      {{"STUB_FAIL=reportpages"},
       "ledger recover\nledger begin\nledger record\nledger close\n",
       "stopped: step reportpages failed (exit 3)",
       "pending step reportpages failed (exit 3)",
       "failed step reportpages failed (exit 3) | see what reportpages said above; the next run "
       "does the day again | scan"},
      {{"STUB_CUT_SCAN=1"},
       "ledger recover\nledger begin\nledger close\n",
       "stopped: the scan failed",
       "open the scan failed: Defectsnew.xml has no closing </results> (cut short?)",
       "failed the scan failed: Defectsnew.xml has no closing </results> (cut short?) |  | scan"},
      {{"STUB_LEDGER_FAIL=record"},
       "ledger recover\nledger begin\nledger record\nledger close\n",
       "stopped: ledger record failed (exit 1)",
       "open ledger record failed (exit 1); see the log",
       "failed ledger record failed (exit 1); see the log |  | scan"},
      // Not begun: the day left open keeps its own cause, and the run has no scan.
      {{"STUB_LEDGER_FAIL=recover"},
       "ledger recover\nledger close\n",
       "stopped: ledger recover failed (exit 1): the last day could not be put back",
       "open ledger record failed (exit 1); see the log",
       "failed ledger recover failed (exit 1): the last day could not be put back | see the log; "
       "defects.db says which day | no scan"},
      {{"STUB_LEDGER_FAIL=begin"},
       "ledger recover\nledger begin\nledger close\n",
       "stopped: ledger begin failed (exit 1): the day could not be kept",
       "abandoned ledger record failed (exit 1); see the log",
       "failed ledger begin failed (exit 1): the day could not be kept | see the log | no scan"},
      {{"STUB_UNRECORDED=1"},
       "ledger recover\nledger begin\nledger record\nledger close\n",
       "the day could not be committed (exit 1); the next run does it again",
       "open the day could not be committed: no recorded day to commit (ledger record stores one)",
       "failed the day could not be committed: no recorded day to commit (ledger record stores "
       "one) | see in the log why; the next run does the day again | scan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ledger);
    run("rm -f work/ledger.txt work/order.txt");
    // An earlier run's sender said what it did; this run, which sends nothing, did nothing.
    spit("work/jiraticketcreator.status",
         "CREATED=5\nCREATED_BEFORE=0\nREJECTED=0\nKEPT=0\nUNRECORDED=0\n");
    d = daily(c.env);
    EXPECT_EQ(d.status, 1) << d.out;
    EXPECT_EQ(ledger(), c.ledger);
    EXPECT_NE(d.out.find(c.says), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("daily-run: summary: "), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("; tickets: 0 created, 0 already there"), std::string::npos) << d.out;
    EXPECT_EQ(lastScan(), c.scan);
    EXPECT_EQ(lastRun(), c.run);
    // Nothing of the day runs before recover and begin did; the morning page all the same.
    if (std::string(c.ledger).find("ledger begin") == std::string::npos ||
        std::string(c.env.front()) == "STUB_LEDGER_FAIL=begin") {
      EXPECT_EQ(order(), "dashboard\n");
    }
  }
}

// What a step leaves running ends with it: a child that outlives its step would keep the
// working directory's lock, and refuse every run after it for as long as it lives.
TEST_F(DailyRunTest, AStepsLeftoversEndWithIt) {
  Daily d = daily({"STUB_ORPHAN=60"});
  ASSERT_EQ(d.status, 0) << d.out;
  ASSERT_TRUE(exists("work/orphan.pid"));
  EXPECT_FALSE(processRuns(slurp("work/orphan.pid")));
  EXPECT_EQ(daily().status, 0);
}

TEST_F(DailyRunTest, WhatAnOutageKeptGoesOutOnADayWithoutDefects) {
  spit("secret/token", "t0ken-for-tests\n");
  run("chmod 700 secret && chmod 600 secret/*");
  const std::string good = "JIRA_TOKEN_FILE=" + dir_.path() + "/secret/token";
  Daily d = daily({"STUB_DEFECTS=1", "JIRA_BASE_URL=http://127.0.0.1:1", "JIRA_RETRIES=0", good});
  ASSERT_EQ(d.status, 1) << d.out;
  ASSERT_NE(d.out.find("wait in outbox/"), std::string::npos) << d.out;

  // The next day has no new defects; the tracker is back.
  TrackerStandin tracker("tracker", "", "STANDIN_TOKEN=t0ken-for-tests");
  d = daily({"JIRA_BASE_URL=" + tracker.url(), good});
  EXPECT_EQ(d.status, 0) << d.out << onlyLog();
  EXPECT_NE(lastLog().find("no new defects today"), std::string::npos);
  EXPECT_NE(lastLog().find("step jiraticketcreator.sh (outbox): exit 0"), std::string::npos);
  EXPECT_NE(lastLog().find("sent: 1 ticket(s) created"), std::string::npos);
  EXPECT_EQ(countLines(d.out), 1) << d.out;
  EXPECT_EQ(bulkCalls(tracker), 1);
  EXPECT_EQ(run("ls work/outbox/*.json 2>/dev/null").out, "");

  // With nothing kept, a day without defects starts the sender only to read the tickets'
  // states back: one search, nothing sent.
  d = daily({"JIRA_BASE_URL=" + tracker.url(), good});
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(lastLog().find("(outbox)"), std::string::npos);
  EXPECT_NE(lastLog().find("step jiraticketcreator.sh (ticket states): exit 0"), std::string::npos);
  EXPECT_EQ(countLines(d.out), 1) << d.out;
  EXPECT_EQ(bulkCalls(tracker), 1);
  EXPECT_EQ(countLines(tracker.requests()), 3);
  // Without a tracker configured, nothing is read, and the sender is not started.
  d = daily();
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(lastLog().find("jiraticketcreator.sh"), std::string::npos);
}

TEST_F(DailyRunTest, AFailedScanOrComparisonStopsTheRunBeforeTickets) {
  struct Case {
    std::string env;
    std::string says;
  } cases[] = {
      {"STUB_CUT_SCAN=1", "stopped: the scan failed: Defectsnew.xml has no closing </results>"},
      {"STUB_NO_LIST=results.xml", "the comparison failed: results.xml was not written"},
      {"STUB_NO_LIST=current_fixed_diff.xml",
       "the comparison failed: current_fixed_diff.xml was not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    run("rm -f work/order.txt");
    // Yesterday's lists are still there; they must not pass for today's.
    spit("work/results.xml", "<results>\n</results>\n");
    spit("work/current_fixed_diff.xml", "<results>\n</results>\n");
    const Daily d = daily({c.env});
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(order(), "automate\ndashboard\n");
    EXPECT_NE(d.out.find(c.says), std::string::npos) << d.out;
  }
}

// A day's list the operator published through a link stays a link: what it leads to goes at the
// day's start (yesterday's must not pass for today's), the day writes through it, and a day that
// fails gets it back as it was.
TEST_F(DailyRunTest, ADaysListMadeALinkStaysOne) {
  ASSERT_EQ(daily().status, 0);
  const std::string yesterday = "<results>\n<error yesterday=\"1\"/>\n</results>\n";
  spit("www/results.xml", yesterday);
  run("rm work/results.xml && ln -s ../www/results.xml work/results.xml");
  // What automate finds behind the link when it starts.
  spit("stubs/automate-says",
       "if [ -e results.xml ]; then echo there; else echo gone; fi > ../probe\n");
  Daily d = daily({"STUB_NO_LIST=results.xml", "STUB_STDERR_automate=1"});
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.out.find("the comparison failed: results.xml was not written"), std::string::npos)
      << d.out;
  EXPECT_EQ(slurp("probe"), "gone\n");
  EXPECT_EQ(linkTarget("work/results.xml"), "../www/results.xml");
  // The next run's recover puts it back, through the link.
  ASSERT_EQ(run("cd work && ../stubs/real-ledger recover >/dev/null 2>&1").status, 0);
  EXPECT_EQ(linkTarget("work/results.xml"), "../www/results.xml");
  EXPECT_EQ(slurp("www/results.xml"), yesterday);

  d = daily({"STUB_STDERR_automate=1"});
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(slurp("probe"), "gone\n");
  EXPECT_EQ(linkTarget("work/results.xml"), "../www/results.xml");
  EXPECT_EQ(slurp("www/results.xml"), "");  // the stub accountmap's list of a day without defects
}

// A search that fails holds the day: nothing goes out with empty assignees. The runner hands its
// status to ledger close, which says what it means from the one table of ldapsearch's statuses
// (ldap_search_test.cpp; with the real client and server: e2e/loud_failures_test.cpp), records
// it with the day, and gives 78 for a wrong setting.
TEST_F(DailyRunTest, AFailedDirectoryLookupStopsTheDayBeforeSending) {
  const Daily d = daily({"STUB_LDAP_STATUS=32", "LDAP_SERVER=ldap.orvex.test",
                         "LDAP_SEARCH_BASE=ou=Nobody,dc=orvex,dc=test"});
  EXPECT_EQ(d.status, 78) << d.out;
  EXPECT_EQ(order(), "automate\nreportpages\nnewlistpage\nlookupscript\nldap.sh\ndashboard\n");
  EXPECT_NE(d.out.find("step sh ldap.sh: exit 32"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("stopped: the directory lookup failed: no such base: the directory holds no "
                       "ou=Nobody,dc=orvex,dc=test (LDAP_SERVER ldap.orvex.test, LDAP_SEARCH_BASE "
                       "ou=Nobody,dc=orvex,dc=test); nothing was sent"),
            std::string::npos)
      << d.out;
  EXPECT_NE(d.out.find("fix: set LDAP_SEARCH_BASE in pipeline.conf"), std::string::npos) << d.out;
  EXPECT_EQ(ledger(), "ledger recover\nledger begin\nledger record\nledger close\n");
  EXPECT_EQ(lastScan(),
            "pending the directory lookup failed: no such base: the directory holds no "
            "ou=Nobody,dc=orvex,dc=test (LDAP_SERVER ldap.orvex.test, LDAP_SEARCH_BASE "
            "ou=Nobody,dc=orvex,dc=test)");
}

// The peers are asked first, every day (also one without defects): before the checkout sync,
// once the day is begun, so that a failed look leaves the day to the next run like any failed
// day. What the verdict (peercheck.status) says on the terminal is ledger close's, case by case
// (ledger_test.cpp); these rows are the wiring: a verdict decides the words, the cause kept with
// the day and the run's status; a peercheck that left none failed as any step does.
TEST_F(DailyRunTest, ThePeersCheckComesFirstAndItsVerdictStopsTheDay) {
  Daily d = daily();
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(slurp("work/peers.txt"), "peercheck\n");
  const std::string log = onlyLog();
  const std::size_t peers = log.find("step peercheck: exit 0");
  ASSERT_NE(peers, std::string::npos) << log;
  EXPECT_LT(peers, log.find("step checkout sync: exit 0")) << log;

  const struct {
    const char* status;
    const char* verdict;  // peercheck.status
    int exit;
    std::vector<std::string> says;
    const char* scan;  // the day's scan: its state and the cause kept with it
    const char* run;   // the run's record: outcome cause | fix | scan
  } cases[] = {
      {"78",
       "VERSION=1\nSTATUS=78\nSAID=ldap_bind: Invalid credentials (49)\nCAUSE=the directory "
       "check failed: invalid credentials\nFIX=check LDAP_BIND_DN",
       78,
       {"step peercheck: exit 78, 0 s\n", "  | ldap_bind: Invalid credentials (49)\n",
        "daily-run: stopped: the directory check failed: invalid credentials; nothing was sent\n",
        "daily-run: fix: check LDAP_BIND_DN\n", "daily-run: summary: no scan recorded"},
       "open the directory check failed: invalid credentials",
       "failed the directory check failed: invalid credentials | check LDAP_BIND_DN | scan"},
      {"1",
       "",
       1,
       {"stopped: step peercheck failed (exit 1)"},
       "open step peercheck failed (exit 1)",
       "failed step peercheck failed (exit 1) | see what peercheck said above and in the log | "
       "scan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    run("rm -rf work/ledger.txt work/order.txt work/teskal");
    d = daily(
        {std::string("STUB_PEERS=") + c.verdict, std::string("STUB_PEERS_STATUS=") + c.status});
    EXPECT_EQ(d.status, c.exit) << d.out;
    for (const std::string& words : c.says)
      EXPECT_NE(d.out.find(words), std::string::npos) << words << "\n---\n" << d.out;
    // Nothing fetched, nothing scanned; the day is left open for the next run, and the
    // morning page names the run.
    EXPECT_EQ(order(), "dashboard\n");
    EXPECT_FALSE(exists("work/teskal"));
    EXPECT_EQ(ledger(), "ledger recover\nledger begin\nledger close\n");
    EXPECT_EQ(lastScan(), c.scan);
    EXPECT_EQ(lastRun(), c.run);
  }
}

TEST_F(DailyRunTest, PipelineConfIsParsedNeverExecutedAndTheEnvironmentWins) {
  spit("work/pipeline.conf",
       "# the team's settings\n"
       "\n"
       "   REPO_WEB_BASE=\"https://git.example.test/orvex/teskal\"  \n"
       "LDAP_SEARCH_BASE='ou=People,dc=example,dc=test'\n"
       "SCAN_BUILD_DIR=$(touch pwned)\n"
       "LDAP_BIND_DN=`touch pwned2`; touch pwned3\n"
       "LDAP_BIND_PASSWORD_FILE=\"half quoted\n"
       "SCAN_JOBS=4\r\n"
       "JIRA_USER=from-file\n"
       "DEFECT_LIST_SITE=\n");
  const Daily d = daily({"JIRA_USER=from-env"});
  ASSERT_EQ(d.status, 0) << d.out << d.err;
  for (const char* f : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(exists(std::string("work/") + f)) << f;
    EXPECT_FALSE(exists(f)) << f;
  }
  const std::string env = "\n" + slurp("work/env.txt");
  for (const char* want :
       {"\nREPO_WEB_BASE=https://git.example.test/orvex/teskal\n",
        "\nLDAP_SEARCH_BASE=ou=People,dc=example,dc=test\n", "\nSCAN_BUILD_DIR=$(touch pwned)\n",
        "\nLDAP_BIND_DN=`touch pwned2`; touch pwned3\n",
        "\nLDAP_BIND_PASSWORD_FILE=\"half quoted\n", "\nSCAN_JOBS=4\n", "\nJIRA_USER=from-env\n",
        "\nLDAPNETWORK_TIMEOUT=30\n"})
    EXPECT_NE(env.find(want), std::string::npos) << want << "\n" << env;
  // An empty value counts as unset: nothing to hand on.
  EXPECT_EQ(env.find("\nDEFECT_LIST_SITE="), std::string::npos) << env;
  EXPECT_NE(onlyLog().find("from pipeline.conf: REPO_WEB_BASE LDAP_SEARCH_BASE SCAN_BUILD_DIR "
                           "LDAP_BIND_DN LDAP_BIND_PASSWORD_FILE SCAN_JOBS\n"),
            std::string::npos)
      << d.out;
  EXPECT_NE(onlyLog().find("the environment overrides pipeline.conf for: JIRA_USER"),
            std::string::npos);
}

TEST_F(DailyRunTest, AnUnusablePipelineConfLineRefusesTheRun) {
  const struct {
    const char* line;
    const char* says;
  } cases[] = {
      {"LDAP_SEVRER=ldap.example", "LDAP_SEVRER: unknown setting; did you mean LDAP_SERVER?"},
      {"jira_user=x", "jira_user: unknown setting; did you mean JIRA_USER?"},
      {"export JIRA_USER=x", "not a KEY=VALUE setting"},
      {"JIRA USER=x", "not a KEY=VALUE setting"},
      {"just words", "not a KEY=VALUE setting"},
      // Names that would change how a shell, the loader, node or git run things.
      {"BASH_ENV=/tmp/evil", "BASH_ENV: unknown setting"},
      {"LD_PRELOAD=/tmp/evil.so", "LD_PRELOAD: unknown setting"},
      {"IFS=x", "IFS: unknown setting"},
      {"PATH=/tmp/evil", "PATH: unknown setting"},
      {"NODE_OPTIONS=--require=/tmp/evil.js", "NODE_OPTIONS: unknown setting"},
      {"GIT_CONFIG_COUNT=1", "GIT_CONFIG_COUNT: unknown setting"},
      // A value a step would refuse stops the run before the first step.
      {"JIRA_BATCH_SIZE=500", "JIRA_BATCH_SIZE must be a whole number from 1 to 50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    spit("work/pipeline.conf", std::string("SCAN_JOBS=2\n") + c.line + "\n");
    const Daily d = daily();
    EXPECT_EQ(d.status, 78);
    // rfind from position 0 gives 0 just when the text starts with the expected words.
    EXPECT_EQ(d.err.rfind(std::string("daily-run: pipeline.conf line 2: ") + c.says, 0), 0u)
        << d.err;
    EXPECT_FALSE(exists("work/order.txt"));
    // Not even the logs directory is made, so the settings are checked before the run sets that
    // up.
    EXPECT_FALSE(exists("work/logs"));
  }
  // So does a bad value from the environment.
  spit("work/pipeline.conf", "SCAN_JOBS=2\n");
  // The file is good this time. The message starts with the variable's name and gives no line
  // number.
  const Daily d = daily({"SCAN_JOBS=many"});
  EXPECT_EQ(d.status, 78);
  EXPECT_EQ(d.err.rfind("daily-run: SCAN_JOBS: must be a positive number or auto", 0), 0u) << d.err;
  EXPECT_FALSE(exists("work/order.txt"));
}

TEST_F(DailyRunTest, TheExampleConfParsesAsIsAndUncommented) {
  const std::string example = slurp(RUNNER_DIR "/pipeline.conf.example");
  ASSERT_FALSE(example.empty());
  // Copied as it is it sets nothing; uncommented it is still a valid file.
  spit("work/pipeline.conf", example);
  Daily d = daily();
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(lastLog().find("from pipeline.conf"), std::string::npos);
  spit("work/pipeline.conf", std::regex_replace(example, std::regex("\n#([A-Z_]+=)"), "\n$1"));
  d = daily();
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_NE(lastLog().find("from pipeline.conf: GIT_HTTP_LOW_SPEED_LIMIT"), std::string::npos);
  // The fixture's upstream, for the checkout sync.
  EXPECT_NE(lastLog().find("the environment overrides pipeline.conf for: REPO_CLONE_URL"),
            std::string::npos);
  EXPECT_NE(slurp("work/env.txt").find("\nREPO_WEB_BASE=https://git.orvex.example/orvex/teskal\n"),
            std::string::npos);
}

TEST_F(DailyRunTest, PipelineBinFromTheFileMovesTheSteps) {
  // An installed project whose build holds only the settings reader; the steps live elsewhere.
  run("mkdir -p project/runner project/build/bin && cp " + shellQuote(kDailyRun) + " " +
      shellQuote(RUNNER_DIR "/sync-checkout") + " project/runner/ && ln -s " +
      shellQuote(PIPELINECONF_BIN) + " project/build/bin/");
  spit("work/pipeline.conf",
       "PIPELINE_BIN=" + dir_.path() + "/stubs\nREPO_CLONE_URL=" + upstream_ + "\n");
  const std::string cmd = "cd work && env -i HOME=" + shellQuote(dir_.path() + "/.home") +
                          " PATH=" + shellQuote(kBasePath) + " ../project/runner/daily-run . 2>&1";
  const RunResult r = run(cmd);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(order(), kFullOrder);
  EXPECT_NE(onlyLog().find("programs from " + dir_.path() + "/stubs"), std::string::npos);
}

TEST_F(DailyRunTest, ASecretInAReadablePipelineConfIsWarnedAboutAndNeverLogged) {
  spit("work/pipeline.conf", "JIRA_TOKEN=s3cr3t-t0ken\n");
  run("chmod 644 work/pipeline.conf");
  Daily d = daily();
  ASSERT_EQ(d.status, 0);
  const std::string warning =
      "note: pipeline.conf holds JIRA_TOKEN and others may read or change it";
  EXPECT_NE(d.out.find(warning), std::string::npos) << d.out;

  run("chmod 600 work/pipeline.conf");
  d = daily();
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.out.find("note"), std::string::npos) << d.out;
  EXPECT_NE(slurp("work/env.txt").find("JIRA_TOKEN=s3cr3t-t0ken"), std::string::npos);
  for (const auto& l : logs())
    EXPECT_EQ(slurp("work/logs/" + l).find("s3cr3t"), std::string::npos) << l;
  EXPECT_EQ(d.out.find("s3cr3t"), std::string::npos);
}

// The logs of the last 30 runs are kept, by the time they were written: their names would
// mislead after the clock was set back (every run's name sorting before the last one's). And a
// run keeps its own, whatever the others' times.
TEST_F(DailyRunTest, KeepsTheLogsOfTheLastThirtyRunsByTheirTime) {
  // 35 older runs' logs whose names sort the other way round from their times: the first five
  // written "in 2099", before the clock was set back; and a file of someone else's.
  const auto old = [](int day) {
    char name[64];
    std::snprintf(name, sizeof name, "daily-run-2020%02d%02d-060000.log", 1 + day / 28,
                  1 + day % 28);
    return std::string(name);
  };
  for (int day = 1; day <= 35; ++day) {
    spit("work/logs/" + old(day), "old\n");
    // 2099-01-01 and 2020-06-01, less an hour a day.
    const long when = (day <= 5 ? 4070908800L : 1590969600L) - 3600L * day;
    ASSERT_EQ(run("touch -d @" + std::to_string(when) + " work/logs/" + old(day)).status, 0);
  }
  spit("work/logs/notes.txt", "mine\n");
  ASSERT_EQ(daily().status, 0);

  auto kept = logs();
  ASSERT_EQ(kept.size(), 30u);
  // The six written earliest went (day 30 .. 35), this run's stays.
  for (int day = 1; day <= 35; ++day)
    EXPECT_EQ(exists("work/logs/" + old(day)), day <= 29) << old(day);
  EXPECT_TRUE(exists("work/logs/notes.txt"));
  const std::string mine = kept.back();
  EXPECT_NE(slurp("work/logs/" + mine).find("step submitgate"), std::string::npos);

  // Runs one right after another each get a log of their own, and each removes one old log:
  // the one written earliest.
  ASSERT_EQ(daily().status, 0);
  ASSERT_EQ(daily().status, 0);
  kept = logs();
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_NE(kept[27], kept[28]);
  EXPECT_NE(kept[28], kept[29]);
  EXPECT_EQ(kept[27], mine);
  EXPECT_FALSE(exists("work/logs/" + old(28)));
  EXPECT_TRUE(exists("work/logs/" + old(27)));
}

// Run by hand in a working directory, every program reads its pipeline.conf as the runner
// does, and refuses a bad one before it touches anything.
TEST_F(DailyRunTest, EveryProgramReadsThePipelineConfOfItsWorkingDirectory) {
  spit("work/pipeline.conf", "# typo\nLDAP_SEVRER=ldap.example\n");
  spit("work/results.xml",
       "<error file=\"teskal/a.cpp\" line=\"1\" msg=\"long enough to count\"/>\n");
  spit("work/jj.txt", "{\"issueUpdates\":[{},]}");
  const std::string listing = "ls -lA --time-style=full-iso work";
  const std::string before = run(listing).out;
  for (const char* p : {"automate", "reportpages", "newlistpage", "lookupscript", "accountmap",
                        "issuebatch", "batchtrim", "submitgate", "pipelineconf", "peercheck",
                        "jiraticketcreator", "ledger", "dashboard"}) {
    SCOPED_TRACE(p);
    const std::string name = p;
    const std::string bin = name == "pipelineconf"        ? PIPELINECONF_BIN
                            : name == "peercheck"         ? PEERCHECK_BIN
                            : name == "jiraticketcreator" ? SENDER_BIN
                                                          : PROGRAMS_DIR "/" + name;
    // The ledger takes a command; any of them reads the settings first.
    const std::string args = name == "ledger" ? " summary" : "";
    const RunResult r = run("cd work && " + shellQuote(bin) + args + " 2>../err.txt");
    EXPECT_EQ(r.status, 78);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp("err.txt"), std::string(p) +
                                    ": pipeline.conf line 2: LDAP_SEVRER: unknown setting; did "
                                    "you mean LDAP_SERVER?\n");
    EXPECT_EQ(run(listing).out, before);
  }
}

TEST_F(DailyRunTest, MissingProgramsAreNamedBeforeAnythingRuns) {
  // batchtrim comes late in the order, so this shows that the programs are looked for up front and
  // not when their step is due.
  run("rm stubs/batchtrim");
  const Daily d = daily();
  EXPECT_EQ(d.status, 78);
  EXPECT_NE(d.err.find("batchtrim is missing"), std::string::npos) << d.err;
  EXPECT_FALSE(exists("work/order.txt"));
}

// An outside program the day needs, missing where the day looks for it (PATH, or ldapsearch's
// own path), stops the run at once with 78, named with what needs it and where to get it: not
// as "another run is in progress" for a missing flock, not as a failed step later in the day.
TEST_F(DailyRunTest, AMissingOutsideProgramIsNamedBeforeTheLock) {
  const struct {
    const char* program;
    const char* says;
    const char* package;
  } cases[] = {
      {"flock", "the runner locks the working directory with it", "util-linux"},
      {"timeout", "the runner bounds every step with it (STEP_TIMEOUT)", "coreutils"},
      {"git", "the checkout sync, automate and the comparison scripts run it", "git"},
      {"cppcheck", "automate scans the checkout with it", "cppcheck"},
      {"node", "the comparison scripts main.js and compare.js run on it", "nodejs"},
      {"/usr/bin/ldapsearch", "peercheck and ldap.sh ask the directory with it", "ldap-utils"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string program = c.program;
    Daily d;
    if (program[0] == '/') {
      if (withoutProgram(program, "true").empty()) continue;  // needs root
      d = daily({}, kBasePath, program);
    } else {
      d = daily({}, pathWithout(program, kBasePath, dir_.path() + "/without-" + program));
    }
    EXPECT_EQ(d.status, 78) << d.out << d.err;
    EXPECT_EQ(d.out, "");
    EXPECT_NE(d.err.find("daily-run: " + program + " is missing"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find(c.says), std::string::npos) << d.err;
    EXPECT_NE(d.err.find(std::string("daily-run: fix: install ") + c.package), std::string::npos)
        << d.err;
    EXPECT_EQ(d.err.find("another run"), std::string::npos) << d.err;
    EXPECT_FALSE(exists("work/.daily-run.lock"));
    EXPECT_FALSE(exists("work/logs"));
  }
  // Software Collections' scl brings node itself.
  spit("ownbin/scl", "#!/bin/sh\n");
  run("chmod +x ownbin/scl");
  const std::string path = pathWithout("node", kBasePath, dir_.path() + "/no-node");
  EXPECT_EQ(daily({}, dir_.path() + "/ownbin:" + path).status, 0);
}

}  // namespace
