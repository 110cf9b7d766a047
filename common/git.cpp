#include "git.h"

#include <fcntl.h>
#include <unistd.h>

#include <unordered_map>
#include <vector>

#include "command.h"

InCheckout::InCheckout() {
  // O_PATH: the way back needs no read permission on the working directory, only what
  // changing into teskal and back needs.
  home_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  entered_ = home_ >= 0 && ::chdir("teskal") == 0;
}

InCheckout::~InCheckout() {
  if (home_ < 0) return;
  if (entered_ && ::fchdir(home_) != 0) {
    // The starting directory vanished under us; there is nowhere sane to go back to.
  }
  ::close(home_);
}

std::string releaseTag() {
  std::string tag;
  {
    InCheckout checkout;
    // Outside the checkout git would answer for whatever repository encloses the working
    // directory, which would put a foreign tag into our links.
    if (!checkout.entered()) return "";
    exec("git fetch --tags");
    tag = exec("git describe --tags --abbrev=0");
  }
  if (!tag.empty()) tag.pop_back();
  return tag;
}

namespace {

// One commit of the walk, with what lastCommits needs of it.
struct WalkCommit {
  std::vector<std::string> parentIds;
  std::vector<int> parents;  // indices into the walk; -1 for a parent outside it (shallow)
  std::string date, author, mail;
  // The wanted paths this commit changed against its first parent (against nothing for a
  // root), each with its mode and blob afterwards ("000000 000...": deleted).
  std::map<std::string, std::string> changed;
};

// git writes a path holding a quotation mark, a backslash or a control character in C
// quotes; undo them.
std::string unquotePath(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 2 >= text.size()) {
      out += c;
      continue;
    }
    c = text[++i];
    switch (c) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      default:
        if (c >= '0' && c <= '7' && i + 2 < text.size()) {
          out += static_cast<char>(((c - '0') << 6) | ((text[i + 1] - '0') << 3) | (text[i + 2] - '0'));
          i += 2;
        } else {
          out += c;  // \" and \\ .
        }
    }
  }
  return out;
}

const std::string kAbsent = "000000 0000000000000000000000000000000000000000";

// PATH's mode and blob at commit k: set by the nearest commit on k's first-parent line that
// changed it.
std::string stateAt(const std::vector<WalkCommit>& walk, int k, const std::string& path) {
  while (k >= 0) {
    const WalkCommit& c = walk[k];
    const auto it = c.changed.find(path);
    if (it != c.changed.end()) return it->second;
    k = c.parents.empty() ? -1 : c.parents[0];
  }
  return kAbsent;
}

}  // namespace

std::map<std::string, LastCommit> lastCommits(const std::set<std::string>& paths) {
  std::map<std::string, LastCommit> answers;
  for (const std::string& p : paths) answers[p];
  if (paths.empty()) return answers;

  // Merges are diffed against their first parent only; the other parents' versions follow
  // from their own first-parent lines. No rename detection: a pathspec-limited log has none.
  // The settings named here are pinned so that no user configuration changes the output.
  const std::string command =
      "git -c core.quotePath=false -c log.showRoot=true -c log.showSignature=false "
      "log --no-renames --diff-merges=first-parent --raw --no-abbrev --no-color --date=short "
      "--pretty=format:%x01%H%x20%P%n%ad%n%an%n%ae";
  std::vector<WalkCommit> walk;
  std::unordered_map<std::string, int> index;
  int header = 0;  // lines of the current commit's header still to come
  execLines(command, [&](const std::string& line) {
    if (!line.empty() && line[0] == '\x01') {
      walk.emplace_back();
      WalkCommit& c = walk.back();
      std::size_t from = 1;
      std::string id;
      while (from <= line.size()) {
        std::size_t to = line.find(' ', from);
        if (to == std::string::npos) to = line.size();
        if (to > from) {
          if (id.empty())
            id = line.substr(from, to - from);
          else
            c.parentIds.push_back(line.substr(from, to - from));
        }
        from = to + 1;
      }
      index.emplace(id, static_cast<int>(walk.size()) - 1);
      header = 3;
      return;
    }
    if (walk.empty()) return;
    WalkCommit& c = walk.back();
    if (header > 0) {
      (header == 3 ? c.date : header == 2 ? c.author : c.mail) = line;
      --header;
      return;
    }
    // ":oldmode newmode oldblob newblob status<TAB>path"
    if (line.empty() || line[0] != ':') return;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return;
    const std::string path = unquotePath(line.substr(tab + 1));
    if (paths.count(path) == 0) return;
    // Fields: 0 old mode, 1 new mode, 2 old blob, 3 new blob.
    std::vector<std::string> fields;
    std::size_t from = 1;
    while (from < tab && fields.size() < 4) {
      std::size_t to = line.find(' ', from);
      if (to == std::string::npos || to > tab) to = tab;
      fields.push_back(line.substr(from, to - from));
      from = to + 1;
    }
    if (fields.size() == 4) c.changed[path] = fields[1] + " " + fields[3];
  });
  if (walk.empty()) return answers;
  for (WalkCommit& c : walk) {
    for (const std::string& id : c.parentIds) {
      const auto it = index.find(id);
      c.parents.push_back(it == index.end() ? -1 : it->second);
    }
    c.parentIds.clear();
  }

  // The walk starts at HEAD, the first commit git prints.
  for (const std::string& path : paths) {
    int k = 0;
    while (k >= 0) {
      const WalkCommit& c = walk[k];
      const auto it = c.changed.find(path);
      if (it == c.changed.end()) {  // the same as its first parent: go on there
        k = c.parents.empty() ? -1 : c.parents[0];
        continue;
      }
      int same = -1;
      for (std::size_t q = 1; q < c.parents.size() && same < 0; ++q)
        if (c.parents[q] >= 0 && stateAt(walk, c.parents[q], path) == it->second)
          same = c.parents[q];
      if (same < 0) {
        answers[path] = LastCommit{c.date, c.author, c.mail};
        break;
      }
      k = same;
    }
  }
  return answers;
}
