// The retry policy over a scripted tracker and a clock that moves only when the exchange
// sleeps: what goes out, what the caller is told, and how long each wait is.
#include "retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender_test_util.h"

namespace {

const HttpResult kNoConnection = noReply(0, false, "curl: (7) Failed to connect");
const HttpResult kTimedOut = noReply(0, true, "curl: (28) Operation timed out");

const std::time_t kStart = 1700000000;

TEST(IndexLagWait, WaitsUntilTheLagAndOneSecondHavePassed) {
  const struct {
    std::time_t since, now;
    int lag;
    std::time_t wait;
  } cases[] = {
      {kStart, kStart, 30, 31},        // just now
      {kStart - 10, kStart, 30, 21},   // ten seconds ago
      {kStart - 30, kStart, 30, 1},    // the lag passed, not the rounding second
      {kStart - 31, kStart, 30, 0},    // both passed
      {kStart - 500, kStart, 30, 0},   // long ago
      {kStart + 500, kStart, 30, 31},  // the clock went back: never longer than the lag
      {kStart, kStart, 0, 0},          // no lag
      {0, kStart, 30, 0},              // nothing unclear
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.since - c.now) + " s, lag " + std::to_string(c.lag));
    EXPECT_EQ(indexLagWait(c.since, c.now, c.lag), c.wait);
  }
}

// A write as the sender's callers make one: what the caller is told and what the exchange does,
// in order, as one line: "send", "answered STATUS", "retry|unclear ATTEMPT[+DELAY][ last]",
// "wait N" (the caller told of the look's wait), "sleep N", "look".
TEST(RetryingExchange, AWrite) {
  struct Setup {
    int retries = 2;
    bool lookFirst = false;
    std::time_t earlier = 0;  // an unclear request of an earlier run went out this long ago
    int lookFinds = 0;        // the look of this number (from 1) finds the request done
    int stopAt = 0;           // the caller ends the call at the failure of this attempt
  };
  const struct {
    const char* what;
    std::vector<HttpResult> answers;
    Setup setup;
    std::string trace;
  } cases[] = {
      {"answered at once", {answer(201)}, {}, "send answered 201"},
      {"a 4xx is an answer too: what it means is the caller's",
       {answer(400)},
       {},
       "send answered 400"},
      {"503 twice, then the answer: the wait doubles",
       {answer(503), answer(503), answer(201)},
       {},
       "send retry 1+1 sleep 1 send retry 2+2 sleep 2 send answered 201"},
      {"no connection on every attempt: JIRA_RETRIES more, then given up",
       {kNoConnection},
       {},
       "send retry 1+1 sleep 1 send retry 2+2 sleep 2 send retry 3 last"},
      {"JIRA_RETRIES=0: one attempt", {answer(503)}, {0}, "send retry 1 last"},
      {"a 504 may have been acted on: looked at once the lag passed, no retry delay",
       {answer(504), answer(201)},
       {},
       "send unclear 1 wait 31 sleep 31 look send answered 201"},
      {"a timeout after the request went out whole: the same",
       {kTimedOut, answer(201)},
       {},
       "send unclear 1 wait 31 sleep 31 look send answered 201"},
      {"the look finds it done: nothing more goes out",
       {answer(500)},
       {2, false, 0, 1},
       "send unclear 1 wait 31 sleep 31 look"},
      {"unclear on every attempt: given up after JIRA_RETRIES more",
       {answer(502)},
       {},
       "send unclear 1 wait 31 sleep 31 look send unclear 2 wait 31 sleep 31 look send "
       "unclear 3 last"},
      {"retries and unclear answers share the bound; the first retry waits the first delay",
       {answer(504), answer(503), answer(504)},
       {},
       "send unclear 1 wait 31 sleep 31 look send retry 2+1 sleep 1 send unclear 3 last"},
      {"looked at first, nothing unclear: no wait",
       {answer(201)},
       {2, true},
       "look send answered 201"},
      {"unclear in an earlier run 10 s ago: waited for from then",
       {answer(201)},
       {2, true, 10},
       "wait 21 sleep 21 look send answered 201"},
      {"unclear in an earlier run long ago: looked at at once",
       {answer(201)},
       {2, true, 600},
       "look send answered 201"},
      {"the look at an earlier run's request finds it done",
       {answer(201)},
       {2, true, 600, 1},
       "look"},
      {"the caller ends the call at a failure",
       {answer(503)},
       {2, false, 0, 0, 1},
       "send retry 1+1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTracker tracker(c.answers);
    RetryingExchange exchange(&tracker, {c.setup.retries, 1, 30});
    std::time_t now = kStart;
    std::string trace;
    const auto say = [&](const std::string& event) { trace += (trace.empty() ? "" : " ") + event; };
    exchange.setClock([&] { return now; });
    exchange.setSleep([&](std::chrono::seconds s) {
      say("sleep " + std::to_string(s.count()));
      now += s.count();
    });
    std::time_t since = c.setup.earlier == 0 ? 0 : kStart - c.setup.earlier;
    int looks = 0;
    RetryingExchange::Write call;
    call.unclearSince = [&] { return since; };
    call.waiting = [&](std::time_t s) { say("wait " + std::to_string(s)); };
    call.look = [&] {
      say("look");
      return ++looks != c.setup.lookFinds;
    };
    call.prepare = [&](HttpRequest* request) {
      say("send");
      *request = {"POST", "/rest/api/2/issue/bulk", "{}"};
      return true;
    };
    call.answered = [&](const HttpResult& r) { say("answered " + std::to_string(r.status)); };
    call.failed = [&](const Failure& f) {
      say(std::string(f.kind == Attempt::kRetry ? "retry " : "unclear ") +
          std::to_string(f.attempt) +
          (f.last        ? " last"
           : f.delay > 0 ? "+" + std::to_string(f.delay)
                         : ""));
      // As the sender does: the time of the unclear answer is when the look waits from.
      if (f.kind == Attempt::kUnclear) since = exchange.now();
      return f.attempt != c.setup.stopAt;
    };
    exchange.run(call, c.setup.lookFirst);
    EXPECT_EQ(trace, c.trace);
  }
}

TEST(RetryingExchange, ACallThatSendsNothing) {
  ScriptedTracker tracker({answer(201)});
  RetryingExchange exchange(&tracker, {2, 1, 30});
  RetryingExchange::Write call;
  call.prepare = [](HttpRequest*) { return false; };
  call.answered = [](const HttpResult&) { ADD_FAILURE() << "nothing went out"; };
  call.failed = [](const Failure&) { return true; };
  exchange.run(call, false);
  EXPECT_EQ(tracker.requests.size(), 0u);
}

// A read changes nothing on the tracker, so whatever became of an attempt it goes again, with
// the same backoff and bound as a write.
TEST(RetryingExchange, ARead) {
  const struct {
    const char* what;
    std::vector<HttpResult> answers;
    bool answered;
    long status;
    std::size_t asked;
    std::vector<int> sleeps;
    std::string failures;  // attempt+delay, "last" for the one given up at
  } cases[] = {
      {"answered", {answer(200)}, true, 200, 1, {}, ""},
      {"a 404 is an answer: the caller judges it", {answer(404)}, true, 404, 1, {}, ""},
      {"a 504 goes again after the delay, like a 503",
       {answer(504), answer(503), answer(200)},
       true,
       200,
       3,
       {1, 2},
       "1+1 2+2 "},
      {"a timeout: the same", {kTimedOut, answer(200)}, true, 200, 2, {1}, "1+1 "},
      {"never answered: given up after JIRA_RETRIES more",
       {answer(502)},
       false,
       502,
       3,
       {1, 2},
       "1+1 2+2 3 last "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTracker tracker(c.answers);
    RetryingExchange exchange(&tracker, {2, 1, 30});
    std::vector<int> sleeps;
    exchange.setSleep(
        [&](std::chrono::seconds s) { sleeps.push_back(static_cast<int>(s.count())); });
    std::string failures;
    HttpResult result;
    EXPECT_EQ(exchange.read({"GET", "/rest/api/2/issue/K-1?fields=status", ""}, &result,
                            [&](const Failure& f) {
                              failures += std::to_string(f.attempt) +
                                          (f.last ? " last" : "+" + std::to_string(f.delay)) + " ";
                            }),
              c.answered);
    if (c.answered) {
      EXPECT_EQ(result.status, c.status);
    }
    EXPECT_EQ(tracker.requests.size(), c.asked);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(failures, c.failures);
  }
}

}  // namespace
