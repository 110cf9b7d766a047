// The parts of the scan driver: automate.cpp defines them, main.cpp runs them in order, and
// the tests call them one by one.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "git_log.h"
#include "scan_inputs.h"
#include "scan_options.h"
#include "scan_report.h"

// A banner line: its text, a line end, and a flush so it keeps its place among the output
// of the commands we start.
void say(const std::string& text);

// The settings the driver needs, read and checked in main before anything is touched.
struct ScanSettings {
  std::string cloneUrl;         // REPO_CLONE_URL as git is given it: without credentials
  int jobs = 0;                 // SCAN_JOBS; 0 leaves Cppcheck single-threaded
  std::string buildDir;         // SCAN_BUILD_DIR; empty for no incremental analysis
  bool assignByWindow = false;  // ASSIGN_BY=window
  bool mailmap = false;         // GIT_MAILMAP=1
  ScanOptions options;          // SCAN_PROJECT, SCAN_INCLUDE_PATHS, ... SCAN_OPTIONS
};

// Reads the driver's settings. False with a message naming the setting in *err when one is
// refused; nothing on disk is touched either way.
bool readScanSettings(ScanSettings* settings, std::string* err);

// Whether the scan gets a fresh kJobsBuildDir: with several jobs, or a compile database, and no
// SCAN_BUILD_DIR.
bool usesJobsBuildDir(const ScanSettings& settings);

// What a Cppcheck run takes besides the settings.
struct CppcheckRun {
  // A compile database Cppcheck takes the files from instead, in its order: for a scan of the
  // checkout its entries carry the include folders, and list the sources SCAN_EXCLUDE leaves, so
  // the command line gives neither.
  std::string database;
  std::string source;           // for a scan of the checkout: this source alone ("teskal/...")
  bool oneJob = false;          // one job also with a build directory, which must be empty
  bool preprocessOnly = false;  // -E: what the preprocessing reports; its output is dropped
  std::string report = "Defectsnew.xml";  // a path of the working directory, no shell word
};
inline CppcheckRun fromDatabase(const std::string& database) {
  CppcheckRun r;
  r.database = database;
  return r;
}

// The Cppcheck command line, run in the working directory; its report goes to `what.report`.
// Every value of a setting in it is quoted as one shell word; with SCAN_PROJECT, Cppcheck reads
// the database's copy kProjectCopy, or `what.database`.
std::string cppcheckCommand(const ScanSettings& settings, const CppcheckRun& what = {});

// Checkout sync and scan: the constructor brings teskal/ up to date, checks what the scan
// options name in it, rotates the scan reports and runs Cppcheck. When git or Cppcheck fails,
// or the checkout lacks what a setting names, what is left undone stays undone (no scan of a
// checkout git could not bring up to date) and failure() says why.
class Gitclone {
 public:
  explicit Gitclone(const ScanSettings& settings);

  // Empty when the sync and the scan went well; else what failed, for main to name.
  const std::string& failure() const { return failure_; }
  // Whether the reports were rotated: from then on yesterday's lists no longer describe them.
  bool rotated() const { return rotated_; }
  // The failure is a setting the checkout does not bear out ("SETTING: reason; fix"), found
  // before the rotation.
  bool refusedSetting() const { return refusedSetting_; }

  // True when `path` names a directory (symbolic links followed).
  bool is_directory(const std::string& path);
  // git pull inside the checkout, or git clone when there is none. False when git failed.
  bool pulling();
  // The rotation, then the Cppcheck run in the working directory.
  void scan();
  // Defectsnew.xml -> Defectsold.xml -> Defectsprev.xml -> removed.
  void changename();

 private:
  bool is_regular_file(const std::string& path);
  // Keeps the checkout's commit graph, which speeds the enrichment's per-path queries.
  void indexHistory();
  // What the scan options name in the checkout, after the pull. False when it is refused.
  bool prepareInputs();
  // After a scan with a build directory `dir` that ended well: its analysis files named as the
  // plain order names them, the whole-program checks made again in that order when the day's
  // order can have changed them, the report put into the plain scan's order (`order`: its
  // sources in that order; empty: files.txt's), and under SCAN_JOBS (`sources`, in the plain
  // order, not empty) the sources' times kept for the next day. Returns the wait status of what
  // it ran last (0 when nothing); *recordable false when the build directory's names could not
  // be put back.
  int settle(const ScanSettings& run, const std::string& dir, const std::vector<std::string>& order,
             const std::vector<ScanSource>& sources, const OrderPlan& plan, const ScanTimes& times,
             const std::map<std::string, double>& began, double start, bool* recordable);
  // Cppcheck over the sources `feeds` marks (all when it is empty), in the plain order, their
  // analyses replayed from a build directory of their own: its whole-program checks as the plain
  // scan makes them. Returns the wait status (-1 when it could not be started; *err says why).
  // Asks Cppcheck's preprocessing alone (-E) of the sources in the plain order, `jobs` at a time,
  // into their `preprocessed`, until every error of `report` that only a preprocessing reports is
  // held by one. False with *err when one is left, or a report cannot be made or read.
  bool preprocessUntilPlaced(const ScanSettings& run, const JobsReport& report,
                             std::vector<SourceAnalysis>* analyses, std::string* err);
  int wholeProgramAgain(const ScanSettings& run, const std::vector<ScanSource>& sources,
                        const std::vector<SourceAnalysis>& analyses, const std::vector<bool>& feeds,
                        std::string* err);

  struct stat info_ {};
  ScanSettings settings_;
  ScanInputs inputs_;
  std::string failure_;
  bool rotated_ = false;
  bool refusedSetting_ = false;
};

// How a command's end reads in a message: "exit N", or "signal N" for one that was killed.
// `status` as execStatus() gives it (128+N for signal N).
std::string howItEnded(int status);

// Runs one comparison script through scl and judges its exit status (compare/lib/cli.js: 0
// the list is written, 1 today's report is unusable, 2 the list could not be written). Empty
// when it went well; else the cause, naming the script and the list.
std::string compareWith(const std::string& script, const std::string& list);

// Writes both day's lists (results.xml, current_fixed_diff.xml) as the comparison scripts
// write a list without defects, for a day that has no comparison of a whole report; a list that
// cannot be written is removed (behind a link, its file), since either way it must not pass for
// today's. Silent: the cause of the day's stop is what the operator needs to hear.
void emptyDayLists();

// Adds scan_date, mrdate, author and mail to every defect line of `input` and writes the
// result to `output` (the same name rewrites the list in place).
void defect_info(std::string input, std::string output);

// A day's list to enrich: read from `input`, the result written to `output`. `byWindow`: the
// window rule applies to it when the enrichment has a window (the new list; a fixed defect's
// line is one of the previous scan's, which blame at today's commit cannot tell about).
struct DayList {
  std::string input;
  std::string output;
  bool byWindow = false;
};

// Whose commit a defect line gets. The file rule (the last commit that touched the file) when
// `since` is empty; else the window rule for the lists that take it: the commit that brought the
// reported line when it lies after `since`, the commit scanned last time, else the file rule.
struct Attribution {
  AuthorNames names = AuthorNames::kAsRecorded;
  std::string since;
};

// The attribution the settings ask for. For ASSIGN_BY=window the commit scanned last is the
// last committed scan's in defects.db (read only; none when there is no database or no
// committed scan yet: then the file rule holds, and on a database that cannot be read a note
// on standard error says so).
Attribution attributionFor(const ScanSettings& settings);

// defect_info for several lists in turn, with git asked once for the paths of all of them.
// Each list takes its own scan_date when its turn comes, as separate calls would.
void defect_info(const std::vector<DayList>& lists, const Attribution& who = {});

// Append the day's lists to the cumulative lists. False when an append failed: *err reads
// "PATH: reason", and the cumulative list is left as it was.
bool overalldefects(std::string* err);
bool overall_fixed_diff(std::string* err);
