/*
 * Checks on disk the files and folders that the scan options name, and turns a compile database
 * written on another machine into one whose paths fit the working directory. prepareScanInputs
 * drives the work: it fills a local ScanInputs, gives the database text to copyDatabase along with
 * a callback that tests paths on disk, and assigns *inputs only when everything has succeeded.
 * copyDatabase goes over the parsed entries twice, first voting for the old checkout prefix, then
 * rewriting each entry against it. Checkout paths are relative, so the process must run in the
 * folder that holds the checkout.
 */
#include "scan_inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "checkout.h"
#include "file_io.h"
#include "settings.h"

const char* const kProjectCopy = ".scan-project.json";

namespace {

using Json = nlohmann::ordered_json;

// Returns false in every case, so that a caller can store the reason and leave in one statement.
// `why` must not be null.
bool fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  // compare clamps the length to what `s` has, so an `s` shorter than the prefix compares unequal
  // instead of reading past its end.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The lexical normal form of an absolute path: no ".", "..", empty parts or trailing "/".
std::string normalAbsolute(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  // The bound includes path.size() so that the part after the last slash is handled too.
  // "/a/./b/../c/" pushes a and b, drops b, pushes c, and gives "/a/c".
  while (from <= path.size()) {
    std::size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    const std::string p = path.substr(from, to - from);
    if (p == "..") {
      // A ".." at the root has nothing to drop and is ignored, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") {
      parts.push_back(p);
    }
    from = to + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  // "/" is the one result that ends in a slash; underPrefix has a branch of its own for it.
  return out.empty() ? "/" : out;
}

// An absolute `path` ignores `dir`. `dir` must itself be absolute: a relative one would silently
// be taken from the root, "build" and "x.c" giving "/build/x.c".
std::string joined(const std::string& dir, const std::string& path) {
  return normalAbsolute(!path.empty() && path[0] == '/' ? path : dir + "/" + path);
}

// The checkout path of `absolute` when it lies under `prefix` ("" for the checkout itself);
// false when it lies elsewhere.
bool underPrefix(const std::string& absolute, const std::string& prefix, std::string* rest) {
  // The general test below would look for "//", which no normalized path starts with, so the root
  // is handled apart.
  if (prefix == "/") {
    *rest = absolute.substr(1);
    return true;
  }
  if (absolute == prefix) {
    rest->clear();
    return true;
  }
  // The added slash keeps "/src/app2" from counting as lying under "/src/app".
  if (!startsWith(absolute, prefix + "/")) return false;
  *rest = absolute.substr(prefix.size() + 1);
  return true;
}

// The words of a "command" as Cppcheck splits it: at blanks outside double quotes, a backslash
// keeping the character after it.
std::vector<std::string> commandWords(const std::string& command) {
  // Quotes and backslashes stay in the words, so joining the words with single blanks gives an
  // equivalent command back. `cc -DX="a b" f.c` becomes three words, the second being `-DX="a b"`.
  std::vector<std::string> out;
  std::string word;
  bool quoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    // The escaped character is taken here, so an escaped quote does not toggle `quoted` and an
    // escaped blank does not end the word. A backslash at the very end has nothing to keep and is
    // added as a plain character.
    if (c == '\\' && i + 1 < command.size()) {
      word += c;
      word += command[++i];
    } else if (c == '"') {
      quoted = !quoted;
      word += c;
    } else if (c == ' ' && !quoted) {
      // A run of blanks would otherwise give empty words.
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// The options whose value is an include folder. Cppcheck 2.10 reads -I (and parses -isystem,
// without searching it); the others are rewritten alike, for the record.
const char* const kFolderOptions[] = {"-isystem", "-iquote", "-idirafter", "-I"};

// A rewritten -I value as a folder Cppcheck searches: "teskal/..." is the checkout's.
IncludeDir searchedFolder(std::string value) {
  // EntryRewriter::path puts the quotes of the original value back, so they are taken off here to
  // get the bare folder name.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (value == kCheckoutDir) return IncludeDir{"", false};
  if (startsWith(value, kCheckoutPrefix))
    return IncludeDir{value.substr(kCheckoutPrefix.size()), false};
  // What path() did not put under the checkout it returned as an absolute path, so the rest is
  // outside.
  return IncludeDir{value, true};
}

// Rewrites the include folders of one entry. `directory` is the entry's old absolute directory and
// `prefix` the old place of the checkout, both normalized. The copy is not owned and must outlive
// the rewriter; its folder sets gather the results of all entries.
class EntryRewriter {
 public:
  EntryRewriter(std::string directory, std::string prefix, DatabaseCopy* copy)
      : directory_(std::move(directory)), prefix_(std::move(prefix)), copy_(copy) {}

  // A path as Cppcheck in the working directory must see it: the checkout's "teskal/...", or
  // absolute.
  std::string path(const std::string& value, bool includeFolder) {
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    const std::string inner = quoted ? value.substr(1, value.size() - 2) : value;
    // Relative values are resolved on the old machine's layout. With directory "/w/build" and
    // prefix "/w", "../inc" becomes "/w/inc" and then "teskal/inc"; "/usr/inc" stays as it is.
    const std::string absolute = joined(directory_, inner);
    std::string rest, result;
    if (underPrefix(absolute, prefix_, &rest)) {
      result = rest.empty() ? std::string(kCheckoutDir) : kCheckoutPrefix + rest;
      if (includeFolder) copy_->includeDirs.insert(rest);
    } else {
      result = absolute;
      if (includeFolder) copy_->outsideDirs.insert(absolute);
    }
    return quoted ? "\"" + result + "\"" : result;
  }

  // Rewrites the folders of `words`; the -I ones go to *searched, in their order.
  void words(std::vector<std::string>* words, std::vector<IncludeDir>* searched) {
    for (std::size_t i = 0; i < words->size(); ++i) {
      std::string& w = (*words)[i];
      // None of the options is a prefix of another, so at most one matches a word and their order
      // does not matter.
      for (const char* option : kFolderOptions) {
        const std::size_t n = std::strlen(option);
        std::string folder;
        // The value stands in the next word. Stepping over it keeps it from being read as an
        // option itself. An option that is the last word has no value and is left unchanged.
        if (w == option && i + 1 < words->size()) {
          folder = (*words)[i + 1] = path((*words)[i + 1], true);
          // The value is attached, as in "-Iinc": what follows the option's n characters is the
          // folder.
          ++i;
        } else if (w.size() > n && w.compare(0, n, option) == 0) {
          folder = path(w.substr(n), true);
          w = option + folder;
        } else {
          continue;
        }
        // The other options are rewritten and recorded in the copy's sets, but only -I folders
        // enter the search list.
        if (std::strcmp(option, "-I") == 0) searched->push_back(searchedFolder(folder));
        break;
      }
    }
  }

 private:
  std::string directory_, prefix_;
  DatabaseCopy* copy_;
};

// Either `command` or `arguments` is filled; hasCommand tells which, so that the copy can write
// the entry back in the same form.
struct Entry {
  std::string directory, file;  // as the database has them
  bool hasCommand = false;
  std::string command;
  std::vector<std::string> arguments;
};

bool readEntries(const std::string& text, std::vector<Entry>* entries, std::string* why) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(why, std::string("is not JSON (") + e.what() + ")");
  }
  if (!doc.is_array()) return fail(why, "is not a compile database (a JSON array of entries)");
  // Counts from 1, for the messages only.
  std::size_t n = 0;
  for (const Json& e : doc) {
    ++n;
    const std::string at = "entry " + std::to_string(n);
    if (!e.is_object()) return fail(why, at + " is not an object");
    Entry entry;
    for (const char* field : {"directory", "file"}) {
      // Both fields must be non-empty strings; copyDatabase relies on this when it looks at their
      // first character.
      const auto f = e.find(field);
      if (f == e.end() || !f->is_string() || f->get<std::string>().empty())
        return fail(why, at + " has no \"" + field + "\"");
      (std::strcmp(field, "file") == 0 ? entry.file : entry.directory) = f->get<std::string>();
    }
    const auto args = e.find("arguments");
    const auto command = e.find("command");
    // "arguments" wins when an entry has both. If it is there but no array, "command" is tried
    // next.
    if (args != e.end() && args->is_array()) {
      for (const Json& a : *args) {
        if (!a.is_string())
          return fail(why, at + ": \"arguments\" holds a value that is no string");
        entry.arguments.push_back(a.get<std::string>());
      }
    } else if (command != e.end() && command->is_string()) {
      entry.hasCommand = true;
      entry.command = command->get<std::string>();
    } else {
      return fail(why, at + " has neither \"arguments\" nor \"command\"");
    }
    entries->push_back(entry);
  }
  return true;
}

// A path of the database as a message shows it: control characters (which the JSON may hold)
// as "?", so that nothing of it can steer a terminal.
std::string printable(std::string text) {
  // The cast matters where char is signed: without it the bytes of UTF-8 letters would be
  // negative, and so below the blank, and would be replaced as well.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) c = '?';
  return text;
}

// "build/db.json" gives "build"; a bare file name gives "", which stands for the top of the
// checkout.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The checkout's own folders and files, checked on disk.
struct Checkout {
  std::string real;  // the checkout's real path

  // The real path of checkout path `path` when it is of the kind asked for and lies inside.
  // Otherwise false with the reason.
  bool inside(const std::string& path, bool folder, std::string* why) const {
    const std::string shown = path.empty() ? std::string(kCheckoutDir) : kCheckoutPrefix + path;
    struct stat st {};
    // stat follows symbolic links, so a link passes as the kind of its target; where the target
    // lies is tested further down.
    if (::stat(shown.c_str(), &st) != 0)
      return fail(why, shown + ": " + std::strerror(errno) + " in the checkout");
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
      return fail(why, shown + " is not a " + (folder ? "folder" : "file"));
    // With a null buffer realpath allocates the result, which is copied and then freed before any
    // later return.
    char* resolved = ::realpath(shown.c_str(), nullptr);
    if (resolved == nullptr) return fail(why, shown + ": " + std::strerror(errno));
    const std::string r = resolved;
    std::free(resolved);
    // Equality covers the checkout folder itself. The slash keeps a sibling such as "/w/teskal2"
    // from passing for "/w/teskal".
    if (r != real && !startsWith(r, real + "/"))
      return fail(why, shown + " leads out of the checkout through a symbolic link (to " + r + ")");
    return true;
  }
};

}  // namespace

bool copyDatabase(const std::string& text, const std::string& database,
                  const std::vector<std::string>& includePaths,
                  const std::vector<std::string>& ownPrefixes,
                  const std::function<bool(const std::string&)>& isCheckoutFile, DatabaseCopy* copy,
                  std::string* why) {
  std::vector<Entry> entries;
  // *copy is reset only after the text has parsed, so a malformed database leaves it untouched.
  // When no entry is kept it is partly filled and its `json` is empty.
  if (!readEntries(text, &entries, why)) return false;
  *copy = DatabaseCopy{};
  copy->entries = entries.size();

  // The prefix most entries agree on: each votes for every ancestor of its file under which the
  // rest is a file of the checkout.
  std::map<std::string, std::size_t> votes;
  for (const Entry& e : entries) {
    // With both paths relative, the entry says nothing about where the checkout lay, and joined()
    // needs an absolute start.
    if (e.directory[0] != '/' && e.file[0] != '/') continue;
    const std::string file = joined(e.directory, e.file);
    // Walks the slashes from right to left. "/ci/src/a.c" asks for "a.c", "src/a.c" and
    // "ci/src/a.c", voting for "/ci/src", "/ci" and "/" where the checkout has that file. The walk
    // must stop at k == 0, since k - 1 would wrap round and start the search again from the end.
    for (std::size_t k = file.rfind('/'); k != std::string::npos;
         k = k == 0 ? std::string::npos : file.rfind('/', k - 1)) {
      if (isCheckoutFile(file.substr(k + 1))) ++votes[k == 0 ? "/" : file.substr(0, k)];
    }
  }
  std::string prefix;
  std::size_t best = 0;
  for (const auto& [candidate, count] : votes) {
    const auto own = [&](const std::string& p) {
      for (const std::string& o : ownPrefixes)
        if (p == o) return true;
      return false;
    };
    // If the checkout has both "a.c" and "lib/a.c", a single entry "/b/lib/a.c" gives "/b/lib" and
    // "/b" one vote each; "/b" wins as the shorter, unless only "/b/lib" is an own prefix.
    // Candidates equal in all three respects leave the first in the map's sorted order.
    const bool better =
        count > best ||
        (count == best && (own(candidate) > own(prefix) ||
                           (own(candidate) == own(prefix) && candidate.size() < prefix.size())));
    if (better) {
      prefix = candidate;
      best = count;
    }
  }
  // Entries with a relative directory (relative to the database's folder) lie in the checkout
  // as it is; with no prefix found, a root that no absolute path lies under stands for it.
  copy->prefix = prefix;
  const std::string root = prefix.empty() ? std::string("/\x01teskal") : prefix;
  // With prefix "/w" and database "build/db.json" this is "/w/build". An entry there with
  // directory "." and file "../a.c" resolves to "/w/a.c", hence to checkout path "a.c".
  const std::string databaseFolder = joined(root, folderOf(database));

  std::string out = "[\n";
  for (const Entry& e : entries) {
    const std::string directory = joined(databaseFolder, e.directory);
    const std::string file = joined(directory, e.file);
    std::string rest;
    // An empty rest means that the file is the checkout root itself, which cannot be a source.
    if (!underPrefix(file, root, &rest) || rest.empty() || !isCheckoutFile(rest)) {
      copy->skipped.push_back(e.file);
      continue;
    }
    // The rewriter gets the old directory: the entry's new one is ".", against which its relative
    // include folders would no longer resolve.
    EntryRewriter rewrite(directory, root, copy);
    Json entry = Json::object();
    entry["directory"] = ".";
    entry["file"] = kCheckoutPrefix + rest;
    std::vector<std::string> words = e.hasCommand ? commandWords(e.command) : e.arguments;
    EntryIncludes searched{rest, {}};
    rewrite.words(&words, &searched.dirs);
    // Added after the entry's own folders, both in the words and in the search list, so the two
    // agree in order.
    for (const std::string& p : includePaths) {
      words.push_back("-I" + (p.empty() ? std::string(kCheckoutDir) : kCheckoutPrefix + p));
      copy->includeDirs.insert(p);
      searched.dirs.push_back(IncludeDir{p, false});
    }
    copy->sources.push_back(searched);
    if (e.hasCommand) {
      std::string command;
      for (const std::string& w : words) command += (command.empty() ? "" : " ") + w;
      entry["command"] = command;
    } else {
      entry["arguments"] = words;
    }
    const std::string text = entry.dump();
    // The same text goes into the whole copy and into `copied`, so each recorded entry matches its
    // part of the file byte for byte. Its size stays 0 here, as this function does not read the
    // sources' sizes.
    out += (copy->kept++ == 0 ? "" : ",\n") + text;
    copy->copied.push_back(ScanSource{kCheckoutPrefix + rest, text, 0});
  }
  out += "\n]\n";
  // An empty array also ends here; the example is left out then, since there is no first entry.
  if (copy->kept == 0) {
    std::string example =
        entries.empty() ? "" : " (the first: " + printable(entries.front().file) + ")";
    return fail(why, "none of its " + std::to_string(entries.size()) +
                         " entries names a file of the checkout" + example +
                         "; was it written for this repository?");
  }
  copy->json = out;
  return true;
}

InputsStatus prepareScanInputs(const ScanOptions& options, ScanInputs* inputs, std::string* err) {
  ScanInputs in;
  Checkout checkout;
  char* real = ::realpath(kCheckoutDir, nullptr);
  if (real == nullptr) {
    *err = kCheckoutPrefix + ": " + std::strerror(errno);
    return InputsStatus::kFailed;
  }
  checkout.real = real;
  std::free(real);
  std::string why;
  // Holds `why` by reference and reads it when called, so the check that failed must have set it
  // beforehand.
  const auto refuse = [&](const char* setting, const std::string& fix) {
    *err = settingRefusal(setting, why + "; " + fix);
    return InputsStatus::kRefused;
  };

  for (const std::string& p : options.includePaths) {
    if (!checkout.inside(p, true, &why))
      return refuse("SCAN_INCLUDE_PATHS",
                    "name folders of the checkout, relative to it, in SCAN_INCLUDE_PATHS");
    in.includeDirs.push_back(IncludeDir{p, false});
  }
  if (!options.suppressionsFile.empty()) {
    std::string text;
    // The file is read only after the check has shown that it is a regular file inside the
    // checkout.
    if (!checkout.inside(options.suppressionsFile, false, &why) ||
        !readFile(checkoutPathArgument(options.suppressionsFile), &text, &why))
      return refuse("SCAN_SUPPRESSIONS_FILE",
                    "commit the suppressions file upstream, or correct SCAN_SUPPRESSIONS_FILE");
    // The contents go into the key, not just the name, so an edited suppressions file changes it.
    in.key += "suppressions " + text + "\n";
  }

  if (options.project.empty()) {
    // Removes the copy that an earlier run with a project may have left. Finding none is the
    // normal case and no failure.
    if (::unlink(kProjectCopy) != 0 && errno != ENOENT) {
      *err = std::string(kProjectCopy) + ": cannot remove it: " + std::strerror(errno);
      return InputsStatus::kFailed;
    }
  } else {
    const std::string shown = checkoutPathArgument(options.project);
    std::string text;
    const std::string fix =
        "commit the compile database upstream (CMake writes it with "
        "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON), or correct SCAN_PROJECT";
    if (!checkout.inside(options.project, false, &why) || !readFile(shown, &text, &why))
      return refuse("SCAN_PROJECT", fix);
    char cwd[PATH_MAX];
    // The two own paths can differ, for example when the checkout folder is a symbolic link. They
    // only break ties between prefixes, so a failing getcwd is tolerated.
    std::vector<std::string> own = {checkout.real};
    if (::getcwd(cwd, sizeof cwd) != nullptr) own.push_back(std::string(cwd) + "/" + kCheckoutDir);
    // Used as a plain yes or no, so the reason is dropped. It goes to the disk each time, for
    // every ancestor tried in the vote and again for the entries in the rewrite.
    const auto isCheckoutFile = [&](const std::string& path) {
      std::string ignored;
      return checkout.inside(path, false, &ignored);
    };
    DatabaseCopy copy;
    if (!copyDatabase(text, options.project, options.includePaths, own, isCheckoutFile, &copy,
                      &why)) {
      why = shown + ": " + why;
      return refuse("SCAN_PROJECT", fix);
    }
    if (!write(kProjectCopy, copy.json, err)) return InputsStatus::kFailed;
    in.key += "project " + copy.json;
    // Cppcheck takes no -I from its command line with a project: each entry's own count.
    in.includeDirs.clear();
    std::set<std::string> present;
    // The set is sorted, so the order of the entries does not affect these lines of the key.
    for (const std::string& d : copy.outsideDirs) {
      struct stat st {};
      const bool there = ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      in.includesOutside = in.includesOutside || there;
      if (there) present.insert(d);
      in.key += "outside " + d + (there ? " present\n" : " missing\n");
    }
    // A folder that is not there is searched in vain; one that comes changes the key.
    for (EntryIncludes& source : copy.sources) {
      std::vector<IncludeDir> kept;
      // Checkout folders stay without a test for existence; outside ones stay only if found above.
      // The search order is kept.
      for (const IncludeDir& d : source.dirs)
        if (!d.outside || present.count(d.path)) kept.push_back(d);
      source.dirs = kept;
    }
    in.sourceIncludes = copy.sources;
    in.projectEntries = copy.copied;
    for (ScanSource& e : in.projectEntries) {
      struct stat st {};
      // A source that cannot be read here keeps size 0; this does not fail the preparation.
      if (::stat(e.path.c_str(), &st) == 0) e.size = static_cast<std::uint64_t>(st.st_size);
    }
    in.note = "Cppcheck project: " + shown + ": " + std::to_string(copy.kept) + " of " +
              std::to_string(copy.entries) + " entries";
    if (!copy.prefix.empty())
      in.note += ", its paths under " + printable(copy.prefix) + " read as " + kCheckoutPrefix;
    if (!copy.skipped.empty()) {
      in.note += "; " + std::to_string(copy.skipped.size()) +
                 " left out, their files are not in the checkout:";
      // Names at most three files, so that a database with many foreign entries still gives a
      // short note.
      for (std::size_t i = 0; i < copy.skipped.size() && i < 3; ++i)
        in.note += (i == 0 ? " " : ", ") + printable(copy.skipped[i]);
      if (copy.skipped.size() > 3) in.note += ", ...";
    }
  }
  *inputs = in;
  return InputsStatus::kReady;
}
