// Text lengths as the tracker counts them. Its limits (255 for a summary, a label, a name) are
// in UTF-16 code units, as its Java strings hold text: a character beyond U+FFFF counts twice.
// A byte that is not part of well-formed UTF-8 counts once (the sender sends U+FFFD for it).
#pragma once

#include <string>

// The longest beginning of `text` that is at most `limit` units and ends between two
// characters (never inside a UTF-8 sequence).
std::string trackerCut(const std::string& text, std::size_t limit);
