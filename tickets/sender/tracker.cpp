/*
 * Builds the addresses and JSON bodies of the tracker's REST calls and turns its answers into
 * plain structs; nothing here sends a request. Answers are parsed without exceptions, so a body
 * that is not JSON fails the shape checks and leaves `ok` false, an empty text or a message. Both
 * issue searches go through searchFrame, which judges the refusal and the outline, before their
 * own fields are read. The `startAt`, `total` and `ids` of a page are what Paging::take needs to
 * tell whether to ask for another. judgeAttempt stands before all this: it sorts one HTTP exchange
 * into answered, worth a retry, or unclear.
 */
#include "tracker.h"

#include <cctype>
#include <cmath>
#include <map>

#include "payload.h"
#include "ticket_labels.h"

namespace {

// jq's tostring: a string as it is, anything else as compact JSON.
std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : compactJson(v); }

// Truth as jq has it: only null and false are false, so 0 and "" count as true.
bool truthy(const Json& v) { return !v.is_null() && !(v.is_boolean() && !v.get<bool>()); }

// No parts give an empty string, which callers take as "the tracker gave no message" and replace
// with the HTTP status.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// "message; field: message; ..." from an error collection.
std::vector<std::string> collectionMessages(const Json& collection) {
  std::vector<std::string> parts;
  // A body that did not parse is no object either, so callers can pass the parse result on
  // unchecked.
  if (!collection.is_object()) return parts;
  const auto messages = collection.find("errorMessages");
  if (messages != collection.end() && messages->is_array())
    for (const auto& m : *messages) parts.push_back(oneLine(text(m)));
  // `errors` is read only as an object of field and message. The array of that name in a bulk
  // answer holds one entry per failed element and is left to readBulkReply.
  const auto errors = collection.find("errors");
  if (errors != collection.end() && errors->is_object())
    for (const auto& [field, m] : errors->items()) parts.push_back(oneLine(field + ": " + text(m)));
  return parts;
}

std::string statusText(long status) { return std::to_string(status); }

// One of the two arrays is enough. A refusal of the whole request, such as
// {"errorMessages":["..."],"errors":{}}, is not bulk shaped, because its `errors` is an object.
bool bulkShaped(const Json& answer) {
  if (!answer.is_object()) return false;
  const auto issues = answer.find("issues");
  const auto errors = answer.find("errors");
  return (issues != answer.end() && issues->is_array()) ||
         (errors != answer.end() && errors->is_array());
}

// A page's "startAt", when it is a whole number.
bool pageStart(const Json& answer, std::size_t* startAt) {
  const auto it = answer.is_object() ? answer.find("startAt") : answer.end();
  // A negative number, a fraction or a string such as "2" does not count, and *startAt is then
  // left untouched.
  if (it == answer.end() || !it->is_number_unsigned()) return false;
  *startAt = it->get<std::size_t>();
  return true;
}

}  // namespace

// The `false` turns parse exceptions off: text that is not JSON becomes a discarded value, which
// is no object, so the result is false.
bool isBulkAnswer(const std::string& body) {
  return bulkShaped(Json::parse(replaceBadUtf8(body), nullptr, false));
}

// Judges one page and moves the offset on. With a total of 3, a first page of two ids moves
// startAt_ from 0 to 2 and returns kMore; if the next answer says it starts at 0 again, the result
// is kUnusable and why_ names both offsets. A server that ignores startAt is caught this way
// instead of having its first page read twice.
Paging::Next Paging::take(bool hasStartAt, std::size_t answeredStartAt, std::size_t total,
                          const std::vector<std::string>& ids) {
  // Kept as text now, because startAt_ moves on below while the messages must name the offset of
  // this page.
  const std::string asked = std::to_string(startAt_);
  ++pages_;
  if (!hasStartAt || answeredStartAt != startAt_) {
    why_ = hasStartAt ? "its page starts at " + std::to_string(answeredStartAt) + ", not at the " +
                            asked + " asked"
                      : "its page says no startAt where " + asked + " was asked";
    return Next::kUnusable;
  }
  bool fresh = false;
  // The insert stands before `|| fresh`, so short-circuiting cannot skip it: every id must enter
  // seen_, even after a new one was found.
  for (const std::string& id : ids) fresh = seen_.insert(id).second || fresh;
  // Moves by what came, not by the page size asked for, since a server may cap its pages. So `ids`
  // must have an entry for each item of the page, also for one that could not be read.
  startAt_ += ids.size();
  // Tested before freshness and the page limit, so an empty result (total 0) or a last page
  // reached exactly at the limit is done, not unusable.
  if (startAt_ >= total) return Next::kDone;
  const std::string more = "; its total says " + std::to_string(total);
  // More is promised but this page added nothing; going on could ask for page after page without
  // getting nearer the end.
  if (!fresh) {
    why_ = (ids.empty() ? "its page at " + asked + " is empty"
                        : "its page at " + asked + " brings nothing not seen before") +
           more;
    return Next::kUnusable;
  }
  // pages_ already counts this page: with a limit of 3, a third page that still leaves more to
  // read is refused.
  if (pages_ >= maxPages_) {
    why_ = "it runs past " + std::to_string(maxPages_) + " pages" + more;
    return Next::kUnusable;
  }
  return Next::kMore;
}

// Any complete answer outside 5xx is kAnswered, a 4xx refusal too, and leaves *why alone. The
// other two results differ in whether the work may have been done: kRetry is for a request not
// taken on, kUnclear for one whose effect is unknown, where blind repetition could create
// something twice.
Attempt judgeAttempt(const HttpResult& r, std::string* why) {
  if (r.complete && r.status / 100 != 5) return Attempt::kAnswered;
  if (r.complete) {
    *why = "HTTP " + statusText(r.status);
    // 503 says the tracker (or the proxy before it) did not take the request on; every other
    // 5xx may come after the work was done, or while it goes on (504 from a gateway).
    return r.status == 503 ? Attempt::kRetry : Attempt::kUnclear;
  }
  *why = r.error.empty() ? "no answer" : r.error;
  // An answer cut short, or a request that went out whole and met silence.
  return r.status != 0 || r.sentWhole ? Attempt::kUnclear : Attempt::kRetry;
}

// Without `stop`, the reply has exactly `count` elements in request order, each with a key or a
// message. With `stop`, it has none and the message concerns the call itself, not a single issue.
BulkReply readBulkReply(long status, const std::string& body, std::size_t count,
                        const std::string& baseUrl) {
  BulkReply reply;
  const bool success = status / 100 == 2;
  // A 400 is read on like a success, because its body can still be a bulk answer with an error for
  // each element.
  if (!success && status != 400) {
    reply.stop = true;
    if (status == 401 || status == 403)
      reply.message = "the tracker refused the credentials (HTTP " + statusText(status) +
                      "); check JIRA_AUTH, JIRA_USER and the token";
    else if (status == 404)
      reply.message = "no bulk call at " + baseUrl + " (HTTP 404); check JIRA_BASE_URL";
    else
      reply.message = "unexpected answer HTTP " + statusText(status);
    return reply;
  }

  const Json answer = Json::parse(replaceBadUtf8(body), nullptr, false);
  const auto member = [&](const char* name) -> const Json* {
    if (!answer.is_object()) return nullptr;
    const auto it = answer.find(name);
    return it == answer.end() ? nullptr : &*it;
  };
  const Json* issues = member("issues");
  const Json* errors = member("errors");

  if (!bulkShaped(answer)) {
    // A 400 refusing the request as a whole. (A 2xx of that kind is unclear, isBulkAnswer.)
    std::string message = join(collectionMessages(answer));
    if (message.empty()) message = "HTTP " + statusText(status);
    // Nothing was accepted, so each element gets the same message.
    for (std::size_t i = 0; i < count; ++i) reply.elements.push_back({i, false, message});
    return reply;
  }

  // Errors name their element by failedElementNumber; issues lists the created ones in
  // request order, so the k-th issue belongs to the k-th element without an error.
  std::map<std::size_t, const Json*> failed;
  if (errors != nullptr && (errors->is_array() || errors->is_object())) {
    // The map keeps pointers into `answer`, which lives until the return. If two entries name the
    // same element, the later one wins.
    for (const auto& e : *errors) {
      if (!e.is_object()) continue;
      const auto number = e.find("failedElementNumber");
      if (number == e.end() || !number->is_number()) continue;
      // Read as a double so that 1.0 passes for 1. The range is checked before the cast, because
      // casting a double that does not fit is undefined; 1.5, -1 and `count` itself are dropped.
      const double n = number->get<double>();
      if (n >= 0 && n < static_cast<double>(count) && std::floor(n) == n)
        failed[static_cast<std::size_t>(n)] = &e;
    }
  }
  // k counts the elements without an error. For three elements with number 1 failed and issues [A,
  // B], element 0 takes A, element 1 leaves k at 1, and element 2 takes B.
  std::size_t k = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto f = failed.find(i);
    if (f != failed.end()) {
      const Json& e = *f->second;
      const auto detail = e.find("elementErrors");
      // Without elementErrors a null goes in and no message comes out; the entry's own status then
      // stands in, or "HTTP ?" if it has none.
      std::string message = join(collectionMessages(detail == e.end() ? Json() : *detail));
      if (message.empty()) {
        const auto s = e.find("status");
        message = "HTTP " + (s == e.end() || !truthy(*s) ? std::string("?") : text(*s));
      }
      reply.elements.push_back({i, false, message});
      continue;
    }
    const Json* issue =
        issues != nullptr && issues->is_array() && k < issues->size() ? &(*issues)[k] : nullptr;
    // Moves on even when this issue turns out to have no key, so the following elements keep their
    // own issues.
    ++k;
    const Json* key = nullptr;
    if (issue != nullptr && issue->is_object()) {
      const auto it = issue->find("key");
      if (it != issue->end() && truthy(*it)) key = &*it;
    }
    if (key != nullptr)
      reply.elements.push_back({i, true, oneLine(text(*key))});
    else
      reply.elements.push_back({i, false, "the reply names no created issue for it"});
  }
  return reply;
}

const char kSearchPath[] = "/rest/api/2/search";

// Needs at least one project and one label, as an empty list would leave `in ()` in the query.
std::string searchBody(const std::vector<std::string>& projects,
                       const std::vector<std::string>& labels, std::size_t startAt,
                       std::size_t maxResults) {
  // JQL strings are quoted and escaped as JSON strings are.
  const auto list = [](const std::vector<std::string>& values) {
    std::string in;
    for (const std::string& v : values) in += std::string(in.empty() ? "" : ", ") + Json(v).dump();
    return in;
  };
  const std::string project = projects.size() == 1 ? "project = " + Json(projects[0]).dump()
                                                   : "project in (" + list(projects) + ")";
  // The fixed order by key is what makes startAt meaningful: without it, issues could change
  // places between two pages and be missed or listed twice.
  const Json body = {{"jql", project + " AND labels in (" + list(labels) + ") ORDER BY key ASC"},
                     {"fields", Json::array({"labels"})},
                     {"startAt", startAt},
                     {"maxResults", maxResults}};
  return body.dump();
}

namespace {

// What every search answer has: a refusal's message (the search named by `what`), or its total,
// where its page starts, and its issues.
struct SearchFrame {
  bool ok = false;
  std::string message;
  // False does not make the frame fail; Paging::take refuses such a page and says why.
  bool hasStartAt = false;
  std::size_t startAt = 0;
  std::size_t total = 0;
  // Points into the answer passed to searchFrame, so that Json must outlive the frame. Null unless
  // `ok`.
  const Json* issues = nullptr;
};

SearchFrame searchFrame(long status, const Json& answer, const std::string& baseUrl,
                        const std::string& what) {
  SearchFrame frame;
  if (status / 100 != 2) {
    if (status == 401 || status == 403) {
      frame.message = "the tracker refused the credentials (HTTP " + statusText(status) +
                      "); check JIRA_AUTH, JIRA_USER and the token";
    } else if (status == 404) {
      frame.message = "no search call at " + baseUrl + " (HTTP 404); check JIRA_BASE_URL";
    } else {
      // A refusal whose body holds no messages, an HTML page for instance, is reported by its
      // status alone.
      const std::string messages = join(collectionMessages(answer));
      frame.message = "the tracker refused the search for " + what + " (HTTP " +
                      statusText(status) + (messages.empty() ? "" : ": " + messages) + ")";
    }
    return frame;
  }
  const auto total = answer.is_object() ? answer.find("total") : answer.end();
  const auto issues = answer.is_object() ? answer.find("issues") : answer.end();
  // `total` must be a whole number, since Paging compares its offset with it to find the end. A
  // 2xx from something else, such as a login page, ends here.
  if (total == answer.end() || !total->is_number_unsigned() || issues == answer.end() ||
      !issues->is_array()) {
    frame.message = "HTTP " + statusText(status) +
                    " with a reply that is not the search answer; check the tracker";
    return frame;
  }
  frame.total = total->get<std::size_t>();
  frame.hasStartAt = pageStart(answer, &frame.startAt);
  frame.issues = &*issues;
  frame.ok = true;
  return frame;
}

// An issue's key, or the issue itself as its id when it has none (for Paging).
bool issueKey(const Json& issue, std::string* id) {
  const auto key = issue.is_object() ? issue.find("key") : issue.end();
  const bool named = key != issue.end() && key->is_string();
  *id = named ? key->get<std::string>() : compactJson(issue);
  return named;
}

// An issue's fields.NAME, null when it has none.
const Json* issueField(const Json& issue, const char* name) {
  // Call this only after issueKey returned true, which shows that the issue is an object. A null
  // pointer means the field is absent, while a field sent as JSON null gives a pointer to that
  // null; readStatePage depends on the difference.
  const auto fields = issue.find("fields");
  if (fields == issue.end() || !fields->is_object()) return nullptr;
  const auto it = fields->find(name);
  return it == fields->end() ? nullptr : &*it;
}

}  // namespace

SearchPage readSearchPage(long status, const std::string& body, const std::string& baseUrl) {
  SearchPage page;
  const Json answer = Json::parse(replaceBadUtf8(body), nullptr, false);
  const SearchFrame frame = searchFrame(status, answer, baseUrl, "the issues' labels");
  page.message = frame.message;
  if (!frame.ok) return page;
  page.total = frame.total;
  page.hasStartAt = frame.hasStartAt;
  page.startAt = frame.startAt;
  for (const auto& issue : *frame.issues) {
    FoundIssue found;
    // The id is added before the key is checked, so `ids` can be longer than `issues` and the two
    // must not be paired by index.
    page.ids.emplace_back();
    if (!issueKey(issue, &page.ids.back())) continue;
    found.key = page.ids.back();
    const Json* labels = issueField(issue, "labels");
    // One issue without labels fails the page: taken as unlabelled, it would look like an issue
    // that is nobody's ticket. `ok` stays false, though `issues` may already hold earlier ones.
    if (labels == nullptr || !labels->is_array()) {
      page.message = "the search answer lists " + oneLine(found.key) +
                     " without the labels asked for (fields.labels), so it cannot tell which "
                     "issues have their ticket; check the tracker (or a proxy before it)";
      return page;
    }
    for (const auto& l : *labels)
      if (l.is_string()) found.labels.push_back(l.get<std::string>());
    page.issues.push_back(std::move(found));
  }
  page.ok = true;
  return page;
}

// Needs at least one project. ORVEXSQ alone gives `project = "ORVEXSQ"`, and with OLD it gives
// `project in ("ORVEXSQ", "OLD")`.
std::string stateSearchBody(const std::vector<std::string>& projects, std::size_t startAt,
                            std::size_t maxResults) {
  std::string in;
  for (const std::string& p : projects) in += std::string(in.empty() ? "" : ", ") + Json(p).dump();
  const std::string project = projects.size() == 1 ? "project = " + in : "project in (" + in + ")";
  const Json body = {
      {"jql", project + " AND labels = " + Json(kDefectLabel).dump() + " ORDER BY key ASC"},
      {"fields", Json::array({"status", "resolution"})},
      {"startAt", startAt},
      {"maxResults", maxResults}};
  return body.dump();
}

StatePage readStatePage(long status, const std::string& body, const std::string& baseUrl,
                        const std::vector<std::string>& projects) {
  StatePage page;
  const Json answer = Json::parse(replaceBadUtf8(body), nullptr, false);
  const SearchFrame frame = searchFrame(status, answer, baseUrl, "the tickets' states");
  page.message = frame.message;
  if (!frame.ok) {
    // The tracker refuses a whole query that names a project it does not have (or that the
    // account may not see): "The value 'OLD' does not exist for the field 'project'."
    if (status == 400) {
      // The quotes around the key keep OLD from matching a message about 'OLDER'. If several
      // projects are named, the last in the list is reported; the search can then be repeated
      // without it.
      const std::string messages = join(collectionMessages(answer));
      for (const std::string& p : projects)
        if (messages.find("'" + p + "'") != std::string::npos &&
            messages.find("project") != std::string::npos)
          page.unknownProject = p;
    }
    return page;
  }
  page.total = frame.total;
  page.hasStartAt = frame.hasStartAt;
  page.startAt = frame.startAt;
  for (const auto& issue : *frame.issues) {
    IssueState state;
    page.ids.emplace_back();
    if (!issueKey(issue, &page.ids.back())) continue;
    state.key = page.ids.back();
    const Json* s = issueField(issue, "status");
    const Json* resolution = issueField(issue, "resolution");
    const bool named =
        s != nullptr && s->is_object() && s->contains("name") && (*s)["name"].is_string();
    const bool resolved = resolution != nullptr && resolution->is_object() &&
                          resolution->contains("name") && (*resolution)["name"].is_string();
    // A resolution of null is a normal unresolved ticket and passes. An absent field, or one that
    // is neither null nor an object with a name, fails the page, so that a closed ticket is not
    // recorded as unresolved.
    if (!named || resolution == nullptr || (!resolution->is_null() && !resolved)) {
      page.message = "the search answer lists " + oneLine(state.key) +
                     " without the status and resolution asked for (fields.status, "
                     "fields.resolution), so it cannot tell what became of the tickets; check "
                     "the tracker (or a proxy before it)";
      return page;
    }
    state.status = (*s)["name"].get<std::string>();
    // The category is optional: without it the ticket still counts, with `category` left as it was
    // constructed.
    const auto category = s->find("statusCategory");
    if (category != s->end() && category->is_object() && category->contains("key") &&
        (*category)["key"].is_string())
      state.category = (*category)["key"].get<std::string>();
    if (resolved) state.resolution = (*resolution)["name"].get<std::string>();
    page.issues.push_back(std::move(state));
  }
  page.ok = true;
  return page;
}

namespace {

// A key as one segment of an address: percent-encoded but for letters, digits and "-_.".
std::string pathSegment(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string segment;
  // The unsigned type matters: std::isalnum is undefined for negative values other than EOF, and a
  // negative byte would index outside kHex below.
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      segment += static_cast<char>(c);
    } else {
      segment += '%';
      // High half first, then low: '/' is 0x2F and becomes %2F, so a key cannot add a segment to
      // the path.
      segment += kHex[c >> 4];
      segment += kHex[c & 15];
    }
  }
  return segment;
}

}  // namespace

// Only the key is encoded. `what` is appended as it stands and must already be fit for an address.
std::string issuePath(const std::string& key, const std::string& what) {
  const std::string path = "/rest/api/2/issue/" + pathSegment(key);
  return what.empty() ? path : path + "/" + what;
}

std::string projectPath(const std::string& key) {
  return "/rest/api/2/project/" + pathSegment(key);
}

std::string issueProject(const std::string& key, const std::string& fallback) {
  // Cut at the last dash: "ORVEXSQ-1" gives "ORVEXSQ" and "A-B-7" gives "A-B". With no dash, or
  // with nothing before it, the fallback is returned.
  const std::size_t dash = key.rfind('-');
  return dash == std::string::npos || dash == 0 ? fallback : key.substr(0, dash);
}

std::string commentBody(const std::string& text) {
  // The `replace` handler swaps invalid UTF-8 for the replacement character; by default dump()
  // would throw on it.
  return Json({{"body", text}}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool isErrorCollection(const std::string& body) {
  const Json answer = Json::parse(replaceBadUtf8(body), nullptr, false);
  // Goes by the members' presence, not their contents, so empty collections count, and so does a
  // bulk answer with its `errors` array.
  return answer.is_object() && (answer.contains("errorMessages") || answer.contains("errors"));
}

std::string errorText(const std::string& body) {
  return join(collectionMessages(Json::parse(replaceBadUtf8(body), nullptr, false)));
}

CommentPage readCommentPage(const std::string& body) {
  CommentPage page;
  const Json answer = Json::parse(replaceBadUtf8(body), nullptr, false);
  const auto comments = answer.is_object() ? answer.find("comments") : answer.end();
  if (comments == answer.end() || !comments->is_array()) return page;
  const auto total = answer.find("total");
  // Without a usable total the page's own length is taken, so a first page that says nothing more
  // ends the paging.
  page.total = total != answer.end() && total->is_number_unsigned() ? total->get<std::size_t>()
                                                                    : comments->size();
  page.hasStartAt = pageStart(answer, &page.startAt);
  for (const auto& c : *comments) {
    const auto text = c.is_object() ? c.find("body") : c.end();
    const auto id = c.is_object() ? c.find("id") : c.end();
    // A comment without a text body adds nothing here but still gets an id below, so `bodies` and
    // `ids` may differ in length.
    if (text != c.end() && text->is_string()) page.bodies.push_back(text->get<std::string>());
    // The prefixes keep an id from colliding with a body of the same text. An id of 5 and one of
    // "5" both become "id 5", so a change of type between pages does not look like a new comment.
    page.ids.push_back(id != c.end() && (id->is_string() || id->is_number())
                           ? "id " + ::text(*id)
                           : "body " + compactJson(text != c.end() ? *text : c));
  }
  page.ok = true;
  return page;
}

IssueStatus readIssueStatus(const std::string& body) {
  IssueStatus status;
  const Json answer = Json::parse(replaceBadUtf8(body), nullptr, false);
  const Json* s = nullptr;
  // On a const Json, operator[] with an absent key is undefined instead of inserting it, so each
  // level is checked with contains() first.
  if (answer.is_object() && answer.contains("fields") && answer["fields"].is_object() &&
      answer["fields"].contains("status"))
    s = &answer["fields"]["status"];
  if (s == nullptr || !s->is_object() || !s->contains("name") || !(*s)["name"].is_string())
    return status;
  status.name = (*s)["name"].get<std::string>();
  // Only the name is required for `ok`; callers must allow for an empty category.
  if (s->contains("statusCategory") && (*s)["statusCategory"].is_object() &&
      (*s)["statusCategory"].contains("key") && (*s)["statusCategory"]["key"].is_string())
    status.category = (*s)["statusCategory"]["key"].get<std::string>();
  status.ok = true;
  return status;
}

TransitionList readTransitions(const std::string& body) {
  TransitionList list;
  const Json answer = Json::parse(replaceBadUtf8(body), nullptr, false);
  const auto all = answer.is_object() ? answer.find("transitions") : answer.end();
  if (all == answer.end() || !all->is_array()) return list;
  for (const auto& t : *all) {
    // An entry that lacks an id or a name is passed over and the rest of the list is still used.
    if (!t.is_object() || !t.contains("id") || !t.contains("name") || !t["name"].is_string())
      continue;
    Transition one;
    // A numeric id is accepted as well: 31 and "31" both give "31", which transitionBody sends
    // back as a string.
    one.id = text(t["id"]);
    one.name = t["name"].get<std::string>();
    if (t.contains("to") && t["to"].is_object()) {
      const Json& to = t["to"];
      if (to.contains("name") && to["name"].is_string()) one.to = to["name"].get<std::string>();
      if (to.contains("statusCategory") && to["statusCategory"].is_object() &&
          to["statusCategory"].contains("key") && to["statusCategory"]["key"].is_string())
        one.toCategory = to["statusCategory"]["key"].get<std::string>();
    }
    list.transitions.push_back(std::move(one));
  }
  // True for an empty list too, which tells "no transitions offered" from an answer that could not
  // be read.
  list.ok = true;
  return list;
}

std::string transitionBody(const std::string& id) {
  return Json({{"transition", {{"id", id}}}}).dump();
}
