/*
 * Builds a throwaway world under the test's temporary directory and runs the daily runner in it as
 * a child process. setUpWorld() has to come first, since conf(), asked() and issues() use the
 * slapd and tracker objects it creates. Commits gather in a seed repository and reach the runner's
 * upstream through push(). start() reads path_, clock_, runAs_, programs_ and runner_ at the
 * moment of the call, so changes to them count from the next run on. All runs append to one
 * runs.log, and start() notes its size beforehand so that printed() can return just the latest
 * output.
 */
#include "e2e_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "process.h"
#include "sqlite.h"

namespace {

const std::string kDailyRun = SOURCE_DIR "/runner/daily-run";
const std::string kToken = "t0ken-for-the-e2e-tests";

// Every issue of every bulk request in the stand-in's log, one line each: the key created for
// it, its assignee, its file, its labels. The stand-in's answer lists the keys of the issues
// it created, in order, leaving out those it names as failed.
const char kAskedJs[] = R"JS(
const fs = require('fs');
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean)) {
  const e = JSON.parse(line);
  if (!/\/issue\/bulk/.test(e.path)) continue;
  const failed = new Set((e.failed || []).map((f) => f.element));
  const keys = (e.created || []).slice();
  ((e.body && e.body.issueUpdates) || []).forEach((u, i) => {
    const f = u.fields || {};
    const key = failed.has(i) ? '' : keys.shift() || '';
    // The File row: its link text, the wiki rule's backslashes taken out again, and its address.
    const row = (f.description || '').match(/\|\|File\|\|\[((?:\\.|[^|\\])*)\|([^\]]*)\]/) || [];
    console.log([key, (f.assignee && f.assignee.name) || '', (row[1] || '').replace(/\\(.)/g, '$1'),
                 (f.labels || []).join(' '), row[2] || ''].join('\t'));
  });
}
)JS";

// Keeps empty parts, so fields stay at their positions: "a\t\tb" gives "a", "" and "b". Text that
// ends in the separator gives an empty last part, which asked() passes over.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find(at, from)) != std::string::npos; from = end + 1)
    parts.push_back(text.substr(from, end - from));
  parts.push_back(text.substr(from));
  return parts;
}

}  // namespace

// The other paths are built from root_, which therefore has to stay declared before them in the
// class; dir_ belongs to the base class and is ready earlier still.
E2eTest::E2eTest()
    : root_(dir_.path()),
      work_(root_ + "/work"),
      seed_(root_ + "/seed"),
      tokenFile_(root_ + "/secret/token"),
      programs_(PROGRAMS_DIR),
      runner_(kDailyRun) {}

// The skip and the ASSERTs return from this function alone. After a skip ldap_ and tracker_ are
// still null, which is why a caller has to check before going on.
void E2eTest::setUpWorld(const World& world) {
  if (!exists(SOURCE_DIR "/compare/node_modules"))
    GTEST_SKIP() << "compare/node_modules is missing; `make` installs it with npm ci";
  run("mkdir -p " + shellQuote(work_) + " " + shellQuote(root_ + "/wrap"));

  git(root_, "init -q seed");
  commit(kPat, "src/base.cpp", world.baseline, "2024-03-01");
  git(root_, "init -q --bare upstream/teskal.git");
  git(seed_, "remote add origin " + shellQuote(root_ + "/upstream/teskal.git"));
  push();

  // A reader to bind as, outside the users' base.
  std::string ldif =
      "dn: dc=orvex,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Orvex\n"
      "dc: orvex\n\n"
      "dn: cn=reader,dc=orvex,dc=test\nobjectClass: organizationalRole\n"
      "objectClass: simpleSecurityObject\ncn: reader\nuserPassword: reader-pass\n\n";
  // LDIF entries are added in order, so the base must stand before the users beneath it.
  ldif += "dn: " + std::string(kSearchBase) + "\nobjectClass: organizationalUnit\nou: Users\n\n";
  // The lookup asks for displayName, which may not be ASCII: given in base64.
  for (const Author& a : world.users) {
    // printf adds no line end that would become part of the name, and -w0 keeps the result on one
    // line, as a wrapped value would break the LDIF. The double colon after displayName below
    // marks the value as base64.
    const std::string b64 = run("printf '%s' " + shellQuote(a.name) + " | base64 -w0").out;
    const std::string account = a.account;
    ldif += "dn: cn=" + account + "," + kSearchBase + "\nobjectClass: user\ncn: " + account +
            "\nsn: " + account + "\ndisplayName:: " + b64 + "\nmail: " + a.mail +
            "\nsAMAccountName: " + account + "\n\n";
  }
  spit(root_ + "/users.ldif", ldif);
  ldap_ = std::make_unique<LdapSandbox>(root_ + "/ldap", root_ + "/users.ldif");
  ASSERT_FALSE(ldap_->uri().empty()) << "slapd did not start";

  tracker_ = std::make_unique<TrackerStandin>(root_ + "/tracker", world.tracker,
                                              "STANDIN_TOKEN=" + kToken);
  ASSERT_FALSE(tracker_->port().empty()) << "the tracker stand-in did not start";
  spit(tokenFile_, kToken + "\n");
  run("chmod 700 " + shellQuote(root_ + "/secret") + " && chmod 600 " + shellQuote(tokenFile_));
}

// Needs ldap_ in any case, but tracker_ only when `trackerUrl` is empty.
std::string E2eTest::conf(const std::string& extra, const std::string& trackerUrl) const {
  return "REPO_CLONE_URL=" + (cloneUrl_.empty() ? root_ + "/upstream/teskal.git" : cloneUrl_) +
         "\n" + "LDAP_SERVER=" + ldap_->uri() + "\n" + "LDAP_SEARCH_BASE=" + kSearchBase + "\n" +
         "JIRA_BASE_URL=" + (trackerUrl.empty() ? tracker_->url() : trackerUrl) + "\n" +
         "JIRA_TOKEN_FILE=" + tokenFile_ + "\n" + "JIRA_RETRY_DELAY=0\n" + extra;
}

void E2eTest::writeConf(const std::string& extra, const std::string& trackerUrl) const {
  spit(work_ + "/pipeline.conf", conf(extra, trackerUrl));
}

void E2eTest::commit(const Author& author, const std::string& file, const std::string& text,
                     const std::string& date) const {
  makeCommit(seed_, file, text, author.name, author.mail, date, "change");
}

void E2eTest::move(const std::string& from, const std::string& to, const Author& author,
                   const std::string& date) const {
  const std::size_t slash = to.rfind('/');
  // git mv does not create the target's directory: for "src/net/a.cpp" this makes src/net first. A
  // target without a slash lies at the top and needs none.
  if (slash != std::string::npos) run("mkdir -p " + shellQuote(seed_ + "/" + to.substr(0, slash)));
  git(seed_, "mv " + shellQuote(from) + " " + shellQuote(to));
  // The committer is a dummy identity; only the author is the given person. --date likewise sets
  // the author date alone, at 10:00 UTC of the day, and the committer date stays the present.
  git(seed_, "-c user.name=x -c user.email=x commit -q -m move --author=" +
                 shellQuote(std::string(author.name) + " <" + author.mail + ">") +
                 (date.empty() ? "" : " --date=" + date + "T10:00:00Z"));
}

void E2eTest::push() const { git(seed_, "push -q origin main"); }

// Takes effect only while path_ is empty, because a PATH set there replaces the one that begins
// with the wrap folder.
void E2eTest::wrap(const std::string& program, const std::string& script) const {
  const std::string path = root_ + "/wrap/" + program;
  spit(path, script);
  run("chmod +x " + shellQuote(path));
}

// The link under the program's name is removed before the script is written; writing through it
// would overwrite the build's own program. Each call links all programs afresh, so only the script
// of the last call stays in place.
void E2eTest::wrapProgram(const std::string& program, const std::string& script) {
  programs_ = root_ + "/programs";
  run("mkdir -p " + shellQuote(programs_) +
      " && for p in " PROGRAMS_DIR
      "/*; do [ -x \"$p\" ] && "
      "[ -f \"$p\" ] && ln -sf \"$p\" " +
      shellQuote(programs_) + "/; done; rm -f " + shellQuote(programs_ + "/" + program));
  spit(programs_ + "/" + program, script);
  run("chmod +x " + shellQuote(programs_ + "/" + program));
}

// Gives an absolute path for a wrapper script to call: by its bare name the script would find
// itself first on PATH. Empty when the program is not found.
std::string E2eTest::installed(const std::string& program) {
  const std::string path = run("command -v " + shellQuote(program)).out;
  return path.substr(0, path.find('\n'));
}

// Copies from the current programs_, so a wrapProgram() meant for the copy has to come before; one
// made later points programs_ back at links to the build. cp -L turns links into real files, and
// test binaries are left out. A failed copy ends the shell with 1, and the ASSERT then leaves
// programs_ and runner_ as they were.
void E2eTest::runFromACopy() {
  const std::string install = root_ + "/install";
  const std::string bin = install + "/build/bin";
  const std::string source = SOURCE_DIR;
  ASSERT_EQ(run("mkdir -p " + shellQuote(bin) + " " + shellQuote(install + "/tickets/sender") +
                " && cp -r " + shellQuote(source + "/runner") + " " +
                shellQuote(source + "/compare") + " " + shellQuote(install) + " && cp " +
                shellQuote(source + "/tickets/sender/jiraticketcreator.sh") + " " +
                shellQuote(install + "/tickets/sender/") + " && for p in " + shellQuote(programs_) +
                "/*; do case $p in *_tests) ;; *) [ ! -x \"$p\" ] || cp -L \"$p\" " +
                shellQuote(bin) + "/ || exit 1;; esac; done")
                .status,
            0);
  programs_ = bin;
  runner_ = install + "/runner/daily-run";
}

pid_t E2eTest::start(bool ownGroup) {
  std::vector<std::string> env = {
      "PATH=" + (path_.empty() ? root_ + "/wrap:" + std::string(kSystemPath) : path_),
      "HOME=" + root_ + "/.home",
      "GIT_CONFIG_NOSYSTEM=1",
      "LC_ALL=C.UTF-8",
      // The stand-in's search has no lag: the sender need not wait for it to catch up.
      "JIRA_INDEX_LAG=1",
      "PIPELINE_BIN=" + programs_,
  };
  // Under a fake clock files keep their real times: faketime would report a file's time past
  // the fake now as now to some programs and not to others (node), and the reports' keys with
  // them.
  if (!clock_.empty()) env.push_back("NO_FAKE_STAT=1");
  // Taken before the fork, or early output of the child could be counted as an older run's. With
  // no log yet the run starts at 0.
  const std::string log = root_ + "/runs.log";
  struct stat st {};
  printedFrom_ = stat(log.c_str(), &st) == 0 ? st.st_size : 0;
  const pid_t pid = fork();
  if (pid == 0) {
    if (ownGroup) setpgid(0, 0);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Opened before the account changes, so a run as another user can write to the log through the
    // inherited descriptor without rights to the file.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // Groups go first and the uid last: once setuid has given up root, the other two calls would
    // be refused.
    if (runAs_ >= 0 && (setgroups(0, nullptr) != 0 || setgid(runAs_) != 0 || setuid(runAs_) != 0))
      _exit(126);
    // env looks faketime up on the PATH built above, so a path_ of the test's own has to include
    // it when clock_ is set.
    if (clock_.empty())
      execle(runner_.c_str(), runner_.c_str(), work_.c_str(), nullptr, envp.data());
    else
      execle("/usr/bin/env", "env", "faketime", clock_.c_str(), runner_.c_str(), work_.c_str(),
             nullptr, envp.data());
    // Reached only when exec failed. _exit keeps the child from flushing buffers and running exit
    // handlers copied from the test process.
    _exit(127);
  }
  return pid;
}

int E2eTest::waitFor(pid_t pid) {
  int raw = 0;
  // A signal to the test process can interrupt the wait, which is then taken up again.
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // As a shell reports it: a run ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

int E2eTest::daily(std::string* said) {
  const int status = waitFor(start());
  if (said != nullptr) *said = printed();
  return status;
}

// Cuts by position, not by process: if an earlier run is still going, what it prints after the
// latest start is included too.
std::string E2eTest::printed() const {
  const std::string log = runsLog();
  return printedFrom_ < log.size() ? log.substr(printedFrom_) : "";
}

std::string E2eTest::runsLogTail(int lines) const {
  return run("tail -n " + std::to_string(lines) + " " + shellQuote(root_ + "/runs.log")).out;
}

// The pattern stays outside the quotes so that the shell expands it.
std::string E2eTest::runnerLogs() const {
  return run("cat " + shellQuote(work_) + "/logs/*.log").out;
}

std::string E2eTest::lastLog() const {
  // ls -t sorts by modification time, so this is the log written to last.
  return run("cat \"$(ls -t " + shellQuote(work_) + "/logs/daily-run-*.log | head -n 1)\"").out;
}

// Checks before the first sleep and once more after the last. With ms = 120 it looks at about 0,
// 50, 100 and 150 milliseconds; time spent inside `ready` is not counted.
bool E2eTest::eventually(const std::function<bool()>& ready, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

std::vector<Asked> E2eTest::asked() const {
  std::vector<Asked> found;
  // No log yet means no requests yet, so the answer is an empty list.
  if (!exists(tracker_->log())) return found;
  spit(root_ + "/asked.js", kAskedJs);
  const std::string out =
      run("node " + shellQuote(root_ + "/asked.js") + " " + shellQuote(tracker_->log())).out;
  for (const std::string& line : split(out, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> f = split(line, '\t');
    // Fills up a short line with empty fields, so that f[4] exists.
    f.resize(5);
    found.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return found;
}

std::string E2eTest::issues(const std::string& filter) const {
  // -q has to be curl's first argument to keep a user's curlrc out. jq -r prints strings without
  // quotes and ends each result with a line end, which expected values must include, as in "2\n".
  return run("curl -q -s " + tracker_->url() + "/standin/issues | jq -r " + shellQuote(filter)).out;
}

std::string E2eTest::trackerSummary() const {
  return run("node " SOURCE_DIR "/testing/peers/tracker-standin.js --summary " +
             shellQuote(tracker_->log()))
      .out;
}

int E2eTest::errors(const std::string& list) const {
  // The space after "<error" keeps the enclosing <errors> tag out of the count. With no match grep
  // still prints 0; for a missing file it prints nothing to standard output, which becomes -1.
  const std::string count = run("grep -c '<error ' " + shellQuote(work_ + "/" + list)).out;
  return count.empty() ? -1 : std::stoi(count);
}

// Opens the ledger read-only, so a check can neither create nor change it. Two rows "a" and "b"
// give "a\nb\n", no rows an empty string; columns after the first are ignored.
std::string E2eTest::db(const std::string& sql) const {
  sqlite::Database d;
  sqlite::Statement st;
  std::string err, text;
  EXPECT_TRUE(d.open(work_ + "/defects.db", sqlite::Mode::kReadOnly, &err) &&
              st.prepare(d, sql, &err))
      << err;
  for (bool row = true; st.step(&row, &err) && row;) text += st.columnText(0) + "\n";
  return text;
}
