// The system's settings: one table (settings.cpp) of every name the pipeline knows, with its
// default, its check, who reads it and what it means. Values come from the environment, then
// from ./pipeline.conf of the working directory, then the table's default.
// Each getter refuses a value that cannot be used safely: it returns false and puts a
// message naming the setting into *err; *value is then left alone.
#pragma once

#include <map>
#include <string>
#include <vector>

// One row of the table.
struct Setting {
  const char* name;
  const char* defaultValue;  // "" where there is none
  const char* readBy;
  const char* meaning;
  bool secret;  // its value is never shown, not even in a refusal
  // A cheap, pure test of a set (non-empty) value; false with the reason in *why. Tests that
  // need the file system (does the token file exist?) belong to the program that uses it.
  bool (*check)(const std::string& value, std::string* why);
};

// Every setting, in the order of the README's table.
const std::vector<Setting>& settingsTable();

// The row of `name`; nullptr for a name the pipeline does not know.
const Setting* findSetting(const std::string& name);

// The known name closest to `name` (a typo, a different case); empty when none is close.
std::string nearestSetting(const std::string& name);

// A refused setting as every message names it: "NAME: reason". A program prints it after its
// name ("PROGRAM: NAME: reason"), loadSettings after the file's line for a value from the file.
std::string settingRefusal(const std::string& name, const std::string& reason);

// The setting that what a program said on standard error (`said`, its lines) names as refused:
// the last line of the form settingRefusal gives (also in the sender's wording, "NAME must
// ..."): a setting of the table, or a name as pipeline.conf's line has it. Empty when no line
// names one. For the runner, whose fix for a step that refused a setting names it.
std::string refusedSetting(const std::string& said);

// Reads and checks the settings of this process once, before anything else: the environment,
// then ./pipeline.conf (KEY=VALUE lines, read as data, never run). It refuses an unknown name
// in the file and any value that fails its check. Every program's main calls it first and,
// when it returns false, prints "PROGRAM: *err" on standard error and exits 78 without
// touching any file.
bool loadSettings(std::string* err);

// What a name's value is taken from.
enum class SettingSource { kDefault, kFile, kEnvironment };

// The environment when it holds a non-empty value, else what ./pipeline.conf set (once
// loadSettings read it), else the default.
SettingSource settingSource(const char* name);

// Raw value, from where settingSource says; "" for a name not in the table.
std::string settingValue(const char* name);

// A setting that ./pipeline.conf gave a non-empty value.
struct FileSetting {
  std::string name;
  std::string value;
  int line;  // of the last line that set it
};

// What the last loadSettings found in ./pipeline.conf, each name once, in the order in which
// the names first appear (a later line for the same name wins).
const std::vector<FileSetting>& fileSettings();

// REPO_CLONE_URL: what git clone and pull use; its last path component is teskal.git.
bool repoCloneUrl(std::string* value, std::string* err);

// REPO_WEB_BASE: http(s) address of the repository's web interface, no slash at the end
// (trailing slashes are dropped).
bool repoWebBase(std::string* value, std::string* err);

// DEFECT_LIST_SITE: http(s) address of the site that publishes the full defect list.
bool defectListSite(std::string* value, std::string* err);

// LDAP_SERVER, as the URI that ldapsearch -H takes: the setting itself when it is already an
// ldap://, ldaps:// or ldapi:// URI, else ldap:// in front of the host[:port].
bool ldapServerUri(std::string* value, std::string* err);

// LDAP_SEARCH_BASE: the DN searched under; written between apostrophes, so it holds none.
bool ldapSearchBase(std::string* value, std::string* err);

// LDAP_BIND_DN and LDAP_BIND_PASSWORD_FILE: optional, both or neither. Empty when unset.
bool ldapBind(std::string* dn, std::string* passwordFile, std::string* err);

// DEFAULT_ASSIGNEE: the account for tickets whose author the directory does not know; empty
// when unset.
bool defaultAssignee(std::string* value, std::string* err);

// SCAN_JOBS: 0 when unset, a positive count, or the machine's cores for "auto".
bool scanJobs(int* jobs, std::string* err);

// SCAN_BUILD_DIR: empty when unset.
bool scanBuildDir(std::string* dir, std::string* err);

// JIRA_SUMMARY in pieces, in order: literal text, and placeholders by name ("checker" for
// {checker}), each one of scan_date, checker, severity, file, line, message, author.
struct SummaryPiece {
  bool placeholder;
  std::string text;  // the text, or the placeholder's name
};
bool jiraSummary(std::vector<SummaryPiece>* pieces, std::string* err);

// JIRA_PRIORITY_BY_SEVERITY: the priority's name by Cppcheck severity; empty when unset.
bool jiraPriorities(std::map<std::string, std::string>* bySeverity, std::string* err);

// JIRA_TRIAGE_RESOLUTIONS: the resolutions that triage a ticket's defect, in their order, each
// once (ticket_standing.h compares them without case).
bool jiraTriageResolutions(std::vector<std::string>* names, std::string* err);

// JIRA_LABELS: the team's labels in their order, each once; empty when unset.
bool jiraLabels(std::vector<std::string>* labels, std::string* err);
