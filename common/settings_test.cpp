#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "testing/test_util.h"

namespace {

// Every setting unset, so that the machine's own environment cannot leak into a case.
EnvSettings noSettings() {
  EnvSettings env;
  // Built from the table itself, so a new row is covered without a change here. Callers overwrite
  // single entries before handing the map to ScopedEnv.
  for (const Setting& s : settingsTable()) env[s.name] = nullptr;
  return env;
}

struct SettingCase {
  const char* name;
  const char* value;  // nullptr: unset
  bool ok;
  // Not looked at for a refused row, which carries an empty string here.
  const char* want;  // resulting value when ok
};

// Picks the getter by name so that one list of cases can drive five of them. A name without a
// branch leaves *ok and *err untouched and returns an empty string; a new getter needs its branch
// here before its rows.
std::string get(const char* name, bool* ok, std::string* err) {
  std::string v;
  const std::string n = name;
  if (n == "REPO_CLONE_URL") *ok = repoCloneUrl(&v, err);
  if (n == "REPO_WEB_BASE") *ok = repoWebBase(&v, err);
  if (n == "DEFECT_LIST_SITE") *ok = defectListSite(&v, err);
  if (n == "LDAP_SERVER") *ok = ldapServerUri(&v, err);
  if (n == "LDAP_SEARCH_BASE") *ok = ldapSearchBase(&v, err);
  return v;
}

TEST(Settings, DefaultsAndValidation) {
  const SettingCase cases[] = {
      {"REPO_CLONE_URL", nullptr, true, "https://git.orvex.example/orvex/teskal.git"},
      {"REPO_CLONE_URL", "/srv/git/teskal.git", true, "/srv/git/teskal.git"},
      {"REPO_CLONE_URL", "git@host:orvex/teskal.git", true, "git@host:orvex/teskal.git"},
      {"REPO_CLONE_URL", "https://host/orvex/other.git", false, ""},
      {"REPO_CLONE_URL", "--upload-pack=touch /tmp/x teskal.git", false, ""},
      {"REPO_WEB_BASE", "https://git.example/orvex/teskal/", true,
       "https://git.example/orvex/teskal"},
      {"REPO_WEB_BASE", "javascript:alert(1)", false, ""},
      {"REPO_WEB_BASE", "https://x/\"><script>", false, ""},
      {"DEFECT_LIST_SITE", "http://defects.example/", true, "http://defects.example/"},
      {"LDAP_SERVER", nullptr, true, "ldap://ldap.orvex.example"},
      {"LDAP_SERVER", "dc1.corp.example:3268", true, "ldap://dc1.corp.example:3268"},
      {"LDAP_SERVER", "ldaps://dc1.corp.example:636", true, "ldaps://dc1.corp.example:636"},
      {"LDAP_SERVER", "ldapi://%2Frun%2Fslapd%2Fldapi", true, "ldapi://%2Frun%2Fslapd%2Fldapi"},
      {"LDAP_SERVER", "host;rm -rf /", false, ""},
      {"LDAP_SERVER", "ldap://host$(id)", false, ""},
      {"LDAP_SERVER", "host:port", false, ""},
      {"LDAP_SEARCH_BASE", "ou=Users,dc=x", true, "ou=Users,dc=x"},
      {"LDAP_SEARCH_BASE", "ou=O'Brien,dc=x", false, ""},
  };
  for (const auto& c : cases) {
    // setenv takes no null value, so a nullptr row has to remove the variable instead; the 1 lets
    // a row replace a value that is already set.
    if (c.value)
      setenv(c.name, c.value, 1);
    else
      unsetenv(c.name);
    // Starting from false and an empty err makes a name that get() does not handle fail in either
    // kind of row: ok is wrong for an accepted one, and err lacks the name for a refused one.
    bool ok = false;
    std::string err;
    const std::string v = get(c.name, &ok, &err);
    EXPECT_EQ(ok, c.ok) << c.name << "=" << (c.value ? c.value : "(unset)");
    if (ok)
      EXPECT_EQ(v, c.want) << c.name;
    else
      EXPECT_NE(err.find(c.name), std::string::npos) << "message names the setting: " << err;
    unsetenv(c.name);
  }
}

TEST(Settings, ScanJobsAndBind) {
  // Differs from the 0 expected for an unset SCAN_JOBS, so the first check shows that the getter
  // really wrote the result.
  int jobs = -1;
  std::string err;
  unsetenv("SCAN_JOBS");
  ASSERT_TRUE(scanJobs(&jobs, &err));
  EXPECT_EQ(jobs, 0);
  setenv("SCAN_JOBS", "auto", 1);
  ASSERT_TRUE(scanJobs(&jobs, &err));
  // The core count depends on the machine, so only the lower bound can be tested.
  EXPECT_GE(jobs, 1);
  setenv("SCAN_JOBS", "4", 1);
  ASSERT_TRUE(scanJobs(&jobs, &err));
  EXPECT_EQ(jobs, 4);
  // An explicit 0 is refused although unset yields 0, and "4; rm" shows that a valid number
  // followed by other text is refused as a whole.
  for (const char* bad : {"0", "-2", "many", "4; rm"}) {
    setenv("SCAN_JOBS", bad, 1);
    EXPECT_FALSE(scanJobs(&jobs, &err)) << bad;
    EXPECT_NE(err.find("SCAN_JOBS"), std::string::npos);
  }
  unsetenv("SCAN_JOBS");

  std::string dn, file;
  ASSERT_TRUE(ldapBind(&dn, &file, &err));
  // The joined string is empty only when both parts are.
  EXPECT_EQ(dn + file, "");
  // Half of the pair is now set; the refusal must name the half that is absent.
  setenv("LDAP_BIND_DN", "cn=svc,dc=x", 1);
  EXPECT_FALSE(ldapBind(&dn, &file, &err));
  EXPECT_NE(err.find("LDAP_BIND_PASSWORD_FILE"), std::string::npos);
  setenv("LDAP_BIND_PASSWORD_FILE", "/etc/pipeline/ldap.pw", 1);
  ASSERT_TRUE(ldapBind(&dn, &file, &err));
  EXPECT_EQ(dn, "cn=svc,dc=x");
  unsetenv("LDAP_BIND_DN");
  unsetenv("LDAP_BIND_PASSWORD_FILE");
}

TEST(Settings, EveryDefaultPassesItsOwnCheck) {
  ScopedTempDir dir;
  // With every name unset and no pipeline.conf written here, each value has to come from the
  // table, so loadSettings succeeding means that the defaults themselves are acceptable.
  ScopedEnv clean(noSettings());
  std::string err;
  EXPECT_TRUE(loadSettings(&err)) << err;
  for (const Setting& s : settingsTable()) {
    EXPECT_EQ(settingValue(s.name), s.defaultValue) << s.name;
    EXPECT_EQ(settingSource(s.name), SettingSource::kDefault) << s.name;
    EXPECT_NE(std::string(s.readBy), "") << s.name;
    EXPECT_NE(std::string(s.meaning), "") << s.name;
  }
  // PATH is normally present in the environment, so an empty result shows that names outside the
  // table are not passed through to it.
  EXPECT_EQ(settingValue("PATH"), "");  // not a setting of ours
}

// An address that is shown and published holds no secret: the token file is the way.
TEST(Settings, AddressesWithAUserOrPasswordAreRefusedWithoutShowingThem) {
  ScopedTempDir dir;
  const struct {
    const char* name;
    const char* value;
    const char* says;  // in the refusal; empty: taken
  } cases[] = {
      {"JIRA_BASE_URL", "https://bot:s3cr3t@jira.example.com",
       "must not hold a user name or password, got \"https://jira.example.com\" with them: the "
       "address is shown and published as it is; give the token in a file of mode 600 named by "
       "JIRA_TOKEN_FILE"},
      {"JIRA_BASE_URL", "https://bot@jira.example.com/jira",
       "got \"https://jira.example.com/jira\""},
      {"REPO_WEB_BASE", "https://me:s3cr3t@git.example/orvex/teskal",
       "must not hold a user name or password, got \"https://git.example/orvex/teskal\" with them"},
      {"DEFECT_LIST_SITE", "http://me:s3cr3t@defects.example/",
       "readers of the pages and tickets sign in to it themselves"},
      {"DEFECT_LIST_SITE", "ftp://me:s3cr3t@defects.example/",
       "must be an http:// or https:// address, got \"ftp://defects.example/\""},
      // A mail address in the path is no user name.
      {"REPO_WEB_BASE", "https://git.example/~pat@orvex/teskal", ""},
      // git takes them from the environment, and the message does not show them.
      {"REPO_CLONE_URL", "https://bot:s3cr3t@git.example/orvex/teskal.git", ""},
      {"REPO_CLONE_URL", "https://bot:s3cr3t@git.example/orvex/other.git",
       "got \"https://git.example/orvex/other.git\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv env(EnvSettings{{c.name, c.value}});
    std::string err;
    const bool ok = loadSettings(&err);
    EXPECT_EQ(ok, *c.says == '\0') << err;
    if (!ok) {
      EXPECT_EQ(err.rfind(c.name, 0), 0u) << err;
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
  }
}

TEST(Settings, TheTrackerSettingsAreChecked) {
  ScopedTempDir dir;
  const struct {
    const char* name;
    const char* value;
    bool ok;
  } cases[] = {
      {"JIRA_BASE_URL", "https://jira.example.com/context/", true},
      {"JIRA_BASE_URL", "http://127.0.0.1:8080", true},
      {"JIRA_BASE_URL", "ftp://jira.example.com", false},
      {"JIRA_BASE_URL", "https://", false},
      {"JIRA_BASE_URL", "https://jira.example.com/\"x", false},
      {"JIRA_BASE_URL", "https://jira example", false},
      {"JIRA_AUTH", "basic", true},
      {"JIRA_AUTH", "Bearer", false},
      {"JIRA_USER", "svc.reporter", true},
      {"JIRA_USER", "svc:reporter", false},
      {"JIRA_BATCH_SIZE", "1", true},
      {"JIRA_BATCH_SIZE", "50", true},
      {"JIRA_BATCH_SIZE", "51", false},
      {"JIRA_BATCH_SIZE", "0", false},
      {"JIRA_BATCH_SIZE", "ten", false},
      {"JIRA_CONNECT_TIMEOUT", "600", true},
      {"JIRA_CONNECT_TIMEOUT", "601", false},
      {"JIRA_MAX_TIME", "3600", true},
      {"JIRA_MAX_TIME", "-1", false},
      {"JIRA_RETRIES", "0", true},
      {"JIRA_RETRIES", "11", false},
      {"JIRA_RETRY_DELAY", "0", true},
      {"JIRA_RETRY_DELAY", "2.5", false},
      {"JIRA_OUTBOX_ONLY", "1", true},
      {"JIRA_OUTBOX_ONLY", "0", true},
      {"JIRA_OUTBOX_ONLY", "yes", false},
      {"JIRA_ON_FIXED", "resolve", true},
      {"JIRA_ON_FIXED", "comment", true},
      {"JIRA_ON_FIXED", "close", false},
      {"JIRA_RESOLVE_TRANSITION", "Close Issue", true},
      {"JIRA_RESOLVE_TRANSITION", " Done", false},
      {"JIRA_REOPEN_TRANSITION", "Reopen Issue", true},
      {"JIRA_REOPEN_TRANSITION", "Reopen\tnow", false},
      {"REOPEN_DAYS", "0", true},
      {"REOPEN_DAYS", "3651", false},
      {"JIRA_TRIAGE_RESOLUTIONS", "Won't Fix, Not a Bug", true},
      {"JIRA_TRIAGE_RESOLUTIONS", "Won't Fix,,Duplicate", false},
      {"JIRA_TRIAGE_RESOLUTIONS", "Won't Fix,", false},
      {"JIRA_ON_STILL_OPEN", "comment", true},
      {"JIRA_ON_STILL_OPEN", "resolve", false},
      {"LDAPNETWORK_TIMEOUT", "5", true},
      {"LDAPNETWORK_TIMEOUT", "0", false},
      {"ASSIGN_BY", "window", true},
      {"ASSIGN_BY", "blame", false},
      {"GIT_MAILMAP", "1", true},
      {"GIT_MAILMAP", "true", false},
      {"LINK_REVISION", "commit", true},
      {"LINK_REVISION", "HEAD", false},
      {"JIRA_TOKEN_FILE", "/etc/teskal-report/jira token", true},
      {"JIRA_TOKEN_FILE", "/etc/teskal-report/jira\ntoken", false},
      {"JIRA_PROJECT_KEY", "ACME", true},
      {"JIRA_PROJECT_KEY", "TESKAL_2", true},
      {"JIRA_PROJECT_KEY", "acme", false},
      {"JIRA_PROJECT_KEY", "A", false},
      {"JIRA_PROJECT_KEY", "2ACME", false},
      {"JIRA_PROJECT_KEY", "ACME\" OR project = \"X", false},
      {"JIRA_ISSUE_TYPE", "Defect", true},
      {"JIRA_ISSUE_TYPE", "Code Finding", true},
      {"JIRA_ISSUE_TYPE", "Bug ", false},
      {"JIRA_SUMMARY", "{checker}: {message} ({file}:{line})", true},
      {"JIRA_SUMMARY", "[{severity}] {author} {scan_date} }", true},
      {"JIRA_SUMMARY", "{checker}: {msg}", false},
      {"JIRA_SUMMARY", "{Checker}", false},
      {"JIRA_SUMMARY", "defect {", false},
      {"JIRA_PRIORITY_BY_SEVERITY", "error=High,warning=Medium,style=Low", true},
      {"JIRA_PRIORITY_BY_SEVERITY", "error = Very High , portability=Low", true},
      {"JIRA_PRIORITY_BY_SEVERITY", "error=High,fatal=Highest", false},
      {"JIRA_PRIORITY_BY_SEVERITY", "error=High,error=Low", false},
      {"JIRA_PRIORITY_BY_SEVERITY", "error", false},
      {"JIRA_PRIORITY_BY_SEVERITY", "error=High,", false},
      {"JIRA_PRIORITY_BY_SEVERITY", "error=", false},
      {"JIRA_PRIORITY_BY_SEVERITY", "error=a=b", false},
      {"JIRA_COMPONENT", "Core \"io\"", true},
      {"JIRA_COMPONENT", " Core", false},
      {"JIRA_LABELS", "static-analysis, team-core", true},
      {"JIRA_LABELS", "two words", false},
      {"JIRA_LABELS", "a,,b", false},
      {"JIRA_LABELS", "teskal-defect", false},
      {"JIRA_LABELS", "team,Teskal-Defect-0123456789abcdef", false},
      {"JIRA_LABELS", "teskal-defects", true},
  };
  for (const auto& c : cases) {
    EnvSettings env = noSettings();
    env[c.name] = c.value;
    ScopedEnv set(env);
    std::string err;
    EXPECT_EQ(loadSettings(&err), c.ok) << c.name << "=" << c.value << ": " << err;
    if (!c.ok) {
      // The sender's settings keep its old wording, "JIRA_AUTH must be ...".
      const bool sender = std::string(c.name).rfind("JIRA_", 0) == 0;
      EXPECT_TRUE(err.rfind(std::string(c.name) + ": ", 0) == 0 ||
                  (sender && err.rfind(std::string(c.name) + " must ", 0) == 0))
          << err;
    }
  }

  // A refused token is named, never shown.
  EnvSettings env = noSettings();
  env["JIRA_TOKEN"] = "s3cr3t\x01t0ken";
  ScopedEnv set(env);
  std::string err;
  EXPECT_FALSE(loadSettings(&err));
  EXPECT_EQ(err, "JIRA_TOKEN must not hold control characters");
}

// The ticket fields' settings as issuebatch gets them: the summary in pieces, the priorities by
// severity, the labels; a long label or name is measured as the tracker counts.
TEST(Settings, TheTicketFieldsAreReadIntoTheirParts) {
  ScopedTempDir dir;
  EnvSettings env = noSettings();
  ScopedEnv set(env);
  std::string err;
  std::vector<SummaryPiece> pieces;
  std::map<std::string, std::string> priorities;
  std::vector<std::string> labels;
  ASSERT_TRUE(loadSettings(&err) && jiraSummary(&pieces, &err) &&
              jiraPriorities(&priorities, &err) && jiraLabels(&labels, &err))
      << err;
  std::string shown;
  for (const SummaryPiece& p : pieces) shown += p.placeholder ? "<" + p.text + ">" : p.text;
  EXPECT_EQ(shown, "Cppcheck Scan Report:<scan_date>");
  EXPECT_TRUE(priorities.empty());
  EXPECT_TRUE(labels.empty());

  env["JIRA_SUMMARY"] = "{checker}: {message} ({file}:{line}){author}";
  env["JIRA_PRIORITY_BY_SEVERITY"] = " error=High , warning = Medium";
  env["JIRA_LABELS"] = "b, a,b";
  ScopedEnv fields(env);
  ASSERT_TRUE(loadSettings(&err) && jiraSummary(&pieces, &err) &&
              jiraPriorities(&priorities, &err) && jiraLabels(&labels, &err))
      << err;
  shown.clear();
  for (const SummaryPiece& p : pieces)
    shown += p.placeholder ? "<" + p.text + ">" : "[" + p.text + "]";
  EXPECT_EQ(shown, "<checker>[: ]<message>[ (]<file>[:]<line>[)]<author>");
  EXPECT_EQ(priorities,
            (std::map<std::string, std::string>{{"error", "High"}, {"warning", "Medium"}}));
  EXPECT_EQ(labels, (std::vector<std::string>{"b", "a"}));

  // The triage resolutions: the default, and a list with one name twice in another case.
  std::vector<std::string> resolutions;
  ASSERT_TRUE(jiraTriageResolutions(&resolutions, &err)) << err;
  EXPECT_EQ(resolutions, (std::vector<std::string>{"Won't Fix", "Won't Do", "Not a Bug",
                                                   "False Positive", "Duplicate"}));
  env["JIRA_TRIAGE_RESOLUTIONS"] = " Obsolete , won't fix,Won't Fix";
  ScopedEnv triage(env);
  ASSERT_TRUE(loadSettings(&err) && jiraTriageResolutions(&resolutions, &err)) << err;
  EXPECT_EQ(resolutions, (std::vector<std::string>{"Obsolete", "won't fix"}));

  // 255 characters: of two bytes each, or 127 of four bytes (two units each) and one more.
  const std::string e = "\xc3\xa9", grin = "\xf0\x9f\x98\x80";
  std::string twoByte, fourByte;
  for (int i = 0; i < 255; ++i) twoByte += e;
  for (int i = 0; i < 127; ++i) fourByte += grin;
  for (const auto& [label, ok] : {std::pair<std::string, bool>{twoByte, true},
                                  {twoByte + "x", false},
                                  {fourByte + "x", true},
                                  {fourByte + grin, false}}) {
    env["JIRA_LABELS"] = label.c_str();
    ScopedEnv one(env);
    EXPECT_EQ(loadSettings(&err), ok) << label.size() << " bytes: " << err;
  }
}

// The file a program finds in its working directory.
struct ConfCase {
  const char* text;
  const char* error;  // nullptr: accepted
};

TEST(Settings, PipelineConfIsReadAsDataAndTheEnvironmentWins) {
  ScopedTempDir dir;
  EnvSettings env = noSettings();
  env["JIRA_USER"] = "from-env";
  ScopedEnv set(env);
  // Written by an editor that starts a UTF-8 file with a byte order mark.
  spit("pipeline.conf",
       "\xef\xbb\xbf# the team's settings\n"
       "\n"
       "   REPO_WEB_BASE=\"https://git.example.test/orvex/teskal\"  \n"
       "LDAP_SEARCH_BASE='ou=People,dc=example,dc=test'\n"
       "SCAN_BUILD_DIR=$(touch pwned) `touch pwned2`\n"
       "JIRA_TOKEN_FILE=\"half quoted\n"
       "SCAN_JOBS=4\r\n"
       "JIRA_USER=from-file\n"
       "DEFECT_LIST_SITE=\n"
       "JIRA_RETRIES=1\n"
       "JIRA_RETRIES=2\n"
       "\tJIRA_AUTH=basic");
  std::string err;
  ASSERT_TRUE(loadSettings(&err)) << err;
  EXPECT_FALSE(exists("pwned"));
  EXPECT_FALSE(exists("pwned2"));
  const struct {
    const char* name;
    const char* value;
    SettingSource source;
  } want[] = {
      {"REPO_WEB_BASE", "https://git.example.test/orvex/teskal", SettingSource::kFile},
      {"LDAP_SEARCH_BASE", "ou=People,dc=example,dc=test", SettingSource::kFile},
      {"SCAN_BUILD_DIR", "$(touch pwned) `touch pwned2`", SettingSource::kFile},
      {"JIRA_TOKEN_FILE", "\"half quoted", SettingSource::kFile},
      {"SCAN_JOBS", "4", SettingSource::kFile},
      {"JIRA_USER", "from-env", SettingSource::kEnvironment},
      {"DEFECT_LIST_SITE", "https://defects.orvex.example/", SettingSource::kDefault},
      {"JIRA_RETRIES", "2", SettingSource::kFile},
      {"JIRA_AUTH", "basic", SettingSource::kFile},
      {"REPO_CLONE_URL", "https://git.orvex.example/orvex/teskal.git", SettingSource::kDefault},
  };
  for (const auto& w : want) {
    EXPECT_EQ(settingValue(w.name), w.value) << w.name;
    EXPECT_EQ(settingSource(w.name), w.source) << w.name;
  }
  // The getters read the file too.
  std::string base;
  ASSERT_TRUE(repoWebBase(&base, &err));
  EXPECT_EQ(base, "https://git.example.test/orvex/teskal");
  // What the file set, in its order; the environment's JIRA_USER still counts as set there.
  std::vector<std::string> names;
  for (const FileSetting& f : fileSettings())
    names.push_back(f.name + "@" + std::to_string(f.line));
  EXPECT_EQ(names, (std::vector<std::string>{"REPO_WEB_BASE@3", "LDAP_SEARCH_BASE@4",
                                             "SCAN_BUILD_DIR@5", "JIRA_TOKEN_FILE@6", "SCAN_JOBS@7",
                                             "JIRA_USER@8", "JIRA_RETRIES@11", "JIRA_AUTH@12"}));

  // No file: nothing from it.
  run("rm pipeline.conf");
  ASSERT_TRUE(loadSettings(&err)) << err;
  EXPECT_TRUE(fileSettings().empty());
  EXPECT_EQ(settingValue("SCAN_JOBS"), "");
}

TEST(Settings, PipelineConfRefusals) {
  ScopedTempDir dir;
  ScopedEnv clean(noSettings());
  const ConfCase cases[] = {
      {"SCAN_JOBS=2\nLDAP_SEVRER=ldap.example\n",
       "pipeline.conf line 2: LDAP_SEVRER: unknown setting; did you mean LDAP_SERVER?"},
      {"jira_user=x\n",
       "pipeline.conf line 1: jira_user: unknown setting; did you mean JIRA_USER?"},
      {"# no typo\nJIRA_TOKN=x\n",
       "pipeline.conf line 2: JIRA_TOKN: unknown setting; did you mean JIRA_TOKEN?"},
      // Names that would change how a child runs are no settings of ours, close to none.
      {"NODE_OPTIONS=--require /tmp/evil.js\n",
       "pipeline.conf line 1: NODE_OPTIONS: unknown setting; pipeline.conf holds only"},
      {"GIT_CONFIG_COUNT=1\n",
       "pipeline.conf line 1: GIT_CONFIG_COUNT: unknown setting; pipeline.conf holds only"},
      {"LD_PRELOAD=/tmp/evil.so\n",
       "pipeline.conf line 1: LD_PRELOAD: unknown setting; pipeline.conf holds only"},
      {"PATH=/tmp/evil\n", "pipeline.conf line 1: PATH: unknown setting; pipeline.conf holds only"},
      {"BASH_ENV=/tmp/evil\n",
       "pipeline.conf line 1: BASH_ENV: unknown setting; pipeline.conf holds only"},
      {"IFS=x\n", "pipeline.conf line 1: IFS: unknown setting; pipeline.conf holds only"},
      {"DEMO_DIR=/tmp/demo\n", "pipeline.conf line 1: DEMO_DIR: unknown setting"},
      {"EMPTY=\n", "pipeline.conf line 1: EMPTY: unknown setting"},
      {"export JIRA_USER=x\n",
       "pipeline.conf line 1: not a KEY=VALUE setting (KEY in capitals, digits and _): export "
       "JIRA_USER=..."},
      {"JIRA USER=secret\n", "pipeline.conf line 1: not a KEY=VALUE setting"},
      {"just words\n", "pipeline.conf line 1: not a KEY=VALUE setting"},
      {"JIRA_BATCH_SIZE=500\n",
       "pipeline.conf line 1: JIRA_BATCH_SIZE must be a whole number from 1 to 50, got \"500\""},
      {"\n\nREPO_CLONE_URL='https://host/orvex/other.git'\n",
       "pipeline.conf line 3: REPO_CLONE_URL: its last path component must be teskal.git"},
      {"LDAP_BIND_DN=cn=svc,dc=x\n",
       "LDAP_BIND_PASSWORD_FILE: LDAP_BIND_DN and LDAP_BIND_PASSWORD_FILE go together"},
      // Not at the start: two files put together.
      {"SCAN_JOBS=2\n\xef\xbb\xbfJIRA_USER=secret\n",
       "pipeline.conf line 2: a UTF-8 byte order mark (U+FEFF, invisible in most editors) before "
       "JIRA_USER=...; remove it"},
  };
  for (const auto& c : cases) {
    spit("pipeline.conf", c.text);
    std::string err;
    EXPECT_FALSE(loadSettings(&err)) << c.text;
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.text << "\n" << err;
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
  }

  // A file that is there but cannot be read is refused, with the reason.
  run("rm pipeline.conf && mkdir pipeline.conf");
  std::string err;
  EXPECT_FALSE(loadSettings(&err));
  EXPECT_EQ(err, "pipeline.conf: Is a directory");
}

// The runner's fix for a step that refused a setting names it: the refusal read back, as
// loadSettings or a program's own check wrote it, from among whatever else the step said.
TEST(Settings, ARefusalIsReadBackBesideItsWriter) {
  ScopedTempDir dir;
  ScopedEnv clean(noSettings());
  const struct {
    const char* conf;
    const char* name;
  } refused[] = {
      {"SCAN_JOBS=2\nLDAP_SEVRER=ldap.example\n", "LDAP_SEVRER"},
      {"JIRA_BATCH_SIZE=500\n", "JIRA_BATCH_SIZE"},
      {"\nREPO_CLONE_URL=https://host/other.git\n", "REPO_CLONE_URL"},
      {"just words\n", ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.conf);
    spit("pipeline.conf", c.conf);
    std::string err;
    EXPECT_FALSE(loadSettings(&err));
    EXPECT_EQ(refusedSetting("git: a line of its own\nautomate: " + err + "\n"), c.name) << err;
  }
  const struct {
    const char* said;
    const char* name;
  } said[] = {
      {"automate: SCAN_BUILD_DIR: Defectsnew.xml is not a directory\n", "SCAN_BUILD_DIR"},
      {"jiraticketcreator: JIRA_AUTH must be bearer or basic", "JIRA_AUTH"},
      {"a: SCAN_JOBS: one\nb: REPO_CLONE_URL: two\nno refusal here\n", "REPO_CLONE_URL"},
      {"fatal: I do not know\n", ""},
      {"automate: NOT_OURS: no setting of the table\n", ""},
      {"SCAN_JOBS: no program's name before it\n", ""},
  };
  for (const auto& c : said) EXPECT_EQ(refusedSetting(c.said), c.name) << c.said;
  EXPECT_EQ(settingRefusal("SCAN_JOBS", "must be a positive number or auto"),
            "SCAN_JOBS: must be a positive number or auto");
}

TEST(Settings, NearestNameIsOnlyOfferedForASlip) {
  // The four accepted slips are swapped letters, a different case, a dropped letter and a dropped
  // underscore; the names after them are close to no row and get an empty answer.
  EXPECT_EQ(nearestSetting("LDAP_SEVRER"), "LDAP_SERVER");
  EXPECT_EQ(nearestSetting("scan_jobs"), "SCAN_JOBS");
  EXPECT_EQ(nearestSetting("REPO_WEB_BAS"), "REPO_WEB_BASE");
  EXPECT_EQ(nearestSetting("JIRA_MAXTIME"), "JIRA_MAX_TIME");
  EXPECT_EQ(nearestSetting("PATH"), "");
  EXPECT_EQ(nearestSetting("HOME"), "");
  EXPECT_EQ(nearestSetting("LD_LIBRARY_PATH"), "");
}

// The README's settings table and the example file list exactly the table's settings, in its
// order, with its defaults.
TEST(Settings, ReadmeAndExampleAgreeWithTheTable) {
  std::vector<std::string> names;
  for (const Setting& s : settingsTable()) names.push_back(s.name);

  // SOURCE_DIR is joined to the path as adjacent string literals, so the build must define it as a
  // quoted string.
  const std::string readme = slurp(SOURCE_DIR "/README.md");
  const std::size_t section = readme.find("\n## Settings\n");
  // Must stop the test here: substr with npos as its start would throw.
  ASSERT_NE(section, std::string::npos);
  // Searching from section + 1 skips this heading's own newline. If no later heading follows, find
  // returns npos, the length stays huge and substr cuts it at the end of the text.
  const std::string settings = readme.substr(section, readme.find("\n## ", section + 1) - section);
  std::vector<std::string> inReadme;
  // Captures the name in backticks and the second cell. The match ends at that cell's closing bar,
  // leaving the newline that the next row's match needs. Digits are not in the name pattern, so a
  // setting with one in its name would not be found.
  const std::regex row("\n\\| `([A-Z_]+)` \\| ([^|]*) \\|");
  // The iterator keeps references to the text and the regex, so both have to be named objects that
  // outlive the loop.
  for (auto it = std::sregex_iterator(settings.begin(), settings.end(), row);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const std::string cell = (*it)[2];
    inReadme.push_back(name);
    const Setting* s = findSetting(name);
    // The name is already in inReadme, so the list comparison below reports it; only the check of
    // its default, which needs a table row, is skipped.
    if (s == nullptr) continue;
    const std::string def = s->defaultValue;
    // Without a default the cell must open with a parenthesis; with one it must begin with the
    // default in backticks, and more text may follow. An empty cell yields a null character at
    // index 0 and fails normally.
    if (def.empty())
      EXPECT_EQ(cell[0], '(') << name << ": the README gives a default the table does not have";
    else
      EXPECT_EQ(cell.rfind("`" + def + "`", 0), 0u) << name << ": README says " << cell;
  }
  // Equality of the ordered lists catches a missing, extra, repeated or misplaced row alike.
  EXPECT_EQ(inReadme, names);

  const std::string example = slurp(SOURCE_DIR "/runner/pipeline.conf.example");
  std::vector<std::string> inExample;
  // Matches settings commented out with no space after the #, so prose comments starting "# " are
  // passed over. The dot stops at the line end, and the leading newline means that a setting on
  // the very first line would be missed.
  const std::regex line("\n#([A-Z_]+)=(.*)");
  for (auto it = std::sregex_iterator(example.begin(), example.end(), line);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    inExample.push_back(name);
    if (const Setting* s = findSetting(name)) {
      // A setting without a default must have nothing after its equals sign.
      EXPECT_EQ((*it)[2], s->defaultValue) << name;
    }
  }
  EXPECT_EQ(inExample, names);
}

}  // namespace
