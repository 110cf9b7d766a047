// The open defects for other tools: a CSV file for spreadsheets and a SARIF 2.1.0 log for
// code-review tools and editors.
#pragma once

#include <string>

#include "snapshot.h"

// RFC 4180 with a header line: file, line, severity, checker, message, author, mail, account,
// first seen, ticket, author basis, ticket status (as last read), triage (the resolution of a
// triaged ticket); one record per defect the latest scan finds (the triaged ones too), newest
// first; CRLF line ends.
std::string renderCsv(const Snapshot& snap);

// Where a defect's author comes from, as the exports name it: "baseline" (a baseline owner:
// the file's last author at the scan that first saw the defect, which was there already),
// "new" (named the day the defect was new), "" (no author known).
const char* authorBasis(const Defect& d);

struct SarifOptions {
  std::string repoWebBase;  // the repository's address in the version-control provenance
};

// One run of the tool Cppcheck (its version as the latest scan recorded it), one rule per
// checker id, one result per defect the latest scan finds; a triaged one carries an external,
// accepted suppression whose justification is its ticket's resolution.
std::string renderSarif(const Snapshot& snap, const SarifOptions& options);

// The SARIF level of a Cppcheck severity.
const char* sarifLevel(const std::string& severity);
