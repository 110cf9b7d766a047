#include "history_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process.h"

namespace {

// `git log -n 1 -- PATH` itself: the three values from one process.
LastCommit askGit(const std::string& path, const AuthorFormat& n) {
  std::string out;
  bool first = true;
  execLines(kGit + n.prefix + "--literal-pathspecs log -n 1 --pretty=format:%ad%x00" + n.name +
                "%x00" + n.mail + " --date=short -- " + shellQuote(path),
            [&](std::string_view line) {
              if (!first) out += '\n';
              first = false;
              out.append(line);
              return true;
            });
  LastCommit commit;
  const std::size_t a = out.find('\0');
  const std::size_t b = a == std::string::npos ? a : out.find('\0', a + 1);
  if (b == std::string::npos) return commit;
  commit.date = out.substr(0, a);
  commit.author = out.substr(a + 1, b - a - 1);
  commit.mail = out.substr(b + 1);
  return commit;
}

// What became of a path in the walk or the first-parent log.
enum class Outcome : std::uint8_t { kOpen, kAnswered, kNone, kAsk };

struct Settled {
  Outcome outcome = Outcome::kOpen;
  LastCommit commit;  // kAnswered
};

// An array that grows a block at a time: a doubling vector would hold the walk's data twice
// while it moves, and the allocator keeps the old copy. Element i is `stride` Ts at at(i).
template <typename T>
class Blocks {
 public:
  explicit Blocks(std::size_t stride = 1) : stride_(stride) {}
  void setStride(std::size_t stride) { stride_ = stride; }
  std::size_t size() const { return size_; }
  T* at(std::size_t i) { return &blocks_[i / kPerBlock][(i % kPerBlock) * stride_]; }
  const T* at(std::size_t i) const { return &blocks_[i / kPerBlock][(i % kPerBlock) * stride_]; }
  T* append() {
    if (size_ % kPerBlock == 0) blocks_.emplace_back(new T[kPerBlock * stride_]());
    return at(size_++);
  }

 private:
  static constexpr std::size_t kPerBlock = 4096;
  std::size_t stride_;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<T[]>> blocks_;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The walk stops once at most this many files of HEAD are left without an answer, and git is
// asked for each of them: a pathspec-limited log costs about a sixth of the full walk over the
// same commits (bench/README.md), so one or two old files are cheaper asked than walked to, and
// cost at most that much when they were close.
constexpr std::size_t kLeftToAsk = 2;

// Paths HEAD lacks that the walk has not resolved when it could stop are settled by one
// first-parent log limited to them, when there are at most this many: git's pathspec matching
// costs about a sixteenth of a walk per path (bench/README.md), so with more of them the walk
// goes on until they are resolved, which costs at most the rest of one walk.
constexpr std::size_t kAbsentToSettle = 8;

// The one walk over the first-parent raw diffs, with the chains of all wanted paths followed
// as the commits arrive. See history_walk.h for why this is what `git log -n 1 -- PATH` does.
class Walk {
 public:
  // `paths` are canonical, a path's id is its index. The first `present` of them are files at
  // HEAD, which the walk is sure to resolve; it stops once all but kLeftToAsk of them are, and
  // all but kAbsentToSettle of the others (HEAD lacks them), which ride along.
  Walk(const std::vector<std::string>& paths, std::size_t present)
      : paths_(paths),
        track_(paths.size()),
        present_(present),
        unresolved_(present),
        openAbsent_(paths.size() - present) {
    ids_.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
      ids_.emplace(std::string_view(paths_[i]), static_cast<std::uint32_t>(i));
  }

  // One line of git's output; false once the walk has learnt enough.
  bool line(std::string_view text) {
    if (!text.empty() && text[0] == '\x01') {
      finishCommit();
      if (unresolved_ <= kLeftToAsk && openAbsent_ <= kAbsentToSettle) {
        stopped_ = true;
        return false;
      }
      startCommit(text.substr(1));
      return !broken_;
    }
    if (current_ < 0) return true;
    if (header_ > 0) {
      (header_ == 3 ? date_ : header_ == 2 ? author_ : mail_).assign(text);
      --header_;
      return true;
    }
    if (!text.empty() && text[0] == ':') rawLine(text);
    return true;
  }

  // git's output has ended, or was cut off because the walk had learnt enough.
  void finish() {
    if (!stopped_ && !broken_) finishCommit();
  }

  std::size_t commitsRead() const { return read_; }
  bool stopped() const { return stopped_; }

  // kAsk for a file of HEAD the walk left to git, kOpen for a path HEAD lacks that the walk
  // stopped before resolving.
  Settled result(std::size_t path) const {
    const Track& t = track_[path];
    Settled s;
    if (t.tainted) {
      s.outcome = Outcome::kAsk;
    } else if (t.kind != kDone) {
      // Stopped early: a file left is asked, a path HEAD lacks goes to the first-parent log.
      // Otherwise it was left waiting at a commit git never printed (a history cut short, or
      // output that could not be read): git is asked. Nothing read at all is an empty or
      // unreadable repository, where git answers nothing.
      if (stopped_)
        s.outcome = path < present_ ? Outcome::kAsk : Outcome::kOpen;
      else
        s.outcome = read_ == 0 && !broken_ ? Outcome::kNone : Outcome::kAsk;
    } else if (t.answer < 0) {
      s.outcome = Outcome::kNone;
    } else {
      const Commit& c = *commits_.at(t.answer);
      s.outcome = Outcome::kAnswered;
      s.commit = LastCommit{dateText(c.date), whos_[c.who].first, whos_[c.who].second, ""};
    }
    return s;
  }

 private:
  enum Kind : std::uint8_t { kChain, kProbe, kDone };

  // A commit, by index in the order of first mention (as a parent or as itself).
  struct Commit {
    std::int32_t firstParent = -1;  // -1: a root
    std::uint32_t others = 0;       // its other parents: others_[others .. + otherCount]
    std::uint32_t named = 0;        // wanted paths its first-parent diff names: named_[...]
    std::uint32_t namedCount = 0;
    std::uint32_t date = 0, who = 0;  // interned; only for commits that name a wanted path
    std::uint16_t otherCount = 0;
    bool seen = false;
  };

  // A wanted path named by a first-parent diff: its mode and object afterwards (all zero
  // when deleted). The object's bytes are at state_.at(index).
  struct Named {
    std::uint32_t path;
    std::uint32_t mode;
  };

  // Where a path's chain stands. A chain rides down a first-parent line in a group; at a
  // merge that changed the path it becomes a probe, which rides down each other parent's line
  // in turn to learn the path there, and turns back into the chain at the first equal one.
  struct Track {
    std::int32_t group = -1;  // union-find node of the group it rides in; -1: not riding
    Kind kind = kChain;
    bool tainted = false;        // a commit named a path under it: it was a directory once
    std::uint16_t parentNo = 0;  // kProbe: which of the merge's other parents
    std::int32_t merge = -1;     // kProbe: the merge; kDone: -
    std::int32_t answer = -1;    // kDone: the commit, -1 for none
    std::uint32_t wantMode = 0;  // kProbe: the path at the merge (object in want_)
  };

  // --- object ids -> commit index ---------------------------------------------------------

  bool parseId(std::string_view hex, std::uint8_t* out) const {
    if (hex.size() != width_ * 2) return false;
    for (std::size_t i = 0; i < width_; ++i) {
      const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) return false;
      out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
  }

  std::uint64_t slotOf(const std::uint8_t* id) const {
    std::uint64_t h;
    std::memcpy(&h, id, sizeof h);  // object ids are uniformly spread already
    return h & (slots_.size() - 1);
  }

  // The index of the commit with this id, made on first mention.
  std::int32_t commitIndex(const std::uint8_t* id) {
    if (commits_.size() * 2 >= slots_.size()) grow();
    for (std::uint64_t s = slotOf(id);; s = (s + 1) & (slots_.size() - 1)) {
      const std::uint32_t v = slots_[s];
      if (v == 0) {
        const std::int32_t k = static_cast<std::int32_t>(commits_.size());
        commits_.append();
        std::memcpy(commitIds_.append(), id, width_);
        slots_[s] = static_cast<std::uint32_t>(k) + 1;
        return k;
      }
      if (std::memcmp(commitIds_.at(v - 1), id, width_) == 0)
        return static_cast<std::int32_t>(v - 1);
    }
  }

  void grow() {
    std::vector<std::uint32_t> old(std::max<std::size_t>(1024, slots_.size() * 2), 0);
    old.swap(slots_);
    for (std::uint32_t v : old) {
      if (v == 0) continue;
      std::uint64_t s = slotOf(commitIds_.at(v - 1));
      while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
      slots_[s] = v;
    }
  }

  // --- reading ----------------------------------------------------------------------------

  // "%H %P": the commit and its parents.
  void startCommit(std::string_view ids) {
    std::uint8_t id[32];
    std::vector<std::int32_t> parents;
    std::int32_t self = -1;
    std::size_t from = 0;
    while (from < ids.size()) {
      std::size_t to = ids.find(' ', from);
      if (to == std::string_view::npos) to = ids.size();
      const std::string_view hex = ids.substr(from, to - from);
      from = to + 1;
      if (hex.empty()) continue;
      // A line git would not print: the walk is given up, and git asked for what it left open.
      if (width_ == 0) {
        if (hex.size() != 40 && hex.size() != 64) {
          broken_ = true;
          return;
        }
        width_ = hex.size() / 2;
        commitIds_.setStride(width_);
        state_.setStride(width_);
      }
      if (!parseId(hex, id)) {
        broken_ = true;
        return;
      }
      const std::int32_t k = commitIndex(id);
      if (self < 0)
        self = k;
      else
        parents.push_back(k);
    }
    if (self < 0 || commits_.at(self)->seen) return;
    Commit& c = *commits_.at(self);
    c.firstParent = parents.empty() ? -1 : parents[0];
    c.others = static_cast<std::uint32_t>(others_.size());
    c.otherCount = static_cast<std::uint16_t>(parents.empty() ? 0 : parents.size() - 1);
    if (parents.size() > 1) others_.insert(others_.end(), parents.begin() + 1, parents.end());
    c.named = static_cast<std::uint32_t>(named_.size());
    current_ = self;
    header_ = 3;
    ++read_;
    // git starts at HEAD: every chain starts at the first commit it prints.
    if (read_ == 1) {
      const std::int32_t g = newGroup();
      for (Track& t : track_) t.group = g;
      arrive(self, g);
    }
  }

  // ":oldmode newmode oldid newid status<TAB>path"
  void rawLine(std::string_view text) {
    const std::size_t modes = 1 + 7 + 7, ids = modes + 2 * (2 * width_ + 1);
    if (width_ == 0 || text.size() <= ids || text[7] != ' ' || text[14] != ' ') return;
    const std::size_t tab = text.find('\t', ids);
    if (tab == std::string_view::npos) return;
    std::string_view path = text.substr(tab + 1);
    std::string unquoted;
    if (!path.empty() && path.front() == '"') {
      unquoted = unquotePath(path);
      path = unquoted;
    }
    // A wanted path that a commit shows files under was a directory then: its own diffs do
    // not tell what `git log -- PATH` compares, so git is asked.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      const auto up = ids_.find(path.substr(0, slash));
      if (up != ids_.end()) taint(up->second);
    }
    const auto it = ids_.find(path);
    if (it == ids_.end()) return;
    std::uint32_t mode = 0;
    for (std::size_t i = 8; i < 14; ++i)
      mode = mode * 8 + static_cast<std::uint32_t>(text[i] - '0');
    std::uint8_t id[32];
    if (!parseId(text.substr(modes + 2 * width_ + 1, 2 * width_), id)) return;
    std::memcpy(state_.append(), id, width_);
    *named_.append() = Named{it->second, mode};
    ++commits_.at(current_)->namedCount;
  }

  void finishCommit() {
    if (current_ < 0) return;
    Commit& c = *commits_.at(current_);
    if (c.namedCount > 0) {
      c.date = dateCode(date_);
      c.who = internWho();
    }
    c.seen = true;
    const std::int32_t k = current_;
    current_ = -1;
    if (waiting_.count(k) != 0) {
      work_.push_back(k);
      drain();
    }
  }

  // YYYY-MM-DD in 32 bits, as a number; anything else git may print, by the table.
  std::uint32_t dateCode(const std::string& date) {
    bool plain = date.size() == 10 && date[4] == '-' && date[7] == '-';
    std::uint32_t n = 0;
    for (std::size_t i = 0; plain && i < 10; ++i) {
      if (i == 4 || i == 7) continue;
      plain = date[i] >= '0' && date[i] <= '9';
      n = n * 10 + static_cast<std::uint32_t>(date[i] - '0');
    }
    if (plain) return n;
    const auto [it, fresh] =
        dateIds_.emplace(date, kOtherDate | static_cast<std::uint32_t>(dates_.size()));
    if (fresh) dates_.push_back(date);
    return it->second;
  }

  std::string dateText(std::uint32_t code) const {
    if (code & kOtherDate) return dates_[code & ~kOtherDate];
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", code / 10000, code / 100 % 100, code % 100);
    return text;
  }

  std::uint32_t internWho() {
    key_.assign(author_).append(1, '\n').append(mail_);  // neither holds a line end
    const auto [it, fresh] = whoIds_.emplace(key_, static_cast<std::uint32_t>(whos_.size()));
    if (fresh) whos_.emplace_back(author_, mail_);
    return it->second;
  }

  // --- groups -----------------------------------------------------------------------------

  std::int32_t newGroup() {
    const std::int32_t g = static_cast<std::int32_t>(groups_.size());
    groups_.push_back(g);
    return g;
  }

  std::int32_t find(std::int32_t g) {
    while (groups_[g] != g) {
      groups_[g] = groups_[groups_[g]];
      g = groups_[g];
    }
    return g;
  }

  // A group reaches a commit: it waits there until the commit has been read, or is handled
  // now when it has been (a parent that git printed before one of its children).
  void arrive(std::int32_t commit, std::int32_t group) {
    const auto [it, fresh] = waiting_.emplace(commit, group);
    if (!fresh) {
      const std::int32_t a = find(it->second), b = find(group);
      if (a != b) groups_[b] = a;
    } else if (commits_.at(commit)->seen) {
      work_.push_back(commit);
    }
  }

  void place(std::uint32_t path, std::int32_t commit) {
    const std::int32_t g = newGroup();
    track_[path].group = g;
    arrive(commit, g);
  }

  void drain() {
    while (!work_.empty()) {
      const std::int32_t k = work_.back();
      work_.pop_back();
      visit(k);
    }
  }

  // The paths waiting at commit k: those its first-parent diff names take their step, the
  // others go on to its first parent together.
  void visit(std::int32_t k) {
    const auto it = waiting_.find(k);
    if (it == waiting_.end()) return;
    const std::int32_t g = find(it->second);
    waiting_.erase(it);
    const Commit c = *commits_.at(k);
    for (std::uint32_t i = c.named; i < c.named + c.namedCount; ++i) {
      const std::uint32_t p = named_.at(i)->path;
      Track& t = track_[p];
      if (t.group < 0 || find(t.group) != g) continue;
      t.group = -1;
      if (t.kind == kChain)
        chainAt(p, k, named_.at(i)->mode, state_.at(i));
      else
        probeFound(p, k, named_.at(i)->mode, state_.at(i));
    }
    if (c.firstParent >= 0) {
      arrive(c.firstParent, g);
    } else {
      // A root: whoever is still riding has reached the start of history without meeting a
      // change. Rare (one root per joined history), so a scan of the paths is fine.
      static const std::uint8_t kNothing[32] = {};
      for (std::uint32_t p = 0; p < track_.size(); ++p) {
        Track& t = track_[p];
        if (t.group < 0 || find(t.group) != g) continue;
        t.group = -1;
        if (t.kind == kChain)
          resolve(p, -1);
        else
          probeFound(p, -1, 0, kNothing);
      }
    }
  }

  // The chain of path p meets commit k, which changed it against its first parent.
  void chainAt(std::uint32_t p, std::int32_t k, std::uint32_t mode, const std::uint8_t* id) {
    const Commit& c = *commits_.at(k);
    if (c.otherCount == 0) {
      resolve(p, k);
      return;
    }
    Track& t = track_[p];
    t.kind = kProbe;
    t.merge = k;
    t.parentNo = 0;
    t.wantMode = mode;
    if (want_.size() < track_.size() * width_) want_.resize(track_.size() * width_);
    std::memcpy(&want_[p * width_], id, width_);
    place(p, others_[c.others]);
  }

  // The probe of path p found it at commit k (-1: its line ended, the path absent there).
  void probeFound(std::uint32_t p, std::int32_t k, std::uint32_t mode, const std::uint8_t* id) {
    Track& t = track_[p];
    if (mode == t.wantMode && std::memcmp(id, &want_[p * width_], width_) == 0) {
      // The merge equals this parent: git goes on there, down to the commit just found.
      t.kind = kChain;
      if (k < 0)
        resolve(p, -1);
      else
        chainAt(p, k, mode, id);
      return;
    }
    const Commit& m = *commits_.at(t.merge);
    if (t.parentNo + 1u < m.otherCount) {
      ++t.parentNo;
      place(p, others_[m.others + t.parentNo]);
    } else {
      resolve(p, t.merge);
    }
  }

  void resolve(std::uint32_t p, std::int32_t commit) {
    Track& t = track_[p];
    if (t.kind == kDone) return;
    t.kind = kDone;
    t.answer = commit;
    t.group = -1;
    if (p < present_)
      --unresolved_;
    else
      --openAbsent_;
  }

  void taint(std::uint32_t p) {
    Track& t = track_[p];
    t.tainted = true;
    if (t.kind != kDone) resolve(p, -1);  // settled by git; it must not hold up the stop
  }

  const std::vector<std::string>& paths_;
  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<Track> track_;
  std::size_t present_;
  std::size_t unresolved_;  // present paths without their answer
  std::size_t openAbsent_;  // paths HEAD lacks, without theirs
  bool stopped_ = false;
  bool broken_ = false;
  std::vector<std::uint8_t> want_;

  std::size_t width_ = 0;
  std::vector<std::uint32_t> slots_;
  Blocks<std::uint8_t> commitIds_;
  Blocks<Commit> commits_;
  std::vector<std::int32_t> others_;
  Blocks<Named> named_;
  Blocks<std::uint8_t> state_;

  std::unordered_map<std::string, std::uint32_t> dateIds_, whoIds_;
  static constexpr std::uint32_t kOtherDate = 0x80000000u;
  std::vector<std::string> dates_;  // dates not in the usual shape
  std::vector<std::pair<std::string, std::string>> whos_;

  std::vector<std::int32_t> groups_;
  std::unordered_map<std::int32_t, std::int32_t> waiting_;
  std::vector<std::int32_t> work_;

  std::int32_t current_ = -1;
  int header_ = 0;
  std::string date_, author_, mail_, key_;
  std::size_t read_ = 0;
};

// Paths HEAD does not have, from one first-parent log limited to them. The chain of such a
// path runs down the first-parent line until a commit changes it or a path under it: none
// does, and there is no answer; a commit with one parent (or none) is the answer; a merge would
// need the walk's probes, so git is asked.
void settleAbsent(const std::vector<std::string>& paths, const AuthorFormat& n,
                  std::vector<Settled>* out, HistoryStats* stats) {
  // The paths go on the command line; a shell word has a length limit, so in batches.
  constexpr std::size_t kBatch = 64 * 1024;
  std::size_t from = 0;
  while (from < paths.size()) {
    std::string args;
    std::unordered_map<std::string_view, std::size_t> ids;
    std::size_t to = from;
    while (to < paths.size() && (to == from || args.size() < kBatch)) {
      args += " " + shellQuote(paths[to]);
      ids.emplace(paths[to], to);
      ++to;
    }
    std::size_t open = to - from;
    int parents = 0, header = 0;
    LastCommit commit;
    ++stats->absentProbes;
    execLines(
        kGit + n.prefix +
            "--literal-pathspecs log --first-parent --diff-merges=first-parent --no-renames "
            "--name-only --no-color --date=short --pretty=format:%x01%P%n%ad%n" +
            n.name + "%n" + n.mail + " --" + args,
        [&](std::string_view line) {
          if (!line.empty() && line[0] == '\x01') {
            if (open == 0) return false;
            parents = 0;
            for (std::size_t i = 1; i < line.size(); ++i)
              if (line[i] != ' ' && (i == 1 || line[i - 1] == ' ')) ++parents;
            header = 3;
            return true;
          }
          if (header > 0) {
            (header == 3 ? commit.date : header == 2 ? commit.author : commit.mail).assign(line);
            --header;
            return true;
          }
          if (line.empty()) return true;
          const std::string name = unquotePath(line);
          auto settle = [&](std::string_view path) {
            const auto it = ids.find(path);
            if (it == ids.end()) return;
            Settled& s = (*out)[it->second];
            if (s.outcome != Outcome::kOpen) return;
            s.outcome = parents > 1 ? Outcome::kAsk : Outcome::kAnswered;
            if (parents <= 1) s.commit = commit;
            --open;
          };
          settle(name);
          for (std::size_t slash = name.find('/'); slash != std::string::npos;
               slash = name.find('/', slash + 1))
            settle(std::string_view(name).substr(0, slash));
          return true;
        });
    for (std::size_t i = from; i < to; ++i)
      if ((*out)[i].outcome == Outcome::kOpen) (*out)[i].outcome = Outcome::kNone;
    from = to;
  }
}

}  // namespace

std::map<std::string, LastCommit> lastCommits(const std::set<std::string>& paths, HistoryQuery how,
                                              HistoryStats* stats, AuthorNames who) {
  const AuthorFormat& n = authorFormat(who);
  HistoryStats ignored;
  if (stats == nullptr) stats = &ignored;
  *stats = HistoryStats{};
  std::map<std::string, LastCommit> answers;
  for (const std::string& p : paths) answers[p];
  if (paths.empty()) return answers;

  if (how == HistoryQuery::kPerPath ||
      (how == HistoryQuery::kAuto && paths.size() <= kPerPathLimit)) {
    for (auto& [path, commit] : answers) {
      commit = askGit(path, n);
      ++stats->perPathQueries;
    }
    return answers;
  }

  // Each path under the name git reads it as; several spellings of one path share it.
  std::vector<std::string> names;  // canonical, by id
  std::unordered_map<std::string, std::size_t> idOf;
  std::vector<std::pair<const std::string*, std::size_t>> asked;  // path, id (or npos: ask)
  for (const std::string& p : paths) {
    std::string name;
    if (!canonicalPath(p, &name)) {
      asked.emplace_back(&p, std::string::npos);
      continue;
    }
    const auto [it, fresh] = idOf.emplace(name, names.size());
    if (fresh) names.push_back(name);
    asked.emplace_back(&p, it->second);
  }

  // What HEAD has under each name: a file (or link, or submodule) resolves in the walk for
  // sure; a directory is asked the plain way; an absent one may never resolve there.
  std::vector<char> kind(names.size(), 0);  // 'f', 'd' or 0
  execLines(kGit + "ls-tree -r -t --full-tree HEAD 2>/dev/null", [&](std::string_view line) {
    // "mode type object<TAB>path"
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return true;
    const auto it = idOf.find(unquotePath(line.substr(tab + 1)));
    if (it != idOf.end())
      kind[it->second] = line.substr(line.find(' ') + 1, 4) == "tree" ? 'd' : 'f';
    return true;
  });

  // Files at HEAD first, then the paths HEAD lacks.
  std::vector<Settled> settled(names.size());
  std::vector<std::string> walkPaths;
  std::vector<std::size_t> walkIds;
  for (std::size_t id = 0; id < names.size(); ++id) {
    if (kind[id] == 'd') settled[id].outcome = Outcome::kAsk;
    if (kind[id] != 'f') continue;
    walkPaths.push_back(names[id]);
    walkIds.push_back(id);
  }
  const std::size_t present = walkPaths.size();
  for (std::size_t id = 0; id < names.size(); ++id) {
    if (kind[id] != 0) continue;
    walkPaths.push_back(names[id]);
    walkIds.push_back(id);
  }

  if (present <= kLeftToAsk) {
    // Too few files for a walk to pay.
    for (std::size_t i = 0; i < present; ++i) settled[walkIds[i]].outcome = Outcome::kAsk;
  } else {
    Walk walk(walkPaths, present);
    stats->walked = true;
    // Merges are diffed against their first parent only; the other parents' versions follow
    // from their own first-parent lines. No rename detection: a pathspec-limited log has none.
    execLines(kGit + n.prefix +
                  "log --no-renames --diff-merges=first-parent --raw --no-abbrev --no-color "
                  "--date=short --pretty=format:%x01%H%x20%P%n%ad%n" +
                  n.name + "%n" + n.mail,
              [&](std::string_view line) { return walk.line(line); });
    walk.finish();
    stats->stoppedEarly = walk.stopped();
    stats->commitsRead = walk.commitsRead();
    for (std::size_t i = 0; i < walkIds.size(); ++i) settled[walkIds[i]] = walk.result(i);
  }
  // Paths HEAD lacks that the walk did not get to: one first-parent log for all of them.
  std::vector<std::string> absentPaths;
  std::vector<std::size_t> absentIds;
  for (std::size_t i = present; i < walkIds.size(); ++i) {
    if (settled[walkIds[i]].outcome != Outcome::kOpen) continue;
    absentPaths.push_back(walkPaths[i]);
    absentIds.push_back(walkIds[i]);
  }
  if (!absentPaths.empty()) {
    std::vector<Settled> found(absentPaths.size());
    settleAbsent(absentPaths, n, &found, stats);
    for (std::size_t i = 0; i < absentIds.size(); ++i) settled[absentIds[i]] = found[i];
  }

  for (const auto& [path, id] : asked) {
    LastCommit& answer = answers[*path];
    if (id != std::string::npos && settled[id].outcome == Outcome::kAnswered) {
      answer = settled[id].commit;
    } else if (id == std::string::npos || settled[id].outcome == Outcome::kAsk) {
      answer = askGit(*path, n);
      ++stats->perPathQueries;
    }
  }
  return answers;
}
