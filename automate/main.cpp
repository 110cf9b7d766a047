// automate: the first step of the daily run. Brings the checkout teskal/ up to date, rotates
// the scan reports, scans the checkout with Cppcheck, lets the comparison scripts derive the
// day's new and fixed defects, stamps every defect with its file's last commit and appends
// the day's lists to the cumulative lists.
#include <iostream>
#include <string>

#include "automate.h"
#include "command.h"
#include "settings.h"

int main() {
  ScanSettings settings;
  std::string err;
  if (!loadSettings(&err) || !readScanSettings(&settings, &err)) {
    std::cerr << "automate: " << err << std::endl;
    return 78;
  }

  Gitclone checkout(settings);

  say("\n ======= Phase 3: ======= ");
  say(" ======= Created results.xml file ======= ");
  // The scripts' own output is of no use here; what counts is the lists they leave.
  exec("scl enable rh-nodejs12 'node main.js'");
  exec("scl enable rh-nodejs12 'node compare.js'");
  say(" ======= Done ======= ");

  say("\n ======= Phase 4: ======= ");
  say(" ======= Getting Authors, Mails, MR Date ======= ");
  defect_info("results.xml", "results.xml");
  defect_info("current_fixed_diff.xml", "current_fixed_diff.xml");
  say(" ======= Done ======= ");

  overalldefects();
  overall_fixed_diff();
  return 0;
}
