#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "checkout.h"
#include "file_io.h"
#include "scan_options.h"
#include "secret_file.h"
#include "ticket_labels.h"
#include "tracker_text.h"

namespace {

// A relative name: the working directory at the time of loadSettings decides which file is read.
// Error messages start with it too.
const char kConfFile[] = "pipeline.conf";

// compare() cuts the length to what s has, so a string shorter than the prefix is simply unequal.
bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The bytes are taken as unsigned: as signed chars, the bytes of UTF-8 letters would be negative
// and count as below a space.
bool hasControlOrSpace(const std::string& s) {
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7f) return true;
  return false;
}

// Its constant false lets a check refuse and explain in one return statement.
bool fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// ---- the checks: each gets a non-empty value free of control characters ----------------------

bool anyValue(const std::string&, std::string*) { return true; }

// A password in the address git is given stays out of every message (git gets it from the
// environment: waits.h).
bool cloneUrl(const std::string& v, std::string* why) {
  const std::string shown = withoutCredentials(v);
  if (v[0] == '-') return fail(why, "must be a repository address, got \"" + shown + "\"");
  if (hasControlOrSpace(v)) return fail(why, "must not hold white space");
  std::string trimmed = v;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t cut = trimmed.find_last_of("/:");
  const std::string last = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
  const std::string wanted = std::string(kCheckoutDir) + ".git";
  if (last != wanted)
    return fail(why, "its last path component must be " + wanted + " (the checkout is " +
                         kCheckoutPrefix + "), got \"" + shown + "\"");
  return true;
}

// An address that the pages, the tickets and the log show: a user name or password in it would
// be shown and published with it.
bool noCredentials(const std::string& v, const std::string& instead, std::string* why) {
  const std::string shown = withoutCredentials(v);
  if (shown == v) return true;
  return fail(why, "must not hold a user name or password, got \"" + shown +
                       "\" with them: the address is shown and published as it is; " + instead);
}

// An address that goes unescaped into HTML attributes, JSON strings and wiki links.
bool webAddress(const std::string& v, std::string* why) {
  if (!startsWith(v, "http://") && !startsWith(v, "https://"))
    return fail(why,
                "must be an http:// or https:// address, got \"" + withoutCredentials(v) + "\"");
  if (hasControlOrSpace(v) || v.find_first_of("\"'<>\\|[]{}`") != std::string::npos)
    return fail(why, "must not hold white space, quotes, <, >, \\, |, [, ], { or }");
  return noCredentials(v, "readers of the pages and tickets sign in to it themselves", why);
}

bool scanJobsValue(const std::string& v, std::string* why) {
  if (v == "auto") return true;
  // Four characters at most keep atoi far from overflow, so the largest count is 9999. "0" and
  // "0000" are all digits and fall to the test for less than 1.
  bool digits = v.size() <= 4;
  for (unsigned char c : v) digits = digits && std::isdigit(c);
  if (!digits || std::atoi(v.c_str()) < 1)
    return fail(why, "must be a positive number or auto, got \"" + v + "\"");
  return true;
}

// Takes two forms with different rules: a URI is checked for its characters alone, anything else
// must be a host with an optional port. ldapServerUri tells the forms apart by the same three
// prefixes, so a new scheme has to go into both places.
bool ldapServer(const std::string& v, std::string* why) {
  const bool uri =
      startsWith(v, "ldap://") || startsWith(v, "ldaps://") || startsWith(v, "ldapi://");
  if (uri) {
    // Written unquoted into a shell script: only characters no shell interprets.
    for (unsigned char c : v)
      if (!std::isalnum(c) && std::strchr(".-_:/%[]", c) == nullptr)
        return fail(why,
                    "must be a host name or an ldap://, ldaps:// or ldapi:// URI without white "
                    "space or shell characters, got \"" +
                        v + "\"");
    return true;
  }
  // Without a colon, find gives npos and substr takes the whole value as host. With several, the
  // split is at the first: "a:b:1" leaves "b:1" as port, which fails the digit test, so a bare
  // IPv6 address needs the URI form.
  const std::size_t colon = v.find(':');
  const std::string host = v.substr(0, colon);
  // The test for an empty host comes first because host[0] is read next; ":389" is refused here.
  bool ok = !host.empty() && host[0] != '-';
  for (unsigned char c : host) ok = ok && (std::isalnum(c) || c == '.' || c == '-');
  if (colon != std::string::npos) {
    const std::string port = v.substr(colon + 1);
    ok = ok && !port.empty() && port.size() <= 5;
    for (unsigned char c : port) ok = ok && std::isdigit(c);
  }
  if (!ok)
    return fail(why,
                "must be a host name (letters, digits, dots, hyphens, optional :port) or an "
                "ldap://, ldaps:// or ldapi:// URI, got \"" +
                    v + "\"");
  return true;
}

bool tagOrCommit(const std::string& v, std::string* why) {
  if (v == "tag" || v == "commit") return true;
  return fail(why, "must be tag or commit, got \"" + v + "\"");
}

bool fileOrWindow(const std::string& v, std::string* why) {
  if (v == "file" || v == "window") return true;
  return fail(why, "must be file or window, got \"" + v + "\"");
}

bool ldapLookup(const std::string& v, std::string* why) {
  if (v == "per-defect" || v == "per-author") return true;
  return fail(why, "must be per-defect or per-author, got \"" + v + "\"");
}

bool ticketOrQuiet(const std::string& v, std::string* why) {
  if (v == "ticket" || v == "quiet") return true;
  return fail(why, "must be ticket or quiet, got \"" + v + "\"");
}

// A DN that lookupscript writes between apostrophes into ldap.sh.
bool noApostrophe(const std::string& v, std::string* why) {
  if (v.find('\'') != std::string::npos)
    return fail(why, "must not hold an apostrophe, got \"" + v + "\"");
  return true;
}

bool jiraBaseUrl(const std::string& v, std::string* why) {
  const std::size_t rest = startsWith(v, "http://") ? 7 : startsWith(v, "https://") ? 8 : 0;
  if (rest == 0 || v.size() == rest || hasControlOrSpace(v) ||
      v.find_first_of("\"'<>\\") != std::string::npos)
    return fail(why, "must be an http:// or https:// address without spaces or quotes, got \"" +
                         withoutCredentials(v) + "\"");
  return noCredentials(v,
                       "give the token in a file of mode 600 named by JIRA_TOKEN_FILE (with "
                       "JIRA_AUTH=basic, the password, and JIRA_USER for the user name)",
                       why);
}

bool jiraAuth(const std::string& v, std::string* why) {
  if (v == "bearer" || v == "basic") return true;
  return fail(why, "must be bearer or basic, got \"" + v + "\"");
}

bool jiraUser(const std::string& v, std::string* why) {
  // HTTP basic authentication joins name and password with a colon and splits at the first one, so
  // a colon in the name would move part of it into the password.
  if (v.find(':') != std::string::npos) return fail(why, "must not hold a colon");
  return true;
}

// An account name as the tracker takes it for an assignee.
bool accountName(const std::string& v, std::string* why) {
  if (hasControlOrSpace(v) || v.find_first_of("\"\\<>") != std::string::npos)
    return fail(
        why, "must be an account name without white space, quotes, \\, < or >, got \"" + v + "\"");
  return true;
}

bool onFixed(const std::string& v, std::string* why) {
  if (v == "off" || v == "comment" || v == "resolve") return true;
  return fail(why, "must be off, comment or resolve, got \"" + v + "\"");
}

// A name as the tracker shows it: of a transition ("Done", "Start Progress"), an issue type, a
// component, a priority.
bool shownName(const std::string& v, const char* what, std::string* why) {
  if (v.empty() || trackerCut(v, 255).size() != v.size() || v.front() == ' ' || v.back() == ' ')
    return fail(why, std::string("must be ") + what +
                         " as the tracker shows it, at most 255 characters and without spaces at "
                         "either end, got \"" +
                         v + "\"");
  return true;
}

bool transitionName(const std::string& v, std::string* why) {
  return shownName(v, "a transition's name", why);
}

bool issueTypeName(const std::string& v, std::string* why) {
  return shownName(v, "an issue type's name", why);
}

bool componentName(const std::string& v, std::string* why) {
  return shownName(v, "a component's name", why);
}

// A project's key as the tracker makes them: written into every issue and into the search's
// JQL, so it holds nothing that could end either.
bool projectKey(const std::string& v, std::string* why) {
  bool ok = v.size() >= 2 && v.size() <= 255 && std::isupper(static_cast<unsigned char>(v[0]));
  for (unsigned char c : v) ok = ok && (std::isupper(c) || std::isdigit(c) || c == '_');
  if (!ok)
    return fail(why,
                "must be a project key: a capital letter, then capitals, digits or _ (such as "
                "ACME or TESKAL_2), got \"" +
                    v + "\"");
  return true;
}

std::string trimmed(const std::string& s) {
  const std::size_t from = s.find_first_not_of(' ');
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(' ') - from + 1);
}

// The pieces of a comma-separated list, each without the spaces around it.
std::vector<std::string> commaList(const std::string& v) {
  std::vector<std::string> items;
  for (std::size_t from = 0;;) {
    const std::size_t comma = v.find(',', from);
    items.push_back(trimmed(v.substr(from, comma == std::string::npos ? comma : comma - from)));
    if (comma == std::string::npos) return items;
    from = comma + 1;
  }
}

const char* const kSummaryPlaceholders[] = {"scan_date", "checker", "severity", "file",
                                            "line",      "message", "author"};

std::string placeholderList() {
  std::string list;
  for (const char* name : kSummaryPlaceholders)
    list += (list.empty() ? "{" : " {") + std::string(name) + "}";
  return list;
}

// JIRA_SUMMARY: every "{" opens one of the placeholders; "}" alone is text.
bool parseSummary(const std::string& v, std::vector<SummaryPiece>* pieces, std::string* why) {
  pieces->clear();
  std::string text;
  for (std::size_t at = 0; at < v.size();) {
    if (v[at] != '{') {
      text += v[at++];
      continue;
    }
    const std::size_t close = v.find('}', at);
    if (close == std::string::npos)
      return fail(why, "a { opens no placeholder in \"" + v + "\"; the placeholders are " +
                           placeholderList());
    const std::string name = v.substr(at + 1, close - at - 1);
    bool known = false;
    for (const char* p : kSummaryPlaceholders) known = known || name == p;
    if (!known)
      return fail(why, "unknown placeholder {" + name + "} in \"" + v +
                           "\"; the placeholders are " + placeholderList());
    if (!text.empty()) pieces->push_back({false, text});
    text.clear();
    pieces->push_back({true, name});
    at = close + 1;
  }
  if (!text.empty()) pieces->push_back({false, text});
  return true;
}

bool summaryValue(const std::string& v, std::string* why) {
  std::vector<SummaryPiece> pieces;
  return parseSummary(v, &pieces, why);
}

// The severities Cppcheck gives its defects.
const char* const kSeverities[] = {"error",       "warning",     "style",
                                   "performance", "portability", "information"};

// JIRA_PRIORITY_BY_SEVERITY: SEVERITY=PRIORITY pairs, comma-separated, each severity once.
bool parsePriorities(const std::string& v, std::map<std::string, std::string>* bySeverity,
                     std::string* why) {
  bySeverity->clear();
  for (const std::string& pair : commaList(v)) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || pair.find('=', eq + 1) != std::string::npos)
      return fail(why,
                  "must be SEVERITY=PRIORITY pairs separated by commas, such as "
                  "error=High,warning=Medium,style=Low, got \"" +
                      v + "\"");
    const std::string severity = trimmed(pair.substr(0, eq));
    const std::string priority = trimmed(pair.substr(eq + 1));
    bool known = false;
    std::string all;
    for (const char* s : kSeverities) {
      known = known || severity == s;
      all += (all.empty() ? "" : ", ") + std::string(s);
    }
    if (!known)
      return fail(why, "unknown severity \"" + severity + "\"; Cppcheck's severities are " + all);
    if (bySeverity->count(severity) != 0)
      return fail(why, "severity " + severity + " is given twice in \"" + v + "\"");
    if (!shownName(priority, "a priority's name", why)) return false;
    (*bySeverity)[severity] = priority;
  }
  return true;
}

bool prioritiesValue(const std::string& v, std::string* why) {
  std::map<std::string, std::string> bySeverity;
  return parsePriorities(v, &bySeverity, why);
}

// JIRA_LABELS: tracker labels (no white space, 1 to 255 characters), comma-separated. The
// pipeline's own labels are not among them: the sender takes those out of every body it reads
// back, to learn an issue's identity.
bool parseLabels(const std::string& v, std::vector<std::string>* labels, std::string* why) {
  labels->clear();
  for (const std::string& label : commaList(v)) {
    if (label.empty() || label.find(' ') != std::string::npos ||
        trackerCut(label, 255).size() != label.size())
      return fail(why,
                  "must be labels separated by commas, each of 1 to 255 characters without "
                  "white space, got \"" +
                      v + "\"");
    std::string lower;
    for (unsigned char c : label) lower += static_cast<char>(std::tolower(c));
    const std::string prefix = kIdentityLabelPrefix;
    if (lower == kDefectLabel || lower.compare(0, prefix.size(), prefix) == 0)
      return fail(why, "the label " + label + " is the pipeline's own: " + kDefectLabel + " and " +
                           prefix + "<identity> mark the tickets it files");
    if (std::find(labels->begin(), labels->end(), label) == labels->end()) labels->push_back(label);
  }
  return true;
}

// JIRA_TRIAGE_RESOLUTIONS: resolutions by their names on the tracker, comma-separated, each
// once (the case ignored).
bool parseResolutions(const std::string& v, std::vector<std::string>* names, std::string* why) {
  const auto lower = [](std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  };
  names->clear();
  for (const std::string& name : commaList(v)) {
    if (!shownName(name, "a resolution's name", why))
      return fail(why,
                  "must be resolutions' names as the tracker shows them, separated by commas, "
                  "each of at most 255 characters, got \"" +
                      v + "\"");
    const bool twice = std::any_of(names->begin(), names->end(),
                                   [&](const std::string& n) { return lower(n) == lower(name); });
    if (!twice) names->push_back(name);
  }
  return true;
}

bool resolutionsValue(const std::string& v, std::string* why) {
  std::vector<std::string> names;
  return parseResolutions(v, &names, why);
}

bool offOrComment(const std::string& v, std::string* why) {
  if (v == "off" || v == "comment") return true;
  return fail(why, "must be off or comment, got \"" + v + "\"");
}

bool labelsValue(const std::string& v, std::string* why) {
  std::vector<std::string> labels;
  return parseLabels(v, &labels, why);
}

bool zeroOrOne(const std::string& v, std::string* why) {
  if (v == "0" || v == "1") return true;
  return fail(why, "must be 1 or unset, got \"" + v + "\"");
}

// A whole number from Min to Max.
template <int Min, int Max>
bool wholeNumber(const std::string& v, std::string* why) {
  // Nine digits fit a 32-bit long, so atol cannot overflow, and the largest Max in the table,
  // 100000000, has just nine. Leading zeros pass: "007" is 7.
  bool digits = v.size() <= 9;
  for (unsigned char c : v) digits = digits && std::isdigit(c);
  // -1 marks text that is not a number. It is refused by the range test as long as Min is not
  // negative, which holds for the rows in the table.
  const long n = digits ? std::atol(v.c_str()) : -1;
  if (n < Min || n > Max)
    return fail(why, "must be a whole number from " + std::to_string(Min) + " to " +
                         std::to_string(Max) + ", got \"" + v + "\"");
  return true;
}

// Keep README.md's settings table and runner/pipeline.conf.example in step: a test compares
// their names and defaults with these rows.
const std::vector<Setting> kSettings = {
    {"REPO_CLONE_URL", "https://git.orvex.example/orvex/teskal.git", "automate",
     "what git clone and git pull use; its last path component must be teskal.git", false,
     cloneUrl},
    {"GIT_HTTP_LOW_SPEED_LIMIT", "1000", "daily-run, automate (for git)",
     "bytes a second under which git over http(s) counts a transfer as stalled", false,
     wholeNumber<1, 100000000>},
    {"GIT_HTTP_LOW_SPEED_TIME", "60", "daily-run, automate (for git)",
     "seconds a transfer may stay stalled before git gives up", false, wholeNumber<1, 3600>},
    {"SSH_CONNECT_TIMEOUT", "30", "daily-run, automate (for git over ssh)",
     "seconds ssh waits for the server to connect and greet, and for an answer once connected",
     false, wholeNumber<1, 3600>},
    {"REPO_WEB_BASE", "https://git.orvex.example/orvex/teskal",
     "newlistpage, issuebatch, dashboard, sender",
     "the repository's web interface, no slash at the end", false, webAddress},
    {"LINK_REVISION", "tag", "newlistpage, issuebatch, dashboard, sender",
     "what the links into the repository point at: the release tag, or the commit scanned", false,
     tagOrCommit},
    {"DEFECT_LIST_SITE", "https://defects.orvex.example/", "issuebatch",
     "the site that publishes the full defect list", false, webAddress},
    {"SCAN_JOBS", "", "automate", "Cppcheck jobs: a number, or auto for the machine's cores", false,
     scanJobsValue},
    {"SCAN_BUILD_DIR", "", "automate", "a directory where Cppcheck keeps its analysis", false,
     anyValue},
    {"SCAN_PROJECT", "", "automate",
     "a compile database of the checkout (compile_commands.json as CMake exports it), relative to "
     "the checkout: Cppcheck scans the files it lists with their defines and include paths",
     false, checkCheckoutFile},
    {"SCAN_INCLUDE_PATHS", "", "automate",
     "folders of the checkout, colon-separated, where Cppcheck looks for included files (-I)",
     false, checkIncludePathList},
    {"SCAN_EXCLUDE", "", "automate",
     "sources and folders of the checkout, colon-separated, that Cppcheck leaves out (-i)", false,
     checkExcludeList},
    {"SCAN_LIBRARIES", "", "automate",
     "Cppcheck's library configurations, comma-separated names (--library=): posix, qt, ...", false,
     checkLibraryList},
    {"SCAN_SUPPRESSIONS_FILE", "", "automate",
     "a file of the checkout that lists suppressions (--suppressions-list=)", false,
     checkCheckoutFile},
    {"SCAN_OPTIONS", "", "automate",
     "further Cppcheck options, split on white space, each one argument; none that changes the "
     "report's format or where it goes",
     false, checkScanOptionWords},
    {"ANALYZER_CHANGE", "ticket", "ledger",
     "a day whose Cppcheck or scan options differ from the last committed scan's: ticket (every "
     "new defect gets its ticket, every fixed one its comment) or quiet (those on lines no commit "
     "of the day's window touched get none)",
     false, ticketOrQuiet},
    {"ASSIGN_BY", "file", "automate",
     "whose commit a new defect's date, author and mail come from: file (the last commit that "
     "touched its file) or window (the day's commit that brought its line, else as file)",
     false, fileOrWindow},
    {"GIT_MAILMAP", "", "automate, ledger",
     "1: authors' names and mails through the repository's .mailmap", false, zeroOrOne},
    {"LDAP_SERVER", "ldap.orvex.example", "lookupscript, peercheck, ledger",
     "host, host:port, or an ldap://, ldaps://, ldapi:// URI", false, ldapServer},
    {"LDAP_SEARCH_BASE", "ou=Users,dc=orvex,dc=example", "lookupscript, peercheck, ledger",
     "DN under which users are searched", false, noApostrophe},
    {"LDAP_BIND_DN", "", "lookupscript, peercheck, ledger",
     "DN to bind as; together with LDAP_BIND_PASSWORD_FILE", false, noApostrophe},
    {"LDAP_BIND_PASSWORD_FILE", "", "lookupscript, peercheck (ldapsearch -y)",
     "file whose whole content, without a line end, is the password", false, anyValue},
    {"LDAP_LOOKUP", "per-defect", "lookupscript",
     "per-defect: one ldapsearch run per new defect; per-author: one run that makes one search "
     "per distinct author (the same accounts, far fewer processes)",
     false, ldapLookup},
    {"LDAPNETWORK_TIMEOUT", "30", "daily-run, peercheck (for ldapsearch)",
     "seconds to wait for the directory to take a connection, per ldapsearch run", false,
     wholeNumber<1, 3600>},
    {"LDAPTIMEOUT", "30", "daily-run, peercheck (for ldapsearch), ledger",
     "seconds to wait for the directory's answer, per search", false, wholeNumber<1, 3600>},
    {"DEFAULT_ASSIGNEE", "", "issuebatch, accountmap, ledger",
     "the account for tickets whose author the directory does not know; empty: unassigned", false,
     accountName},
    {"JIRA_PROJECT_KEY", "ORVEXSQ", "issuebatch, sender, peercheck",
     "the tracker project every ticket is created in, and the one the sender searches", false,
     projectKey},
    {"JIRA_ISSUE_TYPE", "Bug", "issuebatch",
     "every ticket's issue type, by its name on the tracker", false, issueTypeName},
    {"JIRA_SUMMARY", "Cppcheck Scan Report:{scan_date}", "issuebatch",
     "every ticket's summary: text with the placeholders {scan_date} {checker} {severity} {file} "
     "{line} {message} {author}, cut to 255 characters",
     false, summaryValue},
    {"JIRA_PRIORITY_BY_SEVERITY", "", "issuebatch",
     "a ticket's priority by its defect's severity: SEVERITY=PRIORITY pairs, comma-separated; "
     "none for a severity not named",
     false, prioritiesValue},
    {"JIRA_COMPONENT", "", "issuebatch", "the component every ticket is filed under", false,
     componentName},
    {"JIRA_LABELS", "", "issuebatch",
     "the team's own labels for every ticket, comma-separated, beside the pipeline's", false,
     labelsValue},
    {"JIRA_BASE_URL", "", "sender, peercheck, dashboard", "the tracker, http(s)://host[/context]",
     false, jiraBaseUrl},
    {"JIRA_AUTH", "bearer", "sender, peercheck", "bearer (personal access token) or basic", false,
     jiraAuth},
    {"JIRA_USER", "", "sender, peercheck", "user name for basic", false, jiraUser},
    {"JIRA_TOKEN_FILE", "", "sender, peercheck", "file whose first line is the token or password",
     false, anyValue},
    {"JIRA_TOKEN", "", "sender, peercheck", "the token itself, when there is no file", true,
     anyValue},
    {"JIRA_BATCH_SIZE", "50", "sender", "issues per request", false, wholeNumber<1, 50>},
    {"JIRA_CONNECT_TIMEOUT", "10", "sender, peercheck", "seconds to wait for a connection", false,
     wholeNumber<1, 600>},
    {"JIRA_MAX_TIME", "120", "sender, peercheck", "seconds one request may take in all", false,
     wholeNumber<1, 3600>},
    {"JIRA_RETRIES", "3", "sender, peercheck",
     "further attempts at a chunk after no connection, a 503, or an unclear answer", false,
     wholeNumber<0, 10>},
    {"JIRA_RETRY_DELAY", "2", "sender, peercheck",
     "seconds before the first retry, doubled each time", false, wholeNumber<0, 600>},
    {"JIRA_INDEX_LAG", "30", "sender",
     "seconds the tracker's search may lag behind creation: after an unclear answer the sender "
     "waits this long before it looks for the issues by label",
     false, wholeNumber<0, 3600>},
    {"JIRA_ON_FIXED", "off", "ledger, sender, daily-run",
     "what a fixed defect does to its ticket: off, comment, or resolve (the comment, then the "
     "resolve transition); not off also gives a defect that comes back its old ticket",
     false, onFixed},
    {"JIRA_RESOLVE_TRANSITION", "Done", "sender",
     "the transition that resolves a fixed defect's ticket (JIRA_ON_FIXED=resolve)", false,
     transitionName},
    {"JIRA_REOPEN_TRANSITION", "Reopen", "sender",
     "the transition that reopens the ticket of a defect that comes back (JIRA_ON_FIXED=resolve)",
     false, transitionName},
    {"REOPEN_DAYS", "30", "ledger",
     "days after its fix within which a defect that comes back takes up its old ticket; 0: never",
     false, wholeNumber<0, 3650>},
    {"JIRA_TRIAGE_RESOLUTIONS", "Won't Fix,Won't Do,Not a Bug,False Positive,Duplicate", "sender",
     "the resolutions, comma-separated (case ignored), by which a person who resolves a ticket "
     "decides that its defect stays: triaged, it gets no comment, transition or new ticket",
     false, resolutionsValue},
    {"JIRA_ON_STILL_OPEN", "off", "sender, ledger",
     "what a ticket a person closed otherwise while the scan still finds its defect gets: off "
     "(nothing) or comment (one comment, never repeated)",
     false, offOrComment},
    {"JIRA_OUTBOX_ONLY", "", "sender", "1: deliver only what waits in outbox/", false, zeroOrOne},
    {"STEP_TIMEOUT", "3600", "daily-run",
     "seconds a step may run before the runner ends it and fails the day", false,
     wholeNumber<1, 86400>},
    {"PIPELINE_BIN", "", "daily-run", "where the programs are", false, anyValue},
};

// What the last loadSettings read from the file.
std::vector<FileSetting> gFile;

// The pointer goes into gFile and is good until gFile is next changed, so use it at once and do
// not keep it across a loadSettings.
const FileSetting* fromFile(const std::string& name) {
  for (const FileSetting& f : gFile)
    if (f.name == name) return &f;
  return nullptr;
}

// An empty variable counts as unset. Exporting JIRA_USER="" therefore does not blank the value
// from the file; the file's value stays in force.
const char* fromEnvironment(const char* name) {
  const char* env = std::getenv(name);
  return env != nullptr && *env != '\0' ? env : nullptr;
}

// The row's check, preceded by the one rule every value keeps: no control characters (the
// values go into files of lines, shell scripts and HTTP headers). "NAME: reason" on refusal.
bool checkValue(const Setting& s, const std::string& value, std::string* err) {
  std::string why;
  bool ok = true;
  for (unsigned char c : value)
    if (c < ' ' || c == 0x7f) ok = fail(&why, "must not hold control characters");
  if (ok) ok = s.check(value, &why);
  if (ok) return true;
  // No message shows a secret: its only rule is the one above, which names no value.
  // The sender's settings keep the wording its messages always had ("JIRA_AUTH must be ...");
  // every other refusal reads "NAME: reason".
  const bool senderWording =
      std::string(s.name).compare(0, 5, "JIRA_") == 0 && why.compare(0, 5, "must ") == 0;
  *err = senderWording ? std::string(s.name) + " " + why : settingRefusal(s.name, why);
  return false;
}

// The value in force, into *value once it passed its check; unset values always pass.
bool checked(const char* name, std::string* value, std::string* err) {
  const std::string v = settingValue(name);
  const Setting* s = findSetting(name);
  // An empty value is unset and skips the check, which is why the checks may look at the first
  // character. An unknown name yields an empty value too and passes. On refusal *value stays as it
  // was.
  if (!v.empty() && s != nullptr && !checkValue(*s, v, err)) return false;
  *value = v;
  return true;
}

// Optimal string alignment distance, the case of letters ignored.
std::size_t distance(const std::string& a, const std::string& b) {
  // toupper takes an int that must fit an unsigned char; the casts keep bytes above 0x7f from
  // arriving as negative numbers.
  const auto same = [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  };
  // d[i][j] is the number of edits that turn the first i characters of a into the first j of b.
  // The extra row and column stand for the empty prefixes.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Reaching an empty string takes i deletions; the next line is the same for j insertions.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      // The three ways to get here: delete a character of a, insert one of b, or put one in place
      // of the other, which is free when they match.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours swapped count as one edit instead of two. For JIRA_UESR against JIRA_USER,
      // at i = j = 8 the letters E and S are crossed, so d[8][8] becomes d[6][6] + 1 = 1, and the
      // final R adds nothing.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The cast is needed because isspace is undefined for negative values other than EOF.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// With capitalsOnly false, small letters pass too. readConfFile uses that first, so that a key in
// the wrong case gets as far as the suggestion of a name.
bool isName(const std::string& key, bool capitalsOnly) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key[0]))) return false;
  for (unsigned char c : key) {
    const bool letter = capitalsOnly ? std::isupper(c) : std::isalpha(c);
    if (!letter && !std::isdigit(c) && c != '_') return false;
  }
  return true;
}

// Reads ./pipeline.conf into gFile. Lines: KEY=VALUE, blank, or # comment; white space around
// a line and a CR before its end are dropped; one pair of surrounding "..." or '...' comes off
// the value; nothing is expanded. A UTF-8 byte order mark at the start (what some editors on
// other systems write) is read as the UTF-8 it announces: it is no part of the first line. A
// missing file sets nothing.
bool readConfFile(std::string* err) {
  struct stat st {};
  if (::stat(kConfFile, &st) != 0 && errno == ENOENT) return true;
  std::string text;
  if (!readFile(kConfFile, &text, err)) return false;
  static const char kByteOrderMark[] = "\xef\xbb\xbf";
  std::size_t from = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  int number = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    from = end + 1;
    ++number;
    const std::string where = std::string(kConfFile) + " line " + std::to_string(number) + ": ";
    while (!line.empty() && isSpace(line.back())) line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && isSpace(line[start])) ++start;
    line.erase(0, start);
    if (line.empty() || line[0] == '#') continue;

    const std::size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    if (key.compare(0, 3, kByteOrderMark) == 0) {
      // One that is not at the start (two files put together): named, as nobody sees it.
      *err = where + "a UTF-8 byte order mark (U+FEFF, invisible in most editors) before " +
             key.substr(3) + (eq == std::string::npos ? "" : "=...") + "; remove it";
      return false;
    }
    if (eq == std::string::npos || !isName(key, false)) {
      // Only the part before "=" is shown: the value may be a secret.
      *err = where + "not a KEY=VALUE setting (KEY in capitals, digits and _): " +
             (eq == std::string::npos ? key : key + "=...");
      return false;
    }
    if (findSetting(key) == nullptr || !isName(key, true)) {
      const std::string near = nearestSetting(key);
      *err = where + settingRefusal(key, "unknown setting; ") +
             (near.empty() ? "pipeline.conf holds only the pipeline's settings (see "
                             "pipeline.conf.example)"
                           : "did you mean " + near + "?");
      return false;
    }
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);

    auto it = std::find_if(gFile.begin(), gFile.end(),
                           [&](const FileSetting& f) { return f.name == key; });
    if (value.empty()) {
      // An empty value counts as unset, also over an earlier line.
      if (it != gFile.end()) gFile.erase(it);
      continue;
    }
    if (it == gFile.end()) {
      gFile.push_back({key, value, number});
    } else {
      it->value = value;
      it->line = number;
    }
  }
  return true;
}

}  // namespace

const std::vector<Setting>& settingsTable() { return kSettings; }

std::string settingRefusal(const std::string& name, const std::string& reason) {
  return name + ": " + reason;
}

std::string refusedSetting(const std::string& said) {
  std::string found;
  for (std::size_t from = 0; from < said.size();) {
    std::size_t end = said.find('\n', from);
    if (end == std::string::npos) end = said.size();
    const std::string line = said.substr(from, end - from);
    from = end + 1;
    // PROGRAM: (a lower-case name), then perhaps the file's line, then NAME and ": " or " ".
    std::size_t at = 0;
    while (at < line.size() && std::islower(static_cast<unsigned char>(line[at]))) ++at;
    if (at == 0 || line.compare(at, 2, ": ") != 0) continue;
    at += 2;
    const std::string inFile = std::string(kConfFile) + " line ";
    bool fromFile = false;
    if (line.compare(at, inFile.size(), inFile) == 0) {
      std::size_t digits = at + inFile.size();
      while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
        ++digits;
      if (digits == at + inFile.size() || line.compare(digits, 2, ": ") != 0) continue;
      at = digits + 2;
      fromFile = true;
    }
    std::size_t stop = at;
    while (stop < line.size() &&
           (std::isupper(static_cast<unsigned char>(line[stop])) ||
            std::isdigit(static_cast<unsigned char>(line[stop])) || line[stop] == '_'))
      ++stop;
    const std::string name = line.substr(at, stop - at);
    if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0])) || stop >= line.size() ||
        (line[stop] != ':' && line[stop] != ' '))
      continue;
    if (fromFile || findSetting(name) != nullptr) found = name;
  }
  return found;
}

// Returns a pointer into the constant table, or null for a name that is not in it. The case of
// letters counts.
const Setting* findSetting(const std::string& name) {
  for (const Setting& s : kSettings)
    if (name == s.name) return &s;
  return nullptr;
}

std::string nearestSetting(const std::string& name) {
  // Close enough to be a slip of the fingers, not merely another name of similar length.
  const std::size_t limit = std::max<std::size_t>(2, name.size() / 4);
  // Empty until a row comes close enough, and an empty result tells the caller there is nothing to
  // suggest.
  std::string best;
  // One above the limit, so that the strict comparison below accepts distances up to the limit
  // itself. A 9-letter name has limit 2, a 16-letter one 4. On a tie the earlier row of the table
  // stays.
  std::size_t bestDistance = limit + 1;
  for (const Setting& s : kSettings) {
    const std::size_t d = distance(name, s.name);
    if (d < bestDistance) {
      best = s.name;
      bestDistance = d;
    }
  }
  return best;
}

bool loadSettings(std::string* err) {
  // Without this, a second load would keep settings whose lines have since left the file.
  gFile.clear();
  bool ok = readConfFile(err);
  for (std::size_t i = 0; ok && i < kSettings.size(); ++i) {
    const Setting& s = kSettings[i];
    // Checks the value in force, whatever its source: a bad line in the file goes unnoticed while
    // an environment variable overrides it, and a bad variable is refused even when the file is
    // fine.
    const std::string value = settingValue(s.name);
    if (value.empty() || checkValue(s, value, err)) continue;
    // Puts the file and line in front of the reason already in *err. fromFile cannot give null
    // here, since kFile means it has just found the name.
    if (settingSource(s.name) == SettingSource::kFile)
      *err =
          std::string(kConfFile) + " line " + std::to_string(fromFile(s.name)->line) + ": " + *err;
    ok = false;
  }
  // The two results are thrown away; the call is there for the rule that ties the two bind
  // settings together, which no single row can check. It must run while gFile is still filled.
  std::string dn, file;
  ok = ok && ldapBind(&dn, &file, err);
  // A refused file counts for nothing, not even for a caller that goes on regardless.
  if (!ok) gFile.clear();
  return ok;
}

// Asks in the same order as settingValue; the two must agree, or loadSettings would blame the
// wrong source. A name not in the table also gives kDefault.
SettingSource settingSource(const char* name) {
  if (fromEnvironment(name) != nullptr) return SettingSource::kEnvironment;
  if (fromFile(name) != nullptr) return SettingSource::kFile;
  return SettingSource::kDefault;
}

std::string settingValue(const char* name) {
  const Setting* s = findSetting(name);
  if (s == nullptr) return "";
  // The text is copied into the returned string, so a later change of the environment does not
  // touch it.
  if (const char* env = fromEnvironment(name)) return env;
  if (const FileSetting* f = fromFile(name)) return f->value;
  return s->defaultValue;
}

// A reference to the live list, not a copy: the next loadSettings empties and refills it.
const std::vector<FileSetting>& fileSettings() { return gFile; }

bool repoCloneUrl(std::string* value, std::string* err) {
  return checked("REPO_CLONE_URL", value, err);
}

bool repoWebBase(std::string* value, std::string* err) {
  std::string v;
  if (!checked("REPO_WEB_BASE", &v, err)) return false;
  while (v.size() > 8 && v.back() == '/') v.pop_back();
  *value = v;
  return true;
}

bool defectListSite(std::string* value, std::string* err) {
  // Passed on as written: unlike repoWebBase, a slash at the end stays.
  return checked("DEFECT_LIST_SITE", value, err);
}

bool ldapServerUri(std::string* value, std::string* err) {
  std::string v;
  if (!checked("LDAP_SERVER", &v, err)) return false;
  const bool uri =
      startsWith(v, "ldap://") || startsWith(v, "ldaps://") || startsWith(v, "ldapi://");
  *value = uri ? v : "ldap://" + v;
  return true;
}

bool ldapSearchBase(std::string* value, std::string* err) {
  return checked("LDAP_SEARCH_BASE", value, err);
}

bool ldapBind(std::string* dn, std::string* passwordFile, std::string* err) {
  std::string d, f;
  if (!checked("LDAP_BIND_DN", &d, err) || !checked("LDAP_BIND_PASSWORD_FILE", &f, err))
    return false;
  // True when exactly one of the two is empty. The message then starts with the name of the one to
  // be filled in. Both empty is valid and returns two empty strings.
  if (d.empty() != f.empty()) {
    *err = std::string(d.empty() ? "LDAP_BIND_DN" : "LDAP_BIND_PASSWORD_FILE") +
           ": LDAP_BIND_DN and LDAP_BIND_PASSWORD_FILE go together; set both or neither";
    return false;
  }
  *dn = d;
  *passwordFile = f;
  return true;
}

bool defaultAssignee(std::string* value, std::string* err) {
  return checked("DEFAULT_ASSIGNEE", value, err);
}

// Gives 0 when the setting is unset, otherwise a count of at least 1.
bool scanJobs(int* jobs, std::string* err) {
  std::string v;
  if (!checked("SCAN_JOBS", &v, err)) return false;
  if (v.empty()) {
    *jobs = 0;
  } else if (v == "auto") {
    // sysconf gives -1 when it cannot tell the number of processors online; one job is used then.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    *jobs = n > 0 ? static_cast<int>(n) : 1;
  } else {
    *jobs = std::atoi(v.c_str());
  }
  return true;
}

// Whether the directory exists is not looked at here; an empty result means the setting is unset.
bool scanBuildDir(std::string* dir, std::string* err) {
  return checked("SCAN_BUILD_DIR", dir, err);
}

bool jiraSummary(std::vector<SummaryPiece>* pieces, std::string* err) {
  std::string v, why;
  if (!checked("JIRA_SUMMARY", &v, err)) return false;
  return parseSummary(v, pieces, &why);
}

bool jiraPriorities(std::map<std::string, std::string>* bySeverity, std::string* err) {
  std::string v, why;
  if (!checked("JIRA_PRIORITY_BY_SEVERITY", &v, err)) return false;
  bySeverity->clear();
  return v.empty() || parsePriorities(v, bySeverity, &why);
}

bool jiraTriageResolutions(std::vector<std::string>* names, std::string* err) {
  std::string v, why;
  if (!checked("JIRA_TRIAGE_RESOLUTIONS", &v, err)) return false;
  return parseResolutions(v, names, &why);
}

bool jiraLabels(std::vector<std::string>* labels, std::string* err) {
  std::string v, why;
  if (!checked("JIRA_LABELS", &v, err)) return false;
  labels->clear();
  return v.empty() || parseLabels(v, labels, &why);
}
