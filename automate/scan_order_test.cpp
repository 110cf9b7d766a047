// Tests of the day's order: the checkout's sources listed as the real Cppcheck lists a folder,
// the plan, and the times kept between days.
#include "scan_order.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>

#include "process.h"
#include "scan_cache.h"
#include "testing/test_util.h"

namespace {

std::vector<std::string> pathsOf(const std::vector<ScanSource>& sources) {
  std::vector<std::string> out;
  for (const ScanSource& s : sources) out.push_back(s.path);
  return out;
}

std::string joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The sources Cppcheck itself scans for `cppcheck ... -i... teskal`, in its order: files.txt of a
// build directory lists them (two lines each, with the defines).
std::vector<std::string> cppcheckListing(const std::vector<std::string>& excludes) {
  // The build directory is made anew for each call, so files.txt cannot carry over entries from a
  // listing with other excludes.
  std::string command =
      "rm -rf bd && mkdir bd && cppcheck --cppcheck-build-dir=bd -q -D__CPPCHECK__";
  // Excludes are relative to the checkout, so "src/x.cpp" becomes -iteskal/src/x.cpp. Quoting
  // keeps each one a single shell word.
  for (const std::string& e : excludes) command += " " + shellQuote("-iteskal/" + e);
  EXPECT_EQ(run(command + " teskal >/dev/null 2>&1").status, 0);
  std::vector<std::string> paths;
  std::istringstream in(slurp("bd/files.txt"));
  for (std::string line; std::getline(in, line);) {
    // In "f.a1::teskal/a/f.cpp" the search finds the colon before teskal, and the + 1 steps over
    // it, which leaves "teskal/a/f.cpp". The first match counts, so the folder q/teskal/a stays
    // whole. Without a match, npos + 1 is 0 and the full line is kept, which then shows up in the
    // comparison.
    const std::string path = line.substr(line.find(":teskal/") + 1);
    // Only neighbouring repeats are dropped: the two lines of one source follow each other.
    if (paths.empty() || paths.back() != path) paths.push_back(path);
  }
  return paths;
}

class ListSourcesTest : public TempDirTest {};

TEST_F(ListSourcesTest, ListsTheCheckoutAsCppcheckDoes) {
  // Empty files: Cppcheck lists them as any other.
  for (const char* f :
       {"a/f.cpp", "a/sub/g.cc", "q/teskal/a/h.cpp", "b/i.cxx", "x.cpp", "zx.cpp", "x/x.c++",
        "src/x.cpp/k.cpp", "src/m.CPP", "y/x.cpp.d/n.cpp", "d/f.c", "d/f.cl", "d/f.C", "d/f.Tpp",
        "d/f.IXX", "d/f.ipp", "d/f.txx", "d/.cpp", "d/..cpp", "d/f.c.cpp", "d/f.cpp.c",
        ".hidden/x.cpp", "h.h/real.cpp", "sp ace & 'q'.cpp", "\xc3\xa4.cpp", "real/r.cpp",
        // Not sources, for Cppcheck 2.10:
        "d/f.h", "d/f.hpp", "d/f.H", "d/f.CL", "d/f.cp", "d/f.inl", "d/f.cu", "d/f.cppm",
        "d/f.cpp~", "d/noext", "dir.cpp/Makefile", "d/f.", "src/m.cpp.bak"})
    spit(std::string("teskal/") + f, "");
  // A link's target is relative to the folder the link stands in: this one leads to
  // teskal/real/r.cpp, and "../outside.cpp" below to a file beside the checkout.
  ASSERT_EQ(symlink("real/r.cpp", "teskal/link.cpp"), 0);
  ASSERT_EQ(symlink("real", "teskal/linkdir"), 0);
  ASSERT_EQ(symlink("../outside.cpp", "teskal/out.cpp"), 0);
  // Gives the link out.cpp its target before anything is listed; without it the listing would be
  // refused for a link that leads nowhere.
  spit("outside.cpp", "");
  // The excludes probe how names match: "x" is a folder and also the start of x.cpp, "src/x.cpp"
  // is a folder named like a source, and "d/f" is no entry itself but the start of many.
  const std::vector<std::vector<std::string>> excludes = {
      {}, {"a"}, {"x.cpp"}, {"nonexistent"}, {"src/x.cpp"}, {"x"}, {"a", "d/f.c"}, {"d/f"}};
  for (const auto& e : excludes) {
    ScanOptions o;
    o.excludes = e;
    std::vector<ScanSource> sources;
    std::string why;
    ASSERT_TRUE(listCheckoutSources(o, &sources, &why)) << why;
    // Comparing joined strings checks the order along with the set, and a failure prints both
    // lists.
    EXPECT_EQ(joined(pathsOf(sources)), joined(cppcheckListing(e))) << joined(e);
  }
}

TEST_F(ListSourcesTest, EntriesCarryTheDefinesAndIncludeFolders) {
  spit("teskal/src/a b.cpp", "");
  spit("teskal/inc/x.h", "");
  ScanOptions o;
  // Include folders are relative to the checkout: "inc" becomes -Iteskal/inc, and the empty one
  // stands for the checkout itself, -Iteskal.
  o.includePaths = {"inc", ""};
  // Of these options only the two -D words reach the entry expected below; --enable and -U leave
  // no trace in it.
  o.extra = {"--enable=style", "-DQT=5", "-UGONE", "-DPLAIN"};
  std::vector<ScanSource> sources;
  std::string why;
  ASSERT_TRUE(listCheckoutSources(o, &sources, &why)) << why;
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].entry,
            "{\"directory\":\".\",\"file\":\"teskal/src/a b.cpp\",\"command\":\"c++ "
            "-D__CPPCHECK__ -DATOMIC_POINTER_LOCK_FREE=2 -DQT=5 -DPLAIN -Iteskal/inc "
            "-Iteskal\"}");
  // The second argument picks sources by index, so {0} writes a database of this one entry.
  EXPECT_EQ(databaseText(sources, {0}), "[\n" + sources[0].entry + "\n]\n");
}

TEST_F(ListSourcesTest, RefusesWhatCppcheckWouldTakeOtherwise) {
  // Each case changes a good checkout or its options in one way. `says` is only the beginning of
  // the expected reason. Two cases fill ScanOptions by position, so reordering its fields changes
  // what they set.
  const struct {
    std::string what;
    std::function<void()> make;
    ScanOptions options;
    std::string says;
  } cases[] = {
      {"a link that leads nowhere",
       [] { EXPECT_EQ(symlink("gone.cpp", "teskal/dangling.cpp"), 0); },
       {},
       "teskal/dangling.cpp: No such file or directory (a link that leads nowhere"},
      {"a link to a folder with a source's name",
       [] { EXPECT_EQ(symlink("src", "teskal/folder.cpp"), 0); },
       {},
       "teskal/folder.cpp is no regular file"},
      {"a backslash in a name",
       [] { spit("teskal/src/a\\b.cpp", ""); },
       {},
       "a name holds a backslash"},
      {"a name that is not UTF-8",
       [] { spit("teskal/src/\xff.cpp", ""); },
       {},
       "a name is not UTF-8"},
      {"a define the database would read otherwise", [] {},
       ScanOptions{{}, {}, {}, {}, "", {"-DX=a;b"}}, "SCAN_OPTIONS: -DX=a;b would read otherwise"},
      {"a library that brings markup files", [] {}, ScanOptions{{}, {}, {}, {"qt"}, "", {}},
       "Cppcheck's library qt has Cppcheck list markup files"},
      {"no source",
       [] { unlink("teskal/src/a.cpp"); },
       {},
       "the checkout has no source Cppcheck would check"},
  };
  for (const auto& c : cases) {
    // Every case starts from a checkout that holds one plain source, so a refusal can come only
    // from what `make` or the options add. The last case removes that source to get an empty one.
    run("rm -rf teskal && mkdir -p teskal/src");
    spit("teskal/src/a.cpp", "");
    c.make();
    std::vector<ScanSource> sources;
    std::string why;
    EXPECT_FALSE(listCheckoutSources(c.options, &sources, &why)) << c.what;
    EXPECT_EQ(why.substr(0, c.says.size()), c.says) << c.what << ": " << why;
  }
}

// ---------------------------------------------------------------------------------------

std::vector<ScanSource> sized(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  std::vector<ScanSource> out;
  // The entry stays empty: the plans below are given only paths and sizes.
  for (const auto& [path, size] : files) out.push_back(ScanSource{path, "", size});
  return out;
}

TEST(PlanOrderTest, TakesTheLongestFirstWhenThatEndsSooner) {
  // Path order: three small files, then a long one that would start last.
  const auto tree = sized({{"teskal/a.cpp", 100},
                           {"teskal/b.cpp", 100},
                           {"teskal/c.cpp", 100},
                           {"teskal/z.cpp", 1000}});
  const std::vector<bool> all(4, true);
  ScanTimes timed;
  // Times disagree with sizes on purpose: c.cpp is small but slowest, so "2 3 0 1" can come only
  // from the times. On two jobs, path order ends at 2.2 s (c.cpp starts at 0.2), the longest first
  // at 2.0 s. The equal a.cpp and b.cpp keep their path order.
  timed.seconds = {
      {"teskal/a.cpp", 0.2}, {"teskal/b.cpp", 0.2}, {"teskal/c.cpp", 2.0}, {"teskal/z.cpp", 1.0}};
  ScanTimes someTimed;
  someTimed.seconds = {{"teskal/a.cpp", 0.1}};  // 1 ms a byte: z.cpp 1 s
  const ScanTimes none;
  // The sources that fed the whole-program checks keep their order among themselves, first,
  // when that ends as soon as the longest first and a second pass of those checks.
  ScanTimes cFeeds = timed, zFeeds = timed;
  // With a.cpp and c.cpp first, c.cpp still starts at once and all ends at 2.0 s, as with the
  // longest first, so no second pass is worth it.
  cFeeds.wholeProgram = {"teskal/a.cpp", "teskal/c.cpp"};
  // With a.cpp and z.cpp first, c.cpp waits 0.2 s and ends at 2.2 s; the longest first ends at 2.0
  // s and leaves that gap for the second pass.
  zFeeds.wholeProgram = {"teskal/a.cpp", "teskal/z.cpp"};
  const struct {
    std::string what;
    std::vector<bool> analyse;
    ScanTimes times;
    int jobs;
    std::string order, basis;
  } cases[] = {
      {"no times: by size", all, none, 2, "3 0 1 2", "by size"},
      {"by the last scan's times", all, timed, 2, "2 3 0 1", "by the last scan's times"},
      {"a source without a time by its size, at the others' seconds a byte", all, someTimed, 2,
       "3 0 1 2", "by the last scan's times (3 of the sources analysed today by size)"},
      {"the replayed ones last",
       {true, false, true, false},
       timed,
       2,
       "0 1 2 3",
       "by the last scan's times"},
      {"as many jobs as files: no gain", all, timed, 4, "0 1 2 3", "by the last scan's times"},
      {"the whole-program sources first, in their order", all, cFeeds, 2, "0 2 3 1",
       "by the last scan's times"},
      {"the longest first and the second pass, which end sooner", all, zFeeds, 2, "2 3 0 1",
       "by the last scan's times"},
  };
  for (const auto& c : cases) {
    const OrderPlan plan = planOrder(tree, c.analyse, c.times, c.jobs);
    std::string order;
    for (const std::size_t i : plan.order) order += (order.empty() ? "" : " ") + std::to_string(i);
    EXPECT_EQ(order, c.order) << c.what;
    // `reordered` must be true exactly when the order differs from path order, as the case with
    // four jobs shows: every file starts at once, so path order stays.
    EXPECT_EQ(plan.reordered, c.order != "0 1 2 3") << c.what;
    EXPECT_EQ(plan.basis, c.basis) << c.what;
  }
  // Only sources 0 and 3 are marked. The first order has 0 before 3, as in path order; the second
  // has 3 before 0. Where 1 and 2 stand does not matter.
  EXPECT_TRUE(keepsOrderOf({2, 0, 3, 1}, {true, false, false, true}));
  EXPECT_FALSE(keepsOrderOf({3, 0, 1, 2}, {true, false, false, true}));
}

class ScanTimesTest : public TempDirTest {};

TEST_F(ScanTimesTest, KeptBetweenDays) {
  // Before the first scan there is no file, which reads as no times and not as an error.
  EXPECT_TRUE(readScanTimes().seconds.empty());
  ScanTimes t;
  // The values are compared exactly after the round trip, so the file must keep enough digits for
  // 0.000125. The space in the first path must survive too.
  t.seconds = {{"teskal/a b.cpp", 1.25}, {"teskal/z.cpp", 0.000125}};
  t.replaySeconds = 0.007;
  t.wholeProgram = {"teskal/z.cpp"};
  std::string err;
  ASSERT_TRUE(writeScanTimes(t, &err)) << err;
  const ScanTimes back = readScanTimes();
  EXPECT_EQ(back.seconds, t.seconds);
  EXPECT_EQ(back.replaySeconds, t.replaySeconds);
  EXPECT_EQ(back.wholeProgram, t.wholeProgram);
  // A file that does not read as one holds no times: the next order goes by size.
  spit(kScanTimesFile, "something else\n1\tteskal/a.cpp\n");
  // The second line looks like a time and a path, yet it must not be taken, since the line before
  // it is not what such a file starts with.
  EXPECT_TRUE(readScanTimes().seconds.empty());
}

// ---------------------------------------------------------------------------------------

class AnalysesTest : public TempDirTest {};

TEST_F(AnalysesTest, RenumberedForTheNextOrderAndReadInThePlainOne) {
  // As a scan of a database listing x/main.cpp, y/main.cpp, u.cpp left them.
  spit("bd/files.txt",
       "main.a1::teskal/x/main.cpp\nmain.a2::teskal/y/main.cpp\nu.a1::teskal/u.cpp\n");
  // Each file's text names its source, so the checks below can tell which analysis ended up under
  // which name.
  spit("bd/main.a1", "x's\n");
  spit("bd/main.a2", "y's\n");
  spit("bd/u.a1", "u's\n");
  spit("bd/main.s1", "summary\n");
  spit("bd/x.cpp.snalyzerinfo", "summary\n");
  // Numbers count the sources of one base name in listing order. With y/main.cpp now first, the
  // two main files trade names, so renaming one straight onto the other would lose an analysis.
  // u.a1 keeps its name.
  std::string why;
  ASSERT_TRUE(
      renumberAnalyses("bd", {"teskal/y/main.cpp", "teskal/u.cpp", "teskal/x/main.cpp"}, &why))
      << why;
  EXPECT_EQ(slurp("bd/files.txt"),
            "main.a1::teskal/y/main.cpp\nu.a1::teskal/u.cpp\nmain.a2::teskal/x/main.cpp\n");
  EXPECT_EQ(slurp("bd/main.a1"), "y's\n");
  EXPECT_EQ(slurp("bd/main.a2"), "x's\n");
  // The files that are not analyses of a listed source are gone after renumbering.
  EXPECT_FALSE(exists("bd/main.s1"));
  EXPECT_FALSE(exists("bd/x.cpp.snalyzerinfo"));

  std::vector<SourceAnalysis> a;
  ASSERT_TRUE(readAnalyses(
      "bd", {"teskal/u.cpp", "teskal/x/main.cpp", "teskal/gone.cpp", "teskal/y/main.cpp"}, true, &a,
      &why))
      << why;
  ASSERT_EQ(a.size(), 3u);  // gone.cpp: not listed, as SCAN_EXCLUDE drops an entry
  // The results follow the order asked for, not that of files.txt, where y/main.cpp stands first.
  EXPECT_EQ(a[0].path + a[0].text + a[1].path + a[1].text + a[2].path + a[2].text,
            "teskal/u.cppu's\nteskal/x/main.cppx's\nteskal/y/main.cppy's\n");
  EXPECT_TRUE(a[0].analysed && a[0].modified > 0);
  // With false for the third argument, a path that files.txt does not list is an error instead of
  // being left out.
  EXPECT_FALSE(readAnalyses("bd", {"teskal/gone.cpp"}, false, &a, &why));
  EXPECT_EQ(why, "bd/files.txt does not list teskal/gone.cpp as the scan took it");
  // A database that lists a file twice: Cppcheck writes one analysis file for both entries.
  spit("bd/files.txt", "u.a1::teskal/u.cpp\nu.a2::teskal/u.cpp\n");
  EXPECT_FALSE(readAnalyses("bd", {"teskal/u.cpp", "teskal/u.cpp"}, false, &a, &why));
  EXPECT_EQ(why,
            "teskal/u.cpp is listed twice by the database, and Cppcheck keeps one "
            "analysis file for both");
  // A scan of a folder names two files a source, one of which it writes.
  spit("bd/files.txt", "u.a1::teskal/u.cpp\nu.a2:A=1:teskal/u.cpp\n");
  // An empty list of paths takes the sources from files.txt itself. Nothing wrote u.a2 here, so
  // the two lines give one analysis, that of u.a1.
  ASSERT_TRUE(readAnalyses("bd", {}, false, &a, &why)) << why;
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].text, "u's\n");
}

}  // namespace
