/*
 * Builds the whole dashboard as one HTML string from a Snapshot that it only reads. renderPage
 * joins the sections in page order; each section function returns finished markup, and those that
 * show scan data deal with a snapshot without scans before they ask for the latest one, except
 * ageTable, which leaves that to its caller. Scans and their figures share one index, which runs
 * and defects also use to point at a scan. The defect table goes out without rows: its data
 * follows as a JSON block of numbers that index a shared list of texts. Snapshot text is escaped
 * where it is inserted, by htmlEscape in markup and by appendJsonString in the JSON.
 */
#include "page.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dashboard_assets.h"
#include "text.h"
#include "trend.h"

namespace {

// The four pages the pipeline has always published, beside this one.
const struct {
  // Both texts are written into the markup as they stand, so an entry with & or a quote has to be
  // given already escaped.
  const char* href;
  const char* text;
} kPages[] = {
    {"newdefects.html", "New defects of the day"},
    {"current_fixed_diff.html", "Fixed defects of the day"},
    {"overalldefects.html", "All new defects so far"},
    {"overall_fixed_diff.html", "All fixed defects so far"},
    {"open-defects.csv", "Open defects as CSV"},
    {"open-defects.sarif", "Open defects as SARIF"},
};

// The id and the wording go in unescaped: pass literals that are valid HTML, not text from the
// snapshot.
std::string figure(const char* id, std::int64_t value, const char* what) {
  return "<li><span class=\"n\" id=\"" + std::string(id) + "\">" + grouped(value) + "</span> " +
         what + "</li>";
}

std::string header(const Snapshot& snap) {
  std::string h = "<header><h1>teskal defects</h1>";
  if (snap.empty()) {
    h += "<p class=\"scanned\">No scan has been recorded yet.</p>";
  } else {
    const Scan& s = snap.latest();
    h += "<p class=\"scanned\">Scan of <span id=\"scan-date\">" + htmlEscape(s.date) + "</span>";
    // Commit, tag and version are each left out when empty and bring their own comma, so the
    // sentence reads well with any of them missing: "Scan of 2024-03-05, tag v1.2."
    if (!s.commit.empty())
      h += ", commit <code id=\"scan-commit\">" + htmlEscape(s.commit) + "</code>";
    if (!s.tag.empty()) h += ", tag <code id=\"scan-tag\">" + htmlEscape(s.tag) + "</code>";
    if (!s.cppcheckVersion.empty()) h += ", Cppcheck " + htmlEscape(s.cppcheckVersion);
    h += ".</p>";
  }
  h += "<nav aria-label=\"Other pages and the exports\"><ul>";
  for (const auto& p : kPages)
    h += "<li><a href=\"" + std::string(p.href) + "\">" + p.text + "</a></li>";
  h += "</ul></nav></header>";
  return h;
}

std::string today(const Snapshot& snap) {
  std::string t = "<section aria-labelledby=\"h-today\"><h2 id=\"h-today\">The latest scan</h2>";
  // Has to come before latest(), which needs a scan, and closes the section itself because the
  // normal end is not reached.
  if (snap.empty()) return t + "<p>Nothing to show until the daily run has scanned.</p></section>";
  const Scan& s = snap.latest();
  // Two sources: f holds what was counted from the defects of the latest scan, s what was recorded
  // with the scan itself, such as its tickets.
  const ScanFigures& f = snap.today();
  t += "<ul class=\"figures\">";
  t += figure("fig-open", snap.openNow(), "open now");
  // Left out at zero, unlike the other figures, which show a 0.
  if (snap.triaged > 0) t += figure("fig-triaged", snap.triaged, "triaged in the tracker");
  t += figure("fig-new", f.added, "new today");
  t += figure("fig-fixed", f.fixed, "fixed today");
  t += figure("fig-suppressed", f.suppressed, "suppressed in the source today");
  t += figure("fig-created", s.ticketsCreated, "tickets created");
  t += figure("fig-updated", s.ticketsUpdated, "tickets updated");
  t += figure("fig-unassigned", snap.unassigned, "new without an account");
  t += "</ul>";
  if (s.baseline)
    t += "<p class=\"note\" id=\"baseline-note\">This scan is a baseline: its " +
         grouped(f.baseline) +
         " defects are the starting point, and none of them counts as new.</p>";
  // Either count opens the paragraph, each adds its own sentences, and the last sentence, true of
  // both, closes it. The sum spares a test for the paragraph's start and another for its end.
  if (snap.triaged + snap.closedStillFound > 0) {
    t += "<p class=\"note\" id=\"triage-note\">";
    if (snap.triaged > 0)
      t += "Triaged: a person resolved the ticket as a defect that stays (" +
           grouped(snap.triaged) +
           " found, not counted open now); it gets no comment, transition or new ticket. ";
    if (snap.closedStillFound > 0)
      t += "Closed, still found: a person closed the ticket otherwise while the scan still finds "
           "its defect (" +
           grouped(snap.closedStillFound) + ", still counted open). ";
    t += "Reopening a ticket undoes either at the next run.</p>";
  }
  if (f.suppressed > 0)
    t += "<p class=\"note\" id=\"suppressed-note\">Suppressed: a cppcheck-suppress comment that "
         "came in since the scan before names the defect's checker on its line or above it. The "
         "defect is not fixed, and its ticket was told so.</p>";
  // The two counts are parts of the day's new and fixed figures, not additions to them. As above,
  // one sum decides on the paragraph and each part on its sentence.
  if (f.analyzerNew + f.analyzerGone > 0) {
    t += "<p class=\"note\" id=\"analyzer-note\">This scan's analyzer is not the one before (" +
         htmlEscape(s.analyzerChange) + ").";
    if (f.analyzerNew > 0)
      t += " " + grouped(f.analyzerNew) +
           " of the new defects came with it on lines no commit since the scan before touched: "
           "they got no ticket.";
    if (f.analyzerGone > 0)
      t += " " + grouped(f.analyzerGone) +
           " of the fixed ones went with it from such lines: their tickets got no fix comment.";
    t += " (ANALYZER_CHANGE=quiet)</p>";
  }
  return t + "</section>";
}

// "2024-03-05T06:30:12+01:00" as "2024-03-05 06:30"; a time in another form as it is.
std::string runTime(const std::string& iso) {
  // 16 is the length of "2024-03-05T06:30", so both cuts below stay inside the string. Seconds and
  // offset are dropped and nothing is converted: the time shown is the one written, in its own
  // zone.
  if (iso.size() < 16 || iso[10] != 'T') return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

// The times of a group of runs, newest first as given: every one, or the span of many.
std::string runTimes(const std::vector<const Run*>& group) {
  const std::size_t n = group.size();
  // Up to three times are written out; from four on only the span is given. The group is newest
  // first, so its back is the start of the span and its front the end.
  if (n > 3)
    return grouped(static_cast<long long>(n)) + " runs from " + runTime(group.back()->started) +
           " to " + runTime(group.front()->started);
  std::string t;
  // The first entry is tested before the last, so a single run gets no "and". Two give "a and b",
  // three give "a, b and c".
  for (std::size_t i = 0; i < n; ++i)
    t += (i == 0 ? "" : i + 1 == n ? " and " : ", ") + runTime(group[i]->started);
  return t;
}

// The cause of a failed run, and its fix, as the page says them.
std::string causeAndFix(const Run& r, const char* tag) {
  // The tag's name is used for both the opening and the closing tag, so pass a bare element name
  // such as span. Cause and fix are escaped here; callers must not escape the result again.
  std::string t = "<" + std::string(tag) + " class=\"cause\">" +
                  htmlEscape(r.cause.empty() ? "no cause recorded" : r.cause) + "</" + tag + ">";
  // A missing cause is said in words, but a missing fix is simply left out.
  if (!r.fix.empty())
    t += " <" + std::string(tag) + " class=\"fix\">Fix: " + htmlEscape(r.fix) + "</" + tag + ">";
  return t;
}

// At the top when the last run failed: each failed run since the last good one (those of one
// cause and fix together), and which scan the page shows.
std::string runNotice(const Snapshot& snap) {
  if (snap.failedRuns == 0) return "";
  // The snapshot may hold fewer runs than have failed in a row, so the smaller number limits the
  // loop. Runs stand newest first, which makes the first entries the failed ones.
  const std::size_t listed = std::min(snap.runs.size(), static_cast<std::size_t>(snap.failedRuns));
  std::string t =
      "<section class=\"alert\" id=\"run-notice\" aria-labelledby=\"h-notice\"><h2 "
      "id=\"h-notice\">" +
      (snap.failedRuns == 1 ? std::string("The last run failed")
                            : "The last " + grouped(snap.failedRuns) + " runs failed") +
      "</h2><ul id=\"failed-runs\">";
  // No step in the loop head: the inner while moves i on by at least one each time. Only
  // neighbours are joined, so causes X, X, Y, X give three items and the order in time stays
  // visible.
  for (std::size_t i = 0; i < listed;) {
    std::vector<const Run*> group{&snap.runs[i]};
    while (++i < listed && snap.runs[i].cause == group[0]->cause &&
           snap.runs[i].fix == group[0]->fix)
      group.push_back(&snap.runs[i]);
    // The first run can speak for its group, as all in it share cause and fix.
    t += "<li><span class=\"when\">" + htmlEscape(runTimes(group)) +
         "</span>: " + causeAndFix(*group[0], "span") + "</li>";
  }
  // With 25 failed runs and 20 held in the snapshot, 20 are listed above and this line says "and 5
  // earlier failed run(s)".
  if (snap.failedRuns > static_cast<std::int64_t>(listed))
    t += "<li>and " + grouped(snap.failedRuns - static_cast<std::int64_t>(listed)) +
         " earlier failed run(s)</li>";
  t += "</ul><p id=\"shown-scan\">";
  // Failed runs may come before any scan has counted, so latest() cannot be asked for without this
  // test.
  if (snap.empty()) {
    t += "No scan has counted yet: there are no defects to show.";
  } else {
    const Scan& s = snap.latest();
    t += "The defects below are from the scan of " + htmlEscape(s.date);
    // Twelve characters are enough to recognise the commit here; the page header shows it in full.
    // substr takes a shorter commit whole.
    if (!s.commit.empty()) t += ", commit <code>" + htmlEscape(s.commit.substr(0, 12)) + "</code>";
    t += ", the last that counted.";
  }
  return t + "</p></section>";
}

// The last runs, newest first: when, how each ended and why, and what its day counted.
std::string runsSection(const Snapshot& snap) {
  std::string t = "<section aria-labelledby=\"h-runs\"><h2 id=\"h-runs\">Runs</h2>";
  if (snap.runs.empty()) return t + "<p>No run has been recorded yet.</p></section>";
  t += "<div class=\"scroll\"><table id=\"runs\"><caption>The last " +
       grouped(static_cast<long long>(snap.runs.size())) +
       " runs, newest first</caption><thead><tr><th scope=\"col\">Run</th><th "
       "scope=\"col\">Outcome</th><th scope=\"col\">Cause</th><th scope=\"col\" "
       "class=\"num\">New</th><th scope=\"col\" class=\"num\">Fixed</th><th scope=\"col\" "
       "class=\"num\">Tickets</th></tr></thead><tbody>";
  // A character array, so two of them cannot be joined with + directly; that is why the first is
  // turned into a std::string where a row needs two dashes.
  const char kNone[] = "<td class=\"num\">\xe2\x80\x93</td>";  // an en dash
  for (const Run& r : snap.runs) {
    // The std::string in front makes the + that follow join strings; two plain literals cannot be
    // added.
    t += std::string("<tr") + (r.failed ? " class=\"failed\"" : "") + "><th scope=\"row\">" +
         htmlEscape(runTime(r.started)) + "</th><td>" +
         (!r.failed     ? "good"
          : r.scan >= 0 ? "failed; its day counted"
                        : "failed") +
         "</td><td>" + (r.failed ? causeAndFix(r, "span") : "") + "</td>";
    // r.scan is the index of the run's day in both scans and figures, and negative when the day
    // did not count. It must be tested before either is read. It is independent of r.failed: a run
    // can fail after its day has counted.
    if (r.scan >= 0) {
      const ScanFigures& f = snap.figures[r.scan];
      // On a baseline day the defects found are the starting point, so the cell says "baseline of
      // N" where other days show the number of new ones.
      t += "<td class=\"num\">" +
           (snap.scans[r.scan].baseline ? "baseline of " + grouped(f.baseline) : grouped(f.added)) +
           "</td><td class=\"num\">" + grouped(f.fixed) + "</td>";
    } else {
      t += std::string(kNone) + kNone;
    }
    // Keeps "none" apart from "not known": a known zero is printed as 0, an unknown count as a
    // dash. Three created and one updated read "3, 1 update"; without updates the cell is just
    // "3".
    if (r.ticketsKnown)
      t += "<td class=\"num\">" + grouped(r.ticketsCreated) +
           (r.ticketsUpdated > 0 ? ", " + grouped(r.ticketsUpdated) +
                                       (r.ticketsUpdated == 1 ? " update" : " updates")
                                 : "") +
           "</td>";
    else
      t += kNone;
    t += "</tr>";
  }
  return t +
         "</tbody></table></div><p class=\"note\">New and fixed are those of a run's day when it "
         "counted; a day that did not count is done again by the next run. Tickets: those created "
         "(and "
         "the updates done) by the run's sending.</p></section>";
}

std::string trend(const Snapshot& snap) {
  if (snap.empty()) return "";
  std::string t =
      "<section aria-labelledby=\"h-trend\"><h2 id=\"h-trend\">Trend</h2><figure><div "
      "class=\"scroll\" role=\"region\" aria-label=\"Trend chart\" tabindex=\"0\">" +
      trendSvg(snap) + "</div>" +
      "<figcaption>Open defects after each scan (above), new and fixed defects of each scan "
      "(below).</figcaption></figure>";
  t += "<details><summary>The trend as a table</summary><div class=\"scroll\"><table "
       "id=\"trend-table\"><caption>Defects per scan, newest first</caption><thead><tr><th "
       "scope=\"col\">Scan date</th><th scope=\"col\" class=\"num\">Open</th><th scope=\"col\" "
       "class=\"num\">New</th><th scope=\"col\" class=\"num\">Fixed</th><th scope=\"col\" "
       "class=\"num\">Suppressed</th></tr></thead><tbody>";
  // At most kTrendScans rows, and fewer when the history is shorter, which also keeps the
  // subtraction in the loop below from wrapping.
  const std::size_t n = std::min(kTrendScans, snap.scans.size());
  // Counts down over the newest n scans. The test sees k before the decrement and the body after
  // it: with 5 scans and n 3, it compares 5, 4 and 3 with 2, and the body gets 4, 3 and 2. This
  // form also ends properly at index 0, where k >= 0 would always hold for an unsigned k.
  for (std::size_t k = snap.scans.size(); k-- > snap.scans.size() - n;) {
    const ScanFigures& f = snap.figures[k];
    t += "<tr><th scope=\"row\">" + htmlEscape(snap.scans[k].date) + "</th><td class=\"num\">" +
         grouped(f.open) + "</td><td class=\"num\">" +
         (snap.scans[k].baseline ? "baseline of " + grouped(f.baseline) : grouped(f.added)) +
         "</td><td class=\"num\">" + grouped(f.fixed) + "</td><td class=\"num\">" +
         grouped(f.suppressed) + "</td></tr>";
  }
  return t + "</tbody></table></div></details></section>";
}

using Counts = std::map<std::string, std::int64_t>;

// A table of counts, largest first, the rows past kTopRows summed up in one. With `baseline`,
// a column of how many of each row's are baseline-owned (Defect::baselineOwner).
std::string countTable(const char* id, const char* caption, const char* what, const char* restWhat,
                       Counts counts, const Counts* baseline = nullptr) {
  // The map hands out its entries in key order, which the sort below builds on.
  std::vector<std::pair<std::string, std::int64_t>> rows(counts.begin(), counts.end());
  // Stable, so that equal counts stay in alphabetical order and the page does not change from run
  // to run without cause: a 3, b 3, c 5 become c, a, b.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Follows the baseline pointer without a test, so call it only where baseline is known not to be
  // null. A key that is not in the map has no baseline defects and counts 0.
  const auto baselineOf = [&](const std::string& key) {
    const auto it = baseline->find(key);
    return it == baseline->end() ? 0 : it->second;
  };
  std::string t =
      "<div class=\"scroll\"><table id=\"" + std::string(id) + "\"><caption>" + caption +
      "</caption><thead><tr><th scope=\"col\">" + what +
      "</th><th scope=\"col\" class=\"num\">Open</th>" +
      (baseline != nullptr ? "<th scope=\"col\" class=\"num\">Of them baseline</th>" : "") +
      "</tr></thead><tbody>";
  std::int64_t rest = 0, restBaseline = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Goes on instead of stopping, because the rows past the limit still have to be added up.
    // Their total keeps the table's sum equal to the number of defects counted.
    if (i >= kTopRows) {
      rest += rows[i].second;
      if (baseline != nullptr) restBaseline += baselineOf(rows[i].first);
      continue;
    }
    t += "<tr><th scope=\"row\">" + htmlEscape(rows[i].first) + "</th><td class=\"num\">" +
         grouped(rows[i].second) + "</td>";
    if (baseline != nullptr)
      t += "<td class=\"num\">" + grouped(baselineOf(rows[i].first)) + "</td>";
    t += "</tr>";
  }
  // With three rows past the limit that count 2, 1 and 1, the line reads "3 more checkers" with 4
  // beside it.
  if (rows.size() > kTopRows) {
    t += "<tr><th scope=\"row\">" + grouped(static_cast<long long>(rows.size() - kTopRows)) +
         " more " + restWhat + "</th><td class=\"num\">" + grouped(rest) + "</td>";
    if (baseline != nullptr) t += "<td class=\"num\">" + grouped(restBaseline) + "</td>";
    t += "</tr>";
  }
  // The cell must span every column: three with the baseline column, two without.
  if (rows.empty())
    t += std::string("<tr><td colspan=\"") + (baseline != nullptr ? "3" : "2") +
         "\">No open defects.</td></tr>";
  return t + "</tbody></table></div>";
}

// What a baseline owner is, wherever the page marks one.
const char kBaselineOwner[] =
    "the last to change its file by the scan that first saw the defect, which was there "
    "already: not necessarily who brought it";

// For a repository path of src/net/dns.cpp this gives "src/net", for main.cpp "(top level)". The
// result is a string of its own, not a view into the file's name, as it becomes a key that is
// kept.
std::string directoryOf(const std::string& file) {
  const std::string_view path = repositoryPath(file);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "(top level)" : std::string(path.substr(0, slash));
}

// Sorts the open defects into spans of days between first sight and the latest scan, not today's
// date. Needs at least one scan, because it asks for the latest without a test; whereTheyAre
// returns early when there is none.
std::string ageTable(const Snapshot& snap) {
  static const struct {
    // Limits must rise from entry to entry, since the search takes the first that fits. The -1 of
    // the last entry is never compared: the search stops there, so it takes whatever is older.
    long upTo;  // days, inclusive
    const char* label;
  } kBuckets[] = {{0, "in the latest scan"},   {7, "1 to 7 days ago"},
                  {30, "8 to 30 days ago"},    {90, "31 to 90 days ago"},
                  {365, "91 to 365 days ago"}, {-1, "more than a year ago"}};
  constexpr std::size_t kCount = sizeof kBuckets / sizeof kBuckets[0];
  // One slot more than there are labels, so index kCount is valid and belongs to no label.
  std::int64_t counts[kCount + 1] = {};  // the last: dates that cannot be read
  long latest = 0;
  const bool known = dayNumber(snap.latest().date, &latest);
  for (const Defect& d : snap.defects) {
    // The same filter as in whereTheyAre, so that this table and the ones beside it add up to the
    // same number of defects.
    if (!d.open() || d.triaged()) continue;
    long first = 0;
    // When the latest date itself cannot be read, no age can be worked out and every open defect
    // goes to the extra slot.
    if (!known || !dayNumber(snap.scans[d.firstSeen].date, &first)) {
      ++counts[kCount];
      continue;
    }
    const long age = latest - first;
    // An age of 8 is over 0 and over 7 but not over 30, so it stops at index 2, "8 to 30 days
    // ago". An age of 0 stays at index 0, and 400 passes 365 and ends in the last entry.
    std::size_t b = 0;
    while (b + 1 < kCount && age > kBuckets[b].upTo) ++b;
    ++counts[b];
  }
  std::string t =
      "<div class=\"scroll\"><table id=\"by-age\"><caption>Age of the open defects</caption>"
      "<thead><tr><th scope=\"col\">First seen</th><th scope=\"col\" "
      "class=\"num\">Open</th></tr></thead><tbody>";
  for (std::size_t b = 0; b < kCount; ++b)
    t += "<tr><th scope=\"row\">" + std::string(kBuckets[b].label) + "</th><td class=\"num\">" +
         grouped(counts[b]) + "</td></tr>";
  // Shown only when it is needed, so the table normally has just the labelled rows, zeros
  // included.
  if (counts[kCount] > 0)
    t += "<tr><th scope=\"row\">on a date that cannot be read</th><td class=\"num\">" +
         grouped(counts[kCount]) + "</td></tr>";
  return t + "</tbody></table></div>";
}

std::string whereTheyAre(const Snapshot& snap) {
  if (snap.empty()) return "";
  Counts dirs, checkers, authors, baselineAuthors, accounts;
  for (const Defect& d : snap.defects) {
    if (!d.open() || d.triaged()) continue;
    ++dirs[directoryOf(d.file)];
    // An empty value gets a name in brackets, so that these defects have a row of their own and
    // are not missing from the sum.
    ++checkers[d.checker.empty() ? "(none)" : d.checker];
    // One key for both author maps: countTable looks up the baseline count under the key of the
    // author's row, so the two must be spelled the same, "(unknown)" included.
    const std::string author = d.author.empty() ? "(unknown)" : d.author;
    ++authors[author];
    if (d.baselineOwner) ++baselineAuthors[author];
    ++accounts[d.account.empty() ? "(no account)" : d.account];
  }
  std::string t =
      "<section aria-labelledby=\"h-where\"><h2 id=\"h-where\">Where the open defects "
      "are</h2><div class=\"grid-tables\">";
  // countTable takes the counts by value, so each map is moved in and must not be read afterwards.
  t += countTable("by-directory", "By directory", "Directory", "directories", std::move(dirs));
  t += countTable("by-checker", "By checker", "Checker", "checkers", std::move(checkers));
  // Looks only at the defects counted here. Without a baseline owner among them, the author table
  // gets no extra column and the note below no second sentence.
  const bool anyBaseline = !baselineAuthors.empty();
  t += countTable("by-author", "Top authors", "Author", "authors", std::move(authors),
                  anyBaseline ? &baselineAuthors : nullptr);
  t += countTable("by-account", "Top accounts", "Account", "accounts", std::move(accounts));
  t += ageTable(snap);
  t += "</div><p class=\"note\">Defects that were already there at the first scan (" +
       htmlEscape(snap.scans.front().date) + ") count from that date.";
  if (anyBaseline)
    t += std::string(" Top authors counts as baseline the defects whose author is ") +
         kBaselineOwner + ".";
  return t + "</p></section>";
}

// The markup around the defect table: filters, counts at 0, an empty table body and the pager. The
// rows are not written here but in dataJson, so a new column needs its heading in this text and
// its value there. anyBaseline adds the note that explains the baseline mark.
std::string defectsSection(bool anyBaseline) {
  const std::string note =
      anyBaseline ? std::string(
                        "<p class=\"note\" id=\"baseline-owner-note\">An author marked "
                        "<span class=\"basis\">baseline</span> is ") +
                        kBaselineOwner + ".</p>"
                  : "";
  return "<section aria-labelledby=\"h-defects\"><h2 id=\"h-defects\">Defects</h2>"
         "<div class=\"controls\">"
         "<fieldset><legend>Show</legend>"
         "<label><input type=\"radio\" name=\"show\" value=\"open\" checked> open now (<span "
         "id=\"count-open\">0</span>)</label>"
         "<label><input type=\"radio\" name=\"show\" value=\"triaged\"> triaged in the "
         "tracker (<span id=\"count-triaged\">0</span>)</label>"
         "<label><input type=\"radio\" name=\"show\" value=\"all\"> all ever found, fixed ones "
         "too (<span id=\"count-all\">0</span>)</label></fieldset>"
         "<div class=\"control\"><label for=\"f-severity\">Severity</label><select "
         "id=\"f-severity\"><option value=\"\">all severities</option></select></div>"
         "<div class=\"control\"><label for=\"f-checker\">Checker</label><select "
         "id=\"f-checker\"><option value=\"\">all checkers</option></select></div>"
         "<div class=\"control\"><label for=\"f-search\">Search</label><input type=\"search\" "
         "id=\"f-search\" placeholder=\"file, message, author, ticket\"></div>"
         "<div class=\"control\"><label for=\"f-size\">Rows per page</label><select "
         "id=\"f-size\"><option>50</option><option selected>100</option><option>500</option>"
         "</select></div>"
         "</div>"
         "<p id=\"defects-status\" role=\"status\">The table needs JavaScript; open-defects.csv "
         "holds the same open defects.</p>" +
         note +
         "<div class=\"scroll\" role=\"region\" aria-labelledby=\"defects-caption\" "
         "tabindex=\"0\"><table id=\"defects\"><caption id=\"defects-caption\">Open defects, "
         "newest first</caption><thead><tr><th scope=\"col\">File</th><th scope=\"col\" "
         "class=\"num\">Line</th><th scope=\"col\">Severity</th><th scope=\"col\">Checker</th>"
         "<th scope=\"col\">Message</th><th scope=\"col\">Author</th><th "
         "scope=\"col\">Account</th><th scope=\"col\">First seen</th><th "
         "scope=\"col\">Ticket</th><th scope=\"col\">Ticket status</th></tr></thead><tbody>"
         "</tbody></table></div>"
         "<div class=\"pager\"><button type=\"button\" id=\"page-first\">First</button><button "
         "type=\"button\" id=\"page-prev\">Previous</button><span id=\"page-info\">Page 1 of "
         "1</span><button type=\"button\" id=\"page-next\">Next</button><button type=\"button\" "
         "id=\"page-last\">Last</button></div></section>";
}

// Every text of the rows once, and the rows as indexes into it.
class Strings {
 public:
  // Only a guess at the number of different texts, to spare rehashing; more or fewer work as well.
  explicit Strings(std::size_t expected) { index_.reserve(expected); }
  // Returns the text's number, given in order of first sight: "a.c", "error", "a.c" give 0, 1, 0.
  // Only a view and a pointer to s are kept, so s must stay alive and unchanged until appendJson
  // has run. Never pass a temporary.
  int index(const std::string& s) {
    const auto [it, added] = index_.try_emplace(s, static_cast<int>(texts_.size()));
    if (added) texts_.push_back(&s);
    return it->second;
  }
  void appendJson(std::string* out) const {
    *out += '[';
    // Written in the order of the numbers given out, so a number in a row is the position in this
    // array.
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      if (i > 0) *out += ',';
      appendJsonString(out, *texts_[i]);
    }
    *out += ']';
  }

 private:
  // The key is a view, so texts compare by content while their bytes stay in the snapshot.
  std::unordered_map<std::string_view, int> index_;
  std::vector<const std::string*> texts_;
};

// The data the defect table is filled from. Every string goes through appendJsonString, which
// writes <, > and & as \u escapes: the script element it stands in cannot be closed early.
std::string dataJson(const Snapshot& snap, const PageOptions& options) {
  std::string json = "{\"web\":";
  appendJsonString(&json, options.repoWebBase);
  json += ",\"tracker\":";
  appendJsonString(&json, options.trackerBase);
  json += ",\"baselineOwner\":";
  appendJsonString(&json, kBaselineOwner);
  // The marks a ticket's standing gives its row: none, triaged, closed while still found.
  json += ",\"marks\":[\"\",";
  // The order is part of the data: the last value of each row, 0, 1 or 2, is a position in this
  // array. A new mark goes at the end here and gets the next number there.
  appendJsonString(&json, standingMark(Standing::kTriaged));
  json += ',';
  appendJsonString(&json, standingMark(Standing::kClosedStillFound));
  json += ']';
  json += ",\"scans\":[";
  // Every scan is written, in the snapshot's order and without gaps, because rows refer to a scan
  // by its index, such as d.firstSeen.
  for (std::size_t k = 0; k < snap.scans.size(); ++k) {
    json += k == 0 ? "[" : ",[";
    appendJsonString(&json, snap.scans[k].date);
    json += ',';
    appendJsonString(&json, linkRevision(snap.scans[k], options.linkCommit));
    json += ']';
  }
  Strings strings(snap.defects.size() * 2);
  // Built apart from json: the list of texts comes before the rows in the output, but is complete
  // only when the last row has asked for its numbers.
  std::string rows;
  rows.reserve(snap.defects.size() * 48);
  for (const Defect& d : snap.defects) {
    // Rows carry no names, so a value is known by its place alone; moving or inserting one changes
    // the meaning of those after it. Author, account, ticket, status and resolution use -1 for
    // "none", while file, severity, checker and message always get a number, even when empty. The
    // braces evaluate from left to right, which makes the numbering repeatable.
    const long long values[] = {strings.index(d.file),
                                d.line,
                                strings.index(d.severity),
                                strings.index(d.checker),
                                strings.index(d.message),
                                d.author.empty() ? -1 : strings.index(d.author),
                                d.account.empty() ? -1 : strings.index(d.account),
                                d.firstSeen,
                                d.fixedIn,
                                d.ticket.empty() ? -1 : strings.index(d.ticket),
                                d.lastSeen,
                                d.baselineOwner ? 1 : 0,
                                d.ticketStatus.empty() ? -1 : strings.index(d.ticketStatus),
                                d.ticketResolution.empty() ? -1 : strings.index(d.ticketResolution),
                                d.triaged()                                 ? 1
                                : d.standing == Standing::kClosedStillFound ? 2
                                                                            : 0};
    rows += rows.empty() ? "[" : ",[";
    // The count comes from the array itself, so a value added above is written without a change
    // here.
    for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
      if (i > 0) rows += ',';
      rows += std::to_string(values[i]);
    }
    rows += ']';
  }
  // The first bracket closes the list of scans, which was left open while the rows were built.
  json += "],\"strings\":";
  strings.appendJson(&json);
  json += ",\"rows\":[";
  json += rows;
  json += "]}";
  return json;
}

}  // namespace

// The tag is used only when the scan has one and linkCommit is off: a scan tagged v1.2 gives v1.2,
// and its commit when linkCommit is on. A scan with neither gives an empty string.
std::string linkRevision(const Scan& scan, bool linkCommit) {
  if (linkCommit || scan.tag.empty()) return scan.commit;
  return scan.tag;
}

std::string renderPage(const Snapshot& snap, const PageOptions& options) {
  std::string title = "teskal defects";
  // The title is escaped here, once, and then inserted as it is.
  if (!snap.empty()) title += ", scan of " + htmlEscape(snap.latest().date);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta "
      "name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      title + "</title><style>\n";
  // The style sheet, like the script further down, goes in unescaped, so neither may contain the
  // closing tag of its own element.
  page += kPageCss;
  page += "</style></head><body>\n";
  page += header(snap);
  page += "<main>";
  page += runNotice(snap);
  page += today(snap);
  page += trend(snap);
  page += runsSection(snap);
  page += whereTheyAre(snap);
  // Looks at all defects, unlike whereTheyAre, because this table can also show triaged and fixed
  // ones, whose authors may carry the baseline mark too.
  page += defectsSection(std::any_of(snap.defects.begin(), snap.defects.end(),
                                     [](const Defect& d) { return d.baselineOwner; }));
  // A browser does not run a script element of this type; it only holds the data. It stands before
  // the page's own script, which runs as soon as it is parsed and could not find an element that
  // comes later.
  page += "</main>\n<script type=\"application/json\" id=\"defect-data\">";
  page += dataJson(snap, options);
  page += "</script>\n<script>\n";
  page += kPageJs;
  page += "</script></body></html>\n";
  return page;
}
