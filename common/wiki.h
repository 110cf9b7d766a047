// Repository text in the tracker's wiki markup: plain text in a ticket's description or a
// comment, and safe inside a link's address.
#pragma once

#include <string>

// Text from the repository (a message quoting a string literal, a file or tag name) as plain
// wiki text: a backslash before "{" and "}" (macros such as {color}), "|" (table cells), a "!"
// that another "!" follows in the same value (an image), and the "[" of a bracketed span that
// holds "|" or "://" (a link); an unclosed "[" runs to the end of the value. Nothing else
// changes, so Cppcheck's ordinary "Array 'buf[10]'" and "'!ok'" stay as they are. `alsoClosing`
// escapes "]" as well, for text that stands inside a link of our own.
std::string wikiText(const std::string& value, bool alsoClosing = false);

// Repository text inside a link's address: what could act as markup there, or end the address,
// is percent-encoded. Ordinary paths and tags pass unchanged.
std::string linkAddress(const std::string& text);
