// The sender's one retry policy. Every request the sender and the ticket updates make to the
// tracker goes through a RetryingExchange, which decides whether a request goes again, how long
// to wait first, and when to give up; its callers decide only what an answer means to them, what
// to record, and what to say.
//
// The policy (JIRA_RETRIES, JIRA_RETRY_DELAY, JIRA_INDEX_LAG):
//   - Each attempt is judged by what the tracker can have done with it (judgeAttempt, tracker.h):
//     answered; retry (certainly nothing was acted on: no connection, the request not sent
//     whole, a 503); unclear (it may have been acted on: any other 5xx, no whole answer to a
//     request that went out whole, or an answer its caller cannot read: a 2xx of the bulk call
//     whose body is not the bulk answer says the tracker took the request, not what it made).
//   - Retry: the same request goes again after JIRA_RETRY_DELAY seconds, and the wait doubles
//     after each such retry of the same call (2, 4, 8 s with the default).
//   - Unclear, for a read (a search, a GET: it changes nothing): the same as a retry.
//   - Unclear, for a write (the bulk call, a comment, a transition): the tracker does not
//     deduplicate, so the request is never sent again as it was. The next attempt starts with a
//     look on the tracker at what the request did, once JIRA_INDEX_LAG seconds have passed since
//     it (plus one second, for the rounding of the times to whole seconds; never longer than
//     that, also when the clock went back), and sends only what the look did not find. The lag
//     is the wait: no retry delay before the look.
//   - The bound: at most JIRA_RETRIES attempts after the first, retries and unclear answers
//     counted together. The last failure gives up the call: its caller keeps what was not
//     delivered for the next run.
//
// Calling sequence of a write: fill in a Write and hand it to run(). For each attempt:
//   1. A look, on the first attempt when run() is told to look first (an earlier run may have
//      sent it, or the caller always looks before it sends) and after each unclear answer:
//      indexLagWait(unclearSince(), now) seconds' wait, told to waiting() first, then look().
//      look() false ends the call: nothing is left to send (found done), or the look failed.
//   2. prepare(&request): what this attempt sends, recorded before it goes out. False ends the
//      call: nothing goes out.
//   3. The request, judged. Answered, and readable(result) (when given) true: answered(result),
//      and the call ends; readable false makes it unclear, with readable's reason.
//   4. Not answered: failed(failure) records what it means and says so (failure.delay is the
//      wait before the next attempt, failure.last says the bound is reached). False ends the
//      call; so does the last failure. Then a retry waits failure.delay seconds; after an
//      unclear answer the next attempt begins with the look (1).
// A read is one call: read() sends the request until it is answered, told to `failed` before
// each wait and once more when it gives up; true with the answer in *result (any status below
// 500: what the status means is the caller's), false when it gave up.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

#include "tracker.h"

struct RetryPolicy {
  int retries = 3;    // JIRA_RETRIES: attempts after the first
  int delay = 2;      // JIRA_RETRY_DELAY: seconds before the first retry, doubled after each
  int indexLag = 30;  // JIRA_INDEX_LAG: seconds the tracker may still be at a request
};

// Seconds to wait before looking at what an unclear request, sent at `since`, did: until
// indexLag + 1 seconds have passed since, never more than indexLag + 1; 0 when there is nothing
// to wait for (since 0: nothing unclear; indexLag 0; the time has passed).
std::time_t indexLagWait(std::time_t since, std::time_t now, int indexLag);

// An attempt that got no final answer.
struct Failure {
  Attempt kind = Attempt::kRetry;  // kRetry or kUnclear, as judgeAttempt said
  std::string why;                 // judgeAttempt's reason: "HTTP 502", curl's message
  int attempt = 1;                 // which attempt of the call, from 1
  int delay = 0;      // seconds before the next attempt (a retry); 0 when none follows at once
  bool last = false;  // the bound is reached: no attempt follows
};

class RetryingExchange {
 public:
  // `tracker` may be null: then nothing may be sent (usable() is false).
  RetryingExchange(TrackerClient* tracker, RetryPolicy policy);

  // What one write does around its requests (see the calling sequence above). An empty
  // unclearSince, waiting or look is none: nothing to wait for, nothing to look at.
  struct Write {
    std::function<std::time_t()> unclearSince;  // when the unclear request went out; 0: none
    std::function<void(std::time_t)> waiting;   // the look waits this many seconds
    std::function<bool()> look;                 // false: the call ends
    std::function<bool(HttpRequest*)> prepare;  // false: the call ends, nothing sent
    // Whether an answer is one the caller can read; false (with *why) judges it unclear. Empty:
    // every answer is.
    std::function<bool(const HttpResult&, std::string* why)> readable;
    std::function<void(const HttpResult&)> answered;
    std::function<bool(const Failure&)> failed;  // false: the call ends
  };
  void run(const Write& call, bool lookFirst);

  bool read(const HttpRequest& request, HttpResult* result,
            const std::function<void(const Failure&)>& failed);

  bool usable() const { return tracker_ != nullptr; }
  // The clock the looks are timed by, for callers that note when something became unclear.
  std::time_t now() const { return clock_(); }

  // Tests shorten the waits and keep the time.
  void setSleep(std::function<void(std::chrono::seconds)> sleep) { sleep_ = std::move(sleep); }
  void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

 private:
  // run() and read(): a read goes again after an unclear answer, as after a retry.
  void loop(const Write& call, bool lookFirst, bool changesNothing);

  TrackerClient* tracker_;
  RetryPolicy policy_;
  std::function<void(std::chrono::seconds)> sleep_;
  std::function<std::time_t()> clock_;
};
