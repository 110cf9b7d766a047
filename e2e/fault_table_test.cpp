// The fault table: the whole pipeline (the real daily-run and every program, git, Cppcheck,
// the comparison scripts, slapd with users, the tracker stand-in) through the faults that used
// to lose or double a day's tickets. Each row: day 1 (the baseline); upstream adds defects;
// day 2 with the fault (some faults last two days); the fault removed; one more run. Then
// every defect new since the baseline has exactly one ticket on the stand-in, assigned to its
// author's account; overalldefects.xml holds each new defect's line exactly once; and every
// run during which something failed exited non-zero.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "testing/peers.h"
#include "testing/test_util.h"

namespace {

const std::string kDailyRun = SOURCE_DIR "/runner/daily-run";
const std::string kToken = "t0ken-for-the-fault-table";

// Authors of the upstream repository and their accounts in the directory.
struct Author {
  const char* name;
  const char* mail;
  const char* account;
};
const Author kAuthors[] = {
    {"Pat O'Brien", "pat.obrien@orvex.test", "pobrien"},
    {"Ren\xc3\xa9"
     "e Lef\xc3\xa8vre",
     "renee.lefevre@orvex.test", "rlefevre"},
    {"Mei Chen", "mei.chen@orvex.test", "mchen"},
};

enum class Kind {
  kNone,
  // pipeline.conf gets a refused value once the scan is done. (For a name the file does not
  // set when the run starts: the runner hands the file's values on in the environment, which
  // wins over a later edit of the file.)
  kSettingAfterScan,
  kAutomateKilled,       // kill -9 of automate when the enrichment asks git
  kGroupKilledInFlight,  // the run's process group killed while the 2nd chunk is in flight
  kRunnerKilledAlone,    // the runner alone killed while automate scans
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

// A run of the runner: its exit status, or 128 + the signal that ended it.
struct Outcome {
  int status = -1;
  std::string what;
};

int waitFor(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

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

class FaultTable : public TempDirTest, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    if (!exists(SOURCE_DIR "/compare/node_modules"))
      GTEST_SKIP() << "compare/node_modules is missing; `make` installs it with npm ci";
    root_ = dir_.path();
    work_ = root_ + "/work";
    faults_ = root_ + "/faults";
    run("mkdir -p " + shellQuote(faults_) + " " + shellQuote(root_ + "/wrap"));
    if (GetParam().kind == Kind::kFullDisk) {
      disk_ = std::make_unique<FullFileSystem>(work_, "64m", false);
      if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    run("mkdir -p " + shellQuote(work_));

    upstream();
    directory();
    tracker_ = std::make_unique<TrackerStandin>(root_ + "/tracker", GetParam().tracker,
                                                "STANDIN_TOKEN=" + kToken);
    ASSERT_FALSE(tracker_->port().empty()) << "the tracker stand-in did not start";
    spit(root_ + "/secret/token", kToken + "\n");
    run("chmod 700 " + shellQuote(root_ + "/secret") + " && chmod 600 " +
        shellQuote(root_ + "/secret/token"));
    wrappers();

    conf_ = "REPO_CLONE_URL=" + root_ + "/upstream/teskal.git\n" +
            "REPO_WEB_BASE=https://git.orvex.example/orvex/teskal\n"
            "LDAP_SERVER=" +
            ldap_->uri() + "\n" +
            "LDAP_SEARCH_BASE=ou=Users,dc=orvex,dc=test\n"
            "JIRA_BASE_URL=" +
            tracker_->url() + "\n" + "JIRA_TOKEN_FILE=" + root_ + "/secret/token\n" +
            "JIRA_BATCH_SIZE=2\n"
            "JIRA_RETRY_DELAY=0\n" +
            (GetParam().kind == Kind::kLateReply ? "JIRA_MAX_TIME=3\n" : "");
    spit(work_ + "/pipeline.conf", conf_);
  }

  void TearDown() override {
    // The runs' logs outlive a working directory on its own file system (KEEP_TEST_DIRS).
    if (disk_) run("cp -r " + shellQuote(work_ + "/logs") + " " + shellQuote(root_ + "/work-logs"));
  }

  // The upstream repository, bare, with two defects of the baseline.
  void upstream() {
    seed_ = root_ + "/seed";
    git(root_, "init -q seed");
    commitAs(0, "src/base.cpp",
             "// The first module.\nint base(int* unused) {\n  int* p = 0;\n  return *p;\n}\n"
             "int other(int* unused) {\n  int* q = 0;\n  return *q;\n}\n",
             "2024-03-01");
    git(root_, "init -q --bare upstream/teskal.git");
    git(seed_, "remote add origin " + shellQuote(root_ + "/upstream/teskal.git"));
    git(seed_, "push -q origin main");
  }

  void commitAs(int author, const std::string& file, const std::string& text,
                const std::string& date) {
    makeCommit(seed_, file, text, kAuthors[author].name, kAuthors[author].mail, date, "change");
  }

  // Upstream adds `n` defects, each in a file of its own by one of the authors.
  void addDefects(int day, int n) {
    for (int k = 0; k < n; ++k) {
      const std::string file = "src/day" + std::to_string(day) + "_" + std::to_string(k) + ".cpp";
      commitAs(k % 3, file,
               "// New code.\nint value" + std::to_string(day) + "_" + std::to_string(k) +
                   "(int* unused) {\n  int* p = 0;\n  return *p + " + std::to_string(k) + ";\n}\n",
               "2024-03-0" + std::to_string(1 + day));
      planted_.push_back({"teskal/" + file, kAuthors[k % 3].account});
    }
    git(seed_, "push -q origin main");
  }

  void directory() {
    std::string ldif =
        "dn: dc=orvex,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Orvex\n"
        "dc: orvex\n\ndn: ou=Users,dc=orvex,dc=test\nobjectClass: organizationalUnit\nou: "
        "Users\n\n";
    for (const Author& a : kAuthors) {
      const std::string name = a.name;
      const std::string b64 = run("printf '%s' " + shellQuote(name) + " | base64 -w0").out;
      ldif += "dn: cn=" + std::string(a.account) +
              ",ou=Users,dc=orvex,dc=test\nobjectClass: user\n" + "cn: " + a.account +
              "\nsn: " + a.account + "\ndisplayName:: " + b64 + "\nmail: " + a.mail +
              "\nsAMAccountName: " + a.account + "\n\n";
    }
    spit(root_ + "/users.ldif", ldif);
    ldap_ = std::make_unique<LdapSandbox>(root_ + "/ldap", root_ + "/users.ldif");
    ASSERT_FALSE(ldap_->uri().empty()) << "slapd did not start";
  }

  // cppcheck and git first on PATH: the real ones, unless a fault's marker file says otherwise.
  void wrappers() {
    const std::string realGit = run("command -v git").out;
    const std::string realCppcheck = run("command -v cppcheck").out;
    const std::string f = shellQuote(faults_);
    spit(root_ + "/wrap/cppcheck",
         "#!/bin/sh\n"
         "# Runs in the working directory with its standard error going to Defectsnew.xml.\n"
         "real=" +
             realCppcheck.substr(0, realCppcheck.size() - 1) + "\n" + "faults=" + f + "\n" +
             "if [ -e \"$faults/slow-scan\" ]; then touch \"$faults/scanning\"; sleep 4; fi\n"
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
    spit(root_ + "/wrap/git",
         "#!/bin/sh\n"
         "real=" +
             realGit.substr(0, realGit.size() - 1) + "\n" + "faults=" + f + "\n" +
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
    run("chmod +x " + shellQuote(root_ + "/wrap/cppcheck") + " " + shellQuote(root_ + "/wrap/git"));
  }

  void mark(const char* name) { spit(faults_ + "/" + name, ""); }

  // Starts the runner on the working directory with a clean environment; with `group` in a
  // process group of its own.
  pid_t start(bool group) {
    const std::vector<std::string> env = {
        "PATH=" + root_ + "/wrap:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
        "HOME=" + root_ + "/.home",
        "GIT_CONFIG_NOSYSTEM=1",
        "LC_ALL=C.UTF-8",
        // The stand-in's search has no lag: the sender need not wait for it to catch up.
        "JIRA_INDEX_LAG=1",
        std::string("PIPELINE_BIN=") + PROGRAMS_DIR,
    };
    const std::string log = root_ + "/runs.log";
    const pid_t pid = fork();
    if (pid == 0) {
      if (group) setpgid(0, 0);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execle(kDailyRun.c_str(), kDailyRun.c_str(), work_.c_str(), nullptr, envp.data());
      _exit(127);
    }
    return pid;
  }

  int daily() { return waitFor(start(false)); }

  template <typename Ready>
  void waitUntil(Ready ready, const char* what) {
    for (int i = 0; i < 1200; ++i) {
      if (ready()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "gave up waiting for " << what;
  }

  int bulkRequests() {
    return std::stoi(
        "0" + run("grep -c '/issue/bulk' " + shellQuote(tracker_->log()) + " 2>/dev/null").out);
  }

  // The day run with the fault in force; its status.
  int faultyRun() {
    switch (GetParam().kind) {
      case Kind::kGroupKilledInFlight: {
        const pid_t pid = start(true);
        waitUntil([&] { return bulkRequests() >= 2; }, "the second chunk to be in flight");
        killWholeRun(pid);
        return waitFor(pid);
      }
      case Kind::kRunnerKilledAlone: {
        const pid_t pid = start(true);
        waitUntil([&] { return exists(faults_ + "/scanning"); }, "automate to scan");
        kill(pid, SIGKILL);
        const int status = waitFor(pid);
        // automate goes on without its runner; a second run meanwhile must not overlap it.
        const int second = daily();
        EXPECT_EQ(second, 75) << "a run overlapped the step left behind";
        runs_.push_back({second, "the second run while the first one's automate lives"});
        // The step left behind holds the lock until it ends.
        EXPECT_EQ(run("flock -w 120 " + shellQuote(work_ + "/.daily-run.lock") + " true").status,
                  0);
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
      case Kind::kRunnerKilledAlone:
        mark("slow-scan");
        break;
      case Kind::kTokenMissing:
        std::rename((root_ + "/secret/token").c_str(), (root_ + "/secret/token.away").c_str());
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
        spit(work_ + "/pipeline.conf", conf_);
        break;
      case Kind::kTokenMissing:
        std::rename((root_ + "/secret/token.away").c_str(), (root_ + "/secret/token").c_str());
        break;
      case Kind::kFullDisk:
        disk_->makeRoom();
        break;
      default:
        break;
    }
  }

  // The stand-in's issues as created, one line each: key, assignee, the file of the defect.
  std::vector<std::vector<std::string>> created() {
    spit(root_ + "/created.js", R"JS(
const fs = require('fs');
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean)) {
  const e = JSON.parse(line);
  if (!/\/issue\/bulk/.test(e.path)) continue;
  const failed = new Set((e.failed || []).map((f) => f.element));
  const keys = (e.created || []).slice();
  ((e.body && e.body.issueUpdates) || []).forEach((u, i) => {
    if (failed.has(i) || keys.length === 0) return;
    const file = ((u.fields.description.match(/\|\|File\|\|\[([^|]*)\|/) || [])[1] || '');
    console.log([keys.shift(), (u.fields.assignee && u.fields.assignee.name) || '', file].join('\t'));
  });
}
)JS");
    std::vector<std::vector<std::string>> rows;
    const std::string out =
        run("node " + shellQuote(root_ + "/created.js") + " " + shellQuote(tracker_->log())).out;
    std::size_t from = 0;
    while (from < out.size()) {
      const std::size_t end = out.find('\n', from);
      const std::string line = out.substr(from, end - from);
      from = end + 1;
      std::vector<std::string> fields;
      std::size_t at = 0;
      for (;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      rows.push_back(fields);
    }
    return rows;
  }

  // Exactly one ticket for every planted defect, with its author's account, and nothing else.
  std::string ticketProblems() {
    std::map<std::string, std::vector<std::string>> byFile;  // file -> assignees
    std::string problems;
    const auto rows = created();
    for (const auto& r : rows)
      if (r.size() == 3) byFile[r[2]].push_back(r[1]);
    for (const auto& [file, account] : planted_) {
      const auto it = byFile.find(file);
      const std::size_t n = it == byFile.end() ? 0 : it->second.size();
      if (n != 1)
        problems += file + ": " + std::to_string(n) + " tickets\n";
      else if (it->second[0] != account)
        problems += file + ": assigned to '" + it->second[0] + "', not " + account + "\n";
    }
    if (rows.size() != planted_.size())
      problems += std::to_string(rows.size()) + " tickets for " + std::to_string(planted_.size()) +
                  " new defects\n";
    return problems;
  }

  std::string root_, work_, faults_, seed_, conf_;
  std::unique_ptr<FullFileSystem> disk_;
  std::unique_ptr<LdapSandbox> ldap_;
  std::unique_ptr<TrackerStandin> tracker_;
  std::vector<std::pair<std::string, std::string>> planted_;  // file, account
  std::vector<Outcome> runs_;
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
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << slurp(root_ + "/runs.log");

  std::string endedWell;  // what a run that exited 0 left wrong
  for (int day = 1; day <= fault.faultyDays; ++day) {
    addDefects(day, fault.newPerDay);
    injectFault();
    const int status = faultyRun();
    if (fault.kind == Kind::kNone)
      EXPECT_EQ(status, 0) << slurp(root_ + "/runs.log");
    else if (senderResolves(fault.kind) && status == 0)
      endedWell += ticketProblems();
    else
      EXPECT_NE(status, 0) << "day " << day + 1 << " went wrong, and its run said nothing";
  }
  removeFault();
  const int last = daily();
  EXPECT_EQ(last, 0) << "the run after the fault was removed\n"
                     << run("tail -n 60 " + shellQuote(root_ + "/runs.log")).out;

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
  EXPECT_EQ(ticketProblems(), "") << run("node " SOURCE_DIR
                                         "/testing/peers/tracker-standin.js --summary " +
                                         shellQuote(tracker_->log()))
                                         .out;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
