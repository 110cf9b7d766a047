/*
 * Carries ticketed identities from an abandoned scan over to its redo through the table
 * kept_identities. One function fills the table, a second reads it back and hands identities to
 * today's first sightings, and a third reports the tickets left over and empties it. The pairing
 * itself is a pure function over two lists, which learns of file moves through a callback. That
 * callback asks git for renames per abandoned commit. Because claiming marks identities in the
 * shared IdentitySet, it has to run before new identities are derived.
 */
#include "kept.h"

#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <set>

#include "checkout.h"
#include "defect_line.h"
#include "git.h"
#include "process.h"

namespace {

using sqlite::Statement;

// A report's file value as the path it names, "teskal/" included.
std::string decoded(const std::string& file) { return xmlUnescape(file); }

bool isCommit(const std::string& text) {
  // The text is spliced unquoted into a shell command, so only a full-length lower-case hex hash
  // passes. An empty or shortened one yields no renames.
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The files git saw moved between `commit` and the checkout's HEAD: old repository path -> new
// (as git writes them). Pinned as the comparison's own look at moves (compare/lib/moves.js):
// plumbing, renames only, git's rename limit given. Empty when git cannot tell (the commit is
// gone): then kept identities match at their own path only.
std::map<std::string, std::string> renamesSince(const std::string& commit) {
  std::map<std::string, std::string> moved;
  if (!isCommit(commit)) return moved;
  std::string out;
  {
    InCheckout checkout;
    if (!checkout.entered() ||
        execStatus("git -c core.quotePath=false diff-tree -r -z --name-status -M -l1000 "
                   "--diff-filter=R " +
                       commit + " HEAD 2>/dev/null",
                   &out) != 0)
      return moved;
  }
  // With -z each field ends in a NUL, so a rename reads "R100", "a/old.cpp", "a/new.cpp". A tail
  // without its NUL is dropped.
  std::vector<std::string> fields;
  for (std::size_t from = 0, end; (end = out.find('\0', from)) != std::string::npos; from = end + 1)
    fields.push_back(out.substr(from, end - from));
  // Steps by whole triples; the bound k + 2 leaves an incomplete last record unread.
  for (std::size_t k = 0; k + 2 < fields.size(); k += 3)
    if (!fields[k].empty() && fields[k][0] == 'R') moved[fields[k + 1]] = fields[k + 2];
  return moved;
}

}  // namespace

bool keepTicketedIdentities(sqlite::Database& db, std::int64_t scan, int* kept, std::string* err) {
  // A new defect is a first sighting: its scan_defects row has its checker and message.
  Statement st;
  // Rows without a checker are left out because matchKept uses the checker in its key. The message
  // comes from scan_defects and falls back to that of day_defects when null.
  if (!st.prepare(db,
                  "INSERT OR REPLACE INTO kept_identities(identity, scan_id, file, line, checker, "
                  "message, code) SELECT n.identity, n.scan_id, n.file, n.line, s.checker, "
                  "ifnull(s.message, n.message), n.code FROM day_defects n JOIN scan_defects s ON "
                  "s.scan_id = n.scan_id AND s.ordinal = n.ordinal WHERE n.scan_id = ?1 AND "
                  "n.list = 'new' AND n.reappears IS NULL AND s.checker IS NOT NULL AND EXISTS "
                  "(SELECT 1 FROM tickets t WHERE t.identity = n.identity AND t.defect_id IS NULL)",
                  err) ||
      !st.bindInt(1, scan, err) || !st.run(err))
    return false;
  *kept = sqlite3_changes(db.handle());
  return true;
}

std::vector<int> matchKept(const std::vector<KeptDefect>& kept,
                           const std::vector<KeptDefect>& sightings,
                           const std::function<std::string(std::size_t)>& movedTo) {
  // By checker and message key; the file is compared per candidate (it may have moved).
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> byKey;
  // Both run parallel to `kept` and are filled once up front, so the loop over the sightings
  // decodes no kept path again.
  std::vector<std::string> files(kept.size()), moved(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    byKey[{kept[k].checker, messageKey(kept[k].message)}].push_back(k);
    files[k] = decoded(kept[k].file);
    moved[k] = movedTo(k);
  }
  std::vector<bool> taken(kept.size(), false);
  std::vector<int> chosen(sightings.size(), -1);
  for (std::size_t i = 0; i < sightings.size(); ++i) {
    const KeptDefect& s = sightings[i];
    const auto it = byKey.find({s.checker, messageKey(s.message)});
    if (it == byKey.end()) continue;
    const std::string file = decoded(s.file);
    int best = -1;
    for (std::size_t k : it->second) {
      // An empty moved[k] equals no real path, so an unmoved kept defect matches at its own file
      // only.
      if (taken[k] || (files[k] != file && moved[k] != file)) continue;
      if (best < 0) {
        best = static_cast<int>(k);
        continue;
      }
      const KeptDefect& b = kept[static_cast<std::size_t>(best)];
      const KeptDefect& c = kept[k];
      const bool bCode = b.code == s.code, cCode = c.code == s.code;
      if (cCode != bCode) {
        if (cCode) best = static_cast<int>(k);
        continue;
      }
      if (std::llabs(c.line - s.line) < std::llabs(b.line - s.line)) best = static_cast<int>(k);
    }
    if (best < 0) continue;
    taken[static_cast<std::size_t>(best)] = true;
    chosen[i] = best;
  }
  return chosen;
}

bool claimKeptIdentities(sqlite::Database& db, const std::vector<PairedDefect>& defects,
                         const std::vector<std::size_t>& firsts,
                         const std::vector<std::string>& code, IdentitySet* taken,
                         std::vector<std::string>* identity, std::size_t* claimed,
                         std::string* err) {
  *claimed = 0;
  Statement st;
  // The left join keeps an identity whose scan row is gone; its commit is then empty and it can
  // match only at its own path. The order matters, since matchKept settles ties by position.
  if (!st.prepare(db,
                  "SELECT k.identity, k.file, ifnull(k.line, 0), k.checker, k.message, "
                  "ifnull(k.code, ''), ifnull(s.commit_id, '') FROM kept_identities k LEFT JOIN "
                  "scans s ON s.id = k.scan_id ORDER BY k.scan_id, k.file, k.line",
                  err))
    return false;
  std::vector<KeptDefect> kept;
  std::vector<std::string> commits;
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) break;
    // Skipping happens before either push, so kept[k] and commits[k] go on describing the same
    // row.
    if (taken->holds(st.columnText(0))) continue;
    kept.push_back({st.columnText(0), st.columnText(1), st.columnInt(2), st.columnText(3),
                    st.columnText(4), st.columnText(5)});
    commits.push_back(st.columnText(6));
  }
  if (kept.empty() || firsts.empty()) return true;

  std::vector<KeptDefect> sightings;
  // `code` is indexed like `defects`, while sightings and the later `chosen` are indexed like
  // `firsts`.
  for (std::size_t i : firsts) {
    const PairedDefect& d = defects[i];
    sightings.push_back({"", std::string(d.file),
                         std::strtoll(std::string(d.line).c_str(), nullptr, 10), std::string(d.id),
                         std::string(d.msg), code[i]});
  }
  // Git is asked only when a kept one is not at a file of today's sightings, once per commit.
  std::set<std::string> todays;
  for (const KeptDefect& s : sightings) todays.insert(decoded(s.file));
  std::map<std::string, std::map<std::string, std::string>> renames;
  const auto movedTo = [&](std::size_t k) -> std::string {
    const std::string file = decoded(kept[k].file);
    // Git's paths are relative to the repository, so the prefix is cut for the lookup and put back
    // on the result: "teskal/a.cpp" is looked up as "a.cpp".
    if (todays.count(file) != 0 || file.compare(0, kCheckoutPrefix.size(), kCheckoutPrefix) != 0)
      return "";
    // An empty answer is cached too, so a commit git cannot resolve is not tried again for the
    // next kept defect.
    auto it = renames.find(commits[k]);
    if (it == renames.end()) it = renames.emplace(commits[k], renamesSince(commits[k])).first;
    const auto to = it->second.find(file.substr(kCheckoutPrefix.size()));
    return to == it->second.end() ? "" : kCheckoutPrefix + to->second;
  };
  const std::vector<int> chosen = matchKept(kept, sightings, movedTo);
  for (std::size_t n = 0; n < firsts.size(); ++n) {
    if (chosen[n] < 0) continue;
    const std::string& id = kept[static_cast<std::size_t>(chosen[n])].identity;
    // A refused identity leaves this sighting's entry in *identity untouched and uncounted.
    if (!taken->carry(id)) continue;
    (*identity)[firsts[n]] = id;
    ++*claimed;
  }
  return true;
}

bool dropKeptIdentities(sqlite::Database& db, std::vector<std::string>* unattached,
                        std::string* err) {
  Statement st;
  // Runs before the delete below, as it reads the rows that go. Today's defects must already be in
  // the table, or tickets they hold would be listed as unattached.
  if (!st.prepare(db,
                  "SELECT t.issue_key FROM kept_identities k JOIN tickets t ON t.identity = "
                  "k.identity WHERE t.state = 'created' AND t.defect_id IS NULL AND NOT EXISTS "
                  "(SELECT 1 FROM defects d WHERE d.identity = k.identity AND d.fixed_in IS NULL) "
                  "ORDER BY t.id",
                  err))
    return false;
  unattached->clear();
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) break;
    unattached->push_back(st.columnText(0));
  }
  return db.exec("DELETE FROM kept_identities", err);
}
