// Arrangements an operator makes around the pipeline, through the whole of it (the real
// daily-run and every program, git, Cppcheck, the comparison scripts, slapd, the tracker
// stand-in). Each row: the arrangement made before day 1 (the baseline); upstream adds a
// defect; day 2. Both days go well, the new defect gets its one ticket, and the row's own
// checks hold after each day.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "process.h"

namespace {

class OperatorSetups;

struct Arrangement {
  const char* name;
  void (OperatorSetups::*arrange)();
  void (OperatorSetups::*check)(int day);
};

void PrintTo(const Arrangement& setup, std::ostream* os) { *os << setup.name; }

class OperatorSetups : public E2eTest, public ::testing::WithParamInterface<Arrangement> {
 public:
  // The page and a cumulative list published from the web server's tree by links in the
  // working directory, both to files not there yet (the first day makes them).
  void linkPages() {
    run("mkdir -p " + shellQuote(www_));
    for (const char* name : {"overalldefects.html", "overalldefects.xml"})
      ASSERT_EQ(symlink((www_ + "/" + name).c_str(), (work_ + "/" + name).c_str()), 0);
  }

  void pagesStayLinked(int day) {
    for (const char* name : {"overalldefects.html", "overalldefects.xml"}) {
      EXPECT_EQ(run("readlink " + shellQuote(work_ + "/" + name)).out, www_ + "/" + name + "\n")
          << name << " is no longer the link to the web server's tree";
    }
    const std::string page = slurp(www_ + "/overalldefects.html");
    const std::string list = slurp(www_ + "/overalldefects.xml");
    EXPECT_EQ(run("ls -A " + shellQuote(www_)).out, "overalldefects.html\noveralldefects.xml\n");
    struct stat st {};
    ASSERT_EQ(stat((www_ + "/overalldefects.html").c_str(), &st), 0);
    if (day == 1) {
      EXPECT_NE(page.find("</html>"), std::string::npos) << page;
      EXPECT_EQ(page.find("src/day.cpp"), std::string::npos);
      // The web server reads it as a member of its group, and nobody else does.
      ASSERT_EQ(chmod((www_ + "/overalldefects.html").c_str(), 0640), 0);
      return;
    }
    EXPECT_NE(page.find("teskal/src/day.cpp"), std::string::npos) << page;
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(count(list, "file=\"teskal/src/day.cpp\""), 1u) << list;
  }

  // A checkout cloned by hand over ssh with a deploy key given in its own configuration
  // (core.sshCommand). The "ssh" here serves the far end's git from this machine: whatever the
  // host, it runs the command git asks the far end to run, on the local bare repository the
  // address's path names.
  void deployKey() {
    const std::string ssh = root_ + "/deploy-ssh";
    spit(ssh,
         "#!/bin/sh\n"
         "# Asked whether it is OpenSSH (-G): no, so git passes it no options.\n"
         "[ \"$1\" = -G ] && exit 1\n"
         "for command; do :; done\n"
         "printf '%s\\n' \"$*\" >> " +
             shellQuote(root_ + "/ssh.log") + "\nexec sh -c \"$command\"\n");
    run("chmod +x " + shellQuote(ssh));
    address_ = "ssh://deploy.orvex.invalid" + root_ + "/upstream/teskal.git";
    ASSERT_EQ(run("git clone -q -c core.sshCommand=" + shellQuote(ssh) + " " +
                  shellQuote(address_) + " " + shellQuote(work_ + "/teskal"))
                  .status,
              0);
    std::string text = conf();
    const std::string local = "REPO_CLONE_URL=" + root_ + "/upstream/teskal.git\n";
    text.replace(text.find(local), local.size(), "REPO_CLONE_URL=" + address_ + "\n");
    spit(work_ + "/pipeline.conf", text);
    spit(root_ + "/ssh.log", "");
  }

  void pulledOverSsh(int day) {
    // The checkout sync's fetch and automate's pull, both through the deploy key's command
    // (each of them may connect twice, once more for the tags).
    const std::string calls = slurp(root_ + "/ssh.log");
    const std::string asked =
        "deploy.orvex.invalid git-upload-pack '" + root_ + "/upstream/teskal.git'\n";
    EXPECT_GE(count(calls, asked), 2u) << "day " << day << ":\n" << calls;
    EXPECT_EQ(count(calls, asked) * asked.size(), calls.size()) << calls;
    spit(root_ + "/ssh.log", "");
    EXPECT_EQ(db("SELECT commit_id FROM scans ORDER BY id DESC LIMIT 1"),
              git(seed_, "rev-parse HEAD"));
  }

 protected:
  void SetUp() override {
    www_ = root_ + "/www";
    setUpWorld({"int base() {\n  int* p = 0;\n  return *p;\n}\n", {kPat, kMei}, ""});
    if (IsSkipped() || HasFatalFailure()) return;
    writeConf();
  }

  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }

  std::string www_, address_;
};

const Arrangement kArrangements[] = {
    {"PageAndListBehindSymbolicLinks", &OperatorSetups::linkPages,
     &OperatorSetups::pagesStayLinked},
    {"DeployKeyInTheCheckoutsSshCommand", &OperatorSetups::deployKey,
     &OperatorSetups::pulledOverSsh},
};

TEST_P(OperatorSetups, TwoDaysGoWell) {
  const Arrangement& setup = GetParam();
  (this->*setup.arrange)();
  if (HasFatalFailure()) return;
  std::string said;
  ASSERT_EQ(daily(&said), 0) << "day 1, the baseline\n" << said;
  (this->*setup.check)(1);

  commit(kMei, "src/day.cpp", "int day() {\n  int* q = 0;\n  return *q + 1;\n}\n", "2024-03-02");
  push();
  ASSERT_EQ(daily(&said), 0) << "day 2\n" << said;
  (this->*setup.check)(2);
  std::vector<std::string> tickets;
  for (const Asked& a : asked()) tickets.push_back(a.file + " " + a.assignee);
  EXPECT_EQ(tickets, std::vector<std::string>{"teskal/src/day.cpp mchen"}) << trackerSummary();
}

INSTANTIATE_TEST_SUITE_P(Setups, OperatorSetups, ::testing::ValuesIn(kArrangements),
                         [](const ::testing::TestParamInfo<Arrangement>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
