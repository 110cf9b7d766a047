// Tests for automate. Enrichment is checked in-process against the plain per-line git
// queries; whole runs start the built program against a real bare repository, with Cppcheck
// and the comparison scripts either real or stand-ins that record what they were given.
#include "automate.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "database.h"
#include "dates.h"
#include "defect_line.h"
#include "history_walk.h"
#include "process.h"
#include "testing/peers.h"
#include "testing/test_util.h"

namespace {

// AUTOMATE_BIN and SOURCE_DIR are macros the build has to define as string literals. Both paths
// have to be absolute: a run changes into its own working directory before it starts kAutomate,
// and the links made to files below kSource lie in other directories.
const std::string kAutomate = AUTOMATE_BIN;
const std::string kSource = SOURCE_DIR;

// The banners are compared byte for byte, spaces included. B1 and B3 differ only in the space
// before the line end: B1 opens a run that finds a directory teskal and pulls, B3 one that clones.
const std::string B1 = " ======= Phase 1: =======\n";
const std::string B2 = " ======= PULLING TESKAL REPOSITORY ======= \n";
const std::string B3 = " ======= Phase 1: ======= \n";
const std::string B4 = "====== CLONING TESKAL REPOSITORY ====== ";  // no line end
// B5 and B6 tell whether a Defectsnew.xml was there to rotate. That does not depend on pull or
// clone: a run that pulls but has never scanned prints B1, B2 and then B6.
const std::string B5 = " ====== Defectnew File Already Exists ====== \n";
const std::string B6 = " ====== Defectnew File Does Not Exist ====== \n";
// B7 to B13, with B11 after Phase 3 and again after Phase 4.
const std::string kPhases2To4 =
    "\n ======= Phase 2: ======= \n"
    " ====== Starting Cppcheck Scan ====== \n"
    "\n ======= Phase 3: ======= \n"
    " ======= Created results.xml file ======= \n"
    " ======= Done ======= \n"
    "\n ======= Phase 4: ======= \n"
    " ======= Getting Authors, Mails, MR Date ======= \n"
    " ======= Done ======= \n";
// A day's list without defects, as the comparison scripts write it.
const std::string kEmptyList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n</results>\n";

// The Cppcheck arguments of the fixed command line, after any speed options.
const std::vector<std::string> kCppcheckArgs = {"--std=c++17",
                                                "--enable=warning,portability,performance",
                                                "--suppress=useStlAlgorithm",
                                                "--suppress=assignmentInAssert:*_test.cxx",
                                                "--suppress=assertWithSideEffect:*_test.cxx",
                                                "--suppress=accessMoved",
                                                "--suppress=uninitMemberVar",
                                                "--suppress=useInitializationList",
                                                "--inline-suppr",
                                                "--xml",
                                                "-D__CPPCHECK__",
                                                "-DATOMIC_POINTER_LOCK_FREE=2",
                                                "--xml",
                                                "teskal"};

// Empty when getcwd fails. The enrichment tests take it before and after defect_info, to show that
// the call leaves the process in the directory where it found it.
std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// The line ends are dropped, and one at the very end adds no empty line: "a\nb\n" and "a\nb" both
// give two lines, "\n" gives one empty line, and an empty text gives none.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t countLines(const std::string& text) { return splitLines(text).size(); }

// Needs no check of the sizes: position 0 is valid even in an empty string, and an `s` shorter
// than the prefix simply compares unequal.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The size check has to come first. Without it the unsigned difference would wrap round for a
// longer suffix, and compare would throw std::out_of_range.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ASSERT_EQ can stand only in a function returning void, and its failure leaves just this helper:
// the caller goes on, in a test already marked as failed.
void makeExecutable(const std::string& path, const std::string& text) {
  spit(path, text);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

// A file name as Cppcheck writes it into an XML attribute.
std::string asCppcheckWrites(const std::string& path) {
  // Goes over the input once, character by character, so the "&" of an entity it has just written
  // is not escaped again: "a&b <c>" becomes "a&amp;b &lt;c&gt;".
  std::string out;
  for (char c : path) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // The apostrophe is escaped in file names only. The attributes the enrichment adds keep it
      // as it is, as the expected author "Ann O'Neil" shows, so the two forms must not be mixed in
      // an expected line.
      case '\'':
        out += "&apos;";
        break;
      // Everything else passes through byte by byte, so the bytes of a UTF-8 name stay as they
      // are.
      default:
        out += c;
    }
  }
  return out;
}

// A defect line as the comparison scripts write it.
std::string defectLine(const std::string& path, int line) {
  // There is no line end, so callers add one. The id and message are the same for each line, also
  // when the defect behind it is of another kind: the tests using this helper depend on the file
  // and the line number.
  return "    <error file=\"teskal/" + asCppcheckWrites(path) + "\" line=\"" +
         std::to_string(line) + "\" id=\"nullPointer\" severity=\"error\" msg=\"Null pointer\"/>";
}

// A git on PATH that logs each call to `log` and hands it on to the real one.
void installCountingGit(const std::string& binDir, const std::string& log) {
  // The real git has to be looked up before the logging script is written. Were the script found
  // under that name instead, its exec would start itself again and again. The line end that
  // `command -v` prints is taken off, since the path is quoted into the script.
  std::string real = run("command -v git").out;
  while (!real.empty() && real.back() == '\n') real.pop_back();
  // Each call gives one log line, "DIRECTORY: ARGUMENTS", so a test can count the calls and also
  // see where each was made. Because of exec, the output and exit status the caller gets are those
  // of the real git.
  makeExecutable(binDir + "/git", "#!/bin/sh\nprintf '%s\\n' \"$PWD: $*\" >> " + shellQuote(log) +
                                      "\nexec " + shellQuote(real) + " \"$@\"\n");
}

// Commits everything staged or changed in `dir` as the given author.
void commitAs(const std::string& dir, const std::string& author, const std::string& mail,
              const std::string& date, const std::string& message) {
  // -A stages new, changed and deleted files alike, and also marks a file left in conflict as
  // resolved. That is how the merge in the long enrichment test gets finished.
  git(dir, "add -A");
  // The committer is given on the command line, so the commit works without any git configuration.
  // --date sets the author date, which is the one the %ad queries print; the committer date stays
  // the time of the test run.
  git(dir, "-c user.name=x -c user.email=x commit -q -m " + shellQuote(message) + " --author=" +
               shellQuote(author + " <" + mail + ">") + " --date=" + date + "T10:00:00Z");
}

// ---------------------------------------------------------------------------------------
// defect_info, called in-process on a checkout made in the temp dir.

class EnrichTest : public TempDirTest {
 protected:
  // The checkout starts as a repository without a commit; each test builds the history it needs.
  void SetUp() override { git(".", "init -q teskal"); }
};

// Each case is a whole list before and after the enrichment, compared byte for byte, so a change
// in spacing, order or line ends shows as well as a wrong value.
TEST_F(EnrichTest, LinesComeOutAsTheRulesSay) {
  // The author's name and mail hold characters that need escaping in an attribute. The second file
  // does the same for the path: git knows it by its plain name, while the list carries the escaped
  // one.
  makeCommit("teskal", "src/a.cpp", "int a;\n", "Tom \"TJ\" & Co", "tom&co@orvex.test",
             "2023-07-08");
  makeCommit("teskal", "src/it's a&b <c>.cpp", "int b;\n", "Zoë Ærø", "zoe@orvex.test",
             "2023-01-02");
  // Taken once before the cases, because the expected texts are built from it and the stamped
  // lines are compared with them.
  const std::string S = DateTime();
  // This text takes the place of the closing "/>" of the defect line: one space before scan_date,
  // two before each of the others, one before the new "/>". The date is turned round, so git's
  // 2023-07-08 reads 08-07-2023.
  const std::string tom = " scan_date=\"" + S +
                          "\"  mrdate=\"08-07-2023\"  author=\"Tom &quot;TJ&quot; &amp; Co\""
                          "  mail=\"tom&amp;co@orvex.test\" />";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"no defect lines pass line for line",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n\n</results>\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n\n</results>\n"},
      {"a last line gets its line end", "<results>\n</results>", "<results>\n</results>\n"},
      {"empty list", "", ""},
      {"defect outside the checkout is unchanged",
       "    <error file=\"other/src/a.cpp\" line=\"1\" msg=\"m\"/>\n",
       "    <error file=\"other/src/a.cpp\" line=\"1\" msg=\"m\"/>\n"},
      {"marker without a defect element is dropped",
       "<results>\n      <location file=\"teskal/src/a.cpp\" line=\"3\"/>\n"
       "<errors file=\"teskal/src/a.cpp\" line=\"3\"/>\n</results>\n",
       "<results>\n</results>\n"},
      {"attributes go in front of the closing pair",
       "    <error id=\"x\" file=\"teskal/src/a.cpp\" line=\"42\"/>",
       "    <error id=\"x\" file=\"teskal/src/a.cpp\" line=\"42\"" + tom + "\n"},
      {"an escaped file name is decoded before git is asked",
       "<error file=\"teskal/src/it&apos;s a&amp;b &lt;c&gt;.cpp\" line=\"1\" msg=\"m\"/>\n",
       "<error file=\"teskal/src/it&apos;s a&amp;b &lt;c&gt;.cpp\" line=\"1\" msg=\"m\" "
       "scan_date=\"" +
           S +
           "\"  mrdate=\"02-01-2023\"  author=\"Zoë Ærø\"  "
           "mail=\"zoe@orvex.test\" />\n"},
      {"a path no commit touched keeps its line with empty values",
       "<error file=\"teskal/src/none.cpp\" line=\"1\" msg=\"m\"/>\n",
       "<error file=\"teskal/src/none.cpp\" line=\"1\" msg=\"m\" scan_date=\"" + S +
           "\"  mrdate=\"\"  author=\"\"  mail=\"\" />\n"},
      {"order is kept and each defect line is stamped",
       "<results>\n<error file=\"teskal/src/a.cpp\" line=\"1\"/>\n<location "
       "file=\"teskal/src/a.cpp\"/>\n"
       "<error file=\"teskal/src/a.cpp\" line=\"2\"/>\n</results>",
       "<results>\n<error file=\"teskal/src/a.cpp\" line=\"1\"" + tom +
           "\n<error file=\"teskal/src/a.cpp\" line=\"2\"" + tom + "\n</results>\n"},
  };
  const std::string home = cwd();
  for (const Case& c : cases) {
    spit("list.xml", c.in);
    // Input and output have the same name, so each case also shows that rewriting the list in
    // place loses no line of it.
    defect_info("list.xml", "list.xml");
    EXPECT_EQ(slurp("list.xml"), c.out) << c.name;
    EXPECT_EQ(cwd(), home) << c.name;
  }
  if (DateTime() != S) GTEST_SKIP() << "the date changed during the test";
}

// An input that is not there still leaves an output file, and an empty one: "old" must not remain,
// or an earlier list would pass for the result. Existence is checked by itself, since slurp gives
// an empty text for a missing file too.
TEST_F(EnrichTest, MissingInputGivesAnEmptyList) {
  defect_info("results.xml", "results.xml");
  ASSERT_TRUE(exists("results.xml"));
  EXPECT_EQ(slurp("results.xml"), "");
  spit("out.xml", "old\n");
  defect_info("missing.xml", "out.xml");
  EXPECT_EQ(slurp("out.xml"), "");
}

TEST_F(EnrichTest, NoCheckoutMeansNoForeignAnswers) {
  // The working directory lies in some other repository that knows the same path.
  git(".", "init -q");
  // The same relative path as in the defect line, so a git asked from the working directory
  // instead of from teskal/ would answer "Foreign Author" with no error.
  makeCommit(".", "src/a.cpp", "x", "Foreign Author", "foreign@orvex.test", "2023-01-01");
  // SetUp made teskal/. With it gone, the defect line must still get all four attributes: today's
  // scan_date, and the three that come from git empty.
  ASSERT_EQ(system("rm -rf teskal"), 0);
  spit("results.xml", "<error file=\"teskal/src/a.cpp\" line=\"1\" msg=\"m\"/>\n");
  const std::string home = cwd();
  defect_info("results.xml", "results.xml");
  EXPECT_EQ(cwd(), home);
  EXPECT_EQ(slurp("results.xml"),
            "<error file=\"teskal/src/a.cpp\" line=\"1\" msg=\"m\" scan_date=\"" + DateTime() +
                "\"  mrdate=\"\"  author=\"\"  mail=\"\" />\n");
}

TEST_F(EnrichTest, GlobCharactersInAPathAreLiteral) {
  // Pathspec magic would let src/[ab].cpp also match src/a.cpp, a different file.
  makeCommit("teskal", "src/[ab].cpp", "x", "Bracket Owner", "br@orvex.test", "2023-01-01");
  // This commit comes after the bracket file's. If the brackets were taken as a pattern, src/a.cpp
  // would match as well, and a query for the last commit would name "Someone Else".
  makeCommit("teskal", "src/a.cpp", "x", "Someone Else", "else@orvex.test", "2023-06-01");
  spit("results.xml", defectLine("src/[ab].cpp", 1) + "\n");
  defect_info("results.xml", "results.xml");
  EXPECT_EQ(GetData("author", slurp("results.xml")), "Bracket Owner");
}

// The enrichment must say exactly what the three separate log queries say for each line, for
// both lists of a day together, with one git process per distinct path on a small day and a
// few for the whole day on a large one: HEAD's tree, the walk, one log for the paths HEAD
// lacks, and the plain query for the path that names a directory and for the last two files
// the walk left.
TEST_F(EnrichTest, SameAnswersAsPerLineQueriesWithFewGitsForBothLists) {
  const std::string t = "teskal";
  // Ten lines, so that the feature branch can change the first and main the last without the two
  // changes touching. The merged file then differs from both of its parents.
  makeCommit(t, "src/common.cpp", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "Ann O'Neil", "ann@orvex.test",
             "2023-01-10");
  makeCommit(t, "src/old name.cpp", "old\n", "Zoë Ærø", "zoe@orvex.test", "2023-01-11");
  makeCommit(t, "src/it's.cpp", "x\n", "Tom \"TJ\" & Co", "tom@orvex.test", "2023-01-12");
  // A path that reached a shell without quotes would make a file named pwned. The end of the test
  // looks for it both here and in teskal/.
  makeCommit(t, "src/$(touch pwned).cpp", "x\n", "Dollar Dev", "dollar@orvex.test", "2023-01-13");
  makeCommit(t, "src/a&b <c>.cpp", "x\n", "Amp & Ersand", "amp@orvex.test", "2023-01-14");
  makeCommit(t, "src/side.cpp", "x\n", "Side Start", "side@orvex.test", "2023-01-15");
  makeCommit(t, "src/conflict.cpp", "base\n", "Con Flict", "con@orvex.test", "2023-01-16");
  // Files for a day with more paths than are asked one by one.
  std::vector<std::string> more;
  // As many files as the limit allows for one query each. Together with the paths listed below
  // they put the large day over the limit, while the small day stays within it.
  for (std::size_t i = 0; i < kPerPathLimit; ++i) {
    more.push_back("src/more " + std::to_string(i) + ".cpp");
    spit(t + "/" + more.back(), std::to_string(i));
  }
  commitAs(t, "Bulk Import", "bulk@orvex.test", "2023-01-17", "more");

  git(t, "checkout -q -b feature");
  makeCommit(t, "src/common.cpp", "1 feature\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "Feat Ure",
             "feat@orvex.test", "2023-02-01");
  makeCommit(t, "src/side.cpp", "x feature\n", "Side Branch", "sideb@orvex.test", "2023-02-02");
  makeCommit(t, "src/conflict.cpp", "feature\n", "Feat Ure", "feat@orvex.test", "2023-02-03");
  // One of the bulk files gets a later commit of its own, so the large day's answers for those
  // files are not all the same commit.
  makeCommit(t, more[0], "feature", "Feat Ure", "feat@orvex.test", "2023-02-04");

  git(t, "checkout -q main");
  makeCommit(t, "src/common.cpp", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10 main\n", "Main Line",
             "main@orvex.test", "2023-02-04");
  // After the rename both names have the same last commit: for the new name it added the file, for
  // the old one it removed it. The old name is thus a path with history that HEAD no longer holds.
  git(t, "mv 'src/old name.cpp' 'src/new name.cpp'");
  commitAs(t, "Re Namer", "ren@orvex.test", "2023-02-05", "rename");
  makeCommit(t, "src/conflict.cpp", "main\n", "Main Line", "main@orvex.test", "2023-02-06");

  // common.cpp merges cleanly from both sides; conflict.cpp is resolved to main's side.
  run("cd teskal && git merge -q --no-ff -m merge feature >/dev/null 2>&1");
  // The merge above stops at conflict.cpp and ends with a failure status, which is expected and
  // not checked. Taking main's side makes the file the same as in the first parent, and commitAs
  // then records the merge.
  git(t, "checkout -q --ours src/conflict.cpp");
  commitAs(t, "Merge & \"M\" Co", "merge@orvex.test", "2023-03-01", "merge feature");

  // The last entries are the odd ones: a path no commit knows, two other spellings of files
  // already listed, and a directory. Each must get what git log says for that very spelling.
  const std::vector<std::string> paths = {
      "src/common.cpp",        "src/side.cpp",     "src/conflict.cpp",       "src/new name.cpp",
      "src/old name.cpp",      "src/it's.cpp",     "src/$(touch pwned).cpp", "src/a&b <c>.cpp",
      "src/never touched.cpp", "src/./common.cpp", "src//side.cpp",          "src"};

  // The answers of the three queries run as they are written, once per path.
  std::map<std::string, std::string> G, A, M;
  // The large day asks for all paths of the small one too, so the odd entries are checked on both
  // ways of asking.
  std::vector<std::string> everyPath = paths;
  everyPath.insert(everyPath.end(), more.begin(), more.end());
  for (const std::string& p : everyPath) {
    const std::string q = shellQuote(p);
    // The format: form puts no line end after its last entry, so each output can be used as the
    // value itself. A path without history gives three empty strings.
    G[p] = exec("cd teskal && git log -n 1 --pretty=format:%ad --date=short -- " + q);
    A[p] = exec("cd teskal && git log -1 --pretty=format:%an -- " + q);
    M[p] = exec("cd teskal && git log -1 --pretty=format:%ae -- " + q);
  }
  // The history does what it is meant to show.
  EXPECT_EQ(A["src/common.cpp"], "Merge & \"M\" Co");
  // The merged file equals main's version, so git log follows that parent alone and passes over
  // the merge commit. common.cpp differs from both parents, and there the merge commit itself is
  // the answer.
  EXPECT_EQ(A["src/conflict.cpp"], "Main Line");
  // Only the feature branch changed side.cpp after the branches parted, so the merged file equals
  // that parent's and the answer lies on the branch.
  EXPECT_EQ(A["src/side.cpp"], "Side Branch");
  EXPECT_EQ(A["src/new name.cpp"], "Re Namer");
  EXPECT_EQ(A["src/old name.cpp"], "Re Namer");
  EXPECT_EQ(A["src/it's.cpp"], "Tom \"TJ\" & Co");
  EXPECT_EQ(A["src/$(touch pwned).cpp"], "Dollar Dev");
  EXPECT_EQ(A["src/a&b <c>.cpp"], "Amp & Ersand");
  EXPECT_EQ(A["src/never touched.cpp"], "");
  EXPECT_EQ(A["src/./common.cpp"], "Merge & \"M\" Co");
  EXPECT_EQ(A["src"], "Merge & \"M\" Co");
  EXPECT_EQ(A[more[0]], "Feat Ure");

  // maxGits is the most git processes a day may start: one per path for the small day, twelve in
  // all, and six for the large one however many files it has.
  struct Day {
    const char* name;
    std::vector<std::string> paths;
    std::size_t maxGits;
  } days[] = {{"small day", paths, paths.size()}, {"large day", everyPath, 6}};
  // The two days have to lie on different sides of the limit. If kPerPathLimit is changed so that
  // they no longer do, the test stops here and does not pass after trying one way twice.
  ASSERT_LE(days[0].paths.size(), kPerPathLimit);
  ASSERT_GT(days[1].paths.size(), kPerPathLimit);
  const std::string calls = dir_.path() + "/git-calls";
  installCountingGit(dir_.path() + "/bin", calls);
  // The logging git is put in front of PATH only around the call of defect_info, so the queries
  // that make the expected answers do not count.
  const std::string path = dir_.path() + "/bin:" + getenv("PATH");
  const std::string S = DateTime();
  for (const Day& day : days) {
    // Three defect lines per path, interleaved, between the lists' container lines; the
    // second round goes to the fixed list, so that both lists share paths.
    std::string list[2], expected[2];
    for (int k = 0; k < 2; ++k)
      list[k] = expected[k] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n";
    // Rounds 1 and 3 go to the new list and round 2 to the fixed one, with line numbers 10, 20 and
    // 30. Each path therefore comes up again after all the others, and in both lists.
    for (int round = 1; round <= 3; ++round)
      for (const std::string& p : day.paths) {
        const int k = round == 2 ? 1 : 0;
        std::string line = defectLine(p, round * 10);
        list[k] += line + "\n";
        const std::string& g = G[p];
        insertAttribute(line, "scan_date", S);
        // From git's "2023-07-08" the three pieces are "08", "07" and "2023", put together as
        // "08-07-2023". The empty date is handled apart, because substr(8, 2) on an empty string
        // throws.
        insertAttribute(
            line, "mrdate",
            xmlEscape(g.empty() ? ""
                                : g.substr(8, 2) + "-" + g.substr(5, 2) + "-" + g.substr(0, 4)));
        insertAttribute(line, "author", xmlEscape(A[p]));
        insertAttribute(line, "mail", xmlEscape(M[p]));
        expected[k] += line + "\n";
      }
    for (int k = 0; k < 2; ++k) list[k] += "</results>\n", expected[k] += "</results>\n";
    spit("results.xml", list[0]);
    spit("current_fixed_diff.xml", list[1]);
    // The log starts anew for each day, since the script only appends and the limit holds for one
    // day.
    run("rm -f " + shellQuote(calls));
    {
      // The block ends right after the call, so PATH is put back before the results are compared.
      ScopedEnv env(EnvSettings{{"PATH", path.c_str()}});
      defect_info(
          {{"results.xml", "results.xml"}, {"current_fixed_diff.xml", "current_fixed_diff.xml"}});
    }
    EXPECT_EQ(slurp("results.xml"), expected[0]) << day.name;
    EXPECT_EQ(slurp("current_fixed_diff.xml"), expected[1]) << day.name;
    // The per-line form starts three per line: 9 per path.
    const std::vector<std::string> started = splitLines(slurp(calls));
    EXPECT_LE(started.size(), day.maxGits) << day.name;
    // Each logged directory must be the checkout. A git started in the working directory could be
    // answered by a repository around it.
    for (const std::string& c : started) EXPECT_TRUE(startsWith(c, dir_.path() + "/teskal: ")) << c;
  }
  EXPECT_FALSE(exists("pwned"));
  EXPECT_FALSE(exists("teskal/pwned"));
  if (DateTime() != S) GTEST_SKIP() << "the date changed during the test";
}

// ---------------------------------------------------------------------------------------
// Whose commit a new defect gets, on histories that the file rule gets wrong and right. Each
// history is scanned with the real Cppcheck at HEAD; the defect line is the one it reports.

// A history in teskal/ of the current directory, and the commit that counts as scanned last.
struct History {
  // Empty until scanned() is called. A case that never calls it stands for a day without an
  // earlier scan.
  std::string since;
  void commit(const std::string& file, const std::string& text, const std::string& who,
              const std::string& date) {
    // Splits "NAME <MAIL>" at the " <". For "A B <c@d>", nine characters with `lt` at 3, the name
    // is "A B" and the mail the three characters from position 5, "c@d", without the closing ">".
    const std::size_t lt = who.find(" <");
    makeCommit("teskal", file, text, who.substr(0, lt), who.substr(lt + 2, who.size() - lt - 3),
               date);
  }
  // rev-parse ends its answer with a line end; the 40 hexadecimal digits of the commit are kept
  // and the rest is dropped.
  void scanned() { since = git("teskal", "rev-parse HEAD").substr(0, 40); }
};

// Three lines without a defect. Put in front of kNullDeref, they move the line with the null
// dereference from 3 to 6, so the defect is never in the first lines of the file.
const char kFine[] = "int fine(int v) {\n  return v + 1;\n}\n";
const char kNullDeref[] = "int broken() {\n  int* p = 0;\n  return *p;\n}\n";

// One history and what both rules must say of it. `build` is a plain function pointer, so the
// lambdas in the table cannot capture anything: all they need comes through the History.
struct WhoCase {
  const char* name;
  void (*build)(History&);
  const char* checker;  // the id of the defect Cppcheck reports
  bool recorded;        // a commit was scanned before
  AuthorNames names;
  const char* fileRule;    // author <mail>, mrdate
  const char* windowRule;  // the same
};

const WhoCase kWhoCases[] = {
    {"two commits on one file in one day: the first brought the defect",
     [](History& h) {
       // The defect is to come after scanned(), so its commit lies in the window. The window rule
       // then depends on who brought the reported line, not on who came last.
       h.commit("util.cpp", kFine, "Old Hand <old@orvex.test>", "2024-03-01");
       h.scanned();
       h.commit("util.cpp", std::string(kFine) + kNullDeref, "First Author <first@orvex.test>",
                "2024-03-05");
       h.commit("util.cpp", std::string(kFine) + kNullDeref + kFine,
                "Second Author <second@orvex.test>", "2024-03-05");
     },
     "nullPointer", true, AuthorNames::kAsRecorded, "Second Author <second@orvex.test> 05-03-2024",
     "First Author <first@orvex.test> 05-03-2024"},
    {"the same day with no commit scanned before: the file rule",
     [](History& h) {
       // The same commits as in the case before, without scanned(). `since` stays empty, there is
       // no window, and both columns hold the file rule's answer.
       h.commit("util.cpp", kFine, "Old Hand <old@orvex.test>", "2024-03-01");
       h.commit("util.cpp", std::string(kFine) + kNullDeref, "First Author <first@orvex.test>",
                "2024-03-05");
       h.commit("util.cpp", std::string(kFine) + kNullDeref + kFine,
                "Second Author <second@orvex.test>", "2024-03-05");
     },
     "nullPointer", false, AuthorNames::kAsRecorded, "Second Author <second@orvex.test> 05-03-2024",
     "Second Author <second@orvex.test> 05-03-2024"},
    {"a merge whose merge commit edited the file",
     [](History& h) {
       h.commit("net.cpp", kFine, "Old Hand <old@orvex.test>", "2024-03-01");
       h.scanned();
       git("teskal", "checkout -q -b side");
       h.commit("net.cpp", std::string(kFine) + kNullDeref, "Branch Author <branch@orvex.test>",
                "2024-03-04");
       git("teskal", "checkout -q main");
       h.commit("other.cpp", kFine, "Main Author <main@orvex.test>", "2024-03-05");
       // --no-commit leaves the merge open, so the next commit becomes the merge commit and can
       // carry an edit of its own to net.cpp.
       run("cd teskal && git merge -q --no-ff --no-commit side >/dev/null 2>&1");
       h.commit("net.cpp", std::string("// Merged.\n") + kFine + kNullDeref,
                "Merge Keeper <merger@orvex.test>", "2024-03-06");
     },
     "nullPointer", true, AuthorNames::kAsRecorded, "Merge Keeper <merger@orvex.test> 06-03-2024",
     "Branch Author <branch@orvex.test> 04-03-2024"},
    {"a leak reported at an old line by a new commit",
     [](History& h) {
       // The leak comes from a line taken away, so no line of the new commit can carry the report.
       // It lands on an older one, from before the window, and the window rule has to fall back to
       // the file rule.
       const std::string head =
           "int total(int n) {\n  int* values = new int[8];\n"
           "  values[0] = n;\n  int r = values[0];\n";
       h.commit("leak.cpp", head + "  delete[] values;\n  return r;\n}\n",
                "Old Hand <old@orvex.test>", "2024-03-01");
       h.scanned();
       h.commit("leak.cpp", head + "  return r;\n}\n", "Leak Maker <leak@orvex.test>",
                "2024-03-05");
     },
     "memleak", true, AuthorNames::kAsRecorded, "Leak Maker <leak@orvex.test> 05-03-2024",
     "Leak Maker <leak@orvex.test> 05-03-2024"},
    {"a defect at a line older than the window, made by a header",
     [](History& h) {
       // Making SIZE smaller puts a[5] out of bounds in table.cpp, a file the commit does not
       // touch. The reported line is older than the window, so both rules name the last commit of
       // table.cpp and neither names the header's.
       h.commit("size.h", "#define SIZE 8\n", "Old Hand <old@orvex.test>", "2024-03-01");
       h.commit("table.cpp",
                "#include \"size.h\"\nint last() {\n  int a[SIZE] = {0};\n  return a[5];\n}\n",
                "Table Author <table@orvex.test>", "2024-03-02");
       h.scanned();
       h.commit("size.h", "#define SIZE 4\n", "Header Author <header@orvex.test>", "2024-03-05");
     },
     "arrayIndexOutOfBounds", true, AuthorNames::kAsRecorded,
     "Table Author <table@orvex.test> 02-03-2024", "Table Author <table@orvex.test> 02-03-2024"},
    {"a .mailmap joining two names",
     [](History& h) {
       // The .mailmap is part of the history. The defect's commit is recorded under the old name
       // and mail, and with kMailmap both rules must give the joined ones in their place.
       h.commit(".mailmap", "Victor Costan <victor@orvex.test> <costan@old.test>\n",
                "Old Hand <old@orvex.test>", "2024-03-01");
       h.commit("util.cpp", kFine, "Victor Costan <victor@orvex.test>", "2024-03-02");
       h.scanned();
       h.commit("util.cpp", std::string(kFine) + kNullDeref, "costan <costan@old.test>",
                "2024-03-05");
     },
     "nullPointer", true, AuthorNames::kMailmap, "Victor Costan <victor@orvex.test> 05-03-2024",
     "Victor Costan <victor@orvex.test> 05-03-2024"},
};

// The line Cppcheck reports for its first error of `checker` in `report`, as a defect line.
std::string reportedDefect(const std::string& report, const std::string& checker) {
  // Looks for the error by its id, then for the first location after it. Errors with other ids are
  // passed over; when there is none with this id the result is empty, and the caller stops on
  // that.
  const std::size_t error = report.find("<error id=\"" + checker + "\"");
  if (error == std::string::npos) return "";
  const std::size_t location = report.find("<location file=\"teskal/", error);
  const std::size_t file = location + std::string("<location file=\"teskal/").size();
  // The path is taken as it stands in the report, and defectLine escapes it once more. The
  // histories therefore have to use file names without characters that XML escapes.
  const std::string path = report.substr(file, report.find('"', file) - file);
  return defectLine(path, std::stoi(GetData("line", report.substr(location))));
}

class WhoGetsADefect : public TempDirTest {};

TEST_F(WhoGetsADefect, TheFileRuleAndTheWindowRule) {
  for (const WhoCase& c : kWhoCases) {
    SCOPED_TRACE(c.name);
    // A new directory for each history, so that no commit, list or checkout of one case is seen by
    // the next.
    ScopedTempDir dir;
    git(".", "init -q teskal");
    History h;
    c.build(h);
    const std::string line = reportedDefect(
        exec("cppcheck --std=c++17 --enable=warning,portability,performance --xml teskal 2>&1 "
             ">/dev/null"),
        c.checker);
    ASSERT_NE(line, "") << "Cppcheck reports no " << c.checker;
    // Holds the table to itself: a case marked as recorded has to call scanned(), and one that is
    // not must leave it out. Otherwise a case would be tested under the wrong heading.
    ASSERT_EQ(h.since.empty(), !c.recorded);
    for (const bool window : {false, true}) {
      // Both lists get the very same line, so a difference between the answers can come only from
      // byWindow, which is set for the first list alone.
      spit("results.xml", line + "\n");
      spit("current_fixed_diff.xml", line + "\n");
      defect_info({{"results.xml", "results.xml", true},
                   {"current_fixed_diff.xml", "current_fixed_diff.xml"}},
                  Attribution{c.names, window ? h.since : ""});
      const std::string out = slurp("results.xml");
      EXPECT_EQ(
          GetData("author", out) + " <" + GetData("mail", out) + "> " + GetData("mrdate", out),
          window ? c.windowRule : c.fileRule)
          << (window ? "window" : "file") << " rule";
      // The fixed list keeps the file rule.
      const std::string fixed = slurp("current_fixed_diff.xml");
      // Holds in both rounds: the second list leaves byWindow at false, so a commit in `since`
      // must not change whose name its line gets.
      EXPECT_EQ(GetData("author", fixed) + " <" + GetData("mail", fixed) + "> " +
                    GetData("mrdate", fixed),
                c.fileRule);
    }
  }
}

// The commit scanned last comes from the last committed scan in defects.db, and only when the
// window rule is asked for; without a database, or before the first committed scan, there is
// none. A database that cannot be read is named.
TEST_F(WhoGetsADefect, TheCommitScannedLastIsTheLastCommittedScans) {
  ScanSettings window, file;
  window.assignByWindow = true;
  file.mailmap = true;
  // Asked twice on purpose, first without a database and then with one that holds no scan. The
  // first must also leave none behind, since the attribution only reads.
  EXPECT_EQ(attributionFor(window).since, "");
  EXPECT_FALSE(exists("defects.db")) << "automate made a database";
  {
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(openDatabase(&db, &err)) << err;
    EXPECT_EQ(attributionFor(window).since, "");  // before the first committed scan
    // Two scans, of which the later one is still open. The answer must be c1: taking simply the
    // newest row would give c2, a commit whose scan was never committed.
    ASSERT_TRUE(
        db.exec("INSERT INTO scans(started_at, scan_date, state, commit_id) VALUES "
                "('x', 'y', 'committed', 'c1'), ('x', 'y', 'open', 'c2')",
                &err))
        << err;
  }
  EXPECT_EQ(attributionFor(window).since, "c1");
  EXPECT_TRUE(attributionFor(window).names == AuthorNames::kAsRecorded);
  // The database now holds a committed scan, yet without ASSIGN_BY=window its commit is not used.
  // The same settings show that the mailmap is chosen apart from the rule.
  EXPECT_EQ(attributionFor(file).since, "");
  EXPECT_TRUE(attributionFor(file).names == AuthorNames::kMailmap);

  // Written over the good database, so the reading fails while the file is there. The answer falls
  // back to none, as without a database, but this time with a note.
  spit("defects.db", "not a database");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(attributionFor(window).since, "");
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("automate: ASSIGN_BY=window: defects.db: "),
      std::string::npos);
}

// The expected command is put together as front + fixed + back: the speed options go right after
// the program name, and the scan options go between the fixed arguments and what is scanned.
TEST(CppcheckCommand, IsTheFixedLineUnlessSpeedOrOptionsAreAskedFor) {
  const std::string fixed =
      " --std=c++17 --enable=warning,portability,performance --suppress=useStlAlgorithm "
      "--suppress=assignmentInAssert:*_test.cxx --suppress=assertWithSideEffect:*_test.cxx "
      "--suppress=accessMoved --suppress=uninitMemberVar --suppress=useInitializationList "
      "--inline-suppr --xml -D__CPPCHECK__ -DATOMIC_POINTER_LOCK_FREE=2 --xml";
  ScanOptions project;
  project.project = "build/compile_commands.json";
  // With a compile database this include folder must not show on the expected command line,
  // because the database's entries carry it.
  project.includePaths = {"include"};
  ScanOptions odd;
  // The empty include path stands for the checkout itself and has to come out as -Iteskal, without
  // a slash at its end.
  odd.includePaths = {"it's", ""};
  odd.excludes = {"a b/$(touch x)"};
  odd.libraries = {"posix"};
  odd.suppressionsFile = "s;t.txt";
  odd.extra = {"--enable=style", "-DX=`id`|y"};
  // Several jobs need a build directory for the whole-program checks, and a build directory
  // needs several jobs (with one, Cppcheck's whole-program pass also runs over the files
  // analysed today alone); a scan of a compile database needs a build directory, whatever the
  // jobs. Every value of a setting is one shell word.
  const struct {
    // 0 means that no number was asked for. A build directory or a compile database raises 0 or 1
    // to two jobs, a larger number is kept, and without either of them 1 is passed on as it is.
    int jobs;
    std::string buildDir;
    ScanOptions options;
    std::string front, back;
  } cases[] = {
      {0, "", {}, "cppcheck", " teskal 2> Defectsnew.xml"},
      {1, "", {}, "cppcheck -j 1", " teskal 2> Defectsnew.xml"},
      {8,
       "",
       {},
       "cppcheck -j 8 --cppcheck-build-dir='.scan-jobs-build'",
       " teskal 2> Defectsnew.xml"},
      {8,
       "cache/it's",
       {},
       "cppcheck -j 8 --cppcheck-build-dir='cache/it'\\''s'",
       " teskal 2> Defectsnew.xml"},
      {0,
       "cache/it's",
       {},
       "cppcheck -j 2 --cppcheck-build-dir='cache/it'\\''s'",
       " teskal 2> Defectsnew.xml"},
      {1, "cache", {}, "cppcheck -j 2 --cppcheck-build-dir='cache'", " teskal 2> Defectsnew.xml"},
      {0, "", odd, "cppcheck",
       " '-Iteskal/it'\\''s' '-Iteskal' '-iteskal/a b/$(touch x)' '--library=posix' "
       "'--suppressions-list=teskal/s;t.txt' '--enable=style' '-DX=`id`|y' teskal 2> "
       "Defectsnew.xml"},
      {0, "", project, "cppcheck -j 2 --cppcheck-build-dir='.scan-jobs-build'",
       " '--project=.scan-project.json' 2> Defectsnew.xml"},
      {4, "cache", project, "cppcheck -j 4 --cppcheck-build-dir='cache'",
       " '--project=.scan-project.json' 2> Defectsnew.xml"},
  };
  for (const auto& c : cases) {
    ScanSettings s;
    s.jobs = c.jobs;
    s.buildDir = c.buildDir;
    s.options = c.options;
    EXPECT_EQ(cppcheckCommand(s), c.front + fixed + c.back) << c.jobs << " " << c.buildDir;
  }
  // What the shell hands Cppcheck: each value one argument, as it was written.
  ScanSettings s;
  s.options = odd;
  const std::string command = cppcheckCommand(s);
  const std::string args =
      exec("set -- " + command.substr(9, command.find(" 2> ") - 9) + "; printf '%s\\n' \"$@\"");
  // Without the last of the fixed arguments, "teskal", because the options have to come before it.
  // It is put back at the end.
  std::vector<std::string> want(kCppcheckArgs.begin(), kCppcheckArgs.end() - 1);
  for (const std::string& a : optionArguments(odd, "")) want.push_back(a);
  want.push_back("teskal");
  EXPECT_EQ(splitLines(args), want);
}

// ---------------------------------------------------------------------------------------
// The scl stand-in.

TEST(Scl, RunsTheCommandOrRefuses) {
  const std::string scl = shellQuote(kSource + "/runner/scl");
  struct Case {
    // Goes into the shell line as it stands, with its own quotes. The refused calls carry an `echo
    // run`, so a command that was started in spite of the refusal would show in the output as well
    // as in the status.
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"enable rh-nodejs12 'echo hi; exit 3'", 3, "hi\n"},
      {"enable rh-nodejs12 devtoolset-9 'printf %s \"$0\"'", 0, "sh"},
      {"enable rh-nodejs12 'node -e \"process.stdout.write(String(6*7))\"'", 0, "42"},
      {"", 2, ""},
      {"enable", 2, ""},
      {"enable 'echo run'", 2, ""},
      {"run rh-nodejs12 'echo run'", 2, ""},
      {"enable -- 'echo run'", 2, ""},
      {"enable rh-nodejs12 ''", 2, ""},
  };
  for (const Case& c : cases) {
    // Standard error is dropped here, so `out` holds just what the started command printed. That
    // the usage text goes to standard error is checked after the loop.
    const RunResult r = run(scl + " " + c.args + " 2>/dev/null");
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  EXPECT_TRUE(startsWith(run(scl + " 2>&1").out, "usage: scl enable COLLECTION..."));
}

// ---------------------------------------------------------------------------------------
// Whole runs of the built program.

class RunTest : public TempDirTest {
 protected:
  // Four places under one temporary directory: work_ is where automate runs, bin_ comes first on
  // its PATH, up_ is the checkout in which tests make commits, and url_ the bare repository they
  // push to and automate clones from.
  void SetUp() override {
    root_ = dir_.path();
    work_ = root_ + "/work";
    bin_ = root_ + "/bin";
    up_ = root_ + "/up";
    url_ = root_ + "/teskal.git";
    ASSERT_EQ(system(("mkdir -p " + shellQuote(work_) + " " + shellQuote(bin_)).c_str()), 0);
    ASSERT_EQ(symlink((kSource + "/runner/scl").c_str(), (bin_ + "/scl").c_str()), 0);
    // Records each call (working directory, then one argument a line) and reports
    // "report N" for its N-th call. Asked for its version (which a build directory's
    // validity depends on), it answers without counting.
    makeExecutable(bin_ + "/cppcheck",
                   "#!/bin/sh\n"
                   "test \"$1\" = --version && { echo 'Cppcheck stand-in'; exit 0; }\n"
                   "{ echo \"call $PWD\"; for a; do printf 'arg %s\\n' \"$a\"; done; } >> " +
                       shellQuote(root_ + "/cppcheck-calls") +
                       "\n"
                       "echo \"report $(grep -c '^call' " +
                       shellQuote(root_ + "/cppcheck-calls") +
                       ")\" >&2\n"
                       "exit ${CPPCHECK_STATUS:-0}\n");
    // Comparison scripts that hand over prepared lists, so a test controls them exactly.
    spit(work_ + "/main.js",
         "const fs = require('fs');\n"
         "fs.appendFileSync('scripts.log', 'main.js ' + process.cwd() + '\\n');\n"
         "process.stdout.write('main.js chatter\\n');\n"
         "if (fs.existsSync('next-results.xml')) fs.copyFileSync('next-results.xml', "
         "'results.xml');\n"
         "if (fs.existsSync('main.js.status')) process.exitCode = "
         "+fs.readFileSync('main.js.status');\n");
    // Works as main.js does: it copies next-fixed.xml to the day's list if a test put one there,
    // and ends with the number in compare.js.status if that file exists. With neither it writes no
    // list and ends with 0.
    spit(work_ + "/compare.js",
         "const fs = require('fs');\n"
         "fs.appendFileSync('scripts.log', 'compare.js ' + process.cwd() + '\\n');\n"
         "process.stdout.write('compare.js chatter\\n');\n"
         "if (fs.existsSync('next-fixed.xml')) fs.copyFileSync('next-fixed.xml', "
         "'current_fixed_diff.xml');\n"
         "if (fs.existsSync('compare.js.status')) process.exitCode = "
         "+fs.readFileSync('compare.js.status');\n");
    git(".", "init -q up");
    makeCommit(up_, "src/a.cpp", "int a;\n", "Ann O'Neil", "ann@orvex.test", "2023-05-06");
    makeCommit(up_, "src/it's here.cpp", "int b;\n", "Zoë \"Z\" & Co", "zoe@orvex.test",
               "2023-07-08");
    // The bare repository is cloned from up_ once the first commits are there, so that the first
    // run of automate has something to clone. Only then is it made the origin of up_, for the
    // commits that tests push later.
    git(".", "clone -q --bare up teskal.git");
    git(up_, "remote add origin " + shellQuote(url_));
  }

  // Runs automate in the working directory; `env` holds extra NAME=value words (quoted).
  RunResult automate(const std::string& env = "", const std::string& prefix = "") {
    // The order of the words counts. Settings from the tester's own environment are removed first;
    // `env` comes after REPO_CLONE_URL, so a case can replace that address; `prefix` stands right
    // before the program, where faketime or setpriv can start it. Standard error goes to a file
    // and leaves `out` to the banners.
    return run("cd " + shellQuote(work_) + " && env " + unsetSettings("SCAN_") +
               " PATH=" + shellQuote(bin_ + ":" + getenv("PATH")) +
               " REPO_CLONE_URL=" + shellQuote(url_) + " " + env + " " + prefix + " " +
               shellQuote(kAutomate) + " 2>" + shellQuote(root_ + "/stderr"));
  }

  // What the last run wrote: each run starts the file anew.
  std::string stderrText() { return slurp(root_ + "/stderr"); }
  std::string at(const std::string& name) { return slurp(work_ + "/" + name); }
  bool has(const std::string& name) { return exists(work_ + "/" + name); }

  // Prefix that runs a command as root without root's right to ignore file modes, so that
  // unreadable files are unreadable. Empty when not root; "-" when that cannot be done here.
  std::string withoutPrivileges() {
    if (geteuid() != 0) return "";
    // With an empty bounding set the started program has no capabilities, and so not the one that
    // lets root pass over file modes. The call with `true` shows whether setpriv may do this here,
    // since an empty result already means that no prefix is needed.
    const std::string p = "setpriv --bounding-set=-all --inh-caps=-all";
    return run(p + " true").status == 0 ? p : "-";
  }

  // The stand-in's recorded arguments of its `n`-th call (from 1), and that call's directory.
  std::vector<std::string> cppcheckArgs(int n, std::string* dir = nullptr) {
    // The log holds "call DIRECTORY" and then one "arg ..." line for each argument, so an argument
    // that itself begins with "call " is not taken for a new call. If there were fewer than `n`
    // calls, the result is empty and *dir is left as it was.
    std::vector<std::string> args;
    int call = 0;
    for (const std::string& l : splitLines(slurp(root_ + "/cppcheck-calls"))) {
      if (startsWith(l, "call ")) {
        ++call;
        if (call == n && dir != nullptr) *dir = l.substr(5);
      } else if (call == n) {
        args.push_back(l.substr(4));
      }
    }
    return args;
  }

  std::string root_, work_, bin_, up_, url_;
};

TEST_F(RunTest, RunsCloneThenPullAndRotateReports) {
  RunResult r = automate();
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_EQ(r.out, B3 + B4 + B6 + kPhases2To4);
  EXPECT_TRUE(exists(work_ + "/teskal/.git"));
  EXPECT_EQ(at("Defectsnew.xml"), "report 1\n");
  EXPECT_FALSE(has("Defectsold.xml"));
  EXPECT_FALSE(has("Defectsprev.xml"));
  std::string dir;
  EXPECT_EQ(cppcheckArgs(1, &dir), kCppcheckArgs);
  EXPECT_EQ(dir, work_);

  makeCommit(up_, "src/later.cpp", "int c;\n", "Later Dev", "later@orvex.test", "2023-09-01");
  git(up_, "push -q origin main");
  r = automate();
  EXPECT_EQ(r.status, 0) << stderrText();
  // Only the start and the end are compared from here on, because what git pull prints stands
  // between the banners.
  EXPECT_TRUE(startsWith(r.out, B1 + B2)) << r.out;
  EXPECT_TRUE(endsWith(r.out, B5 + kPhases2To4)) << r.out;
  EXPECT_TRUE(exists(work_ + "/teskal/src/later.cpp"));  // pulled
  EXPECT_EQ(at("Defectsnew.xml"), "report 2\n");
  EXPECT_EQ(at("Defectsold.xml"), "report 1\n");
  EXPECT_FALSE(has("Defectsprev.xml"));
  cppcheckArgs(2, &dir);
  EXPECT_EQ(dir, work_);  // back from the checkout before the scan

  // Each run numbers its report, which shows where it went. After run 3 the files hold 3, 2 and 1;
  // after run 4 they hold 4, 3 and 2, and report 1 is gone.
  for (int n = 3; n <= 4; ++n) {
    r = automate();
    EXPECT_EQ(r.status, 0) << stderrText();
    EXPECT_TRUE(endsWith(r.out, B5 + kPhases2To4)) << r.out;
    EXPECT_EQ(at("Defectsnew.xml"), "report " + std::to_string(n) + "\n");
    EXPECT_EQ(at("Defectsold.xml"), "report " + std::to_string(n - 1) + "\n");
    EXPECT_EQ(at("Defectsprev.xml"), "report " + std::to_string(n - 2) + "\n");
  }
}

TEST_F(RunTest, ScriptsRunThroughSclAndTheirOutputIsDiscarded) {
  // The link has to go first: writing to that name would go through it and overwrite runner/scl in
  // the source tree.
  ASSERT_EQ(unlink((bin_ + "/scl").c_str()), 0);
  makeExecutable(bin_ + "/scl", "#!/bin/sh\n{ printf '%s|' \"$@\"; echo; } >> " +
                                    shellQuote(root_ + "/scl-calls") + "\nexec " +
                                    shellQuote(kSource + "/runner/scl") + " \"$@\"\n");
  const RunResult r = automate();
  EXPECT_EQ(r.status, 0) << stderrText();
  // The bar after each argument shows where it ends: the command for the shell, "node main.js",
  // has to arrive as one argument. There are two calls in the run, main.js before compare.js.
  EXPECT_EQ(slurp(root_ + "/scl-calls"),
            "enable|rh-nodejs12|node main.js|\nenable|rh-nodejs12|node compare.js|\n");
  EXPECT_EQ(at("scripts.log"), "main.js " + work_ + "\ncompare.js " + work_ + "\n");
  EXPECT_EQ(r.out.find("chatter"), std::string::npos);
}

TEST_F(RunTest, EnrichesBothListsAndAppendsThem) {
  // The text has no line end after </results>, as the expected list has. The files stay in place
  // between runs, so the second day starts from the same lists, not yet enriched.
  spit(work_ + "/next-results.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n"
       "    <error file=\"teskal/src/it&apos;s here.cpp\" line=\"3\" msg=\"Null pointer\"/>\n"
       "    <error file=\"teskal/src/a.cpp\" line=\"7\" msg=\"Uninitialized variable: x\"/>\n"
       "</results>");
  spit(work_ + "/next-fixed.xml",
       "<results>\n    <error file=\"teskal/src/a.cpp\" line=\"2\" msg=\"Leak\"/>\n</results>\n");
  const auto results = [](const std::string& day) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n"
           "    <error file=\"teskal/src/it&apos;s here.cpp\" line=\"3\" msg=\"Null pointer\" "
           "scan_date=\"" +
           day +
           "\"  mrdate=\"08-07-2023\"  author=\"Zoë &quot;Z&quot; &amp; "
           "Co\"  mail=\"zoe@orvex.test\" />\n"
           "    <error file=\"teskal/src/a.cpp\" line=\"7\" msg=\"Uninitialized variable: x\" "
           "scan_date=\"" +
           day +
           "\"  mrdate=\"06-05-2023\"  author=\"Ann O'Neil\"  "
           "mail=\"ann@orvex.test\" />\n</results>\n";
  };
  const auto fixed = [](const std::string& day) {
    return "<results>\n    <error file=\"teskal/src/a.cpp\" line=\"2\" msg=\"Leak\" scan_date=\"" +
           day +
           "\"  mrdate=\"06-05-2023\"  author=\"Ann O'Neil\"  mail=\"ann@orvex.test\" />\n"
           "</results>\n";
  };

  // faketime sets the day for the program alone, so scan_date can be written into the expected
  // text.
  RunResult r = automate("", "faketime '2024-03-05 12:00:00'");
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_EQ(at("results.xml"), results("05-03-2024"));
  EXPECT_EQ(at("current_fixed_diff.xml"), fixed("05-03-2024"));
  EXPECT_EQ(at("overalldefects.xml"), results("05-03-2024"));
  EXPECT_EQ(at("overall_fixed_diff.xml"), fixed("05-03-2024"));

  // The cumulative lists only grow, by the whole of each day's list.
  r = automate("", "faketime '2024-03-06 12:00:00'");
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_EQ(at("results.xml"), results("06-03-2024"));
  // A day's list goes in whole, with its XML declaration and container lines, so the cumulative
  // list is a plain row of day lists and not one XML document.
  EXPECT_EQ(at("overalldefects.xml"), results("05-03-2024") + results("06-03-2024"));
  EXPECT_EQ(at("overall_fixed_diff.xml"), fixed("05-03-2024") + fixed("06-03-2024"));
}

// No next-*.xml is laid out, so the comparison scripts write nothing. The enrichment makes both
// lists as empty files, and appending them creates the cumulative lists empty.
TEST_F(RunTest, ListsTheScriptsDidNotLeaveAreEmpty) {
  const RunResult r = automate();
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_EQ(r.out, B3 + B4 + B6 + kPhases2To4);  // no "file not found"
  for (const char* name :
       {"results.xml", "current_fixed_diff.xml", "overalldefects.xml", "overall_fixed_diff.xml"}) {
    EXPECT_TRUE(has(name)) << name;
    EXPECT_EQ(at(name), "") << name;
  }
}

TEST_F(RunTest, DayListThatCannotBeOpened) {
  const std::string unprivileged = withoutPrivileges();
  if (unprivileged == "-") GTEST_SKIP() << "cannot drop root's file-mode override here";
  spit(work_ + "/overalldefects.xml", "<error earlier=\"line\"/>\n");
  // A list that is an unreadable directory can be neither read nor rewritten.
  for (const char* list : {"/results.xml", "/current_fixed_diff.xml"})
    ASSERT_EQ(mkdir((work_ + list).c_str(), 0), 0);
  // Each of the two lists gives one "file not found", without a line end. The run still ends with
  // 0, and the cumulative list keeps what it had.
  const RunResult r = automate("", unprivileged);
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_EQ(r.out, B3 + B4 + B6 + kPhases2To4 + "file not found" + "file not found");
  EXPECT_EQ(at("overalldefects.xml"), "<error earlier=\"line\"/>\n");
  EXPECT_TRUE(has("overall_fixed_diff.xml"));
  EXPECT_EQ(at("overall_fixed_diff.xml"), "");
}

// A failed append is a failed run: named with its reason, and the cumulative list keeps
// exactly what it held, with no part of the day's list in it.
TEST_F(RunTest, AFailedAppendIsNamedWithItsReasonAndFailsTheRun) {
  // Longer than a page, so that the append cannot fit into the slack of the last page that
  // the cumulative list already holds on the file system.
  std::string day = "<results>\n";
  // Each line has close to 100 characters, so the 80 make nearly 8,000 bytes, more than a usual
  // page of 4,096.
  for (int i = 1; i <= 80; ++i) day += defectLine("src/a.cpp", i) + "\n";
  day += "</results>\n";
  const std::string earlier = "<error earlier=\"line\"/>\n";
  spit(work_ + "/next-results.xml", day);
  spit(work_ + "/next-fixed.xml", defectLine("src/a.cpp", 99) + "\n");
  const std::string unprivileged = withoutPrivileges();
  std::vector<std::string> notHere;
  for (const std::string what : {"write-protected", "full disk"}) {
    SCOPED_TRACE(what);
    // Takes away what the round before left: either a write-protected file or a link into the full
    // file system, where the next spit would otherwise end up.
    ASSERT_EQ(system(("rm -f " + shellQuote(work_ + "/overalldefects.xml")).c_str()), 0);
    std::string prefix, reason;
    std::unique_ptr<FullFileSystem> disk;
    if (what == "write-protected") {
      if (unprivileged == "-") {
        // A way that cannot be tried here is noted and passed over, so that the other is still
        // tested. The test reports itself as skipped only at its end.
        notHere.push_back(what + " (cannot drop root's file-mode override)");
        continue;
      }
      spit(work_ + "/overalldefects.xml", earlier);
      ASSERT_EQ(chmod((work_ + "/overalldefects.xml").c_str(), 0444), 0);
      prefix = unprivileged;
      reason = "Permission denied";
    } else {
      disk = std::make_unique<FullFileSystem>(root_ + "/full");
      if (!disk->mounted()) {
        notHere.push_back(what + " (cannot mount a tmpfs)");
        continue;
      }
      // The order matters: the earlier list has to be written while there is room, and the disk
      // filled only afterwards. The link then lets automate reach that file under its usual name.
      disk->makeRoom();
      spit(root_ + "/full/overalldefects.xml", earlier);
      disk->fill();
      ASSERT_EQ(symlink((root_ + "/full/overalldefects.xml").c_str(),
                        (work_ + "/overalldefects.xml").c_str()),
                0);
      reason = "No space left on device";
    }
    // Read anew in each round, since the fixed list grows by a day whenever a run gets as far as
    // appending it.
    const std::string fixedBefore = at("overall_fixed_diff.xml");
    const RunResult r = automate("", prefix);
    EXPECT_EQ(r.status, 1);
    // Only git's own chatter stands before it.
    EXPECT_TRUE(endsWith(stderrText(),
                         "automate: cannot append results.xml to overalldefects.xml: " + reason +
                             "; overalldefects.xml is left as it was\n"))
        << stderrText();
    EXPECT_EQ(at("overalldefects.xml"), earlier);
    // The day's list is whole, and the other append went in once.
    EXPECT_EQ(countLines(at("results.xml")), 82u);
    // The failure of the first append must not keep the second list from being appended, nor add
    // it twice.
    EXPECT_EQ(at("overall_fixed_diff.xml"), fixedBefore + at("current_fixed_diff.xml"));
  }
  if (!notHere.empty()) GTEST_SKIP() << "not injected here: " << notHere.front();
}

TEST_F(RunTest, CheckoutThatCannotBeEnteredIsLeftAlone) {
  const std::string unprivileged = withoutPrivileges();
  if (unprivileged == "-") GTEST_SKIP() << "cannot drop root's file-mode override here";
  // The working directory sits in another repository; a pull or a query made from here
  // would reach that one.
  git(work_, "init -q");
  makeCommit(work_, "src/a.cpp", "x", "Foreign Author", "foreign@orvex.test", "2023-01-01");
  // A directory of mode 0 exists but cannot be entered, so automate takes the way of the pull (B1
  // and B2) and not that of the clone.
  ASSERT_EQ(mkdir((work_ + "/teskal").c_str(), 0), 0);
  installCountingGit(bin_, root_ + "/git-calls");
  spit(work_ + "/next-results.xml", "<error file=\"teskal/src/a.cpp\" line=\"1\" msg=\"m\"/>\n");
  const RunResult r = automate("", unprivileged);
  // The mode is put back right after the run, before any check, so that the directory can be
  // entered again whatever the checks say.
  chmod((work_ + "/teskal").c_str(), 0755);
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_EQ(r.out, B1 + B2 + B6 + kPhases2To4);
  // Only the look at git's configuration for bounds, asked in the checkout, which git cannot
  // enter either.
  for (const std::string& call : splitLines(slurp(root_ + "/git-calls")))
    EXPECT_NE(call.find(": -C teskal config "), std::string::npos) << call;
  std::string dir;
  cppcheckArgs(1, &dir);
  EXPECT_EQ(dir, work_);
  EXPECT_EQ(at("Defectsnew.xml"), "report 1\n");
  const std::string line = at("results.xml");
  EXPECT_EQ(GetData("author", line), "");
  EXPECT_EQ(GetData("mrdate", line), "");
}

TEST_F(RunTest, AWorkingDirectoryThatCannotBeListedStillGetsItsPullAndItsAnswers) {
  const std::string unprivileged = withoutPrivileges();
  if (unprivileged == "-") GTEST_SKIP() << "cannot drop root's file-mode override here";
  ASSERT_EQ(automate().status, 0) << stderrText();
  makeCommit(up_, "src/later.cpp", "int c;\n", "Later Dev", "later@orvex.test", "2023-09-01");
  git(up_, "push -q origin main");
  spit(work_ + "/next-results.xml",
       "<error file=\"teskal/src/later.cpp\" line=\"1\" msg=\"Null pointer\"/>\n");
  // Enough to enter it and to make and rename files, not to read it.
  ASSERT_EQ(chmod(work_.c_str(), 0333), 0);
  const RunResult r = automate("", unprivileged);
  ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_TRUE(has("teskal/src/later.cpp"));  // pulled
  // later.cpp is known to git only after the pull, so its author here shows both that the pull was
  // made and that the enrichment found the checkout.
  const std::string line = at("results.xml");
  EXPECT_EQ(GetData("author", line), "Later Dev") << line;
  EXPECT_EQ(GetData("mrdate", line), "01-09-2023") << line;
}

TEST_F(RunTest, CheckoutBehindASymbolicLink) {
  // The checkout lives elsewhere; its ".." is not the working directory.
  git(".", "clone -q teskal.git elsewhere/teskal");
  ASSERT_EQ(symlink((root_ + "/elsewhere/teskal").c_str(), (work_ + "/teskal").c_str()), 0);
  makeCommit(up_, "src/later.cpp", "int c;\n", "Later Dev", "later@orvex.test", "2023-09-01");
  git(up_, "push -q origin main");
  const RunResult r = automate();
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_TRUE(exists(root_ + "/elsewhere/teskal/src/later.cpp"));
  std::string dir;
  cppcheckArgs(1, &dir);
  // Together with the report's place this shows that the driver comes back to where it started.
  // Going back by ".." would follow the link's target and leave the report in elsewhere/.
  EXPECT_EQ(dir, work_);
  EXPECT_TRUE(has("Defectsnew.xml"));
  EXPECT_FALSE(exists(root_ + "/elsewhere/Defectsnew.xml"));
}

TEST_F(RunTest, CheckoutNameTakenByAFile) {
  spit(work_ + "/teskal", "not a checkout\n");
  const RunResult r = automate();
  EXPECT_EQ(r.status, 1);
  // The output ends with the clone banner: neither the rotation nor a later phase was reached.
  EXPECT_EQ(r.out, B3 + B4);
  EXPECT_TRUE(endsWith(stderrText(),
                       "automate: git clone failed (exit 128; git's message is above): there is no "
                       "checkout teskal/, so nothing was scanned\n"))
      << stderrText();
  EXPECT_EQ(at("teskal"), "not a checkout\n");  // git refused to clone over it
  EXPECT_FALSE(exists(root_ + "/cppcheck-calls"));
}

// A day that git, Cppcheck or a comparison script could not do stops, named, before its lists
// reach the cumulative lists. Once the reports were rotated, both day's lists are empty (no
// list of yesterday passes for today's, with no runner to remove them); a failed sync leaves
// the reports where they were, and the lists that describe them.
TEST_F(RunTest, AFailedOutsideCommandStopsTheDayNamed) {
  // A good run comes first, so each case starts with a checkout to pull and with cumulative lists
  // that must not change.
  ASSERT_EQ(automate().status, 0) << stderrText();
  spit(work_ + "/next-results.xml", defectLine("src/a.cpp", 1) + "\n");
  spit(work_ + "/next-fixed.xml", defectLine("src/a.cpp", 2) + "\n");
  const std::string scl = bin_ + "/scl";
  // The address is used for a pull that gets no answer. The low speed time of one second set in
  // that case keeps the wait short.
  SilentServer silent(root_ + "/silent");
  ASSERT_FALSE(silent.address().empty());
  const struct {
    const char* what;
    std::string env;
    // A file such as main.js.status gives the comparison script its exit status. It is removed
    // after the run, or the later cases would fail at that script too.
    const char* file;  // made in the working directory for the case, removed after
    const char* content;
    std::string says;
    bool rotated;
    bool noScl = false;
  } cases[] = {
      {"pull from an address that is no repository",
       "REPO_CLONE_URL=" + shellQuote(root_ + "/gone/teskal.git"), nullptr, "",
       "automate: git pull failed (exit 1; git's message is above): teskal/ is not up to date, "
       "so nothing was scanned",
       false},
      // Bounded by automate itself, without a runner around it.
      {"a git server that never answers",
       "GIT_HTTP_LOW_SPEED_TIME=1 REPO_CLONE_URL=http://" + silent.address() + "/teskal.git",
       nullptr, "",
       "automate: git pull failed (exit 1; git's message is above): teskal/ is not up to date, "
       "so nothing was scanned",
       false},
      {"Cppcheck fails", "CPPCHECK_STATUS=3", nullptr, "",
       "automate: Cppcheck failed (exit 3): Defectsnew.xml is no whole report, so nothing was "
       "compared",
       true},
      {"the report is unusable", "", "main.js.status", "1",
       "automate: main.js (exit 1) found Defectsnew.xml unusable (its message is above): the scan "
       "failed or was cut short; nothing was appended",
       true},
      {"the fixed list cannot be written", "", "compare.js.status", "2",
       "automate: compare.js (exit 2) could not write current_fixed_diff.xml or could not compare "
       "(its message is above); nothing was appended",
       true},
      {"no launcher", "", nullptr, "",
       "automate: main.js (exit 127) could not be started: is scl (or the stand-in runner/scl) and "
       "node on PATH?; nothing was appended",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Laid out anew for each case, because a case that gets as far as the rotation moves them.
    spit(work_ + "/Defectsnew.xml", "report of yesterday\n");
    spit(work_ + "/Defectsold.xml", "report of the day before\n");
    if (c.file != nullptr) spit(work_ + "/" + c.file, c.content);
    if (c.noScl) {
      // Moved away only for the length of the run and put back before the checks, so a check that
      // fails does not take scl from the cases after it.
      ASSERT_EQ(rename(scl.c_str(), (scl + ".away").c_str()), 0);
    }
    const std::string overall = at("overalldefects.xml");
    const std::string overallFixed = at("overall_fixed_diff.xml");
    spit(work_ + "/results.xml", "yesterday's new\n");
    spit(work_ + "/current_fixed_diff.xml", "yesterday's fixed\n");
    const RunResult r = automate(c.env);
    if (c.noScl) {
      ASSERT_EQ(rename((scl + ".away").c_str(), scl.c_str()), 0);
    }
    if (c.file != nullptr) {
      ASSERT_EQ(unlink((work_ + "/" + c.file).c_str()), 0);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endsWith(stderrText(), c.says + "\n")) << stderrText();
    EXPECT_EQ(at("overalldefects.xml"), overall);
    EXPECT_EQ(at("overall_fixed_diff.xml"), overallFixed);
    // Shows whether the rotation took place: yesterday's report has moved to Defectsold.xml, or
    // the older one is still there.
    EXPECT_EQ(at("Defectsold.xml"),
              c.rotated ? "report of yesterday\n" : "report of the day before\n");
    EXPECT_EQ(at("results.xml"), c.rotated ? kEmptyList : "yesterday's new\n");
    EXPECT_EQ(at("current_fixed_diff.xml"), c.rotated ? kEmptyList : "yesterday's fixed\n");
  }
}

// With the real comparison scripts: main.js finds the report unusable (the stand-in's is no
// report) and writes its list empty; automate leaves the fixed list as main.js left its own.
TEST_F(RunTest, AnUnusableReportEmptiesBothListsAsTheScriptsWriteThem) {
  if (!exists(kSource + "/compare/node_modules"))
    GTEST_SKIP() << "compare/node_modules is missing; `make` installs it with npm ci";
  for (const char* script : {"main.js", "compare.js"}) {
    // The prepared scripts have to be removed first, since symlink fails when the name is taken.
    ASSERT_EQ(unlink((work_ + "/" + script).c_str()), 0);
    ASSERT_EQ(symlink((kSource + "/compare/" + script).c_str(), (work_ + "/" + script).c_str()), 0);
  }
  spit(work_ + "/results.xml", "yesterday's new\n");
  spit(work_ + "/current_fixed_diff.xml", "yesterday's fixed\n");
  const RunResult r = automate();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(stderrText().find("results.xml lists no defects"), std::string::npos) << stderrText();
  EXPECT_EQ(at("results.xml"), kEmptyList);
  EXPECT_EQ(at("current_fixed_diff.xml"), kEmptyList);
}

TEST_F(RunTest, RefusedSettingsTouchNothing) {
  spit(work_ + "/Defectsnew.xml", "report 0\n");
  const struct {
    std::string env;
    std::string setting;
  } cases[] = {
      {"REPO_CLONE_URL=" + shellQuote(root_ + "/other.git"), "REPO_CLONE_URL"},
      {"REPO_CLONE_URL=-uevil/teskal.git", "REPO_CLONE_URL"},
      {"REPO_CLONE_URL='/x/teskal.git; touch pwned'", "REPO_CLONE_URL"},
      {"SCAN_JOBS=many", "SCAN_JOBS"},
      {"SCAN_JOBS=0", "SCAN_JOBS"},
      {"SCAN_BUILD_DIR=Defectsnew.xml", "SCAN_BUILD_DIR"},
      {"SCAN_BUILD_DIR=Defectsnew.xml/cache", "SCAN_BUILD_DIR"},
      {"SCAN_PROJECT=/home/ci/build/compile_commands.json", "SCAN_PROJECT"},
      {"SCAN_INCLUDE_PATHS=include:../../usr/include", "SCAN_INCLUDE_PATHS"},
      {"SCAN_EXCLUDE=.", "SCAN_EXCLUDE"},
      {"SCAN_LIBRARIES=../my.cfg", "SCAN_LIBRARIES"},
      {"SCAN_SUPPRESSIONS_FILE=/etc/suppressions", "SCAN_SUPPRESSIONS_FILE"},
      {"SCAN_OPTIONS='--enable=style --output-file=elsewhere.xml'", "SCAN_OPTIONS"},
  };
  // Full times and sizes are listed, so a file rewritten with the same content would show too, not
  // just one that came or went.
  const std::string listing = "ls -lA --time-style=full-iso " + shellQuote(work_);
  const std::string before = run(listing).out;
  for (const auto& c : cases) {
    const RunResult r = automate(c.env);
    // A refused setting has a status of its own, 78, apart from the 1 of a failed command. Nothing
    // may be on standard output, not even the first banner.
    EXPECT_EQ(r.status, 78) << c.env;
    EXPECT_EQ(r.out, "") << c.env;
    EXPECT_TRUE(startsWith(stderrText(), "automate: " + c.setting + ": ")) << stderrText();
    EXPECT_EQ(run(listing).out, before) << c.env;
  }
  EXPECT_FALSE(exists(root_ + "/cppcheck-calls"));
}

// What a setting names in the checkout comes with the pull; missing there, the day stops with
// 78 before the rotation and the scan.
TEST_F(RunTest, WhatTheCheckoutLacksStopsBeforeTheRotation) {
  spit(work_ + "/Defectsnew.xml", "report 0\n");
  const struct {
    std::string env;
    std::string says;
  } cases[] = {
      {"SCAN_PROJECT=build/compile_commands.json",
       "automate: SCAN_PROJECT: teskal/build/compile_commands.json: No such file or directory in "
       "the checkout; commit the compile database upstream (CMake writes it with "
       "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON), or correct SCAN_PROJECT\n"},
      {"SCAN_PROJECT=src/a.cpp", "automate: SCAN_PROJECT: teskal/src/a.cpp: is not JSON ("},
      {"SCAN_INCLUDE_PATHS=src:include",
       "automate: SCAN_INCLUDE_PATHS: teskal/include: No such file or directory in the checkout; "
       "name folders of the checkout, relative to it, in SCAN_INCLUDE_PATHS\n"},
      {"SCAN_SUPPRESSIONS_FILE=src",
       "automate: SCAN_SUPPRESSIONS_FILE: teskal/src is not a file; commit the suppressions file "
       "upstream, or correct SCAN_SUPPRESSIONS_FILE\n"},
  };
  for (const auto& c : cases) {
    // The first case clones and the later ones pull: the sync does take place, and only then are
    // the settings held against the checkout. That is why these messages are searched for among
    // git's own and not compared with the whole text.
    const RunResult r = automate(c.env);
    EXPECT_EQ(r.status, 78) << c.env;
    EXPECT_NE(stderrText().find(c.says), std::string::npos) << stderrText();
    EXPECT_EQ(at("Defectsnew.xml"), "report 0\n") << c.env;
    EXPECT_FALSE(has("Defectsold.xml")) << c.env;
  }
  EXPECT_FALSE(exists(root_ + "/cppcheck-calls"));
}

TEST_F(RunTest, SpeedSettingsGoRightAfterCppcheck) {
  std::vector<std::string> base = kCppcheckArgs;
  const auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), base.begin(), base.end());
    return front;
  };
  // Puts the scan options before the last argument, the checkout's name, where the command line
  // has them.
  const auto options = [&](const std::vector<std::string>& more) {
    std::vector<std::string> args(base.begin(), base.end() - 1);
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(base.back());
    return args;
  };
  const std::string cores = std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
  const std::string odd = "cache/it's a $(touch pwned) dir";
  // Under SCAN_JOBS the checkout's sources come from a compile database, in the day's order.
  const auto database = [&](std::vector<std::string> front) {
    // `front` goes before the fixed arguments, and the last of them, the checkout's name, gives
    // way to the compile database: with a database the folder must not be named as well.
    std::vector<std::string> args = with(std::move(front));
    args.back() = "--project=.scan-sources.json";
    return args;
  };
  const struct {
    std::string env;
    std::vector<std::string> args;
    // A build directory the run has to make itself; empty where there is none to look for.
    std::string madeDir;
  } cases[] = {
      {"", base, ""},
      {"SCAN_JOBS=3", database({"-j", "3", "--cppcheck-build-dir=.scan-jobs-build"}), ""},
      {"SCAN_JOBS=auto", database({"-j", cores, "--cppcheck-build-dir=.scan-jobs-build"}), ""},
      {"SCAN_BUILD_DIR=" + shellQuote(odd), with({"-j", "2", "--cppcheck-build-dir=" + odd}), odd},
      {"SCAN_JOBS=2 SCAN_BUILD_DIR=" + shellQuote(root_ + "/abs cache"),
       database({"-j", "2", "--cppcheck-build-dir=" + root_ + "/abs cache"}), root_ + "/abs cache"},
      // The scan options go after the fixed arguments, before what is scanned, one argument each.
      {"SCAN_INCLUDE_PATHS=src:. SCAN_EXCLUDE='src/it'\\''s here.cpp:$(touch pwned)' "
       "SCAN_LIBRARIES=posix,qt SCAN_OPTIONS=' --enable=style   -DX=$(id)>pwned;`id` '",
       options({"-Iteskal/src", "-Iteskal", "-iteskal/src/it's here.cpp", "-iteskal/$(touch pwned)",
                "--library=posix", "--library=qt", "--enable=style", "-DX=$(id)>pwned;`id`"}),
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const RunResult r = automate(c.env);
    ++n;
    EXPECT_EQ(r.status, 0) << c.env << stderrText();
    EXPECT_EQ(cppcheckArgs(n), c.args) << c.env;
    if (!c.madeDir.empty()) {
      const std::string d = c.madeDir[0] == '/' ? c.madeDir : work_ + "/" + c.madeDir;
      struct stat st {};
      EXPECT_TRUE(stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << d;
    }
  }
  EXPECT_FALSE(has("pwned"));
  EXPECT_FALSE(has("cache/pwned"));
}

TEST_F(RunTest, RealCppcheckWithSpeedSettings) {
  ASSERT_EQ(unlink((bin_ + "/cppcheck").c_str()), 0);
  makeCommit(up_, "src/it's & co.cpp", "int f(){int a[2]; return a[2];}\n", "Ann O'Neil",
             "ann@orvex.test", "2023-08-01");
  git(up_, "push -q origin main");
  const RunResult r = automate("SCAN_JOBS=2 SCAN_BUILD_DIR='cache dir'");
  EXPECT_EQ(r.status, 0) << stderrText();
  const std::string report = at("Defectsnew.xml");
  EXPECT_NE(report.find("<error id=\"arrayIndexOutOfBounds\""), std::string::npos) << report;
  // Cppcheck escapes the name, which is why enrichment decodes it.
  EXPECT_NE(report.find("file=\"teskal/src/it&apos;s &amp; co.cpp\""), std::string::npos);
  EXPECT_TRUE(endsWith(report, "</results>\n")) << report;
  // files.txt in the build directory shows that the directory named in the setting was the one
  // used, with its space.
  EXPECT_TRUE(has("cache dir/files.txt"));
}

// The whole driver with the real Cppcheck and the real comparison scripts, linked into the
// working directory as production has them.
TEST_F(RunTest, RealScanAndComparison) {
  if (!exists(kSource + "/compare/node_modules"))
    GTEST_SKIP() << "compare/node_modules is missing; `make` installs it with npm ci";
  ASSERT_EQ(unlink((bin_ + "/cppcheck").c_str()), 0);
  for (const char* script : {"main.js", "compare.js"}) {
    ASSERT_EQ(unlink((work_ + "/" + script).c_str()), 0);
    ASSERT_EQ(symlink((kSource + "/compare/" + script).c_str(), (work_ + "/" + script).c_str()), 0);
  }
  makeCommit(up_, "src/fixme.cpp", "int g(){int b[3]; return b[3];}\n", "Bob & \"Bobby\"",
             "bob@orvex.test", "2023-08-01");
  git(up_, "push -q origin main");
  RunResult r = automate("", "faketime '2024-03-04 12:00:00'");
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_NE(at("Defectsnew.xml").find("fixme.cpp"), std::string::npos);
  // No previous report: nothing is new or fixed yet.
  EXPECT_EQ(countLines(at("results.xml")) > 0, true);
  // On the first day there is no earlier report to compare with, so the list has its container
  // lines but no defect.
  for (const std::string& l : splitLines(at("results.xml"))) EXPECT_FALSE(isDefectLine(l)) << l;
  const std::string firstResults = at("results.xml");

  // One defect fixed, one brought in, by an author whose name needs escaping.
  makeCommit(up_, "src/fixme.cpp", "int g(){int b[3]; return b[2];}\n", "Zoë & Co",
             "zoe@orvex.test", "2023-09-02");
  // The second day thus has one change of each kind: b[3] became the valid b[2], which belongs in
  // the fixed list, and a[2] is new in another file.
  makeCommit(up_, "src/it's.cpp", "int f(){int a[2]; return a[2];}\n", "Zoë & Co", "zoe@orvex.test",
             "2023-09-03");
  git(up_, "push -q origin main");
  r = automate("", "faketime '2024-03-05 12:00:00'");
  EXPECT_EQ(r.status, 0) << stderrText();
  // Between the banners stand git's and Cppcheck's progress lines.
  EXPECT_TRUE(startsWith(r.out, B1 + B2)) << r.out;
  EXPECT_NE(r.out.find(B5 + "\n ======= Phase 2: ======= \n"), std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(r.out, kPhases2To4.substr(kPhases2To4.find("\n ======= Phase 3")))) << r.out;

  int fresh = 0;
  for (const std::string& l : splitLines(at("results.xml"))) {
    if (!isStrictDefectLine(l)) continue;
    // Counted because the checks in the loop would also pass on a list without any defect.
    ++fresh;
    EXPECT_EQ(GetData("file", l), "teskal/src/it&apos;s.cpp") << l;
    EXPECT_EQ(GetData("scan_date", l), "05-03-2024") << l;
    EXPECT_EQ(GetData("mrdate", l), "03-09-2023") << l;
    EXPECT_EQ(GetData("author", l), "Zoë &amp; Co") << l;
    EXPECT_EQ(GetData("mail", l), "zoe@orvex.test") << l;
    EXPECT_TRUE(endsWith(l, "  mail=\"zoe@orvex.test\" />")) << l;
  }
  EXPECT_GE(fresh, 1);
  int gone = 0;
  for (const std::string& l : splitLines(at("current_fixed_diff.xml"))) {
    if (!isStrictDefectLine(l)) continue;
    ++gone;
    EXPECT_EQ(GetData("file", l), "teskal/src/fixme.cpp") << l;
    // The file rule names the last commit that touched the file. For a defect that is gone this is
    // the commit that fixed it, not the one that brought it.
    EXPECT_EQ(GetData("author", l), "Zoë &amp; Co") << l;  // the fixing commit
    EXPECT_EQ(GetData("mrdate", l), "02-09-2023") << l;
  }
  EXPECT_GE(gone, 1);
  // The first day's list was kept apart above because results.xml is written anew each day; the
  // cumulative list has to hold both, in order.
  EXPECT_EQ(at("overalldefects.xml"), firstResults + at("results.xml"));

  r = automate("", "faketime '2024-03-06 12:00:00'");
  EXPECT_EQ(r.status, 0) << stderrText();
  EXPECT_TRUE(has("Defectsprev.xml"));
  // On the third day the oldest report is the first day's. It still has the defect fixed on the
  // second day and does not know the file added then.
  EXPECT_NE(at("Defectsprev.xml").find("fixme.cpp"), std::string::npos);
  EXPECT_EQ(at("Defectsprev.xml").find("it&apos;s.cpp"), std::string::npos);
}

}  // namespace
