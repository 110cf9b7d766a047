// Command capture, date stamps and whole-file I/O shared by every program.
#pragma once

#include <ctime>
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

// `when` in local time, formatted with strftime.
std::string formatLocalTime(std::time_t when, const char* format);

// Today as DD-MM-YYYY.
std::string DateTime();

// Today as DDMMYYYY.
std::string currentDT();

// Replaces `path` with exactly `text`: writes a temporary file beside it and renames it
// over the target, so readers never see half a file. Returns false when that failed; the old
// file is then left as it was, and *err (when given) reads "PATH: reason" (strerror of the
// step that failed).
bool write(const std::string& path, const std::string& text, std::string* err = nullptr);

// Appends `text` to `path` (created when missing). On a failed or short write the file is
// cut back to its old length, so it never ends in half an append. *err as for write().
bool appendFile(const std::string& path, const std::string& text, std::string* err = nullptr);

// appendFile for files of whole lines: when the file's last line has no line end (written by
// hand, say), a line end goes in before `text`, so that line stays a line of its own.
bool appendLines(const std::string& path, const std::string& text, std::string* err = nullptr);

// Reads the whole file into *text. False when it cannot be opened or read; *err (when given)
// then reads "PATH: reason".
bool readFile(const std::string& path, std::string* text, std::string* err = nullptr);
