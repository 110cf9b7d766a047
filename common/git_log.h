// What the questions to git about a defect's commit share, the history walk (history_walk.h:
// automate's enrichment and the ledger's baseline owners) and the window rule (window_rule.h:
// automate's ASSIGN_BY=window and the ledger's look at the day's window): the commit they
// answer with and whose names it carries, the git command line with the user's configuration
// pinned, and git's spelling of paths.
#pragma once

#include <string>
#include <string_view>

// Date (YYYY-MM-DD), author name and author mail of the last commit that touched a path.
struct LastCommit {
  std::string date;
  std::string author;
  std::string mail;
  std::string commit;  // its full hash where the question gives it (the window rule), else empty
};

// The date as the day's lists carry it in mrdate: DD-MM-YYYY; empty for a path no commit
// touched.
std::string listDate(const LastCommit& commit);

// Whose name and mail the queries give: as each commit recorded them (%an, %ae), or through
// the repository's .mailmap (%aN, %aE; GIT_MAILMAP=1), so that one person who committed under
// two names or mails is one author everywhere. Only the checkout's own .mailmap counts: the
// mailmap.file and mailmap.blob of the user's configuration are switched off.
enum class AuthorNames { kAsRecorded, kMailmap };

// Settings pinned so that no configuration of the user changes what git prints or which
// commit it names: quoting of paths, the root commit's diff, signatures in the output, and
// following renames (which a pathspec-limited log would otherwise do for one path).
inline const std::string kGit =
    "git -c core.quotePath=false -c log.showRoot=true -c log.showSignature=false "
    "-c log.follow=false ";

// The author placeholders of a format, and what the command needs for them: with the mailmap,
// only the checkout's .mailmap (the user's mailmap.file and mailmap.blob are cleared).
struct AuthorFormat {
  const char* prefix;  // after kGit
  const char* name;
  const char* mail;
};

const AuthorFormat& authorFormat(AuthorNames names);

// git writes a path holding a quotation mark, a backslash or a control character in C
// quotes; undo them.
std::string unquotePath(std::string_view text);

// The path git reads a pathspec as at the top of the work tree: runs of "/" taken as one and
// "." components dropped, so teskal/./a.cpp and teskal/sub//c.cpp are a.cpp and sub/c.cpp.
// False where git's own reading is not copied here ("..", a leading or trailing "/", a last
// component ".", nothing left): such a path is asked the plain way.
bool canonicalPath(const std::string& path, std::string* out);
