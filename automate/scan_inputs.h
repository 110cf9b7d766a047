// What the scan options name in the checkout, made ready after the pull: the files and folders
// checked to be there and to stay inside the checkout, and SCAN_PROJECT's compile database
// copied into the working directory with its paths made this checkout's.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "scan_options.h"
#include "scan_order.h"

// The copy of SCAN_PROJECT's database that Cppcheck reads, in the working directory.
extern const char* const kProjectCopy;

// A folder Cppcheck searches for included files (-I): a checkout path, or an absolute path
// outside the checkout.
struct IncludeDir {
  std::string path;
  bool outside = false;

  bool operator==(const IncludeDir& o) const { return path == o.path && outside == o.outside; }
};

// A source of a compile database's copy and the -I folders of its entry, in their order (what
// Cppcheck 2.10 searches; -isystem and the like it does not).
struct EntryIncludes {
  std::string file;  // checkout path
  std::vector<IncludeDir> dirs;
};

// A compile database with its paths made this checkout's, as Cppcheck reads it from the
// working directory: every entry's "directory" is ".", its "file" and its include paths
// "teskal/..." where they lay in the checkout on the machine that wrote the database (relative
// include paths resolved against the entry's old directory first); the rest as it was.
struct DatabaseCopy {
  std::string json;                    // the copy
  std::string prefix;                  // where the checkout lay on that machine ("/" for root)
  std::size_t entries = 0;             // in the database
  std::size_t kept = 0;                // in the copy
  std::vector<std::string> skipped;    // files of the entries left out, as the database has them
  std::set<std::string> includeDirs;   // checkout paths of the entries' include folders
  std::set<std::string> outsideDirs;   // absolute include folders outside the checkout
  std::vector<EntryIncludes> sources;  // each kept entry's file and -I folders
  std::vector<ScanSource> copied;      // each kept entry as the copy has it, in its order
};

// Copies the database `text` (read from the checkout path `database`). The checkout's place on
// the database's machine is the prefix under which the most entries name files the checkout
// has (`isCheckoutFile`, asked with checkout paths); on a tie one of `ownPrefixes` (this
// checkout's own absolute paths), else the shortest. Entries whose file is not in the checkout
// are left out (a generated source, another repository's). `includePaths` (checkout paths) go
// into every entry after its own. False with the reason in *why when the text is not a compile
// database or none of its entries names a file of the checkout.
bool copyDatabase(const std::string& text, const std::string& database,
                  const std::vector<std::string>& includePaths,
                  const std::vector<std::string>& ownPrefixes,
                  const std::function<bool(const std::string&)>& isCheckoutFile, DatabaseCopy* copy,
                  std::string* why);

// What the scan reads besides the checkout's sources, once prepared.
struct ScanInputs {
  // For the build directory's record: the copy of the database, the suppressions file, and
  // whether each include folder outside the checkout exists.
  std::string key;
  // Where Cppcheck looks for included files that are not beside their includer, in its order:
  // SCAN_INCLUDE_PATHS for a scan of the checkout; with SCAN_PROJECT each entry's own -I (the
  // command line's are not read then), folders outside the checkout only where they exist.
  std::vector<IncludeDir> includeDirs;
  std::vector<EntryIncludes> sourceIncludes;
  std::vector<ScanSource> projectEntries;  // the copy's entries in its order, with SCAN_PROJECT
  bool includesOutside = false;            // an include folder outside the checkout exists
  std::string note;                        // a line for standard output; empty for none
};

enum class InputsStatus {
  kReady,
  kRefused,  // the checkout does not bear a setting out: *err reads "SETTING: reason; fix"
  kFailed,   // the copy cannot be written or removed: *err reads "PATH: reason"
};

// Checks what `options` name in the checkout teskal/ (the folders of SCAN_INCLUDE_PATHS, the
// files of SCAN_PROJECT and SCAN_SUPPRESSIONS_FILE: there, and inside the checkout also through
// symbolic links) and writes kProjectCopy (removed when there is no SCAN_PROJECT).
InputsStatus prepareScanInputs(const ScanOptions& options, ScanInputs* inputs, std::string* err);
