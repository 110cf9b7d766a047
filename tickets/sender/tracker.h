// The sender's door to the tracker: one HTTP exchange behind an interface, and what the sender
// makes of an attempt and of the bulk call's answer. Kept apart from the transport so that
// every kind of answer can be tried without a network.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string path;    // below the base address, e.g. "/rest/api/2/issue/bulk"
  std::string body;    // JSON; empty for none
};

struct HttpResult {
  bool complete = false;   // a whole answer came back
  long status = 0;         // HTTP status; 0 when not even a status line came back
  std::string body;        // what came back of the answer
  bool sentWhole = false;  // every byte of the request went out
  std::string error;       // why the answer is not complete
  // The address itself cannot work, so no attempt will: a host name that does not resolve, a
  // scheme or address the transport refuses, a TLS handshake or certificate that fails.
  bool badAddress = false;
  std::string location;  // where a redirect (3xx) points
};

class TrackerClient {
 public:
  virtual ~TrackerClient() = default;
  virtual HttpResult exchange(const HttpRequest& request) = 0;
};

enum class Attempt {
  kAnswered,  // a final answer for this run (2xx, 3xx, 4xx)
  kRetry,     // certainly nothing was acted on (no connection, the request not sent whole, a
              // 503): worth another attempt as it is
  kUnclear,   // the tracker may have acted on it: any other 5xx (a gateway that gave up while
              // the tracker went on, an error after some elements were created), or a request
              // that went out whole without a complete answer. The tracker does not
              // deduplicate, so it is never sent again blindly: its issues are looked for first
};

// Judges one attempt; *why gets the reason for kRetry and kUnclear.
Attempt judgeAttempt(const HttpResult& result, std::string* why);

// One element of a chunk after the bulk call's answer.
struct ElementOutcome {
  std::size_t index = 0;  // into the chunk's issueUpdates
  bool created = false;
  std::string text;  // the new issue's key, or why it was not created
};

struct BulkReply {
  // The tracker takes no requests from us now (credentials, address, an unexpected status):
  // the chunk is kept whole and nothing more is sent in this run. `message` says why.
  bool stop = false;
  std::string message;
  std::vector<ElementOutcome> elements;  // otherwise one per element, by index
};

// Whether `body` is the bulk call's answer: an object with an issues or an errors list. A 2xx
// that is not (a proxy's page, a body cut or mangled) says the tracker took the request and not
// what it created: the sender judges it unclear, like a 504, and looks for its issues by label.
bool isBulkAnswer(const std::string& body);

// Reads a final answer of POST /rest/api/2/issue/bulk for a chunk of `count` issues: a 2xx that
// isBulkAnswer(), or any other status.
BulkReply readBulkReply(long status, const std::string& body, std::size_t count,
                        const std::string& baseUrl);

// ---- lists in pages: the search, an issue's comments ------------------------------------------

// The tracker answers a list a page at a time, from startAt 0 up to its total. Behind a proxy
// paging can misbehave (a startAt ignored, a total that lies), and a reader that believed it
// would ask forever. A Paging follows one list and ends it at the first page that does not page
// as asked: its answer's startAt is not the one asked (or missing), it brings no item not seen
// before while the total says there are more, or the list runs past `maxPages` pages. Such a
// list is unusable: its reader takes nothing from it, keeps what it was about, and sends
// nothing blindly.
class Paging {
 public:
  enum class Next {
    kMore,      // ask for the page at startAt()
    kDone,      // the list is complete
    kUnusable,  // the list does not page as asked: why() says how
  };
  explicit Paging(std::size_t maxPages) : maxPages_(maxPages) {}
  // Where the next page starts: 0, then after every item of the pages taken.
  std::size_t startAt() const { return startAt_; }
  // One page's answer: the startAt it says (`hasStartAt` false when it says none), the total it
  // says, and an id for each item on it (an issue's key, a comment's id).
  Next take(bool hasStartAt, std::size_t answeredStartAt, std::size_t total,
            const std::vector<std::string>& ids);
  const std::string& why() const { return why_; }

 private:
  std::size_t maxPages_;
  std::size_t pages_ = 0;
  std::size_t startAt_ = 0;
  std::set<std::string> seen_;
  std::string why_;
};

// The search for tickets by label in the projects they were made in: POST /rest/api/2/search,
// one page of
//   project = "ACME" AND labels in ("teskal-defect-...", ...) ORDER BY key ASC
// (project in ("ACME", "OLD") for several) asking for the labels only.
extern const char kSearchPath[];
std::string searchBody(const std::vector<std::string>& projects,
                       const std::vector<std::string>& labels, std::size_t startAt,
                       std::size_t maxResults);

struct FoundIssue {
  std::string key;
  std::vector<std::string> labels;
};

struct SearchPage {
  bool ok = false;
  std::string message;  // why not, when !ok
  bool hasStartAt = false;
  std::size_t startAt = 0;  // where the answer says its page starts
  std::size_t total = 0;
  std::vector<std::string> ids;  // every issue on this page, readable or not (for Paging)
  std::vector<FoundIssue> issues;
};

// Reads a final answer (a status below 500) of the search. An answer whose issues come without
// the labels asked for (fields.labels) is not ok: it cannot say which labels have a ticket, and
// must never be taken for "none there".
SearchPage readSearchPage(long status, const std::string& body, const std::string& baseUrl);

// The read-back of every ticket's state: POST /rest/api/2/search, one page of
//   project in ("ACME", "OLD") AND labels = "teskal-defect" ORDER BY key ASC
// (project = "ACME" for one) asking for the status and the resolution.
std::string stateSearchBody(const std::vector<std::string>& projects, std::size_t startAt,
                            std::size_t maxResults);

struct IssueState {
  std::string key;
  std::string status;      // its name
  std::string category;    // its statusCategory key; "" when the answer gives none
  std::string resolution;  // its name; "" for none (null)
};

struct StatePage {
  bool ok = false;
  std::string message;         // why not, when !ok
  std::string unknownProject;  // of those asked, the one a 400 says does not exist (or is not
                               // visible), when that is why
  bool hasStartAt = false;
  std::size_t startAt = 0;
  std::size_t total = 0;
  std::vector<std::string> ids;  // every issue on this page (for Paging)
  std::vector<IssueState> issues;
};

// Reads a final answer (a status below 500) of the read-back for `projects`. An answer whose
// issues come without the status or the resolution asked for is not ok: it cannot tell what a
// person decided.
StatePage readStatePage(long status, const std::string& body, const std::string& baseUrl,
                        const std::vector<std::string>& projects);

// ---- what becomes of a ticket later: comments, status, transitions -----------------------------

// The address of an issue's call: /rest/api/2/issue/KEY[/what], the key percent-encoded.
std::string issuePath(const std::string& key, const std::string& what = "");

// {"body": text}: a comment's request body.
std::string commentBody(const std::string& text);

// A reply that is the tracker's error collection ({"errorMessages":[..],"errors":{..}}), and its
// messages in one line ("" when there are none). A 404 with one means the issue is not there
// (deleted, moved, or hidden from us); a 404 without one is no answer of the tracker's (a
// wrong JIRA_BASE_URL).
bool isErrorCollection(const std::string& body);
std::string errorText(const std::string& body);

// One page of GET /rest/api/2/issue/KEY/comment.
struct CommentPage {
  bool ok = false;  // the reply is a page of comments
  bool hasStartAt = false;
  std::size_t startAt = 0;
  std::size_t total = 0;
  std::vector<std::string> ids;  // each comment's id (its body when it has none), for Paging
  std::vector<std::string> bodies;
};
CommentPage readCommentPage(const std::string& body);

// GET /rest/api/2/project/KEY: whether the account sees the project. A 404 for an issue means
// it is gone only while the project (or another known issue) still answers 200; when the project
// answers 404 too, the account cannot see it (a lost Browse permission looks the same as a
// deleted issue).
std::string projectPath(const std::string& key);

// The project of an issue key (ACME-12: ACME); `fallback` for a key without one.
std::string issueProject(const std::string& key, const std::string& fallback);

// The status of GET /rest/api/2/issue/KEY?fields=status.
struct IssueStatus {
  bool ok = false;
  std::string name;
  std::string category;  // its statusCategory key: "new", "indeterminate", "done"
};
IssueStatus readIssueStatus(const std::string& body);

// The transitions of GET /rest/api/2/issue/KEY/transitions: those the workflow offers from the
// issue's status now.
struct Transition {
  std::string id;
  std::string name;
  std::string to;          // the status it leads to
  std::string toCategory;  // that status's category key, when the answer gives it
};
struct TransitionList {
  bool ok = false;
  std::vector<Transition> transitions;
};
TransitionList readTransitions(const std::string& body);

// {"transition":{"id":ID}}: the body of the POST that performs a transition.
std::string transitionBody(const std::string& id);
