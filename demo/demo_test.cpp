// The demo end to end with the built programs: three days against a real directory server
// and the tracker stand-in, checked through its summary and what it leaves behind.
#include <map>
#include <regex>
#include <set>
#include <string>

#include "process.h"
#include "testing/test_util.h"

namespace {

const std::string kDemo = DEMO_DIR_SOURCE "/demo";

RunResult demo(const std::string& dir) {
  return run("DEMO_DIR=" + shellQuote(dir) + " PIPELINE_BIN=" + shellQuote(PIPELINE_BIN_DIR) + " " +
             shellQuote(kDemo) + " 2>&1");
}

// Processes whose command line mentions `text`.
std::string processesMentioning(const std::string& text) {
  return run("ps -eo pid=,args= | grep -F -- " + shellQuote(text) + " | grep -v grep").out;
}

class DemoTest : public TempDirTest {};

TEST_F(DemoTest, EveryDayRunsEveryTicketArrivesWithItsAuthorsAccountAndAFixResolvesIt) {
  const std::string dir = dir_.path() + "/demo-run";
  for (int round = 1; round <= 2; ++round) {  // the second round starts from a wipe
    SCOPED_TRACE(round);
    const RunResult r = demo(dir);
    ASSERT_EQ(r.status, 0) << r.out;

    // Day 1 is the baseline, day 2 finds the upstream changes, day 3 one fix more.
    const std::size_t day2 = r.out.find("==> Day 2");
    const std::size_t day3 = r.out.find("==> Day 3");
    ASSERT_NE(day2, std::string::npos) << r.out;
    ASSERT_NE(day3, std::string::npos) << r.out;
    const std::string day1 = r.out.substr(0, day2);
    EXPECT_NE(day1.find("no new defects today: nothing to send"), std::string::npos) << day1;
    const std::string second = r.out.substr(day2, day3 - day2);
    EXPECT_NE(second.find("sent: 3 ticket(s) created, 0 created before"), std::string::npos)
        << second;
    // The fix on day 2 is of a defect of the baseline, which has no ticket.
    EXPECT_EQ(second.find("ticket updates:"), std::string::npos) << second;
    EXPECT_NE(r.out.find("ticket updates: 2 done, 0 kept for the next run, 0 refused", day3),
              std::string::npos)
        << r.out;
    // The sample's defects are ones Cppcheck really reports: three, then three more less one,
    // then one less.
    EXPECT_NE(r.out.find("Defects in the scan: day 1 3 (the baseline), day 2 5, day 3 4\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("New defects:         day 2 3, day 3 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Fixed defects:       day 2 1, day 3 1\n"), std::string::npos) << r.out;
    // The morning page counts the last day the same: day 2's five less the one fixed.
    EXPECT_NE(r.out.find("  4 open, 0 new, 1 fixed (scan of "), std::string::npos) << r.out;
    const std::string index = "file://" + dir + "/work/index.html\n";
    EXPECT_EQ(r.out.rfind(index), r.out.size() - index.size()) << r.out;
    EXPECT_TRUE(exists(dir + "/work/open-defects.csv"));

    for (const char* page : {"newdefects.html", "overalldefects.html", "current_fixed_diff.html",
                             "overall_fixed_diff.html"}) {
      EXPECT_NE(r.out.find("  file://" + dir + "/work/" + page + "\n"), std::string::npos) << page;
      EXPECT_TRUE(exists(dir + "/work/" + page)) << page;
    }

    // One line per received ticket: key, ID, summary, assignee, author and place.
    const std::regex ticket(
        "  (ORVEXSQ-\\d+)  ID (\\d{9,})  \"Cppcheck Scan Report:\\d\\d-\\d\\d-\\d{4}\"  "
        "assignee (\\S+)  \\(author ([^,]+), (teskal/src/[a-z]+\\.cpp):\\d+\\)\n");
    std::set<std::string> keys;
    std::set<std::string> seen;
    std::string fixedKey;  // the ticket of the defect day 3 fixes
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), ticket);
         it != std::sregex_iterator(); ++it) {
      keys.insert((*it)[1]);
      seen.insert((*it)[4].str() + " -> " + (*it)[3].str() + " in " + (*it)[5].str());
      if ((*it)[5] == "teskal/src/net.cpp") fixedKey = (*it)[1];
    }
    EXPECT_EQ(keys.size(), 3u) << r.out;
    EXPECT_EQ(seen, (std::set<std::string>{
                        "Ada Novak -> anovak in teskal/src/util.cpp",
                        "Pat O'Brien -> pobrien in teskal/src/buffer.cpp",
                        "Renée Lefèvre -> rlefevre in teskal/src/net.cpp",
                    }))
        << r.out;

    // Every link of day 2's page and tickets opens the reported line at the commit that was
    // scanned then (the demo links at the commit), and each shows the defect's code.
    const std::string upstream = dir + "/upstream/teskal.git";
    const std::string head = run("git -C " + shellQuote(upstream) + " rev-parse main~1").out;
    const std::map<std::string, std::string> code = {
        {"src/buffer.cpp", "  std::memset(header, 0, 8);\n"},
        {"src/net.cpp", "  return bytes / packets;\n"},
        {"src/util.cpp", "  return value * factor;\n"},
    };
    for (const char* file : {"/day2/newdefects.html", "/day2/jj.txt"}) {
      const std::string text = slurp(dir + file);
      const std::regex address(
          "https://git\\.orvex\\.example/orvex/teskal/tree/([0-9a-f]+)/"
          "([a-z/]+\\.cpp)#L(\\d+)");
      std::set<std::string> linked;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), address);
           it != std::sregex_iterator(); ++it) {
        const std::string commit = (*it)[1], path = (*it)[2], line = (*it)[3];
        linked.insert(path);
        EXPECT_EQ(commit + "\n", head) << file << ": " << path;
        EXPECT_EQ(run("git -C " + shellQuote(upstream) + " show " + commit + ":" + path +
                      " | sed -n " + line + "p")
                      .out,
                  code.count(path) ? code.at(path) : "?")
            << file << ": " << path << ":" << line;
      }
      EXPECT_EQ(linked.size(), 3u) << file;
    }
    // Day 3's fix: its ticket got one comment, which says where and by whom, and was resolved;
    // nothing else was updated.
    const std::size_t updates = r.out.find("Ticket updates received by the tracker stand-in:\n");
    ASSERT_NE(updates, std::string::npos) << r.out;
    const std::regex comment(
        "  " + fixedKey +
        "  comment \"This defect is fixed: the scan of \\d\\d-\\d\\d-\\d{4} "
        "no longer finds it in teskal/src/net.cpp, at commit \\[[0-9a-f]{12}\\|"
        "https://git.orvex.example/orvex/teskal/commit/[0-9a-f]{40}\\] "
        "\\(newest tag v1.0\\). The last commit to teskal/src/net.cpp before "
        "that scan is by Mei Chen \\(08-03-2024\\).\"\n"
        "  " +
        fixedKey + "  transition Done -> Done\nThe morning page");
    EXPECT_TRUE(std::regex_search(r.out.substr(updates), comment)) << r.out.substr(updates);

    // The sender's record agrees with the tracker; the token never shows.
    EXPECT_EQ(run("wc -l < " + shellQuote(dir + "/work/jira_created.tsv")).out, "3\n");
    const std::string token = slurp(dir + "/secrets/jira-token");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(r.out.find(token), std::string::npos);
    EXPECT_EQ(run("grep -rlF -- " + shellQuote(token) + " " + shellQuote(dir + "/work")).out, "");

    // Everything the demo started has stopped.
    EXPECT_EQ(processesMentioning(dir), "");
  }
}

TEST_F(DemoTest, RefusesToWipeADirectoryItDidNotMake) {
  spit("mine/notes.txt", "keep me\n");
  const RunResult r = demo(dir_.path() + "/mine");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("was not made by the demo; not wiping it"), std::string::npos) << r.out;
  EXPECT_EQ(slurp("mine/notes.txt"), "keep me\n");
}

}  // namespace
