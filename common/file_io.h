// Whole-file reads, writes and appends. A file is replaced whole (a temporary file beside it,
// renamed over it) or grown by whole appends, so no reader ever sees half of one.
#pragma once

#include <string>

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
