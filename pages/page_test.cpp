// Byte-exact checks of the shared layout.
#include "page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages_test_util.h"
#include "testing/test_util.h"

namespace {

TEST(PageLayout, HeadsAndHeaderRow) {
  // Pins the expected text itself first, since a slip in that long split literal would mislead the
  // comparisons after it.
  ASSERT_EQ(kDefectsHead.size(), 1053u);
  EXPECT_EQ(pageHead("Defects List", ""), kDefectsHead);

  // The new-defects page: its own title and the .status rule right before .id_num.
  std::string newHead = kDefectsHead;
  // 12 is the length of "Defects List", so exactly the old title is replaced.
  newHead.replace(newHead.find("Defects List"), 12, "Cppcheck-List");
  newHead.insert(newHead.find(".id_num"),
                 ".status {background-color: lime; font-size: 13px; font-weight: 900;}");
  const std::string got = pageHead("Cppcheck-List", kStatusRule);
  // 1053 bytes, plus 1 for the longer title, plus 68 for the .status rule.
  EXPECT_EQ(got.size(), 1122u);
  EXPECT_EQ(got, newHead);
  // The space before .status comes from the end of the fixed head text, not from the rule.
  EXPECT_NE(got.find("overflow-wrap: break-word;} .status {"), std::string::npos);

  EXPECT_EQ(kHeaderRow.size(), 141u);
  EXPECT_EQ(kHeaderRow,
            "<tr class='header'><th>ID</th><th>SCAN DATE</th><th>FILE</th><th>MR DATE</th>"
            "<th>LINE</th><th>DEFECT MESSAGE</th><th>AUTHOR</th><th>MAIL</th>");
}

TEST(PageLayout, RowsBetweenHeaderAndTail) {
  // Text put in beforehand shows that beginPage appends instead of starting afresh.
  std::string page = "kept ";
  beginPage(page, "<H>", "05-03-2024");
  // The entity must come out unchanged; a second escaping would give "&amp;amp;".
  appendRow(page, {"1", "s", "f", "m", "l", "x &amp; y", "a", "e"});
  endPage(page);
  EXPECT_EQ(page,
            "kept <H><div id=\"date\" class=\"date\">Updated:05-03-2024</div><table>" +
                std::string(kHeaderRow) +
                "<tr><th class='id_num'>1</th><th class='scan_date'>s</th><th class='file'>f</th>"
                "<th class='mrdate'>m</th><th class='line'>l</th><th class='msg'>x &amp; y</th>"
                "<th class='author'>a</th><th class='mail'>e</th></tr></table></body></html>");
}

TEST(PageLayout, LooksUpTheSevenValues) {
  // The line has an id attribute that no field takes, and double spaces between some attributes,
  // neither of which may disturb the lookup. The entities in msg and author are expected back
  // undecoded.
  const DefectValues v = lookUpDefect(
      R"(    <error file="teskal/a.cpp" line="3" id="x" msg="it&apos;s" scan_date="05-03-2024"  )"
      R"(mrdate="2024-01-02"  author="A &amp; B"  mail="a@x" />)");
  EXPECT_EQ(v.file, "teskal/a.cpp");
  EXPECT_EQ(v.line, "3");
  EXPECT_EQ(v.msg, "it&apos;s");
  EXPECT_EQ(v.scanDate, "05-03-2024");
  EXPECT_EQ(v.mrdate, "2024-01-02");
  EXPECT_EQ(v.author, "A &amp; B");
  EXPECT_EQ(v.mail, "a@x");
}

}  // namespace
