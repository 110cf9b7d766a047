// The page in headless Chromium, driven by dashboard/test/drive.js as a reader would use it:
// sort, filter, search, switch to all defects, page; links, contrast and a narrow window.
#include "testing/browser.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dashboard_test_util.h"

namespace {

using nlohmann::json;

class BrowserTest : public TempDirTest {
 protected:
  // Drives index.html through `steps`; what the page showed after the load and after each
  // step, in order.
  std::vector<json> drive(const json& steps = json::array()) {
    return drivePage("index.html", steps);
  }
};

// One column of the rows shown, as text.
std::vector<std::string> column(const json& shown, std::size_t c) {
  std::vector<std::string> texts;
  for (const json& row : shown.at("rows")) texts.push_back(row.at(c).at("text"));
  return texts;
}

// The row shown whose file and line are these; null when there is none.
json rowOf(const json& shown, const std::string& file, const std::string& line) {
  for (const json& row : shown.at("rows"))
    if (row[0]["text"] == file && row[1]["text"] == line) return row;
  return nullptr;
}

using Texts = std::vector<std::string>;

TEST_F(BrowserTest, TableSortsFiltersSearchesAndSwitches) {
  makeFourDays();
  ASSERT_EQ(runDashboard("JIRA_BASE_URL=https://jira.orvex.test").status, 0) << slurp("stderr.txt");
  const json steps = json::parse(R"([
    {"do": "sort", "column": "Line"},
    {"do": "sort", "column": "Line"},
    {"do": "sort", "column": "Severity"},
    {"do": "select", "label": "Severity", "option": "warning"},
    {"do": "select", "label": "Severity", "option": "all severities"},
    {"do": "select", "label": "Checker", "option": "memleak"},
    {"do": "select", "label": "Checker", "option": "all checkers"},
    {"do": "search", "text": "SCRIPT"},
    {"do": "search", "text": "ren\u00e9e"},
    {"do": "search", "text": ""},
    {"do": "show", "label": "all ever found"},
    {"do": "sort", "column": "Fixed"},
    {"do": "show", "label": "open now"},
    {"do": "audit"},
    {"do": "viewport", "width": 360},
    {"do": "audit"}
  ])");
  const std::vector<json> s = drive(steps);
  ASSERT_EQ(s.size(), steps.size() + 1);

  // Loaded: newest first, nothing fetched, no element from the data.
  const json& load = s[0];
  EXPECT_EQ(load["requests"], json::array());
  EXPECT_EQ(load["stray"], 0);
  EXPECT_EQ(load["status"], "Showing 1\u20137 of 7 open defects.");
  EXPECT_EQ(load["caption"], "Open defects, newest first");
  EXPECT_EQ(load["header"], json(Texts{"File", "Line", "Severity", "Checker", "Message", "Author",
                                       "Account", "First seen", "Ticket", "Ticket status"}));
  EXPECT_EQ(column(load, 0),
            (Texts{"teskal/lib/parse.c", "teskal/src/net/dns.cpp", "teskal/main.cpp",
                   "teskal/src/we\"ird 'name'.cpp", "teskal/src/ui/window.cpp",
                   "teskal/src/net/socket.cpp", "teskal/src/net/socket.cpp"}));
  EXPECT_EQ(column(load, 7), (Texts{"2024-03-05", "2024-03-05", "2024-03-04", "2024-03-04",
                                    "2024-03-02", "2024-03-01", "2024-03-01"}));
  // A and B, there at the baseline, show their file's last author with the mark.
  EXPECT_EQ(column(load, 5),
            (Texts{"Ann",
                   "Ren\xc3\xa9"
                   "e Lef\xc3\xa8vre",
                   "Ann", "Tom \"TJ\" & Co", "Bo", "Ann baseline", "Ann baseline"}));
  // The hostile row shows its text as written, and its links are well formed.
  const json h = rowOf(load, "teskal/src/we\"ird 'name'.cpp", "5");
  ASSERT_FALSE(h.is_null());
  EXPECT_EQ(h[0]["href"],
            "https://git.orvex.example/orvex/teskal/tree/v1.2/src/we%22ird%20'name'.cpp#L5");
  EXPECT_EQ(h[4]["text"], "<script>alert(\"x\")</script> &amp; <b>bold</b>");
  EXPECT_EQ(h[5]["text"], "Tom \"TJ\" & Co");
  EXPECT_EQ(h[8], json({{"text", "ORVEX-4"}, {"href", "https://jira.orvex.test/browse/ORVEX-4"}}));
  // B moved twice: it links to where it is now, at the scanned tag.
  EXPECT_EQ(rowOf(load, "teskal/src/net/socket.cpp", "48")[0]["href"],
            "https://git.orvex.example/orvex/teskal/tree/v1.2/src/net/socket.cpp#L48");

  EXPECT_EQ(column(s[1], 1), (Texts{"5", "10", "12", "21", "48", "77", "99"}));
  EXPECT_EQ(s[1]["sort"][1], "ascending");
  EXPECT_EQ(s[1]["caption"], "Open defects, sorted by line, ascending");
  EXPECT_EQ(column(s[2], 1), (Texts{"99", "77", "48", "21", "12", "10", "5"}));
  EXPECT_EQ(s[2]["sort"][1], "descending");
  EXPECT_EQ(column(s[3], 2),
            (Texts{"error", "error", "error", "error", "error", "warning", "style"}));
  EXPECT_EQ(s[3]["sort"][1], "none");

  EXPECT_EQ(column(s[4], 0), Texts{"teskal/src/net/dns.cpp"});
  EXPECT_EQ(s[4]["status"], "Showing 1\u20131 of 1 open defect.");
  EXPECT_EQ(s[5]["rows"].size(), 7u);
  EXPECT_EQ(column(s[6], 1), (Texts{"77", "48"}));  // memleak, by severity, then newest first
  EXPECT_EQ(s[7]["rows"].size(), 7u);
  EXPECT_EQ(column(s[8], 1), Texts{"5"});   // SCRIPT: the message, whatever the case
  EXPECT_EQ(column(s[9], 1), Texts{"21"});  // renée: the author
  EXPECT_EQ(s[10]["rows"].size(), 7u);

  // All ever found: eleven incarnations, the fixed ones with their fix date and a link at the
  // revision of the scan that saw them last.
  const json& all = s[11];
  EXPECT_EQ(all["status"], "Showing 1\u201311 of 11 defects ever found.");
  EXPECT_EQ(all["header"][8], "Fixed");
  EXPECT_EQ(rowOf(all, "teskal/src/ui/window.cpp", "7")[8]["text"], "2024-03-05");
  EXPECT_EQ(rowOf(all, "teskal/lib/parse.c", "50")[8]["text"], "2024-03-05");
  const json d = rowOf(all, "teskal/lib/parse.c", "3");
  EXPECT_EQ(d[8]["text"], "2024-03-04");
  EXPECT_EQ(d[0]["href"], "https://git.orvex.example/orvex/teskal/tree/v1.0/lib/parse.c#L3");
  Texts mainCpp;  // E, fixed once and back again
  for (const json& row : all["rows"])
    if (row[0]["text"] == "teskal/main.cpp")
      mainCpp.push_back(row[7]["text"].get<std::string>() + " " +
                        row[8]["text"].get<std::string>());
  EXPECT_EQ(mainCpp, (Texts{"2024-03-04 open", "2024-03-01 2024-03-02"}));
  EXPECT_EQ(column(s[12], 8), (Texts{"2024-03-02", "2024-03-04", "2024-03-05", "2024-03-05", "open",
                                     "open", "open", "open", "open", "open", "open"}));

  // Back to the open ones: the fix column and its sort are gone.
  EXPECT_EQ(s[13]["header"].size(), 10u);
  EXPECT_EQ(s[13]["caption"], "Open defects, newest first");
  EXPECT_EQ(column(s[13], 0), column(load, 0));

  for (const json& audit : {s[14], s[16]}) {
    EXPECT_GT(audit["checked"], 100);
    EXPECT_EQ(audit["lowContrast"], json::array());
    EXPECT_EQ(audit["overflow"], 0) << "the page is wider than the window";
  }
  EXPECT_EQ(s[14]["defectsOverflow"], 0) << "the defect table scrolls at 1280 px";
}

// Every defect ever found, with the longest texts a code base gives (deep paths, a message
// holding a template type, long checker names, authors and accounts, tickets with long statuses
// and resolutions as read back, marked triaged or closed, still found), fits a window of 1280 px
// and one of 1920 px without scrolling sideways; a phone's window scrolls the table alone.
TEST_F(BrowserTest, EveryDefectEverFoundFitsA1280PxWindow) {
  {
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(createDefectsDb("defects.db", &db, &err)) << err;
    std::vector<SeenDefect> seen;
    for (int i = 0; i < 12; ++i) {
      SeenDefect d = defect(std::string(1, static_cast<char>('a' + i)),
                            i % 3 == 0   ? "teskal/third_party/vendored/some_library_with_a_very_"
                                           "long_name/include/some_library_with_a_very_long_name/"
                                           "detail/implementation_details.hpp"
                            : i % 3 == 1 ? "teskal/src/components/networking/transport/http2/"
                                           "connection_manager_implementation.cpp"
                                         : "teskal/main.cpp",
                            100 + i);
      d.checker = i % 2 == 0 ? "knownConditionTrueFalse" : "constParameterReference";
      d.severity = i % 2 == 0 ? "performance" : "portability";
      d.message = i % 2 == 0
                      ? "Function parameter &apos;std::vector&lt;std::pair&lt;std::string,std::"
                        "map&lt;int,std::shared_ptr&lt;ConnectionManagerImplementation&gt;&gt;&gt;"
                        "&gt;&apos; should be passed by const reference."
                      : "The scope of the variable &apos;connectionIndex&apos; can be reduced. "
                        "Warning: Be careful when fixing this message, especially when there are "
                        "inner loops.";
      d.author = "Maximiliane Wolkenstein-Rabenhorst";
      d.account = "mwolkensteinrabenhorst";
      seen.push_back(d);
    }
    std::vector<std::pair<std::string, std::string>> tickets;
    for (const SeenDefect& d : seen)
      tickets.push_back({d.identity, "ORVEXSQ-" + std::to_string(10000 + tickets.size())});
    History history(db);
    ASSERT_TRUE(history.record({"01-03-2024", seen, tickets, 0, "1111", "v1.0"}, &err)) << err;
    seen.resize(6);
    ASSERT_TRUE(history.record({"02-03-2024", seen, {}, 0, "2222", "v1.0"}, &err)) << err;
  }
  for (int i = 0; i < 12; ++i) {
    const std::string key = "ORVEXSQ-" + std::to_string(10000 + i);
    if (i % 3 == 0) readBack(key, "Selected for Development", "indeterminate", "", "");
    if (i % 3 == 1) readBack(key, "Closed", "done", "Cannot Reproduce", "");
    if (i % 3 == 2) readBack(key, "Resolved", "done", "False Positive", "False Positive");
  }
  ASSERT_EQ(runDashboard("JIRA_BASE_URL=https://jira.orvex.test").status, 0) << slurp("stderr.txt");
  const std::vector<json> s = drive(json::parse(R"([
    {"do": "show", "label": "all ever found"},
    {"do": "audit"},
    {"do": "viewport", "width": 1920},
    {"do": "audit"},
    {"do": "viewport", "width": 360},
    {"do": "audit"}
  ])"));
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[1]["status"], "Showing 1\u201312 of 12 defects ever found.");
  EXPECT_EQ(s[1]["header"][8], "Fixed");
  // The texts are whole: a place to wrap is no character of its own.
  const json deep = rowOf(s[1],
                          "teskal/third_party/vendored/some_library_with_a_very_long_name/include/"
                          "some_library_with_a_very_long_name/detail/implementation_details.hpp",
                          "100");
  ASSERT_FALSE(deep.is_null()) << s[1];
  EXPECT_EQ(deep[3]["text"], "knownConditionTrueFalse");
  EXPECT_EQ(deep[10]["text"], "Selected for Development");
  EXPECT_EQ(rowOf(s[1], "teskal/main.cpp", "102")[10]["text"], "Resolved (False Positive) triaged");
  for (const std::size_t wide : {2u, 4u}) {
    EXPECT_EQ(s[wide]["overflow"], 0) << s[wide];
    EXPECT_EQ(s[wide]["defectsOverflow"], 0) << "the table scrolls sideways: " << s[wide];
    EXPECT_EQ(s[wide]["lowContrast"], json::array());
  }
  EXPECT_EQ(s[6]["overflow"], 0) << "the page is wider than a phone's window";
}

// The runs as the morning page shows them after two failed runs: the notice first, then the
// table of runs; readable at 1280 px and on a phone.
TEST_F(BrowserTest, TheNoticeOfFailedRunsAndTheTableOfRuns) {
  makeFourDays();
  {
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(db.open("defects.db", sqlite::Mode::kReadWrite, &err)) << err;
    History history(db);
    ASSERT_TRUE(history.failedRun("06-03-2024", "06:30:09",
                                  "the directory lookup failed: the directory server cannot be "
                                  "reached (LDAP_SERVER ldap://127.0.0.1:1, LDAP_SEARCH_BASE "
                                  "ou=Users,dc=orvex,dc=test)",
                                  "check LDAP_SERVER in pipeline.conf, and that the server runs "
                                  "and can be reached from here",
                                  "abandoned", &err))
        << err;
    ASSERT_TRUE(history.failedRun("07-03-2024", "06:31:00", "<script>alert(1)</script> & co", "",
                                  nullptr, &err))
        << err;
  }
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  const std::vector<json> s = drive(json::parse(R"([
    {"do": "audit"},
    {"do": "viewport", "width": 360},
    {"do": "audit"}
  ])"));
  ASSERT_EQ(s.size(), 4u);
  const json& notice = s[0]["notice"];
  ASSERT_TRUE(notice.is_object()) << s[0];
  EXPECT_EQ(notice["heading"], "The last 2 runs failed");
  EXPECT_EQ(notice["items"], json::parse(R"json([
    {"when": "2024-03-07 06:31", "cause": "<script>alert(1)</script> & co", "fix": null,
     "text": "2024-03-07 06:31: <script>alert(1)</script> & co"},
    {"when": "2024-03-06 06:30",
     "cause": "the directory lookup failed: the directory server cannot be reached (LDAP_SERVER ldap://127.0.0.1:1, LDAP_SEARCH_BASE ou=Users,dc=orvex,dc=test)",
     "fix": "Fix: check LDAP_SERVER in pipeline.conf, and that the server runs and can be reached from here",
     "text": "2024-03-06 06:30: the directory lookup failed: the directory server cannot be reached (LDAP_SERVER ldap://127.0.0.1:1, LDAP_SEARCH_BASE ou=Users,dc=orvex,dc=test) Fix: check LDAP_SERVER in pipeline.conf, and that the server runs and can be reached from here"}
  ])json"));
  EXPECT_EQ(notice["scan"],
            "The defects below are from the scan of 2024-03-05, commit 444444444444, the last "
            "that counted.");
  EXPECT_EQ(s[0]["stray"], 0);
  ASSERT_EQ(s[0]["runs"].size(), 7u);
  EXPECT_EQ(s[0]["runs"][2], json({"2024-03-05 06:30", "good", "", "2", "2", "1"}));
  EXPECT_EQ(s[0]["runs"][1][1], "failed");
  for (const std::size_t audit : {1u, 3u}) {
    EXPECT_EQ(s[audit]["lowContrast"], json::array()) << s[audit];
    EXPECT_EQ(s[audit]["overflow"], 0) << "the page is wider than the window";
  }
}

// What a person decided in the tracker: each ticket's status as last read, with its resolution
// and the mark of a decision; the triaged defects in a view of their own, not open now.
TEST_F(BrowserTest, TriagedDefectsHaveAViewOfTheirOwn) {
  makeFourDaysWithDecisions();
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  const std::vector<json> s = drive(json::parse(R"([
    {"do": "show", "label": "triaged"},
    {"do": "show", "label": "all ever found"},
    {"do": "show", "label": "open now"},
    {"do": "search", "text": "in progress"},
    {"do": "search", "text": ""},
    {"do": "audit"}
  ])"));
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[0]["status"], "Showing 1\u20136 of 6 open defects.");
  EXPECT_EQ(rowOf(s[0], "teskal/src/we\"ird 'name'.cpp", "5"), nullptr);
  EXPECT_EQ(rowOf(s[0], "teskal/src/net/dns.cpp", "21")[9]["text"],
            "Done (Done) closed, still found");
  EXPECT_EQ(rowOf(s[0], "teskal/main.cpp", "12")[9]["text"], "In Progress");
  EXPECT_EQ(rowOf(s[0], "teskal/src/ui/window.cpp", "99")[9]["text"], "");  // never read

  EXPECT_EQ(s[1]["status"], "Showing 1\u20131 of 1 triaged defect.");
  EXPECT_EQ(s[1]["caption"], "Triaged defects, newest first");
  EXPECT_EQ(column(s[1], 9), Texts{"Done (Won't Fix) triaged"});
  EXPECT_EQ(s[2]["status"], "Showing 1\u201311 of 11 defects ever found.");
  EXPECT_EQ(column(s[3], 0), column(s[0], 0));
  EXPECT_EQ(column(s[4], 1), Texts{"12"});  // the ticket's status is searched too
  EXPECT_EQ(s[6]["lowContrast"], json::array());
}

TEST_F(BrowserTest, PagesThroughManyRows) {
  std::string err;
  ASSERT_TRUE(generateDefectsDb("defects.db", 30, 1234, 200, &err)) << err;
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  const std::vector<json> s = drive(json::parse(R"([
    {"do": "pager", "button": "Next"},
    {"do": "pager", "button": "Last"},
    {"do": "select", "label": "Rows per page", "option": "500"},
    {"do": "sort", "column": "File"},
    {"do": "pager", "button": "Last"},
    {"do": "show", "label": "all ever found"}
  ])"));
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[0]["status"], "Showing 1\u2013100 of 1,234 open defects.");
  EXPECT_EQ(s[0]["page"], "Page 1 of 13");
  EXPECT_EQ(s[0]["rows"].size(), 100u);
  EXPECT_EQ(s[1]["status"], "Showing 101\u2013200 of 1,234 open defects.");
  EXPECT_EQ(s[2]["page"], "Page 13 of 13");
  EXPECT_EQ(s[2]["rows"].size(), 34u);
  EXPECT_EQ(s[3]["page"], "Page 1 of 3");
  EXPECT_EQ(s[3]["rows"].size(), 500u);
  // Sorted by file across pages, not within the page alone.
  const Texts first = column(s[4], 0), last = column(s[5], 0);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end())) << "page 1 not in order";
  EXPECT_TRUE(std::is_sorted(last.begin(), last.end())) << "page 3 not in order";
  EXPECT_LE(first.back(), last.front());
  EXPECT_EQ(s[6]["status"], "Showing 1\u2013500 of 1,434 defects ever found.");
}

TEST_F(BrowserTest, LinksFollowTheSettings) {
  makeFourDays();
  const struct {
    const char* env;
    const char* file;  // where B (src/net/socket.cpp:48) links to
    json ticket;       // H's ticket cell
  } cases[] = {
      {"",
       "https://git.orvex.example/orvex/teskal/tree/v1.2/src/net/socket.cpp#L48",
       {{"text", "ORVEX-4"}}},
      {"LINK_REVISION=tag REPO_WEB_BASE=https://web.test/o/teskal/ "
       "JIRA_BASE_URL=http://jira.test/ctx/",
       "https://web.test/o/teskal/tree/v1.2/src/net/socket.cpp#L48",
       {{"text", "ORVEX-4"}, {"href", "http://jira.test/ctx/browse/ORVEX-4"}}},
      {"LINK_REVISION=commit",
       "https://git.orvex.example/orvex/teskal/tree/4444444444444444444444444444444444444444/src/"
       "net/socket.cpp#L48",
       {{"text", "ORVEX-4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    ASSERT_EQ(runDashboard(c.env).status, 0) << slurp("stderr.txt");
    const std::vector<json> s = drive();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(rowOf(s[0], "teskal/src/net/socket.cpp", "48")[0]["href"], c.file);
    EXPECT_EQ(rowOf(s[0], "teskal/src/we\"ird 'name'.cpp", "5")[8], c.ticket);
  }
}

}  // namespace
