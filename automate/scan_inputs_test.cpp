// Tests for what the scan options name in the checkout: the compile database's copy (a pure
// function over the database's text and the checkout's files), and the checks on disk.
#include "scan_inputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "checkout.h"
#include "process.h"
#include "testing/test_util.h"

namespace {

using Json = nlohmann::json;

// The files of the checkout the database is copied for.
const std::set<std::string> kFiles = {"src/a.cpp", "src/b.cpp", "lib/c.cc", "a.cpp"};

// Stands in for the look at the disk: copyDatabase gets it as its last input and asks it about
// paths relative to the checkout's root, so kFiles names no "teskal/". A path that isn't in the
// set counts as missing, which is how src/missing.cpp below comes to be skipped.
bool inCheckout(const std::string& path) { return kFiles.count(path) > 0; }

// One row of the copy test. The entries and searched lists run in step: index i in both is the
// i-th kept entry, so a row needs a searched string for each kept entry, an empty one where no
// folder is searched.
struct CopyCase {
  std::string what;
  std::string database;  // the text
  std::vector<std::string> includePaths;
  // The folder that stood for the checkout in the database's own paths. It is empty when the
  // database named its files by relative paths alone.
  std::string prefix;  // expected
  // Expected entries of the copy: file, then the command (or the arguments joined by " | ").
  std::vector<std::pair<std::string, std::string>> entries;
  // These are the file values as the database wrote them, in its order and not resolved:
  // "../teskal/src/missing.cpp" stays in that form.
  std::vector<std::string> skipped;
  // Folders inside the checkout are relative to its root, with "" for the root itself; those
  // outside keep their absolute path.
  std::set<std::string> includeDirs, outsideDirs;
  // Each entry's searched folders, space-separated, "!" before one outside the checkout.
  std::vector<std::string> searched;
};

// Going through Json escapes the quotes and backslashes of a command such as -DNAME=\"x y\". The
// result is a single object, so the callers add the brackets and commas of the array.
std::string entry(const std::string& directory, const std::string& file,
                  const std::string& command) {
  return Json{{"directory", directory}, {"command", command}, {"file", file}}.dump();
}

TEST(CopyDatabase, PathsBecomeTheCheckoutsAndTheRestStays) {
  // This differs from the /w/teskal handed to copyDatabase below, so where a row expects it as the
  // prefix, it has to be worked out from the entries.
  const std::string ci = "/home/ci/teskal";
  // Only include folders are rewritten; the source argument stays as written. In the first row
  // -I../include, taken from /home/ci/teskal/build, is /home/ci/teskal/include and so becomes
  // -Iteskal/include, while /home/ci/gen lies outside and is kept. In the third row two entries
  // speak for /home/ci/teskal and one for /opt/other, so the first is the prefix and the other's
  // src/a.cpp is skipped although the checkout has a file of that name.
  const CopyCase cases[] = {
      {"a database CMake wrote in a build folder of the checkout on another machine",
       "[" +
           entry(ci + "/build", ci + "/src/a.cpp",
                 "/usr/bin/c++ -DFEATURE_X -DNAME=\\\"x y\\\" -I" + ci + "/include -I" + ci +
                     " -I /home/ci/gen -isystem /usr/include/qt5 -o CMakeFiles/a.dir/src/a.cpp.o "
                     "-c " +
                     ci + "/src/a.cpp") +
           "," + entry(ci + "/build", ci + "/lib/c.cc", "c++ -I../include -c ../lib/c.cc") + "]",
       {},
       ci,
       {{"teskal/src/a.cpp",
         "/usr/bin/c++ -DFEATURE_X -DNAME=\\\"x y\\\" -Iteskal/include -Iteskal -I /home/ci/gen "
         "-isystem /usr/include/qt5 -o CMakeFiles/a.dir/src/a.cpp.o -c " +
             ci + "/src/a.cpp"},
        {"teskal/lib/c.cc", "c++ -Iteskal/include -c ../lib/c.cc"}},
       {},
       {"include", ""},
       {"/home/ci/gen", "/usr/include/qt5"},
       {"include  !/home/ci/gen", "include"}},
      {"a build outside the sources, relative paths, the arguments form, quotes",
       "[" +
           Json{{"directory", "/b/out"},
                {"arguments",
                 {"g++", "-I", "../src/teskal/inc", "-I\"/b/src/teskal/my inc\"", "-c",
                  "../src/teskal/src/b.cpp"}},
                {"file", "../src/teskal/src/b.cpp"}}
               .dump() +
           "]",
       {"extra", ""},
       "/b/src/teskal",
       {{"teskal/src/b.cpp",
         "g++ | -I | teskal/inc | -I\"teskal/my inc\" | -c | "
         "../src/teskal/src/b.cpp | -Iteskal/extra | -Iteskal"}},
       {},
       {"inc", "my inc", "extra", ""},
       {},
       {"inc my inc extra "}},
      {"generated sources and another repository's are left out; most entries decide",
       "[" + entry(ci, ci + "/src/a.cpp", "cc -c src/a.cpp") + "," +
           entry(ci, ci + "/src/b.cpp", "cc -c src/b.cpp") + "," +
           entry("/home/ci/build", "gen/x.pb.cc", "cc -c gen/x.pb.cc") + "," +
           entry("/opt/other", "/opt/other/src/a.cpp", "cc -c src/a.cpp") + "," +
           entry(ci, "../teskal/src/missing.cpp", "cc") + "]",
       {},
       ci,
       {{"teskal/src/a.cpp", "cc -c src/a.cpp"}, {"teskal/src/b.cpp", "cc -c src/b.cpp"}},
       {"gen/x.pb.cc", "/opt/other/src/a.cpp", "../teskal/src/missing.cpp"},
       {},
       {},
       {"", ""}},
      // /w/teskal/src/a.cpp is also teskal/a.cpp under /w/teskal/src: the checkout's own path wins.
      {"a database written for this very checkout",
       "[" + entry("/w/teskal", "/w/teskal/src/a.cpp", "cc -I/w/teskal/src -c src/a.cpp") + "]",
       {},
       "/w/teskal",
       {{"teskal/src/a.cpp", "cc -Iteskal/src -c src/a.cpp"}},
       {},
       {"src"},
       {},
       {"src"}},
      {"a directory relative to the database's folder",
       "[" + entry("..", "src/b.cpp", "cc -I. -c src/b.cpp") + "]",
       {},
       "",
       {{"teskal/src/b.cpp", "cc -Iteskal -c src/b.cpp"}},
       {},
       {""},
       {},
       {""}},
  };
  for (const CopyCase& c : cases) {
    DatabaseCopy copy;
    std::string why;
    // The database's path matters for the last row: its directory ".." is taken from build/, which
    // gives the checkout's root. The assertion ends the whole test on failure, since the parse
    // below needs a finished copy.
    ASSERT_TRUE(copyDatabase(c.database, "build/compile_commands.json", c.includePaths,
                             {"/w/teskal"}, inCheckout, &copy, &why))
        << c.what << ": " << why;
    EXPECT_EQ(copy.prefix, c.prefix) << c.what;
    const Json got = Json::parse(copy.json);
    // The loop below indexes the expected entries by the copy's positions, so unequal sizes have
    // to stop the test here.
    ASSERT_EQ(got.size(), c.entries.size()) << c.what << ": " << copy.json;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // With "." as directory the copy's paths count from the working directory, which is why they
      // start with teskal/.
      EXPECT_EQ(got[i]["directory"], ".") << c.what;
      EXPECT_EQ(got[i]["file"], c.entries[i].first) << c.what;
      std::string command;
      // An entry keeps the form it came in. Joining the arguments with " | " shows where each one
      // ends, so "-I | teskal/inc" is two arguments and "-Iteskal/extra" is one.
      if (got[i].contains("command")) {
        command = got[i]["command"];
      } else {
        for (const auto& a : got[i]["arguments"])
          command += (command.empty() ? "" : " | ") + a.get<std::string>();
      }
      EXPECT_EQ(command, c.entries[i].second) << c.what;
    }
    // Skipped entries count here but not in kept: the third row has 2 kept and 3 skipped, so 5
    // entries.
    EXPECT_EQ(copy.entries, c.entries.size() + c.skipped.size()) << c.what;
    EXPECT_EQ(copy.kept, c.entries.size()) << c.what;
    EXPECT_EQ(copy.skipped, c.skipped) << c.what;
    EXPECT_EQ(copy.includeDirs, c.includeDirs) << c.what;
    EXPECT_EQ(copy.outsideDirs, c.outsideDirs) << c.what;
    // What Cppcheck searches for each entry: its -I folders in their order, the options' after.
    ASSERT_EQ(copy.sources.size(), got.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The file in sources is relative to the checkout, while the copy's has the prefix in front;
      // both lists must be in the same order.
      EXPECT_EQ(kCheckoutPrefix + copy.sources[i].file, got[i]["file"]) << c.what;
      // The words serve only the failure message.
      std::string searched, words = got[i].contains("command")
                                        ? got[i]["command"].get<std::string>()
                                        : c.entries[i].second;
      // The checkout's root has an empty path but still gets its separator. So "include", "" and
      // an outside /home/ci/gen give "include  !/home/ci/gen" with two spaces, and a root at the
      // end leaves a trailing space. The -isystem folder of that row is in outsideDirs but not in
      // this list.
      for (const IncludeDir& d : copy.sources[i].dirs)
        searched += std::string(searched.empty() ? "" : " ") + (d.outside ? "!" : "") + d.path;
      EXPECT_EQ(searched, c.searched[i]) << c.what << ": " << words;
    }
  }
}

// Covers text that can't be parsed, entries of the wrong shape, and well-formed databases that
// name no file of the checkout. Entries are numbered from 1 in the messages, so a sound entry
// followed by one without a file gives "entry 2".
TEST(CopyDatabase, WhatIsNoCompileDatabaseForThisCheckoutIsRefused) {
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "is not JSON"},
      {"[{\"directory\": \"/x\",", "is not JSON"},
      {"{\"directory\": \"/x\"}", "is not a compile database (a JSON array of entries)"},
      {"[42]", "entry 1 is not an object"},
      {"[" + entry("/x", "/x/src/a.cpp", "cc") + ", {\"directory\": \"/x\", \"command\": \"cc\"}]",
       "entry 2 has no \"file\""},
      {"[{\"file\": \"a.cpp\", \"command\": \"cc\"}]", "entry 1 has no \"directory\""},
      {"[{\"directory\": \"/x\", \"file\": \"a.cpp\"}]",
       "entry 1 has neither \"arguments\" nor \"command\""},
      {"[{\"directory\": \"/x\", \"file\": \"a.cpp\", \"arguments\": [\"cc\", 1]}]",
       "entry 1: \"arguments\" holds a value that is no string"},
      {"[]", "none of its 0 entries names a file of the checkout; was it written for this"},
      {"[" + entry("/elsewhere", "/elsewhere/x/y.cpp", "cc") + "]",
       "none of its 1 entries names a file of the checkout (the first: /elsewhere/x/y.cpp)"},
  };
  for (const auto& c : cases) {
    DatabaseCopy copy;
    std::string why;
    EXPECT_FALSE(copyDatabase(c.text, "compile_commands.json", {}, {}, inCheckout, &copy, &why))
        << c.text;
    // Each row holds just a part of the message, which may stand anywhere in it.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
  }
}

// The checks on disk, which need the checkout: what a setting names is there, of its kind, and
// inside the checkout also through links; the copy is written, or removed without a project.
class PrepareInputsTest : public TempDirTest {
 protected:
  // The paths are relative, so the files land in the test's temporary folder, with the checkout in
  // teskal/ and a sibling folder, outside/, for the links to lead to.
  void SetUp() override {
    spit("teskal/include/conf.h", "#define N 4\n");
    spit("teskal/src/a.cpp", "int a;\n");
    spit("teskal/supp.txt", "uninitvar\n");
    spit("outside/conf.h", "#define N 5\n");
    spit("outside/compile_commands.json", "[]");
    // A link's target is read from the folder the link is in, so "../outside" leaves teskal/ and
    // reaches the sibling.
    ASSERT_EQ(symlink("../outside", "teskal/out"), 0);
    ASSERT_EQ(symlink("../outside/compile_commands.json", "teskal/db.json"), 0);
    // The database needs absolute paths, as a build tool would write them, and the folder's name
    // is known only at run time.
    const std::string here = dir_.path();
    spit("teskal/build/compile_commands.json",
         "[" +
             entry(here + "/teskal/build", here + "/teskal/src/a.cpp",
                   "c++ -I" + here + "/teskal/include -I/usr/include -c ../src/a.cpp") +
             "]");
  }
};

// The table tries settings one by one or in small groups; the part after it uses a project, an
// include folder and a suppressions file together, then calls again with no options.
TEST_F(PrepareInputsTest, WhatTheSettingsNameIsInTheCheckout) {
  const struct {
    std::string what;
    // The rows fill this by position: the project is first, the include folders second and the
    // suppressions file fifth. A field added or moved in ScanOptions would shift them.
    ScanOptions options;
    std::string refused;  // empty: ready
  } cases[] = {
      {"include folders", {"", {"include", ""}, {}, {}, "", {}}, ""},
      {"a missing include folder",
       {"", {"inc"}, {}, {}, "", {}},
       "SCAN_INCLUDE_PATHS: teskal/inc: No such file or directory in the checkout; name folders"},
      {"a file for a folder",
       {"", {"src/a.cpp"}, {}, {}, "", {}},
       "SCAN_INCLUDE_PATHS: teskal/src/a.cpp is not a folder"},
      {"an include folder that leads out",
       {"", {"out"}, {}, {}, "", {}},
       "SCAN_INCLUDE_PATHS: teskal/out leads out of the checkout through a symbolic link (to " +
           dir_.path() + "/outside)"},
      {"a suppressions file", {"", {}, {}, {}, "supp.txt", {}}, ""},
      {"a missing suppressions file",
       {"", {}, {}, {}, "tools/supp.txt", {}},
       "SCAN_SUPPRESSIONS_FILE: teskal/tools/supp.txt: No such file or directory in the checkout; "
       "commit the suppressions file upstream, or correct SCAN_SUPPRESSIONS_FILE"},
      {"a missing database",
       {"compile_commands.json", {}, {}, {}, "", {}},
       "SCAN_PROJECT: teskal/compile_commands.json: No such file or directory in the checkout; "
       "commit the compile database upstream (CMake writes it with "
       "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON), or correct SCAN_PROJECT"},
      {"a database that leads out",
       {"db.json", {}, {}, {}, "", {}},
       "SCAN_PROJECT: teskal/db.json leads out of the checkout through a symbolic link"},
      {"a folder for a database",
       {"build", {}, {}, {}, "", {}},
       "SCAN_PROJECT: teskal/build is not a file"},
      {"a database", {"build/compile_commands.json", {"include"}, {}, {}, "", {}}, ""},
  };
  for (const auto& c : cases) {
    ScanInputs in;
    std::string err;
    const InputsStatus status = prepareScanInputs(c.options, &in, &err);
    if (c.refused.empty()) {
      EXPECT_EQ(status, InputsStatus::kReady) << c.what << ": " << err;
    } else {
      EXPECT_EQ(status, InputsStatus::kRefused) << c.what;
      // rfind with position 0 matches only at the start, so the message must begin with the row's
      // text and may go on after it.
      EXPECT_EQ(err.rfind(c.refused, 0), 0u) << c.what << ": " << err;
    }
  }

  ScanInputs in;
  std::string err;
  ScanOptions o;
  o.project = "build/compile_commands.json";
  o.includePaths = {"include"};
  o.suppressionsFile = "supp.txt";
  ASSERT_EQ(prepareScanInputs(o, &in, &err), InputsStatus::kReady) << err;
  // The copy is read back from disk, because writing it is part of what the call does.
  const Json copy = Json::parse(slurp(kProjectCopy));
  EXPECT_EQ(copy[0]["file"], "teskal/src/a.cpp");
  // The entry's own -I folders keep their place and the option's folder goes to the end, even when
  // it repeats one: teskal/include is there twice, and the searched folders below repeat it too.
  EXPECT_EQ(copy[0]["command"],
            "c++ -Iteskal/include -I/usr/include -c ../src/a.cpp -Iteskal/include");
  // With a project only each entry's own folders are searched, in its order.
  EXPECT_TRUE(in.includeDirs.empty());
  ASSERT_EQ(in.sourceIncludes.size(), 1u);
  EXPECT_EQ(in.sourceIncludes[0].file, "src/a.cpp");
  EXPECT_EQ(
      in.sourceIncludes[0].dirs,
      (std::vector<IncludeDir>{{"include", false}, {"/usr/include", true}, {"include", false}}));
  EXPECT_TRUE(in.includesOutside);  // /usr/include is there
  // The key holds the suppressions file's text and not its name, so an edit to the file changes
  // the key. The copied database's text and the presence of an outside folder go into it in the
  // same way.
  EXPECT_NE(in.key.find("suppressions uninitvar\n"), std::string::npos) << in.key;
  EXPECT_NE(in.key.find("project " + slurp(kProjectCopy)), std::string::npos) << in.key;
  EXPECT_NE(in.key.find("outside /usr/include present\n"), std::string::npos) << in.key;
  EXPECT_EQ(in.note,
            "Cppcheck project: teskal/build/compile_commands.json: 1 of 1 entries, its "
            "paths under " +
                dir_.path() + "/teskal read as teskal/");

  // Without a project the copy goes.
  ASSERT_EQ(prepareScanInputs(ScanOptions{}, &in, &err), InputsStatus::kReady) << err;
  EXPECT_FALSE(exists(kProjectCopy));
  // The same ScanInputs still held the key and note of the project run, so empty ones here show
  // that the call resets them.
  EXPECT_EQ(in.key, "");
  EXPECT_EQ(in.note, "");
}

}  // namespace
