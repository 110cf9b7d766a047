/*
 * Checks the two services a run depends on, an LDAP directory and an issue tracker, and turns each
 * outcome into a Verdict with a status, a cause, a fix and the peer's own words. Running a check
 * is kept apart from judging it: the judge functions work on an exit status and output, or on an
 * HTTP answer, and do no I/O themselves. The directory side runs one ldapsearch command through
 * the shell. The tracker side makes up to two GETs through a retry policy, first for the account
 * and then for the project, and the second is made only when the first was judged fine, since its
 * messages name the account.
 */
#include "peer_check.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <utility>

#include "payload.h"
#include "process.h"
#include "secret_file.h"
#include "settings.h"

namespace {

// Splits at '\n' and drops one '\r' before it, so "a\r\n\nb\n" gives "a", "" and "b". A final
// newline adds no empty line, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    from = end + 1;
  }
  return out;
}

// compare() clamps the length to what s has, so an s shorter than the prefix compares unequal and
// needs no check of its own.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  // The size test must come first: with a longer suffix the unsigned subtraction would wrap round
  // and compare() would throw std::out_of_range.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Verdict wrong(const std::string& cause, const std::string& fix) {
  Verdict v;
  v.status = kWrongSetting;
  v.cause = cause;
  v.fix = fix;
  return v;
}

Verdict down(const std::string& cause, const std::string& fix) {
  Verdict v = wrong(cause, fix);
  v.status = kPeerDown;
  return v;
}

}  // namespace

// ---- the directory -----------------------------------------------------------------------------

std::string baseSearchCommand(const DirectoryCheck& d) {
  // A base search reads just the entry itself, and the attribute list 1.1 asks for no attributes,
  // so a hit comes back as little more than its dn: line. 2>&1 puts the tool's error messages into
  // the same output, where judgeBaseSearch collects them.
  return ldapsearchCommand(d.access) + " -b " + shellQuote(d.access.base) +
         " -s base '(objectClass=*)' 1.1 2>&1";
}

// Success takes both exit status 0 and a dn: line in the output. Status 0 without an entry is a
// setting to correct, and any other status is explained by ldapsearchMeaning. The remaining output
// lines go into `said` on failure alone.
Verdict judgeBaseSearch(int exitStatus, const std::string& output, const DirectoryCheck& d) {
  bool entry = false;
  std::vector<std::string> said;
  for (const std::string& line : lines(output)) {
    if (startsWith(line, "dn:")) entry = true;
    // The comments and the search's own lines say nothing the status does not.
    if (line.empty() || line[0] == '#' || startsWith(line, "dn:") || startsWith(line, "search:"))
      continue;
    said.push_back(line);
  }
  const std::string bind = d.access.bindDn.empty() ? "anonymously" : "as " + d.access.bindDn;
  Verdict v;
  if (exitStatus == 0 && entry) {
    v.found = "the directory at " + d.access.uri + " took the bind " + bind +
              " and holds LDAP_SEARCH_BASE " + d.access.base;
    return v;
  }
  if (exitStatus == 0) {
    // The bind worked here, yet no entry came back, so the message names both possible culprits:
    // the base DN and the rights of the account that searched.
    v = wrong("the directory shows no entry " + d.access.base + " to a search bound " + bind +
                  " (LDAP_SERVER " + d.server + ", LDAP_SEARCH_BASE " + d.access.base + ")",
              "set LDAP_SEARCH_BASE in pipeline.conf to the DN that holds the users, and "
              "LDAP_BIND_DN to an account that may read it");
  } else {
    const LdapsearchMeaning m = ldapsearchMeaning(exitStatus, d);
    v.status = m.status;
    v.cause = m.cause;
    v.fix = m.fix;
  }
  // Both failing branches meet here, so the prefix is written once. A password file turned down in
  // checkDirectory returns earlier and does not get it.
  v.cause = "the directory check failed: " + v.cause;
  v.said = said;
  return v;
}

Verdict checkDirectory(const DirectoryCheck& d) {
  std::string cause, fix;
  // The file is checked before the command is run, so a bad password file is reported under its
  // own setting and not as a failed bind. With no file configured the check is skipped.
  if (!d.access.passwordFile.empty() &&
      !secretFileUsable("LDAP_BIND_PASSWORD_FILE", d.access.passwordFile, &cause, &fix))
    return wrong(cause, fix);
  std::string output;
  const int status = execStatus(baseSearchCommand(d), &output);
  // 127 is the status a shell gives for a command it cannot find. A negative status from
  // execStatus is mapped to it, so the judge sees an ordinary nonzero exit status.
  return judgeBaseSearch(status < 0 ? 127 : status, output, d);
}

// ---- the tracker -------------------------------------------------------------------------------

const char kMyselfPath[] = "/rest/api/2/myself";

// Prepares the wording that the judges put into their messages. It names where the secret comes
// from, JIRA_TOKEN or the file's path, and not its value; the base address goes through
// withoutCredentials because it is repeated in nearly every message.
TrackerCheck trackerCheck(const SenderSettings& s, const std::string& tokenFile) {
  TrackerCheck t;
  t.base = withoutCredentials(s.baseUrl);
  t.project = s.projectKey;
  const std::string secret =
      tokenFile.empty() ? std::string("JIRA_TOKEN") : "JIRA_TOKEN_FILE " + tokenFile;
  if (s.basic) {
    t.credentials = "JIRA_AUTH=basic, JIRA_USER " + s.user + ", the password from " + secret;
    t.credentialsFix = "check JIRA_USER and the password in " + secret +
                       "; a tracker that takes no passwords over its REST API wants "
                       "JIRA_AUTH=bearer and a personal access token";
  } else {
    t.credentials = "JIRA_AUTH=bearer, the token from " + secret;
    const std::string token = "a valid personal access token of the pipeline's account";
    const std::string how =
        " (the tracker makes them under Profile, Personal Access Tokens; one that expired or "
        "was revoked must be made anew)";
    // The advice depends on where the token is read from: without a file it says to set one up,
    // with a file it says what to put into that file.
    t.credentialsFix = tokenFile.empty()
                           ? "set JIRA_TOKEN_FILE to a file (mode 600) that holds " + token + how
                           : "put " + token + " into " + tokenFile + how;
  }
  return t;
}

namespace {

// What the tracker said with an answer, in one line: its error collection's messages, a page's
// title, or the start of whatever else it was.
std::string answerText(const std::string& body) {
  if (isErrorCollection(body)) return errorText(body);
  const std::size_t title = body.find("<title>");
  if (title != std::string::npos) {
    const std::size_t end = body.find("</title>", title);
    if (end != std::string::npos) {
      // 7 is the length of "<title>", so the text runs from just behind the opening tag up to the
      // closing one.
      std::string text = oneLine(body.substr(title + 7, end - title - 7));
      // &amp; has to come last: "&amp;lt;" then ends as the literal "&lt;", while decoding it
      // first would make a "<" of it. Each replacement shortens the text, so the inner loop ends.
      for (const auto& [entity, c] : {std::pair<const char*, const char*>{"&#39;", "'"},
                                      {"&quot;", "\""},
                                      {"&lt;", "<"},
                                      {"&gt;", ">"},
                                      {"&amp;", "&"}})
        for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
          text.replace(at, std::strlen(entity), c);
      return text;
    }
  }
  // At most 120 bytes of an unknown body are quoted, and a body that comes out blank yields "",
  // which lets noteAnswer leave off the colon.
  const std::string start = oneLine(body.substr(0, 120));
  return start.find_first_not_of(' ') == std::string::npos ? "" : start;
}

// Looks at the first character that is not white space, so XML counts as well; an empty or blank
// body does not.
bool looksLikeHtml(const std::string& body) {
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string::npos && body[first] == '<';
}

// A JSON object whose member `name` is a non-empty string, into *value.
bool member(const std::string& body, const char* name, std::string* value) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
  // object, and so ends in false like the other mismatches. *value is written only on success.
  const Json answer = Json::parse(replaceBadUtf8(body), nullptr, false);
  if (!answer.is_object()) return false;
  const auto it = answer.find(name);
  if (it == answer.end() || !it->is_string() || it->get<std::string>().empty()) return false;
  *value = it->get<std::string>();
  return true;
}

std::string notTheTrackerFix() {
  return "set JIRA_BASE_URL in pipeline.conf to the tracker's address, with its context path "
         "if it has one (as in https://host/jira: what comes before /browse/ in a ticket's "
         "address)";
}

// Every answer that says the same whichever call it was to: a call given up after its
// attempts, a redirect, credentials refused, too many requests, any other 4xx. A 2xx and a 404
// are left to the caller: status kPeersFine.
Verdict judgeAnswer(const HttpResult& r, int attempts, const std::string& path,
                    const TrackerCheck& t) {
  // The tests below build on each other: a complete 5xx first, then calls without a complete
  // answer, and from there on r.status belongs to a complete answer. Integer division by 100 gives
  // the class, so 503 / 100 is 5.
  const std::string call = "GET " + t.base + path;
  const std::string status = std::to_string(r.status);
  const std::string tries =
      attempts > 1 ? " (" + std::to_string(attempts) + " attempts)" : std::string();
  Verdict v;
  if (r.complete && r.status / 100 == 5)
    return down("the tracker is failing: " + call + " answered HTTP " + status + tries,
                "nothing to mend in pipeline.conf: the next run does the day again; if the "
                "tracker stays down, tell its administrators");
  // Must stand before the general case of an incomplete call: a bad address is blamed on the
  // setting, whereas other failures to connect count as the peer being down.
  if (!r.complete && r.badAddress)
    return wrong("JIRA_BASE_URL " + t.base + " cannot work: " + call + ": " + r.error,
                 "set JIRA_BASE_URL in pipeline.conf to the tracker's address: a host name "
                 "this machine resolves, http:// or https:// as the server speaks, and a "
                 "certificate this machine trusts");
  if (!r.complete)
    return down("the tracker cannot be reached: " + call + ": " + r.error + tries,
                "check that the tracker runs and that this machine reaches it at " + t.base +
                    " (JIRA_BASE_URL); the next run does the day again");
  if (r.status / 100 == 2 || r.status == 404) return v;
  if (r.status / 100 == 3) {
    std::string fix = "set JIRA_BASE_URL in pipeline.conf to the address the tracker answers at";
    const std::string to = withoutCredentials(r.location);
    if (endsWith(to, path)) fix += " (" + to.substr(0, to.size() - path.size()) + ", it seems)";
    return wrong("JIRA_BASE_URL " + t.base + " is not the tracker's address: " + call +
                     " answered HTTP " + status +
                     (to.empty() ? std::string(", a redirect") : ", a redirect to " + to),
                 fix);
  }
  if (r.status == 401)
    return wrong("the tracker refused the credentials: " + call + " answered HTTP 401 (" +
                     t.credentials + ")",
                 t.credentialsFix);
  if (r.status == 403)
    return wrong(
        "the tracker refused the account: " + call + " answered HTTP 403 (" + t.credentials + ")",
        t.credentialsFix +
            "; a tracker that asks for a CAPTCHA after failed logins wants one login "
            "in a browser first");
  // Counts as the peer being down, not as a wrong setting. Without this case a 429 would fall
  // through to the last return and be blamed on JIRA_BASE_URL.
  if (r.status == 429)
    return down(
        "the tracker turned the request away: " + call + " answered HTTP 429 (too many requests)",
        "the next run does the day again; if it lasts, ask the tracker's "
        "administrators about its rate limit");
  return wrong("JIRA_BASE_URL " + t.base + " does not answer as the tracker: " + call +
                   " answered HTTP " + status,
               notTheTrackerFix());
}

// The answer's own words, for `said`: a final answer that is not a 2xx.
void noteAnswer(const HttpResult& r, const std::string& path, const TrackerCheck& t, Verdict* v) {
  // A 5xx is left out too, as is a call without a complete answer; failed attempts that the retry
  // policy reports get their lines in get().
  if (!r.complete || r.status / 100 == 2 || r.status / 100 == 5) return;
  const std::string text = answerText(r.body);
  v->said.push_back("GET " + t.base + path + ": HTTP " + std::to_string(r.status) +
                    (text.empty() ? "" : ": " + text));
}

// For answers judgeAnswer left open: a 404, or a 2xx whose body lacks what the caller looked for,
// such as a login page sent with HTTP 200.
Verdict notTheTracker(const HttpResult& r, const std::string& path, const TrackerCheck& t) {
  const std::string call = "GET " + t.base + path;
  if (r.status == 404)
    return wrong(
        "JIRA_BASE_URL " + t.base + " is not the tracker's address: " + call + " answered HTTP 404",
        notTheTrackerFix());
  return wrong("JIRA_BASE_URL " + t.base + " does not answer as the tracker: " + call +
                   " answered HTTP " + std::to_string(r.status) + " with " +
                   (looksLikeHtml(r.body) ? "a page" : "a reply") +
                   " that is not the tracker's (a proxy or a login page in between?)",
               notTheTrackerFix());
}

}  // namespace

// A 2xx alone does not pass: the body must also name the account. *account is set just in that
// case, and judgeProject needs it. `found` stays empty on success, as judgeProject writes the
// sentence covering both calls.
Verdict judgeMyself(const HttpResult& last, int attempts, const TrackerCheck& t,
                    std::string* account) {
  Verdict v = judgeAnswer(last, attempts, kMyselfPath, t);
  if (v.status == kPeersFine) {
    // Server and Data Center name the account; Cloud gives only its id.
    if (last.status / 100 == 2 &&
        (member(last.body, "name", account) || member(last.body, "accountId", account))) {
      return v;
    }
    v = notTheTracker(last, kMyselfPath, t);
  }
  noteAnswer(last, kMyselfPath, t, &v);
  return v;
}

// Expects the account name from a judgeMyself that went well. A 2xx must carry a "key" to count as
// the project; its name is added in brackets only if it differs from the key.
Verdict judgeProject(const HttpResult& last, int attempts, const TrackerCheck& t,
                     const std::string& account) {
  const std::string path = projectPath(t.project);
  Verdict v = judgeAnswer(last, attempts, path, t);
  if (v.status == kPeersFine) {
    std::string key, name;
    if (last.status / 100 == 2 && member(last.body, "key", &key)) {
      v.found = "the tracker at " + t.base + " took the credentials of " + account +
                " and holds the project " + key +
                (member(last.body, "name", &name) && name != key ? " (" + name + ")" : "");
      return v;
    }
    // The tracker's own 404 names the project: it is not there, or not for this account.
    if (last.status == 404 && isErrorCollection(last.body)) {
      v = wrong("the tracker has no project " + t.project + " that " + account + " may see: GET " +
                    t.base + path + " answered HTTP 404 (" + errorText(last.body) + ")",
                "set JIRA_PROJECT_KEY in pipeline.conf to the key of the project the tickets "
                "go to, as the tracker shows it; if that is " +
                    t.project + ", give " + account + " the Browse Projects permission in it");
    } else {
      // Reached by a 404 without the tracker's error collection, or a 2xx without a key. Something
      // else seems to have answered, so the address is blamed and not the project key.
      v = notTheTracker(last, path, t);
    }
  }
  noteAnswer(last, path, t, &v);
  return v;
}

namespace {

// The client's answers pass through, and the last one stays for the judging.
class Keeping : public TrackerClient {
 public:
  // Keeps the bare pointer without owning it, so the client must outlive this object.
  explicit Keeping(TrackerClient* client) : client_(client) {}
  HttpResult exchange(const HttpRequest& request) override {
    // Stored before it is returned, so the answer is still at hand when RetryingExchange gives up
    // and its read() returns false.
    last = client_->exchange(request);
    return last;
  }
  HttpResult last;

 private:
  TrackerClient* client_;
};

// One GET through the retry policy; the number of attempts it took into *attempts.
HttpResult get(RetryingExchange& exchange, Keeping& keeping, const std::string& path,
               const TrackerCheck& t, int* attempts, std::vector<std::string>* said) {
  HttpResult answer;
  *attempts = 1;
  // The callback keeps *attempts at the number of the attempt under way: a failure of attempt 1
  // that will be retried gives 2, and a final failure of attempt 3 stays 3. If no failure is
  // reported, the 1 set above holds.
  const bool answered = exchange.read({"GET", path, ""}, &answer, [&](const Failure& f) {
    *attempts = f.attempt + (f.last ? 0 : 1);
    said->push_back("GET " + t.base + path + ": attempt " + std::to_string(f.attempt) + ": " +
                    f.why +
                    (f.last ? "; giving up" : "; again in " + std::to_string(f.delay) + " s"));
  });
  // A read that gave up still has to be judged, so the last raw answer, with its status or error,
  // takes the place of `answer`.
  return answered ? answer : keeping.last;
}

}  // namespace

// `keeping` is declared before `exchange`, which is given a pointer to it, and so is destroyed
// after it.
Verdict checkTracker(TrackerClient* client, const RetryPolicy& policy, const TrackerCheck& t) {
  Keeping keeping(client);
  RetryingExchange exchange(&keeping, policy);
  std::vector<std::string> said;
  int attempts = 1;
  std::string account;
  HttpResult last = get(exchange, keeping, kMyselfPath, t, &attempts, &said);
  Verdict v = judgeMyself(last, attempts, t, &account);
  if (v.status == kPeersFine) {
    // get() sets `attempts` back to 1 for this call, while `said` goes on growing over both.
    last = get(exchange, keeping, projectPath(t.project), t, &attempts, &said);
    v = judgeProject(last, attempts, t, account);
  }
  // The attempts' lines come first and the judge's own words last, in the order things happened.
  // They are kept on success as well, so a check that passed after a retry still shows the failed
  // attempt.
  said.insert(said.end(), v.said.begin(), v.said.end());
  v.said = said;
  return v;
}
