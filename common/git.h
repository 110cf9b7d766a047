// Queries against the checkout `teskal` inside the working directory.
//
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
// HEAD has are left, and those are asked on their own; paths HEAD lacks that the walk did not reach
// are settled by one first-parent log limited to them. A day of at most kPerPathLimit paths asks
// git per path instead, which costs less there; directories and spellings git reads in its own way
// are always asked per path.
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

// The commit the checkout holds, which is the one scanned today (git rev-parse HEAD, asked
// locally: nothing is fetched). Empty when there is no checkout or no commit. The links of
// LINK_REVISION=commit point at it.
std::string scannedCommit();

// Date (YYYY-MM-DD), author name and author mail of the last commit that touched a path.
struct LastCommit {
  std::string date;
  std::string author;
  std::string mail;
};

// Whose name and mail the queries give: as each commit recorded them (%an, %ae), or through
// the repository's .mailmap (%aN, %aE; GIT_MAILMAP=1), so that one person who committed under
// two names or mails is one author everywhere. Only the checkout's own .mailmap counts: the
// mailmap.file and mailmap.blob of the user's configuration are switched off.
enum class AuthorNames { kAsRecorded, kMailmap };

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

// The window rule (ASSIGN_BY=window). The day's window is the commits HEAD has and `since`,
// the commit scanned last time, has not. A defect's reported line is blamed at HEAD; when the
// commit blame names lies in the window, that commit brought the line today and is the
// defect's commit. Otherwise (the line is older, a leak reported at an allocation that a new
// commit left unfreed) the file rule holds. Blame runs once per file, with all of its lines
// as -L ranges, only for files that a commit of the window changed (no other file can hold a
// line of the window), and stops at the window's edge.
struct WindowStats {
  std::size_t commits = 0;       // in the window
  std::size_t blames = 0;        // git blame processes
  std::size_t failedBlames = 0;  // blames git refused; their lines keep the file rule
  std::string firstFailure;      // "PATH: git's message" of the first
};

// Lines of each path (checkout-relative, as the lists write them) -> the commits of the window
// blame names for them. Lines blame gives to older commits, lines past the file's end and
// files git cannot blame are left out. Must be called inside the checkout. False with the
// reason in *err when the window cannot be told (`since` is no commit of the checkout).
bool windowCommits(const std::map<std::string, std::set<long long>>& lines,
                   const std::string& since, AuthorNames names,
                   std::map<std::string, std::map<long long, LastCommit>>* found,
                   WindowStats* stats, std::string* err);
