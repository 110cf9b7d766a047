// Which of the day's new defects each issue of jj.txt was made from: by its place, confirmed by
// its ID, File and Line rows; by file, line and message when its place does not fit.
#include "day_issues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "defect_line.h"
#include "file_io.h"
#include "process.h"
#include "testing/test_util.h"

namespace {

// An issue as issuebatch writes it (the rows that matter here).
Issue made(const std::string& id, const std::string& file, int line, const std::string& msg) {
  // Drops the first six characters, so "teskal/a.cpp" gives "/a.cpp", which then follows both the
  // shown name and the link's tree address. Each file name passed in has to start with "teskal".
  const std::string path = file.substr(6);
  const Json element = {
      {"fields",
       {{"description", " ||ID||" + id + "| \n ||File||[teskal" + path + "|https://w/tree/v1" +
                            path + "]| \n ||Line||[" + std::to_string(line) + "|https://w/tree/v1" +
                            path + "#L" + std::to_string(line) + "]| \n ||Defect Message||" +
                            "{color:red}" + msg + "{color}| \n "}}}};
  std::vector<Issue> issues;
  // Going through readBody gives the test an issue with its fields parsed from the description, as
  // the sender gets them. A failed parse is reported here, and at(0) then throws if the list
  // stayed empty.
  EXPECT_EQ(readBody("{\"issueUpdates\":[" + compactJson(element) + "]}", &issues), BodyCheck::kOk);
  return issues.at(0);
}

DayDefect defect(const std::string& identity, const std::string& file, int line,
                 const std::string& msg) {
  DayDefect d;
  d.identity = identity;
  d.file = file;
  d.line = line;
  d.message = msg;
  return d;
}

TEST(DayIssues, EachIssueTakesTheIdentityOfItsDefect) {
  // The three overlap on purpose: i1 and i2 share the file, i1 and i3 the line, so neither alone
  // picks out a defect. The second message stays XML-escaped, the same form that made() puts in
  // the description.
  const std::vector<DayDefect> day = {defect("i1", "teskal/a.cpp", 3, "m1"),
                                      defect("i2", "teskal/a.cpp", 9, "m&apos;2"),
                                      defect("i3", "teskal/b.cpp", 3, "m3")};
  struct Case {
    const char* what;
    std::vector<Issue> issues;
    // Joined by blanks in issue order: "i1 - i3" means that the second issue got no identity.
    std::string identities;          // one per issue, "-" for none
    // When the two counts differ, the note about them comes first, before those of the single
    // issues.
    std::vector<std::string> notes;  // the start of each note
  } cases[] = {
      {"in order",
       {made("050320241", "teskal/a.cpp", 3, "m1"),
        made("050320242", "teskal/a.cpp", 9, "m&apos;2"),
        made("050320243", "teskal/b.cpp", 3, "m3")},
       "i1 i2 i3",
       {}},
      {"two swapped: found by file, line and message",
       {made("050320241", "teskal/a.cpp", 3, "m1"), made("050320242", "teskal/b.cpp", 3, "m3"),
        made("050320243", "teskal/a.cpp", 9, "m&apos;2")},
       "i1 i3 i2",
       {"jj.txt: issue 2 (ID 050320242) is not the day's new defect 2 (teskal/a.cpp:9); it shows "
        "new defect 3 (teskal/b.cpp:3) by file, line and message and takes its identity",
        "jj.txt: issue 3 (ID 050320243) is not the day's new defect 3 (teskal/b.cpp:3); it shows "
        "new defect 2"}},
      {"numbered from elsewhere (a jj.txt of another run)",
       {made("050320247", "teskal/a.cpp", 3, "m1")},
       "i1",
       {"jj.txt holds 1 issue(s), defects.db 3", "jj.txt: issue 1 (ID 050320247) is not"}},
      {"a defect the day does not have",
       {made("050320241", "teskal/a.cpp", 3, "m1"), made("050320242", "teskal/c.cpp", 1, "m"),
        made("050320243", "teskal/b.cpp", 3, "m3")},
       "i1 - i3",
       {"jj.txt: issue 2 (ID 050320242) is not the day's new defect 2 (teskal/a.cpp:9); it shows "
        "none of them, so it goes without identity (label teskal-defect only)"}},
      {"more issues than defects",
       {made("050320241", "teskal/a.cpp", 3, "m1"),
        made("050320242", "teskal/a.cpp", 9, "m&apos;2"),
        made("050320243", "teskal/b.cpp", 3, "m3"), made("050320244", "teskal/a.cpp", 3, "m1")},
       "i1 i2 i3 -",
       {"jj.txt holds 4 issue(s), defects.db 3",
        "jj.txt: issue 4 (ID 050320244) is not one of the day's new defects; it shows none"}},
  };
  // Not const, because assignIdentities writes the identities into the case's own issues.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> notes = assignIdentities(day, &c.issues);
    std::string identities;
    for (const Issue& i : c.issues)
      identities += (identities.empty() ? "" : " ") + (i.identity.empty() ? "-" : i.identity);
    EXPECT_EQ(identities, c.identities);
    // Has to stop the test on a mismatch, since the loop below indexes c.notes by the size of
    // notes.
    ASSERT_EQ(notes.size(), c.notes.size()) << (notes.empty() ? "" : notes[0]);
    // rfind with position 0 matches only at the very start, so the expected text may be a
    // shortened note.
    for (std::size_t k = 0; k < notes.size(); ++k)
      EXPECT_EQ(notes[k].rfind(c.notes[k], 0), 0u) << notes[k];
  }

  // Twins (same file, line and message) out of place cannot be told apart.
  const std::vector<DayDefect> twins = {defect("t0", "teskal/a.cpp", 3, "m"),
                                        defect("t1", "teskal/a.cpp", 3, "m")};
  // File and line fit the first twin, but the ID ends in 9 and not in 1, so the place is not
  // confirmed. The search by file, line and message then finds both t0 and t1, and neither is
  // taken.
  std::vector<Issue> issues = {made("050320249", "teskal/a.cpp", 3, "m")};
  const std::vector<std::string> notes = assignIdentities(twins, &issues);
  EXPECT_EQ(issues[0].identity, "");
  // One note for the counts (1 issue, 2 defects) and one for the issue. It has to hold before
  // notes[1] is read.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[1].find("it shows 2 of them alike"), std::string::npos) << notes[1];

  // An issue that knows its identity (from an outbox file's label) keeps it.
  issues = {made("050320241", "teskal/a.cpp", 3, "m1")};
  // One issue against one defect, with a fitting ID, file and line: without the preset identity it
  // would take "i1", and no note is due either way.
  issues[0].identity = "kept";
  EXPECT_TRUE(assignIdentities({day[0]}, &issues).empty());
  EXPECT_EQ(issues[0].identity, "kept");
}

class DayIssuesTest : public TempDirTest {};

// issuebatch's own jj.txt for defects whose file names and messages hold wiki markup or bytes
// that are not UTF-8, read as the sender reads it: each issue takes its defect by its place, and
// out of place by its rows, whatever the names hold.
TEST_F(DayIssuesTest, NamesOfAnyBytesKeepTheirDefect) {
  const char* const files[] = {"a{1}.cpp", "b!x!.cpp",    "c]d.cpp",
                               "e|f.cpp",  "caf\xe9.cpp", "[~admin].cpp"};
  std::string results;
  std::vector<DayDefect> day;
  for (const char* name : files) {
    const std::string line = "<error id=\"nullPointer\" file=\"teskal/src/" + std::string(name) +
                             "\" line=\"4\" msg=\"Null pointer *p* [mailto:x] {color} caf\xe9\" "
                             "scan_date=\"05-03-2024\" username=\"u\" />";
    results += line + "\n";
    day.push_back(
        defect("id-" + std::to_string(day.size()), GetData("file", line), 4, GetData("msg", line)));
  }
  spit("results.xml", results);
  ASSERT_EQ(run("faketime '2024-03-05 12:00:00' " + shellQuote(ISSUEBATCH_BIN) + " && " +
                shellQuote(BATCHTRIM_BIN))
                .status,
            0);
  std::string text;
  ASSERT_TRUE(readFile("jj.txt", &text));

  std::vector<Issue> issues;
  ASSERT_EQ(readBody(text, &issues), BodyCheck::kOk);
  ASSERT_EQ(issues.size(), day.size());
  EXPECT_TRUE(assignIdentities(day, &issues).empty());
  for (std::size_t k = 0; k < issues.size(); ++k) EXPECT_EQ(issues[k].identity, day[k].identity);

  // The day's defects in the other order: every issue finds its own by file, line and message.
  std::vector<DayDefect> reversed(day.rbegin(), day.rend());
  ASSERT_EQ(readBody(text, &issues), BodyCheck::kOk);
  EXPECT_EQ(assignIdentities(reversed, &issues).size(), day.size());
  for (std::size_t k = 0; k < issues.size(); ++k) EXPECT_EQ(issues[k].identity, day[k].identity);
}

}  // namespace
