// The outcomes of a run of the daily runner (runs.outcome in defects.db), for the ledger that
// records them and the dashboard that shows them; SQL takes them as bound values.
#pragma once

// The day counted and nothing failed.
inline constexpr char kRunOk[] = "ok";
// Anything else: the run stopped early, its day did not count, or its sending failed.
inline constexpr char kRunFailed[] = "failed";
