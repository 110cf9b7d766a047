// index.html as a file: valid HTML by the Nu checker, data embedded so that no text of the
// database becomes markup; and the text helpers it is built with.
#include <gtest/gtest.h>

#include "dashboard_test_util.h"
#include "text.h"

namespace {

class PageTest : public TempDirTest {};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(PageTest, NuCheckerFindsNoErrors) {
  const std::string vnu = DASHBOARD_TEST_DIR "/node_modules/vnu-jar/build/dist/vnu.jar";
  ASSERT_TRUE(exists(vnu)) << "no " << vnu << " (make test installs it: npm ci in dashboard/test)";
  // Four pages: four days with hostile text, the same after two failed runs (the notice), a
  // database without a scan, and a long history.
  run("mkdir four failing empty year");
  ASSERT_EQ(chdir("four"), 0);
  makeFourDays();
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  ASSERT_EQ(chdir("../failing"), 0);
  makeFourDays();
  {
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(db.open("defects.db", sqlite::Mode::kReadWrite, &err)) << err;
    History history(db);
    for (const char* day : {"06-03-2024", "07-03-2024"})
      ASSERT_TRUE(history.failedRun(day, "06:30:00", "</li><b>cut</b> & \"short\"", "see <the log>",
                                    "abandoned", &err))
          << err;
  }
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  ASSERT_NE(slurp("index.html").find("id=\"run-notice\""), std::string::npos);
  ASSERT_EQ(chdir("../empty"), 0);
  {
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(createDefectsDb("defects.db", &db, &err)) << err;
  }
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  ASSERT_EQ(chdir("../year"), 0);
  std::string err;
  ASSERT_TRUE(generateDefectsDb("defects.db", 120, 2000, 300, &err)) << err;
  ASSERT_EQ(runDashboard("JIRA_BASE_URL=https://jira.orvex.test/").status, 0)
      << slurp("stderr.txt");
  ASSERT_EQ(chdir(".."), 0);

  const RunResult r = run("java -jar " + shellQuote(vnu) +
                          " --errors-only four/index.html failing/index.html empty/index.html "
                          "year/index.html 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

TEST_F(PageTest, DatabaseTextNeverBecomesMarkup) {
  makeFourDays();
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  const std::string page = slurp("index.html");
  // The page's own two scripts and nothing that a message could have opened or closed.
  EXPECT_EQ(count(page, "<script"), 2u);
  EXPECT_EQ(count(page, "</script"), 2u);
  EXPECT_EQ(count(page, "<b>"), 0u);
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  // In the data, once decoded: \u003c is "<" to JSON, and text to the page.
  EXPECT_NE(page.find("\"\\u003cscript\\u003ealert(\\\"x\\\")\\u003c/script\\u003e \\u0026amp; "
                      "\\u003cb\\u003ebold\\u003c/b\\u003e\""),
            std::string::npos);
  EXPECT_NE(page.find("\"teskal/src/we\\\"ird 'name'.cpp\""), std::string::npos);
  // In the tables made here, escaped once.
  EXPECT_NE(page.find("<th scope=\"row\">Tom &quot;TJ&quot; &amp; Co</th>"), std::string::npos);
}

TEST_F(PageTest, DeclaresItsCharsetAndLanguageWithOneHeadingScopesAndCaptions) {
  makeFourDays();
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  const std::string page = slurp("index.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">", 0), 0u);
  EXPECT_EQ(count(page, "<h1"), 1u);
  EXPECT_EQ(count(page, "<th>"), 0u);
  EXPECT_EQ(count(page, "<th "), count(page, "<th scope=\""));
  EXPECT_EQ(count(page, "<table"), 8u);  // the trend's, the runs', five of counts, the defects'...
  EXPECT_EQ(count(page, "<table"), count(page, "<caption"));
  // ...and the one the script makes its header cells in also scopes them.
  EXPECT_NE(page.find("th.scope = 'col';"), std::string::npos);
}

TEST(Text, HtmlEscapeKeepsTextAsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
      {"Tom \"TJ\" & O'Neil", "Tom &quot;TJ&quot; &amp; O&#39;Neil"},
      {"Ren\xc3\xa9"
       "e \xe2\x82\xac \xf0\x9f\x90\x9b",
       "Ren\xc3\xa9"
       "e \xe2\x82\xac \xf0\x9f\x90\x9b"},
      {"bell\x07 tab\t", "bell\xef\xbf\xbd tab\t"},
      {"c1 \xc2\x85 del \x7f", "c1 \xef\xbf\xbd del \xef\xbf\xbd"},
      {"latin-1 \xe9 cut \xe2\x82", "latin-1 \xef\xbf\xbd cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong \xc0\xaf surrogate \xed\xa0\x80",
       "overlong \xef\xbf\xbd\xef\xbf\xbd surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(htmlEscape(in), out) << in;
}

TEST(Text, DatesAndPaths) {
  long day = -1;
  EXPECT_TRUE(dayNumber("1970-01-01", &day));
  EXPECT_EQ(day, 0);
  EXPECT_TRUE(dayNumber("2024-03-01", &day));
  EXPECT_EQ(day, 19783);
  long leap = 0;
  EXPECT_TRUE(dayNumber("2024-02-29", &leap));
  EXPECT_EQ(day - leap, 1);
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-04-31", "24-03-01", "2024-3-01", ""})
    EXPECT_FALSE(dayNumber(bad, &day)) << bad;
  EXPECT_EQ(isoDate("05-03-2024"), "2024-03-05");
  EXPECT_EQ(isoDate("31-02-2024"), "");
  EXPECT_EQ(isoDate("2024-03-05"), "");
  EXPECT_EQ(repositoryPath("teskal/src/a.cpp"), "src/a.cpp");
  EXPECT_EQ(repositoryPath("other/a.cpp"), "other/a.cpp");
  EXPECT_EQ(uriPath("src/we\"ird 'name'.cpp"), "src/we%22ird%20%27name%27.cpp");
  EXPECT_EQ(uriPath("a:b/%41/\xc3\xa9.cpp"), "a%3Ab/%2541/%C3%A9.cpp");
  EXPECT_EQ(grouped(0), "0");
  EXPECT_EQ(grouped(1234567), "1,234,567");
  EXPECT_EQ(grouped(100000), "100,000");
}

}  // namespace
