// The sender's notes on standard output: one line each, "jiraticketcreator: TEXT". Repository
// text (a file name, a message) and the tracker's words go into them, so their control
// characters are shown escaped.
#pragma once

#include <ostream>
#include <string>

#include "shown_text.h"

inline void senderNote(std::ostream& out, const std::string& text) {
  out << "jiraticketcreator: " << withControlsEscaped(text) << std::endl;
}
