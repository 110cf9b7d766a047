// The scan driver's parts: checkout sync, report rotation, the Cppcheck run, enrichment of the
// day's lists and the appends. main.cpp puts them in order.
#include "automate.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

std::string cppcheckCommand(const ScanSettings& settings) {
  std::string command = "cppcheck";
  int jobs = settings.jobs;
  std::string buildDir = settings.buildDir;
  // With one job and a build directory, Cppcheck runs its whole-program pass twice, once over
  // the files it analysed today alone, and reports some defects twice. With several jobs and
  // none, it leaves that pass out.
  if (usesJobsBuildDir(settings)) buildDir = kJobsBuildDir;
  if (!buildDir.empty() && jobs < 2) jobs = 2;
  if (jobs > 0) command += " -j " + std::to_string(jobs);
  if (!buildDir.empty()) command += " --cppcheck-build-dir=" + shellQuote(buildDir);
  command += std::string(" ") + kFixedScanArguments;
  for (const std::string& arg : optionArguments(settings.options, kProjectCopy))
    command += " " + shellQuote(arg);
  // With a project Cppcheck scans the database's files, and nothing else it is given.
  if (settings.options.project.empty()) command += std::string(" ") + kCheckoutDir;
  return command + " 2> Defectsnew.xml";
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

void Gitclone::scan() {
  // pulling() is already back in the working directory; everything from here runs there.
  changename();
  rotated_ = true;
  say("\n ======= Phase 2: ======= ");
  say(" ====== Starting Cppcheck Scan ====== ");
  ScanSettings run = settings_;
  std::unique_ptr<ScanCache> cache;
  std::string err;
  if (!run.buildDir.empty()) {
    // A build directory that cannot be made exact is not used: the scan then costs what a
    // plain one does, and reports what a plain one reports.
    if (makeBuildDir(run.buildDir, &err)) {
      // The command line of a plain scan with the same options, and what its files hold.
      ScanSettings plain;
      plain.options = run.options;
      cache = std::make_unique<ScanCache>(
          run.buildDir, cppcheckIdentity() + "\n" + cppcheckCommand(plain) + "\n" + inputs_.key,
          IncludeSearch{inputs_.includeDirs, inputs_.sourceIncludes});
      const BuildDirSync sync = cache->prepare();
      if (sync.usable)
        say(ScanCache::describe(sync));
      else
        err = run.buildDir + ": " + sync.reason;
    }
    if (!cache || !err.empty()) {
      std::cerr << "automate: SCAN_BUILD_DIR: " << err << "; scanning without it" << std::endl;
      cache.reset();
      run.buildDir.clear();
    }
  }
  if (!inputs_.note.empty()) say(inputs_.note);
  const bool fresh = usesJobsBuildDir(run);
  if (fresh && !freshJobsBuildDir(&err)) {
    if (!run.options.project.empty()) {
      failure_ = "SCAN_PROJECT: " + err +
                 ": a scan of a compile database needs it for the whole-program checks, so "
                 "nothing was scanned";
      return;
    }
    std::cerr << "automate: SCAN_JOBS: " << err << "; scanning with one job" << std::endl;
    run.jobs = 0;
  }
  std::cout.flush();
  const int waitStatus = std::system(cppcheckCommand(run).c_str());
  if (usesJobsBuildDir(run) && !removeJobsBuildDir(&err))
    std::cerr << "automate: " << (run.options.project.empty() ? "SCAN_JOBS: " : "") << err
              << std::endl;
  // Only a finished scan says what the directory holds; after any other the next one empties it.
  if (cache && scanEndedWell(waitStatus, "Defectsnew.xml") && !cache->record(&err))
    std::cerr << "automate: SCAN_BUILD_DIR: " << err << std::endl;
  // Cppcheck ends with 0 whatever it finds; anything else means the report is no whole one.
  const int status = exitStatus(waitStatus);
  if (status != 0)
    failure_ = "Cppcheck failed (" + howItEnded(status) +
               "): Defectsnew.xml is no whole report, so nothing was compared";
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
