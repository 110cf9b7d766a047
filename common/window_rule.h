// The window rule. The day's window is the commits HEAD has and `since`, the commit scanned
// last time, has not. A line is blamed at HEAD; when the commit blame names lies in the window,
// that commit brought the line today. automate gives a new defect that commit
// (ASSIGN_BY=window; otherwise, as for a leak reported at an allocation that a new commit left
// unfreed, the file rule holds); the ledger asks which lines of the day's defects the window
// touched (ANALYZER_CHANGE=quiet) and which commit brought a cppcheck-suppress comment. Blame
// runs once per file, with all of its lines as -L ranges, only for files that a commit of the
// window changed (no other file can hold a line of the window), and stops at the window's edge.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "git_log.h"

// What windowCommits did, for the tests and the log.
struct WindowStats {
  std::size_t commits = 0;            // in the window
  std::size_t blames = 0;             // git blame processes
  std::size_t failedBlames = 0;       // blames git refused; their lines keep the file rule
  std::string firstFailure;           // "PATH: git's message" of the first
  std::set<std::string> failedPaths;  // the paths of those blames, as git reads them
};

// Lines of each path (checkout-relative, as the lists write them) -> the commits of the window
// blame names for them (LastCommit::commit holds the hash). Lines blame gives to older commits,
// lines past the file's end and files git cannot blame are left out. Must be called inside the
// checkout. False with the reason in *err when the window cannot be told (`since` is no commit
// of the checkout).
bool windowCommits(const std::map<std::string, std::set<long long>>& lines,
                   const std::string& since, AuthorNames names,
                   std::map<std::string, std::map<long long, LastCommit>>* found,
                   WindowStats* stats, std::string* err);
