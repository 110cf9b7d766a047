// The morning page in headless Chromium, driven by dashboard/test/drive.js (its header says what
// each step does and what it reports) as a reader would use it: for the dashboard's tests and the
// end-to-end ones. The target that uses it defines DASHBOARD_TEST_DIR, where drive.js and its
// node modules are.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "testing/test_util.h"

// Drives `page` through `steps`; what the page showed after the load and after each step, in
// order. A page that logged an error fails the test.
inline std::vector<nlohmann::json> drivePage(
    const std::string& page, const nlohmann::json& steps = nlohmann::json::array()) {
  const std::string driver = DASHBOARD_TEST_DIR "/drive.js";
  if (!exists(DASHBOARD_TEST_DIR "/node_modules/playwright-core")) {
    ADD_FAILURE() << "no playwright-core in " DASHBOARD_TEST_DIR
                     " (make test installs it: npm ci in dashboard/test)";
    return {};
  }
  const std::string errors = page + ".drive.err";
  const RunResult r = run("timeout 120 node " + shellQuote(driver) + " " + shellQuote(page) + " " +
                          shellQuote(steps.dump()) + " 2>" + shellQuote(errors));
  EXPECT_EQ(r.status, 0) << slurp(errors);
  std::vector<nlohmann::json> shown;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) shown.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(shown.size(), steps.size() + 1) << r.out << slurp(errors);
  for (const nlohmann::json& s : shown) {
    if (s.contains("errors")) {
      EXPECT_EQ(s["errors"], nlohmann::json::array()) << s["step"];
    }
  }
  return shown;
}
