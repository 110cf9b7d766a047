#include "scan_order.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <queue>
#include <set>
#include <sstream>

#include "checkout.h"
#include "file_io.h"
#include "process.h"

const char* const kScanTimesFile = ".scan-times";
const char* const kSourcesDatabase = ".scan-sources.json";
const char* const kOrderDatabase = ".scan-order.json";
const char* const kWholeProgramDatabase = ".scan-whole-program.json";
const char* const kWholeProgramBuildDir = ".scan-whole-program";
const char* const kPreprocessedDir = ".scan-preprocessed";

namespace {

const char kTimesHeader[] = "teskal scan times 1";

// What a replay of one file costs when none was measured: about 7 ms of one core on the bench's
// tree and on a large real one.
constexpr double kReplayGuess = 0.007;

bool fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Cppcheck 2.10's sources by name: the extension is what follows the path's last dot, wherever
// that stands; .c and .cl are C, .C and (in any case) .cpp .cxx .cc .c++ .tpp .txx .ipp .ixx
// C++. Headers are not listed.
bool isSourceName(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = path.substr(dot);
  if (ext == ".c" || ext == ".cl" || ext == ".C") return true;
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::set<std::string> kCpp = {".cpp", ".cxx", ".cc",  ".c++",
                                             ".tpp", ".txx", ".ipp", ".ixx"};
  return kCpp.count(lower) > 0;
}

// Cppcheck 2.10's -i: a folder (one that was a folder when Cppcheck started, written with a
// trailing slash) excludes the files under it, and under any folder of that path further down;
// anything else excludes the paths that end with it.
bool excluded(const std::string& path, const std::vector<std::string>& excludes) {
  for (const std::string& ex : excludes) {
    if (endsWith(ex, "/")) {
      const std::string folder =
          endsWith(path, "/") ? path : path.substr(0, path.find_last_of('/') + 1);
      if (ex.size() > folder.size()) continue;
      if (folder.compare(0, ex.size(), ex) == 0) return true;
      if (folder.find("/" + ex) != std::string::npos) return true;
    } else {
      if (ex.size() > path.size()) continue;
      if (path.compare(path.size() - ex.size(), ex.size(), ex) == 0) return true;
    }
  }
  return false;
}

// Cppcheck 2.10's walk of a folder: every entry but . and .., hidden ones too; a folder by the
// directory entry's type (a link to a folder is no folder, and is listed as a file when its name
// is a source's), by stat() where the file system does not say.
bool walk(const std::string& dir, const std::vector<std::string>& excludes,
          std::vector<ScanSource>* out, std::string* why) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail(why, dir + ": " + std::strerror(errno));
  bool ok = true;
  while (ok) {
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) ok = fail(why, dir + ": " + std::strerror(errno));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + e->d_name;
    const bool folder = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && isDirectory(path));
    if (folder) {
      if (!excluded(path, excludes)) ok = walk(path, excludes, out, why);
      continue;
    }
    if (!isSourceName(path) || excluded(path, excludes)) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
      ok = fail(why, path + ": " + std::strerror(errno) +
                         " (a link that leads nowhere: Cppcheck stops its listing there)");
    else if (!S_ISREG(st.st_mode))
      ok = fail(why, path + " is no regular file");
    else
      out->push_back(ScanSource{path, "", static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(d);
  return ok;
}

// Where Cppcheck looks for a library's NAME.cfg, in its order: the working directory, beside
// the program, its cfg/ folder, then the folder it was built to read its files from.
std::vector<std::string> libraryPlaces(const std::string& name) {
  std::vector<std::string> places = {name + ".cfg"};
  std::string program = exec("command -v cppcheck 2>/dev/null");
  program = program.substr(0, program.find('\n'));
  std::vector<std::string> dirs;
  if (!program.empty()) {
    dirs.push_back(program.substr(0, program.rfind('/')));
    char* real = ::realpath(program.c_str(), nullptr);
    if (real != nullptr) {
      const std::string r = real;
      std::free(real);
      dirs.push_back(r.substr(0, r.rfind('/')));
    }
  }
  for (const std::string& d : dirs) {
    places.push_back(d + "/" + name + ".cfg");
    places.push_back(d + "/cfg/" + name + ".cfg");
    places.push_back(d + "/../share/cppcheck/cfg/" + name + ".cfg");
    places.push_back(d + "/../lib/cppcheck/cfg/" + name + ".cfg");
  }
  for (const char* d : {"/usr/share/cppcheck", "/usr/lib/cppcheck",
                        "/usr/lib/x86_64-linux-gnu/cppcheck", "/usr/lib/aarch64-linux-gnu/cppcheck",
                        "/usr/local/share/cppcheck", "/usr/local/lib/cppcheck"})
    places.push_back(std::string(d) + "/cfg/" + name + ".cfg");
  return places;
}

// False with *why when a library Cppcheck loads (std, and SCAN_LIBRARIES') brings markup files
// or cannot be found where Cppcheck looks.
bool librariesWithoutMarkup(const std::vector<std::string>& libraries, std::string* why) {
  std::vector<std::string> names = {"std"};
  names.insert(names.end(), libraries.begin(), libraries.end());
  for (const std::string& name : names) {
    std::string text;
    bool found = false;
    for (const std::string& place : libraryPlaces(name))
      if (readFile(place, &text)) {
        found = true;
        break;
      }
    if (!found) return fail(why, "Cppcheck's library " + name + " is not where this check looks");
    if (text.find("<markup") != std::string::npos)
      return fail(why, "Cppcheck's library " + name +
                           " has Cppcheck list markup files too, which a compile database does "
                           "not");
  }
  return true;
}

// The defines of the scan in command-line order, as an entry's flags; false for one that a
// compile database would read otherwise than the command line (Cppcheck takes ; as the end of
// a define there, a backslash as an escape, and a quote or a $ or % variable as its own).
bool defineFlags(const ScanOptions& options, std::string* flags, std::string* why) {
  std::istringstream fixed(kFixedScanArguments);
  std::vector<std::string> words;
  for (std::string w; fixed >> w;) words.push_back(w);
  words.insert(words.end(), options.extra.begin(), options.extra.end());
  for (const std::string& w : words) {
    if (w.compare(0, 2, "-D") != 0) continue;
    if (w.find_first_of(";\\\"'%$ \t") != std::string::npos)
      return fail(why, "SCAN_OPTIONS: " + w + " would read otherwise from a compile database");
    *flags += " " + w;
  }
  return true;
}

bool printable(const std::string& path) {
  for (unsigned char c : path)
    if (c < ' ' || c == 0x7f || c == '\\') return false;
  return true;
}

}  // namespace

bool listCheckoutSources(const ScanOptions& options, std::vector<ScanSource>* sources,
                         std::string* why) {
  std::vector<std::string> excludes;
  for (const std::string& p : options.excludes) {
    std::string ex = checkoutPathArgument(p);
    if (ex.find_first_of("\"\\") != std::string::npos)
      return fail(why, "SCAN_EXCLUDE: " + ex +
                           " holds a quote or a backslash, which Cppcheck "
                           "takes as its own");
    if (isDirectory(ex)) ex += "/";
    excludes.push_back(ex);
  }
  if (!librariesWithoutMarkup(options.libraries, why)) return false;
  std::string command = "c++";
  if (!defineFlags(options, &command, why)) return false;
  for (const std::string& p : options.includePaths) command += " -I" + checkoutPathArgument(p);

  std::vector<ScanSource> found;
  if (!walk(kCheckoutDir, excludes, &found, why)) return false;
  if (found.empty()) return fail(why, "the checkout has no source Cppcheck would check");
  std::sort(found.begin(), found.end(),
            [](const ScanSource& a, const ScanSource& b) { return a.path < b.path; });
  for (ScanSource& s : found) {
    if (!printable(s.path))
      return fail(why,
                  "a name holds a backslash or a control character, which Cppcheck reads "
                  "otherwise from a compile database");
    nlohmann::ordered_json entry = {{"directory", "."}, {"file", s.path}, {"command", command}};
    try {
      s.entry = entry.dump();
    } catch (const nlohmann::json::exception&) {
      return fail(why, "a name is not UTF-8, which a compile database must be");
    }
  }
  *sources = found;
  return true;
}

std::string databaseText(const std::vector<ScanSource>& sources,
                         const std::vector<std::size_t>& order) {
  std::string text = "[\n";
  for (std::size_t k = 0; k < order.size(); ++k)
    text += (k == 0 ? "" : ",\n") + sources[order[k]].entry;
  return text + "\n]\n";
}

ScanTimes readScanTimes() {
  ScanTimes times;
  std::string text;
  if (!readFile(kScanTimesFile, &text)) return times;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kTimesHeader) return times;
  const std::string input = "whole-program\t";
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    char* end = nullptr;
    if (line.compare(0, 7, "replay ") == 0) {
      times.replaySeconds = std::strtod(line.c_str() + 7, &end);
    } else if (line.compare(0, input.size(), input) == 0) {
      times.wholeProgram.insert(line.substr(input.size()));
    } else if (tab != std::string::npos) {
      const double s = std::strtod(line.c_str(), &end);
      if (end == line.c_str() + tab && s >= 0) times.seconds[line.substr(tab + 1)] = s;
    }
  }
  return times;
}

bool writeScanTimes(const ScanTimes& times, std::string* err) {
  std::ostringstream out;
  out.precision(6);
  out << kTimesHeader << "\nreplay " << std::fixed << times.replaySeconds << "\n";
  const auto fits = [](const std::string& path) {
    return path.find_first_of("\t\n") == std::string::npos;
  };
  for (const std::string& path : times.wholeProgram)
    if (fits(path)) out << "whole-program\t" << path << "\n";
  for (const auto& [path, seconds] : times.seconds)
    if (fits(path)) out << seconds << "\t" << path << "\n";
  return write(kScanTimesFile, out.str(), err);
}

bool keepsOrderOf(const std::vector<std::size_t>& order, const std::vector<bool>& feeds) {
  std::size_t last = 0;
  bool first = true;
  for (const std::size_t i : order) {
    if (!feeds[i]) continue;
    if (!first && i < last) return false;
    last = i;
    first = false;
  }
  return true;
}

OrderPlan planOrder(const std::vector<ScanSource>& sources, const std::vector<bool>& analyse,
                    const ScanTimes& times, int jobs) {
  OrderPlan plan;
  const std::size_t n = sources.size();
  double timed = 0, timedBytes = 0;
  std::size_t known = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto t = times.seconds.find(sources[i].path);
    if (t == times.seconds.end() || !analyse[i]) continue;
    timed += t->second;
    timedBytes += static_cast<double>(sources[i].size);
    ++known;
  }
  const bool seconds = known > 0 && timed > 0 && timedBytes > 0;
  plan.timed = seconds;
  const double perByte = seconds ? timed / timedBytes : 1;
  // A source the build directory replays costs its preprocessing (a measured time holds it).
  const double replay = !seconds ? 0 : times.replaySeconds > 0 ? times.replaySeconds : kReplayGuess;
  std::vector<double> cost(n);
  std::vector<bool> feeds(n);
  std::size_t analysed = 0, fed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto t = times.seconds.find(sources[i].path);
    if (!analyse[i])
      cost[i] = replay;
    else
      cost[i] = t != times.seconds.end() && seconds
                    ? t->second
                    : static_cast<double>(sources[i].size) * perByte;
    analysed += analyse[i] ? 1 : 0;
    feeds[i] = times.wholeProgram.count(sources[i].path) > 0;
    fed += feeds[i] ? 1 : 0;
  }
  plan.basis = !seconds ? "by size"
               : known == analysed
                   ? "by the last scan's times"
                   : "by the last scan's times (" + std::to_string(analysed - known) +
                         " of the sources analysed today by size)";

  const auto end = [&](const std::vector<std::size_t>& order) {
    std::priority_queue<double, std::vector<double>, std::greater<double>> free;
    for (int j = 0; j < std::max(jobs, 1); ++j) free.push(0);
    double last = 0;
    for (const std::size_t i : order) {
      const double t = free.top() + cost[i];
      free.pop();
      free.push(t);
      last = std::max(last, t);
    }
    return last;
  };
  std::vector<std::size_t> plain(n), longest(n);
  for (std::size_t i = 0; i < n; ++i) plain[i] = longest[i] = i;
  std::stable_sort(longest.begin(), longest.end(), [&](std::size_t a, std::size_t b) {
    if (analyse[a] != analyse[b]) return static_cast<bool>(analyse[a]);
    return cost[a] > cost[b];
  });
  // The same, with the sources that fed the whole-program checks first, in their plain order.
  std::vector<std::size_t> feedsFirst;
  for (std::size_t i = 0; i < n; ++i)
    if (feeds[i]) feedsFirst.push_back(i);
  for (const std::size_t i : longest)
    if (!feeds[i]) feedsFirst.push_back(i);
  // Checking the sources that feed them again, in the plain order, costs a replay of each.
  const double rounds = std::ceil(static_cast<double>(fed) / std::max(jobs, 1));
  const double again = keepsOrderOf(longest, feeds) ? 0 : rounds * replay + replay;
  plan.plainEnd = end(plain);
  const double longestEnd = end(longest) + again, feedsFirstEnd = end(feedsFirst);
  const bool ahead = feedsFirstEnd <= longestEnd;
  plan.orderedEnd = ahead ? feedsFirstEnd : longestEnd;
  const std::vector<std::size_t>& best = ahead ? feedsFirst : longest;
  plan.reordered = best != plain && plan.orderedEnd < 0.95 * plan.plainEnd;
  plan.order = plan.reordered ? best : plain;
  plan.ahead = plan.reordered && ahead ? fed : 0;
  return plan;
}

double wallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int runTimed(const std::string& command, std::map<std::string, double>* began) {
  std::cout.flush();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char* buffer = nullptr;
  std::size_t size = 0;
  ssize_t got;
  const std::string start = "Checking ", dots = " ...";
  while ((got = ::getline(&buffer, &size, pipe)) > 0) {
    const double now = wallClock();
    std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
    std::fflush(stdout);
    std::string line(buffer, static_cast<std::size_t>(got));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.compare(0, start.size(), start) == 0 && endsWith(line, dots) &&
        line.size() > start.size() + dots.size())
      began->emplace(line.substr(start.size(), line.size() - start.size() - dots.size()), now);
  }
  std::free(buffer);
  return ::pclose(pipe);
}
