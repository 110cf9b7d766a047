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

// Whether the scan that ended with `status` (from system()) left a whole report in `report`.
bool scanEndedWell(int status, const std::string& report);

// The Cppcheck that a scan started through the shell would run: the program file found on PATH
// (path, size, modification time) and its --version line. A rebuilt or upgraded Cppcheck makes
// stored results worthless, also under an unchanged version number.
std::string cppcheckIdentity();

// What ScanCache::prepare did to the build directory.
struct BuildDirSync {
  bool usable = false;            // false: it could not be made exact; scan without it
  bool emptied = false;           // every stored result was dropped
  std::string reason;             // why it was emptied, or why it is not usable
  std::set<std::string> dropped;  // checkout paths of the sources whose results were dropped
  std::size_t kept = 0;           // sources whose results stay
  std::size_t changed = 0;        // paths changed since the recorded scan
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
