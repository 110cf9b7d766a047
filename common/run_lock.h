// The working directory's lock, .daily-run.lock: one run, or one program started by hand, at a
// time. The daily run holds it (flock) on a descriptor that every step inherits, and names that
// descriptor in the environment (DAILY_RUN_LOCK_FD); a step finds the lock inherited, a program
// run by hand takes it itself, and neither can start while another holds it: so `ledger
// recover` by hand cannot put back the day a run is sending, nor the sender by hand send into
// it. (The sender's own outbox/.lock, between two senders, stays as it is.)
#pragma once

#include <string>
#include <vector>

extern const char kRunLockFile[];      // .daily-run.lock
extern const char kRunLockVariable[];  // DAILY_RUN_LOCK_FD

enum class RunLock {
  kHeld,    // this process holds it (inherited from the run, or taken), until it ends
  kBusy,    // another run or program holds it; the message names them
  kFailed,  // the lock file cannot be opened or locked; the message says why
};

// Takes the lock for the rest of this process, or finds it inherited: the descriptor that
// DAILY_RUN_LOCK_FD names is the lock file (the same file), and a non-blocking flock on it
// succeeds (it is then the run's own open file description, already locked: flock changes
// nothing). Otherwise the file is opened anew (close-on-exec: nothing the program starts keeps
// the lock after it) and locked without waiting. Not kHeld: "PATH: reason" in *err, for kBusy
// with the processes that have the file open.
RunLock takeRunLock(std::string* err);

// The processes other than this one that have `path` open, as "pid N (command line)", lowest
// pid first; those this account cannot look into are not seen.
std::vector<std::string> processesWithOpen(const std::string& path);
