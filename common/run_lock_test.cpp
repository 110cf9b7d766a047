// The working directory's lock against real processes: one that holds it (flock(1), as the
// runner does), the descriptor a step inherits, and what a program run by hand finds.
#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "testing/test_util.h"

namespace {

// A process that holds .daily-run.lock in the current directory until it is killed; its pid.
std::string holder() {
  run("(sh -c 'exec 9>>.daily-run.lock && flock 9 && exec sleep 60' & echo $! > holder.pid) "
      ">/dev/null 2>&1");
  for (int i = 0; i < 100 && run("flock -n .daily-run.lock true").status == 0; ++i) usleep(20000);
  return slurp("holder.pid").substr(0, slurp("holder.pid").find('\n'));
}

TEST(RunLock, TakenByHandInheritedFromTheRunOrBusyWithTheHoldersNamed) {
  const struct {
    const char* what;
    bool held;       // another process holds the lock
    bool inherited;  // DAILY_RUN_LOCK_FD names a descriptor of this process
    bool locked;     // ... that holds the lock itself (the run's, inherited)
    bool otherFile;  // ... of another file
    RunLock outcome;
  } cases[] = {
      {"by hand, free", false, false, false, false, RunLock::kHeld},
      {"by hand, while a run holds it", true, false, false, false, RunLock::kBusy},
      {"a step of the run", false, true, true, false, RunLock::kHeld},
      // The run's descriptor is the one that holds it: what it names must be that one.
      {"a descriptor of the lock file that does not hold it", true, true, false, false,
       RunLock::kBusy},
      {"a descriptor of another file", true, true, false, true, RunLock::kBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const std::string pid = c.held ? holder() : "";
    int fd = -1;
    if (c.inherited) {
      fd = ::open(c.otherFile ? "other" : ".daily-run.lock", O_WRONLY | O_CREAT | O_APPEND, 0666);
      ASSERT_GE(fd, 0);
      if (c.locked) {
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      }
    }
    const std::string named = std::to_string(fd);
    ScopedEnv env(EnvSettings{{"DAILY_RUN_LOCK_FD", c.inherited ? named.c_str() : nullptr}});
    std::string err;
    EXPECT_EQ(takeRunLock(&err), c.outcome) << err;
    if (c.outcome == RunLock::kBusy) {
      EXPECT_EQ(err, ".daily-run.lock: held by pid " + pid + " (sleep 60)" +
                         ": another run (or a program started by hand) is at work in this "
                         "working directory; run this again once it has finished");
    } else {
      // Held now: another process cannot take it.
      EXPECT_NE(run("flock -n .daily-run.lock true").status, 0);
    }
    if (!pid.empty()) run("kill " + pid);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
