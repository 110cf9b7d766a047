// The dashboard program end to end on real databases: the figures it shows, the trend, and
// how it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "dashboard_test_util.h"
#include "snapshot.h"

namespace {

// Builds a defects.db in the working directory, runs the dashboard program on it and compares what
// comes out with figures written out by hand. Databases are filled by makeFourDays, by recording
// days through History, or by plain SQL where a state is needed that a recorded day alone does not
// leave. runDashboard then gives the exit status and standard output, while the page, the exports
// and standard error are read back from files, the page through textOf, tableOf, pointsOf and
// noticeOf. One test skips the program and calls readSnapshot itself. Tests with several cases
// share one directory, so they must remove the former case's files first.
class DashboardTest : public TempDirTest {
 protected:
  // The database's own record of each committed scan: open, new, fixed, tickets created and
  // updated, unassigned; oldest first.
  std::vector<std::vector<std::int64_t>> recordedScans() {
    sqlite::Database db;
    std::string err;
    // EXPECT and not ASSERT, here and below: gtest's ASSERT macros return without a value, which a
    // function returning a vector cannot compile.
    EXPECT_TRUE(db.open("defects.db", sqlite::Mode::kReadOnly, &err)) << err;
    sqlite::Statement st;
    // Only committed scans count, so a pending or abandoned one gives no row. The order by id puts
    // the latest scan at the back, which the caller relies on.
    EXPECT_TRUE(st.prepare(db,
                           "SELECT defects, new_defects, fixed_defects, tickets_created, "
                           "tickets_updated, unassigned FROM scans WHERE state = 'committed' "
                           "ORDER BY id",
                           &err))
        << err;
    std::vector<std::vector<std::int64_t>> scans;
    bool row = false;
    // A failed step ends the loop just as the last row does, so the caller must check how many
    // scans came back before it indexes them.
    while (st.step(&row, &err) && row) {
      scans.emplace_back();
      // Six is the number of columns selected above; their order is also the order of the figures
      // the caller compares by index.
      for (int c = 0; c < 6; ++c) scans.back().push_back(st.columnInt(c));
    }
    return scans;
  }
};

TEST_F(DashboardTest, PageFiguresEqualTheDatabaseAfterFourDays) {
  makeFourDays();
  // The whole file is read before the run, so that the comparison after it would show a change of
  // even one byte.
  const std::string before = slurp("defects.db");
  const RunResult r = runDashboard();
  ASSERT_EQ(r.status, 0) << slurp("stderr.txt");
  // The triaged and suppressed counts are left out of this line when they are zero, as both are
  // here.
  EXPECT_EQ(r.out,
            "dashboard: 7 open, 2 new, 2 fixed (scan of 2024-03-05); wrote index.html, "
            "open-defects.csv, open-defects.sarif\n");
  EXPECT_EQ(slurp("stderr.txt"), "");
  EXPECT_EQ(slurp("defects.db"), before) << "the database was written";

  const std::string page = slurp("index.html");
  // The latest committed scan, not the pending one after it.
  EXPECT_EQ(textOf(page, "scan-date"), "2024-03-05");
  EXPECT_EQ(textOf(page, "scan-commit"), "4444444444444444444444444444444444444444");
  EXPECT_EQ(textOf(page, "scan-tag"), "v1.2");

  const std::vector<std::vector<std::int64_t>> scans = recordedScans();
  // The size must hold before going on: back() on an empty vector is undefined, and the loops
  // below index by it.
  ASSERT_EQ(scans.size(), 4u);
  const std::vector<std::int64_t>& latest = scans.back();
  // In the order of the columns recordedScans selects, since latest[i] is matched to figures[i] by
  // position alone.
  const std::pair<const char*, std::int64_t> figures[] = {
      {"fig-open", 7},    {"fig-new", 2},     {"fig-fixed", 2},
      {"fig-created", 1}, {"fig-updated", 2}, {"fig-unassigned", 1}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(textOf(page, figures[i].first), std::to_string(figures[i].second))
        << figures[i].first;
    // The same number is held against the database too, so a changed fixture is told apart from a
    // page that counts wrongly.
    EXPECT_EQ(latest[i], figures[i].second) << "the fixture's own record of " << figures[i].first;
  }

  // The trend table, newest first, against the scans as recorded; the abandoned scan of
  // 03-03 is no point of its own.
  const std::vector<std::vector<std::string>> trend = tableOf(page, "trend-table");
  // Cells are date, open, new, fixed and suppressed. Each open count follows from the scan before:
  // 5 + 2 - 1 = 6, then 6 + 2 - 1 = 7, then 7 + 2 - 2 = 7.
  const std::vector<std::vector<std::string>> want = {
      {"2024-03-05", "7", "2", "2", "0"},
      {"2024-03-04", "7", "2", "1", "0"},
      {"2024-03-02", "6", "2", "1", "0"},
      {"2024-03-01", "5", "baseline of 5", "0", "0"}};
  EXPECT_EQ(trend, want);
  // Starts at 1 because the baseline's cell for new defects holds words, not a number. The scans
  // run oldest first and the table newest first, so with four scans k = 1 is matched to row 2 and
  // k = 3 to row 0.
  for (std::size_t k = 1; k < scans.size(); ++k) {
    const std::vector<std::string>& row = trend[scans.size() - 1 - k];
    EXPECT_EQ(row[1], std::to_string(scans[k][0]));
    EXPECT_EQ(row[2], std::to_string(scans[k][1]));
    EXPECT_EQ(row[3], std::to_string(scans[k][2]));
  }

  // One point per committed scan in each line of the chart; open rises, then stays.
  const auto open = pointsOf(page, "open");
  ASSERT_EQ(open.size(), 4u);
  EXPECT_EQ(pointsOf(page, "new").size(), 4u);
  EXPECT_EQ(pointsOf(page, "fixed").size(), 4u);
  EXPECT_GT(open[0].second, open[1].second);  // SVG's y grows downwards
  EXPECT_GT(open[1].second, open[2].second);
  EXPECT_EQ(open[2].second, open[3].second);
  EXPECT_LT(open[0].first, open[1].first);
  // The baseline's 5 defects are not among the new ones: 2 + 2 + 2 = 6 new and 1 + 1 + 2 = 4 fixed
  // in the three scans after it, and 5 + 6 - 4 = 7.
  EXPECT_NE(page.find("<desc id=\"trend-desc\">From 2024-03-01 to 2024-03-05 the open defects "
                      "went from 5 to 7 (highest 7); 6 new and 4 fixed in these scans.</desc>"),
            std::string::npos);

  // Where the seven open defects are: A B E F H I J.
  using Rows = std::vector<std::vector<std::string>>;
  // Rows go by falling count, and equal counts by name. In this table and the ones below the
  // counts add up to the seven open defects, here 3 + 2 + 1 + 1.
  EXPECT_EQ(
      tableOf(page, "by-checker"),
      (Rows{{"nullPointer", "3"}, {"memleak", "2"}, {"uninitvar", "1"}, {"unusedVariable", "1"}}));
  // Directories are shown without the leading teskal/, so teskal/main.cpp, which has none left,
  // falls under (top level).
  EXPECT_EQ(
      tableOf(page, "by-directory"),
      (Rows{{"src/net", "3"}, {"(top level)", "1"}, {"lib", "1"}, {"src", "1"}, {"src/ui", "1"}}));
  // A and B were there at the baseline: Ann is their file's last author, counted apart.
  EXPECT_EQ(tableOf(page, "by-author"), (Rows{{"Ann", "4", "2"},
                                              {"Bo", "1", "0"},
                                              {"Ren\xc3\xa9"
                                               "e Lef\xc3\xa8vre",
                                               "1", "0"},
                                              {"Tom &quot;TJ&quot; &amp; Co", "1", "0"}}));
  EXPECT_NE(page.find("<th scope=\"col\" class=\"num\">Of them baseline</th>"), std::string::npos);
  EXPECT_NE(page.find("Top authors counts as baseline the defects whose author is the last to "
                      "change its file by the scan that first saw the defect, which was there "
                      "already: not necessarily who brought it."),
            std::string::npos);
  // Accounts are grouped apart from authors: Ann has four defects but ann only three. A defect
  // without an account keeps a row of its own, so the sum is still seven.
  EXPECT_EQ(
      tableOf(page, "by-account"),
      (Rows{{"ann", "3"}, {"(no account)", "1"}, {"bo", "1"}, {"rlefevre", "1"}, {"tj", "1"}}));
  // Ages are counted back from the latest scan: two defects were first seen on 03-05, the other
  // five one to four days earlier. Here the ranges keep a fixed order, and the empty ones stay in
  // the table with 0.
  EXPECT_EQ(tableOf(page, "by-age"), (Rows{{"in the latest scan", "2"},
                                           {"1 to 7 days ago", "5"},
                                           {"8 to 30 days ago", "0"},
                                           {"31 to 90 days ago", "0"},
                                           {"91 to 365 days ago", "0"},
                                           {"more than a year ago", "0"}}));
}

TEST_F(DashboardTest, TrendShowsTheLast90ScansAndTheBaselineDay) {
  sqlite::Database db;
  std::string err;
  ASSERT_TRUE(createDefectsDb("defects.db", &db, &err)) << err;
  History history(db);
  // A baseline of two, then one more defect a day.
  std::vector<SeenDefect> seen = {defect("x", "teskal/x.cpp", 1), defect("y", "teskal/y.cpp", 1)};
  // The first scan recorded becomes the baseline. The page is made once with this scan alone, to
  // see the note and a chart of a single point, before the later scans push it out of view.
  ASSERT_TRUE(history.record({"31-12-2023", seen, {}, 0, "", ""}, &err)) << err;
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  std::string page = slurp("index.html");
  EXPECT_EQ(textOf(page, "fig-open"), "2");
  EXPECT_EQ(textOf(page, "fig-new"), "0");
  EXPECT_EQ(textOf(page, "baseline-note"),
            "This scan is a baseline: its 2 defects are the starting point, and none of them "
            "counts as new.");
  EXPECT_EQ(pointsOf(page, "open").size(), 1u);

  for (int day = 0; day < 94; ++day) {
    // A fresh identity makes this one new defect, and since the earlier ones stay in the list,
    // none is ever fixed: the open count grows by exactly one a scan.
    seen.push_back(defect(std::to_string(1000 + day), "teskal/d.cpp", day + 1));
    char date[16];
    // Each month uses 28 days only, so every date exists, in February too, and they keep rising.
    // Day 0 gives 01-01-2024; day 93 gives 93 % 28 + 1 = 10 and 93 / 28 + 1 = 4, so 10-04-2024.
    std::snprintf(date, sizeof date, "%02d-%02d-2024", day % 28 + 1, day / 28 + 1);
    ASSERT_TRUE(history.record({date, seen, {}, 0, "", ""}, &err)) << err;
  }
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  page = slurp("index.html");
  // The baseline's 2 and one for each of the 94 days.
  EXPECT_EQ(textOf(page, "fig-open"), "96");
  EXPECT_EQ(textOf(page, "baseline-note"), "");
  for (const char* cls : {"open", "new", "fixed"}) EXPECT_EQ(pointsOf(page, cls).size(), 90u);
  const auto trend = tableOf(page, "trend-table");
  ASSERT_EQ(trend.size(), 90u);
  EXPECT_EQ(trend.front()[0], "2024-04-10");  // the 95th scan
  EXPECT_EQ(trend.back()[0], "2024-01-05");   // the 6th
  // The 6th scan is day 4 of the loop, the fifth defect added: 2 + 5 = 7. The count is the scan's
  // own, not reckoned from the first row shown.
  EXPECT_EQ(trend.back()[1], "7");
}

// After the four days, runs that failed: the notice at the top names each failed run since the
// last good one (those of one cause and fix together) and the scan the page shows; the table
// of runs has the last 30, with what each day counted.
TEST_F(DashboardTest, TheFailedRunsSinceTheLastGoodOneAreNamedAtTheTop) {
  const std::string fa = "see what automate said above; the next run does the day again";
  const std::string cutShort =
      "the scan failed: Defectsnew.xml has no closing </results> (cut "
      "short?)";
  const std::string base =
      "the directory lookup failed: no such base: the directory holds no ou=Nobody,dc=orvex,"
      "dc=test (LDAP_SERVER ldap://ldap.orvex.test, LDAP_SEARCH_BASE ou=Nobody,dc=orvex,dc=test)";
  const std::string fb = "set LDAP_SEARCH_BASE in pipeline.conf to the DN that holds the users";
  const std::string shown =
      "The defects below are from the scan of 2024-03-05, commit 444444444444, the last that "
      "counted.";
  using Rows = std::vector<std::vector<std::string>>;
  // The expected table of runs after makeFourDays, newest first. The failed run of 03-03 has its
  // place here, though the trend leaves it out, and shows dashes where a counted day has figures.
  // Cause and fix share one cell.
  const Rows fourDays = {{"2024-03-05 06:30", "good", "", "2", "2", "1"},
                         {"2024-03-04 06:30", "good", "", "2", "1", "2"},
                         {"2024-03-03 06:30", "failed", "step automate failed (exit 1) Fix: " + fa,
                          "\xe2\x80\x93", "\xe2\x80\x93", "\xe2\x80\x93"},
                         {"2024-03-02 06:30", "good", "", "2", "1", "2"},
                         {"2024-03-01 06:30", "good", "", "baseline of 5", "0", "0"}};
  // Each call opens a connection of its own, which is closed again when the lambda returns, before
  // the dashboard runs. The scan argument is the state the day's scan was left in, or null when
  // the run failed before its day began.
  const auto failed = [](const std::string& date, const std::string& cause, const std::string& fix,
                         const char* scan) {
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(db.open("defects.db", sqlite::Mode::kReadWrite, &err)) << err;
    ASSERT_TRUE(History(db).failedRun(date, "06:30:00", cause, fix, scan, &err)) << err;
  };
  const auto sql = [](const std::string& statement) {
    sqlite::Database db;
    std::string err;
    // The && keeps the statement from being run on a database that did not open; err then tells of
    // whichever call failed.
    ASSERT_TRUE(db.open("defects.db", sqlite::Mode::kReadWrite, &err) && db.exec(statement, &err))
        << err;
  };
  const struct {
    const char* what;
    // A std::function, because some set-ups are plain functions and others are lambdas that
    // capture the texts above by reference. Those texts live as long as the test, so the
    // references hold when the loop calls them.
    std::function<void()> setUp;
    std::vector<std::string> notice;  // heading, items, the scan shown; none: no notice
    std::size_t runs;                 // rows of the table of runs
    std::vector<std::string> newest;  // its first row
  } cases[] = {
      {"the last run good", makeFourDays, {}, 5, fourDays[0]},
      {"one failed, before its day began",
       [&] {
         makeFourDays();
         failed("06-03-2024", cutShort, "", nullptr);
       },
       {"The last run failed", "2024-03-06 06:30: " + cutShort, shown},
       6,
       {"2024-03-06 06:30", "failed", cutShort, "\xe2\x80\x93", "\xe2\x80\x93", "\xe2\x80\x93"}},
      {"three failed, the last two for one cause",
       [&] {
         makeFourDays();
         // The two later runs share cause and fix and become one item with both times, although
         // one left an open scan and the other none. This one has another cause and keeps its own
         // item, after the newer ones.
         failed("07-03-2024", "step automate failed (exit 1)", fa, "pending");
         failed("08-03-2024", base, fb, "open");
         failed("09-03-2024", base, fb, nullptr);
       },
       {"The last 3 runs failed", "2024-03-09 06:30 and 2024-03-08 06:30: " + base + " Fix: " + fb,
        "2024-03-07 06:30: step automate failed (exit 1) Fix: " + fa, shown},
       8,
       {"2024-03-09 06:30", "failed", base + " Fix: " + fb, "\xe2\x80\x93", "\xe2\x80\x93",
        "\xe2\x80\x93"}},
      {"more failed than the table holds",
       [&] {
         makeFourDays();
         // 01-04-2024 .. 30-04-2024, 01-05-2024 .. 03-05-2024
         for (int day = 1; day <= 33; ++day) {
           // April has 30 days, so day 31 becomes 01-05 and day 33 becomes 03-05. The newest 30 of
           // the 33 are days 4 to 33, hence the notice's 04-04 to 05-03 with 3 earlier ones. The
           // five runs of the fixture no longer fit in the table.
           const int d = day <= 30 ? day : day - 30;
           failed((d < 10 ? "0" : "") + std::to_string(d) + (day <= 30 ? "-04-2024" : "-05-2024"),
                  base, fb, nullptr);
         }
       },
       {"The last 33 runs failed",
        "30 runs from 2024-04-04 06:30 to 2024-05-03 06:30: " + base + " Fix: " + fb,
        "and 3 earlier failed run(s)", shown},
       30,
       {"2024-05-03 06:30", "failed", base + " Fix: " + fb, "\xe2\x80\x93", "\xe2\x80\x93",
        "\xe2\x80\x93"}},
      // The sending failed, the day counted: the page shows that day.
      {"failed, its day counted",
       [&] {
         makeFourDays();
         // Only the run is changed; its scan stays committed. So the number of runs stays at five,
         // and the row keeps its figures 2, 2 and 1 instead of dashes.
         sql("UPDATE runs SET outcome = 'failed', cause = 'sending failed: 1 chunk(s) wait in "
             "outbox/ for the next run', fix = 'mend what the sender names above' WHERE id = "
             "(SELECT max(id) FROM runs)");
       },
       {"The last run failed",
        "2024-03-05 06:30: sending failed: 1 chunk(s) wait in outbox/ for the next run Fix: mend "
        "what the sender names above",
        shown},
       5,
       {"2024-03-05 06:30", "failed; its day counted",
        "sending failed: 1 chunk(s) wait in outbox/ for the next run Fix: mend what the sender "
        "names above",
        "2", "2", "1"}},
      {"no day counted yet",
       [&] {
         sqlite::Database db;
         std::string err;
         // A database with its tables but no scan: the notice must still come, with a sentence in
         // place of the scan shown.
         ASSERT_TRUE(createDefectsDb("defects.db", &db, &err)) << err;
         ASSERT_TRUE(History(db).failedRun("01-03-2024", "06:30:00", base, fb, "open", &err))
             << err;
       },
       {"The last run failed", "2024-03-01 06:30: " + base + " Fix: " + fb,
        "No scan has counted yet: there are no defects to show."},
       1,
       {"2024-03-01 06:30", "failed", base + " Fix: " + fb, "\xe2\x80\x93", "\xe2\x80\x93",
        "\xe2\x80\x93"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The pattern also takes the files SQLite may leave beside the database, such as a journal.
    // Removing the page makes sure that what is read below was written in this round.
    run("rm -f defects.db* index.html");
    c.setUp();
    ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
    const std::string page = slurp("index.html");
    // An empty list stands for a page without a notice, which is what the case of the good last
    // run expects.
    EXPECT_EQ(noticeOf(page), c.notice);
    const Rows runs = tableOf(page, "runs");
    EXPECT_EQ(runs.size(), c.runs);
    // The next lines read runs[0], so an empty table must end the test here.
    ASSERT_FALSE(runs.empty());
    std::vector<std::string> newest;
    // The table's cells are compared as a reader sees them: a cause such as the one with
    // </results> is escaped in the page's markup but plain in the expected text.
    for (const std::string& cell : runs[0]) newest.push_back(shownText(cell));
    EXPECT_EQ(newest, c.newest);
    // Only this case holds exactly the fixture's runs, so it alone compares the whole table; the
    // others check the number of rows and the newest one.
    if (std::string(c.what) == "the last run good") {
      Rows all;
      for (const auto& row : runs) {
        all.emplace_back();
        for (const std::string& cell : row) all.back().push_back(shownText(cell));
      }
      EXPECT_EQ(all, fourDays);
    }
    // The defects shown are the last committed scan's, whatever the runs after it did.
    if (c.runs >= 5) EXPECT_EQ(textOf(page, "scan-date"), "2024-03-05");
  }
}

TEST_F(DashboardTest, RefusesWithTheCauseAndTheFixAndLeavesThePageAlone) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string env;
    int status;
    std::string message;  // the whole of standard error
  };
  // The message for a missing database names the working directory, so the expected text has to be
  // built from this test's own path.
  const std::string dir = dir_.path();
  const auto withVersion = [](int version) {
    // The version is captured by value: the returned lambda is called long after withVersion has
    // returned and its parameter is gone.
    return [version] {
      makeFourDays();
      sqlite::Database db;
      std::string err;
      ASSERT_TRUE(db.open("defects.db", sqlite::Mode::kReadWrite, &err)) << err;
      ASSERT_TRUE(db.exec("PRAGMA user_version = " + std::to_string(version), &err)) << err;
    };
  };
  // Status 1 is for a database that is missing or cannot be read, 78 for a bad setting. The
  // setting cases still get a good database, so that nothing but the setting can be the cause of
  // the refusal.
  const Case cases[] = {
      {"no database", [] {}, "", 1,
       "dashboard: defects.db: no such file in " + dir +
           "; the daily run creates it (runner/daily-run), and dashboard runs in the pipeline's "
           "working directory\n"},
      {"newer schema", withVersion(kSchemaVersion + 1), "", 1,
       "dashboard: defects.db: schema version " + std::to_string(kSchemaVersion + 1) +
           " is newer than this dashboard knows (" + std::to_string(kSchemaVersion) +
           "); install the programs that wrote it (git pull && make)\n"},
      {"no schema", withVersion(0), "", 1,
       "dashboard: defects.db: not a pipeline database (schema version 0); the daily run "
       "creates defects.db in its working directory\n"},
      {"not a database", [] { spit("defects.db", std::string(8192, 'x')); }, "", 1,
       "dashboard: defects.db: file is not a database\n"},
      {"a table missing",
       [] {
         makeFourDays();
         sqlite::Database db;
         std::string err;
         ASSERT_TRUE(db.open("defects.db", sqlite::Mode::kReadWrite, &err)) << err;
         // The schema version is left as it was, so the file passes that check and the refusal
         // comes from a query that needs the table.
         ASSERT_TRUE(db.exec("DROP TABLE tickets", &err)) << err;
       },
       "", 1, "dashboard: defects.db: no such table: tickets\n"},
      {"unknown LINK_REVISION", makeFourDays, "LINK_REVISION=branch", 78,
       "dashboard: LINK_REVISION: must be tag or commit, got \"branch\"\n"},
      {"tracker not http", makeFourDays, "JIRA_BASE_URL='javascript:alert(1)'", 78,
       "dashboard: JIRA_BASE_URL must be an http:// or https:// address without spaces or "
       "quotes, got \"javascript:alert(1)\"\n"},
      {"a setting from pipeline.conf",
       [] {
         makeFourDays();
         // The same bad setting given in the file: the message now also names the file and the
         // line, which it does not for one from the environment.
         spit("pipeline.conf", "LINK_REVISION=head\n");
       },
       "", 78,
       "dashboard: pipeline.conf line 1: LINK_REVISION: must be tag or commit, got \"head\"\n"},
      {"web base with a quote", makeFourDays, "REPO_WEB_BASE='https://x/\"'", 78,
       "dashboard: REPO_WEB_BASE: must not hold white space, quotes, <, >, \\, |, [, ], { or }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // pipeline.conf has to go as well, or its bad LINK_REVISION would decide the outcome of the
    // case after it. Old exports would make the checks for their absence fail.
    run("rm -f defects.db* stderr.txt open-defects.* pipeline.conf");
    c.setUp();
    // Yesterday's page stays as it was, and no export appears.
    spit("index.html", "yesterday");
    const RunResult r = runDashboard(c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(slurp("stderr.txt"), c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp("index.html"), "yesterday");
    // The program writes the exports before the page, so their absence shows that it stopped
    // before the first write and not merely before the last.
    EXPECT_FALSE(exists("open-defects.csv"));
    EXPECT_FALSE(exists("open-defects.sarif"));
  }
}

TEST_F(DashboardTest, AFailedWriteNamesTheFileAndTheReason) {
  makeFourDays();
  ASSERT_EQ(mkdir("index.html", 0755), 0);  // a rename over a directory fails for root too
  const RunResult r = runDashboard();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp("stderr.txt"),
            "dashboard: cannot write index.html: Is a directory; the old one is left as it was\n");
  // ls -A lists names with a leading dot too. grep -c prints 0 but exits with 1 when nothing
  // matches, so the output is compared and not the status.
  EXPECT_EQ(run("ls -A | grep -c tmp").out, "0\n") << "a temporary file was left behind";
}

// A defect that came back took up its ticket (JIRA_ON_FIXED): the ticket is the new
// incarnation's, and still shows with the fixed one it was filed for.
TEST_F(DashboardTest, ATicketThatWentOnWithItsDefectStaysWithTheFixedOne) {
  sqlite::Database db;
  std::string err;
  ASSERT_TRUE(createDefectsDb("defects.db", &db, &err)) << err;
  SeenDefect d;
  d.identity = "a000000000000000";
  d.file = "teskal/src/a.cpp";
  History history(db);
  const std::string commit(40, '1');
  // The first day is empty so that the defect comes in on the second as a new one, with its
  // ticket. It is gone on the third and back on the fourth, which leaves two rows of one identity
  // in defects; the newer has the higher id.
  for (const Day& day :
       {Day{"01-03-2024", {}, {}, 0, commit, "v1"},
        Day{"02-03-2024", {d}, {{d.identity, "ORVEX-1"}}, 0, commit, "v1"},
        Day{"03-03-2024", {}, {}, 1, commit, "v1"}, Day{"04-03-2024", {d}, {}, 1, commit, "v1"}})
    ASSERT_TRUE(history.record(day, &err)) << err;
  // What ledger commit and the sender leave: the ticket on the new row, its updates naming the
  // fixed one.
  ASSERT_TRUE(
      db.exec("UPDATE tickets SET defect_id = (SELECT max(id) FROM defects); "
              "INSERT INTO ticket_updates(ticket_id, kind, defect_id, scan_id, state) "
              "SELECT 1, kind, (SELECT min(id) FROM defects), 4, 'done' FROM "
              "(SELECT 'fixed_comment' AS kind UNION ALL SELECT 'reappeared_comment')",
              &err))
      << err;
  // Read over the connection already open, without running the program: the ticket of the fixed
  // incarnation is not among the open defects that the exports list.
  Snapshot snap;
  ASSERT_TRUE(readSnapshot(db, &snap, &err)) << err;
  // Both incarnations must be there before they are indexed. Each is expected to have the ticket,
  // although the tickets row now points at the newer one only.
  ASSERT_EQ(snap.defects.size(), 2u);
  EXPECT_EQ(snap.defects[0].ticket, "ORVEX-1");
  EXPECT_EQ(snap.defects[1].ticket, "ORVEX-1");
}

// A defect a cppcheck-suppress comment silenced is counted apart from the fixed ones, and a
// day whose analyzer changed (ANALYZER_CHANGE=quiet) says how many defects came and went with
// it, and why.
TEST_F(DashboardTest, SuppressedAndAnalyzerChangeCountApart) {
  sqlite::Database db;
  std::string err;
  ASSERT_TRUE(createDefectsDb("defects.db", &db, &err)) << err;
  History history(db);
  const SeenDefect a = defect("a", "teskal/a.cpp", 1), b = defect("b", "teskal/b.cpp", 1),
                   c = defect("c", "teskal/c.cpp", 1), d = defect("d", "teskal/d.cpp", 1),
                   e = defect("e", "teskal/e.cpp", 1), f = defect("f", "teskal/f.cpp", 1);
  ASSERT_TRUE(history.record({"01-03-2024", {a, b, c, f}, {}, 0, "", ""}, &err)) << err;
  // Against the first day a, b and f are gone, c stays, d and e are new. The update below marks b
  // and f, so a is left as a plain fixed defect.
  ASSERT_TRUE(history.record({"02-03-2024", {c, d, e}, {}, 0, "", ""}, &err)) << err;
  // What ledger commit leaves: b suppressed, f gone with the analyzer change, d and e come
  // with it.
  ASSERT_TRUE(
      db.exec("UPDATE defects SET fixed_as = 'suppressed', suppressed_commit = 'c0ffee' "
              "WHERE identity LIKE 'b%'; UPDATE defects SET fixed_as = "
              "'analyzer_change' WHERE identity LIKE 'f%'; UPDATE defects SET "
              "analyzer_change = 1 WHERE identity LIKE 'd%' OR identity LIKE 'e%'; "
              "UPDATE scans SET analyzer_change = 'scan options: --enable=style added' "
              "WHERE id = 2",
              &err))
      << err;
  const RunResult r = runDashboard();
  ASSERT_EQ(r.status, 0) << slurp("stderr.txt");
  // Open are c, d and e; new are d and e; fixed are a and f. The suppressed b is not among the
  // fixed, and being more than zero it gets its place in the line.
  EXPECT_EQ(r.out,
            "dashboard: 3 open, 2 new, 2 fixed, 1 suppressed (scan of 2024-03-02); wrote "
            "index.html, open-defects.csv, open-defects.sarif\n");
  const std::string page = slurp("index.html");
  for (const auto& [id, value] : std::vector<std::pair<const char*, const char*>>{
           {"fig-open", "3"}, {"fig-new", "2"}, {"fig-fixed", "2"}, {"fig-suppressed", "1"}})
    EXPECT_EQ(textOf(page, id), value) << id;
  // With suppressed ones in a column of their own the counts still add up: 4 + 2 new - 2 fixed - 1
  // suppressed = 3.
  EXPECT_EQ(tableOf(page, "trend-table"), (std::vector<std::vector<std::string>>{
                                              {"2024-03-02", "3", "2", "2", "1"},
                                              {"2024-03-01", "4", "baseline of 4", "0", "0"}}));
  EXPECT_NE(textOf(page, "suppressed-note").find("a cppcheck-suppress comment"), std::string::npos);
  // The 2 are d and e, the 1 is f. a was fixed in the same scan but not through the analyzer, so
  // it is not counted here.
  EXPECT_EQ(textOf(page, "analyzer-note"),
            "This scan's analyzer is not the one before (scan options: --enable=style added). 2 "
            "of the new defects came with it on lines no commit since the scan before touched: "
            "they got no ticket. 1 of the fixed ones went with it from such lines: their tickets "
            "got no fix comment. (ANALYZER_CHANGE=quiet)");
}

// What a person decided in the tracker, as last read back: H's ticket triaged, J's closed
// while J is still found, E's in progress. Open now is the seven found less the triaged one,
// which is counted apart and left out of where the open defects are.
TEST_F(DashboardTest, TriagedDefectsCountApartAndClosedStillFoundOnesStayOpen) {
  makeFourDaysWithDecisions();
  const RunResult r = runDashboard();
  ASSERT_EQ(r.status, 0) << slurp("stderr.txt");
  // Seven were found, and H is taken off as triaged: 6 open. J's ticket is closed but J is still
  // found, so it stays among the six.
  EXPECT_EQ(r.out,
            "dashboard: 6 open, 1 triaged, 2 new, 2 fixed (scan of 2024-03-05); wrote index.html, "
            "open-defects.csv, open-defects.sarif\n");
  const std::string page = slurp("index.html");
  EXPECT_EQ(textOf(page, "fig-open"), "6");
  EXPECT_EQ(textOf(page, "fig-triaged"), "1");
  EXPECT_EQ(textOf(page, "triage-note"),
            "Triaged: a person resolved the ticket as a defect that stays (1 found, not counted "
            "open now); it gets no comment, transition or new ticket. Closed, still found: a "
            "person closed the ticket otherwise while the scan still finds its defect (1, still "
            "counted open). Reopening a ticket undoes either at the next run.");
  // The trend keeps what each scan found.
  EXPECT_EQ(tableOf(page, "trend-table")[0],
            (std::vector<std::string>{"2024-03-05", "7", "2", "2", "0"}));
  using Rows = std::vector<std::vector<std::string>>;
  // H was the one defect of Tom "TJ" & Co, so that row is gone; the counts now add up to six.
  EXPECT_EQ(tableOf(page, "by-author"), (Rows{{"Ann", "4", "2"},
                                              {"Bo", "1", "0"},
                                              {"Ren\xc3\xa9"
                                               "e Lef\xc3\xa8vre",
                                               "1", "0"}}));
  // Without a decision on any ticket the page is as before: no tile, no note.
  run("rm -f defects.db*");
  // A new database, since the decisions live in the old one. The ids are searched for in the whole
  // page, as it is the elements themselves that must be absent, not just their text.
  makeFourDays();
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  EXPECT_EQ(slurp("index.html").find("fig-triaged"), std::string::npos);
  EXPECT_EQ(slurp("index.html").find("triage-note"), std::string::npos);
}

// A database the programs of schema version 1 left (the dashboard reads it as it is, before
// the ledger migrates it): its defects of the baseline have no author, and none is a baseline
// owner.
TEST_F(DashboardTest, ReadsADatabaseOfVersion1) {
  {
    sqlite::Database db;
    std::string err;
    // The inner block closes this connection before the dashboard opens the file. The rows are
    // inserted by SQL that names just the columns it fills.
    ASSERT_TRUE(createDefectsDbAtVersion("defects.db", 1, &db, &err)) << err;
    ASSERT_TRUE(
        db.exec("INSERT INTO scans(id, started_at, scan_date, commit_id, state, baseline) "
                "VALUES (1, '2024-03-01T06:30:00+0000', '01-03-2024', 'c1', 'committed', "
                "1), (2, '2024-03-02T06:30:00+0000', '02-03-2024', 'c2', 'committed', 0);"
                "INSERT INTO defects(identity, file, line, checker, severity, message, "
                "author, mail, first_seen, last_seen) VALUES ('a', 'teskal/a.cpp', 1, "
                "'nullPointer', 'error', 'm', NULL, NULL, 1, 2), ('b', 'teskal/b.cpp', 2, "
                "'nullPointer', 'error', 'm', 'Bo', 'bo@orvex.test', 2, 2)",
                &err))
        << err;
  }
  ASSERT_EQ(runDashboard().status, 0) << slurp("stderr.txt");
  // Newest first, so b stands before a, although a has the lower id. Missing values become empty
  // fields, and a, having no author, has no author basis either. The header is the same as for a
  // current database.
  EXPECT_EQ(slurp("open-defects.csv"),
            "file,line,severity,checker,message,author,mail,account,first seen,ticket,author "
            "basis,ticket status,triage\r\n"
            "teskal/b.cpp,2,error,nullPointer,m,Bo,bo@orvex.test,,2024-03-02,,new,,\r\n"
            "teskal/a.cpp,1,error,nullPointer,m,,,,2024-03-01,,,,\r\n");
  const std::string page = slurp("index.html");
  using Rows = std::vector<std::vector<std::string>>;
  // A missing author is shown as (unknown). The rows have two cells and not three: the column for
  // baseline defects appears only when some author counts as a baseline owner.
  EXPECT_EQ(tableOf(page, "by-author"), (Rows{{"(unknown)", "1"}, {"Bo", "1"}}));
  EXPECT_EQ(page.find("baseline-owner-note"), std::string::npos);
}

TEST_F(DashboardTest, ADatabaseWithoutACommittedScanGivesEmptyOutputs) {
  sqlite::Database db;
  std::string err;
  ASSERT_TRUE(createDefectsDb("defects.db", &db, &err)) << err;
  // The scan has a row in the database but was never committed, so the snapshot counts as empty.
  // That is no failure: the program ends with 0 and still writes its three files.
  ASSERT_TRUE(History(db).uncommitted("01-03-2024", "open", &err)) << err;
  const RunResult r = runDashboard();
  ASSERT_EQ(r.status, 0) << slurp("stderr.txt");
  EXPECT_EQ(r.out,
            "dashboard: no scan recorded yet; wrote index.html, open-defects.csv, "
            "open-defects.sarif\n");
  EXPECT_NE(slurp("index.html").find("No scan has been recorded yet."), std::string::npos);
  // The header row is written even without defects, so a reader of the file finds its columns.
  EXPECT_EQ(slurp("open-defects.csv"),
            "file,line,severity,checker,message,author,mail,account,first seen,ticket,author "
            "basis,ticket status,triage\r\n");
  // The results array must be there and empty, not left out.
  EXPECT_NE(slurp("open-defects.sarif").find("\"results\":[\n\n]"), std::string::npos);
}

}  // namespace
