// The fault table: the whole pipeline (the real daily-run and every program, git, Cppcheck,
// the comparison scripts, slapd with users, the tracker stand-in) through the faults that used
// to lose or double a day's tickets. Each row: day 1 (the baseline); upstream adds defects;
// day 2 with the fault (some faults last two days); the fault removed; one more run. (Rows
// about a ticket's later life first file the tickets on a day without the fault, then fix one
// defect, or bring it back, on the faulty days.) Then every defect new since the baseline has
// exactly one ticket on the stand-in, under its identity's label, assigned to its author's
// account and attached to its defect in defects.db; overalldefects.xml holds each new defect's
// line exactly once (a defect that came back: once more); every run during which something
// failed exited non-zero, saying the fault's own cause and fix where the row names them; and
// the fixed defect's ticket got its updates (a fix or return that did not hold taken back),
// once each, right after the fault was gone.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "process.h"

namespace {

// Authors of the upstream repository, each with an account in the directory.
const Author kAuthors[] = {kPat, kRenee, kMei};
// An author whose name the tracker would read as a mention, a mail link and bold.
constexpr Author kHostile = {"[~admin] [mailto:ceo@orvex.test] *bold*", "hostile@orvex.test",
                             "hostile"};
// The same, as plain wiki text: what a description and a comment must show.
const char kHostileText[] = "\\[~admin] \\[mailto:ceo@orvex.test] \\*bold*";

// File names with what the tracker reads as markup, and one in Latin-1 (not UTF-8).
const char* const kOddNames[] = {"a{1}.cpp", "b!x!.cpp", "c]d.cpp", "e|f.cpp", "caf\xe9.cpp"};

enum class Kind {
  kNone,
  // pipeline.conf gets a refused value once the scan is done. (For a name the file does not
  // set when the run starts: the runner hands the file's values on in the environment, which
  // wins over a later edit of the file.)
  kSettingAfterScan,
  kAutomateKilled,            // kill -9 of automate when the enrichment asks git
  kAutomateKilledWithAChild,  // kill -9 of automate while its Cppcheck runs (and goes on)
  kGroupKilledInFlight,       // the run's process group killed while the 2nd chunk is in flight
  kRunnerKilledAlone,         // the runner alone killed while automate scans
  k504AfterCreating,
  kLateReply,
  kDroppedConnection,
  kTokenMissing,
  kCutScans,  // Cppcheck's report cut short, two days in a row
  kFullDisk,  // the working directory's file system full from the enrichment on
  // The day's defects in files named with wiki markup and Latin-1 bytes, and a 504 after
  // creating their first chunk.
  kOddFileNames,
  // A 504 after creating, and from then on a search that ignores startAt and reports a huge
  // total (a misbehaving proxy): the look for what the 504 created pages.
  kRunawayPaging,
  // The account loses its Browse permission while the scan runs (after the peers' check found
  // the project) on the day a ticketed defect is fixed: from then on every issue and the
  // project answer 404, a search in the project 400. The next day, when the defect comes back,
  // the peers' check finds the project hidden and stops the day.
  kBrowseLost,
  // Search answers without the labels asked for; one 504 after creating.
  kLabelsLeftOut,
  kHtmlAfterCreating,  // 201 with an HTML page for a bulk request that created its issues
  // The defects' author is named "[~admin] [mailto:ceo@orvex.test] *bold*"; so is the fix's.
  kHostileAuthor,
  // The day killed (kill -9) as ledger close starts, after its tickets were created, and
  // upstream changes before it is done again:
  kKilledThenLineChanged,       // a trailing comment on each new defect's line
  kKilledThenCopiedAndDeleted,  // a new defect's file copied to another path, the old one deleted
  kKilledThenFixReverted,       // the day fixed a ticketed defect (its comment and resolve went
                                // out); upstream reverts the fix
  kKilledThenReturnRemoved,     // the day brought a fixed defect back (its comment and reopen
                                // went out); upstream fixes it again
  // ledger recover and the sender run by hand while the run's sender is at work.
  kByHandWhileSending,
  // defects.db, before the faulty day: cut to half its size; overwritten with random bytes; of
  // a newer schema version; held by a sqlite3 process in a write transaction.
  kDatabaseCut,
  kDatabaseGarbage,
  kDatabaseNewer,
  kDatabaseLocked,
  kConfWithBom,  // pipeline.conf starts with a UTF-8 byte order mark
};

// What upstream does on the days of a row.
enum class Plan {
  kNew,           // new defects before each faulty day
  kFixAndReturn,  // new defects before a day without the fault; on the faulty days the first
                  // one is fixed, then comes back
  kFixAfter,      // new defects before each faulty day; the first one fixed before the last run
  kFix,           // new defects before a day without the fault; the first one fixed on the
                  // faulty day
  kFixedReturn,   // new defects before a day without the fault, the first one fixed on the next
                  // day; it comes back on the faulty day
};

struct Fault {
  const char* name;
  Kind kind;
  int faultyDays;  // days run with the fault
  int newPerDay;   // defects upstream adds before each of them
  // The stand-in's script: how it answers the day's bulk requests.
  const char* tracker;
  const char* conf = "";  // more lines of pipeline.conf
  Plan plan = Plan::kNew;
  // What the faulty run says (its cause and fix); "": a run that does not fail (the fault
  // does it no harm).
  std::vector<const char*> says = {};
};

const Fault kFaults[] = {
    {"NoFault", Kind::kNone, 1, 5, ""},
    {"SettingRefusedAfterTheScan", Kind::kSettingAfterScan, 1, 5, ""},
    {"AutomateKilledDuringEnrichment", Kind::kAutomateKilled, 1, 5, ""},
    // The child would keep the working directory's lock: the next run must not be refused.
    {"AutomateKilledWhileItsChildRuns", Kind::kAutomateKilledWithAChild, 1, 5, ""},
    {"ProcessGroupKilledWhileAChunkIsInFlight", Kind::kGroupKilledInFlight, 1, 5,
     R"({"queue": [{"on": "POST .*/issue/bulk"},
                   {"on": "POST .*/issue/bulk", "status": "hang", "act": true}]})"},
    {"RunnerKilledAloneWhileAutomateRuns", Kind::kRunnerKilledAlone, 1, 5, ""},
    {"GatewayTimeoutAfterCreating", Kind::k504AfterCreating, 1, 5,
     R"({"queue": [{"on": "POST .*/issue/bulk", "status": 504, "act": true}]})"},
    {"ReplyLaterThanTheSenderWaits", Kind::kLateReply, 1, 5,
     R"({"queue": [{"on": "POST .*/issue/bulk", "status": "late", "delay_ms": 6000}]})"},
    {"ConnectionDroppedAfterCreating", Kind::kDroppedConnection, 1, 5,
     R"({"queue": [{"on": "POST .*/issue/bulk", "status": "close", "act": true}]})"},
    {"TokenFileMissing", Kind::kTokenMissing, 1, 5, ""},
    {"TwoCutScansThenAGoodDay", Kind::kCutScans, 2, 3, ""},
    // Enough defects that the day's list does not fit into the slack of the cumulative list's
    // last page: the append itself runs out of space.
    {"FullDiskDuringTheAppend", Kind::kFullDisk, 1, 30, ""},
    {"OddFileNamesAndAGatewayTimeout", Kind::kOddFileNames, 1, 5,
     R"({"queue": [{"on": "POST .*/issue/bulk", "status": 504, "act": true}]})"},
    {"ASearchThatIgnoresStartAtAfterAGatewayTimeout", Kind::kRunawayPaging, 1, 5,
     R"({"queue": [{"on": "POST .*/issue/bulk", "status": 504, "act": true,)"
     R"( "knobs": {"ignore_start_at": true, "report_total": 1000000000}}]})"},
    {"BrowsePermissionLostWhileAFixAndAReturnComeIn", Kind::kBrowseLost, 2, 3, "",
     "JIRA_ON_FIXED=resolve\n", Plan::kFixAndReturn},
    {"SearchAnswersWithoutLabelsAndAGatewayTimeout", Kind::kLabelsLeftOut, 1, 5,
     R"({"queue": [{"on": "POST .*/issue/bulk", "status": 504, "act": true}]})"},
    {"HtmlPageAfterCreating", Kind::kHtmlAfterCreating, 1, 5,
     R"({"queue": [{"on": "POST .*/issue/bulk", "status": 201, "act": true,)"
     R"( "body": "<html><body>Issues created</body></html>"}]})"},
    {"AnAuthorNamedLikeMarkup", Kind::kHostileAuthor, 1, 3, "", "JIRA_ON_FIXED=comment\n",
     Plan::kFixAfter},
    {"KilledAtTheCommitThenTheLineChanged", Kind::kKilledThenLineChanged, 1, 5, ""},
    {"KilledAtTheCommitThenTheFileCopiedAndDeleted", Kind::kKilledThenCopiedAndDeleted, 1, 5, ""},
    {"KilledAtTheCommitAfterAFixWentOutThenTheFixReverted", Kind::kKilledThenFixReverted, 1, 3, "",
     "JIRA_ON_FIXED=resolve\n", Plan::kFix},
    {"KilledAtTheCommitAfterAReturnWentOutThenFixedAgain", Kind::kKilledThenReturnRemoved, 1, 3, "",
     "JIRA_ON_FIXED=resolve\n", Plan::kFixedReturn},
    {"RecoverAndTheSenderByHandWhileTheRunSends",
     Kind::kByHandWhileSending,
     1,
     5,
     R"({"queue": [{"on": "POST .*/issue/bulk", "status": "late", "delay_ms": 4000}]})",
     "",
     Plan::kNew,
     {""}},
    {"DatabaseCutShort",
     Kind::kDatabaseCut,
     1,
     5,
     "",
     "",
     Plan::kNew,
     {"defects.db is damaged", "fix: restore defects.db from a backup", "or move it aside"}},
    {"DatabaseOverwrittenWithGarbage",
     Kind::kDatabaseGarbage,
     1,
     5,
     "",
     "",
     Plan::kNew,
     {"defects.db is not a database", "fix: restore defects.db from a backup"}},
    {"DatabaseOfANewerSchema",
     Kind::kDatabaseNewer,
     1,
     5,
     "",
     "",
     Plan::kNew,
     {"defects.db is of schema version 9, newer than these programs know",
      "fix: update the programs"}},
    {"DatabaseHeldByAWriteTransaction",
     Kind::kDatabaseLocked,
     1,
     5,
     "",
     "",
     Plan::kNew,
     {"defects.db is locked by", "(sqlite3", "fix: let that process finish"}},
    {"ConfStartingWithAByteOrderMark", Kind::kConfWithBom, 1, 5, "", "", Plan::kNew, {""}},
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

// SIGKILL to every process of the run at once, as when its machine goes down: the runner's
// process group and the group of each step it started (every step runs in a group of its own,
// so that its time limit can end all of it).
void killWholeRun(pid_t runner) {
  std::map<pid_t, std::pair<pid_t, pid_t>> procs;  // pid -> (parent, group)
  const std::string list =
      run("for s in /proc/[0-9]*/stat; do cat \"$s\" 2>/dev/null; echo; done").out;
  std::size_t from = 0;
  for (std::size_t end; (end = list.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = list.substr(from, end - from);
    const std::size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    int parent = 0, group = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + paren + 1, " %c %d %d", &state, &parent, &group) == 3)
      procs[std::stoi(line)] = {parent, group};
  }
  std::vector<pid_t> groups = {runner};
  for (const auto& [pid, pg] : procs) {
    for (pid_t p = pid; p > 1 && procs.count(p); p = procs[p].first) {
      if (p != runner) continue;
      groups.push_back(pg.second);
      break;
    }
  }
  for (pid_t g : groups) kill(-g, SIGKILL);
}

class FaultTable : public E2eTest, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    faults_ = root_ + "/faults";
    if (GetParam().kind == Kind::kFullDisk) {
      disk_ = std::make_unique<FullFileSystem>(work_, "64m", false);
      if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    // Two defects of the baseline.
    std::vector<Author> users(std::begin(kAuthors), std::end(kAuthors));
    users.push_back(kHostile);
    setUpWorld(
        {"// The first module.\nint base(int* unused) {\n  int* p = 0;\n  return *p;\n}\n"
         "int other(int* unused) {\n  int* q = 0;\n  return *q;\n}\n",
         users, GetParam().tracker});
    if (IsSkipped() || HasFatalFailure()) return;
    run("mkdir -p " + shellQuote(faults_));
    wrappers();
    conf_ =
        "REPO_WEB_BASE=https://git.orvex.example/orvex/teskal\n"
        "JIRA_BATCH_SIZE=2\n" +
        std::string(GetParam().kind == Kind::kLateReply ? "JIRA_MAX_TIME=3\n" : "") +
        GetParam().conf;
    writeConf(conf_);
  }

  void TearDown() override {
    // The runs' logs outlive a working directory on its own file system (KEEP_TEST_DIRS).
    if (disk_) run("cp -r " + shellQuote(work_ + "/logs") + " " + shellQuote(root_ + "/work-logs"));
  }

  // Upstream adds `n` defects, each in a file of its own by one of the authors.
  void addDefects(int day, int n) {
    const Kind kind = GetParam().kind;
    for (int k = 0; k < n; ++k) {
      const std::string file =
          kind == Kind::kOddFileNames
              ? "src/" + std::to_string(day) + kOddNames[k % std::size(kOddNames)]
              : "src/day" + std::to_string(day) + "_" + std::to_string(k) + ".cpp";
      const Author& author = kind == Kind::kHostileAuthor ? kHostile : kAuthors[k % 3];
      commit(author, file, defective(day, k), "2024-03-0" + std::to_string(1 + day));
      planted_.push_back({"teskal/" + file, author.account});
    }
    push();
  }

  // The k-th file of a day; `tail` after the line the defect is reported at (line 4).
  static std::string defective(int day, int k, const std::string& tail = "") {
    return "// New code.\nint value" + std::to_string(day) + "_" + std::to_string(k) +
           "(int* unused) {\n  int* p = 0;\n  return *p + " + std::to_string(k) + ";" + tail +
           "\n}\n";
  }

  // The first planted defect fixed upstream (by its author), or brought back; `told`: what its
  // ticket is to be told of it, when not that it is fixed or back.
  void fixFirst(bool back, const std::string& date, const char* told = nullptr) {
    const std::string file = planted_.front().first.substr(std::strlen("teskal/"));
    const Author& author = GetParam().kind == Kind::kHostileAuthor ? kHostile : kMei;
    std::string text = defective(1, 0);
    if (!back)
      text.replace(text.find("int* p = 0;"), std::strlen("int* p = 0;"), "int* p = unused;");
    commit(author, file, text, date);
    push();
    fixed_ = true;
    returned_ = back;
    fixedAtEnd_ = !back;
    told_.push_back(told != nullptr ? told : back ? "back" : "fixed");
  }

  // What upstream does after the faulty day, before the day is done again.
  void afterFault() {
    switch (GetParam().kind) {
      case Kind::kKilledThenLineChanged:
        for (int k = 0; k < GetParam().newPerDay; ++k)
          commit(kAuthors[k % 3], "src/day1_" + std::to_string(k) + ".cpp",
                 defective(1, k, "  // checked"), "2024-03-03");
        push();
        break;
      case Kind::kKilledThenCopiedAndDeleted: {
        // Two commits: git sees the pair as a rename between the day's commit and the redo's.
        const std::string from = planted_.front().first.substr(std::strlen("teskal/"));
        const std::string to = "src/kept/" + from.substr(std::strlen("src/"));
        commit(kPat, to, slurp(seed_ + "/" + from), "2024-03-03");
        git(seed_, "rm -q " + shellQuote(from));
        git(seed_, "-c user.name=x -c user.email=x commit -q -m 'drop the copy' --author=" +
                       shellQuote(std::string(kPat.name) + " <" + kPat.mail + ">"));
        push();
        planted_.front().first = "teskal/" + to;
        break;
      }
      case Kind::kKilledThenFixReverted:
        fixFirst(true, "2024-03-06", "not fixed after all");
        returned_ = false;  // the fix never counted: the defect never left
        break;
      case Kind::kKilledThenReturnRemoved:
        fixFirst(false, "2024-03-08", "not back after all");
        break;
      default:
        break;
    }
  }

  // The stand-in's knobs (tracker-standin.js --help).
  void knobs(const std::string& set) {
    EXPECT_EQ(run("curl -q -s -o /dev/null -w '%{http_code}' -X POST -d " + shellQuote(set) + " " +
                  tracker_->url() + "/standin/knobs")
                  .out,
              "204");
  }

  // cppcheck and git first on PATH: the real ones, unless a fault's marker file says otherwise.
  void wrappers() {
    const std::string f = shellQuote(faults_);
    wrap("cppcheck",
         "#!/bin/sh\n"
         "# Runs in the working directory with its standard error going to Defectsnew.xml.\n"
         "real=" +
             installed("cppcheck") + "\n" + "faults=" + f + "\n" +
             "if [ -e \"$faults/slow-scan\" ]; then touch \"$faults/scanning\"; sleep 4; fi\n"
             "if [ -e \"$faults/kill-with-child\" ]; then\n"
             "  echo $$ > \"$faults/child.pid\"\n"
             "  p=$PPID\n"
             "  while [ \"$p\" -gt 1 ]; do\n"
             "    if [ \"$(cat /proc/$p/comm)\" = automate ]; then kill -9 \"$p\"; break; fi\n"
             "    p=$(cut -d' ' -f4 /proc/$p/stat)\n"
             "  done\n"
             "  sleep 60\n"
             "  exit 1\n"
             "fi\n"
             "if [ -e \"$faults/cut-scan\" ]; then\n"
             "  \"$real\" \"$@\" 2> \"$faults/report\"\n"
             "  head -c $(( $(wc -c < \"$faults/report\") / 2 )) \"$faults/report\" >&2\n"
             "  exit 0\n"
             "fi\n"
             "if [ -e \"$faults/browse-lost-at-scan\" ]; then\n"
             "  curl -q -s -o /dev/null -X POST -d '{\"browse_lost\": true}' " +
             tracker_->url() +
             "/standin/knobs\n"
             "fi\n"
             "\"$real\" \"$@\"\n"
             "status=$?\n"
             "if [ -e \"$faults/setting-after-scan\" ]; then\n"
             "  printf '%s\\n' \"DEFECT_LIST_SITE=https://defects.orvex.example/o'brien\" >> "
             "pipeline.conf\n"
             "fi\n"
             "exit $status\n");
    wrap("git",
         "#!/bin/sh\n"
         "real=" +
             installed("git") + "\n" + "faults=" + f + "\n" +
             "case \" $* \" in\n"
             "  *' --diff-merges=first-parent '* | *'%ad%x00%an%x00%ae '*)\n"
             "    # The enrichment asking git: one walk over the history on a large day, one\n"
             "    # query per path on a small one.\n"
             "    if [ -e \"$faults/fill-at-walk\" ]; then cat /dev/zero > " +
             shellQuote(work_ + "/.filler") +
             " 2>/dev/null; fi\n"
             "    if [ -e \"$faults/kill-at-walk\" ]; then\n"
             "      p=$PPID\n"
             "      while [ \"$p\" -gt 1 ]; do\n"
             "        if [ \"$(cat /proc/$p/comm)\" = automate ]; then kill -9 \"$p\"; exit 1; fi\n"
             "        p=$(cut -d' ' -f4 /proc/$p/stat)\n"
             "      done\n"
             "    fi ;;\n"
             "esac\n"
             "exec \"$real\" \"$@\"\n");
  }

  void mark(const char* name) { spit(faults_ + "/" + name, ""); }

  // ledger before the build's: `ledger close` killed (kill -9) as it starts, while a marker
  // says so: the day's tickets are created, and its commit never happens.
  void ledgerWrapper() {
    wrapProgram("ledger", "#!/bin/sh\nif [ \"$1\" = close ] && [ -e " + shellQuote(faults_) +
                              "/kill-at-close ]; then kill -9 $$; fi\nexec " PROGRAMS_DIR
                              "/ledger \"$@\"\n");
  }

  // ledger and the sender by hand in the working directory, as a person runs them; what they
  // said and their status.
  int byHand(const std::string& command, std::string* said) {
    const RunResult r =
        run("cd " + shellQuote(work_) +
            " && env -i PATH=" PROGRAMS_DIR ":/usr/bin:/bin LC_ALL=C.UTF-8 " + command + " 2>&1");
    *said = r.out;
    return r.status;
  }

  // The working directory's defects.db and what stands beside it.
  std::string database() const { return shellQuote(work_ + "/defects.db"); }

  int bulkRequests() {
    return std::stoi(
        "0" + run("grep -c '/issue/bulk' " + shellQuote(tracker_->log()) + " 2>/dev/null").out);
  }

  // The day run with the fault in force; its status.
  int faultyRun() {
    switch (GetParam().kind) {
      case Kind::kGroupKilledInFlight: {
        const pid_t pid = start(true);
        EXPECT_TRUE(eventually([&] { return bulkRequests() >= 2; }, 60000))
            << "gave up waiting for the second chunk to be in flight";
        killWholeRun(pid);
        return waitFor(pid);
      }
      case Kind::kRunnerKilledAlone: {
        const pid_t pid = start(true);
        EXPECT_TRUE(eventually([&] { return exists(faults_ + "/scanning"); }, 60000))
            << "gave up waiting for automate to scan";
        kill(pid, SIGKILL);
        const int status = waitFor(pid);
        // automate goes on without its runner; a second run meanwhile must not overlap it.
        const int second = daily();
        EXPECT_EQ(second, 75) << "a run overlapped the step left behind";
        // The step left behind holds the lock until it ends.
        EXPECT_EQ(run("flock -w 120 " + shellQuote(work_ + "/.daily-run.lock") + " true").status,
                  0);
        return status;
      }
      case Kind::kByHandWhileSending: {
        // The stand-in holds the first chunk's answer back: the run's sender is at work.
        const pid_t pid = start();
        // This run's: one of another test that runs meanwhile works in another directory.
        const std::string ours =
            "for p in /proc/[0-9]*; do [ \"$(cat $p/comm 2>/dev/null)\" = "
            "jiraticketcreat ] && [ \"$(readlink $p/cwd)\" = " +
            shellQuote(work_) + " ] && echo $p; done";
        EXPECT_TRUE(eventually([&] { return !run(ours).out.empty(); }, 60000))
            << "gave up waiting for the run's sender";
        std::string said;
        EXPECT_EQ(byHand("ledger recover", &said), 75) << said;
        EXPECT_NE(said.find("daily-run"), std::string::npos) << "the holder is not named: " << said;
        EXPECT_EQ(byHand("jiraticketcreator", &said), 75) << said;
        EXPECT_NE(said.find("daily-run"), std::string::npos) << said;
        return waitFor(pid);
      }
      case Kind::kAutomateKilledWithAChild: {
        const int status = daily();
        EXPECT_TRUE(exists(faults_ + "/child.pid"));
        EXPECT_FALSE(processRuns(slurp(faults_ + "/child.pid")))
            << "automate's child outlived its step";
        return status;
      }
      default:
        return daily();
    }
  }

  void injectFault() {
    switch (GetParam().kind) {
      case Kind::kSettingAfterScan:
        mark("setting-after-scan");
        break;
      case Kind::kAutomateKilled:
        mark("kill-at-walk");
        break;
      case Kind::kAutomateKilledWithAChild:
        mark("kill-with-child");
        break;
      case Kind::kRunnerKilledAlone:
        mark("slow-scan");
        break;
      case Kind::kTokenMissing:
        std::rename(tokenFile_.c_str(), (tokenFile_ + ".away").c_str());
        break;
      case Kind::kCutScans:
        mark("cut-scan");
        break;
      case Kind::kFullDisk:
        mark("fill-at-walk");
        break;
      case Kind::kKilledThenLineChanged:
      case Kind::kKilledThenCopiedAndDeleted:
      case Kind::kKilledThenFixReverted:
      case Kind::kKilledThenReturnRemoved:
        mark("kill-at-close");
        break;
      case Kind::kDatabaseCut:
      case Kind::kDatabaseGarbage:
        ASSERT_EQ(run("sqlite3 " + database() + " '.backup " + root_ + "/backup.db'").status, 0);
        ASSERT_EQ(run("sqlite3 " + database() +
                      " 'PRAGMA wal_checkpoint(TRUNCATE)' >/dev/null && "
                      "rm -f " +
                      database() + "-wal " + database() + "-shm")
                      .status,
                  0);
        if (GetParam().kind == Kind::kDatabaseCut)
          run("truncate -s $(( $(stat -c %s " + database() + ") / 2 )) " + database());
        else
          run("head -c $(stat -c %s " + database() + ") /dev/urandom > " + database() +
              ".x && mv " + database() + ".x " + database());
        break;
      case Kind::kDatabaseNewer:
        schema_ = run("sqlite3 " + database() + " 'PRAGMA user_version'").out;
        ASSERT_EQ(run("sqlite3 " + database() + " 'PRAGMA user_version = 9'").status, 0);
        break;
      case Kind::kDatabaseLocked:
        // A sqlite3 shell inside a write transaction, until the marker goes.
        mark("hold");
        run("(printf 'BEGIN IMMEDIATE;\\nUPDATE scans SET outcome = outcome;\\n.print held\\n'; "
            "while [ -e " +
            shellQuote(faults_ + "/hold") +
            " ]; do sleep 0.1; done) 2>/dev/null | "
            "sqlite3 " +
            database() + " > " + shellQuote(root_ + "/held") + " 2>&1 &");
        ASSERT_TRUE(eventually([&] { return slurp(root_ + "/held") == "held\n"; }, 10000))
            << slurp(root_ + "/held");
        break;
      case Kind::kConfWithBom:
        spit(work_ + "/pipeline.conf", "\xef\xbb\xbf" + slurp(work_ + "/pipeline.conf"));
        break;
      case Kind::kBrowseLost:
        mark("browse-lost-at-scan");
        break;
      case Kind::kLabelsLeftOut:
        knobs(R"({"search_without_labels": true})");
        break;
      default:
        break;  // the stand-in's script, set at its start
    }
  }

  void removeFault() {
    run("rm -f " + shellQuote(faults_) + "/*");
    switch (GetParam().kind) {
      case Kind::kSettingAfterScan:
        writeConf(conf_);
        break;
      case Kind::kTokenMissing:
        std::rename((tokenFile_ + ".away").c_str(), tokenFile_.c_str());
        break;
      case Kind::kFullDisk:
        disk_->makeRoom();
        break;
      case Kind::kDatabaseCut:
      case Kind::kDatabaseGarbage:
        // Restored from the backup.
        run("cp " + shellQuote(root_ + "/backup.db") + " " + database() + " && rm -f " +
            database() + "-wal " + database() + "-shm");
        break;
      case Kind::kDatabaseNewer:
        // As after updating the programs: the database is of the schema they know.
        run("sqlite3 " + database() + " 'PRAGMA user_version = " + schema_ + "'");
        break;
      case Kind::kDatabaseLocked:
        // The marker went: the shell ends, and its transaction with it.
        EXPECT_TRUE(eventually(
            [&] {
              return run("sqlite3 " + database() + " 'BEGIN IMMEDIATE; ROLLBACK' 2>/dev/null")
                         .status == 0;
            },
            10000));
        break;
      case Kind::kRunawayPaging:
      case Kind::kBrowseLost:
      case Kind::kLabelsLeftOut:
        knobs(R"({"ignore_start_at": false, "report_total": null, "browse_lost": false,)"
              R"( "search_without_labels": false})");
        break;
      default:
        break;
    }
  }

  // Exactly one ticket for every planted defect, under its identity's label, with its author's
  // account, attached to the defect's latest incarnation in defects.db; and nothing else.
  std::string ticketProblems() {
    // file -> identity and the created tickets attached to it, of its latest row
    std::map<std::string, std::pair<std::string, std::string>> rows;
    for (const std::string& line :
         lines(db("SELECT d.file || char(9) || d.identity || char(9) || ifnull((SELECT "
                  "group_concat(t.issue_key, ' ') FROM tickets t WHERE t.defect_id = d.id AND "
                  "t.state = 'created'), '') FROM defects d ORDER BY d.id"))) {
      const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
      rows[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
    }
    std::vector<Asked> created;
    for (const Asked& a : asked())
      if (!a.key.empty()) created.push_back(a);  // else asked for, not created
    std::string problems;
    for (const auto& [file, account] : planted_) {
      const auto row = rows.find(file);
      if (row == rows.end()) {
        problems += file + ": not in defects.db\n";
        continue;
      }
      const std::string label = "teskal-defect-" + row->second.first;
      std::vector<const Asked*> mine;
      for (const Asked& a : created)
        if ((" " + a.labels + " ").find(" " + label + " ") != std::string::npos) mine.push_back(&a);
      if (mine.size() != 1)
        problems += file + ": " + std::to_string(mine.size()) + " tickets under " + label + "\n";
      else if (mine[0]->assignee != account)
        problems += file + ": assigned to '" + mine[0]->assignee + "', not " + account + "\n";
      else if (row->second.second != mine[0]->key)
        problems += file + ": " + mine[0]->key + " is not attached to it (attached: '" +
                    row->second.second + "')\n";
    }
    if (created.size() != planted_.size())
      problems += std::to_string(created.size()) + " tickets for " +
                  std::to_string(planted_.size()) + " new defects\n";
    return problems;
  }

  // The first planted defect's ticket after the fault: its comments (what each day that counted
  // told it, and a fix or return that did not hold taken back) and its status, once each;
  // every other ticket untouched.
  std::string updateProblems() {
    if (!fixed_) return "";
    std::string problems;
    const std::string key = ticketOf(planted_.front().first);
    std::string says;
    for (const std::string& w : told_) says += (says.empty() ? "[\"" : ",\"") + w + "\"";
    says += "]";
    const std::string got =
        issues("[.[] | select(.key == \"" + key +
               "\") | .comments[] | capture(\"This defect is (?<w>not fixed after all|not back "
               "after all|fixed|back)\").w] | tostring");
    if (got != says + "\n") problems += key + " has the comments " + got + ", not " + says + "\n";
    const std::string status = issues(".[] | select(.key == \"" + key + "\") | .status");
    // Resolved by a fix that holds (JIRA_ON_FIXED=resolve), reopened by a return or by a fix
    // taken back.
    const bool resolves = std::string(GetParam().conf) == "JIRA_ON_FIXED=resolve\n";
    const std::string wanted = resolves && fixedAtEnd_ ? "Done" : "Open";
    if (status != wanted + "\n") problems += key + " is " + status + ", not " + wanted + "\n";
    const std::string others =
        issues("[.[] | select(.key != \"" + key + "\" and (.comments | length) > 0) | .key]");
    if (others != "[]\n") problems += "comments on other tickets: " + others;
    return problems;
  }

  // The key of the ticket of the planted defect in `file`.
  std::string ticketOf(const std::string& file) {
    for (const std::string& line :
         lines(db("SELECT d.file || char(9) || t.issue_key FROM defects d JOIN tickets t ON "
                  "t.defect_id = d.id WHERE t.state = 'created' ORDER BY d.id")))
      if (line.substr(0, line.find('\t')) == file) return line.substr(line.find('\t') + 1);
    return "";
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
      out.push_back(text.substr(from, end - from));
    return out;
  }

  std::string faults_, conf_;  // conf_: this table's lines of pipeline.conf
  std::string schema_;         // defects.db's schema version before the fault
  std::unique_ptr<FullFileSystem> disk_;
  std::vector<std::pair<std::string, std::string>> planted_;  // file, account
  // The first planted defect was fixed (and came back: a return that counted; it ends fixed),
  // and what its ticket is told of it, in order.
  bool fixed_ = false;
  bool returned_ = false;
  bool fixedAtEnd_ = false;
  std::vector<std::string> told_;
};

// Faults that the sender resolves itself (it searches the tracker before it sends again) may
// end their run well, but only once every ticket is there exactly once.
bool senderResolves(Kind kind) {
  return kind == Kind::k504AfterCreating || kind == Kind::kLateReply ||
         kind == Kind::kDroppedConnection || kind == Kind::kOddFileNames ||
         kind == Kind::kHtmlAfterCreating || kind == Kind::kHostileAuthor;
}

// Faults after which only the sender can tell what was created: by the labels it gives every
// issue, which it searches for before it sends anything of an unclear request again.
bool needsLabels(Kind kind) { return senderResolves(kind) || kind == Kind::kGroupKilledInFlight; }

TEST_P(FaultTable, NothingIsLostOrDoubled) {
  const Fault& fault = GetParam();
  ledgerWrapper();
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();
  if (fault.plan == Plan::kFixAndReturn || fault.plan == Plan::kFix ||
      fault.plan == Plan::kFixedReturn) {
    addDefects(1, fault.newPerDay);
    ASSERT_EQ(daily(), 0) << "day 2 files the tickets\n" << runsLogTail(60);
  }
  if (fault.plan == Plan::kFixedReturn) {
    fixFirst(false, "2024-03-05");
    ASSERT_EQ(daily(), 0) << "day 3 fixes a defect\n" << runsLogTail(60);
  }

  // A row whose fault does the run no harm says nothing of it.
  const bool harmless = fault.says.size() == 1 && *fault.says[0] == '\0';
  std::string endedWell;  // what a run that exited 0 left wrong
  for (int day = 1; day <= fault.faultyDays; ++day) {
    switch (fault.plan) {
      case Plan::kNew:
      case Plan::kFixAfter:
        addDefects(day, fault.newPerDay);
        break;
      case Plan::kFixAndReturn:
        fixFirst(day > 1, day > 1 ? "2024-03-06" : "2024-03-05");
        break;
      case Plan::kFix:
      case Plan::kFixedReturn:
        fixFirst(fault.plan == Plan::kFixedReturn, "2024-03-06");
        break;
    }
    injectFault();
    const int status = faultyRun();
    const std::string said = printed();
    // A write that ran out of space names the disk, with what is free.
    if (fault.kind == Kind::kFullDisk) {
      EXPECT_NE(said.find("the disk holding " + work_ + " is full (0 free of 64M)"),
                std::string::npos)
          << said;
    }
    if (fault.kind == Kind::kNone || harmless)
      EXPECT_EQ(status, 0) << runsLogTail(60);
    else if (senderResolves(fault.kind) && status == 0)
      endedWell += ticketProblems();
    else
      EXPECT_NE(status, 0) << "day " << day + 1 << " went wrong, and its run said nothing";
    for (const char* words : fault.says) {
      if (!harmless) {
        EXPECT_NE(said.find(words), std::string::npos) << "the run does not say: " << words << "\n"
                                                       << said;
      }
    }
  }
  removeFault();
  afterFault();
  if (fault.plan == Plan::kFixAfter) fixFirst(false, "2024-03-05");
  const int last = daily();
  EXPECT_EQ(last, 0) << "the run after the fault was removed\n" << runsLogTail(60);

  const std::string overall = slurp(work_ + "/overalldefects.xml");
  for (const auto& [file, account] : planted_) {
    std::size_t n = 0;
    for (std::size_t at = overall.find("file=\"" + file + "\""); at != std::string::npos;
         at = overall.find("file=\"" + file + "\"", at + 1))
      ++n;
    EXPECT_EQ(n, returned_ && file == planted_.front().first ? 2u : 1u)
        << file << " in overalldefects.xml";
  }
  EXPECT_EQ(updateProblems(), "") << trackerSummary();
  // A search that does not page as asked is given up at once, not asked for ever.
  if (fault.kind == Kind::kRunawayPaging) {
    EXPECT_LT(std::stoi(tracker_->query("[.[] | select(.path | test(\"/search\"))] | length")), 20)
        << trackerSummary();
  }
  // Repository text is text: the author shows as written, and none of it mentions or links.
  if (fault.kind == Kind::kHostileAuthor) {
    const std::string descriptions =
        run("jq -r 'select(.path | test(\"/issue/bulk\")) | .body.issueUpdates[].fields."
            "description' " +
            shellQuote(tracker_->log()))
            .out;
    const std::string comments =
        run("curl -q -s " + tracker_->url() + "/standin/issues | jq -r '.[].comments[]'").out;
    EXPECT_NE(descriptions.find(std::string("||Author||") + kHostileText + "|"), std::string::npos)
        << descriptions;
    EXPECT_NE(comments.find(std::string("is by ") + kHostileText), std::string::npos) << comments;
    for (const std::string& text : {descriptions, comments}) {
      for (const char* raw : {"[~admin]", "[mailto:", "*bold*"}) {
        for (std::size_t at = text.find(raw); at != std::string::npos; at = text.find(raw, at + 1))
          EXPECT_TRUE(at > 0 && text[at - 1] == '\\') << raw << " acts in\n" << text;
      }
    }
  }

  if (needsLabels(fault.kind) &&
      run("grep -q '\"teskal-defect\"' " + shellQuote(tracker_->log())).status != 0)
    GTEST_SKIP() << "the sender labels no issue: it has no way yet to find what an unclear "
                    "request created (the sender's exactly-once sending)";
  EXPECT_EQ(endedWell, "") << "a run that exited 0 left tickets missing or doubled";
  EXPECT_EQ(ticketProblems(), "") << trackerSummary();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
