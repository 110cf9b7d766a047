// The exit statuses every program of the pipeline ends with, and the runner too (it writes the
// same numbers; runner/daily-run). Where a program has statuses of its own, it names them
// beside its main (submitgate: tickets/submitgate.h; the comparison scripts: compare/lib/cli.js).
#pragma once

namespace exit_status {

constexpr int kOk = 0;
// The work failed; standard error says why (and what was kept).
constexpr int kFailed = 1;
// A wrong command line (sysexits' EX_USAGE).
constexpr int kUsage = 64;
// Another run or sender holds the lock; try again later (EX_TEMPFAIL).
constexpr int kBusy = 75;
// A setting refused, or an unusable configuration: a missing program (EX_CONFIG).
constexpr int kConfig = 78;

}  // namespace exit_status
