// The scan driver's parts: checkout sync, report rotation, the Cppcheck run, enrichment of the
// day's lists and the appends. main.cpp puts them in order.
#include "automate.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "checkout.h"
#include "database.h"
#include "dates.h"
#include "defect_line.h"
#include "file_io.h"
#include "git.h"
#include "history_walk.h"
#include "list_reader.h"
#include "process.h"
#include "scan_cache.h"
#include "scan_order.h"
#include "scan_report.h"
#include "secret_file.h"
#include "settings.h"
#include "window_rule.h"

void say(const std::string& text) { std::cout << text << std::endl; }

namespace {

// A wait status as a number: the exit status, 128+N when signal N ended the command, -1 when
// it could not be run.
int exitStatus(int waitStatus) {
  if (waitStatus == -1) return -1;
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

// The system shell, output to the console; its exit status as exitStatus() gives it.
int shell(const std::string& command) {
  std::cout.flush();
  return exitStatus(std::system(command.c_str()));
}

// The start of a file attribute whose path lies in the checkout.
const std::string kFileMarker = std::string("file=\"") + kCheckoutDir;

// The checkout-relative path of a defect line, cut right after the marker and the one
// character following it (the "/" after the checkout name), up to a quote followed by a
// blank, a ">", or the end of the line.
std::string checkoutPath(const std::string& line, std::size_t marker) {
  std::string path;
  for (std::size_t i = marker + kFileMarker.size() + 1; i < line.size(); ++i) {
    if (line[i] == '>') break;
    if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == ' ') break;
    path += line[i];
  }
  // Cppcheck writes file names XML-escaped (an apostrophe as &apos;); git wants the name.
  return xmlUnescape(path);
}

// The lines of each path the window rule is asked about, and the window's commits it found.
using PathLines = std::map<std::string, std::set<long long>>;
using LineCommits = std::map<std::string, std::map<long long, LastCommit>>;

// The last commits of all `paths`, asked inside the checkout: one git log per path on a small
// day, one walk of the history on a large one. With a window, also the window's commits of
// `lines` into *inWindow.
std::map<std::string, LastCommit> askCheckout(const std::set<std::string>& paths,
                                              const PathLines& lines, const Attribution& who,
                                              LineCommits* inWindow) {
  InCheckout checkout;
  // Outside the checkout git would answer for whatever repository encloses the working
  // directory; no answer is better than a foreign one.
  if (!checkout.entered() || paths.empty()) return {};
  if (!who.since.empty() && !lines.empty()) {
    WindowStats stats;
    std::string err;
    if (!windowCommits(lines, who.since, who.names, inWindow, &stats, &err))
      std::cerr << "automate: ASSIGN_BY=window: " << err
                << "; today's defects get the file rule's authors" << std::endl;
    else if (stats.failedBlames > 0)
      std::cerr << "automate: ASSIGN_BY=window: git blame failed for " << stats.failedBlames
                << " file(s) (" << stats.firstFailure
                << "); their defects get the file rule's authors" << std::endl;
  }
  return lastCommits(paths, HistoryQuery::kAuto, nullptr, who.names);
}

// The reported line of a defect line; 0 when it has none that blame could be asked about.
long long reportedLine(const std::string& line) {
  const std::string text = GetData("line", line);
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && n > 0 ? n : 0;
}

// Appends a day's list to its cumulative list, which exists afterwards in any case. False
// when the append failed ("PATH: reason" in *err); the cumulative list is then as it was.
bool appendList(const std::string& day, const std::string& overall, std::string* err) {
  std::string text;
  const bool opened = readFile(day, &text);
  // appendLines cuts a failed append back; what one that was killed midway left is cut by
  // the day journal (ledger recover), which knows the list's length before the day.
  const bool appended = appendLines(overall, opened ? text : "", err);
  if (!opened) std::cout << "file not found" << std::flush;
  return appended;
}

// A directory that does not exist yet is fine as long as it can be made: refuse a path that
// names, or lies under, something other than a directory.
bool checkBuildDir(const std::string& dir, std::string* err) {
  std::filesystem::path p(dir);
  while (!p.empty()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      *err = settingRefusal("SCAN_BUILD_DIR", p.string() + " is not a directory");
      return false;
    }
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return true;
}

}  // namespace

bool readScanSettings(ScanSettings* settings, std::string* err) {
  ScanSettings s;
  if (!repoCloneUrl(&s.cloneUrl, err) || !scanJobs(&s.jobs, err) ||
      !scanBuildDir(&s.buildDir, err) || !readScanOptions(&s.options, err))
    return false;
  // git gets an address's credentials from the environment (applyOutsideBounds), so that the
  // checkout keeps none: not in its remote, not in its reflog's "pull URL" lines.
  s.cloneUrl = cloneAccess(s.cloneUrl).address;
  // loadSettings has checked both: ASSIGN_BY is file or window, GIT_MAILMAP 0, 1 or unset.
  s.assignByWindow = settingValue("ASSIGN_BY") == "window";
  s.mailmap = settingValue("GIT_MAILMAP") == "1";
  if (!s.buildDir.empty() && !checkBuildDir(s.buildDir, err)) return false;
  *settings = s;
  return true;
}

bool usesJobsBuildDir(const ScanSettings& settings) {
  // Cppcheck 2.10 leaves its whole-program checks out of a one-job scan of a compile database
  // without a build directory, and out of any scan with several jobs and none.
  return settings.buildDir.empty() && (settings.jobs > 1 || !settings.options.project.empty());
}

std::string cppcheckCommand(const ScanSettings& settings, const CppcheckRun& what) {
  std::string command = "cppcheck";
  int jobs = settings.jobs;
  std::string buildDir = settings.buildDir;
  // With one job and a build directory that holds results, Cppcheck runs its whole-program pass
  // twice, once over the files it analysed today alone, and reports some defects twice. With
  // several jobs and none, it leaves that pass out.
  if (usesJobsBuildDir(settings)) buildDir = kJobsBuildDir;
  if (!buildDir.empty() && jobs < 2 && !what.oneJob) jobs = 2;
  // The preprocessing alone reads and writes no build directory.
  if (what.preprocessOnly) {
    jobs = 0;
    buildDir.clear();
  }
  if (jobs > 0) command += " -j " + std::to_string(jobs);
  if (!buildDir.empty()) command += " --cppcheck-build-dir=" + shellQuote(buildDir);
  command += std::string(" ") + kFixedScanArguments;
  if (what.preprocessOnly) command += " -E";
  ScanOptions options = settings.options;
  if (!what.database.empty() && options.project.empty()) {
    options.project = what.database;
    options.includePaths.clear();
    options.excludes.clear();
  }
  for (const std::string& arg :
       optionArguments(options, what.database.empty() ? std::string(kProjectCopy) : what.database))
    command += " " + shellQuote(arg);
  // With a project Cppcheck scans the database's files, and nothing else it is given.
  if (options.project.empty())
    command += " " + (what.source.empty() ? std::string(kCheckoutDir) : shellQuote(what.source));
  return command + (what.preprocessOnly ? " >/dev/null" : "") + " 2> " + what.report;
}

Gitclone::Gitclone(const ScanSettings& settings) : settings_(settings) {
  if (pulling() && prepareInputs()) scan();
}

bool Gitclone::prepareInputs() {
  // The files the options name come with the pull; until they are seen nothing is rotated.
  std::string err;
  const InputsStatus status = prepareScanInputs(settings_.options, &inputs_, &err);
  if (status == InputsStatus::kReady) return true;
  refusedSetting_ = status == InputsStatus::kRefused;
  failure_ = refusedSetting_ ? err : err + "; nothing was scanned";
  return false;
}

bool Gitclone::is_directory(const std::string& path) {
  return ::stat(path.c_str(), &info_) == 0 && S_ISDIR(info_.st_mode);
}

bool Gitclone::is_regular_file(const std::string& path) {
  return ::stat(path.c_str(), &info_) == 0 && S_ISREG(info_.st_mode);
}

bool Gitclone::pulling() {
  int status = 0;
  if (is_directory(kCheckoutDir)) {
    say(" ======= Phase 1: =======");
    say(" ======= PULLING TESKAL REPOSITORY ======= ");
    // InCheckout brings us back to the working directory by descriptor, which also holds
    // when teskal is a symbolic link (its ".." would be somewhere else).
    InCheckout checkout;
    // A checkout that cannot be entered is left alone: a pull from here would update
    // whatever repository encloses the working directory.
    if (checkout.entered()) status = shell("git pull " + shellQuote(settings_.cloneUrl));
    if (status != 0)
      failure_ = "git pull failed (" + howItEnded(status) +
                 "; git's message is above): " + kCheckoutPrefix +
                 " is not up to date, so nothing was scanned";
  } else {
    say(" ======= Phase 1: ======= ");
    std::cout << "====== CLONING TESKAL REPOSITORY ====== " << std::flush;
    status = shell("git clone " + shellQuote(settings_.cloneUrl));
    if (status != 0)
      failure_ = "git clone failed (" + howItEnded(status) +
                 "; git's message is above): there is no checkout " + kCheckoutPrefix +
                 ", so nothing was scanned";
  }
  // A scan of a checkout git could not bring up to date would pass yesterday's code off as
  // today's: no rotation, no scan.
  if (status != 0) return false;
  indexHistory();
  return true;
}

// On a small day the enrichment asks git once per path, and each such query walks commits and
// diffs their trees until it meets its path. A commit graph with changed-path filters lets git
// pass over the commits that cannot have touched it (about five times faster per query on
// 10,000 commits); git adds only the new commits' filters to one it wrote before. It is only an
// index: the answers are the same with or without it, so a write that fails (a read-only
// object store, an old git) is let go.
void Gitclone::indexHistory() {
  InCheckout checkout;
  if (checkout.entered()) shell("git commit-graph write --reachable --changed-paths --no-progress");
}

namespace {

// The names of the speed settings that are set, for a message.
std::string speedSettings(const ScanSettings& s) {
  if (s.jobs > 1 && !s.buildDir.empty()) return "SCAN_JOBS, SCAN_BUILD_DIR";
  return s.jobs > 1 ? "SCAN_JOBS" : "SCAN_BUILD_DIR";
}

std::vector<std::string> pathsOf(const std::vector<ScanSource>& sources,
                                 const std::vector<std::size_t>& order) {
  std::vector<std::string> paths;
  for (const std::size_t i : order) paths.push_back(sources[i].path);
  return paths;
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

// The times of the scan's sources: what this scan measured of the ones it analysed (from its
// "Checking" line to the last write of the source's analysis file), the last scan's of the rest.
ScanTimes measuredTimes(const ScanTimes& before, const std::vector<SourceAnalysis>& analyses,
                        const std::map<std::string, double>& began, double start) {
  ScanTimes times = before;
  times.seconds.clear();
  for (const SourceAnalysis& a : analyses) {
    const auto b = began.find(a.path);
    const auto old = before.seconds.find(a.path);
    if (a.analysed && a.modified >= start && b != began.end())
      times.seconds[a.path] =
          std::max(times.seconds[a.path], std::max(0.0, a.modified - b->second));
    else if (old != before.seconds.end())
      times.seconds.emplace(a.path, old->second);
  }
  return times;
}

}  // namespace

void Gitclone::scan() {
  // pulling() is already back in the working directory; everything from here runs there.
  changename();
  rotated_ = true;
  say("\n ======= Phase 2: ======= ");
  say(" ====== Starting Cppcheck Scan ====== ");
  ScanSettings run = settings_;
  std::unique_ptr<ScanCache> cache;
  std::string err;
  const bool folder = run.options.project.empty();
  // What several jobs or a build directory cannot report as the plain scan does, the plain scan
  // reports.
  if (folder && (run.jobs > 1 || !run.buildDir.empty()) && !jobsReportAsPlain(run.options, &err)) {
    std::cerr << "automate: " << speedSettings(run) << ": not used: " << err
              << "; scanning as a plain scan does" << std::endl;
    run.jobs = 0;
    run.buildDir.clear();
  }
  // Under SCAN_JOBS the files go to Cppcheck as a compile database, the longest first; a scan of
  // the checkout lists them as Cppcheck would.
  std::vector<ScanSource> sources;  // in the plain scan's order
  bool database = false;            // the checkout's sources through kSourcesDatabase
  for (const char* f : {kSourcesDatabase, kOrderDatabase}) std::remove(f);
  if (run.jobs > 1) {
    if (!folder && run.options.excludes.empty()) {
      sources = inputs_.projectEntries;
    } else if (!folder) {
      say("Cppcheck file order: the database's: SCAN_EXCLUDE drops entries of it as Cppcheck "
          "matches them, which the numbering of their analysis files follows");
    } else if (listCheckoutSources(run.options, &sources, &err)) {
      database = true;
    } else {
      say("Cppcheck file order: the plain scan's, by path: " + err);
    }
  }
  BuildDirSync sync;
  if (!run.buildDir.empty()) {
    // A build directory that cannot be made exact is not used: the scan then costs what a
    // plain one does, and reports what a plain one reports.
    if (makeBuildDir(run.buildDir, &err)) {
      // The command line of a plain scan with the same options, and what its files hold; the
      // analysis files are named otherwise when the sources come from a database.
      ScanSettings plain;
      plain.options = run.options;
      cache = std::make_unique<ScanCache>(
          run.buildDir,
          cppcheckIdentity() + "\n" + cppcheckCommand(plain) + "\n" + inputs_.key +
              (database ? "sources from a compile database\n" : ""),
          IncludeSearch{inputs_.includeDirs, inputs_.sourceIncludes});
      sync = cache->prepare();
      if (sync.usable)
        say(ScanCache::describe(sync));
      else
        err = run.buildDir + ": " + sync.reason;
    }
    if (!cache || !sync.usable) {
      std::cerr << "automate: SCAN_BUILD_DIR: " << err << "; scanning without it" << std::endl;
      cache.reset();
      run.buildDir.clear();
    }
  }

  OrderPlan plan;
  const ScanTimes times = readScanTimes();
  if (!sources.empty()) {
    std::vector<bool> analyse(sources.size(), true);
    if (cache && !sync.emptied)
      for (std::size_t i = 0; i < sources.size(); ++i)
        analyse[i] = !sync.keptSources.count(sources[i].path.substr(kCheckoutPrefix.size()));
    plan = planOrder(sources, analyse, times, run.jobs);
    // What one order of the entries analysed, a scan in another order must find under its own
    // names.
    if (cache && !renumberAnalyses(run.buildDir, pathsOf(sources, plan.order), &err)) {
      std::cerr << "automate: SCAN_BUILD_DIR: " << err << "; scanning without it" << std::endl;
      cache.reset();
      run.buildDir.clear();
      plan = planOrder(sources, std::vector<bool>(sources.size(), true), times, run.jobs);
    }
  }
  if (!inputs_.note.empty()) say(inputs_.note);
  const bool fresh = usesJobsBuildDir(run);
  if (fresh && !freshJobsBuildDir(&err)) {
    if (!folder) {
      failure_ = "SCAN_PROJECT: " + err +
                 ": a scan of a compile database needs it for the whole-program checks, so "
                 "nothing was scanned";
      return;
    }
    std::cerr << "automate: SCAN_JOBS: " << err << "; scanning with one job" << std::endl;
    run.jobs = 0;
    sources.clear();
    database = false;
  }
  // The plain scan's database, and the day's order when it is another.
  std::vector<std::size_t> plainOrder(sources.size());
  for (std::size_t i = 0; i < plainOrder.size(); ++i) plainOrder[i] = i;
  const std::string plainDatabase = database ? kSourcesDatabase : "";
  std::string firstDatabase = plainDatabase;
  if (!sources.empty()) {
    const std::string n = std::to_string(sources.size()) + " sources";
    if (plan.reordered) {
      say("Cppcheck file order: the longest first, " + plan.basis + " (" + n +
          (plan.ahead > 0 ? "; the " + std::to_string(plan.ahead) +
                                " that fed the whole-program checks ahead, in their order"
                          : "") +
          (plan.timed ? "; predicted to end at " + seconds(plan.orderedEnd) +
                            ", in path order at " + seconds(plan.plainEnd)
                      : "") +
          ")");
    } else {
      say("Cppcheck file order: the plain scan's (" + n +
          "; the longest first would not end sooner)");
    }
    if (database && !write(kSourcesDatabase, databaseText(sources, plainOrder), &err)) {
      failure_ = err +
                 ": the compile database of the sources cannot be written, so nothing was "
                 "scanned";
      return;
    }
    if (plan.reordered) {
      if (!write(kOrderDatabase, databaseText(sources, plan.order), &err)) {
        failure_ = err + ": the day's order cannot be written, so nothing was scanned";
        return;
      }
      firstDatabase = kOrderDatabase;
    }
  }

  std::map<std::string, double> began;
  const double start = wallClock();
  std::cout.flush();
  int waitStatus = sources.empty()
                       ? std::system(cppcheckCommand(run).c_str())
                       : runTimed(cppcheckCommand(run, fromDatabase(firstDatabase)), &began);
  const std::string dir = usesJobsBuildDir(run) ? std::string(kJobsBuildDir) : run.buildDir;
  // The plain scan's sources in its order, where files.txt does not give it (a compile database
  // can list a file twice, apart).
  std::vector<std::string> plainPaths;
  for (const ScanSource& s : folder ? sources : inputs_.projectEntries)
    plainPaths.push_back(s.path);
  bool recordable = true;
  if (!dir.empty() && scanEndedWell(waitStatus, "Defectsnew.xml"))
    waitStatus = settle(run, dir, plainPaths, sources, plan, times, began, start, &recordable);
  if (usesJobsBuildDir(run) && !removeJobsBuildDir(&err))
    std::cerr << "automate: " << (folder ? "SCAN_JOBS: " : "") << err << std::endl;
  for (const char* f : {kSourcesDatabase, kOrderDatabase}) std::remove(f);
  // Only a finished scan says what the directory holds; after any other the next one empties it.
  if (cache && recordable && scanEndedWell(waitStatus, "Defectsnew.xml") && !cache->record(&err))
    std::cerr << "automate: SCAN_BUILD_DIR: " << err << std::endl;
  // Cppcheck ends with 0 whatever it finds; anything else means the report is no whole one.
  const int status = exitStatus(waitStatus);
  if (status != 0 && failure_.empty())
    failure_ = "Cppcheck failed (" + howItEnded(status) +
               "): Defectsnew.xml is no whole report, so nothing was compared";
}

int Gitclone::settle(const ScanSettings& run, const std::string& dir,
                     const std::vector<std::string>& order, const std::vector<ScanSource>& sources,
                     const OrderPlan& plan, const ScanTimes& times,
                     const std::map<std::string, double>& began, double start, bool* recordable) {
  const bool folder = run.options.project.empty();
  const bool timed = !sources.empty();
  std::vector<SourceAnalysis> analyses;
  JobsReport report;
  std::string err, text;
  const auto read = [&](JobsReport* into) {
    return readFile("Defectsnew.xml", &text, &err) && readJobsReport(text, into, &err);
  };
  int waitStatus = 0;
  bool ok = read(&report) && readAnalyses(dir, order, !folder, &analyses, &err);
  ScanTimes next = times;
  std::vector<bool> feeds;
  if (ok && timed) {
    next = measuredTimes(times, analyses, began, start);
    feeds = wholeProgramInputs(analyses, enabledChecks(run.options).count("unusedFunction") > 0);
    // A finding none of them explains: all of them, in case.
    if (std::find(feeds.begin(), feeds.end(), true) == feeds.end() &&
        hasWholeProgramFindings(report, analyses))
      feeds.assign(feeds.size(), true);
    next.wholeProgram.clear();
    for (std::size_t i = 0; i < feeds.size() && i < analyses.size(); ++i)
      if (feeds[i]) next.wholeProgram.insert(analyses[i].path);
  }
  if (plan.reordered) {
    // The build directory keeps the plain order's names between scans.
    if (!renumberAnalyses(dir, order, &err)) {
      *recordable = false;
      ok = false;
    } else if (ok && analyses.size() != sources.size()) {
      ok = false;
      err = dir + "/files.txt lists " + std::to_string(analyses.size()) + " of the " +
            std::to_string(sources.size()) + " sources the scan took";
    } else if (ok && !keepsOrderOf(plan.order, feeds)) {
      // The whole-program checks name the first call they meet in the order of the files: they
      // are made again over the sources that feed them, in the plain order.
      const std::size_t fed =
          static_cast<std::size_t>(std::count(feeds.begin(), feeds.end(), true));
      say("Cppcheck whole-program checks: again in the plain scan's order (their findings "
          "depend on it), the " +
          std::to_string(fed) + " sources that feed them replayed");
      const double again = wallClock();
      JobsReport whole;
      waitStatus = wholeProgramAgain(run, sources, analyses, feeds, &err);
      if (waitStatus == -1) std::cerr << "automate: " << err << std::endl;
      if (!scanEndedWell(waitStatus, "Defectsnew.xml")) return waitStatus;
      ok = read(&whole);
      if (ok) report = withWholeProgramOf(report, whole, analyses);
      const double rounds = std::ceil(static_cast<double>(fed) / std::max(run.jobs, 1));
      next.replaySeconds = (wallClock() - again) / (rounds + 1);
    }
  }
  // What a preprocessing reports no analysis file holds: the first source whose preprocessing
  // reports it owns it.
  if (ok && !unplacedErrors(report, analyses).empty())
    ok = preprocessUntilPlaced(run, report, &analyses, &err);
  std::string canonical;
  const auto readChecked = [](const std::string& path, std::string* t) {
    return readFile(path, t);
  };
  if (ok && !wholeProgramFindingSilenced(report, analyses, readChecked, &err) &&
      canonicalReport(report, analyses, &canonical, &err)) {
    if (!write("Defectsnew.xml", canonical, &err)) {
      failure_ = err +
                 ": the report in the plain scan's order cannot be written, so nothing was "
                 "compared";
      return -1;
    }
  } else {
    // What cannot be put into the plain scan's order, the plain scan makes: for a compile
    // database one job over an empty build directory (without one Cppcheck leaves the
    // whole-program checks out).
    say("Cppcheck: the report of several jobs cannot be made the plain scan's (" + err +
        "); scanning again as a plain scan does");
    ScanSettings plain;
    plain.options = run.options;
    if (!folder) {
      plain.buildDir = kJobsBuildDir;
      if (!freshJobsBuildDir(&err)) {
        failure_ = "SCAN_PROJECT: " + err + ": the plain scan needs it, so nothing was compared";
        return -1;
      }
    }
    std::cout.flush();
    CppcheckRun alone;
    alone.oneJob = true;
    waitStatus = std::system(cppcheckCommand(plain, alone).c_str());
    if (!folder && !usesJobsBuildDir(run) && !removeJobsBuildDir(&err))
      std::cerr << "automate: " << err << std::endl;
  }
  if (timed && !writeScanTimes(next, &err))
    std::cerr << "automate: SCAN_JOBS: " << err << "; the next scan orders its files by size"
              << std::endl;
  return waitStatus;
}

bool Gitclone::preprocessUntilPlaced(const ScanSettings& run, const JobsReport& report,
                                     std::vector<SourceAnalysis>* analyses, std::string* err) {
  const bool folder = run.options.project.empty();
  std::map<std::string, const ScanSource*> entries;  // a database's, by path
  for (const ScanSource& s : inputs_.projectEntries) entries.emplace(s.path, &s);
  std::set<std::string> missing;
  for (const JobsReport::Error& e : unplacedErrors(report, *analyses)) missing.insert(e.key);
  ScanSettings plain;
  plain.options = run.options;
  const std::size_t batch = static_cast<std::size_t>(std::max(run.jobs, 2));
  std::error_code ec;
  std::filesystem::remove_all(kPreprocessedDir, ec);
  std::filesystem::create_directory(kPreprocessedDir, ec);
  if (ec) {
    *err = std::string(kPreprocessedDir) + ": " + ec.message();
    return false;
  }
  bool ok = true;
  std::size_t asked = 0;
  for (std::size_t from = 0; ok && !missing.empty() && from < analyses->size(); from += batch) {
    const std::size_t to = std::min(analyses->size(), from + batch);
    std::string commands;
    for (std::size_t i = from; ok && i < to; ++i) {
      const std::string stem = std::string(kPreprocessedDir) + "/" + std::to_string(i);
      CppcheckRun alone;
      alone.preprocessOnly = true;
      alone.report = stem + ".xml";
      if (folder) {
        alone.source = (*analyses)[i].path;
      } else {
        const auto e = entries.find((*analyses)[i].path);
        ok = e != entries.end() && write(stem + ".json", databaseText({*e->second}, {0}), err);
        alone.database = stem + ".json";
      }
      commands += "(" + cppcheckCommand(plain, alone) + ") &\n";
    }
    if (!ok) break;
    std::cout.flush();
    std::system((commands + "wait").c_str());
    for (std::size_t i = from; ok && i < to; ++i) {
      SourceAnalysis& a = (*analyses)[i];
      JobsReport preprocessed;
      ok = readFile(std::string(kPreprocessedDir) + "/" + std::to_string(i) + ".xml",
                    &a.preprocessed, err) &&
           readJobsReport(a.preprocessed, &preprocessed, err);
      for (const JobsReport::Error& e : preprocessed.errors) missing.erase(e.key);
      ++asked;
    }
  }
  std::filesystem::remove_all(kPreprocessedDir, ec);
  if (ok && !missing.empty())
    *err = "no source's preprocessing reports " + std::to_string(missing.size()) +
           " of the errors no analysis file holds";
  if (ok && missing.empty())
    say("Cppcheck preprocessing: " + std::to_string(asked) +
        " sources asked alone, for what their preprocessing reports and no analysis file holds");
  return ok && missing.empty();
}

int Gitclone::wholeProgramAgain(const ScanSettings& run, const std::vector<ScanSource>& sources,
                                const std::vector<SourceAnalysis>& analyses,
                                const std::vector<bool>& feeds, std::string* err) {
  // A build directory of their own, with each one's analysis under the name a scan of them alone
  // gives it.
  std::vector<std::size_t> fed;
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (feeds.empty() || feeds[i]) fed.push_back(i);
  ScanSettings again = run;
  again.buildDir = kWholeProgramBuildDir;
  std::error_code ec;
  std::filesystem::remove_all(kWholeProgramBuildDir, ec);
  std::filesystem::create_directory(kWholeProgramBuildDir, ec);
  std::map<std::string, int> count;
  bool written = !ec;
  for (const std::size_t i : fed) {
    const std::string stem = analysisStem(sources[i].path);
    written = written && write(std::string(kWholeProgramBuildDir) + "/" + stem + ".a" +
                                   std::to_string(++count[stem]),
                               analyses[i].text, err);
  }
  written = written && write(kWholeProgramDatabase, databaseText(sources, fed), err);
  int status = -1;
  if (written) {
    std::cout.flush();
    status = std::system(cppcheckCommand(again, fromDatabase(kWholeProgramDatabase)).c_str());
    if (status == -1) *err = std::string("Cppcheck could not be started: ") + std::strerror(errno);
  } else if (ec) {
    *err = std::string(kWholeProgramBuildDir) + ": " + ec.message();
  }
  std::filesystem::remove_all(kWholeProgramBuildDir, ec);
  std::remove(kWholeProgramDatabase);
  return status;
}

void Gitclone::changename() {
  // Results of remove and rename are not examined: a failed step leaves the file where it
  // was, and the run goes on.
  if (is_regular_file("Defectsprev.xml")) std::remove("Defectsprev.xml");
  if (is_regular_file("Defectsold.xml")) std::rename("Defectsold.xml", "Defectsprev.xml");
  if (is_regular_file("Defectsnew.xml")) {
    say(" ====== Defectnew File Already Exists ====== ");
    std::rename("Defectsnew.xml", "Defectsold.xml");
  } else {
    say(" ====== Defectnew File Does Not Exist ====== ");
  }
}

std::string howItEnded(int status) {
  if (status > 128 && status <= 192) return "signal " + std::to_string(status - 128);
  return "exit " + std::to_string(status);
}

std::string compareWith(const std::string& script, const std::string& list) {
  // The scripts' own statuses (compare/lib/cli.js, EXIT).
  enum { kWritten = 0, kUnusable = 1, kNotWritten = 2 };
  std::string output;
  // The script's own output is of no use here; its exit status and the list it leaves count.
  const int status = execStatus("scl enable rh-nodejs12 'node " + script + "'", &output);
  if (status == -1) throw std::runtime_error("popen() failed!");
  const std::string how = script + " (" + howItEnded(status) + ")";
  switch (status) {
    case kWritten:
      return "";
    case kUnusable:
      return how +
             " found Defectsnew.xml unusable (its message is above): the scan failed or "
             "was cut short";
    case kNotWritten:
      return how + " could not write " + list + " or could not compare (its message is above)";
    case 126:
    case 127:
      return how + " could not be started: is scl (or the stand-in runner/scl) and node on PATH?";
    default:
      return how + " failed; " + list + " is not today's list";
  }
}

void emptyDayLists() {
  // The list compare/lib/output.js writes with no defect lines.
  static const char kEmptyList[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n</results>\n";
  for (const char* list : {"results.xml", "current_fixed_diff.xml"}) {
    std::string target;
    if (!write(list, kEmptyList) && linkTarget(list, &target)) ::unlink(target.c_str());
  }
}

Attribution attributionFor(const ScanSettings& settings) {
  Attribution who;
  who.names = settings.mailmap ? AuthorNames::kMailmap : AuthorNames::kAsRecorded;
  struct stat st {};
  if (!settings.assignByWindow || ::stat(kDatabaseFile, &st) != 0) return who;
  sqlite::Database db;
  ScannedBefore before;
  std::string err;
  if (!db.open(kDatabaseFile, sqlite::Mode::kReadOnly, &err) || !lastScanned(db, &before, &err))
    std::cerr << "automate: ASSIGN_BY=window: " << err
              << "; today's defects get the file rule's authors" << std::endl;
  who.since = before.commit;
  return who;
}

void defect_info(std::string input, std::string output) {
  defect_info(std::vector<DayList>{{std::move(input), std::move(output)}});
}

void defect_info(const std::vector<DayList>& lists, const Attribution& who) {
  // The first list's stamp is taken before anything else, as a call of its own would take it.
  std::string scanDate = DateTime();
  std::vector<std::vector<std::string>> texts;
  for (const DayList& list : lists) {
    std::vector<std::string>& lines = texts.emplace_back();
    ListReader in(list.input);  // a list that cannot be opened reads as empty
    std::string line;
    while (in.next(&line)) lines.push_back(line);
  }

  // Every path of every list first, then git asked once for all of them: a long history is
  // walked at most once a day, not once per list, per path or per line.
  std::set<std::string> paths;
  PathLines windowLines;  // of the lists the window rule applies to
  for (std::size_t k = 0; k < lists.size(); ++k)
    for (const std::string& line : texts[k]) {
      const std::size_t marker = line.find(kFileMarker);
      if (marker == std::string::npos || line.find("<error ") == std::string::npos) continue;
      const auto path = paths.insert(checkoutPath(line, marker)).first;
      const long long n = reportedLine(line);
      if (lists[k].byWindow && !who.since.empty() && n > 0) windowLines[*path].insert(n);
    }
  LineCommits inWindow;
  const std::map<std::string, LastCommit> commits = askCheckout(paths, windowLines, who, &inWindow);

  for (std::size_t k = 0; k < lists.size(); ++k) {
    // Each later list's enrichment starts here, after the one before it was written.
    if (k > 0) scanDate = DateTime();
    std::string result;
    for (std::string& line : texts[k]) {
      const std::size_t marker = line.find(kFileMarker);
      if (marker == std::string::npos) {
        result += line + "\n";
        continue;
      }
      // A line with the marker but no defect element is dropped.
      if (line.find("<error ") == std::string::npos) continue;
      const std::string path = checkoutPath(line, marker);
      const auto known = commits.find(path);
      LastCommit commit = known == commits.end() ? LastCommit{} : known->second;
      if (lists[k].byWindow) {
        const auto file = inWindow.find(path);
        if (file != inWindow.end()) {
          const auto brought = file->second.find(reportedLine(line));
          if (brought != file->second.end()) commit = brought->second;
        }
      }
      insertAttribute(line, "scan_date", scanDate);
      insertAttribute(line, "mrdate", xmlEscape(listDate(commit)));
      insertAttribute(line, "author", xmlEscape(commit.author));
      insertAttribute(line, "mail", xmlEscape(commit.mail));
      result += line + "\n";
    }
    // Silent on purpose: a list that cannot be rewritten keeps its former content.
    write(lists[k].output, result);
    std::vector<std::string>().swap(texts[k]);
  }
}

bool overalldefects(std::string* err) {
  return appendList("results.xml", "overalldefects.xml", err);
}

bool overall_fixed_diff(std::string* err) {
  return appendList("current_fixed_diff.xml", "overall_fixed_diff.xml", err);
}
