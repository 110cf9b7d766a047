// Failed runs on the morning page, through the whole pipeline (the real daily-run and every
// program, git, Cppcheck, the comparison scripts, the ledger, slapd, the tracker stand-in, the
// dashboard), read in headless Chromium as a reader sees it: after two failed days the notice
// at the top names each run's time, cause and fix, as the terminal said them, and the scan the
// defects are from; after a good day the notice is gone and the table of runs has them all.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "process.h"
#include "testing/browser.h"

namespace {

using nlohmann::json;

// What the runner said after `prefix` on the line that holds it, up to `end` (or the line's
// end); empty when no line holds it.
std::string saidAfter(const std::string& said, const std::string& prefix,
                      const std::string& end = "") {
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + prefix.size());
    if (!end.empty() && rest.size() >= end.size() &&
        rest.compare(rest.size() - end.size(), end.size(), end) == 0)
      rest.resize(rest.size() - end.size());
    return rest;
  }
  return "";
}

class RunHealth : public E2eTest {
 protected:
  void SetUp() override {
    setUpWorld({"int base() {\n  int* p = 0;\n  return *p;\n}\n", {kPat, kMei}, ""});
    if (IsSkipped() || HasFatalFailure()) return;
    writeConf();
  }

  // What the morning page shows in Chromium after its load (testing/browser.h).
  json page() {
    const std::vector<json> shown = drivePage(work_ + "/index.html");
    return shown.empty() ? json::object() : shown.front();
  }

  static std::string today() {
    const std::string d = run("date +%F").out;
    return d.substr(0, d.find('\n'));
  }
};

TEST_F(RunHealth, TwoFailedDaysAreNamedOnTheMorningPageUntilAGoodOne) {
  const std::string day1 = today();
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();
  const std::string scanned = git(seed_, "rev-parse HEAD").substr(0, 12);
  commit(kMei, "src/day.cpp", "int day() {\n  int* q = 0;\n  return *q + 1;\n}\n", "2024-03-02");
  push();

  // The directory down (an outage: 1), then the next day a base it does not hold (a wrong
  // setting: 78).
  struct Failed {
    std::string cause, fix;
  };
  std::vector<Failed> failed;
  const std::pair<std::string, int> days[] = {
      {"LDAP_SERVER=ldap://127.0.0.1:1\n", 1},
      {"LDAP_SEARCH_BASE=ou=Nobody,dc=orvex,dc=test\n", 78}};
  for (const auto& [setting, status] : days) {
    SCOPED_TRACE(setting);
    writeConf(setting);
    std::string said;
    ASSERT_EQ(daily(&said), status) << said;
    failed.push_back({saidAfter(said, "daily-run: stopped: ", "; nothing was sent"),
                      saidAfter(said, "daily-run: fix: ")});
    ASSERT_FALSE(failed.back().cause.empty()) << said;
    ASSERT_FALSE(failed.back().fix.empty()) << said;
    EXPECT_NE(lastLog().find("step dashboard: exit 0"), std::string::npos) << lastLog();
  }
  EXPECT_NE(failed[0].cause.find("LDAP_SERVER ldap://127.0.0.1:1"), std::string::npos);
  EXPECT_NE(failed[1].cause.find("ou=Nobody,dc=orvex,dc=test"), std::string::npos);
  const std::string day3 = today();

  const json shown = page();
  const json& notice = shown["notice"];
  ASSERT_TRUE(notice.is_object()) << shown;
  EXPECT_EQ(notice["heading"], "The last 2 runs failed");
  ASSERT_EQ(notice["items"].size(), 2u) << notice;
  for (std::size_t i = 0; i < 2; ++i) {
    const json& item = notice["items"][i];
    const Failed& f = failed[1 - i];  // newest first
    EXPECT_EQ(item["cause"], f.cause);
    EXPECT_EQ(item["fix"], "Fix: " + f.fix);
    const std::string when = item["when"];
    EXPECT_TRUE(when.rfind(day1, 0) == 0 || when.rfind(day3, 0) == 0) << when;
  }
  const std::string dashed = db("SELECT scan_date FROM scans WHERE id = 1");  // DD-MM-YYYY
  ASSERT_EQ(dashed.size(), 11u) << dashed;
  const std::string scanDate =
      dashed.substr(6, 4) + "-" + dashed.substr(3, 2) + "-" + dashed.substr(0, 2);
  EXPECT_EQ(notice["scan"], "The defects below are from the scan of " + scanDate + ", commit " +
                                scanned + ", the last that counted.");
  EXPECT_EQ(shown["status"], "Showing 1\u20131 of 1 open defect.") << "the baseline's defect";
  EXPECT_EQ(asked().size(), 0u) << "sent on a failed day";

  // Mended: the day is done again, its defect gets its ticket, and the page says all is well.
  writeConf();
  std::string said;
  ASSERT_EQ(daily(&said), 0) << said;
  const json after = page();
  EXPECT_TRUE(after["notice"].is_null()) << after["notice"];
  EXPECT_EQ(after["status"], "Showing 1\u20132 of 2 open defects.");
  const json& runs = after["runs"];
  ASSERT_EQ(runs.size(), 4u) << runs;
  std::vector<std::string> outcomes, causes, figures;
  for (const json& r : runs) {
    outcomes.push_back(r[1]);
    causes.push_back(r[2]);
    figures.push_back(r[3].get<std::string>() + " " + r[4].get<std::string>() + " " +
                      r[5].get<std::string>());
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"good", "failed", "failed", "good"}));
  EXPECT_EQ(causes, (std::vector<std::string>{"", failed[1].cause + " Fix: " + failed[1].fix,
                                              failed[0].cause + " Fix: " + failed[0].fix, ""}));
  // The baseline's run started the sender too (every run with a tracker reads the tickets'
  // states back): it created none.
  const std::string none = "\xe2\x80\x93";
  EXPECT_EQ(figures,
            (std::vector<std::string>{"1 0 1", none + " " + none + " " + none,
                                      none + " " + none + " " + none, "baseline of 1 0 0"}));
}

}  // namespace
