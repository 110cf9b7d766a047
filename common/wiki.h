// Repository text in the tracker's wiki markup: plain text in a ticket's description or a
// comment, and safe inside a link's address. One rule for every value that goes into a ticket.
#pragma once

#include <string>

// Text from the repository (a message quoting a string literal, a file, tag or author name) as
// plain wiki text: a backslash before what the tracker would read as markup, and nothing else
// changed, so Cppcheck's ordinary "Array 'buf[10]'", "'!ok'" and "'*p'" stay as they are:
//   - "{" and "}" (macros such as {color}), "|" (table cells);
//   - a "!" that another "!" follows in the same value (an image);
//   - the "[" of a bracketed span the tracker reads as a link, a mention, an anchor or an
//     attachment: one that starts with "~", "#" or "^", or holds "|" or ":" ([text|url],
//     [mailto:...], [http://...]); an unclosed "[" runs to the end of the value;
//   - the opening mark of a text effect (*strong*, _emphasis_, ??citation??, -deleted-,
//     +inserted+, ^superscript^, ~subscript~): a mark at the start or after a character that is
//     not a letter or digit, before one that is not white space, with a closing mark further on
//     that follows one that is not white space and comes before the end or a character that is
//     not a letter or digit.
// `alsoClosing` escapes "]" as well, for text that stands inside a link of our own.
std::string wikiText(const std::string& value, bool alsoClosing = false);

// Repository text inside a link's address: what could act as markup there, or end the address,
// is percent-encoded. Ordinary paths and tags pass unchanged.
std::string linkAddress(const std::string& text);
