// Which of the day's new defects each issue of jj.txt was made from. issuebatch writes one issue
// per defect line of results.xml, in order, numbered from 1 after the date stamp; `ledger
// record` stored the same lines as the pending scan's new defects, each with its identity. So
// the k-th issue is the k-th defect, which its ||ID|| number and its File and Line rows must
// confirm: the rows as issuebatch renders them for that defect (defect_rows.h), so whatever a
// file name holds (wiki markup, bytes that are not UTF-8) the issue keeps its defect.
#pragma once

#include <string>
#include <vector>

#include "database.h"
#include "payload.h"

// Gives every issue that has no identity yet the identity of the defect it was made from. An
// issue that does not confirm its place (jj.txt or results.xml changed by hand, a list of
// another day) takes the identity of the one defect not yet taken whose file, line and message
// its description shows; when there is no such defect, or more than one, it stays without
// identity. Returns a note for every issue that did not confirm its place.
std::vector<std::string> assignIdentities(const std::vector<DayDefect>& defects,
                                          std::vector<Issue>* issues);
