// The build directory's bookkeeping: which of Cppcheck's stored results (files.txt maps each
// source of the last scan to its analysis files, NAME.aN) a day's changes can have made stale,
// and the record of the commit they were made for.
#include "scan_cache.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "checkout.h"
#include "file_io.h"
#include "git.h"
#include "process.h"
#include "scan_options.h"
#include "scan_report.h"

const char* const ScanCache::kRecordName = "teskal-scan.record";
const char* const kJobsBuildDir = ".scan-jobs-build";

namespace {

namespace fs = std::filesystem;

const std::string kRecordHeader = "teskal scan record 1";

// Runs `command` through /bin/sh and keeps its whole standard output, NUL bytes included
// (exec() stops at the first). True when the command exited with status 0.
// The command's standard output, and whether it ended with status 0.
bool capture(const std::string& command, std::string* out) { return execStatus(command, out) == 0; }

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(separator, from);
    if (to == std::string::npos) to = text.size();
    parts.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return parts;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string dirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// NAME.a<digits>, NAME.s<digits> (the summaries read back at start-up), NAME.analyzerinfo.
bool hasNumberedSuffix(const std::string& name, char letter) {
  std::size_t i = name.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
  return i < name.size() && i >= 2 && name[i - 1] == letter && name[i - 2] == '.';
}

// A summary Cppcheck writes beside an analysis file: NAME.sN, or SOURCE.snalyzerinfo for an
// entry of a compile database.
bool isSummary(const std::string& name) {
  return hasNumberedSuffix(name, 's') || endsWith(name, ".snalyzerinfo");
}

bool isCppcheckFile(const std::string& name) {
  return name == "files.txt" || hasNumberedSuffix(name, 'a') || hasNumberedSuffix(name, 's') ||
         endsWith(name, ".analyzerinfo") || endsWith(name, ".snalyzerinfo");
}

// "a\b" and a line end in a value of the record.
std::string escape(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      ++i;
      out += value[i] == 'n' ? '\n' : value[i];
    } else {
      out += value[i];
    }
  }
  return out;
}

// Joins `relative` to the checkout directory `dir` without touching the disk. False when the
// result leaves the checkout.
bool joinInside(const std::string& dir, const std::string& relative, std::string* joined) {
  return normalCheckoutPath(dir + "/" + relative, joined);
}

// --- what the build directory holds --------------------------------------------------------

struct Listing {
  // checkout path (as files.txt writes it) -> analysis file names: the numbered name, and the
  // name Cppcheck really opens (the line up to its first colon; shorter when the file name
  // itself holds a colon)
  std::map<std::string, std::set<std::string>> names;
  std::set<std::string> all;        // every name above
  std::set<std::string> shortened;  // paths whose opened name differs from the numbered one
};

// One files.txt line, "NAME.aN:CONFIGURATION:teskal/PATH": the checkout path, the numbered
// name, and the name Cppcheck really opens (the line up to its first colon; shorter when the
// file name itself holds a colon). False when the line does not read so.
bool parseListingLine(const std::string& line, std::string* path, std::string* numbered,
                      std::string* opened) {
  for (std::size_t at = line.find(":" + kCheckoutPrefix); at != std::string::npos;
       at = line.find(":" + kCheckoutPrefix, at + 1)) {
    const std::string p = line.substr(at + 1 + kCheckoutPrefix.size());
    const std::string stem = analysisStem(line.substr(at + 1)) + ".a";
    if (p.empty() || !startsWith(line, stem)) continue;
    std::size_t end = stem.size();
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end == stem.size() || end > at || line[end] != ':') continue;
    *path = p;
    *numbered = line.substr(0, end);
    *opened = line.substr(0, line.find(':'));
    return true;
  }
  return false;
}

// A line that does not read as Cppcheck writes one makes the whole listing unusable.
bool parseListing(const std::string& text, Listing* listing) {
  for (const std::string& line : splitOn(text, '\n')) {
    if (line.empty()) continue;
    std::string path, numbered, opened;
    if (!parseListingLine(line, &path, &numbered, &opened)) return false;
    listing->names[path].insert(numbered);
    listing->names[path].insert(opened);
    listing->all.insert(numbered);
    listing->all.insert(opened);
    if (opened != numbered) listing->shortened.insert(path);
  }
  return true;
}

// --- the record ------------------------------------------------------------------------------

struct Record {
  std::string checkout, key, commit;
  std::set<std::string> dirty, volatilePaths;
};

bool parseRecord(const std::string& text, Record* record) {
  const std::vector<std::string> lines = splitOn(text, '\n');
  if (lines.size() < 5 || lines.front() != kRecordHeader || lines.back() != "end") return false;
  bool haveCheckout = false, haveKey = false, haveCommit = false;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& l = lines[i];
    const std::size_t space = l.find(' ');
    if (space == std::string::npos) return false;
    const std::string field = l.substr(0, space);
    const std::string value = unescape(l.substr(space + 1));
    if (field == "checkout") {
      record->checkout = value;
      haveCheckout = true;
    } else if (field == "key") {
      record->key = value;
      haveKey = true;
    } else if (field == "commit") {
      record->commit = value;
      haveCommit = true;
    } else if (field == "dirty") {
      record->dirty.insert(value);
    } else if (field == "volatile") {
      record->volatilePaths.insert(value);
    } else {
      return false;
    }
  }
  return haveCheckout && haveKey && haveCommit && !record->commit.empty();
}

// --- the checkout ----------------------------------------------------------------------------

// Paths git reports are checkout-relative; a directory (a submodule, a nested repository, an
// untracked tree git sums up) is kept with a trailing slash and stands for all below it.
struct CheckoutState {
  bool ok = false;
  std::string why;
  std::string id;               // the checkout's real path
  std::string head;             // full commit id
  std::set<std::string> dirty;  // what differs from HEAD: changed, deleted, untracked, ignored
};

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Must be called inside the checkout.
void addGitPath(const std::string& path, std::set<std::string>* into) {
  if (path.empty()) return;
  if (path.back() != '/' && isDirectory(path))
    into->insert(path + "/");
  else
    into->insert(path);
}

CheckoutState queryCheckout() {
  CheckoutState s;
  std::error_code ec;
  const fs::path real = fs::canonical(kCheckoutDir, ec);
  if (ec) {
    s.why = "there is no checkout " + kCheckoutPrefix;
    return s;
  }
  s.id = real.string();
  InCheckout checkout;
  if (!checkout.entered()) {
    s.why = "the checkout " + kCheckoutPrefix + " cannot be entered";
    return s;
  }
  std::string out;
  // A directory inside some other repository would get that repository's answers.
  if (!capture("git rev-parse --show-prefix 2>/dev/null", &out) || out != "\n") {
    s.why = kCheckoutPrefix + " is not the top of a git work tree";
    return s;
  }
  if (!capture("git rev-parse --verify -q 'HEAD^{commit}' 2>/dev/null", &out) || out.size() < 41) {
    s.why = "git cannot say which commit " + kCheckoutPrefix + " is at";
    return s;
  }
  s.head = out.substr(0, out.find('\n'));
  // Ignored and untracked files count: Cppcheck scans and includes them as well.
  if (!capture("git --no-optional-locks status --porcelain=v1 -z --no-renames "
               "--untracked-files=all --ignored=traditional --ignore-submodules=none 2>/dev/null",
               &out)) {
    s.why = "git status fails in " + kCheckoutPrefix;
    return s;
  }
  const std::vector<std::string> fields = splitOn(out, '\0');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    if (f.size() < 4) continue;
    addGitPath(f.substr(3), &s.dirty);
    // A rename or copy names its source in the next field.
    if ((f[0] == 'R' || f[0] == 'C' || f[1] == 'R' || f[1] == 'C') && i + 1 < fields.size())
      addGitPath(fields[++i], &s.dirty);
  }
  s.ok = true;
  return s;
}

// Paths that differ between `commit` and `head`; moves count as a deletion and an addition.
bool changedSince(const std::string& commit, const std::string& head, std::set<std::string>* into) {
  if (commit == head) return true;
  InCheckout checkout;
  if (!checkout.entered()) return false;
  std::string out;
  if (!capture("git diff --raw -z --no-renames --no-abbrev --no-ext-diff --no-textconv " +
                   shellQuote(commit) + " " + shellQuote(head) + " -- 2>/dev/null",
               &out))
    return false;
  // ":OLDMODE NEWMODE OLDBLOB NEWBLOB STATUS" NUL PATH NUL
  const std::vector<std::string> fields = splitOn(out, '\0');
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string& meta = fields[i];
    const std::string& path = fields[i + 1];
    if (meta.empty() || meta[0] != ':') return false;
    const bool submodule = meta.compare(1, 6, "160000") == 0 || meta.compare(8, 6, "160000") == 0;
    into->insert(submodule ? path + "/" : path);
  }
  return true;
}

// --- what includes what ----------------------------------------------------------------------

// Every file below the checkout (not inside .git), and its symbolic links.
struct Tree {
  std::vector<std::string> files;                // regular files and links to files
  std::map<std::string, std::string> fileLinks;  // link -> target, checkout-relative
  std::map<std::string, std::string> dirLinks;   // link to a folder inside -> the folder
  std::set<std::string> leaveCheckout;           // links (to files or directories) that lead out
};

Tree walkCheckout() {
  Tree tree;
  std::error_code ec;
  const std::string root = kCheckoutDir;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    const std::string rel = e.path().string().substr(root.size() + 1);
    std::error_code sec;
    const fs::file_status own = e.symlink_status(sec);
    if (fs::is_symlink(own)) {
      const std::string target = fs::read_symlink(e.path(), sec).string();
      std::string joined;
      const bool inside =
          !target.empty() && target[0] != '/' && joinInside(dirOf(rel), target, &joined);
      if (!inside) tree.leaveCheckout.insert(rel);
      if (!fs::is_directory(e.status(sec))) {
        tree.files.push_back(rel);
        if (inside) tree.fileLinks[rel] = joined;
      } else if (inside) {
        tree.dirLinks[rel] = joined;
      }
    } else if (fs::is_directory(own)) {
      if (e.path().filename() == ".git") it.disable_recursion_pending();
    } else if (fs::is_regular_file(own)) {
      tree.files.push_back(rel);
    }
  }
  return tree;
}

// File names Cppcheck may take for a source; read generously: a source whose includes go
// unread could keep results that a changed header made stale.
bool looksLikeSource(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < path.find_last_of('/') + 1) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::set<std::string> kExtensions = {
      "c",   "cc", "cp",   "cpp", "cxx",  "c++",  "cl",  "tpp", "txx", "ipp",
      "ixx", "h",  "hh",   "hp",  "hpp",  "hxx",  "h++", "inl", "inc", "tcc",
      "ii",  "i",  "cppm", "ccm", "cxxm", "c++m", "ino", "cu",  "cuh"};
  return kExtensions.count(ext) > 0;
}

struct Includes {
  std::vector<std::string> names;  // as written between the quotes or angle brackets
  std::vector<bool> quoted;        // for each name: between quotes
  std::vector<bool> queried;       // for each name: only asked about by __has_include
  bool unknown = false;            // an include whose file only a macro names

  void add(const std::string& name, bool inQuotes, bool query) {
    names.push_back(name);
    quoted.push_back(inQuotes);
    queried.push_back(query);
  }
};

// Reads the name that follows `at` ("name" or <name>) in `line`.
bool includedName(const std::string& line, std::size_t at, std::string* name, bool* quoted) {
  while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
  if (at >= line.size() || (line[at] != '"' && line[at] != '<')) return false;
  const char close = line[at] == '"' ? '"' : '>';
  const std::size_t end = line.find(close, at + 1);
  if (end == std::string::npos) return false;
  *name = line.substr(at + 1, end - at - 1);
  *quoted = close == '"';
  return true;
}

bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the identifier that ends right before `at` in `line` (blanks and one "(" between
// them allowed) is `word`: `defined(__has_include)` and `#ifdef __has_include` ask whether the
// preprocessor has the test, which is the same every day, not whether a header is there.
bool afterWord(const std::string& line, std::size_t at, const std::string& word) {
  std::size_t p = at;
  while (p > 0 && std::isspace(static_cast<unsigned char>(line[p - 1]))) --p;
  if (p > 0 && line[p - 1] == '(') --p;
  while (p > 0 && std::isspace(static_cast<unsigned char>(line[p - 1]))) --p;
  if (p < word.size() || line.compare(p - word.size(), word.size(), word) != 0) return false;
  return p == word.size() || !identifierChar(line[p - word.size() - 1]);
}

// The include directives of a file and its __has_include tests (which a new header changes),
// over the logical lines the preprocessor sees. Inside comments too: more names only drop more.
Includes parseIncludes(const std::string& text) {
  Includes inc;
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
      continue;
    }
    joined += text[i];
  }
  for (const std::string& line : splitOn(joined, '\n')) {
    std::size_t at = 0;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    bool directive = false;
    if (line.compare(at, 1, "#") == 0) {
      at += 1;
      directive = true;
    } else if (line.compare(at, 2, "%:") == 0) {
      at += 2;
      directive = true;
    }
    if (directive) {
      while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
      std::size_t word = at;
      while (word < line.size() && identifierChar(line[word])) ++word;
      const std::string keyword = line.substr(at, word - at);
      if (keyword == "include" || keyword == "include_next" || keyword == "import") {
        std::string name;
        bool quoted = false;
        if (includedName(line, word, &name, &quoted))
          inc.add(name, quoted, false);
        else
          inc.unknown = true;
      }
    }
    const std::string test = "__has_include";
    for (std::size_t has = line.find(test); has != std::string::npos;
         has = line.find(test, has + 1)) {
      if (has > 0 && identifierChar(line[has - 1])) continue;
      std::size_t p = has + test.size();
      if (line.compare(p, 5, "_next") == 0) p += 5;
      if (p < line.size() && identifierChar(line[p])) continue;
      if (afterWord(line, has, "defined") || afterWord(line, has, "ifdef") ||
          afterWord(line, has, "ifndef"))
        continue;
      while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
      // Not a test of a header: a word in a comment, say.
      if (p >= line.size() || line[p] != '(') continue;
      std::string name;
      bool quoted = false;
      if (includedName(line, p + 1, &name, &quoted))
        inc.add(name, quoted, true);
      else
        inc.unknown = true;  // the header's name comes from a macro
    }
  }
  return inc;
}

// What each source reads, as this command line makes Cppcheck find it: a quoted include beside
// the file that includes it, else in the include folders in their order (the source's own, for
// an entry of a compile database); one in angle brackets only there, and when none has it, at
// its own path in the working directory if another include read it from there. Includes inside
// a header are searched from the header's folder and the source's folders. A source depends on
// every path that can decide what it reads: each place searched up to the first that holds the
// file (a header added there would be read instead), that file, and so on through its includes;
// for a __has_include test the places up to the one that holds it. It reads outside the
// checkout when a search reaches a folder outside before it finds the file, or an include
// climbs out of the checkout or names its file by a macro.
class Dependencies {
 public:
  Dependencies(const Tree& tree, const IncludeSearch& search) : tree_(tree) {
    files_.insert(tree.files.begin(), tree.files.end());
    lists_.push_back(search.dirs);
    for (const EntryIncludes& e : search.sources) {
      std::size_t list = lists_.size();
      for (std::size_t i = 0; i < lists_.size(); ++i)
        if (lists_[i] == e.dirs) list = i;
      if (list == lists_.size()) lists_.push_back(e.dirs);
      std::vector<std::size_t>& mine = entryLists_[e.file];
      if (std::find(mine.begin(), mine.end(), list) == mine.end()) mine.push_back(list);
    }
  }

  // The paths `source` depends on, and whether it reads outside the checkout.
  void of(const std::string& source, std::set<std::string>* paths, bool* outside) {
    *outside = false;
    const auto entry = entryLists_.find(source);
    const std::vector<std::size_t> plain = {0};
    for (const std::size_t list : entry == entryLists_.end() ? plain : entry->second) {
      std::set<std::string> seen;
      std::deque<std::string> queue;
      const auto visit = [&](const std::string& f) {
        if (seen.insert(f).second) queue.push_back(f);
      };
      visit(source);
      while (!queue.empty()) {
        const std::string f = queue.front();
        queue.pop_front();
        const Edges& e = edges(f, list);
        *outside = *outside || e.outside;
        paths->insert(e.deps.begin(), e.deps.end());
        for (const std::string& g : e.reads) visit(g);
      }
    }
  }

 private:
  struct Edges {
    std::vector<std::string> deps;   // paths whose change can change what the file reads
    std::vector<std::string> reads;  // the files its includes open
    bool outside = false;
  };

  const Edges& edges(const std::string& file, std::size_t list) {
    const std::string key = std::to_string(list) + '\n' + file;
    const auto known = edges_.find(key);
    if (known != edges_.end()) return known->second;
    Edges& e = edges_[key];
    place(file, &e);
    const auto parsedAt = parsed_.find(file);
    if (parsedAt == parsed_.end()) {
      std::string text;
      Includes inc;
      if (!readFile(kCheckoutPrefix + file, &text))
        inc.unknown = true;  // nothing to go by
      else
        inc = parseIncludes(text);
      parsed_.emplace(file, std::move(inc));
    }
    const Includes& inc = parsed_.at(file);
    e.outside = e.outside || inc.unknown;
    for (std::size_t i = 0; i < inc.names.size(); ++i)
      resolve(file, inc.names[i], inc.quoted[i], inc.queried[i], lists_[list], &e);
    return e;
  }

  // One include of `file`: the places Cppcheck tries in turn, up to the first that has it.
  void resolve(const std::string& file, const std::string& name, bool quoted, bool query,
               const std::vector<IncludeDir>& dirs, Edges* e) {
    // A name Cppcheck would take as absolute, or one with a backslash, whose reading is its own.
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) {
      e->outside = true;
      return;
    }
    const auto tryAt = [&](const std::string& base) {
      std::string candidate;
      if (!joinInside(base, name, &candidate)) {
        e->outside = true;  // it climbs out of the checkout, where anything can be
        return false;
      }
      if (!place(candidate, e)) return false;
      if (!query) e->reads.push_back(candidate);
      return true;
    };
    if (quoted && tryAt(dirOf(file))) return;
    for (const IncludeDir& d : dirs) {
      if (d.outside) {
        e->outside = true;  // the file may be there; whatever is there is not in a commit
        continue;
      }
      if (tryAt(d.path)) return;
    }
    // An angle include that no folder has: its own path from the working directory, which
    // holds a file when another include read it from there.
    std::string rest;
    if (!quoted && startsWith(name, kCheckoutPrefix) &&
        normalCheckoutPath(name.substr(kCheckoutPrefix.size()), &rest) && place(rest, e) && !query)
      e->reads.push_back(rest);
  }

  // Adds checkout path `path` to e->deps, with the links it passes and what they lead to.
  // True when a file is there.
  bool place(const std::string& path, Edges* e) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
      e->deps.push_back(p);
      bool moved = false;
      std::size_t slash = 0;
      while (!moved && (slash = p.find('/', slash + 1)) != std::string::npos) {
        const std::string up = p.substr(0, slash);
        if (tree_.leaveCheckout.count(up)) {
          e->outside = true;
          return false;
        }
        const auto link = tree_.dirLinks.find(up);
        if (link != tree_.dirLinks.end()) {
          e->deps.push_back(up);
          std::string joined;
          if (!joinInside(link->second, p.substr(slash + 1), &joined)) {
            e->outside = true;
            return false;
          }
          p = joined;
          moved = true;
        }
      }
      if (moved) continue;
      if (tree_.leaveCheckout.count(p)) e->outside = true;
      if (!files_.count(p)) return false;
      const auto link = tree_.fileLinks.find(p);
      if (link == tree_.fileLinks.end()) return true;
      p = link->second;  // its content is the target's
    }
    e->outside = true;  // a loop of links
    return false;
  }

  const Tree& tree_;
  std::unordered_set<std::string> files_;
  std::vector<std::vector<IncludeDir>> lists_;                  // 0: for every other source
  std::map<std::string, std::vector<std::size_t>> entryLists_;  // database source -> lists
  std::unordered_map<std::string, Includes> parsed_;
  std::unordered_map<std::string, Edges> edges_;
};

// The sources of a scan (what looks like one in the checkout, and the compile database's) that
// read from outside the checkout.
std::set<std::string> readingOutside(const Tree& tree, const IncludeSearch& search,
                                     Dependencies* deps) {
  std::set<std::string> sources;
  for (const std::string& f : tree.files)
    if (looksLikeSource(f)) sources.insert(f);
  for (const EntryIncludes& e : search.sources) sources.insert(e.file);
  std::set<std::string> out;
  for (const std::string& s : sources) {
    std::set<std::string> read;
    bool outside = false;
    deps->of(s, &read, &outside);
    if (outside) out.insert(s);
  }
  return out;
}

// --- dropping --------------------------------------------------------------------------------

// Removes the named files from the build directory. False, with the cause, when one stays.
bool removeAll(const std::string& dir, const std::set<std::string>& names, std::string* why) {
  for (const std::string& name : names) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      continue;
    const std::string path = dir + "/" + name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      *why = "cannot remove " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The regular files in the build directory.
std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code sec;
    if (it->is_regular_file(sec)) names.insert(it->path().filename().string());
  }
  return names;
}

bool underAny(const std::string& path, const std::set<std::string>& dirs) {
  for (const std::string& d : dirs)
    if (startsWith(path, d)) return true;
  return false;
}

}  // namespace

std::string analysisStem(const std::string& path) {
  const std::size_t from =
      path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < from) return path.substr(from);
  return path.substr(from, dot - from);
}

namespace {

// files.txt's lines in their order: each source's checkout path and the analysis file Cppcheck
// opens for it (cut short at a colon the file name holds, so that two sources can share it).
bool readListingLines(const std::string& dir, std::vector<std::pair<std::string, std::string>>* out,
                      std::string* why) {
  std::string text;
  if (!readFile(dir + "/files.txt", &text, why)) return false;
  for (const std::string& line : splitOn(text, '\n')) {
    if (line.empty()) continue;
    std::string path, numbered, opened;
    if (!parseListingLine(line, &path, &numbered, &opened)) {
      *why = dir + "/files.txt: a line does not read as Cppcheck writes it";
      return false;
    }
    out->emplace_back(path, opened);
  }
  return true;
}

}  // namespace

bool readAnalyses(const std::string& dir, const std::vector<std::string>& order, bool listedOnly,
                  std::vector<SourceAnalysis>* out, std::string* why) {
  std::vector<std::pair<std::string, std::string>> lines;
  if (!readListingLines(dir, &lines, why)) return false;
  std::map<std::string, std::vector<std::string>> names;  // checkout path -> opened names
  std::vector<std::string> listed;
  std::set<std::string> opened;
  std::map<std::string, std::size_t> occurrences, taken;
  for (const std::string& s : order) ++occurrences[s];
  for (const auto& [path, name] : lines) {
    if (!opened.insert(name).second) {
      *why = dir + "/files.txt: two sources share the analysis file " + name +
             " (file names with a colon)";
      return false;
    }
    // Cppcheck finds a source's file by its path and configuration, which the entries of a
    // database that lists a file twice share: both write the first one's.
    if (names.count(kCheckoutPrefix + path) && occurrences[kCheckoutPrefix + path] > 1) {
      *why = kCheckoutPrefix + path +
             " is listed twice by the database, and Cppcheck keeps one "
             "analysis file for both";
      return false;
    }
    auto& n = names[kCheckoutPrefix + path];
    if (n.empty()) listed.push_back(kCheckoutPrefix + path);
    n.push_back(name);
  }
  std::vector<std::string> sources = order.empty() ? listed : order;
  if (listedOnly)
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [&](const std::string& s) { return !names.count(s); }),
                  sources.end());
  occurrences.clear();
  for (const std::string& s : sources) ++occurrences[s];
  out->clear();
  for (const std::string& source : sources) {
    const auto n = names.find(source);
    if (n == names.end() || n->second.size() % occurrences[source] != 0) {
      *why = dir + "/files.txt does not list " + source + " as the scan took it";
      return false;
    }
    // A source listed k times (a compile database's entries) has its lines in k equal runs.
    const std::size_t each = n->second.size() / occurrences[source];
    const std::size_t first = each * taken[source]++;
    SourceAnalysis a;
    a.path = source;
    for (std::size_t i = first; i < first + each; ++i) {
      const std::string file = dir + "/" + n->second[i];
      std::string text;
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0 || !readFile(file, &text)) continue;
      a.analysed = true;
      a.text += text;
      a.modified = std::max(a.modified, static_cast<double>(st.st_mtim.tv_sec) +
                                            static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
    }
    out->push_back(a);
  }
  return true;
}

bool renumberAnalyses(const std::string& dir, const std::vector<std::string>& order,
                      std::string* why) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::string ignored;
  struct stat st {};
  const bool listed = ::stat((dir + "/files.txt").c_str(), &st) == 0;
  if (listed && !readListingLines(dir, &lines, why)) return false;
  std::map<std::string, std::vector<std::string>> held;  // checkout path -> its files now
  for (const auto& [path, name] : lines) held[kCheckoutPrefix + path].push_back(name);

  // The names a scan of a compile database listing `order` gives: one a source, numbered by
  // stem in the database's order. A name with a colon Cppcheck opens cut short at it; such
  // files are never trusted (ScanCache drops them), and are not carried over here either.
  std::map<std::string, int> count;
  std::map<std::string, std::size_t> taken;
  std::vector<std::pair<std::string, std::string>> moves;  // from, to
  std::string listing;
  std::set<std::string> doomed;
  for (const std::string& source : order) {
    const std::string stem = analysisStem(source);
    const std::string to = stem + ".a" + std::to_string(++count[stem]);
    listing += to + "::" + source + "\n";
    const auto h = held.find(source);
    const std::size_t k = taken[source]++;
    if (h == held.end() || k >= h->second.size()) continue;
    const std::string& from = h->second[k];
    if (to.find(':') != std::string::npos || from.find('.') == std::string::npos ||
        from.substr(0, from.rfind('.')) != stem)
      doomed.insert(from);  // cut short at a colon: ScanCache never trusts it either
    else if (from != to)
      moves.emplace_back(from, to);
  }
  // Summaries are read back when Cppcheck starts; a plain scan never has them.
  for (const std::string& name : filesIn(dir))
    if (isSummary(name)) doomed.insert(name);
  if (!removeAll(dir, doomed, why)) return false;
  // Through names of their own first, so that no move lands on a file still to be moved.
  for (int phase = 0; phase < 2; ++phase)
    for (const auto& [from, to] : moves) {
      const std::string a = dir + "/" + (phase == 0 ? from : from + ".renumbered");
      const std::string b = dir + "/" + (phase == 0 ? from + ".renumbered" : to);
      if (::rename(a.c_str(), b.c_str()) != 0 && errno != ENOENT) {
        *why = "cannot rename " + a + " to " + b + ": " + std::strerror(errno);
        return false;
      }
    }
  return !listed || write(dir + "/files.txt", listing, why);
}

bool freshJobsBuildDir(std::string* err) {
  std::error_code ec;
  fs::remove_all(kJobsBuildDir, ec);
  if (!ec) fs::create_directory(kJobsBuildDir, ec);
  if (!ec) return true;
  *err = std::string(kJobsBuildDir) + ": " + ec.message();
  return false;
}

bool removeJobsBuildDir(std::string* err) {
  std::error_code ec;
  fs::remove_all(kJobsBuildDir, ec);
  if (!ec) return true;
  *err = std::string(kJobsBuildDir) + ": " + ec.message();
  return false;
}

bool makeBuildDir(const std::string& dir, std::string* err) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path real = ec ? fs::path() : fs::canonical(dir, ec);
  if (ec) {
    *err = dir + ": cannot create it: " + ec.message();
    return false;
  }
  const fs::path checkout = fs::canonical(kCheckoutDir, ec);
  if (!ec) {
    const std::string c = checkout.string() + "/";
    if (startsWith(real.string() + "/", c)) {
      *err = dir + ": lies inside the checkout " + kCheckoutPrefix;
      return false;
    }
  }
  return true;
}

bool scanEndedWell(int status, const std::string& report) {
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  FILE* f = std::fopen(report.c_str(), "rb");
  if (f == nullptr) return false;
  const std::string end = "</results>\n";
  std::string tail(end.size(), '\0');
  const bool read = std::fseek(f, -static_cast<long>(end.size()), SEEK_END) == 0 &&
                    std::fread(&tail[0], 1, tail.size(), f) == tail.size();
  std::fclose(f);
  return read && tail == end;
}

std::string cppcheckIdentity() {
  std::string path, version;
  capture("command -v cppcheck 2>/dev/null", &path);
  path = path.substr(0, path.find('\n'));
  std::string id = "program " + path;
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0)
    id += " size " + std::to_string(st.st_size) + " modified " + std::to_string(st.st_mtim.tv_sec) +
          "." + std::to_string(st.st_mtim.tv_nsec);
  capture("cppcheck --version 2>&1", &version);
  return id + "\nversion " + version.substr(0, version.find('\n'));
}

ScanCache::ScanCache(std::string dir, std::string key, IncludeSearch search)
    : dir_(std::move(dir)), key_(std::move(key)), search_(std::move(search)) {}

BuildDirSync ScanCache::prepare() {
  BuildDirSync sync;
  recordable_ = false;
  const std::string recordPath = dir_ + "/" + kRecordName;
  std::string recordText;
  const bool hadRecord = readFile(recordPath, &recordText);
  if (::unlink(recordPath.c_str()) != 0 && errno != ENOENT) {
    sync.reason = "cannot remove " + recordPath + ": " + std::strerror(errno);
    return sync;
  }
  Record old;
  const bool recordRead = hadRecord && parseRecord(recordText, &old);
  std::string listingText;
  Listing listing;
  const bool listed = readFile(dir_ + "/files.txt", &listingText);
  const bool listingRead = listed && parseListing(listingText, &listing);

  const CheckoutState now = queryCheckout();
  checkoutId_ = now.id;
  head_ = now.head;
  dirty_ = now.dirty;
  volatile_.clear();

  std::set<std::string> changed;
  std::string why;
  if (!now.ok)
    why = now.why;
  else if (!hadRecord)
    why = "no record of the commit its results are for";
  else if (!recordRead)
    why = "its record " + recordPath + " is unreadable";
  else if (old.checkout != now.id)
    why = "its results are for another checkout, " + old.checkout;
  else if (old.key != key_)
    why = "Cppcheck or its command line changed";
  else if (!listingRead)
    why = listed ? "files.txt does not read as Cppcheck writes it" : "files.txt is missing";
  else if (!changedSince(old.commit, now.head, &changed))
    why = "git cannot compare the recorded commit " + old.commit.substr(0, 12) + " with " +
          now.head.substr(0, 12);

  if (!why.empty()) {
    sync.emptied = true;
    sync.reason = why;
    std::set<std::string> doomed;
    for (const std::string& name : filesIn(dir_))
      if (isCppcheckFile(name)) doomed.insert(name);
    doomed.insert(listing.all.begin(), listing.all.end());
    if (!listingRead)
      for (const std::string& line : splitOn(listingText, '\n'))
        doomed.insert(line.substr(0, line.find(':')));
    std::string failure;
    if (!removeAll(dir_, doomed, &failure)) {
      sync.reason = failure;
      return sync;
    }
    for (const auto& entry : listing.names) sync.dropped.insert(entry.first);
    if (now.ok) {
      // The next day needs to know which sources read outside the checkout.
      const Tree tree = walkCheckout();
      Dependencies deps(tree, search_);
      volatile_ = readingOutside(tree, search_, &deps);
      recordable_ = true;
    }
    sync.usable = true;
    return sync;
  }

  changed.insert(now.dirty.begin(), now.dirty.end());
  changed.insert(old.dirty.begin(), old.dirty.end());
  changed.insert(old.volatilePaths.begin(), old.volatilePaths.end());
  sync.changed = changed.size();

  std::set<std::string> drop;  // listed paths whose results go
  if (!changed.empty()) {
    const Tree tree = walkCheckout();
    Dependencies deps(tree, search_);
    volatile_ = readingOutside(tree, search_, &deps);
    std::set<std::string> dirs, paths;
    for (const std::string& c : changed) (endsWith(c, "/") ? dirs : paths).insert(c);
    // A source added or removed renumbers the others of its name.
    std::set<std::string> stems;
    for (const std::string& p : paths)
      if (looksLikeSource(p)) stems.insert(analysisStem(p));
    for (const std::string& f : tree.files)
      if (underAny(f, dirs) && looksLikeSource(f)) stems.insert(analysisStem(f));
    for (const auto& entry : listing.names) {
      const std::string& path = entry.first;
      bool stale = volatile_.count(path) > 0 || stems.count(analysisStem(path)) > 0;
      std::set<std::string> read;
      bool outside = false;
      if (!stale) deps.of(path, &read, &outside);
      for (auto it = read.begin(); !stale && it != read.end(); ++it)
        stale = paths.count(*it) > 0 || underAny(*it, dirs);
      if (stale || outside) drop.insert(path);
    }
  }
  // Two sources whose file names hold a colon can share one opened name: never trust it.
  drop.insert(listing.shortened.begin(), listing.shortened.end());

  std::set<std::string> doomed;
  for (const std::string& path : drop) {
    const auto& names = listing.names.at(path);
    doomed.insert(names.begin(), names.end());
  }
  // Summaries (NAME.sN) are read back when Cppcheck starts and change how it judges calls into
  // other files, which a plain scan never does; files no listing names are leftovers.
  for (const std::string& name : filesIn(dir_))
    if (isSummary(name) || endsWith(name, ".analyzerinfo") ||
        (hasNumberedSuffix(name, 'a') && !listing.all.count(name)))
      doomed.insert(name);
  std::string failure;
  if (!removeAll(dir_, doomed, &failure)) {
    sync.reason = failure;
    return sync;
  }
  sync.dropped = drop;
  sync.kept = listing.names.size() - drop.size();
  for (const auto& entry : listing.names)
    if (!drop.count(entry.first)) sync.keptSources.insert(entry.first);
  sync.usable = true;
  recordable_ = true;
  return sync;
}

bool ScanCache::record(std::string* err) {
  if (!recordable_) {
    *err = dir_ + ": no commit of the checkout to record";
    return false;
  }
  std::string text = kRecordHeader + "\n";
  text += "checkout " + escape(checkoutId_) + "\n";
  text += "key " + escape(key_) + "\n";
  text += "commit " + head_ + "\n";
  for (const std::string& d : dirty_) text += "dirty " + escape(d) + "\n";
  for (const std::string& v : volatile_) text += "volatile " + escape(v) + "\n";
  text += "end";
  return write(dir_ + "/" + kRecordName, text, err);
}

std::string ScanCache::describe(const BuildDirSync& sync) {
  if (!sync.usable) return "Cppcheck build directory: not used: " + sync.reason;
  if (sync.emptied)
    return "Cppcheck build directory: emptied, every file is analysed again: " + sync.reason;
  return "Cppcheck build directory: " + std::to_string(sync.kept) + " sources kept, " +
         std::to_string(sync.dropped.size()) + " analysed again (" + std::to_string(sync.changed) +
         " paths changed since the last scan)";
}
