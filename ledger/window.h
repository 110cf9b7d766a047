// What the day's window (the commits HEAD has and the last committed scan's commit has not) did
// to the lines of the day's defects, as ledger record asks it: which fixed defects a suppression
// comment ("cppcheck-suppress ID") of the window silenced (the commit and its author), and, on a
// day the analyzer changed (ANALYZER_CHANGE=quiet), which new and which fixed defects lie on lines
// no commit of the window touched.
//
// A fixed defect's line is a line of the file at the last scan's commit; `git diff -U0` between
// that commit and HEAD says whether the window changed it and where it is at HEAD. A new
// defect's line is a line at HEAD; blame stops at the window's edge (the window rule), so it
// names a commit of the window only for a line the window brought. Cppcheck, given
// --inline-suppr, gives a suppression comment to the line of the next code after it: a comment
// before or after the code of the defect's line, or on the lines right above it that hold no
// code. That comment's line is blamed: a commit of the window brought it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "git_log.h"

// ---- the pure decisions -----------------------------------------------------------------------

// Whether the comment whose text is `body` (after its // or /*, without a closing */) is a
// suppression comment naming `checker`, as Cppcheck 2.10 reads one: after blanks,
// "cppcheck-suppress", then either "[ID, ID, ...]" or blanks and one ID (what follows it, such
// as symbolName=NAME, or a reason after ";" or "//", names nothing). The ID "*" names every
// checker; the case counts, and ID:FILE is no suppression of ID.
bool suppressionNames(const std::string& body, const std::string& checker);

// One line of a C++ source, its comments told from its code. A block comment begun on an
// earlier line continues (`inBlock`, which the next line inherits).
struct SourceLine {
  bool code = false;                  // something other than comments and blanks
  std::string codeText;               // the code, comments taken out, as normalizeCode gives it
  std::vector<std::string> comments;  // the bodies of the comments that begin on this line
  bool inBlockAfter = false;          // a block comment is open at the line's end
};
SourceLine readSourceLine(const std::string& text, bool inBlock);

// The line of `lines` (a file at HEAD; line 1 is lines[0]) that holds a cppcheck-suppress
// comment naming `checker` for line `at`: `at` itself, else one of the lines right above it that
// hold no code; 0 when none does.
std::int64_t suppressionLine(const std::vector<std::string>& lines, std::int64_t at,
                             const std::string& checker);

// One hunk of `git diff -U0`: old lines oldStart.. (oldCount of them) became new lines
// newStart.. (newCount); for a count of 0 the start is the line before.
struct Hunk {
  std::int64_t oldStart = 0, oldCount = 0, newStart = 0, newCount = 0;
  std::vector<std::string> oldLines, newLines;
};
// The hunks of each file of a diff that has lines on the old side, by its path there (as git
// names it, checkout-relative), in order. A file the window added, or that git shows as binary,
// is not there.
using FileHunks = std::map<std::string, std::vector<Hunk>>;
FileHunks parseDiff(const std::string& text);

// Whether the window changed (or removed) line `line` of the old side.
bool lineTouched(const std::vector<Hunk>& hunks, std::int64_t line);

// Where line `line` of the old side is on the new side: shifted by what the window added and
// removed above it; one the window changed, the line of its hunk that holds the same code once
// the comments are taken out (a comment added to it, its blanks changed), the nearest such to
// where it stood; 0 when it is gone or its code changed.
std::int64_t lineAtHead(const std::vector<Hunk>& hunks, std::int64_t line);

// What a scan ran with: Cppcheck's version (as its report says it), the effective options
// (effectiveScanOptions) and the files they name with the SHA-256 of their content ("PATH
// sha256:HEX" lines).
struct Analyzer {
  std::string version;
  std::string options;
  std::string inputs;
};

// Why `now` is another analyzer than `before`, for a person ("Cppcheck 2.10 -> 2.11; scan
// options: --enable=style added"); empty when it is the same, or when `before` does not tell
// (a scan recorded before the ledger kept its options).
std::string analyzerChange(const Analyzer& before, const Analyzer& now);

// ---- asking git -------------------------------------------------------------------------------

// A defect of the day's lists as the window is asked about it.
struct WindowDefect {
  std::string file;  // as the report writes it: teskal/...
  std::int64_t line = 0;
  std::string checker;
};

struct WindowFindings {
  std::vector<bool> freshTouched;        // per new defect: a commit of the window brought its line
  std::vector<bool> fixedTouched;        // per fixed defect: the window changed its line
  std::vector<LastCommit> suppressedBy;  // per fixed defect: the commit whose cppcheck-suppress
                                         // comment silenced it (commit empty: none)
  std::vector<std::string> notes;        // what git could not tell, for the log
};

// Asks git in the checkout about the window from the commit `since` (the commit whose report
// holds the fixed defects' lines) to `head` (the checkout's HEAD, scanned today), for every
// fixed defect, and with `askFresh` for every new one. When the two are one commit, nothing was
// touched and git is not asked. What git cannot tell counts as touched and not suppressed,
// which leaves the day as it would be without the question, and gets a note.
WindowFindings lookAtWindow(const std::string& since, const std::string& head,
                            const std::vector<WindowDefect>& fresh, bool askFresh,
                            const std::vector<WindowDefect>& fixed, AuthorNames names);
