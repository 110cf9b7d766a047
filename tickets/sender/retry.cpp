/*
 * Runs one tracker call to its end on the calling thread, which the default sleep blocks during
 * waits. Writes and reads share one loop: read() wraps its request in a Write whose callbacks copy
 * out the answer. What carries over between attempts is the next delay and whether to look first.
 */
#include "retry.h"

#include <algorithm>
#include <thread>

std::time_t indexLagWait(std::time_t since, std::time_t now, int indexLag) {
  if (since == 0 || indexLag <= 0 || since + indexLag + 1 <= now) return 0;
  // The cap matters when since lies ahead of now: 500 s ahead with lag 30 gives 531, cut to 31.
  return std::min<std::time_t>(since + indexLag + 1 - now, indexLag + 1);
}

RetryingExchange::RetryingExchange(TrackerClient* tracker, RetryPolicy policy)
    : tracker_(tracker),
      policy_(policy),
      sleep_([](std::chrono::seconds s) { std::this_thread::sleep_for(s); }),
      clock_([] { return std::time(nullptr); }) {}

void RetryingExchange::run(const Write& call, bool lookFirst) { loop(call, lookFirst, false); }

bool RetryingExchange::read(const HttpRequest& request, HttpResult* result,
                            const std::function<void(const Failure&)>& failed) {
  bool answered = false;
  Write call;
  call.prepare = [&](HttpRequest* r) {
    *r = request;
    return true;
  };
  call.answered = [&](const HttpResult& r) {
    *result = r;
    answered = true;
  };
  call.failed = [&](const Failure& f) {
    failed(f);
    // Always true, so only an answer or the bound ends a read.
    return true;
  };
  loop(call, false, true);
  return answered;
}

void RetryingExchange::loop(const Write& call, bool lookFirst, bool changesNothing) {
  int delay = policy_.delay;
  bool look = lookFirst;
  for (int attempt = 1;; ++attempt) {
    if (look) {
      const std::time_t since = call.unclearSince ? call.unclearSince() : 0;
      const std::time_t wait = indexLagWait(since, clock_(), policy_.indexLag);
      if (wait > 0) {
        if (call.waiting) call.waiting(wait);
        sleep_(std::chrono::seconds(wait));
      }
      if (call.look && !call.look()) return;
    }
    HttpRequest request;
    if (!call.prepare(&request)) return;
    HttpResult result = tracker_->exchange(request);
    Failure failure;
    failure.kind = judgeAttempt(result, &failure.why);
    if (failure.kind == Attempt::kAnswered && call.readable && !call.readable(result, &failure.why))
      failure.kind = Attempt::kUnclear;
    if (failure.kind == Attempt::kAnswered) return call.answered(result);
    // A request that changes nothing may go again whatever became of it.
    const bool again = failure.kind == Attempt::kRetry || changesNothing;
    failure.attempt = attempt;
    // With retries 2, attempt 3 is the last; with 0, the first is.
    failure.last = attempt > policy_.retries;
    failure.delay = again && !failure.last ? delay : 0;
    if (!call.failed(failure) || failure.last) return;
    // A plain retry also clears an initial lookFirst, so that look is not repeated, though
    // prepare() runs again.
    look = !again;
    if (again) {
      sleep_(std::chrono::seconds(delay));
      // Unclear writes skip this, leaving the delay as it was for the next retry.
      delay *= 2;
    }
  }
}
