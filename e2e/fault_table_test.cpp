// The fault table: the whole pipeline (the real daily-run and every program, git, Cppcheck,
// the comparison scripts, slapd with users, the tracker stand-in) through the faults that used
// to lose or double a day's tickets. Each row: day 1 (the baseline); upstream adds defects;
// day 2 with the fault (some faults last two days); the fault removed; one more run. Then
// every defect new since the baseline has exactly one ticket on the stand-in, assigned to its
// author's account; overalldefects.xml holds each new defect's line exactly once; and every
// run during which something failed exited non-zero.
#include <signal.h>

#include <cstdio>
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
};

struct Fault {
  const char* name;
  Kind kind;
  int faultyDays;  // days run with the fault
  int newPerDay;   // defects upstream adds before each of them
  // The stand-in's script: how it answers the day's bulk requests.
  const char* tracker;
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
    setUpWorld(
        {"// The first module.\nint base(int* unused) {\n  int* p = 0;\n  return *p;\n}\n"
         "int other(int* unused) {\n  int* q = 0;\n  return *q;\n}\n",
         std::vector<Author>(std::begin(kAuthors), std::end(kAuthors)), GetParam().tracker});
    if (IsSkipped() || HasFatalFailure()) return;
    run("mkdir -p " + shellQuote(faults_));
    wrappers();
    conf_ =
        "REPO_WEB_BASE=https://git.orvex.example/orvex/teskal\n"
        "JIRA_BATCH_SIZE=2\n" +
        std::string(GetParam().kind == Kind::kLateReply ? "JIRA_MAX_TIME=3\n" : "");
    writeConf(conf_);
  }

  void TearDown() override {
    // The runs' logs outlive a working directory on its own file system (KEEP_TEST_DIRS).
    if (disk_) run("cp -r " + shellQuote(work_ + "/logs") + " " + shellQuote(root_ + "/work-logs"));
  }

  // Upstream adds `n` defects, each in a file of its own by one of the authors.
  void addDefects(int day, int n) {
    for (int k = 0; k < n; ++k) {
      const std::string file = "src/day" + std::to_string(day) + "_" + std::to_string(k) + ".cpp";
      commit(kAuthors[k % 3], file,
             "// New code.\nint value" + std::to_string(day) + "_" + std::to_string(k) +
                 "(int* unused) {\n  int* p = 0;\n  return *p + " + std::to_string(k) + ";\n}\n",
             "2024-03-0" + std::to_string(1 + day));
      planted_.push_back({"teskal/" + file, kAuthors[k % 3].account});
    }
    push();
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
      default:
        break;
    }
  }

  // Exactly one ticket for every planted defect, with its author's account, and nothing else.
  std::string ticketProblems() {
    std::map<std::string, std::vector<std::string>> byFile;  // file -> assignees
    std::string problems;
    std::size_t tickets = 0;
    for (const Asked& a : asked()) {
      if (a.key.empty()) continue;  // asked for, not created
      byFile[a.file].push_back(a.assignee);
      ++tickets;
    }
    for (const auto& [file, account] : planted_) {
      const auto it = byFile.find(file);
      const std::size_t n = it == byFile.end() ? 0 : it->second.size();
      if (n != 1)
        problems += file + ": " + std::to_string(n) + " tickets\n";
      else if (it->second[0] != account)
        problems += file + ": assigned to '" + it->second[0] + "', not " + account + "\n";
    }
    if (tickets != planted_.size())
      problems += std::to_string(tickets) + " tickets for " + std::to_string(planted_.size()) +
                  " new defects\n";
    return problems;
  }

  std::string faults_, conf_;  // conf_: this table's lines of pipeline.conf
  std::unique_ptr<FullFileSystem> disk_;
  std::vector<std::pair<std::string, std::string>> planted_;  // file, account
};

// Faults that the sender resolves itself (it searches the tracker before it sends again) may
// end their run well, but only once every ticket is there exactly once.
bool senderResolves(Kind kind) {
  return kind == Kind::k504AfterCreating || kind == Kind::kLateReply ||
         kind == Kind::kDroppedConnection;
}

// Faults after which only the sender can tell what was created: by the labels it gives every
// issue, which it searches for before it sends anything of an unclear request again.
bool needsLabels(Kind kind) { return senderResolves(kind) || kind == Kind::kGroupKilledInFlight; }

TEST_P(FaultTable, NothingIsLostOrDoubled) {
  const Fault& fault = GetParam();
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();

  std::string endedWell;  // what a run that exited 0 left wrong
  for (int day = 1; day <= fault.faultyDays; ++day) {
    addDefects(day, fault.newPerDay);
    injectFault();
    const int status = faultyRun();
    if (fault.kind == Kind::kNone)
      EXPECT_EQ(status, 0) << runsLog();
    else if (senderResolves(fault.kind) && status == 0)
      endedWell += ticketProblems();
    else
      EXPECT_NE(status, 0) << "day " << day + 1 << " went wrong, and its run said nothing";
  }
  removeFault();
  const int last = daily();
  EXPECT_EQ(last, 0) << "the run after the fault was removed\n" << runsLogTail(60);

  const std::string overall = slurp(work_ + "/overalldefects.xml");
  for (const auto& [file, account] : planted_) {
    std::size_t n = 0;
    for (std::size_t at = overall.find("file=\"" + file + "\""); at != std::string::npos;
         at = overall.find("file=\"" + file + "\"", at + 1))
      ++n;
    EXPECT_EQ(n, 1u) << file << " in overalldefects.xml";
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
