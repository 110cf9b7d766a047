// index.html: the summary of the latest scan, the trend, where the open defects are, and the
// table of all defects (filled in the browser from the data the page carries).
#pragma once

#include <string>

#include "snapshot.h"

struct PageOptions {
  std::string repoWebBase;  // REPO_WEB_BASE, no slash at the end
  bool linkCommit = false;  // LINK_REVISION=commit: file links at the commit, not the tag
  std::string trackerBase;  // JIRA_BASE_URL without a slash at the end; empty: keys unlinked
};

// How many rows the tables by directory, checker, author and account show; the rest are
// summed up in one row.
inline constexpr std::size_t kTopRows = 20;

std::string renderPage(const Snapshot& snap, const PageOptions& options);

// The revision a file link of `scan` points at, as the options say: the tag (the commit when
// the scan had no tag) or the commit. Empty when the scan had neither.
std::string linkRevision(const Scan& scan, bool linkCommit);
