#include "defect_line.h"

#include <gtest/gtest.h>

namespace {

struct LookupCase {
  const char* name;
  const char* line;
  const char* want;
};

TEST(GetData, Table) {
  const LookupCase cases[] = {
      {"line", R"(<error file="teskal/a.cpp" line="12" id="x"/>)", "12"},
      {"file", R"(<error file="teskal/a.cpp" line="12"/>)", "teskal/a.cpp"},
      {"msg", R"(<error msg="" line="1"/>)", ""},
      {"author", R"(<error file="teskal/a.cpp" line="12"/>)", ""},
      // A value ending in '=' reads as empty; an '=' elsewhere is kept.
      {"msg", R"(<error msg="a=" line="1"/>)", ""},
      {"msg", R"(<error msg="a=b" line="1"/>)", "a=b"},
      {"msg", R"(<error msg="x == y" line="1"/>)", "x == y"},
      // First occurrence wins.
      {"id", R"(<error id="first" id="second"/>)", "first"},
      // Textual search: "date" finds the tail of "scan_date".
      {"date", R"(<error scan_date="20-07-2020" line="1"/>)", "20-07-2020"},
      // References travel unchanged.
      {"msg", R"(<error msg="say &quot;hi&quot; &amp; go" line="1"/>)",
       "say &quot;hi&quot; &amp; go"},
      // A value left open runs to the end of the line.
      {"msg", R"(<error msg="open to the end)", "open to the end"},
      {"msg", R"(<error msg=")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetData(c.name, c.line), c.want) << c.line;
}

// Whole names only, unlike GetData.
TEST(Attribute, MatchesWholeNames) {
  const std::string tag = R"(<error outline="3" line="12" scan_date="S" msg="open)";
  EXPECT_EQ(attribute(tag, "line"), "12");
  EXPECT_EQ(attribute(tag, "date"), "");
  EXPECT_EQ(attribute(tag, "msg"), "open");
}

TEST(DefectLineTests, LengthAndTag) {
  const std::string forty = "<error " + std::string(33, 'x');
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_FALSE(isDefectLine(forty));
  EXPECT_FALSE(isStrictDefectLine(forty));
  EXPECT_TRUE(isDefectLine(forty + "x"));
  EXPECT_TRUE(isStrictDefectLine(forty + "x"));

  const std::string noBlank = "    <errors>" + std::string(40, ' ');
  EXPECT_TRUE(isDefectLine(noBlank));
  EXPECT_FALSE(isStrictDefectLine(noBlank));
  EXPECT_FALSE(isDefectLine("        </error>" + std::string(40, ' ')));
}

TEST(InsertAttribute, LandsBeforeClosingPairInOrder) {
  std::string line = R"(<error file="teskal/a.cpp" line="42"/>)";
  insertAttribute(line, "scan_date", "S");
  insertAttribute(line, "mrdate", "D");
  EXPECT_EQ(line, R"(<error file="teskal/a.cpp" line="42" scan_date="S"  mrdate="D" />)");
  EXPECT_EQ(GetData("mrdate", line), "D");
}

TEST(XmlEscaping, RoundTrip) {
  EXPECT_EQ(xmlEscape(R"(Tom "TJ" <x> & Co's)"), "Tom &quot;TJ&quot; &lt;x&gt; &amp; Co's");
  EXPECT_EQ(xmlUnescape("Tom &quot;TJ&quot; &lt;x&gt; &amp; Co&apos;s"), R"(Tom "TJ" <x> & Co's)");
  // Only the predefined references are decoded, and only once.
  EXPECT_EQ(xmlUnescape("&amp;quot; &#39; &bogus; &"), "&quot; &#39; &bogus; &");
}

}  // namespace
