// What the dashboard's tests share: a four-day history with new, fixed, moved and
// reintroduced defects and hostile text, and running the built program on it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "testing/fixture.h"
#include "testing/test_util.h"

// Ten defects A..J over four committed scans, with an abandoned scan between the second and
// the third (its run failed) and a pending one after the fourth (neither may show):
//   1 01-03-2024 baseline: A B C D E
//   2 02-03-2024: B moved; F, G new (G without an account); E fixed
//     03-03-2024 abandoned: the run failed in automate
//   3 04-03-2024: E back (a second incarnation), H new; D fixed
//   4 05-03-2024: B moved again; I (no account), J new; C, G fixed
//     06-03-2024 pending
// H holds markup in its message and quotes in its file name; J's author is not ASCII.
struct FourDays {
  // Open after each committed scan, new, fixed.
  static constexpr int kOpen[] = {5, 6, 7, 7};
  static constexpr int kNew[] = {0, 2, 2, 2};
  static constexpr int kFixed[] = {0, 1, 1, 2};
};

inline SeenDefect defect(const std::string& id, const std::string& file, int line) {
  SeenDefect d;
  d.identity = id + "000000000000000";
  d.file = file;
  d.line = line;
  return d;
}

inline std::vector<SeenDefect> fourDaysDefects() {
  SeenDefect a = defect("a", "teskal/src/net/socket.cpp", 10);
  SeenDefect b = defect("b", "teskal/src/net/socket.cpp", 40);
  b.checker = "memleak";
  b.message = "Memory leak: buffer";
  SeenDefect c = defect("c", "teskal/src/ui/window.cpp", 7);
  c.checker = "uninitvar";
  c.severity = "error";
  c.message = "Uninitialized variable: w";
  c.author = "Bo";
  c.account = "bo";
  SeenDefect d = defect("d", "teskal/lib/parse.c", 3);
  d.checker = "passedByValue";
  d.severity = "performance";
  d.message = "Function parameter &apos;s&apos; should be passed by const reference.";
  SeenDefect e = defect("e", "teskal/main.cpp", 12);
  e.checker = "unusedVariable";
  e.severity = "style";
  e.message = "Unused variable: tmp";
  SeenDefect f = defect("f", "teskal/src/ui/window.cpp", 99);
  f.checker = "uninitvar";
  f.message = "Uninitialized variable: h";
  f.author = "Bo";
  f.account = "bo";
  SeenDefect g = defect("g", "teskal/lib/parse.c", 50);
  g.checker = "arrayIndexOutOfBounds";
  g.message = "Array &apos;buf[8]&apos; accessed at index 8, which is out of bounds.";
  g.author = "Zed";
  g.account = "";
  SeenDefect h = defect("h", "teskal/src/we&quot;ird &apos;name&apos;.cpp", 5);
  h.checker = "nullPointer";
  h.message = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp;amp; &lt;b&gt;bold&lt;/b&gt;";
  h.author = "Tom &quot;TJ&quot; &amp; Co";
  h.mail = "tj@orvex.test";
  h.account = "tj";
  h.column = 9;
  h.cwe = "476";
  SeenDefect i = defect("i", "teskal/lib/parse.c", 77);
  i.checker = "memleak";
  i.message = "Memory leak: node";
  i.account = "";
  SeenDefect j = defect("j", "teskal/src/net/dns.cpp", 21);
  j.checker = "nullPointer";
  j.severity = "warning";
  j.message = "Possible null pointer dereference: r";
  j.author =
      "Ren\xc3\xa9"
      "e Lef\xc3\xa8vre";
  j.mail = "renee@orvex.test";
  j.account = "rlefevre";
  return {a, b, c, d, e, f, g, h, i, j};
}

// Records the four days into defects.db in the current directory (made here).
inline void makeFourDays() {
  sqlite::Database db;
  std::string err;
  ASSERT_TRUE(createDefectsDb("defects.db", &db, &err)) << err;
  const std::vector<SeenDefect> all = fourDaysDefects();
  const auto pick = [&](const std::string& names) {
    std::vector<SeenDefect> out;
    for (char n : names) out.push_back(all[n - 'a']);
    return out;
  };
  History history(db);
  Day day1{"01-03-2024", pick("abcde"), {}, 0, "1111111111111111111111111111111111111111", "v1.0"};
  ASSERT_TRUE(history.record(day1, &err)) << err;
  Day day2{"02-03-2024",
           pick("abcdfg"),
           {{"f000000000000000", "ORVEX-1"}, {"g000000000000000", "ORVEX-2"}},
           0,
           "2222222222222222222222222222222222222222",
           "v1.0"};
  day2.seen[1].line = 44;
  ASSERT_TRUE(history.record(day2, &err)) << err;
  ASSERT_TRUE(history.failedRun("03-03-2024", "06:30:00", "step automate failed (exit 1)",
                                "see what automate said above; the next run does the day again",
                                "abandoned", &err))
      << err;
  Day day3{"04-03-2024",
           pick("abcfgeh"),
           {{"e000000000000000", "ORVEX-3"}, {"h000000000000000", "ORVEX-4"}},
           1,
           "3333333333333333333333333333333333333333",
           "v1.1"};
  day3.seen[1].line = 44;
  ASSERT_TRUE(history.record(day3, &err)) << err;
  Day day4{"05-03-2024",
           pick("abefhij"),
           {{"j000000000000000", "ORVEX-5"}},
           2,
           "4444444444444444444444444444444444444444",
           "v1.2"};
  day4.seen[1].line = 48;
  ASSERT_TRUE(history.record(day4, &err)) << err;
  ASSERT_TRUE(history.uncommitted("06-03-2024", "pending", &err)) << err;
}

// What the sender read back of the ticket `key` in defects.db in the current directory: its
// status, the status's category, its resolution and the triage that made ("" for none).
inline void readBack(const std::string& key, const std::string& status, const std::string& category,
                     const std::string& resolution, const std::string& triage) {
  sqlite::Database db;
  sqlite::Statement st;
  std::string err;
  ASSERT_TRUE(db.open("defects.db", sqlite::Mode::kReadWrite, &err) &&
              st.prepare(db,
                         "UPDATE tickets SET tracker_status = ?2, tracker_category = ?3, "
                         "tracker_resolution = nullif(?4, ''), triage = nullif(?5, ''), "
                         "tracker_read_at = '2024-03-05T06:31:00+0000' WHERE issue_key = ?1",
                         &err) &&
              st.bindText(1, key, &err) && st.bindText(2, status, &err) &&
              st.bindText(3, category, &err) && st.bindText(4, resolution, &err) &&
              st.bindText(5, triage, &err) && st.run(&err))
      << err;
}

// The four days, with what a person decided on three tickets as last read back: H's ORVEX-4
// resolved Won't Fix (triaged), J's ORVEX-5 resolved Done while J is still found (closed, still
// found), E's ORVEX-3 in progress.
inline void makeFourDaysWithDecisions() {
  makeFourDays();
  readBack("ORVEX-4", "Done", "done", "Won't Fix", "Won't Fix");
  readBack("ORVEX-5", "Done", "done", "Done", "");
  readBack("ORVEX-3", "In Progress", "indeterminate", "", "");
}

// Runs the built dashboard in the current directory; standard error into "stderr.txt".
inline RunResult runDashboard(const std::string& env = "") {
  return run(env + " " + shellQuote(DASHBOARD_BIN) + " 2>stderr.txt");
}

// The text of the element with `id` in `html`, up to its first child tag; "" when absent.
inline std::string textOf(const std::string& html, const std::string& id) {
  const std::size_t at = html.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  const std::size_t open = html.find('>', at) + 1;
  return html.substr(open, html.find('<', open) - open);
}

// The table with `id` in `html`: each row as the texts of its cells (th and td), tags inside
// a cell dropped.
inline std::vector<std::vector<std::string>> tableOf(const std::string& html,
                                                     const std::string& id) {
  std::vector<std::vector<std::string>> rows;
  const std::size_t start = html.find("<table id=\"" + id + "\"");
  if (start == std::string::npos) return rows;
  const std::string table = html.substr(start, html.find("</table>", start) - start);
  const std::size_t body = table.find("<tbody>");
  // A row's start tag, with or without attributes.
  const auto nextRow = [&](std::size_t from) {
    std::size_t at = table.find("<tr", from);
    while (at != std::string::npos && table[at + 3] != '>' && table[at + 3] != ' ')
      at = table.find("<tr", at + 1);
    return at;
  };
  for (std::size_t at = nextRow(body); at != std::string::npos; at = nextRow(at + 1)) {
    const std::string row = table.substr(at, table.find("</tr>", at) - at);
    std::vector<std::string> cells;
    for (std::size_t c = row.find("<t", 1); c != std::string::npos; c = row.find("<t", c + 1)) {
      const std::size_t open = row.find('>', c) + 1;
      const std::size_t close = row.find("</t", open);
      std::string text;
      bool inTag = false;
      for (char ch : row.substr(open, close - open)) {
        if (ch == '<') inTag = true;
        if (!inTag) text += ch;
        if (ch == '>') inTag = false;
      }
      cells.push_back(text);
      c = close;
    }
    rows.push_back(cells);
  }
  return rows;
}

// The text of an HTML fragment: tags dropped, the five escapes decoded.
inline std::string shownText(const std::string& html) {
  std::string text;
  bool inTag = false;
  for (char ch : html) {
    if (ch == '<') inTag = true;
    if (!inTag) text += ch;
    if (ch == '>') inTag = false;
  }
  const std::pair<const char*, const char*> escapes[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : escapes)
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, std::string(from).size(), to), at += std::string(to).size();
  return text;
}

// The notice of failed runs in `html` as a reader sees it: its heading, each item, and the
// scan it says the page shows; empty when there is none.
inline std::vector<std::string> noticeOf(const std::string& html) {
  std::vector<std::string> texts;
  const std::size_t start = html.find("<section class=\"alert\" id=\"run-notice\"");
  if (start == std::string::npos) return texts;
  const std::string notice = html.substr(start, html.find("</section>", start) - start);
  for (const char* tag : {"h2", "li", "p"}) {
    const std::string open = std::string("<") + tag;
    const std::string close = std::string("</") + tag + ">";
    for (std::size_t at = notice.find(open); at != std::string::npos;
         at = notice.find(open, at + 1)) {
      const std::size_t from = notice.find('>', at) + 1;
      texts.push_back(shownText(notice.substr(from, notice.find(close, from) - from)));
    }
  }
  return texts;
}

// The points of the polyline of class `cls` in the page's chart.
inline std::vector<std::pair<double, double>> pointsOf(const std::string& html,
                                                       const std::string& cls) {
  std::vector<std::pair<double, double>> points;
  const std::string open = "<polyline class=\"" + cls + "\" points=\"";
  const std::size_t at = html.find(open);
  if (at == std::string::npos) return points;
  const std::size_t from = at + open.size();
  std::string list = html.substr(from, html.find('"', from) - from);
  for (char& c : list)
    if (c == ',') c = ' ';
  std::istringstream in(list);
  double x, y;
  while (in >> x >> y) points.push_back({x, y});
  return points;
}
