// The snapshot of a day: what the day changes in the working directory, kept so that a day
// that fails or dies can be undone and done again against the same baseline.
//   - Files the day replaces by rename (the scan generations, the day's lists): a hard link
//     of each in .day/, so the old content costs no copy. A day's list that the operator made
//     a symbolic link (published from the web server's tree) stays one: the day writes through
//     it, so what its file held is kept as a copy, and put back through the link.
//   - Files the day appends to (the cumulative lists): their length; only what lies beyond it
//     was added by the day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern const char kDayDir[];  // .day

struct DayFile {
  std::string name;
  bool appended = false;  // false: replaced (kept as a link); true: appended to (a length)
  bool existed = false;   // false: the day makes it, undoing removes it
  std::int64_t length = 0;
};

// The files of a day, each with what it is now.
const std::vector<std::string>& replacedFiles();  // Defectsnew/old/prev.xml, the day's lists
const std::vector<std::string>& appendedFiles();  // overalldefects.xml, overall_fixed_diff.xml

// Makes .day/ afresh (whatever an earlier, unfinished begin left there goes) and links every
// replaced file that exists into it; records every file in *files. A name that is something
// other than a file or a symbolic link is left out (the day's programs cannot replace it
// either). False with "PATH: reason" in *err.
bool takeSnapshot(std::vector<DayFile>* files, std::string* err);

// Puts the files back as *files says they were: each replaced file from its link (the link
// stays, so that doing it again after a crash does the same), those that did not exist
// removed, each appended file cut back to its length (never below it, never grown). What could
// not be done, or was not as expected, goes into *notes. False only when the file system
// refused a step: then doing it again is safe.
bool putBack(const std::vector<DayFile>& files, std::vector<std::string>* notes, std::string* err);

// Removes .day/ and what it holds; a missing one is fine.
bool dropSnapshot(std::string* err);

// The scan that the day is compared with, for the comparison scripts, which cannot read
// defects.db: .day/previous-scan, two lines "commit<TAB>HASH" and "report<TAB>sha256:HEX", the
// commit the last committed scan scanned and its report's SHA-256. main.js pairs a defect of
// a file that git saw moved between that commit and today's with the same defect at the new
// path, when its previous report is that report (compare/lib/moves.js). Written whole into the
// fresh snapshot, so it goes with it; nothing is written when either value is unknown (no
// committed scan yet, one without a checkout).
extern const char kPreviousScanFile[];
bool notePreviousScan(const std::string& commit, const std::string& reportKey, std::string* err);
