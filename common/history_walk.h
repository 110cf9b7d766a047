// The history walk (lastCommits; ARCHITECTURE.md has the long form). Each defect's file gets the
// commit `git log -n 1 -- PATH` names. git finds it by walking back from HEAD with history
// simplified: a commit whose PATH equals that of a parent (TREESAME) is passed over for that parent
// (the first such parent of a merge), and the first commit that differs from every parent is the
// answer, so each path follows one chain. One `git log --raw --no-renames
// --diff-merges=first-parent` holds every chain: a commit whose first-parent diff does not name
// PATH goes on to its first parent; one that does is the answer unless it is a merge, whose other
// parents hold PATH as the nearest commit on their own first-parent line left it. All paths ride
// down the first-parent lines together in union-find groups, so a commit costs only the wanted
// paths its diff names; a merge sends a probe down its other parents in the same groups (the follow
// phase: one pass for all paths, not one per path). git is stopped once at most two of the files
// HEAD has are left, and those are asked on their own; when at most a few paths HEAD lacks are
// still open then, they are settled by one first-parent log limited to them, else the walk goes
// on until it has settled them too. A day of at most kPerPathLimit paths asks
// git per path instead, which costs less there; directories and spellings git reads in its own way
// are always asked per path.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "git_log.h"

// How lastCommits asks git. kAuto picks by the number of distinct paths; the others are for
// the tests, which hold both ways against `git log -n 1 -- PATH`.
enum class HistoryQuery { kAuto, kPerPath, kWalk };

// Up to this many distinct paths kAuto asks git once per path: a pathspec-limited log only
// diffs the trees along its path and stops at its answer, while the walk diffs every commit
// in full until the last path is resolved. bench/README.md has the measurements behind it.
constexpr std::size_t kPerPathLimit = 30;

// What lastCommits did, so that tests (and whoever profiles it) can see the way it went.
struct HistoryStats {
  std::size_t perPathQueries = 0;  // git log -n 1 processes, asked ones and fallbacks
  bool walked = false;             // the one walk ran
  std::size_t commitsRead = 0;     // commits the walk read before it stopped
  bool stoppedEarly = false;       // the walk ended before git's output did
  std::size_t absentProbes = 0;    // first-parent logs for paths HEAD does not have
};

// The last commit of each of `paths`, exactly as `git log -n 1 -- PATH` names it (pathspecs
// taken literally), from one git log per path on a small day and from the history walk above
// on a large one. Must be called inside the checkout. Paths no commit touched map to empty
// values. Names and mails as `names` says.
std::map<std::string, LastCommit> lastCommits(const std::set<std::string>& paths,
                                              HistoryQuery how = HistoryQuery::kAuto,
                                              HistoryStats* stats = nullptr,
                                              AuthorNames names = AuthorNames::kAsRecorded);
