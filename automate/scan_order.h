// The order Cppcheck takes the files in under SCAN_JOBS: the longest first, so that the scan
// does not wait at its end for one long file that started late.
//
// Cppcheck 2.10 takes the files of a folder in path order, whatever it is given; only a compile
// database's entries are taken in the database's order. So a scan of the checkout lists its
// sources as Cppcheck lists the folder (its extensions, its walk, -i as it matches) and hands
// them over as a database, each entry with the scan's defines and include folders (Cppcheck
// takes those from the entries then, not from its command line); a scan of SCAN_PROJECT reorders
// the entries of its copy. Where the listing could differ from Cppcheck's own, the scan takes the
// folder in path order as always.
//
// The order is planned from the last scan's time for each source (.scan-times, in the working
// directory), else from the sources' sizes; the files a build directory replays cost little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scan_options.h"

// Where a scan records how long each source's check took, for the next day's order.
extern const char* const kScanTimesFile;

// The compile database of the checkout's sources in the plain scan's order, and the same
// entries in the order of the day, in the working directory (written before the scan, removed
// after it).
extern const char* const kSourcesDatabase;
extern const char* const kOrderDatabase;
// The whole-program checks made again in the plain order: the database of the sources that feed
// them and a build directory with their analyses (made for it, removed after it).
extern const char* const kWholeProgramDatabase;
extern const char* const kWholeProgramBuildDir;
// The reports of the sources' preprocessing alone, and their one-entry databases (made for it,
// removed after it).
extern const char* const kPreprocessedDir;

// One file Cppcheck checks: a source of the checkout, or an entry of SCAN_PROJECT's database.
struct ScanSource {
  std::string path;   // "teskal/...", as Cppcheck names it
  std::string entry;  // its compile database entry, one JSON object
  std::uint64_t size = 0;
};

// The sources of the checkout in the order Cppcheck 2.10 checks them for `cppcheck ... teskal`
// with SCAN_EXCLUDE's -i, each with an entry that gives it the scan's defines (the fixed ones,
// then SCAN_OPTIONS') and SCAN_INCLUDE_PATHS. False with *why when Cppcheck's listing or its
// reading of the database could come out otherwise: a link that leads nowhere (Cppcheck stops
// its listing there), an entry that is no regular file, a folder it cannot read, a name with a
// backslash, a control character or bytes that are not UTF-8, a define the database would read
// otherwise, a library that brings markup files (SCAN_LIBRARIES=qt: Cppcheck lists its .qml
// files too), or no source at all.
bool listCheckoutSources(const ScanOptions& options, std::vector<ScanSource>* sources,
                         std::string* why);

// A compile database of `sources`, in the order `order` gives (their indexes).
std::string databaseText(const std::vector<ScanSource>& sources,
                         const std::vector<std::size_t>& order);

// What the last scans measured.
struct ScanTimes {
  std::map<std::string, double> seconds;  // "teskal/..." -> its check's seconds, when analysed
  std::set<std::string> wholeProgram;     // the sources that fed the whole-program checks
  double replaySeconds = 0;  // a source's replay from the build directory, per job; 0: unknown
};

// Reads kScanTimesFile; a missing or unreadable one reads as no times (the order then goes by
// size).
ScanTimes readScanTimes();
// Writes kScanTimesFile whole. False with *err ("PATH: reason").
bool writeScanTimes(const ScanTimes& times, std::string* err);

// The order of the day.
struct OrderPlan {
  std::vector<std::size_t> order;       // indexes of the sources, in the order Cppcheck takes them
  bool reordered = false;               // not the plain scan's order
  std::string basis;                    // what the durations came from, for the log
  bool timed = false;                   // from times: the ends below are in seconds (else in bytes)
  std::size_t ahead = 0;                // the sources that fed the whole-program checks, first
  double plainEnd = 0, orderedEnd = 0;  // the predicted ends of the two orders
};

// Plans the order for `jobs` jobs: the sources the day analyses (`analyse[i]`), longest first
// by the last scan's times (a source without one by its size, at the seconds per byte of those
// with one), then the ones the build directory replays. Of two such orders the one predicted to
// end sooner: the sources that fed the last scan's whole-program checks ahead of the rest, in
// their plain order; or none ahead, with those checks made again in the plain order after the
// scan (its cost counted) when the order changes theirs. Taken only when it is predicted to end
// sooner than the plain order by a twentieth or more.
OrderPlan planOrder(const std::vector<ScanSource>& sources, const std::vector<bool>& analyse,
                    const ScanTimes& times, int jobs);

// Whether the order `order` (indexes) keeps the sources `feeds` marks in their plain order among
// themselves.
bool keepsOrderOf(const std::vector<std::size_t>& order, const std::vector<bool>& feeds);

// Runs the scan `command` through /bin/sh and passes each line of its standard output on to ours
// as it comes; *began gets, for each source, when its "Checking teskal/... ..." line came
// (seconds since the epoch). Returns the wait status, as system() does (-1: not started).
int runTimed(const std::string& command, std::map<std::string, double>* began);

// Now, in seconds since the epoch.
double wallClock();
