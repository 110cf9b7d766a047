// Keeps a Cppcheck build directory exact from one day to the next. Cppcheck reuses a file's
// stored results whenever the file's tokens look the same to it, blind to comments, line
// shifts, moves and whatever its whole-program pass picked up; so before each scan we drop
// what the checkout's changes since the last scan can have made stale, and after a good scan
// we record what the directory now corresponds to.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "scan_inputs.h"
#include "scan_report.h"

// Where a scan with several jobs and no SCAN_BUILD_DIR keeps its analysis, relative to the
// working directory: Cppcheck's whole-program checks need a build directory when it runs
// several jobs. Made empty before the scan and removed after it.
extern const char* const kJobsBuildDir;

// Empties (or makes) kJobsBuildDir, so that nothing a killed run left is read. False with the
// cause in *err when that failed.
bool freshJobsBuildDir(std::string* err);
// Removes kJobsBuildDir and everything in it.
bool removeJobsBuildDir(std::string* err);

// Makes SCAN_BUILD_DIR when it is missing. False with the cause in *err when it cannot be made
// or lies inside the checkout teskal/ (where git would see its files, and a pull trip on them).
bool makeBuildDir(const std::string& dir, std::string* err);

// The stem Cppcheck names a source's analysis files after: the file name up to its last dot.
// Sources that share it are numbered in the order Cppcheck lists them (NAME.a1, NAME.a2, ...;
// a scan of a folder with defines takes two numbers a source, one of a compile database one an
// entry), so adding or removing one renumbers the others.
std::string analysisStem(const std::string& path);

// The analysis of the scan's sources in build directory `dir`, in the order of `order`
// ("teskal/..." paths in the plain scan's order, a path twice for a compile database that lists
// it twice; empty: files.txt's own order), from the analysis files files.txt names for them;
// `listedOnly`: the sources files.txt does not list are left out (the entries of a compile
// database that SCAN_EXCLUDE drops, as Cppcheck matches it). False with *why when files.txt
// cannot be read, does not list a source, or gives two sources one file.
bool readAnalyses(const std::string& dir, const std::vector<std::string>& order, bool listedOnly,
                  std::vector<SourceAnalysis>* out, std::string* why);

// Renames the analysis files in `dir` to the names a scan of a compile database listing `order`
// gives its sources, and writes files.txt so: what a scan in one order of the entries analysed,
// a scan in another order finds under its own names (Cppcheck would otherwise read one source's
// results for another of the same stem, and reuse them when their tokens look alike). Removes the
// summaries (NAME.sN) too. False with *why when a file cannot be renamed or removed.
bool renumberAnalyses(const std::string& dir, const std::vector<std::string>& order,
                      std::string* why);

// Whether the scan that ended with `status` (from system()) left a whole report in `report`.
bool scanEndedWell(int status, const std::string& report);

// The Cppcheck that a scan started through the shell would run: the program file found on PATH
// (path, size, modification time) and its --version line. A rebuilt or upgraded Cppcheck makes
// stored results worthless, also under an unchanged version number.
std::string cppcheckIdentity();

// What ScanCache::prepare did to the build directory.
struct BuildDirSync {
  bool usable = false;                // false: it could not be made exact; scan without it
  bool emptied = false;               // every stored result was dropped
  std::string reason;                 // why it was emptied, or why it is not usable
  std::set<std::string> dropped;      // checkout paths of the sources whose results were dropped
  std::size_t kept = 0;               // sources whose results stay
  std::set<std::string> keptSources;  // their checkout paths
  std::size_t changed = 0;            // paths changed since the recorded scan
};

// Where the scan's command line makes Cppcheck look for an included file that is not a quoted
// one beside the file that includes it: the folders in their order, for every source (the -I
// of a scan of the checkout), or for a source of a compile database its entries' own.
struct IncludeSearch {
  std::vector<IncludeDir> dirs;
  std::vector<EntryIncludes> sources;
};

// One build directory for scans of the checkout teskal/ in the working directory.
class ScanCache {
 public:
  // `key` holds everything besides the checkout that decides whether stored results may be
  // reused: the Cppcheck identity, the command line, and the files it names outside the
  // sources (the compile database's copy, the suppressions file).
  ScanCache(std::string dir, std::string key, IncludeSearch search = {});

  // Before the scan. Forgets the record first, so that a scan that fails or is killed leaves
  // the directory to be emptied next time. Never fails silently towards reuse: what cannot be
  // ruled out as stale is dropped, up to everything, and a directory that cannot be cleaned is
  // reported as not usable.
  BuildDirSync prepare();

  // After a scan that ended well: records the commit and the state of the checkout that the
  // directory now holds results for, written whole. False with *err when it cannot be written,
  // or when prepare found no commit to record (then the next scan empties the directory).
  bool record(std::string* err);

  // The name of the record inside the build directory.
  static const char* const kRecordName;

  // One line for the log: what prepare did.
  static std::string describe(const BuildDirSync& sync);

 private:
  std::string dir_, key_;
  IncludeSearch search_;
  // What prepare learnt of the checkout, for record().
  std::string checkoutId_, head_;
  std::set<std::string> dirty_, volatile_;
  bool recordable_ = false;
};
