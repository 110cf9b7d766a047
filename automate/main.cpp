// automate: the first step of the daily run. Brings the checkout teskal/ up to date, rotates
// the scan reports, scans the checkout with Cppcheck, lets the comparison scripts derive the
// day's new and fixed defects, stamps every defect with its file's last commit and appends
// the day's lists to the cumulative lists.
#include <iostream>
#include <string>

#include "automate.h"
#include "exit_status.h"
#include "settings.h"
#include "waits.h"

int main() {
  ScanSettings settings;
  std::string err;
  if (!loadSettings(&err) || !readScanSettings(&settings, &err)) {
    std::cerr << "automate: " << err << std::endl;
    return exit_status::kConfig;
  }
  // A git server that takes the connection and never answers must not hold the day.
  applyOutsideBounds();

  // A day that cannot be scanned or compared stops here, named, with nothing appended: its
  // lists would pass for a day without news. (The original design went on regardless.)
  const auto stop = [](const std::string& cause) {
    std::cerr << "automate: " << cause << std::endl;
    return exit_status::kFailed;
  };

  // From the rotation on, a list of an earlier day would pass for today's (the runner removes
  // them at the day's start; automate run alone does not): a day stopped after it, a cut scan
  // or an unusable report among the causes, leaves both lists empty.
  const auto stopRotated = [&stop](const std::string& cause) {
    emptyDayLists();
    return stop(cause);
  };

  Gitclone checkout(settings);
  if (checkout.refusedSetting()) {
    std::cerr << "automate: " << checkout.failure() << std::endl;
    return exit_status::kConfig;
  }
  if (!checkout.failure().empty())
    return checkout.rotated() ? stopRotated(checkout.failure()) : stop(checkout.failure());

  say("\n ======= Phase 3: ======= ");
  say(" ======= Created results.xml file ======= ");
  const struct {
    const char* script;
    const char* list;
  } scripts[] = {{"main.js", "results.xml"}, {"compare.js", "current_fixed_diff.xml"}};
  for (const auto& c : scripts) {
    const std::string cause = compareWith(c.script, c.list);
    if (!cause.empty()) return stopRotated(cause + "; nothing was appended");
  }
  say(" ======= Done ======= ");

  say("\n ======= Phase 4: ======= ");
  say(" ======= Getting Authors, Mails, MR Date ======= ");
  // Both lists in one call, so that git is asked once for the paths of both.
  defect_info({{"results.xml", "results.xml", /*byWindow=*/true},
               {"current_fixed_diff.xml", "current_fixed_diff.xml"}},
              attributionFor(settings));
  say(" ======= Done ======= ");

  // A failed append keeps the day's defects from the cumulative list and so from the pages:
  // that must not pass for a good run. Both are tried; each failure is named.
  int status = exit_status::kOk;
  const struct {
    const char* day;
    const char* overall;
    bool (*append)(std::string*);
  } appends[] = {{"results.xml", "overalldefects.xml", overalldefects},
                 {"current_fixed_diff.xml", "overall_fixed_diff.xml", overall_fixed_diff}};
  for (const auto& a : appends) {
    if (a.append(&err)) continue;
    std::cerr << "automate: cannot append " << a.day << " to " << err << "; " << a.overall
              << " is left as it was" << std::endl;
    status = exit_status::kFailed;
  }
  return status;
}
