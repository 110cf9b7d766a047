/*
 * Writes one row of runs with a prepared insert, turning what the RunRow leaves open into NULL.
 */
#include "runs.h"

#include "run_states.h"

bool insertRun(sqlite::Database& db, const RunRow& run, std::string* err) {
  sqlite::Statement st;
  const auto text = [&](int index, const std::string& value) {
    return value.empty() ? st.bindNull(index, err) : st.bindText(index, value, err);
  };
  // NULL when the counts are not known, so that a stored 0 means the sender really created or
  // updated none.
  const auto count = [&](int index, std::int64_t value) {
    return run.ticketsKnown ? st.bindInt(index, value, err) : st.bindNull(index, err);
  };
  // Chained with &&: the first step that fails ends it, and st.run is reached only with all eight
  // values bound.
  return st.prepare(db,
                    "INSERT INTO runs(started_at, finished_at, scan_id, outcome, cause, fix, "
                    "tickets_created, tickets_updated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    err) &&
         st.bindText(1, run.startedAt, err) && text(2, run.finishedAt) &&
         (run.scanId != 0 ? st.bindInt(3, run.scanId, err) : st.bindNull(3, err)) &&
         st.bindText(4, run.failed ? kRunFailed : kRunOk, err) && text(5, run.cause) &&
         text(6, run.fix) && count(7, run.ticketsCreated) && count(8, run.ticketsUpdated) &&
         st.run(err);
}
