// The world every end-to-end test runs the pipeline in: a generated upstream repository, a
// slapd sandbox holding its authors as users, the tracker stand-in, a working directory with
// pipeline.conf, wrappers first on PATH, and the real runner started on it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/peers.h"
#include "testing/test_util.h"

// Someone who commits upstream; `account` is the directory's name for them.
struct Author {
  const char* name;
  const char* mail;
  const char* account;
};

// The authors the tests commit as; kRenee's name is not ASCII.
inline constexpr Author kPat = {"Pat O'Brien", "pat.obrien@orvex.test", "pobrien"};
inline constexpr Author kRenee = {
    "Ren\xc3\xa9"
    "e Lef\xc3\xa8vre",
    "renee.lefevre@orvex.test", "rlefevre"};
inline constexpr Author kMei = {"Mei Chen", "mei.chen@orvex.test", "mchen"};
inline constexpr Author kAda = {"Ada Novak", "ada.novak@orvex.test", "anovak"};

// The runs' PATH after the wrappers.
inline constexpr char kSystemPath[] = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Where the directory keeps its users.
inline constexpr char kSearchBase[] = "ou=Users,dc=orvex,dc=test";

// An issue the stand-in was asked for in a bulk request, in the order asked.
struct Asked {
  std::string key;       // the issue the stand-in created for it; empty: none
  std::string assignee;  // empty: none
  std::string file;      // the defect's file, as the description's File row names it
  std::string labels;    // separated by spaces
  std::string link;      // the address the File row links to
};

class E2eTest : public TempDirTest {
 protected:
  struct World {
    std::string baseline;       // src/base.cpp of upstream's first commit, by kPat
    std::vector<Author> users;  // the directory's users, beside a reader to bind as
    std::string tracker;        // the stand-in's script; none when empty
  };

  E2eTest();

  // Builds `world`, or skips the test where the pipeline cannot run. A derived SetUp calls it
  // first and returns when the test IsSkipped() or HasFatalFailure().
  void setUpWorld(const World& world);

  // pipeline.conf: upstream, the directory, the tracker (at `trackerUrl`, the stand-in's when
  // empty) with its token, no retry delay; then `extra`.
  std::string conf(const std::string& extra = "", const std::string& trackerUrl = "") const;
  void writeConf(const std::string& extra = "", const std::string& trackerUrl = "") const;

  // Upstream: a commit by `author` in the seed repository; push() publishes what was committed.
  void commit(const Author& author, const std::string& file, const std::string& text,
              const std::string& date) const;
  // git mv and its commit; with no `date` the commit is dated now.
  void move(const std::string& from, const std::string& to, const Author& author,
            const std::string& date = "") const;
  void push() const;

  // Puts an executable `script` first on the runner's PATH as `program`.
  void wrap(const std::string& program, const std::string& script) const;
  // Where `program` is found on this PATH.
  static std::string installed(const std::string& program);
  // Puts an executable `script` before the pipeline's own `program` (ledger, dashboard, ...):
  // the runs from now on take the programs from a folder of links to the build's, with
  // `script` under that name. The build's program is PROGRAMS_DIR/program.
  void wrapProgram(const std::string& program, const std::string& script);
  // The runs from now on start the runner, the comparison scripts, the sender's wrapper and the
  // programs from a copy of them in root_/install, as an operator installs the pipeline: a run
  // as another account reaches them there wherever the source tree lies (a clone in a mode-700
  // directory, say).
  void runFromACopy();

  // Starts the runner on the working directory with a clean environment, everything it prints
  // appended to runs.log; with `ownGroup` in a process group of its own. It runs as runAs_ (an
  // account's uid and gid; -1: the test's own), with path_ as its PATH (empty: the wrappers
  // first, then the system's).
  pid_t start(bool ownGroup = false);
  // Its exit status, or 128 + the signal that ended it.
  static int waitFor(pid_t pid);
  // One run to its end; `said`: what it printed.
  int daily(std::string* said = nullptr);
  // What the run started last has printed so far.
  std::string printed() const;
  // All that the runs printed, one after the other.
  std::string runsLog() const { return slurp(root_ + "/runs.log"); }
  std::string runsLogTail(int lines) const;
  // The runner's logs in the working directory's logs/: what the runs said, with the steps' words.
  std::string runnerLogs() const;
  // The log of the run that started last.
  std::string lastLog() const;

  // Polls `ready` for up to `ms` milliseconds; whether it came true.
  static bool eventually(const std::function<bool()>& ready, int ms);

  // Every issue the stand-in was asked for so far.
  std::vector<Asked> asked() const;
  // jq `filter` over the issues the stand-in holds now.
  std::string issues(const std::string& filter) const;
  // The stand-in's own account of its requests, for a failure's message.
  std::string trackerSummary() const;
  // How many `<error` lines the working directory's `list` holds; -1 when it cannot be read.
  int errors(const std::string& list) const;
  // One column of every row `sql` selects from defects.db, each ending in a line end.
  std::string db(const std::string& sql) const;

  std::string root_, work_, seed_, tokenFile_;
  // The time the runs started from now on begin at, as faketime takes it ("2024-03-04
  // 06:30:00"; the clock goes on from there); empty: the machine's.
  std::string clock_;
  std::string cloneUrl_;  // REPO_CLONE_URL; empty: the upstream repository's path
  std::string path_;
  int runAs_ = -1;
  std::string programs_;  // PIPELINE_BIN of the runs
  std::string runner_;    // the runner the runs start
  std::unique_ptr<LdapSandbox> ldap_;
  std::unique_ptr<TrackerStandin> tracker_;

 private:
  std::size_t printedFrom_ = 0;
};
