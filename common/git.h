// Queries against the checkout `teskal` inside the working directory.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

// Enters the checkout for the lifetime of the object and always returns to the directory
// it started in, also when entering failed.
class InCheckout {
 public:
  InCheckout();
  ~InCheckout();
  InCheckout(const InCheckout&) = delete;
  InCheckout& operator=(const InCheckout&) = delete;

  bool entered() const { return entered_; }

 private:
  int home_ = -1;  // descriptor of the starting directory
  bool entered_ = false;
};

// The checkout's newest tag (git fetch --tags, then git describe --tags --abbrev=0),
// its line end cut. Empty when there is no tag or no checkout to ask.
std::string releaseTag();

// Date (YYYY-MM-DD), author name and author mail of the last commit that touched a path.
struct LastCommit {
  std::string date;
  std::string author;
  std::string mail;
};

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
// taken literally), without one git log per path on a large day.
//
// The history walk. `git log -n 1 -- PATH` walks back from HEAD and simplifies history: a
// commit whose PATH equals that of a parent (TREESAME) is passed over and the walk goes on at
// that parent only, the first such parent of a merge; the first commit that differs from every
// parent is the answer. So each path's walk is one chain, and one `git log --raw
// --diff-merges=first-parent --no-renames` gives all it needs: a first-parent diff says whether
// a commit differs from its first parent and what PATH is afterwards, and PATH in any other
// parent follows from that parent's own first-parent line. Paths get integer ids; the paths
// riding a first-parent line travel as one group (a union-find set), so a commit costs only
// the wanted paths its diff names, not one step per path; a merge that names a path sends a
// probe down its other parents' lines, and the probes ride in the same groups (the follow
// phase, one pass for all paths). git is stopped as soon as every path has its answer. Paths
// HEAD does not have cannot be known to resolve, so they are settled by one pathspec-limited
// first-parent log instead; a path that names a directory, or that git would normalise in a way
// not worth copying, is asked the plain way. Must be called inside the checkout. Paths no
// commit touched map to empty values.
std::map<std::string, LastCommit> lastCommits(const std::set<std::string>& paths,
                                              HistoryQuery how = HistoryQuery::kAuto,
                                              HistoryStats* stats = nullptr);
