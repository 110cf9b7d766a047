// Misconfigurations and peer faults that used to end in a false all-clear, unassigned tickets
// or a hang, through the whole pipeline (the real daily-run and every program, git, Cppcheck,
// the comparison scripts, slapd, the tracker stand-in, a server that never answers). Each row:
// day 1 (the baseline); upstream adds a defect; the day with the fault, which must end with
// the row's exit status, within its bound, showing the row's words on the terminal and
// sending nothing when it failed; then the fault removed and one more run, after which the new
// defect has exactly one ticket, assigned as the row says.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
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
  kUnknownAuthor,  // the new defect's author is not in the directory
  kSignalled,      // the runner is sent SIGTERM while a step waits on a silent server
};

struct Row {
  const char* name;
  Fault fault;
  std::string conf;  // lines for pipeline.conf on the faulty day; @SILENT@ and @ROOT@ replaced
  int status;        // of the faulty day
  std::vector<std::string> says;   // on the terminal (standard output and error)
  std::string assignee = "mchen";  // of the new defect's ticket, once the day went through
  int bound = 60;                  // seconds the faulty day may take
};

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
    {"ForcePushedUpstream",
     Fault::kForcePush,
     "",
     0,
     {"step checkout sync: exit 0", "sent: 1 ticket(s) created", "1 new, 1 fixed"},
     "pobrien"},
    {"DubiousOwnership",
     Fault::kDubious,
     "",
     1,
     {"detected dubious ownership in repository", "safe.directory",
      "fix: teskal/ must belong to the account that runs the pipeline"}},
    {"BrokenReportEndingInResults",
     Fault::kLoaderNoise,
     "",
     1,
     {"step automate: exit 1", "text outside the root element",
      "automate: main.js (exit 1) found Defectsnew.xml unusable", "stopped: step automate failed"}},
    {"DirectoryDown",
     Fault::kSettings,
     "LDAP_SERVER=ldap://127.0.0.1:1\n",
     1,
     {"Can't contact LDAP server",
      "stopped: the directory lookup failed: the directory server cannot be reached (LDAP_SERVER "
      "ldap://127.0.0.1:1, LDAP_SEARCH_BASE " +
          kBase + ")",
      "fix: check LDAP_SERVER in pipeline.conf"}},
    {"SilentDirectory",
     Fault::kSettings,
     "LDAP_SERVER=ldap://@SILENT@\nLDAPTIMEOUT=2\n",
     1,
     {"Timed out", "the directory took the connection but did not answer within LDAPTIMEOUT=2 s",
      "(LDAP_SERVER ldap://@SILENT@, LDAP_SEARCH_BASE " + kBase + ")"},
     "mchen",
     30},
    {"WrongBase",
     Fault::kSettings,
     "LDAP_SEARCH_BASE=ou=Nobody,dc=orvex,dc=test\n",
     1,
     {"No such object", "no such base: the directory holds no ou=Nobody,dc=orvex,dc=test",
      "fix: set LDAP_SEARCH_BASE in pipeline.conf"}},
    {"BadBindPassword",
     Fault::kSettings,
     "LDAP_BIND_DN=cn=reader,dc=orvex,dc=test\nLDAP_BIND_PASSWORD_FILE=@ROOT@/secret/wrong-pw\n",
     1,
     {"Invalid credentials",
      "invalid credentials: the directory refused the bind as "
      "cn=reader,dc=orvex,dc=test",
      "fix: check LDAP_BIND_DN and the password in LDAP_BIND_PASSWORD_FILE"}},
    // The same faults when one ldapsearch run makes all the day's searches: the same meaning.
    {"DirectoryDownPerAuthor",
     Fault::kSettings,
     "LDAP_LOOKUP=per-author\nLDAP_SERVER=ldap://127.0.0.1:1\n",
     1,
     {"Can't contact LDAP server",
      "stopped: the directory lookup failed: the directory server cannot be reached (LDAP_SERVER "
      "ldap://127.0.0.1:1, LDAP_SEARCH_BASE " +
          kBase + ")",
      "fix: check LDAP_SERVER in pipeline.conf"}},
    {"SilentDirectoryPerAuthor",
     Fault::kSettings,
     "LDAP_LOOKUP=per-author\nLDAP_SERVER=ldap://@SILENT@\nLDAPTIMEOUT=2\n",
     1,
     {"Timed out", "the directory took the connection but did not answer within LDAPTIMEOUT=2 s",
      "(LDAP_SERVER ldap://@SILENT@, LDAP_SEARCH_BASE " + kBase + ")"},
     "mchen",
     30},
    {"WrongBasePerAuthor",
     Fault::kSettings,
     "LDAP_LOOKUP=per-author\nLDAP_SEARCH_BASE=ou=Nobody,dc=orvex,dc=test\n",
     1,
     {"No such object", "no such base: the directory holds no ou=Nobody,dc=orvex,dc=test",
      "fix: set LDAP_SEARCH_BASE in pipeline.conf"}},
    {"BadBindPasswordPerAuthor",
     Fault::kSettings,
     "LDAP_LOOKUP=per-author\nLDAP_BIND_DN=cn=reader,dc=orvex,dc=test\n"
     "LDAP_BIND_PASSWORD_FILE=@ROOT@/secret/wrong-pw\n",
     1,
     {"Invalid credentials",
      "invalid credentials: the directory refused the bind as "
      "cn=reader,dc=orvex,dc=test",
      "fix: check LDAP_BIND_DN and the password in LDAP_BIND_PASSWORD_FILE"}},
    {"AuthorUnknownToTheDirectory",
     Fault::kUnknownAuthor,
     "",
     0,
     {"accountmap: the directory has no account for \"Dana Nobody\" (1 defect)",
      "1 unassigned (no account for \"Dana Nobody\")"},
     ""},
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
     1,
     {"sending failed: 0 created, 0 created before, 0 rejected, 1 kept for the next run",
      "JIRA_TOKEN_FILE: cannot read '@ROOT@/secret/gone'",
      "fix: the token file @ROOT@/secret/gone (JIRA_TOKEN_FILE) is missing"}},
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
    // Upstream: one defect of the baseline, by an author the directory knows.
    setUpWorld({"int base() {\n  int* p = 0;\n  return *p;\n}\n", {kPat, kMei}, ""});
    if (IsSkipped() || HasFatalFailure()) return;
    silent_ = std::make_unique<SilentServer>(root_ + "/silent");
    ASSERT_FALSE(silent_->address().empty()) << "the silent server did not start";
    spit(root_ + "/secret/wrong-pw", "not-the-password");
    run("chmod 600 " + shellQuote(root_ + "/secret/wrong-pw"));

    // A Cppcheck that, when told to, has the loader complain on standard error first, which
    // is where the report goes.
    wrap("cppcheck",
         "#!/bin/sh\n"
         "if [ -e " +
             shellQuote(root_ + "/loader-noise") +
             " ]; then\n"
             "  echo 'cppcheck: /lib/x86_64-linux-gnu/libtinyxml2.so.9: no version information "
             "available (required by cppcheck)' >&2\n"
             "fi\n"
             "exec " +
             installed("cppcheck") + " \"$@\"\n");
    writeConf();
  }

  std::string filled(const std::string& text) {
    return replaced(replaced(text, "@SILENT@", silent_->address()), "@ROOT@", root_);
  }

  // Upstream adds a defect by `author`.
  void addDefect(const Author& author) {
    commit(author, "src/day.cpp", "int day() {\n  int* q = 0;\n  return *q + 1;\n}\n",
           "2024-03-02");
    push();
  }

  // The tickets the stand-in was asked for: "file assignee" lines.
  std::vector<std::string> tickets() {
    std::vector<std::string> found;
    for (const Asked& a : asked()) found.push_back(a.file + " " + a.assignee);
    return found;
  }

  std::unique_ptr<SilentServer> silent_;
};

TEST_P(LoudFailures, StopNamedAndBoundedThenRecover) {
  const Row& row = GetParam();
  std::string said;
  ASSERT_EQ(daily(&said), 0) << "day 1, the baseline\n" << said;

  const bool unknown = row.fault == Fault::kUnknownAuthor;
  addDefect(unknown ? kNobody : kMei);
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
    default:
      break;
  }
  writeConf(filled(row.conf));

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
  EXPECT_EQ(said.find("s3cr3t"), std::string::npos) << said;
  EXPECT_NE(said.find("daily-run: summary: "), std::string::npos) << said;
  // Nothing waits on the silent server any more: the step was ended with all it started.
  eventually([&] { return silent_->open() == 0; }, 5000);
  EXPECT_EQ(silent_->open(), 0);
  if (row.status != 0) {
    EXPECT_EQ(tickets(), std::vector<std::string>{}) << "sent on a failed day";
  }

  // The fault removed, the day is done again (or the next one runs) and goes through.
  run("chown -R 0:0 " + shellQuote(work_ + "/teskal") + " 2>/dev/null; rm -f " +
      shellQuote(root_ + "/loader-noise"));
  if (!unknown) writeConf();
  ASSERT_EQ(daily(&said), 0) << said;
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
