#include "scan_options.h"

#include <gtest/gtest.h>

#include "settings.h"
#include "testing/test_util.h"

namespace {

// Every setting that readScanOptions reads must be listed, or a value from the developer's own
// environment could reach the tests.
const char* const kNames[] = {"SCAN_PROJECT",   "SCAN_INCLUDE_PATHS",     "SCAN_EXCLUDE",
                              "SCAN_LIBRARIES", "SCAN_SUPPRESSIONS_FILE", "SCAN_OPTIONS"};

// The six settings as `set` gives them (the rest unset), read as a program reads them.
bool read(const EnvSettings& set, ScanOptions* options, std::string* err) {
  EnvSettings env;
  // nullptr stands for a variable that is unset. The loop below then overwrites the ones the case
  // sets, so the order of the two loops matters.
  for (const char* n : kNames) env[n] = nullptr;
  for (const auto& [name, value] : set) env[name] = value;
  ScopedTempDir dir;
  // Has to stay alive until both calls in the return statement are done, since they depend on
  // these variables.
  ScopedEnv scoped(env);
  // loadSettings must come first, because readScanOptions takes the loaded values. A bad value may
  // be refused by either of them, and the tests accept both, since they look only at the result
  // and the message.
  return loadSettings(err) && readScanOptions(options, err);
}

// Each SCAN_OPTIONS word either goes to Cppcheck as one argument, or is refused with a message
// that names it and says why.
TEST(ScanOptions, OptionWordsPassOnOrAreRefusedByName) {
  // Some rows depend on how the value is cut up or on the order of the checks. "-U NDEBUG" becomes
  // two words and fails at the bare "-U", before "NDEBUG" is looked at. "--template-max-time=10"
  // must give the reason about time, although it also starts with "--template".
  // "--platform=my.xml" gets as far as the list of platforms and fails there.
  const struct {
    const char* value;
    const char* refused;  // nullptr: passed on; else a part of the message
  } cases[] = {
      {"--enable=style", nullptr},
      {"  --enable=style,information   --inconclusive -DQT_VERSION=5 -UNDEBUG ", nullptr},
      {"--std=c++20 --language=c++ --platform=unix64 --max-configs=1 --force -f", nullptr},
      {"--suppress=knownConditionTrueFalse:teskal/third_party/* --check-library", nullptr},
      {"--max-ctu-depth=4 --valueflow-max-iterations=8 --inline-suppr --disable=style", nullptr},
      {"-DMSG=a;b|c$(id)`x`", nullptr},  // one argument, never read by a shell
      // The report's format, destination, or whether it is written at all.
      {"--output-file=out.xml", "--output-file=out.xml: refused: it changes the report's format"},
      {"--template=gcc", "--template=gcc: refused: it changes the report's format"},
      {"--template-location={file}", "--template-location={file}: refused"},
      {"--xml", "--xml: refused: it changes the report's format"},
      {"--xml-version=1", "--xml-version=1: refused"},
      {"-q", "-q: refused"},
      {"--quiet", "--quiet: refused"},
      {"--plist-output=plist", "--plist-output=plist: refused"},
      {"-rp=/srv", "-rp=/srv: refused"},
      {"--relative-paths", "--relative-paths: refused"},
      {"--exception-handling=stderr", "--exception-handling=stderr: refused"},
      {"--dump", "--dump: refused"},
      {"--debug-warnings", "--debug-warnings: refused"},
      {"-E", "-E: refused"},
      {"--errorlist", "--errorlist: refused: it makes Cppcheck print something else"},
      {"--version", "--version: refused"},
      {"--check-config", "--check-config: refused"},
      {"--error-exitcode=2", "--error-exitcode=2: refused: it changes Cppcheck's exit status"},
      {"--typedef-max-time=10", "--typedef-max-time=10: refused: it cuts checks short"},
      {"--template-max-time=10", "--template-max-time=10: refused: it cuts checks short"},
      {"--addon=misra", "--addon=misra: refused: it makes Cppcheck run other programs"},
      {"--clang=clang-14", "--clang=clang-14: refused"},
      {"--include=/etc/passwd", "--include=/etc/passwd: refused: it names a file or folder"},
      {"--platform=my.xml", "--platform=my.xml: takes one of Cppcheck's built-in platforms"},
      // What the pipeline manages itself, or takes from a setting of its own.
      {"--project=other.json",
       "--project=other.json: refused: the pipeline sets it itself; set "
       "SCAN_PROJECT"},
      {"-j4", "-j4: refused: the pipeline sets it itself; set SCAN_JOBS"},
      {"-j", "-j: refused"},
      {"--cppcheck-build-dir=/tmp",
       "--cppcheck-build-dir=/tmp: refused: the pipeline sets it "
       "itself; set SCAN_BUILD_DIR"},
      {"--file-list=files.txt", "--file-list=files.txt: refused: the pipeline sets it itself"},
      {"-Iinclude", "-Iinclude: refused: the pipeline sets it itself; set SCAN_INCLUDE_PATHS"},
      {"-itest", "-itest: refused: the pipeline sets it itself; set SCAN_EXCLUDE"},
      {"--library=qt", "--library=qt: refused: the pipeline sets it itself; set SCAN_LIBRARIES"},
      {"--suppressions-list=s.txt", "set SCAN_SUPPRESSIONS_FILE"},
      // Words that are no option, or options whose value is not one Cppcheck takes.
      {"--enable=style extra/dir", "extra/dir: not an option"},
      {"--enable=stlye", "--enable=stlye: takes a comma-separated list"},
      {"--std=c++98", "--std=c++98: takes c89"},
      {"--max-configs=many", "--max-configs=many: takes a whole number"},
      {"-D", "-D: takes a macro name"},
      {"-U NDEBUG", "-U: takes a macro name"},
      {"-UA=1", "-UA=1: takes a macro name"},
      {"--premium=x", "--premium=x: not among the options the pipeline passes on"},
      {"-", "-: not among the options"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so that no message or word is left over from the row before.
    ScanOptions o;
    std::string err;
    const bool ok = read({{"SCAN_OPTIONS", c.value}}, &o, &err);
    if (c.refused == nullptr) {
      EXPECT_TRUE(ok) << c.value << ": " << err;
    } else {
      EXPECT_FALSE(ok) << c.value;
      // rfind with position 0 can match only at the start, so this asks that the message begin
      // with the setting's name.
      EXPECT_EQ(err.rfind("SCAN_OPTIONS: ", 0), 0u) << err;
      // Only a part of the message is compared, so a row can give as much of the text as it is
      // about: the option alone, or its reason as well.
      EXPECT_NE(err.find(c.refused), std::string::npos) << c.value << ": " << err;
    }
  }
  // The table shows only whether a value passes. This shows what comes out: the outer blanks and
  // the run of three between the words leave no empty arguments.
  ScanOptions o;
  std::string err;
  ASSERT_TRUE(read({{"SCAN_OPTIONS", " --enable=style   -DX=1 "}}, &o, &err)) << err;
  EXPECT_EQ(o.extra, (std::vector<std::string>{"--enable=style", "-DX=1"}));
}

// The path settings are relative to the checkout and stay inside it; lists are read apart.
TEST(ScanOptions, PathsAreTheCheckoutsOwn) {
  // The rows for "." and "./" differ by setting: as an include path "." is fine, as a project it
  // is not a file, and as an exclude it would leave nothing to scan. A blank is refused in
  // SCAN_INCLUDE_PATHS but accepted in SCAN_EXCLUDE. "build/../../x.json" goes down one folder and
  // up two, so it leaves the checkout although it starts inside it.
  const struct {
    const char* name;
    const char* value;
    const char* refused;  // nullptr: accepted
  } cases[] = {
      {"SCAN_PROJECT", "build/compile_commands.json", nullptr},
      {"SCAN_PROJECT", "./build//compile_commands.json", nullptr},
      {"SCAN_PROJECT", "/home/ci/build/compile_commands.json", "is absolute"},
      {"SCAN_PROJECT", "../compile_commands.json", "leads out of the checkout"},
      {"SCAN_PROJECT", "build/../../x.json", "leads out of the checkout"},
      {"SCAN_PROJECT", ".", "names the checkout, not a file in it"},
      {"SCAN_SUPPRESSIONS_FILE", "tools/cppcheck-suppressions.txt", nullptr},
      {"SCAN_SUPPRESSIONS_FILE", "/etc/suppressions", "is absolute"},
      {"SCAN_INCLUDE_PATHS", "include:third_party/include:.", nullptr},
      {"SCAN_INCLUDE_PATHS", "include::src", "holds an empty path"},
      {"SCAN_INCLUDE_PATHS", "include:", "holds an empty path"},
      {"SCAN_INCLUDE_PATHS", "include:/usr/include", "\"/usr/include\" is absolute"},
      {"SCAN_INCLUDE_PATHS", "src/../..", "leads out of the checkout"},
      {"SCAN_INCLUDE_PATHS", "my include", "holds a blank"},
      {"SCAN_INCLUDE_PATHS", "a=b", "holds a blank, ="},
      {"SCAN_EXCLUDE", "test/broken:benchmarks/old file.cpp", nullptr},
      {"SCAN_EXCLUDE", "test:..", "leads out of the checkout"},
      {"SCAN_EXCLUDE", "./", "would exclude the whole checkout"},
      {"SCAN_LIBRARIES", "posix,qt,googletest", nullptr},
      {"SCAN_LIBRARIES", "posix,,qt", "\"\" is not the name"},
      {"SCAN_LIBRARIES", "../../etc/x.cfg", "is not the name of one of Cppcheck's libraries"},
      {"SCAN_LIBRARIES", "my.cfg", "is not the name"},
  };
  for (const auto& c : cases) {
    ScanOptions o;
    std::string err;
    const bool ok = read({{c.name, c.value}}, &o, &err);
    if (c.refused == nullptr) {
      EXPECT_TRUE(ok) << c.name << "=" << c.value << ": " << err;
    } else {
      EXPECT_FALSE(ok) << c.name << "=" << c.value;
      // The name comes from the row, so a refusal reported under another setting fails the test.
      EXPECT_EQ(err.rfind(std::string(c.name) + ": ", 0), 0u) << err;
      EXPECT_NE(err.find(c.refused), std::string::npos) << c.name << "=" << c.value << ": " << err;
    }
  }
  ScanOptions o;
  std::string err;
  // All five are set in one call, so this also shows that they do not disturb one another. Each
  // path is written in a form that normalizing has to change.
  ASSERT_TRUE(read({{"SCAN_PROJECT", "./build//compile_commands.json"},
                    {"SCAN_INCLUDE_PATHS", "include/:a/./b:."},
                    {"SCAN_EXCLUDE", "test/broken/"},
                    {"SCAN_LIBRARIES", "posix,qt"},
                    {"SCAN_SUPPRESSIONS_FILE", "tools/../supp.txt"}},
                   &o, &err))
      << err;
  EXPECT_EQ(o.project, "build/compile_commands.json");
  // "include/" loses its slash, "a/./b" its dot, and "." becomes "", the checkout itself. The
  // order of the list is kept.
  EXPECT_EQ(o.includePaths, (std::vector<std::string>{"include", "a/b", ""}));
  EXPECT_EQ(o.excludes, (std::vector<std::string>{"test/broken"}));
  EXPECT_EQ(o.libraries, (std::vector<std::string>{"posix", "qt"}));
  // "tools" is dropped again by the ".." after it. The folder need not exist, since only the text
  // is worked on.
  EXPECT_EQ(o.suppressionsFile, "supp.txt");
}

TEST(ScanOptions, ArgumentsAndTheCanonicalLine) {
  // The fixed arguments as the canonical line shows them: the two with "*" are quoted, and
  // "teskal" ends the line because no project is set.
  const std::string defaults =
      "--std=c++17 --enable=warning,portability,performance --suppress=useStlAlgorithm "
      "'--suppress=assignmentInAssert:*_test.cxx' '--suppress=assertWithSideEffect:*_test.cxx' "
      "--suppress=accessMoved --suppress=uninitMemberVar --suppress=useInitializationList "
      "--inline-suppr --xml -D__CPPCHECK__ -DATOMIC_POINTER_LOCK_FREE=2 --xml teskal";
  EXPECT_EQ(effectiveScanOptions(ScanOptions{}), defaults);
  // Without a project the file name is ignored, and the fixed arguments are not part of this list.
  EXPECT_TRUE(optionArguments(ScanOptions{}, "x.json").empty());

  ScanOptions o;
  // The empty path is the checkout and must come out as "-Iteskal", with no slash at the end.
  o.includePaths = {"include", ""};
  o.excludes = {"test/broken dir"};
  o.libraries = {"posix", "qt"};
  o.suppressionsFile = "supp.txt";
  o.extra = {"--enable=style", "-DMSG=$(id)"};
  // One element is one argument, so the blank in "broken dir" and the "$(id)" stand here without
  // quotes. Only the canonical line below quotes them.
  const std::vector<std::string> plain = {
      "-Iteskal/include", "-Iteskal",     "-iteskal/test/broken dir",
      "--library=posix",  "--library=qt", "--suppressions-list=teskal/supp.txt",
      "--enable=style",   "-DMSG=$(id)"};
  EXPECT_EQ(optionArguments(o, "x.json"), plain);
  // The last 7 characters of `defaults` are " teskal", a blank and six letters. They are cut off
  // because the options go between the fixed arguments and what is scanned.
  EXPECT_EQ(
      effectiveScanOptions(o),
      defaults.substr(0, defaults.size() - 7) +
          " -Iteskal/include -Iteskal '-iteskal/test/broken dir' --library=posix --library=qt "
          "--suppressions-list=teskal/supp.txt --enable=style '-DMSG=$(id)' teskal");

  // With a project Cppcheck takes the include paths from the database (automate puts them into
  // its copy), and scans its files in place of the checkout.
  o.project = "build/compile_commands.json";
  std::vector<std::string> withProject = {"--project=.copy.json"};
  // Skips the first two elements of `plain`, the -I arguments. If o.includePaths changes in
  // length, this 2 must change with it.
  withProject.insert(withProject.end(), plain.begin() + 2, plain.end());
  EXPECT_EQ(optionArguments(o, ".copy.json"), withProject);
  // Here the project has its checkout path, where the list above has ".copy.json", and the -I
  // arguments are back.
  const std::string line = effectiveScanOptions(o);
  EXPECT_NE(line.find(" --xml --project=teskal/build/compile_commands.json -Iteskal/include "
                      "-Iteskal '-iteskal/test/broken dir' "),
            std::string::npos)
      << line;
  // '-DMSG=$(id)' is 13 characters with its quotes. That it ends the line shows that "teskal" is
  // not added when a project is set.
  EXPECT_EQ(line.substr(line.size() - 13), "'-DMSG=$(id)'") << line;
}

}  // namespace
