// Moved files through the whole pipeline (the real daily-run and every program, git, Cppcheck,
// the comparison scripts, the ledger, slapd, the tracker stand-in): a day adds a file with two
// defects and files a ticket for each; the next day moves that file with git mv and adds an
// unrelated defect, in two commits by different authors. Only the unrelated defect is new, and
// it goes to the author of the commit that brought it (ASSIGN_BY=window); the moved ones keep
// their identities and their tickets; nothing is fixed.
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "sqlite.h"
#include "testing/peers.h"
#include "testing/test_util.h"

namespace {

const std::string kDailyRun = SOURCE_DIR "/runner/daily-run";
const std::string kToken = "t0ken-for-the-moves";

struct Author {
  const char* name;
  const char* mail;
  const char* account;
};
const Author kBase = {"Pat O'Brien", "pat.obrien@orvex.test", "pobrien"};
const Author kFirst = {"Mei Chen", "mei.chen@orvex.test", "mchen"};
const Author kSecond = {"Ada Novak", "ada.novak@orvex.test", "anovak"};

const char kTwoDefects[] =
    "// Lookups.\nint first(int* unused) {\n  int* p = 0;\n  return *p;\n}\n"
    "int second(int* unused) {\n  int* q = 0;\n  return *q;\n}\n";
const char kFine[] = "int fine(int v) {\n  return v + 1;\n}\n";
const char kDefect[] = "int fresh(int* unused) {\n  int* r = 0;\n  return *r;\n}\n";

class MovedFiles : public TempDirTest {
 protected:
  void SetUp() override {
    if (!exists(SOURCE_DIR "/compare/node_modules"))
      GTEST_SKIP() << "compare/node_modules is missing; `make` installs it with npm ci";
    root_ = dir_.path();
    work_ = root_ + "/work";
    seed_ = root_ + "/seed";
    git(root_, "init -q seed");
    commit(kBase, "src/base.cpp", kFine, "2024-03-01");
    git(root_, "init -q --bare upstream/teskal.git");
    git(seed_, "remote add origin " + shellQuote(root_ + "/upstream/teskal.git"));
    git(seed_, "push -q origin main");

    std::string ldif =
        "dn: dc=orvex,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Orvex\n"
        "dc: orvex\n\ndn: ou=Users,dc=orvex,dc=test\nobjectClass: organizationalUnit\nou: "
        "Users\n\n";
    for (const Author& a : {kBase, kFirst, kSecond})
      ldif += "dn: cn=" + std::string(a.account) +
              ",ou=Users,dc=orvex,dc=test\nobjectClass: user\ncn: " + a.account +
              "\nsn: " + a.account + "\ndisplayName: " + a.name + "\nmail: " + a.mail +
              "\nsAMAccountName: " + a.account + "\n\n";
    spit(root_ + "/users.ldif", ldif);
    ldap_ = std::make_unique<LdapSandbox>(root_ + "/ldap", root_ + "/users.ldif");
    ASSERT_FALSE(ldap_->uri().empty()) << "slapd did not start";
    tracker_ = std::make_unique<TrackerStandin>(root_ + "/tracker", "", "STANDIN_TOKEN=" + kToken);
    ASSERT_FALSE(tracker_->port().empty()) << "the tracker stand-in did not start";
    spit(root_ + "/token", kToken + "\n");
    run("chmod 600 " + shellQuote(root_ + "/token"));
    spit(work_ + "/pipeline.conf",
         "REPO_CLONE_URL=" + root_ + "/upstream/teskal.git\nLDAP_SERVER=" + ldap_->uri() +
             "\nLDAP_SEARCH_BASE=ou=Users,dc=orvex,dc=test\nJIRA_BASE_URL=" + tracker_->url() +
             "\nJIRA_TOKEN_FILE=" + root_ + "/token\nJIRA_RETRY_DELAY=0\nASSIGN_BY=window\n");
  }

  void commit(const Author& a, const std::string& file, const std::string& text,
              const std::string& date) {
    makeCommit(seed_, file, text, a.name, a.mail, date, "change");
  }

  int daily() {
    const RunResult r = run(
        "env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=" +
        shellQuote(root_ + "/.home") +
        " GIT_CONFIG_NOSYSTEM=1 LC_ALL=C.UTF-8 JIRA_INDEX_LAG=1 PIPELINE_BIN=" PROGRAMS_DIR " " +
        shellQuote(kDailyRun) + " " + shellQuote(work_) + " >>" + shellQuote(root_ + "/runs.log") +
        " 2>&1");
    return r.status;
  }

  // One column of every row, each ending in a line end.
  std::string db(const std::string& sql) {
    sqlite::Database d;
    sqlite::Statement st;
    std::string err, text;
    EXPECT_TRUE(d.open(work_ + "/defects.db", sqlite::Mode::kReadOnly, &err) &&
                st.prepare(d, sql, &err))
        << err;
    for (bool row = true; st.step(&row, &err) && row;) text += st.columnText(0) + "\n";
    return text;
  }

  // Each issue the stand-in created: its assignee, its File row's text and its labels.
  std::string created() {
    return tracker_->query(
        "[.[] | select(.path | test(\"/issue/bulk\")) | .body.issueUpdates[] | .fields | "
        "[.assignee.name, (.description | capture(\"File\\\\|\\\\|\\\\[(?<f>[^|]*)\").f), "
        "(.labels | join(\" \"))] | join(\" \")]");
  }

  std::string root_, work_, seed_;
  std::unique_ptr<LdapSandbox> ldap_;
  std::unique_ptr<TrackerStandin> tracker_;
};

TEST_F(MovedFiles, OnlyTheUnrelatedDefectIsNewAndTheMovedOnesKeepTheirTickets) {
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << slurp(root_ + "/runs.log");

  commit(kBase, "src/lookup.cpp", kTwoDefects, "2024-03-02");
  git(seed_, "push -q origin main");
  ASSERT_EQ(daily(), 0) << "day 2\n" << slurp(root_ + "/runs.log");
  const std::string identities =
      db("SELECT group_concat(identity, ' ') FROM (SELECT identity FROM defects WHERE "
         "file = 'teskal/src/lookup.cpp' ORDER BY id)");
  ASSERT_EQ(identities.size(), 34u) << identities;
  const std::string a = identities.substr(0, 16), b = identities.substr(17, 16);
  EXPECT_EQ(created(), "[\"pobrien teskal/src/lookup.cpp teskal-defect teskal-defect-" + a +
                           "\",\"pobrien teskal/src/lookup.cpp teskal-defect teskal-defect-" + b +
                           "\"]\n");

  // Day 3: the file moves; in another file the first author brings a defect and the second
  // touches the file after, the same day.
  run("mkdir -p " + shellQuote(seed_ + "/lib"));
  git(seed_, "mv src/lookup.cpp lib/lookup.cpp");
  git(seed_, "-c user.name=x -c user.email=x commit -q -m move --author='Ops <ops@orvex.test>'");
  commit(kFirst, "src/fresh.cpp", std::string(kFine) + kDefect, "2024-03-03");
  commit(kSecond, "src/fresh.cpp", std::string(kFine) + kDefect + kFine, "2024-03-03");
  git(seed_, "push -q origin main");
  ASSERT_EQ(daily(), 0) << "day 3\n" << slurp(root_ + "/runs.log");

  EXPECT_EQ(run("grep -c '<error ' " + shellQuote(work_ + "/results.xml")).out, "1\n");
  EXPECT_EQ(run("grep -c '<error ' " + shellQuote(work_ + "/current_fixed_diff.xml")).out, "0\n");
  EXPECT_EQ(db("SELECT new_defects || ' ' || fixed_defects FROM scans ORDER BY id DESC LIMIT 1"),
            "1 0\n");
  const std::string fresh =
      db("SELECT identity FROM defects WHERE file = 'teskal/src/fresh.cpp'").substr(0, 16);
  EXPECT_EQ(created(), "[\"pobrien teskal/src/lookup.cpp teskal-defect teskal-defect-" + a +
                           "\",\"pobrien teskal/src/lookup.cpp teskal-defect teskal-defect-" + b +
                           "\",\"mchen teskal/src/fresh.cpp teskal-defect teskal-defect-" + fresh +
                           "\"]\n");
  // The moved defects: their first rows, open, at the new path, each with its ticket.
  EXPECT_EQ(
      db("SELECT d.identity || ' ' || d.file || ' ' || d.first_seen || ' ' || "
         "ifnull(d.fixed_in, '-') || ' ' || t.issue_key FROM defects d JOIN tickets t ON "
         "t.defect_id = d.id WHERE d.identity IN ('" +
         a + "', '" + b + "') ORDER BY d.id"),
      a + " teskal/lib/lookup.cpp 2 - ORVEXSQ-1\n" + b + " teskal/lib/lookup.cpp 2 - ORVEXSQ-2\n");
  EXPECT_EQ(db("SELECT count(*) FROM defects"), "3\n");
}

}  // namespace
