// Misconfigurations and peer faults that used to end in a false all-clear, unassigned tickets,
// a hang or words that named another cause, through the whole pipeline (the real daily-run and
// every program, git, Cppcheck, the comparison scripts, slapd, the tracker stand-in, a server
// that never answers, an upstream over http that asks for a password). Each row: day 1 (the
// baseline); upstream adds a defect (a quiet row: not yet, so that the day with the fault has
// nothing to send, as most days have); the day with the fault, which must end with the row's
// exit status, within its bound, showing the row's words on the terminal (what cron mails:
// the failed step, its last words, the cause and the fix) and the row's words of the steps in
// the log, sending nothing when it failed before the sending, its day left to the next run;
// then the fault removed (and a quiet row's defect added) and one more run, after which the new
// defect has exactly one ticket, assigned as the row says. Every good run is quiet: at most two
// lines (the summary, and a note), none saying "exit 2"; no run prints a control character of
// the repository's raw.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "process.h"

namespace {

const std::string kBase = kSearchBase;
const Author kNobody = {"Dana Nobody", "dana@orvex.test", ""};

enum class Fault {
  kSettings,       // pipeline.conf lines (the row's `conf`) added for the faulty day
  kForcePush,      // upstream rewrites the commit the last run scanned
  kDubious,        // teskal/ owned by another user
  kLoaderNoise,    // a loader complaint before Cppcheck's report, which ends in </results>
  kUnknownAuthor,  // the new defect's author (the row's `author`) is not in the directory
  kSignalled,      // the runner is sent SIGTERM while a step waits on a silent server
  kDuringTheDay,   // the row's `during` runs while Cppcheck scans, once the peers were asked
  kNotOnPath,      // the row's `program` is not on the run's PATH
  // The working directory given to another account (nobody, a real one): a run as root
  // (the test's) is refused; then, with a file of root's left in it, so is one as nobody;
  // mended, the run as nobody goes through.
  kAnotherAccount,
  kStaleGitLocks,         // a git killed in teskal/ left its lock files
  kCredentialsInUrl,      // REPO_CLONE_URL holds a password (upstream over http asks for it),
                          // and the checkout is as an earlier version left it: the password in
                          // its remote and its reflog
  kFullDiskWhileSending,  // the working directory's file system fills when the sender starts
};

struct Row {
  const char* name;
  Fault fault;
  // Lines for pipeline.conf on the faulty day, @SILENT@, @ROOT@, @LDAP@ (the directory's
  // address), @TRACKER@ (the stand-in's address as the settings give it) and @TRACKERHOST@ (its
  // host:port) replaced; in `mend` and `during` too.
  std::string conf;
  int status;                      // of the faulty day
  std::vector<std::string> says;   // on the terminal (standard output and error)
  std::string assignee = "mchen";  // of the new defect's ticket, once the day went through
  int bound = 60;                  // seconds the faulty day may take
  bool quiet = false;              // the faulty day has no new defect
  // The fix, a shell command run after the faulty day with the row's pipeline.conf kept; none:
  // pipeline.conf goes back to the good one.
  std::string mend = "";
  std::string during = "";             // kDuringTheDay: the fault, a shell command
  std::string tracker = "";            // the stand-in's script
  std::string trackerPath = "";        // the tracker's context path, which JIRA_BASE_URL ends in
  std::vector<std::string> logs = {};  // in the faulty run's log
  // The faulty run fails in the sending (what failed is said, not "nothing was sent"), or
  // before its day began (no day to leave open: the check comes before the lock).
  bool sending = false;
  bool early = false;
  std::string program = "";  // kNotOnPath
  Author author = kNobody;   // kUnknownAuthor
};

// A row with more set than its first fields: `more` sets them.
template <typename More>
Row with(Row row, More more) {
  more(row);
  return row;
}

// A row whose run stops before its day begins (a check before the lock): 78 and its words.
Row early(const char* name, Fault fault, std::vector<std::string> says, bool quiet,
          const char* program = "") {
  Row row{name, fault, "", 78, std::move(says)};
  row.quiet = quiet;
  row.early = true;
  row.program = program;
  return row;
}

const std::string kPassword = "s3cr3t-pw@git";  // kCredentialsInUrl: in the address, encoded
// An author whose name would clear the terminal and set its title.
const Author kEscapist = {"Eve \x1b[2J\x1b]0;pwned\x07 Nobody", "eve@orvex.test", ""};
const char kEscapistShown[] = "Eve \\x1b[2J\\x1b]0;pwned\\x07 Nobody";

// The directory changed while the day runs, as its administrators may: its server stopped and
// started again on its port, fallen silent (SIGSTOP; the test resumes it), a password changed.
const std::string kSlapdPid = "\"$(cat @ROOT@/ldap/slapd.pid)\"";
const std::string kStopSlapd = SOURCE_DIR "/testing/peers/ldap-sandbox stop @ROOT@/ldap";
const std::string kRestartSlapd =
    "/usr/sbin/slapd -f @ROOT@/ldap/slapd.conf -h \"ldap://127.0.0.1:$(cat @ROOT@/ldap/port)/\" && "
    "until ldapsearch -x -H @LDAP@ -b dc=orvex,dc=test -s base 1.1 >/dev/null 2>&1; do sleep 0.1; "
    "done";
const std::string kHangSlapd = "kill -STOP " + kSlapdPid;
const std::string kAdmin = "-x -H @LDAP@ -D cn=admin,dc=orvex,dc=test -y @ROOT@/ldap/rootpw";
std::string readerPassword(const std::string& password) {
  return "printf 'dn: cn=reader,dc=orvex,dc=test\\nchangetype: modify\\nreplace: "
         "userPassword\\nuserPassword: " +
         password + "\\n' | ldapmodify " + kAdmin;
}

const Row kRows[] = {
    {"WrongRepositoryUrl",
     Fault::kSettings,
     "REPO_CLONE_URL=@ROOT@/nowhere/teskal.git\n",
     1,
     {"step checkout sync: exit 128", "does not appear to be a git repository",
      "stopped: teskal/ could not be brought to upstream's commit from @ROOT@/nowhere/teskal.git",
      "fix: check REPO_CLONE_URL in pipeline.conf", "no scan recorded"}},
    // The credentials in the address stay off the terminal.
    {"UnreachableUpstream",
     Fault::kSettings,
     "REPO_CLONE_URL=http://reader:s3cr3t@127.0.0.1:1/teskal.git\n",
     1,
     {"unable to access 'http://127.0.0.1:1/teskal.git/'", "from http://127.0.0.1:1/teskal.git",
      "fix: check REPO_CLONE_URL"}},
    with({"ForcePushedUpstream",
          Fault::kForcePush,
          "",
          0,
          {"1 new, 1 fixed; tickets: 1 created"},
          "pobrien"},
         [](Row& r) {
           r.logs = {"step checkout sync: exit 0", "sent: 1 ticket(s) created"};
         }),
    // The checkout given to another account: named with its owner, before anything is touched
    // (git would refuse it as of dubious ownership, and a fix that named this run's account
    // would break the next run of the pipeline's own).
    early("CheckoutOfAnotherAccount", Fault::kDubious,
          {"daily-run: @ROOT@/work/teskal belongs to nobody, not to root, whose working directory "
           "this is",
           "daily-run: fix: give it back: chown -R root @ROOT@/work (as root); or run the pipeline "
           "as nobody"},
          false),
    {"BrokenReportEndingInResults",
     Fault::kLoaderNoise,
     "",
     1,
     {"step automate: exit 1", "text outside the root element",
      "automate: main.js (exit 1) found Defectsnew.xml unusable", "stopped: step automate failed"}},
    // The directory and the tracker are asked first, every day: an outage stops a day with
    // a new defect with 1, and the day is done again once the peer is back.
    {"DirectoryDown",
     Fault::kSettings,
     "LDAP_SERVER=ldap://127.0.0.1:1\n",
     1,
     {"step peercheck: exit 1", "  | ldap_sasl_bind(SIMPLE): Can't contact LDAP server (-1)",
      "stopped: the directory check failed: the directory server cannot be reached (LDAP_SERVER "
      "ldap://127.0.0.1:1, LDAP_SEARCH_BASE " +
          kBase + ")",
      "fix: check LDAP_SERVER in pipeline.conf", "no scan recorded"}},
    {"SilentDirectory",
     Fault::kSettings,
     "LDAP_SERVER=ldap://@SILENT@\nLDAPTIMEOUT=2\n",
     1,
     {"Timed out", "the directory took the connection but did not answer within LDAPTIMEOUT=2 s",
      "(LDAP_SERVER ldap://@SILENT@, LDAP_SEARCH_BASE " + kBase + ")"},
     "mchen",
     30},
    // The directory stops answering after the peers were asked: the day's own search fails,
    // with the same meaning.
    {"DirectoryHangsDuringTheDay",
     Fault::kDuringTheDay,
     "LDAPTIMEOUT=2\n",
     1,
     {"step sh ldap.sh: exit 254", "Timed out",
      "stopped: the directory lookup failed: the directory took the connection but did not "
      "answer within LDAPTIMEOUT=2 s (LDAP_SERVER ",
      "fix: check the directory server"},
     "mchen",
     30,
     false,
     "",
     kHangSlapd},
    // A wrong setting stops with 78 on a day without new defects too, before anything is
    // fetched; once it is mended, the next day with a defect files its ticket.
    {"WrongBase",
     Fault::kSettings,
     "LDAP_SEARCH_BASE=ou=Nobody,dc=orvex,dc=test\n",
     78,
     {"step peercheck: exit 78", "  | result: 32 No such object",
      "stopped: the directory check failed: no such base: the directory holds no "
      "ou=Nobody,dc=orvex,dc=test",
      "fix: set LDAP_SEARCH_BASE in pipeline.conf"},
     "mchen",
     60,
     true},
    {"BadBindPassword",
     Fault::kSettings,
     "LDAP_BIND_DN=cn=reader,dc=orvex,dc=test\nLDAP_BIND_PASSWORD_FILE=@ROOT@/secret/wrong-pw\n",
     78,
     {"  | ldap_bind: Invalid credentials (49)",
      "stopped: the directory check failed: invalid credentials: the directory refused the bind "
      "as cn=reader,dc=orvex,dc=test",
      "fix: check LDAP_BIND_DN and the password in LDAP_BIND_PASSWORD_FILE"},
     "mchen",
     60,
     true},
    {"PasswordFileOthersMayRead",
     Fault::kSettings,
     "LDAP_BIND_DN=cn=reader,dc=orvex,dc=test\nLDAP_BIND_PASSWORD_FILE=@ROOT@/secret/open-pw\n",
     78,
     {"stopped: LDAP_BIND_PASSWORD_FILE: permissions 0644 for '@ROOT@/secret/open-pw' are too "
      "open: group or others may read or change the secret",
      "fix: chmod 600 @ROOT@/secret/open-pw"},
     "mchen",
     60,
     true,
     "chmod 600 @ROOT@/secret/open-pw"},
    // https:// to a tracker that speaks http: no attempt can work.
    {"WrongTrackerUrl",
     Fault::kSettings,
     "JIRA_BASE_URL=https://@TRACKERHOST@\n",
     78,
     {"stopped: JIRA_BASE_URL https://@TRACKERHOST@ cannot work: GET "
      "https://@TRACKERHOST@/rest/api/2/myself: curl: (35)",
      "fix: set JIRA_BASE_URL in pipeline.conf to the tracker's address"},
     "mchen",
     60,
     true},
    // The tracker lives under /jira; the address leaves that out.
    {"WrongContextPath",
     Fault::kSettings,
     "JIRA_BASE_URL=http://@TRACKERHOST@\n",
     78,
     {"  | GET http://@TRACKERHOST@/rest/api/2/myself: HTTP 404: HTTP Status 404",
      "stopped: JIRA_BASE_URL http://@TRACKERHOST@ is not the tracker's address: GET "
      "http://@TRACKERHOST@/rest/api/2/myself answered HTTP 404",
      "with its context path if it has one"},
     "mchen",
     60,
     true,
     "",
     "",
     R"({"context_path": "/jira"})",
     "/jira"},
    {"RefusedToken",
     Fault::kSettings,
     "JIRA_TOKEN_FILE=@ROOT@/secret/wrong-token\n",
     78,
     {"  | GET @TRACKER@/rest/api/2/myself: HTTP 401: You are not authenticated.",
      "stopped: the tracker refused the credentials: GET @TRACKER@/rest/api/2/myself answered "
      "HTTP 401 (JIRA_AUTH=bearer, the token from JIRA_TOKEN_FILE @ROOT@/secret/wrong-token)",
      "fix: put a valid personal access token of the pipeline's account into "
      "@ROOT@/secret/wrong-token"},
     "mchen",
     60,
     true},
    {"TokenFileOthersMayRead",
     Fault::kSettings,
     "JIRA_TOKEN_FILE=@ROOT@/secret/open-token\n",
     78,
     {"stopped: JIRA_TOKEN_FILE: permissions 0644 for '@ROOT@/secret/open-token' are too open",
      "fix: chmod 600 @ROOT@/secret/open-token"},
     "mchen",
     60,
     true,
     "chmod 600 @ROOT@/secret/open-token"},
    // A slip in the project's key.
    {"UnknownProject",
     Fault::kSettings,
     "JIRA_PROJECT_KEY=ORVEXQS\n",
     78,
     {"  | GET @TRACKER@/rest/api/2/project/ORVEXQS: HTTP 404: No project could be found with "
      "key 'ORVEXQS'.",
      "stopped: the tracker has no project ORVEXQS that teskal-bot may see",
      "fix: set JIRA_PROJECT_KEY in pipeline.conf to the key of the project the tickets go to"},
     "mchen",
     60,
     true},
    {"TrackerDown",
     Fault::kSettings,
     "JIRA_BASE_URL=http://127.0.0.1:1\n",
     1,
     {"stopped: the tracker cannot be reached: GET http://127.0.0.1:1/rest/api/2/myself: curl: (7)",
      "fix: check that the tracker runs and that this machine reaches it"},
     "mchen",
     60,
     true},
    // The same faults of the directory when one ldapsearch run makes all the day's searches
    // (LDAP_LOOKUP=per-author): they come once the peers were asked (the directory changed
    // while the day ran), so that the day's own searches meet them, and ldap.sh's failure is
    // said with the same meaning as one run per search.
    {"DirectoryDownPerAuthor",
     Fault::kDuringTheDay,
     "LDAP_LOOKUP=per-author\n",
     1,
     {"step sh ldap.sh: exit 255", "Can't contact LDAP server",
      "stopped: the directory lookup failed: the directory server cannot be reached (LDAP_SERVER "
      "@LDAP@, LDAP_SEARCH_BASE " +
          kBase + ")",
      "fix: check LDAP_SERVER in pipeline.conf"},
     "mchen",
     60,
     false,
     kRestartSlapd,
     kStopSlapd},
    {"SilentDirectoryPerAuthor",
     Fault::kDuringTheDay,
     "LDAP_LOOKUP=per-author\nLDAPTIMEOUT=2\n",
     1,
     {"step sh ldap.sh: exit 254", "Timed out",
      "stopped: the directory lookup failed: the directory took the connection but did not "
      "answer within LDAPTIMEOUT=2 s (LDAP_SERVER @LDAP@, LDAP_SEARCH_BASE " +
          kBase + ")"},
     "mchen",
     30,
     false,
     "",
     kHangSlapd},
    {"WrongBasePerAuthor",
     Fault::kDuringTheDay,
     "LDAP_LOOKUP=per-author\n",
     78,
     {"step sh ldap.sh: exit 32", "No such object",
      "stopped: the directory lookup failed: no such base: the directory holds no " + kBase,
      "fix: set LDAP_SEARCH_BASE in pipeline.conf"},
     "mchen",
     60,
     false,
     "ldapmodrdn " + kAdmin + " -r ou=Gone,dc=orvex,dc=test ou=Users",
     "ldapmodrdn " + kAdmin + " -r " + kBase + " ou=Gone"},
    {"BadBindPasswordPerAuthor",
     Fault::kDuringTheDay,
     "LDAP_LOOKUP=per-author\nLDAP_BIND_DN=cn=reader,dc=orvex,dc=test\n"
     "LDAP_BIND_PASSWORD_FILE=@ROOT@/secret/reader-pw\n",
     78,
     {"step sh ldap.sh: exit 49", "Invalid credentials",
      "stopped: the directory lookup failed: invalid credentials: the directory refused the bind "
      "as cn=reader,dc=orvex,dc=test",
      "fix: check LDAP_BIND_DN and the password in LDAP_BIND_PASSWORD_FILE"},
     "mchen",
     60,
     false,
     readerPassword("reader-pass"),
     readerPassword("changed-today")},
    // A good day with a note: the first warning, in one line before the summary.
    {"AuthorUnknownToTheDirectory",
     Fault::kUnknownAuthor,
     "",
     0,
     {"daily-run: note: accountmap: the directory has no account for \"Dana Nobody\" (1 defect)",
      "1 unassigned (no account for \"Dana Nobody\")"},
     ""},
    // Repository text with terminal controls is shown escaped, wherever it is printed.
    with({"AuthorNamedWithTerminalControls",
          Fault::kUnknownAuthor,
          "",
          0,
          {std::string("daily-run: note: accountmap: the directory has no account for \"") +
               kEscapistShown + "\" (1 defect)",
           std::string("1 unassigned (no account for \"") + kEscapistShown + "\")"},
          ""},
         [](Row& r) {
           r.logs = {std::string("accountmap: the directory has no account for \"") +
                     kEscapistShown};
           r.author = kEscapist;
         }),
    {"AuthorUnknownWithADefaultAssignee",
     Fault::kUnknownAuthor,
     "DEFAULT_ASSIGNEE=triage\n",
     0,
     {"their tickets go to DEFAULT_ASSIGNEE triage",
      "1 to DEFAULT_ASSIGNEE triage (no account for \"Dana Nobody\")"},
     "triage"},
    {"SilentGitServer",
     Fault::kSettings,
     "REPO_CLONE_URL=http://@SILENT@/teskal.git\nGIT_HTTP_LOW_SPEED_TIME=2\n",
     1,
     {"Operation too slow",
      "fix: upstream took the connection but sent nothing for GIT_HTTP_LOW_SPEED_TIME=2 s"},
     "mchen",
     30},
    // git:// has no bound of its own: only STEP_TIMEOUT ends the wait.
    {"StepOverStepTimeout",
     Fault::kSettings,
     "REPO_CLONE_URL=git://@SILENT@/teskal.git\nSTEP_TIMEOUT=3\n",
     1,
     {"step checkout sync: timed out after 3 s (STEP_TIMEOUT)",
      "stopped: step checkout sync ran longer than STEP_TIMEOUT=3 s (waiting for upstream, "
      "git://@SILENT@/teskal.git)",
      "a larger STEP_TIMEOUT in pipeline.conf"},
     "mchen",
     30},
    {"RunnerStoppedByASignal",
     Fault::kSignalled,
     "REPO_CLONE_URL=git://@SILENT@/teskal.git\n",
     143,
     {"stopped by SIGTERM during step checkout sync; the step and everything it started were "
      "ended"},
     "mchen",
     30},
    // A value the settings reader lets through and the step refuses: the run's status is 78.
    {"SettingAStepRefuses",
     Fault::kSettings,
     "SCAN_BUILD_DIR=Defectsnew.xml\n",
     78,
     {"automate: SCAN_BUILD_DIR: Defectsnew.xml is not a directory",
      "stopped: step automate refused a setting (exit 78)",
      "fix: correct SCAN_BUILD_DIR in pipeline.conf (or the environment) and run again"}},
    {"TokenFileMissing",
     Fault::kSettings,
     "JIRA_TOKEN_FILE=@ROOT@/secret/gone\n",
     78,
     {"stopped: JIRA_TOKEN_FILE: cannot read '@ROOT@/secret/gone' (No such file or directory)",
      "fix: put the secret into @ROOT@/secret/gone"}},
    // A program the day needs, not on PATH: named, before the lock (a missing flock used to
    // read "another run is in progress"). The others of the check: daily_run_test.cpp.
    early("FlockNotOnPath", Fault::kNotOnPath,
          {"daily-run: flock is missing (not on PATH ",
           "): the runner locks the working directory with it",
           "daily-run: fix: install util-linux (Debian; tools/install-deps installs all the "
           "pipeline needs), or give the run a PATH that holds flock"},
          true, "flock"),
    early("NodeNotOnPath", Fault::kNotOnPath,
          {"daily-run: node is missing (not on PATH ",
           "): the comparison scripts main.js and compare.js run on it",
           "daily-run: fix: install nodejs"},
          true, "node"),
    // A run as another account than the working directory's: refused with the owner named, and
    // nothing of it left behind, so the next run of the pipeline's own account goes through.
    early("ARunAsAnotherAccount", Fault::kAnotherAccount,
          {"daily-run: the working directory @ROOT@/work belongs to nobody, and this run is "
           "root's",
           "daily-run: fix: run the pipeline as nobody (sudo -u nobody ",
           "/runner/daily-run @ROOT@/work), or, for root to run it from now on, chown -R root "
           "@ROOT@/work"},
          false),
    // A git killed during the sync's reset leaves index.lock (and others): the next sync removes
    // them, as the runner holds the working directory, and says so.
    with({"StaleGitLocksFromAKilledRun",
          Fault::kStaleGitLocks,
          "",
          0,
          {"daily-run: note: sync-checkout: removed .git/",
           " in teskal/, left by a git that was killed: no git works in teskal/ now (this run "
           "holds the working directory's lock) (and 4 more in logs/daily-run-"}},
         [](Row& r) {
           r.logs = {"sync-checkout: removed .git/index.lock in teskal/",
                     "removed .git/HEAD.lock in teskal/",
                     "removed .git/packed-refs.lock in teskal/",
                     "removed .git/refs/heads/main.lock in teskal/",
                     "removed .git/config.lock in teskal/"};
         }),
    // The password reaches git from the environment: nothing of it in teskal/.git (an earlier
    // version's remote and reflog lose it), the logs or the working directory.
    {"PasswordInTheCloneUrl",
     Fault::kCredentialsInUrl,
     "",
     0,
     {"daily-run: note: sync-checkout: took the user name and password out of teskal/.git/config "
      "(remote origin) and its reflog: git gets them from REPO_CLONE_URL at each fetch"},
     "mchen"},
    // The sending fails for want of space: named as such, with what is free (not blamed on a
    // setting, the token file or the tracker), on the terminal; the log too is lost then.
    with({"FullDiskWhileSending",
          Fault::kFullDiskWhileSending,
          "",
          1,
          {"daily-run: the log logs/daily-run-",
           " cannot be written: the disk holding @ROOT@/work is full (0 free of ",
           "daily-run: sending failed: the ticket sender did not finish; what it said:",
           "  | jiraticketcreator: ",
           "daily-run: fix: the disk holding @ROOT@/work is full (0 free of 64M): make room on it "
           "(df -h @ROOT@/work shows what is free); the next run sends what waits in outbox/, and "
           "finds the tickets already created by their labels"}},
         [](Row& r) { r.sending = true; }),
    // The tracker fails every bulk request of the day (after the peers' check found it well):
    // the sender's own reason on the terminal.
    with({"ASendThatFailsSaysWhy",
          Fault::kSettings,
          "",
          1,
          {"daily-run: sending failed: 0 created, 0 created before, 0 rejected, 1 kept for the "
           "next run",
           "  | jiraticketcreator: not delivered: the tracker is unreachable or failing (HTTP 503",
           "daily-run: fix: mend what the sender names above"}},
         [](Row& r) {
           r.tracker = R"({"queue": [{"on": "POST .*/issue/bulk", "status": 503},
                                     {"on": "POST .*/issue/bulk", "status": 503},
                                     {"on": "POST .*/issue/bulk", "status": 503},
                                     {"on": "POST .*/issue/bulk", "status": 503}]})";
           r.sending = true;
         }),
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), to), at += to.size();
  return text;
}

class LoudFailures : public E2eTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    if (GetParam().fault == Fault::kFullDiskWhileSending) {
      disk_ = std::make_unique<FullFileSystem>(work_, "64m", false);
      if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    // Upstream: one defect of the baseline, by an author the directory knows.
    setUpWorld(
        {"int base() {\n  int* p = 0;\n  return *p;\n}\n", {kPat, kMei}, GetParam().tracker});
    if (IsSkipped() || HasFatalFailure()) return;
    silent_ = std::make_unique<SilentServer>(root_ + "/silent");
    ASSERT_FALSE(silent_->address().empty()) << "the silent server did not start";
    trackerUrl_ = tracker_->url() + GetParam().trackerPath;
    // Secrets that are wrong, and right ones that others may read.
    const std::string secret = shellQuote(root_ + "/secret");
    spit(root_ + "/secret/wrong-pw", "not-the-password");
    spit(root_ + "/secret/wrong-token", "not-the-token\n");
    spit(root_ + "/secret/open-pw", "reader-pass");
    spit(root_ + "/secret/reader-pw", "reader-pass");
    run("cp " + shellQuote(tokenFile_) + " " + secret + "/open-token && cd " + secret +
        " && chmod 600 wrong-pw wrong-token reader-pw && chmod 644 open-pw open-token");
    resume_ = "kill -CONT \"$(cat " + shellQuote(root_ + "/ldap/slapd.pid") + ")\" 2>/dev/null";

    // A Cppcheck that, when told to, has the loader complain on standard error first, which
    // is where the report goes; and that, when told to, changes the directory (a row's
    // `during`, once), so that the day's searches meet the change once the peers were asked.
    const std::string during = shellQuote(root_ + "/during-the-day");
    wrap("cppcheck",
         "#!/bin/sh\n"
         "if [ -e " +
             shellQuote(root_ + "/loader-noise") +
             " ]; then\n"
             "  echo 'cppcheck: /lib/x86_64-linux-gnu/libtinyxml2.so.9: no version information "
             "available (required by cppcheck)' >&2\n"
             "fi\n"
             "if [ -e " +
             during + " ]; then sh " + during + " >/dev/null 2>&1; rm -f " + during + "; fi\n" +
             "exec " + installed("cppcheck") + " \"$@\"\n");
    // Upstream over http, asking for the password that the address holds, percent-encoded.
    if (GetParam().fault == Fault::kCredentialsInUrl) {
      git_ = std::make_unique<GitHttpServer>(root_ + "/git-server", root_ + "/upstream", "reader",
                                             kPassword);
      ASSERT_FALSE(git_->url().empty()) << "the git server did not start";
      cloneUrl_ = "http://reader:s3cr3t-pw%40git@" +
                  git_->url().substr(std::string("http://").size()) + "/teskal.git";
    }
    writeConf("", trackerUrl_);
  }

  void TearDown() override {
    if (!resume_.empty()) run(resume_);
    // The runs' logs outlive a working directory on its own file system (KEEP_TEST_DIRS).
    if (disk_) run("cp -r " + shellQuote(work_ + "/logs") + " " + shellQuote(root_ + "/work-logs"));
  }

  // Where the password of kCredentialsInUrl is found: files of the working directory (but
  // pipeline.conf, which holds it), the checkout's repository among them, and what the runs
  // printed.
  std::string passwordFound() {
    return run("grep -rlF -e s3cr3t-pw " + shellQuote(work_) + " " +
               shellQuote(root_ + "/runs.log") + " | grep -vx " +
               shellQuote(work_ + "/pipeline.conf"))
        .out;
  }

  std::string filled(const std::string& text) {
    const std::string host = tracker_->url().substr(std::string("http://").size());
    std::string filled = text;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"@SILENT@", silent_->address()},
          {"@ROOT@", root_},
          {"@LDAP@", ldap_->uri()},
          {"@TRACKER@", trackerUrl_},
          {"@TRACKERHOST@", host}})
      filled = replaced(filled, from, to);
    return filled;
  }

  // Upstream adds a defect by `author`.
  void addDefect(const Author& author) {
    commit(author, "src/day.cpp", "int day() {\n  int* q = 0;\n  return *q + 1;\n}\n",
           "2024-03-02");
    push();
  }

  // The tickets the stand-in created: "file assignee" lines.
  std::vector<std::string> tickets() {
    std::vector<std::string> found;
    for (const Asked& a : asked())
      if (!a.key.empty()) found.push_back(a.file + " " + a.assignee);
    return found;
  }

  std::unique_ptr<SilentServer> silent_;
  std::unique_ptr<FullFileSystem> disk_;
  std::unique_ptr<GitHttpServer> git_;
  std::string trackerUrl_;  // the tracker's good address
  std::string resume_;      // a hung directory answers again
};

// Whether a run that went well printed as a quiet one: at most two lines, none saying "exit 2".
std::string loudness(const std::string& said) {
  const long lines = std::count(said.begin(), said.end(), '\n');
  if (lines > 2) return std::to_string(lines) + " lines";
  if (said.find("exit 2") != std::string::npos) return "\"exit 2\"";
  return "";
}

// A control character of the repository's, printed raw.
bool rawControls(const std::string& text) {
  return text.find_first_of("\x1b\x07\x9b") != std::string::npos;
}

TEST_P(LoudFailures, StopNamedAndBoundedThenRecover) {
  const Row& row = GetParam();
  std::string said;
  if (row.fault == Fault::kAnotherAccount) runFromACopy();
  ASSERT_EQ(daily(&said), 0) << "day 1, the baseline\n" << said;
  EXPECT_EQ(loudness(said), "") << said;

  const bool unknown = row.fault == Fault::kUnknownAuthor;
  if (!row.quiet) addDefect(unknown ? row.author : kMei);
  std::string expected = "teskal/src/day.cpp " + row.assignee;

  switch (row.fault) {
    case Fault::kForcePush:
      // Day 2 goes well; then upstream rewrites that commit: another defect, in another file.
      ASSERT_EQ(daily(&said), 0) << said;
      forcePushReplacingHead(seed_, "src/rewritten.cpp",
                             "int rewritten() {\n  int* r = 0;\n  return *r;\n}\n", kPat.name,
                             kPat.mail);
      expected = "teskal/src/rewritten.cpp pobrien";
      break;
    case Fault::kDubious:
      if (!giveToAnotherUser(work_ + "/teskal")) GTEST_SKIP() << "changing owners needs root";
      break;
    case Fault::kLoaderNoise:
      spit(root_ + "/loader-noise", "");
      break;
    case Fault::kDuringTheDay:
      spit(root_ + "/during-the-day", filled(row.during) + "\n");
      break;
    case Fault::kNotOnPath:
      path_ = pathWithout(row.program, root_ + "/wrap:" + kSystemPath, root_ + "/without");
      break;
    case Fault::kAnotherAccount:
      // All of it the pipeline's account's, as an operator installs it; this run is root's.
      if (!giveToAnotherUser(root_)) GTEST_SKIP() << "changing owners needs root";
      break;
    case Fault::kStaleGitLocks:
      for (const char* lock :
           {"index.lock", "HEAD.lock", "packed-refs.lock", "refs/heads/main.lock", "config.lock"})
        spit(work_ + "/teskal/.git/" + lock, "");
      break;
    case Fault::kCredentialsInUrl:
      // As an earlier version left the checkout: the password in the remote it stored, and in
      // the reflog's line of a pull from the address.
      git(work_ + "/teskal", "remote set-url origin " + shellQuote(cloneUrl_));
      git(work_ + "/teskal", "-c user.name=x -c user.email=x pull -q " + shellQuote(cloneUrl_));
      ASSERT_NE(passwordFound(), "");
      break;
    case Fault::kFullDiskWhileSending:
      // The disk fills as the sender starts (a wrapper of the operator's, which the runner keeps).
      run("rm -f " + shellQuote(work_ + "/jiraticketcreator.sh"));
      spit(work_ + "/jiraticketcreator.sh",
           "#!/bin/sh\ncat /dev/zero > .filler 2>/dev/null\nexec " SOURCE_DIR
           "/tickets/sender/jiraticketcreator.sh \"$@\"\n");
      run("chmod +x " + shellQuote(work_ + "/jiraticketcreator.sh"));
      break;
    default:
      break;
  }
  writeConf(filled(row.conf), trackerUrl_);

  const auto began = std::chrono::steady_clock::now();
  int status;
  if (row.fault == Fault::kSignalled) {
    const pid_t pid = start();
    eventually([&] { return silent_->connections() > 0; }, 30000);
    ASSERT_GT(silent_->connections(), 0) << printed();
    kill(pid, SIGTERM);
    status = waitFor(pid);
    said = printed();
  } else {
    status = daily(&said);
  }
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(status, row.status) << said;
  EXPECT_LT(took, std::chrono::seconds(row.bound)) << said;
  for (const std::string& words : row.says)
    EXPECT_NE(said.find(filled(words)), std::string::npos) << filled(words) << "\n---\n" << said;
  const std::string log = row.early ? "" : lastLog();
  for (const std::string& words : row.logs)
    EXPECT_NE(log.find(filled(words)), std::string::npos) << filled(words) << "\n---\n" << log;
  EXPECT_EQ(said.find("s3cr3t"), std::string::npos) << said;
  EXPECT_FALSE(rawControls(said)) << said;
  EXPECT_FALSE(rawControls(log)) << log;
  if (row.status == 0) {
    EXPECT_EQ(loudness(said), "") << said;
  }
  if (!row.early) {
    EXPECT_NE(said.find("daily-run: summary: "), std::string::npos) << said;
  }
  if (row.status != 0 && row.fault != Fault::kSignalled && !row.sending && !row.early) {
    EXPECT_NE(said.find("; nothing was sent\n"), std::string::npos) << said;
  }
  // Nothing waits on the silent server any more: the step was ended with all it started.
  eventually([&] { return silent_->open() == 0; }, 5000);
  EXPECT_EQ(silent_->open(), 0);
  if (row.status != 0) {
    EXPECT_EQ(tickets(), std::vector<std::string>{}) << "sent on a failed day";
  }

  switch (row.fault) {
    case Fault::kNotOnPath:
      path_.clear();
      break;
    case Fault::kAnotherAccount: {
      // Nothing of the refused run's account was left in the working directory.
      EXPECT_EQ(run("find " + shellQuote(work_) + " ! -user 65534").out, "");
      // A file of root's in it (left by an earlier version's run as root): the run of the
      // pipeline's account is refused too, naming root.
      spit(work_ + "/logs/daily-run-20240301-063000.log", "a run as root\n");
      runAs_ = 65534;
      EXPECT_EQ(daily(&said), 78) << said;
      EXPECT_NE(
          said.find(filled("daily-run: @ROOT@/work/logs/daily-run-20240301-063000.log "
                           "belongs to root, not to nobody, whose working directory this is")),
          std::string::npos)
          << said;
      EXPECT_NE(said.find(filled("daily-run: fix: give it back: chown -R nobody @ROOT@/work (as "
                                 "root); or run the pipeline as root")),
                std::string::npos)
          << said;
      giveToAnotherUser(work_);
      break;
    }
    case Fault::kStaleGitLocks:
      EXPECT_EQ(run("find " + shellQuote(work_ + "/teskal/.git") + " -name '*.lock'").out, "");
      break;
    case Fault::kCredentialsInUrl:
      EXPECT_EQ(passwordFound(), "");
      EXPECT_EQ(git(work_ + "/teskal", "config --get remote.origin.url"),
                git_->url() + "/teskal.git\n");
      // The password went to the server, at every fetch.
      EXPECT_NE(run("grep -c '\"user\":\"reader\",\"status\":200' " + shellQuote(git_->log())).out,
                "0\n");
      break;
    default:
      break;
  }

  // The fault removed, the day is done again (or the next one runs) and goes through.
  run("chown -R 0:0 " + shellQuote(work_ + "/teskal") + " 2>/dev/null; rm -f " +
      shellQuote(root_ + "/loader-noise") + " " + shellQuote(root_ + "/during-the-day") + "; " +
      resume_);
  if (row.fault == Fault::kAnotherAccount) giveToAnotherUser(root_);
  if (row.fault == Fault::kFullDiskWhileSending) {
    disk_->makeRoom();
    run("rm -f " + shellQuote(work_ + "/jiraticketcreator.sh"));
  }
  if (!row.mend.empty()) {
    ASSERT_EQ(run(filled(row.mend)).status, 0) << row.mend;
  } else if (!unknown) {
    writeConf("", trackerUrl_);
  }
  if (row.quiet) addDefect(kMei);
  ASSERT_EQ(daily(&said), 0) << said;
  EXPECT_EQ(loudness(said), "") << said;
  EXPECT_FALSE(rawControls(said)) << said;
  // A failed day was left open and put back, as any failed day is: the baseline, the day that
  // failed, the day that went through. (One whose issues wait safely in outbox/ counts.)
  if (row.status != 0 && !row.early && !row.sending) {
    EXPECT_EQ(db("SELECT state FROM scans ORDER BY id"), "committed\nabandoned\ncommitted\n");
  }
  if (row.fault == Fault::kCredentialsInUrl) {
    EXPECT_EQ(passwordFound(), "");
  }
  const std::vector<std::string> got = tickets();
  if (row.fault == Fault::kForcePush) {
    EXPECT_EQ(got, (std::vector<std::string>{"teskal/src/day.cpp mchen", expected}));
  } else {
    EXPECT_EQ(got, std::vector<std::string>{expected}) << runsLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LoudFailures, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
