// The scan's options from the code base's own build (SCAN_PROJECT, SCAN_INCLUDE_PATHS,
// SCAN_EXCLUDE, SCAN_LIBRARIES, SCAN_SUPPRESSIONS_FILE, SCAN_OPTIONS): the settings table's pure
// checks of them, and the Cppcheck arguments they give. What needs the file system (do the
// files exist, do they stay in the checkout, the compile database's copy) is automate's.
#pragma once

#include <string>
#include <vector>

// The options as the settings give them; paths relative to the checkout, in the lexical
// normal form (no ".", no "..", no empty or trailing "/"; "" for the checkout itself).
struct ScanOptions {
  std::string project;                    // SCAN_PROJECT; empty: the whole checkout is scanned
  std::vector<std::string> includePaths;  // SCAN_INCLUDE_PATHS
  std::vector<std::string> excludes;      // SCAN_EXCLUDE
  std::vector<std::string> libraries;     // SCAN_LIBRARIES, names of Cppcheck's libraries
  std::string suppressionsFile;           // SCAN_SUPPRESSIONS_FILE
  std::vector<std::string> extra;         // SCAN_OPTIONS, one argument each
};

// The lexical normal form of `path` relative to the checkout into *normal (no ".", no "..", no
// empty parts; "" for the checkout itself; a leading "/" counts for nothing). False when a ".."
// climbs out of the checkout. The disk is not touched: links are not followed.
bool normalCheckoutPath(const std::string& path, std::string* normal);

// The checks of the settings table: true for a usable value, else false with the reason (the
// offending part named) in *why.
bool checkCheckoutFile(const std::string& value, std::string* why);     // one file
bool checkIncludePathList(const std::string& value, std::string* why);  // colon-separated
bool checkExcludeList(const std::string& value, std::string* why);      // colon-separated
bool checkLibraryList(const std::string& value, std::string* why);      // comma-separated
bool checkScanOptionWords(const std::string& value, std::string* why);  // white-space-separated

// Reads the six settings (loadSettings has read and checked them). False with "NAME: reason"
// in *err when one is refused.
bool readScanOptions(ScanOptions* options, std::string* err);

// How Cppcheck, run in the working directory, names a checkout path: "teskal/PATH" ("teskal"
// for the checkout itself).
std::string checkoutPathArgument(const std::string& path);

// The arguments every scan starts with, as one line of the fixed command line.
extern const char* const kFixedScanArguments;

// The arguments the options add after the fixed ones, unquoted, in their order on the command
// line: --project=PROJECTFILE (the database Cppcheck reads), -I..., -i..., --library=...,
// --suppressions-list=..., then SCAN_OPTIONS' words. With a project Cppcheck takes no -I from
// the command line, so the include paths go into the database's copy instead (automate).
std::vector<std::string> optionArguments(const ScanOptions& options,
                                         const std::string& projectFile);

// The scan's effective options in one canonical line: the fixed arguments, the options'
// (with the project as the checkout names it), and what is scanned; words that a shell would
// read otherwise are quoted. Two scans with one line (and one Cppcheck) ran with the same
// options; the speed settings (jobs, build directory), which leave the report as it is, are
// not part of it.
std::string effectiveScanOptions(const ScanOptions& options);
