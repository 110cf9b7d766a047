// Running programs through /bin/sh: capture of their standard output (whole, line by line, or
// with the exit status) and the quoting that keeps outside text one shell word.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Runs `command` through /bin/sh and returns its standard output as it came.
// Standard error is not captured. The exit status is not examined.
// Throws std::runtime_error("popen() failed!") when the command cannot be started.
std::string exec(const std::string& command);

// Runs `command` through /bin/sh and hands each line of its standard output, without the line
// end, to `onLine` as it arrives, so a large output need not be held whole. When `onLine` returns
// false the rest is not read: the command meets a closed pipe on its next write and ends. Same
// failure as exec.
void execLines(const std::string& command, const std::function<bool(std::string_view)>& onLine);

// Runs `command` through /bin/sh, puts its whole standard output (any bytes, NUL included) into
// *out and returns its exit status: 128+N when signal N ended it, -1 when it could not be
// started. Standard error is not captured. For callers that judge the command by its status;
// exec() is the capture that ignores it.
int execStatus(const std::string& command, std::string* out);

// Quotes `text` as one POSIX shell word: 'text', with ' written as '\''.
std::string shellQuote(const std::string& text);
