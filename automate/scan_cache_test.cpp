// Tests for the fast scan settings. They use the real git and the real Cppcheck: the faults
// they guard against (results replayed at a moved file's old path, at lines a comment shifted,
// whole-program checks left out) only show with Cppcheck's own build directory.
#include "scan_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "automate.h"
#include "process.h"
#include "testing/test_util.h"

namespace {

const std::string kAutomate = AUTOMATE_BIN;

// The attribute `name` of the tag that starts at `from` in `text`.
std::string attribute(const std::string& text, std::size_t from, const std::string& name) {
  const std::size_t end = text.find('>', from);
  const std::size_t at = text.find(" " + name + "=\"", from);
  if (at == std::string::npos || at > end) return "";
  const std::size_t value = at + name.size() + 3;
  return text.substr(value, text.find('"', value) - value);
}

// A report's defects as file|line|id|severity|msg, the file and line of the first location.
std::multiset<std::string> defects(const std::string& report) {
  std::multiset<std::string> out;
  for (std::size_t at = report.find("<error "); at != std::string::npos;
       at = report.find("<error ", at + 1)) {
    const std::size_t close = report.find('>', at);
    const bool empty = close != std::string::npos && report[close - 1] == '/';
    const std::size_t location = report.find("<location ", at);
    const std::size_t next = report.find("<error ", at + 1);
    const bool located = !empty && location != std::string::npos && location < next;
    out.insert(
        (located ? attribute(report, location, "file") + "|" + attribute(report, location, "line")
                 : std::string("|")) +
        "|" + attribute(report, at, "id") + "|" + attribute(report, at, "severity") + "|" +
        attribute(report, at, "msg"));
  }
  return out;
}

// What one multiset has that the other lacks, for a failure message.
std::string difference(const std::multiset<std::string>& want,
                       const std::multiset<std::string>& got) {
  std::ostringstream out;
  std::multiset<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                      std::inserter(extra, extra.end()));
  for (const std::string& m : missing) out << "\n  missing " << m;
  for (const std::string& e : extra) out << "\n  extra   " << e;
  return out.str();
}

// Where two reports part, for a failure message: their first differing line, and the defects one
// has that the other lacks.
std::string howTheyDiffer(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  int n = 1;
  while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++n;
  return "\n  first difference at line " + std::to_string(n) + ":\n  want " + la + "\n  got  " +
         lb + difference(defects(want), defects(got));
}

void makeExecutable(const std::string& path, const std::string& text) {
  spit(path, text);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

// Content and modification time of each analysis file (NAME.aN) in a build directory, to
// tell which sources Cppcheck analysed again: it leaves the file of a reused one untouched.
std::map<std::string, std::string> analysisFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  const RunResult r = run("cd " + shellQuote(dir) + " 2>/dev/null && ls -A");
  std::istringstream names(r.out);
  for (std::string name; std::getline(names, name);) {
    const std::size_t dot = name.rfind(".a");
    if (dot == std::string::npos || dot + 2 >= name.size() ||
        name.find_first_not_of("0123456789", dot + 2) != std::string::npos)
      continue;
    struct stat st {};
    stat((dir + "/" + name).c_str(), &st);
    files[name] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                  " " + slurp(dir + "/" + name);
  }
  return files;
}

std::set<std::string> touched(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
  std::set<std::string> names;
  for (const auto& [name, state] : after) {
    const auto was = before.find(name);
    if (was == before.end() || was->second != state) names.insert(name);
  }
  return names;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// ---------------------------------------------------------------------------------------
// Whole runs of automate over a history, one commit a day, in one working directory per
// variant of the settings; every variant's report must be the plain scan's.

class ScanHistoryTest : public TempDirTest {
 protected:
  struct Variant {
    std::string name, env;
  };

  void SetUp() override {
    root_ = dir_.path();
    bin_ = root_ + "/bin";
    up_ = root_ + "/up";
    url_ = root_ + "/teskal.git";
    ASSERT_EQ(system(("mkdir -p " + shellQuote(bin_)).c_str()), 0);
    // The comparison scripts are not what these tests look at.
    makeExecutable(bin_ + "/scl", "#!/bin/sh\nexit 0\n");
    git(".", "init -q up");
  }

  void commit(const std::string& message) {
    git(up_, "add -A");
    git(up_, "commit -q -m " + shellQuote(message));
  }

  void publish() {
    if (run("test -d " + shellQuote(url_)).status != 0) {
      git(".", "clone -q --bare up teskal.git");
      git(up_, "remote add origin " + shellQuote(url_));
    }
    git(up_, "push -q origin main");
  }

  std::string work(const Variant& v) { return root_ + "/" + v.name; }

  // `path` goes in front of PATH; `prefix` in front of the program (setpriv, say). Every
  // variant runs with the scan options of options_ besides its own settings.
  RunResult automate(const Variant& v, const std::string& path = "",
                     const std::string& prefix = "") {
    run("mkdir -p " + shellQuote(work(v)));
    return run("cd " + shellQuote(work(v)) + " && env " + unsetSettings("SCAN_") + " PATH=" +
               shellQuote((path.empty() ? "" : path + ":") + bin_ + ":" + getenv("PATH")) +
               " REPO_CLONE_URL=" + shellQuote(url_) + " " + options_ + " " + v.env + " " + prefix +
               " " + shellQuote(kAutomate) + " 2>" + shellQuote(root_ + "/" + v.name + ".stderr"));
  }

  std::multiset<std::string> report(const Variant& v) { return defects(text(v)); }
  std::string text(const Variant& v) { return slurp(work(v) + "/Defectsnew.xml"); }

  std::string root_, bin_, up_, url_;
  std::string options_;  // NAME=VALUE words, quoted
};

// A compile database entry as CMake writes it for `file` of a checkout at `root`, built in
// root/build.
std::string databaseEntry(const std::string& root, const std::string& file,
                          const std::string& flags) {
  return "{\"directory\": \"" + root + "/build\", \"command\": \"/usr/bin/c++ " + flags +
         " -o CMakeFiles/x.dir/" + file + ".o -c " + root + "/" + file + "\", \"file\": \"" + root +
         "/" + file + "\"}";
}

std::string database(const std::vector<std::string>& entries) {
  std::string text = "[\n";
  for (const std::string& e : entries) text += (text.size() > 2 ? ",\n" : "") + e;
  return text + "\n]\n";
}

const std::string kShared =
    "#pragma once\n"
    "int readit(int *q);\n"
    "inline int pick() { int a[2] = {0, 1}; return a[2]; }\n";
const std::string kConfDefect = "inline int conf() { int *p = nullptr; return *p; }\n";
const std::string kTop =
    "int top() {\n"
    "  char *c = new char[4];\n"
    "  delete c;\n"
    "  return 0;\n"
    "}\n";

TEST_F(ScanHistoryTest, EveryVariantReportsWhatThePlainScanReports) {
  spit(up_ + "/inc/shared.h", kShared);
  spit(up_ + "/src/reader.cpp",
       "#include \"../inc/shared.h\"\nint readit(int *q) { return *q; }\n");
  spit(up_ + "/src/caller.cpp",
       "#include \"../inc/shared.h\"\n"
       "int nullcall() { return readit(nullptr); }\n"
       "int uninitcall() { int v; return readit(&v); }\n");
  spit(up_ + "/src/another.cpp",
       "#include \"../inc/shared.h\"\nint another() { return readit(nullptr); }\n");
  spit(up_ + "/db/bench.cpp",
       "#include \"../inc/shared.h\"\nint bench() { int *p = nullptr; return *p + pick(); }\n");
  spit(up_ + "/src/top.cpp", kTop);
  spit(up_ + "/src/alone.cpp", "int alone(int n) {\n  int a[3];\n  a[0] = n;\n  return a[3];\n}\n");
  commit("start");
  publish();

  const std::string bd = root_ + "/build dir";
  const std::string both = root_ + "/both dir";
  const Variant plain{"plain", ""};
  const std::vector<Variant> fast = {
      {"jobs", "SCAN_JOBS=3"},
      {"build", "SCAN_BUILD_DIR=" + shellQuote(bd)},
      {"both", "SCAN_JOBS=auto SCAN_BUILD_DIR=" + shellQuote(both)},
  };
  const auto inEveryCheckout = [&](const std::string& command) {
    for (const Variant& v : {plain, fast[0], fast[1], fast[2]})
      ASSERT_EQ(run("cd " + shellQuote(work(v) + "/teskal") + " && " + command).status, 0);
  };

  // A compile database as CMake wrote it on another machine, in a build folder of a checkout
  // at /home/ci/teskal.
  const std::string ci = "/home/ci/teskal";
  const auto commitDatabase = [&](const std::string& featureFlag, const std::string& more,
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> entries = {
        databaseEntry(ci, "src/reader.cpp", "-DNDEBUG"),
        databaseEntry(ci, "src/another.cpp", "-DNDEBUG"),
        databaseEntry(ci, "src/alone.cpp", "-DNDEBUG"),
        databaseEntry(ci, "src/sized.cpp", "-I" + ci + "/conf" + more),
        databaseEntry(ci, "src/feature.cpp", featureFlag)};
    for (const std::string& e : extra) entries.push_back(databaseEntry(ci, e, "-DNDEBUG"));
    spit(up_ + "/compile_commands.json", database(entries));
    commit("database " + featureFlag + more + std::to_string(extra.size()));
    publish();
  };
  // reader.cpp with or without a cppcheck-suppress comment for its whole-program finding.
  const auto commitReader = [&](bool suppressed, const std::string& message) {
    spit(up_ + "/src/reader.cpp",
         std::string("#include \"../inc/shared.h\"\n") +
             (suppressed ? "// cppcheck-suppress ctunullpointer\n" : "") +
             "int readit(int *q) { return *q; }\nint more() { return 1; }\n");
    commit(message);
    publish();
  };
  // A header with a byte the tokenizer does not take, and two sources that include it.
  const auto spitStrayHeader = [&] {
    spit(up_ + "/inc/stray.h", "int \xfe();\n");
    spit(up_ + "/src/s1.cpp", "#include \"../inc/stray.h\"\nint s1() { return 1; }\n");
    spit(up_ + "/src/s2.cpp", "#include \"../inc/stray.h\"\nint s2() { return 2; }\n");
  };
  const std::string include = "SCAN_INCLUDE_PATHS=early:conf";
  const std::string project = "SCAN_PROJECT=compile_commands.json";
  const std::string suppressions = project + " SCAN_SUPPRESSIONS_FILE=tools/suppressions.txt";

  // One day each: what changes, then which analysis files the build directory makes anew ("*":
  // all of them), the scan options that every variant runs with that day, a defect the plain
  // scan shows that day because of them ("!" in front: does not show), and what every other
  // variant says (on standard output; "automate:..." on standard error, which is else silent).
  const std::set<std::string> all = {"*"};
  const struct Day {
    std::string what;
    std::function<void()> change;
    std::set<std::string> analysed;
    std::string options = "", shows = "", says = "";
  } days[] = {
      {"first day",
       [] {},
       {"alone.a1", "another.a1", "bench.a1", "caller.a1", "reader.a1", "top.a1"}},
      {"a file moved, content unchanged",
       [&] {
         git(up_, "mv db benchmarks");
         commit("move");
         publish();
       },
       {"bench.a1"}},
      {"two comment lines at the top of a file",
       [&] {
         spit(up_ + "/src/top.cpp", "// Top.\n// Moved down by two lines.\n" + kTop);
         commit("comment");
         publish();
       },
       {"top.a1"}},
      {"comment lines at the top of a header, which only shifts its lines",
       [&] {
         spit(up_ + "/inc/shared.h", "// Shared.\n// Declarations.\n" + kShared);
         commit("header comment");
         publish();
       },
       {"another.a1", "bench.a1", "caller.a1", "reader.a1"}},
      {"a function and one of its two callers edited",
       [&] {
         spit(up_ + "/src/reader.cpp",
              slurp(up_ + "/src/reader.cpp") + "int more() { return 1; }\n");
         spit(up_ + "/src/caller.cpp",
              slurp(up_ + "/src/caller.cpp") + "int most() { return 2; }\n");
         commit("edits");
         publish();
       },
       {"caller.a1", "reader.a1"}},
      // Several jobs do not pass the comments on to the whole-program checks: the plain scan
      // makes the report then.
      {"a cppcheck-suppress comment for a whole-program finding",
       [&] { commitReader(true, "suppress inline"); },
       {"reader.a1"},
       "",
       "!|ctunullpointer|",
       "scanning again as a plain scan does"},
      {"that comment gone",
       [&] { commitReader(false, "unsuppress"); },
       {"reader.a1"},
       "",
       "|ctunullpointer|"},
      {"a header gains a defect; a copy of top.cpp takes top.cpp's place in the numbering",
       [&] {
         spit(up_ + "/inc/shared.h", "// Shared.\n// Declarations.\n" + kShared +
                                         "inline int worse() { int *p = nullptr; return *p; }\n");
         spit(up_ + "/app/top.cpp", "// Top.\n// Moved down by two lines.\n" + kTop);
         commit("header defect, copy");
         publish();
       },
       {"another.a1", "bench.a1", "caller.a1", "reader.a1", "top.a1", "top.a3"}},
      {"the callers of the whole-program checks deleted",
       [&] {
         git(up_, "rm -q src/caller.cpp");
         commit("delete");
         publish();
       },
       {}},
      {"an edit in the checkout itself, not committed",
       [&] { inEveryCheckout("sed -i '1i // local' src/alone.cpp"); },
       {"alone.a1"}},
      {"that edit undone",
       [&] { inEveryCheckout("git checkout -q -- src/alone.cpp"); },
       {"alone.a1"}},
      // A check the tokenizer stops before the analysis leaves no analysis file: its error is
      // placed by its location. What a header's preprocessing reports, every source that includes
      // it reports (stopped or not), in no analysis file: the preprocessing of the sources alone,
      // in the plain order, tells which reports it first.
      {"a source with a byte the tokenizer does not take",
       [&] {
         spit(up_ + "/src/stray.cpp", "int fine() { return 1; }\nint \xff() { return 2; }\n");
         commit("stray byte");
         publish();
       },
       {},
       "",
       "teskal/src/stray.cpp|2|syntaxError|"},
      {"a header with such a byte, included by two sources",
       [&] {
         spitStrayHeader();
         commit("stray header");
         publish();
       },
       {},
       "",
       "teskal/inc/stray.h|1|",
       "Cppcheck preprocessing: "},
      {"both mended",
       [&] {
         git(up_, "rm -q src/stray.cpp inc/stray.h src/s1.cpp src/s2.cpp");
         commit("mended");
         publish();
       },
       {}},
      {"a header whose comment reads as a malformed suppression, read by two sources whose "
       "checks go on",
       [&] {
         spit(up_ + "/inc/notes.h", "// cppcheck-suppress comment of the day\nint notes();\n");
         spit(up_ + "/src/n1.cpp",
              "#include \"../inc/notes.h\"\nint n1() { int *p = nullptr; return *p; }\n");
         spit(up_ + "/src/n2.cpp", "#include \"../inc/notes.h\"\nint n2() { return notes(); }\n");
         commit("notes");
         publish();
       },
       {"n1.a1", "n2.a1"},
       "",
       "teskal/inc/notes.h|1|preprocessorErrorDirective|",
       "Cppcheck preprocessing: "},
      {"that header and its sources gone",
       [&] {
         git(up_, "rm -q inc/notes.h src/n1.cpp src/n2.cpp");
         commit("notes gone");
         publish();
       },
       {}},
      // What a source reads is found as Cppcheck finds it, not by file name.
      {"headers of one name in two folders, a quoted include from another folder, tests of "
       "__has_include",
       [&] {
         spit(up_ + "/x/config.h", "#define LIMIT 2\n");
         spit(up_ + "/y/config.h", "#define LIMIT 3\n");
         spit(up_ + "/x/xa.cpp",
              "#include \"config.h\"\nint xa() { int a[2]; a[0] = 0; return a[LIMIT]; }\n");
         spit(up_ + "/y/yb.cpp",
              "#include \"config.h\"\nint yb() { int b[3]; b[0] = 0; return b[LIMIT]; }\n");
         spit(up_ + "/app/util/names.h", "#define N 4\n");
         spit(up_ + "/lib/util/names.h", "#define N 5\n");
         spit(up_ + "/app/use.cpp",
              "#include \"util/names.h\"\nint use() { int c[4]; c[0] = 0; return c[N]; }\n");
         // A guard as gtest.h has it, and a test of a header that is not there yet.
         spit(up_ + "/g/guard.cpp",
              "#if defined(__has_include) && !__has_include(<tuple>)\n#define NO_TUPLE 1\n#endif\n"
              "#if __has_include(\"opt.h\")\n#define IDX 2\n#else\n#define IDX 1\n#endif\n"
              "int guard() { int a[2]; a[0] = 0; return a[IDX]; }\n");
         commit("same names");
         publish();
       },
       {"guard.a1", "use.a1", "xa.a1", "yb.a1"},
       "",
       "teskal/y/yb.cpp|2|arrayIndexOutOfBounds|"},
      {"one of the two headers of one name changes",
       [&] {
         spit(up_ + "/x/config.h", "#define LIMIT 4\n");
         commit("x config");
         publish();
       },
       {"xa.a1"}},
      {"a header of the same name and spelling in a folder nothing searches",
       [&] {
         spit(up_ + "/lib/util/names.h", "#define N 6\n");
         commit("lib names");
         publish();
       },
       {}},
      {"the header the quoted include from another folder reads",
       [&] {
         spit(up_ + "/app/util/names.h", "#define N 7\n");
         commit("app names");
         publish();
       },
       {"use.a1"}},
      {"a header that a __has_include asks for, added where it is not looked for",
       [&] {
         spit(up_ + "/x/opt.h", "#define OPT 1\n");
         commit("opt elsewhere");
         publish();
       },
       {}},
      {"that header added beside the file that asks",
       [&] {
         spit(up_ + "/g/opt.h", "#define OPT 1\n");
         commit("opt beside");
         publish();
       },
       {"guard.a1"},
       "",
       "teskal/g/guard.cpp|9|arrayIndexOutOfBounds|"},
      // The scan options: each change of one, or of a file one names, empties the directory;
      // between such days it is reused as before.
      {"include paths (SCAN_INCLUDE_PATHS), and a source whose defect needs one",
       [&] {
         spit(up_ + "/early/README", "Headers that take precedence over conf/.\n");
         spit(up_ + "/conf/conf.h", "#define SIZE 2\n");
         spit(up_ + "/src/sized.cpp",
              "#include <conf.h>\nint sized() { int a[SIZE]; a[0] = 0; return a[SIZE]; }\n");
         commit("sized");
         publish();
       },
       all, include, "teskal/src/sized.cpp|2|arrayIndexOutOfBounds|"},
      {"the same options, nothing changed", [] {}, {}, include},
      {"the header found through the include path changes",
       [&] {
         spit(up_ + "/conf/conf.h", "// Sizes.\n#define SIZE 2\n" + kConfDefect);
         commit("conf comment");
         publish();
       },
       {"sized.a1"},
       include},
      {"a header of that name elsewhere, in no folder searched",
       [&] {
         spit(up_ + "/src/conf.h", "#define SIZE 9\n");
         commit("conf elsewhere");
         publish();
       },
       {},
       include},
      // The same text at another path: Cppcheck's own check of the tokens would replay the
      // defect at conf/conf.h.
      {"a copy of that header added in the folder searched first shadows it",
       [&] {
         spit(up_ + "/early/conf.h", slurp(up_ + "/conf/conf.h"));
         commit("early conf");
         publish();
       },
       {"sized.a1"},
       include,
       "teskal/early/conf.h|3|nullPointer|"},
      {"that copy removed: the one further on is read again",
       [&] {
         git(up_, "rm -q early/conf.h");
         commit("early conf gone");
         publish();
       },
       {"sized.a1"},
       include,
       "teskal/conf/conf.h|3|nullPointer|"},
      {"a compile database from another machine (SCAN_PROJECT), with a define",
       [&] {
         spit(up_ + "/src/feature.cpp",
              "#ifdef FEATURE_X\nint feature() { int *p = nullptr; return *p; }\n#endif\n");
         commitDatabase("-DFEATURE_X", "");
       },
       all, project, "teskal/src/feature.cpp|2|nullPointer|"},
      {"a source the database lists changes",
       [&] {
         spit(up_ + "/src/alone.cpp", slurp(up_ + "/src/alone.cpp") + "int more() { return 3; }\n");
         commit("alone more");
         publish();
       },
       {"alone.a1"},
       project,
       "!teskal/benchmarks/bench.cpp|"},
      {"the database's define changes", [&] { commitDatabase("-DFEATURE_Y", ""); }, all, project,
       "!teskal/src/feature.cpp|"},
      {"an include folder outside the checkout in the database, after the checkout's",
       [&] {
         spit(up_ + "/src/sized.cpp", "#include <alloca.h>\n" + slurp(up_ + "/src/sized.cpp"));
         commitDatabase("-DFEATURE_Y", " -I/usr/include");
       },
       all, project},
      // No commit shows what changes there: what can read from it is analysed again every day
      // (sized.cpp's <alloca.h>, which conf/ does not have; its <conf.h> is found in conf/
      // before /usr/include is searched, and the others' "../inc/shared.h" beside them).
      {"the same, nothing changed", [] {}, {"sized.a1"}, project},
      // What cannot be put into the database's order is made by one job over an empty build
      // directory, Cppcheck's plain scan of a database; a header's preprocessing, as for the
      // checkout.
      {"a cppcheck-suppress comment for the whole-program finding, with SCAN_PROJECT",
       [&] { commitReader(true, "suppress inline again"); },
       {"reader.a1", "sized.a1"},
       project,
       "!|ctunullpointer|",
       "scanning again as a plain scan does"},
      {"that comment gone, with SCAN_PROJECT",
       [&] { commitReader(false, "unsuppress again"); },
       {"reader.a1", "sized.a1"},
       project,
       "|ctunullpointer|"},
      // The database lists s2.cpp before s1.cpp: s2.cpp owns the header's error.
      {"a header with a byte the tokenizer does not take, read by two entries of the database",
       [&] {
         spitStrayHeader();
         commitDatabase("-DFEATURE_Y", " -I/usr/include", {"src/s2.cpp", "src/s1.cpp"});
       },
       all, project, "teskal/inc/stray.h|1|", "Cppcheck preprocessing: "},
      {"that header and its entries gone",
       [&] {
         git(up_, "rm -q inc/stray.h src/s1.cpp src/s2.cpp");
         commitDatabase("-DFEATURE_Y", " -I/usr/include");
       },
       all, project},
      {"a suppressions file (SCAN_SUPPRESSIONS_FILE)",
       [&] {
         spit(up_ + "/tools/suppressions.txt", "arrayIndexOutOfBounds:teskal/src/alone.cpp\n");
         commit("suppressions");
         publish();
       },
       all, suppressions, "!teskal/src/alone.cpp|4|arrayIndexOutOfBounds|"},
      {"the suppressions file changes",
       [&] {
         spit(up_ + "/tools/suppressions.txt", "arrayIndexOutOfBounds\n");
         commit("more suppressions");
         publish();
       },
       all, suppressions, "!teskal/src/sized.cpp|2|arrayIndexOutOfBounds|"},
      {"a folder excluded (SCAN_EXCLUDE)", [] {}, all, include + " SCAN_EXCLUDE=benchmarks",
       "!teskal/benchmarks/bench.cpp|"},
      {"libraries (SCAN_LIBRARIES)", [] {}, all,
       include + " SCAN_EXCLUDE=benchmarks SCAN_LIBRARIES=posix"},
      {"further options (SCAN_OPTIONS)", [] {}, all,
       include + " SCAN_EXCLUDE=benchmarks SCAN_LIBRARIES=posix SCAN_OPTIONS='--enable=style'",
       "|style|"},
      // Several jobs report unmatched suppressions, the note on missing includes and unused
      // functions otherwise: with them the plain scan runs.
      {"SCAN_OPTIONS enabling information",
       [] {},
       {},
       "SCAN_OPTIONS='--enable=information'",
       "|unmatchedSuppression|",
       "automate: not used: SCAN_OPTIONS enables information"},
      {"every option dropped again", [] {}, all, "", "teskal/benchmarks/bench.cpp|"},
      // A database's plain scan has a build directory too: with it the unmatched suppressions
      // are reported as by several jobs, and so is every variant's.
      {"SCAN_OPTIONS enabling information, with SCAN_PROJECT", [] {}, all,
       project + " SCAN_OPTIONS='--enable=information'", "|unmatchedSuppression|"},
  };

  bool sawWholeProgram = false;
  for (const Day& day : days) {
    day.change();
    options_ = day.options;
    const auto before = analysisFiles(bd);
    ASSERT_EQ(automate(plain).status, 0) << day.what;
    const std::multiset<std::string> want = report(plain);
    bool shown = false;
    for (const std::string& d : want) {
      sawWholeProgram |= d.find("|ctunullpointer|") != std::string::npos;
      shown |=
          !day.shows.empty() && d.find(day.shows.substr(day.shows[0] == '!')) != std::string::npos;
    }
    if (!day.shows.empty()) {
      EXPECT_EQ(shown, day.shows[0] != '!') << day.what << ": " << day.shows;
    }
    for (const Variant& v : fast) {
      const RunResult r = automate(v);
      ASSERT_EQ(r.status, 0) << day.what << " " << v.name;
      const std::string err = slurp(root_ + "/" + v.name + ".stderr");
      if (day.says.compare(0, 10, "automate: ") == 0) {
        EXPECT_NE(err.find(day.says.substr(10)), std::string::npos)
            << day.what << " " << v.name << ": " << err;
      } else {
        EXPECT_EQ(err.find("automate:"), std::string::npos)
            << day.what << " " << v.name << ": " << err;
        EXPECT_NE(r.out.find(day.says), std::string::npos) << day.what << " " << v.name;
      }
      // Byte for byte: the order, which source owns a defect several report, the symbols.
      EXPECT_TRUE(text(v) == text(plain))
          << day.what << ", " << v.name << ":" << howTheyDiffer(text(plain), text(v));
      EXPECT_FALSE(exists(work(v) + "/" + kJobsBuildDir)) << day.what << " " << v.name;
    }
    const auto after = analysisFiles(bd);
    std::set<std::string> every;
    for (const auto& file : after) every.insert(file.first);
    EXPECT_FALSE(every.empty()) << day.what;
    EXPECT_EQ(joined(touched(before, after)), joined(day.analysed == all ? every : day.analysed))
        << day.what;
  }
  EXPECT_TRUE(sawWholeProgram) << "the history should hold a whole-program defect";
}

// Several jobs end their files in an order of their own, and under SCAN_JOBS take the longest
// first, by size and then by the last scan's times: the report is the plain scan's every time,
// with the defect of a header that every source includes owned by the first source in path
// order, and the whole-program finding naming the call the plain scan names (the first in path
// order, a/slow.cpp's, where the longest file z/late.cpp, taken first, holds another).
TEST_F(ScanHistoryTest, TheLongestFirstReportsWhatThePlainScanReportsEveryTime) {
  const auto functions = [](const std::string& prefix, int n) {
    std::string text;
    for (int k = 0; k < n; ++k)
      text += "int " + prefix + std::to_string(k) + "(int x) { int s = 0; for (int i = 0; i < x; " +
              "++i) { if ((i ^ " + std::to_string(k) + ") & 1) s += i * " + std::to_string(k) +
              "; else s -= i; } return s; }\n";
    return text;
  };
  spit(up_ + "/inc/shared.h", kShared);
  spit(up_ + "/src/reader.cpp",
       "#include \"../inc/shared.h\"\nint readit(int *q) { return *q; }\n");
  spit(up_ + "/a/slow.cpp",
       "#include \"../inc/shared.h\"\n"
       "int slowNull() { return readit(nullptr); }\n"
       "int slowDeref() { int *p = nullptr; return *p; }\n" +
           functions("s", 1200));
  // A class of one name defined otherwise in m1 and in m6, which the longest first takes first:
  // the one definition rule's finding names the first one it meets.
  for (int m = 1; m <= 6; ++m)
    spit(up_ + "/m/m" + std::to_string(m) + ".cpp",
         "#include \"../inc/shared.h\"\nint over" + std::to_string(m) +
             "() { int a[3]; a[0] = 1; return a[3]; }\n" +
             (m == 1   ? "struct Twice { int a; };\n"
              : m == 6 ? "struct Twice { long b; int c; };\n"
                       : "") +
             functions("m", m == 6 ? 600 : 400));
  spit(up_ + "/z/late.cpp",
       "#include \"../inc/shared.h\"\n"
       "int lateNull() { return readit(nullptr); }\n" +
           functions("z", 2000));
  commit("start");
  publish();

  const Variant plain{"plain", ""};
  ASSERT_EQ(automate(plain).status, 0);
  const std::string want = text(plain);
  EXPECT_NE(want.find("cwe=\"788\" file0=\"teskal/a/slow.cpp\">\n            <location "
                      "file=\"teskal/inc/shared.h\""),
            std::string::npos)
      << want;
  EXPECT_NE(want.find("<location file=\"teskal/a/slow.cpp\" line=\"2\" column=\"31\" "
                      "info=\"Calling function readit, 1st argument is null\"/>"),
            std::string::npos)
      << want;
  EXPECT_NE(want.find("<error id=\"ctuOneDefinitionRuleViolation\""), std::string::npos) << want;

  const Variant jobs{"jobs", "SCAN_JOBS=4"};
  const Variant both{"both", "SCAN_JOBS=4 SCAN_BUILD_DIR=" + shellQuote(root_ + "/bd")};
  // The first day of each goes by size, blind to what feeds the whole-program checks, which are
  // made again in the plain order; the days after it take those sources first, in their order.
  const std::string byTimes =
      "Cppcheck file order: the longest first, by the last scan's times (9 sources; the 5 that "
      "fed the whole-program checks ahead, in their order;";
  const struct {
    Variant v;
    std::string says;
    bool again;
  } runs[] = {
      {jobs, "Cppcheck file order: the longest first, by size (9 sources)", true},
      {jobs, byTimes, false},
      {jobs, byTimes, false},
      {both, "Cppcheck file order: the longest first, by size (9 sources)", true},
      // Everything replayed: nothing long is left to start early.
      {both,
       "Cppcheck file order: the plain scan's (9 sources; the longest first would not end "
       "sooner)",
       false},
  };
  int n = 0;
  for (const auto& r : runs) {
    const RunResult result = automate(r.v);
    ++n;
    ASSERT_EQ(result.status, 0) << n;
    EXPECT_EQ(slurp(root_ + "/" + r.v.name + ".stderr").find("automate:"), std::string::npos)
        << n << ": " << slurp(root_ + "/" + r.v.name + ".stderr");
    EXPECT_NE(result.out.find(r.says), std::string::npos) << n << ": " << result.out;
    EXPECT_EQ(result.out.find("Cppcheck whole-program checks: again") != std::string::npos, r.again)
        << n << ": " << result.out;
    EXPECT_TRUE(text(r.v) == want) << n << ":" << howTheyDiffer(want, text(r.v));
  }

  // A compile database in path order, with unusedFunction: m0() ... are defined in all six
  // m/m*.cpp, and reported at the last of them in the order of the database's entries. Every
  // source feeds that check, so the longest first makes the whole-program checks again.
  const std::string ci = "/home/ci/teskal";
  std::vector<std::string> entries;
  for (const char* f : {"a/slow.cpp", "m/m1.cpp", "m/m2.cpp", "m/m3.cpp", "m/m4.cpp", "m/m5.cpp",
                        "m/m6.cpp", "src/reader.cpp", "z/late.cpp"})
    entries.push_back(databaseEntry(ci, f, "-DNDEBUG"));
  spit(up_ + "/compile_commands.json", database(entries));
  commit("database");
  publish();
  options_ = "SCAN_PROJECT=compile_commands.json SCAN_OPTIONS=--enable=unusedFunction";
  ASSERT_EQ(automate(plain).status, 0);
  const std::string fromDatabase = text(plain);
  EXPECT_NE(fromDatabase.find("<error id=\"unusedFunction\""), std::string::npos) << fromDatabase;
  for (const Variant& v : {jobs, both}) {
    const RunResult result = automate(v);
    ASSERT_EQ(result.status, 0) << v.name;
    EXPECT_NE(result.out.find("Cppcheck file order: the longest first, by the last scan's times"),
              std::string::npos)
        << v.name << ": " << result.out;
    EXPECT_NE(result.out.find("Cppcheck whole-program checks: again"), std::string::npos)
        << v.name << ": " << result.out;
    EXPECT_TRUE(text(v) == fromDatabase) << v.name << ":" << howTheyDiffer(fromDatabase, text(v));
  }
}

// The scan options against Cppcheck run directly with the same options on the same checkout:
// automate's report is that run's, and each option does what it is there for. The compile
// database was written on another machine; the direct run gets the same entries with this
// checkout's paths, as CMake would have written them here.
TEST_F(ScanHistoryTest, OptionsReportWhatCppcheckRunDirectlyReports) {
  spit(up_ + "/src/a.cpp", "int a() {\n  int b[2];\n  return b[2];\n}\n");
  spit(up_ + "/test/broken/bad.cpp", "int f( { }}} template<<\n");
  spit(up_ + "/include/conf.h", "#define BUFSZ 4\n");
  spit(up_ + "/src/inc.cpp",
       "#include <conf.h>\nint f() {\n  int b[BUFSZ];\n  b[0] = 1;\n  return b[BUFSZ];\n}\n");
  spit(up_ + "/src/feature.cpp",
       "#ifdef FEATURE_X\nint x() {\n  int *p = 0;\n  return *p;\n}\n#endif\n");
  spit(up_ + "/src/style.cpp", "int s(int x) {\n  int y = x;\n  return 0;\n}\n");
  spit(up_ + "/tools/suppressions.txt", "arrayIndexOutOfBounds:teskal/src/a.cpp\n");
  // A generated source, which the checkout does not hold, is left out of the copy.
  const auto entries = [](const std::string& root, bool generated) {
    std::vector<std::string> list = {databaseEntry(root, "src/a.cpp", "-DNDEBUG"),
                                     databaseEntry(root, "src/inc.cpp", "-I" + root + "/include"),
                                     databaseEntry(root, "src/feature.cpp", "-DFEATURE_X"),
                                     databaseEntry(root, "src/style.cpp", ""),
                                     databaseEntry(root, "test/broken/bad.cpp", "")};
    if (generated) list.push_back(databaseEntry(root + "/build", "gen/messages.pb.cc", ""));
    return database(list);
  };
  spit(up_ + "/compile_commands.json", entries("/home/ci/teskal", true));
  commit("start");
  publish();

  const Variant v{"options", ""};
  ASSERT_EQ(automate(v).status, 0);
  const std::string here = run("cd " + shellQuote(work(v)) + " && pwd -P").out;
  spit(work(v) + "/direct/compile_commands.json",
       entries(here.substr(0, here.size() - 1) + "/teskal", false));

  const std::string syntax = "teskal/test/broken/bad.cpp|1|syntaxError|";
  const std::string included = "teskal/src/inc.cpp|5|arrayIndexOutOfBounds|";
  const std::string defined = "teskal/src/feature.cpp|4|nullPointer|";
  const std::string suppressed = "teskal/src/a.cpp|3|arrayIndexOutOfBounds|";
  const std::string style = "teskal/src/style.cpp|2|unreadVariable|";
  const struct {
    std::string what, options, direct;
    std::vector<std::string> shows, hides;
  } cases[] = {
      {"no options", "", "teskal", {syntax, suppressed}, {included, defined, style}},
      {"a folder of files that do not parse, excluded",
       "SCAN_EXCLUDE=test/broken",
       "-iteskal/test/broken teskal",
       {suppressed},
       {syntax}},
      {"a defect found only with an include path",
       "SCAN_INCLUDE_PATHS=include",
       "-Iteskal/include teskal",
       {included},
       {}},
      {"one found only through a define of the compile database",
       "SCAN_PROJECT=compile_commands.json",
       "--project=direct/compile_commands.json",
       {defined, included, syntax},
       {}},
      {"the compile database without the folder that does not parse",
       "SCAN_PROJECT=compile_commands.json SCAN_EXCLUDE=test/broken",
       "--project=direct/compile_commands.json -iteskal/test/broken",
       {defined},
       {syntax}},
      {"a suppressions file",
       "SCAN_SUPPRESSIONS_FILE=tools/suppressions.txt",
       "--suppressions-list=teskal/tools/suppressions.txt teskal",
       {},
       {suppressed}},
      {"SCAN_OPTIONS adding --enable=style",
       "SCAN_OPTIONS=--enable=style",
       "--enable=style teskal",
       {style},
       {}},
      {"libraries", "SCAN_LIBRARIES=posix,qt", "--library=posix --library=qt teskal", {}, {}},
      {"all of them",
       "SCAN_PROJECT=compile_commands.json SCAN_EXCLUDE=test/broken SCAN_LIBRARIES=posix "
       "SCAN_SUPPRESSIONS_FILE=tools/suppressions.txt SCAN_OPTIONS='--enable=style -DQT=5'",
       "--project=direct/compile_commands.json -iteskal/test/broken --library=posix "
       "--suppressions-list=teskal/tools/suppressions.txt --enable=style -DQT=5",
       {defined, style},
       {syntax, suppressed}},
  };
  for (const auto& c : cases) {
    options_ = c.options;
    const RunResult r = automate(v);
    ASSERT_EQ(r.status, 0) << c.what << ": " << slurp(root_ + "/options.stderr");
    EXPECT_EQ(slurp(root_ + "/options.stderr").find("automate:"), std::string::npos)
        << c.what << ": " << slurp(root_ + "/options.stderr");
    ASSERT_EQ(run("cd " + shellQuote(work(v)) + " && cppcheck " + kFixedScanArguments + " " +
                  c.direct + " 2>direct.xml >/dev/null")
                  .status,
              0)
        << c.what;
    // Byte for byte; with a compile database the direct run takes one job (the tree has no
    // whole-program finding, which one job leaves out then).
    const std::string direct = slurp(work(v) + "/direct.xml");
    EXPECT_TRUE(text(v) == direct) << c.what << ":" << howTheyDiffer(direct, text(v));
    const std::multiset<std::string> got = report(v);
    const auto has = [&](const std::string& d) {
      for (const std::string& g : got)
        if (g.compare(0, d.size(), d) == 0) return true;
      return false;
    };
    for (const std::string& d : c.shows) EXPECT_TRUE(has(d)) << c.what << ": " << d;
    for (const std::string& d : c.hides) EXPECT_FALSE(has(d)) << c.what << ": " << d;
    if (c.options.find("SCAN_PROJECT") != std::string::npos) {
      EXPECT_NE(r.out.find("Cppcheck project: teskal/compile_commands.json: 5 of 6 entries, its "
                           "paths under /home/ci/teskal read as teskal/; 1 left out, their files "
                           "are not in the checkout: /home/ci/teskal/build/gen/messages.pb.cc\n"),
                std::string::npos)
          << r.out;
    }
  }

  // An option that would send the report elsewhere is refused before anything is touched.
  options_ = "SCAN_OPTIONS='--enable=style --output-file=elsewhere.xml'";
  const std::string before = slurp(work(v) + "/Defectsnew.xml");
  const RunResult r = automate(v);
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(root_ + "/options.stderr"),
            "automate: SCAN_OPTIONS: --output-file=elsewhere.xml: refused: it changes the "
            "report's format or where it goes, or keeps it from being written (the pipeline "
            "reads Cppcheck's XML report from Defectsnew.xml)\n");
  EXPECT_EQ(slurp(work(v) + "/Defectsnew.xml"), before);
  EXPECT_FALSE(exists(work(v) + "/elsewhere.xml"));
}

// A scan that is killed leaves no record, so the next day empties the directory: here the
// killed day analysed a file whose lines a comment had shifted, and the day after reverts the
// comment, which leaves nothing to see between the recorded commit and the new one.
TEST_F(ScanHistoryTest, AfterAKilledScanNothingStaleIsReused) {
  const std::string body = "int f() {\n  int *p = nullptr;\n  return *p;\n}\n";
  spit(up_ + "/src/a.cpp", body);
  spit(up_ + "/src/b.cpp", "int g() { char *c = new char[2]; delete c; return 0; }\n");
  commit("start");
  publish();
  const std::string bd = root_ + "/bd";
  const Variant plain{"plain", ""};
  const Variant build{"build", "SCAN_BUILD_DIR=" + shellQuote(bd)};
  // The real Cppcheck, which on the day a flag file exists does all its work and then dies by
  // SIGKILL before it could say it finished. The same program every day, so that nothing but
  // the kill tells the days apart.
  const std::string real = run("command -v cppcheck").out;
  const std::string flag = root_ + "/kill-now";
  const std::string killer = root_ + "/killer";
  run("mkdir -p " + shellQuote(killer));
  makeExecutable(killer + "/cppcheck", "#!/bin/sh\n" + real.substr(0, real.find('\n')) +
                                           " \"$@\"\nstatus=$?\n" + "test -e " + shellQuote(flag) +
                                           " && kill -9 $$\nexit $status\n");
  ASSERT_EQ(automate(build, killer).status, 0);
  EXPECT_TRUE(exists(bd + "/" + ScanCache::kRecordName));

  spit(up_ + "/src/a.cpp", "// One.\n// Two.\n" + body);
  commit("comment");
  publish();
  spit(flag, "");
  // A killed scan fails the day, and says what the directory holds no more.
  ASSERT_EQ(automate(build, killer).status, 1);
  EXPECT_FALSE(exists(bd + "/" + ScanCache::kRecordName));
  unlink(flag.c_str());

  git(up_, "revert --no-edit HEAD");
  publish();
  ASSERT_EQ(automate(plain).status, 0);
  const RunResult r = automate(build, killer);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("emptied"), std::string::npos) << r.out;
  const std::multiset<std::string> want = report(plain);
  EXPECT_TRUE(text(build) == text(plain)) << howTheyDiffer(text(plain), text(build));
  EXPECT_EQ(want.count("teskal/src/a.cpp|3|nullPointer|error|Null pointer dereference: p"), 1u);
}

// A build directory whose stale results cannot be removed is not used at all.
TEST_F(ScanHistoryTest, ABuildDirectoryThatCannotBeCleanedIsNotUsed) {
  // As root the file modes would not stop us; drop the capabilities that override them.
  const std::string unprivileged = "setpriv --bounding-set=-all --inh-caps=-all";
  if (geteuid() == 0 && run(unprivileged + " true").status != 0)
    GTEST_SKIP() << "cannot drop root's file-mode override here";
  const std::string body = "int f() {\n  int *p = nullptr;\n  return *p;\n}\n";
  spit(up_ + "/src/a.cpp", body);
  commit("start");
  publish();
  const std::string bd = root_ + "/bd";
  const Variant plain{"plain", ""};
  const Variant build{"build", "SCAN_BUILD_DIR=" + shellQuote(bd)};
  ASSERT_EQ(automate(build).status, 0);
  spit(up_ + "/src/a.cpp", "// One.\n// Two.\n" + body);
  commit("comment");
  publish();
  ASSERT_EQ(chmod(bd.c_str(), 0555), 0);
  const RunResult r = automate(build, "", geteuid() == 0 ? unprivileged : "");
  chmod(bd.c_str(), 0755);
  ASSERT_EQ(r.status, 0);
  const std::string err = slurp(root_ + "/build.stderr");
  EXPECT_NE(err.find("automate: SCAN_BUILD_DIR: " + bd + ": cannot remove "), std::string::npos)
      << err;
  EXPECT_NE(err.find("; scanning without it"), std::string::npos) << err;
  ASSERT_EQ(automate(plain).status, 0);
  EXPECT_TRUE(text(build) == text(plain)) << howTheyDiffer(text(plain), text(build));
  EXPECT_EQ(report(plain).count("teskal/src/a.cpp|5|nullPointer|error|Null pointer dereference: p"),
            1u);
}

// A run with several jobs that was killed leaves its build directory behind; the next one
// must not read what is in it.
TEST_F(ScanHistoryTest, AJobsBuildDirectoryLeftBehindIsNotRead) {
  const std::string body = "int f() {\n  int *p = nullptr;\n  return *p;\n}\n";
  spit(up_ + "/src/a.cpp", "// One.\n// Two.\n" + body);
  commit("start");
  publish();
  const Variant plain{"plain", ""};
  const Variant jobs{"jobs", "SCAN_JOBS=2"};
  ASSERT_EQ(automate(plain).status, 0);
  // Results for the shifted lines, left as a killed run would leave them.
  run("mkdir -p " + shellQuote(work(jobs)));
  git(work(jobs), "clone -q " + shellQuote(url_) + " teskal");
  ScanSettings settings;
  settings.jobs = 2;
  ASSERT_EQ(run("cd " + shellQuote(work(jobs)) + " && mkdir " + kJobsBuildDir + " && " +
                cppcheckCommand(settings) + " >/dev/null")
                .status,
            0);
  ASSERT_FALSE(analysisFiles(work(jobs) + "/" + kJobsBuildDir).empty());
  spit(up_ + "/src/a.cpp", body);
  commit("comment gone");
  publish();
  ASSERT_EQ(automate(plain).status, 0);
  ASSERT_EQ(automate(jobs).status, 0);
  EXPECT_TRUE(text(jobs) == text(plain)) << howTheyDiffer(text(plain), text(jobs));
  EXPECT_EQ(report(plain).count("teskal/src/a.cpp|3|nullPointer|error|Null pointer dereference: p"),
            1u);
  EXPECT_FALSE(exists(work(jobs) + "/" + kJobsBuildDir));
}

// ---------------------------------------------------------------------------------------
// ScanCache::prepare in-process, after a real scan, for what decides how much it drops.

class PrepareTest : public TempDirTest {
 protected:
  void SetUp() override {
    git(".", "init -q teskal");
    spit("teskal/.gitignore", "*.gen.h\n");
    spit("teskal/h.h", "inline int h() { return 1; }\n");
    spit("teskal/a.cpp", "#include \"h.h\"\nint a() { return h(); }\n");
    spit("teskal/b.cpp",
         "#if __has_include(\"late.h\")\n#include \"late.h\"\n#endif\n"
         "#include \"made.gen.h\"\nint b() { return 2; }\n");
    commitAll("start");
    key_ = cppcheckIdentity() + "\nthe command line";
    scan(key_);
  }

  void commitAll(const std::string& message) {
    git("teskal", "add -A");
    git("teskal", "commit -q -m " + shellQuote(message));
  }

  // prepare, the real Cppcheck, record: one day.
  BuildDirSync scan(const std::string& key) {
    ScanCache cache("bd", key);
    run("mkdir -p bd");
    const BuildDirSync sync = cache.prepare();
    ScanSettings settings;
    settings.buildDir = "bd";
    const int status = system((cppcheckCommand(settings) + " >/dev/null").c_str());
    std::string err;
    if (scanEndedWell(status, "Defectsnew.xml")) {
      EXPECT_TRUE(cache.record(&err)) << err;
    }
    return sync;
  }

  std::string key_;
};

TEST_F(PrepareTest, DropsWhatAChangeCanHaveMadeStale) {
  const auto none = [] {};
  const struct {
    std::string what;
    std::function<void()> change;
    std::string dropped;
    std::function<void()> undo;
  } cases[] = {
      {"nothing changed", none, "", none},
      {"a committed header change",
       [&] {
         spit("teskal/h.h", "// now longer\ninline int h() { return 1; }\n");
         commitAll("header");
       },
       "a.cpp", none},
      {"an untracked header that a __has_include asks for",
       [] { spit("teskal/late.h", "int late;\n"); }, "b.cpp", [] { unlink("teskal/late.h"); }},
      {"an ignored header", [] { spit("teskal/made.gen.h", "int made;\n"); }, "b.cpp",
       [] { unlink("teskal/made.gen.h"); }},
      {"an include that leaves the checkout",
       [&] {
         spit("teskal/a.cpp", "#include \"../outside.h\"\nint a() { return 1; }\n");
         commitAll("outside");
       },
       "a.cpp",
       [&] {
         spit("teskal/a.cpp", "#include \"h.h\"\nint a() { return h(); }\n");
         commitAll("inside");
       }},
  };
  for (const auto& c : cases) {
    scan(key_);  // the day before, which leaves a fresh record
    c.change();
    const BuildDirSync sync = scan(key_);
    EXPECT_TRUE(sync.usable) << c.what << ": " << sync.reason;
    EXPECT_FALSE(sync.emptied) << c.what << ": " << sync.reason;
    EXPECT_EQ(joined(sync.dropped), c.dropped) << c.what;
    EXPECT_EQ(sync.kept, 2 - sync.dropped.size()) << c.what;
    c.undo();
    scan(key_);
  }
  // Untracked and ignored files, and reads from outside the checkout, which no commit shows,
  // are looked at again every day.
  spit("teskal/a.cpp", "#include \"../outside.h\"\nint a() { return 1; }\n");
  commitAll("outside");
  scan(key_);
  EXPECT_EQ(joined(scan(key_).dropped), "a.cpp");
  spit("teskal/late.h", "int late;\n");
  scan(key_);
  EXPECT_EQ(joined(scan(key_).dropped), "a.cpp b.cpp");
}

TEST_F(PrepareTest, EmptiesTheDirectoryWhenStalenessCannotBeRuledOut) {
  const std::string record = std::string("bd/") + ScanCache::kRecordName;
  const struct {
    std::string what;
    std::function<void()> change;
    std::string key;
  } cases[] = {
      {"no record", [&] { unlink(record.c_str()); }, ""},
      {"a record cut short", [&] { spit(record, slurp(record).substr(0, 40)); }, ""},
      {"a commit git does not know",
       [&] {
         std::string r = slurp(record);
         const std::size_t at = r.find("commit ") + 7;
         spit(record, r.replace(at, 40, std::string(40, 'f')));
       },
       ""},
      {"a record of another checkout",
       [&] {
         std::string r = slurp(record);
         spit(record, r.replace(r.find("checkout ") + 9, 1, "/elsewhere/"));
       },
       ""},
      {"another Cppcheck or command line", [] {}, "another"},
      {"files.txt missing", [] { unlink("bd/files.txt"); }, ""},
      {"files.txt not as Cppcheck writes it",
       [] { spit("bd/files.txt", slurp("bd/files.txt") + "garbage\n"); }, ""},
      {"git fails", [] { run("mv teskal/.git teskal/.git-away"); }, ""},
  };
  for (const auto& c : cases) {
    run("test -d teskal/.git-away && mv teskal/.git-away teskal/.git");
    scan(key_);
    ASSERT_TRUE(exists(record)) << c.what;
    c.change();
    ScanCache cache("bd", c.key.empty() ? key_ : c.key);
    const BuildDirSync sync = cache.prepare();
    EXPECT_TRUE(sync.usable) << c.what << ": " << sync.reason;
    EXPECT_TRUE(sync.emptied) << c.what;
    EXPECT_FALSE(sync.reason.empty()) << c.what;
    EXPECT_EQ(analysisFiles("bd").size(), 0u) << c.what;
    EXPECT_FALSE(exists("bd/files.txt")) << c.what;
    EXPECT_FALSE(exists(record)) << c.what;
  }
  // Without a commit there is nothing to record, and the next day empties it again.
  ScanCache cache("bd", key_);
  cache.prepare();
  std::string err;
  EXPECT_FALSE(cache.record(&err));
  EXPECT_FALSE(exists(record));
}

TEST_F(PrepareTest, LeftoversAndSummariesGoEveryDay) {
  // Cppcheck writes summaries (NAME.sN) and reads them back when it starts, where a plain scan
  // has none: they go before each scan.
  ASSERT_TRUE(exists("bd/a.s2"));
  spit("bd/gone.a3", "<analyzerinfo/>");
  spit("bd/notes.txt", "kept\n");
  ScanCache cache("bd", key_);
  const BuildDirSync sync = cache.prepare();
  EXPECT_TRUE(sync.usable) << sync.reason;
  EXPECT_EQ(joined(sync.dropped), "");
  EXPECT_FALSE(exists("bd/a.s2"));
  EXPECT_FALSE(exists("bd/gone.a3"));
  EXPECT_TRUE(exists("bd/a.a1"));
  EXPECT_TRUE(exists("bd/notes.txt"));
}

}  // namespace
