// submitgate's exit statuses, as the design has them: the scheduler learns from them whether the
// day had new defects to send. The runner chooses its own sender run by them, and ledger close
// takes them into the day's verdict.
#pragma once

namespace gate_status {

// results.xml holds something: ./jiraticketcreator.sh was started (its own outcome does not
// change this status).
constexpr int kSenderStarted = 0;
// No results.xml: nothing to send, and nobody can tell what was to be sent.
constexpr int kNoResults = 1;
// An empty results.xml: no new defects today.
constexpr int kNoDefects = 2;

}  // namespace gate_status
