// The generated pages as a browser sees them: headless Chromium loads each page from a file
// URL and prints the parsed document, which we read back into table rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "defect_line.h"
#include "pages_test_util.h"
#include "process.h"
#include "testing/test_util.h"

namespace {

// One th cell as Chromium serialized it: its inner markup.
using Row = std::vector<std::string>;

// The rows of the first table of a serialized document, each as its cells' inner markup.
// Chromium writes every element out in full, so tags can be matched textually here.
std::vector<Row> tableRows(const std::string& dom) {
  std::vector<Row> rows;
  const std::size_t tableStart = dom.find("<table>");
  const std::size_t tableEnd = dom.find("</table>");
  if (tableStart == std::string::npos || tableEnd == std::string::npos) return rows;
  const std::string table = dom.substr(tableStart, tableEnd - tableStart);
  std::size_t at = 0;
  while ((at = table.find("<tr", at)) != std::string::npos) {
    const std::size_t end = table.find("</tr>", at);
    const std::string row = table.substr(at, end - at);
    Row cells;
    std::size_t th = 0;
    while ((th = row.find("<th", th)) != std::string::npos) {
      const std::size_t open = row.find('>', th) + 1;
      const std::size_t close = row.find("</th>", open);
      cells.push_back(row.substr(open, close - open));
      th = close;
    }
    rows.push_back(cells);
    at = end;
  }
  return rows;
}

// Text of a cell that must hold text only. Serialized text escapes just &, < and >, so
// decoding those gives what the reader sees.
std::string cellText(const std::string& html) {
  EXPECT_EQ(html.find('<'), std::string::npos) << "element inside a text cell: " << html;
  return xmlUnescape(html);
}

struct Link {
  std::string href;
  std::string text;
};

// A cell that must hold exactly one link and nothing else.
Link cellLink(const std::string& html) {
  const std::string open = "<a href=\"";
  const std::size_t quote = html.find('"', open.size());
  const std::size_t textEnd = html.rfind("</a>");
  if (html.compare(0, open.size(), open) != 0 || quote == std::string::npos ||
      html.compare(quote, 2, "\">") != 0 || textEnd != html.size() - 4) {
    ADD_FAILURE() << "not a single link: " << html;
    return {};
  }
  return {xmlUnescape(html.substr(open.size(), quote - open.size())),
          cellText(html.substr(quote + 2, textEnd - quote - 2))};
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class BrowserTest : public TempDirTest {
 protected:
  // The document Chromium parsed from `page` in the current directory; empty on failure.
  std::string dumpDom(const std::string& page) {
    const RunResult which = run("command -v chromium");
    if (which.status != 0) {
      ADD_FAILURE() << "chromium is not installed (tools/install-deps installs it)";
      return "";
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return "";
    const std::string profile = std::string(cwd) + "/chromium-profile-" + page;
    std::string command =
        "timeout 60 chromium --headless --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir=" +
        shellQuote(profile);
    // Chromium refuses to run as root inside its sandbox.
    if (geteuid() == 0) command += " --no-sandbox";
    command +=
        " --dump-dom " + shellQuote("file://" + std::string(cwd) + "/" + page) + " 2>chromium.log";
    const RunResult r = run(command);
    EXPECT_EQ(r.status, 0) << "chromium failed on " << page << ":\n" << slurp("chromium.log");
    EXPECT_NE(r.out.find("</html>"), std::string::npos) << "no document for " << page;
    return r.out;
  }

  // Checks the header row and that every data row shows the fixture's values as plain text.
  void expectSampleTable(const std::vector<Row>& rows, bool linked) {
    ASSERT_EQ(rows.size(), 1u + 4u);  // the header row and one row per defect line
    const Row header = {"ID",   "SCAN DATE",      "FILE",   "MR DATE",
                        "LINE", "DEFECT MESSAGE", "AUTHOR", "MAIL"};
    EXPECT_EQ(rows[0], header);
    // What a reader sees in the SCAN DATE, MR DATE, DEFECT MESSAGE, AUTHOR and MAIL columns.
    const std::vector<std::vector<std::string>> want = {
        {"04-03-2024", "2024-02-28", "Mismatching allocation and deallocation: q", "Ann O'Neil",
         "ann@orvex.test"},
        {"", "", "", "", ""},
        {"05-03-2024", "2024-03-01", "Condition 'x>0&&y' is always true; see \"docs\"",
         "Tom \"TJ\" & Co", "tj@orvex.test"},
        {"05-03-2024", "2023-12-31", "Unmatched <script>alert(1)</script> in macro", "Zoe",
         "zoe@orvex.test"},
    };
    const char* files[] = {"teskal/src/a.cpp", "teskal/c.cpp", "teskal/Pkg/src/A.cxx",
                           "teskal/src/html.cpp"};
    const char* lines[] = {"3", "8", "42", "9"};
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Row& row = rows[i + 1];
      ASSERT_EQ(row.size(), 8u) << "row " << i + 1;
      const std::string n = std::to_string(i + 1);
      EXPECT_EQ(cellText(row[0]), linked ? "05032024" + n : n);
      EXPECT_EQ(cellText(row[1]), want[i][0]);
      EXPECT_EQ(cellText(row[3]), want[i][1]);
      EXPECT_EQ(cellText(row[5]), want[i][2]);
      EXPECT_EQ(cellText(row[6]), want[i][3]);
      EXPECT_EQ(cellText(row[7]), want[i][4]);
      if (!linked) {
        EXPECT_EQ(cellText(row[2]), files[i]);
        EXPECT_EQ(cellText(row[4]), lines[i]);
        continue;
      }
      const std::string address =
          std::string("https://git.orvex.test/orvex/teskal/tree/v2.1") + (files[i] + 6);
      const Link file = cellLink(row[2]);
      EXPECT_EQ(file.href, address);
      EXPECT_EQ(file.text, files[i]);
      const Link line = cellLink(row[4]);
      EXPECT_EQ(line.href, address + "#L" + lines[i]);
      EXPECT_EQ(line.text, lines[i]);
    }
  }
};

TEST_F(BrowserTest, PagesRenderOneRowPerDefectWithDecodedTextAndLinks) {
  makeCheckout();
  tagUpstream("v2.1");
  spit("overalldefects.xml", sampleList());
  spit("results.xml", sampleList());
  ASSERT_EQ(runOn0503(REPORTPAGES_BIN).status, 0);
  ASSERT_EQ(runOn0503(NEWLISTPAGE_BIN, "REPO_WEB_BASE=https://git.orvex.test/orvex/teskal").status,
            0);

  for (const char* page : {"overalldefects.html", "newdefects.html"}) {
    SCOPED_TRACE(page);
    const std::string dom = dumpDom(page);
    // The escaped markup in a message stays text: the page has no element of its own.
    EXPECT_EQ(count(dom, "<script"), 0u);
    EXPECT_EQ(count(dom, "<tr"), 5u);
    expectSampleTable(tableRows(dom), std::string(page) == "newdefects.html");
  }
  for (const char* page : {"current_fixed_diff.html", "overall_fixed_diff.html"}) {
    SCOPED_TRACE(page);
    const std::string dom = dumpDom(page);
    const std::vector<Row> rows = tableRows(dom);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), 8u);
    EXPECT_NE(dom.find("<div id=\"date\" class=\"date\">Updated:05-03-2024</div>"),
              std::string::npos);
  }
}

}  // namespace
