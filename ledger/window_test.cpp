#include "window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_util.h"

namespace {

// Which comments Cppcheck 2.10 with --inline-suppr takes as a suppression of mismatchAllocDealloc
// (each row's comment put above, or after, a line that reports it, and scanned).
TEST(Window, WhichCommentsNameTheChecker) {
  const struct {
    const char* body;  // after the // or /*
    bool names;
  } kCases[] = {
      {" cppcheck-suppress mismatchAllocDealloc", true},
      {"cppcheck-suppress mismatchAllocDealloc", true},
      {"\tcppcheck-suppress\tmismatchAllocDealloc", true},
      {" cppcheck-suppress mismatchAllocDealloc ", true},  // a block comment's body
      {" cppcheck-suppress mismatchAllocDealloc ; the buffer is owned elsewhere", true},
      {" cppcheck-suppress mismatchAllocDealloc;reason", true},
      {" cppcheck-suppress mismatchAllocDealloc // reason", true},
      {" cppcheck-suppress mismatchAllocDealloc//reason", true},
      {" cppcheck-suppress mismatchAllocDealloc symbolName=p", true},
      // Cppcheck complains of the word after the ID, and still suppresses.
      {" cppcheck-suppress mismatchAllocDealloc because reasons", true},
      {" cppcheck-suppress[mismatchAllocDealloc,uninitdata]", true},
      {" cppcheck-suppress [uninitdata, mismatchAllocDealloc]", true},
      {" cppcheck-suppress[ mismatchAllocDealloc ] and why", true},
      {" cppcheck-suppress *", true},
      {" cppcheck-suppress[*]", true},
      {" cppcheck-suppress nullPointer", false},
      {" cppcheck-suppress [uninitdata]", false},
      {" cppcheck-suppress[]", false},
      {" cppcheck-suppress[mismatchAllocDealloc", false},  // not closed
      {" cppcheck-suppress mismatchAllocDeallocX", false},
      {" cppcheck-suppress mismatchAllocDealloc:a.cpp", false},
      {" cppcheck-suppressmismatchAllocDealloc", false},
      {" cppcheck-suppress", false},
      {" Cppcheck-suppress mismatchAllocDealloc", false},
      {" note: cppcheck-suppress mismatchAllocDealloc", false},
      {"/ cppcheck-suppress mismatchAllocDealloc", false},  // a /// comment
      {" cppcheck-suppress-file mismatchAllocDealloc", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(suppressionNames(c.body, "mismatchAllocDealloc"), c.names) << "[" << c.body << "]";
}

// The line whose comment covers a defect's line, as Cppcheck gives a suppression to the line of
// the next code after it.
TEST(Window, TheSuppressionLineOfADefectLine) {
  const std::string code = "void f() { int* p = new int[4]; delete p; }";
  const std::string id = "mismatchAllocDealloc";
  const struct {
    const char* name;
    std::vector<std::string> lines;  // the defect is on the last one
    std::int64_t found;
  } kCases[] = {
      {"the line before", {"int x;", "// cppcheck-suppress " + id, code}, 2},
      {"after the code", {"int x;", code + " // cppcheck-suppress " + id}, 2},
      {"a block comment before the code", {"/* cppcheck-suppress " + id + " */ " + code}, 1},
      {"a block after the code", {code + " /* cppcheck-suppress " + id + " */"}, 1},
      {"stacked with others",
       {"// cppcheck-suppress a", "// cppcheck-suppress " + id, "// cppcheck-suppress b", code},
       2},
      {"over a blank and a comment", {"// cppcheck-suppress " + id, "", "// why", code}, 1},
      {"a block over two lines", {"/* cppcheck-suppress " + id, "   and why */", code}, 1},
      {"the line before has code", {"// cppcheck-suppress " + id, "int x;", code}, 0},
      {"the comment after the code before", {"int x; // cppcheck-suppress " + id, code}, 0},
      {"a block after code before", {"int x; /* cppcheck-suppress " + id, "*/", code}, 0},
      {"in a string", {"const char* s = \"// cppcheck-suppress " + id + "\"; " + code}, 0},
      {"after a digit separator", {"int k = 1'000; " + code + " // cppcheck-suppress " + id}, 1},
      {"inside a block comment", {"/*", "// cppcheck-suppress " + id, "*/", code}, 0},
      {"another checker", {"// cppcheck-suppress nullPointer", code}, 0},
      {"a preprocessor line between", {"// cppcheck-suppress " + id, "#define X 1", code}, 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(suppressionLine(c.lines, static_cast<std::int64_t>(c.lines.size()), id), c.found)
        << c.name;
  EXPECT_EQ(suppressionLine({code}, 2, id), 0);
  EXPECT_EQ(suppressionLine({code}, 0, id), 0);
}

// A diff of one file with hunks of every kind, and where each old line went.
TEST(Window, WhatTheDiffDidToEachOldLine) {
  const std::string text =
      "diff --git a/src/x y.cpp b/src/x y.cpp\n"
      "index 1111111..2222222 100644\n"
      "--- a/src/x y.cpp\t\n"
      "+++ b/src/x y.cpp\t\n"
      "@@ -0,0 +1,2 @@\n"  // two lines added at the top
      "+#include <new>\n"
      "+\n"
      "@@ -3 +5 @@ int a;\n"  // old line 3 changed: a comment added after its code
      "-  delete p;\n"
      "+  delete  p;   // cppcheck-suppress mismatchAllocDealloc\n"
      "@@ -5,2 +6,0 @@\n"  // old lines 5 and 6 removed
      "-  x = 1;\n"
      "-  y = 2;\n"
      "@@ -8,0 +9 @@\n"  // one line added after old line 8
      "+// cppcheck-suppress nullPointer\n"
      "@@ -10 +11 @@\n"  // old line 10 rewritten
      "-  return *q;\n"
      "+  return q ? *q : 0;\n"
      "diff --git \"a/q\\\"t.cpp\" \"b/q\\\"t.cpp\"\n"
      "--- \"a/q\\\"t.cpp\"\n"
      "+++ /dev/null\n"
      "@@ -1,2 +0,0 @@\n"
      "-a\n"
      "-b\n"
      "diff --git a/new.cpp b/new.cpp\n"
      "--- /dev/null\n"
      "+++ b/new.cpp\n"
      "@@ -0,0 +1 @@\n"
      "+n\n"
      "diff --git a/blob.bin b/blob.bin\n"
      "Binary files a/blob.bin and b/blob.bin differ\n";
  const FileHunks files = parseDiff(text);
  ASSERT_EQ(files.size(), 2u);  // the added file has no old side, the binary one no lines
  ASSERT_EQ(files.count("src/x y.cpp"), 1u);
  EXPECT_EQ(files.at("q\"t.cpp").size(), 1u);
  const std::vector<Hunk>& hunks = files.at("src/x y.cpp");
  ASSERT_EQ(hunks.size(), 5u);
  EXPECT_EQ(hunks[2].oldStart, 5);
  EXPECT_EQ(hunks[2].oldCount, 2);
  EXPECT_EQ(hunks[2].newCount, 0);

  const struct {
    std::int64_t old;
    bool touched;
    std::int64_t now;
  } kLines[] = {
      {1, false, 3},   {2, false, 4},   {3, true, 5},  // the same code once the comment is out
      {4, false, 6},   {5, true, 0},    {6, true, 0},  {7, false, 7},
      {8, false, 8},   {9, false, 10},  {10, true, 0},  // its code changed
      {11, false, 12}, {40, false, 41},
  };
  for (const auto& l : kLines) {
    EXPECT_EQ(lineTouched(hunks, l.old), l.touched) << "line " << l.old;
    EXPECT_EQ(lineAtHead(hunks, l.old), l.now) << "line " << l.old;
  }
  EXPECT_TRUE(lineTouched(files.at("q\"t.cpp"), 2));
  EXPECT_EQ(lineAtHead(files.at("q\"t.cpp"), 2), 0);
  EXPECT_EQ(lineAtHead({}, 7), 7);
}

TEST(Window, WhyTheAnalyzerChanged) {
  const std::string plain = "--std=c++17 --inline-suppr --xml teskal";
  const Analyzer before{"2.10", plain, ""};
  const struct {
    const char* name;
    Analyzer before, now;
    std::string why;
  } kCases[] = {
      {"the same", before, before, ""},
      {"another version", before, {"2.11", plain, ""}, "Cppcheck 2.10 -> 2.11"},
      {"an option added",
       before,
       {"2.10", "--std=c++17 --inline-suppr --xml --enable=style teskal", ""},
       "scan options: --enable=style added"},
      {"one removed, one quoted added",
       {"2.10", "--std=c++17 --enable=style --xml teskal", ""},
       {"2.10", "--std=c++17 --xml '-DMSG=a b' teskal", ""},
       "scan options: '-DMSG=a b' added, --enable=style removed"},
      {"the order only",
       before,
       {"2.10", "--inline-suppr --std=c++17 --xml teskal", ""},
       "the scan options' order changed"},
      {"both",
       before,
       {"2.11", plain + " --inconclusive", ""},
       "Cppcheck 2.10 -> 2.11; scan options: --inconclusive added"},
      {"a file the options name changed",
       {"2.10", plain, "teskal/supp.txt sha256:aa"},
       {"2.10", plain, "teskal/supp.txt sha256:bb"},
       "another content of teskal/supp.txt"},
      {"scanned before the options were kept", {"2.10", "", ""}, {"2.11", plain, ""}, ""},
      {"no version before", {"", plain, ""}, {"2.10", plain, ""}, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(analyzerChange(c.before, c.now), c.why) << c.name;
}

// The window asked of a real checkout: a suppression comment a commit of the window added above
// a fixed defect's line names that commit and its author; one that was there before, or names
// another checker, does not; a new defect's line is touched when a commit of the window brought
// it, per line.
class WindowInCheckout : public TempDirTest {};

TEST_F(WindowInCheckout, SuppressionsAndTouchedLines) {
  git(".", "init -q teskal");
  const std::string t = "teskal";
  makeCommit(t, "a.cpp",
             "int one;\n"
             "// cppcheck-suppress nullPointer\n"
             "void f() { int* p = new int[4]; delete p; }\n"  // 3: fixed by the suppression
             "void g() { int* q = new int[4]; delete q; }\n"  // 4: its comment names another
             "void h() { int* r = new int[4]; delete r; }\n"  // 5: its line rewritten
             "int two;\n",                                    // 6
             "Old Author", "old@x", "2024-03-01");
  makeCommit(t, "b.cpp", "int b;\n", "Old Author", "old@x", "2024-03-01");
  const std::string since = git(t, "rev-parse HEAD").substr(0, 40);
  makeCommit(t, "a.cpp",
             "int one;\n"
             "// cppcheck-suppress nullPointer\n"
             "// cppcheck-suppress mismatchAllocDealloc\n"
             "void f() { int* p = new int[4]; delete p; }\n"
             "// cppcheck-suppress uninitdata\n"
             "void g() { int* q = new int[4]; delete q; }\n"
             "void h() { int* r = new int[4]; delete[] r; }\n"
             "int two;\n"
             "int three;\n",
             "Sam Suppressor", "sam@x", "2024-03-05");
  const std::string head = git(t, "rev-parse HEAD").substr(0, 40);

  const std::vector<WindowDefect> fixed = {{"teskal/a.cpp", 3, "mismatchAllocDealloc"},
                                           {"teskal/a.cpp", 4, "mismatchAllocDealloc"},
                                           {"teskal/a.cpp", 5, "mismatchAllocDealloc"},
                                           {"teskal/a.cpp", 2, "nullPointer"},
                                           {"teskal/b.cpp", 1, "unusedVariable"}};
  const std::vector<WindowDefect> fresh = {
      {"teskal/a.cpp", 9, "x"}, {"teskal/a.cpp", 1, "x"}, {"teskal/b.cpp", 1, "x"}};
  const WindowFindings found =
      lookAtWindow(since, head, fresh, true, fixed, AuthorNames::kAsRecorded);
  EXPECT_TRUE(found.notes.empty()) << found.notes.front();
  ASSERT_EQ(found.suppressedBy.size(), 5u);
  EXPECT_EQ(found.suppressedBy[0].commit, head);
  EXPECT_EQ(found.suppressedBy[0].author, "Sam Suppressor");
  EXPECT_EQ(found.suppressedBy[0].mail, "sam@x");
  EXPECT_EQ(found.suppressedBy[0].date, "2024-03-05");
  for (std::size_t k = 1; k < fixed.size(); ++k)
    EXPECT_EQ(found.suppressedBy[k].commit, "") << k;  // the old comment was there before
  EXPECT_EQ(found.fixedTouched, (std::vector<bool>{false, false, true, false, false}));
  EXPECT_EQ(found.freshTouched, (std::vector<bool>{true, false, false}));

  // Without the question for the new ones nothing is blamed for them: they count as touched.
  EXPECT_EQ(lookAtWindow(since, head, fresh, false, {}, AuthorNames::kAsRecorded).freshTouched,
            (std::vector<bool>{true, true, true}));
  // An empty window touched nothing, and git is not asked.
  const WindowFindings none =
      lookAtWindow(head, head, fresh, true, fixed, AuthorNames::kAsRecorded);
  EXPECT_EQ(none.freshTouched, (std::vector<bool>(3, false)));
  EXPECT_EQ(none.fixedTouched, (std::vector<bool>(5, false)));
  EXPECT_TRUE(none.notes.empty());
  // A commit git does not have: nothing can be told, so nothing is quiet or suppressed.
  const WindowFindings lost =
      lookAtWindow(std::string(40, 'e'), head, fresh, true, fixed, AuthorNames::kAsRecorded);
  EXPECT_EQ(lost.freshTouched, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(lost.fixedTouched, (std::vector<bool>(5, true)));
  EXPECT_EQ(lost.suppressedBy[0].commit, "");
  EXPECT_FALSE(lost.notes.empty());
}

}  // namespace
