// Text from outside as a terminal and a log show it. Repository text (an author's name, a file
// name, a message), a peer's answer and what a step said may hold terminal controls: an escape
// sequence that clears the screen or sets the window's title, a carriage return that writes over
// the line before it. What the pipeline prints of such text (accountmap's unknown authors, the
// summary's names, the sender's notes, and through the runner every step's words in the log and
// on the terminal) shows each control character as an escape that does nothing: \x1b for a byte,
// \u009b for a C1 control written in UTF-8. Tab stays, as it acts on nothing but the column.
#pragma once

#include <string>

// `text` with its control characters escaped: C0 (but tab), DEL, and C1 (U+0080 to U+009F, and
// a byte from 0x80 to 0x9F that is no part of a UTF-8 character). A backslash stays as it is;
// every other byte too, bytes that are not UTF-8 among them.
std::string withControlsEscaped(const std::string& text);

// What the runner's log and terminal show of a line: its addresses without user names and
// passwords (secret_file.h, withoutCredentials), its control characters escaped. A carriage
// return at the line's end (a line of CR LF) goes.
std::string shownLine(std::string line);
