#include "window_rule.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "file_io.h"
#include "process.h"

namespace {

bool isObjectId(const std::string& text) {
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The lines of a file of the work tree as git counts them (a last line without its line end
// counts too); -1 when it cannot be read. blame refuses the whole file for one -L past the end.
long long lineCount(const std::string& path) {
  std::string text;
  if (!readFile(path, &text)) return -1;
  long long n = std::count(text.begin(), text.end(), '\n');
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// "-L a,b" for each run of consecutive lines, those past the file's end left out.
std::string blameRanges(const std::set<long long>& lines, long long count) {
  std::string ranges;
  for (auto it = lines.begin(); it != lines.end();) {
    const long long first = *it;
    long long last = first;
    for (++it; it != lines.end() && *it == last + 1; ++it) last = *it;
    if (first < 1 || first > count) continue;
    ranges += " -L " + std::to_string(first) + "," + std::to_string(std::min(last, count));
  }
  return ranges;
}

}  // namespace

bool windowCommits(const std::map<std::string, std::set<long long>>& lines,
                   const std::string& since, AuthorNames names,
                   std::map<std::string, std::map<long long, LastCommit>>* found,
                   WindowStats* stats, std::string* err) {
  const AuthorFormat& n = authorFormat(names);
  WindowStats ignored;
  if (stats == nullptr) stats = &ignored;
  *stats = WindowStats{};
  found->clear();
  std::string out;
  if (!isObjectId(since) ||
      execStatus(kGit + "rev-parse -q --verify " + shellQuote(since + "^{commit}") + " 2>&1",
                 &out) != 0) {
    *err = "the commit scanned last, " + since + ", is not in the checkout";
    return false;
  }

  // The window's commits, and every path their diffs name (a merge's against its first parent,
  // which is where blame passes a file it left unchanged): a line of a file that none of them
  // names is older than the window.
  std::unordered_map<std::string, LastCommit> window;
  std::set<std::string> changed;
  std::string id;
  int header = 0;
  LastCommit commit;
  const auto keep = [&] {
    if (id.empty()) return;
    commit.commit = id;
    window.emplace(id, commit);
  };
  execLines(
      kGit + n.prefix +
          "log --no-renames --diff-merges=first-parent --name-only --no-color "
          "--date=short --pretty=format:%x01%H%n%ad%n" +
          n.name + "%n" + n.mail + " " + shellQuote("^" + since) + " HEAD --",
      [&](std::string_view line) {
        if (!line.empty() && line[0] == '\x01') {
          keep();
          id.assign(line.substr(1));
          header = 3;
          return true;
        }
        if (header > 0) {
          (header == 3 ? commit.date : header == 2 ? commit.author : commit.mail).assign(line);
          --header;
        } else if (!line.empty()) {
          changed.insert(unquotePath(line));
        }
        return true;
      });
  keep();
  stats->commits = window.size();
  if (window.empty()) return true;

  for (const auto& [path, wanted] : lines) {
    std::string name;
    if (!canonicalPath(path, &name) || changed.count(name) == 0) continue;
    const std::string ranges = blameRanges(wanted, lineCount(name));
    if (ranges.empty()) continue;
    // Only the checkout's own configuration: a user's blame.ignoreRevsFile cannot be cleared
    // from the command line (a missing one stops every blame), and it would give lines to
    // other commits. The diff heuristic decides which of two equal hunks a line belongs to.
    ++stats->blames;
    const int status =
        execStatus("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 " + kGit +
                       "-c diff.indentHeuristic=true blame --porcelain --no-textconv" + ranges +
                       " " + shellQuote("^" + since) + " HEAD -- " + shellQuote(name) + " 2>&1",
                   &out);
    if (status != 0) {
      stats->failedPaths.insert(name);
      if (stats->failedBlames++ == 0) {
        const std::size_t fatal = out.find("fatal: ");
        std::string why = fatal == std::string::npos ? "git blame: exit " + std::to_string(status)
                                                     : out.substr(fatal + 7);
        why = why.substr(0, why.find('\n'));
        stats->firstFailure = name + ": " + why;
      }
      continue;
    }
    // Porcelain: every line of the result starts with "COMMIT ORIGINAL FINAL[ COUNT]".
    std::map<long long, LastCommit>* mine = nullptr;
    std::size_t from = 0;
    while (from < out.size()) {
      std::size_t end = out.find('\n', from);
      if (end == std::string::npos) end = out.size();
      const std::string_view line(out.data() + from, end - from);
      from = end + 1;
      const std::size_t space = line.find(' ');
      if (space != 40 && space != 64) continue;
      const auto it = window.find(std::string(line.substr(0, space)));
      if (it == window.end()) continue;
      const std::size_t second = line.find(' ', space + 1);
      if (second == std::string_view::npos) continue;
      const long long final = std::atoll(std::string(line.substr(second + 1)).c_str());
      if (wanted.count(final) == 0) continue;
      if (mine == nullptr) mine = &(*found)[path];
      (*mine)[final] = it->second;
    }
  }
  return true;
}
