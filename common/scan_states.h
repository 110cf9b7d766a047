// The states of a scan (scans.state in defects.db), for every program that reads or writes
// them; SQL takes them as bound values, never spelt out in a statement.
#pragma once

// Begun: the snapshot is taken, automate may be running.
inline constexpr char kScanOpen[] = "open";
// Recorded: identities and the day's lists are stored.
inline constexpr char kScanPending[] = "pending";
// Applied to defects: the baseline of the next day.
inline constexpr char kScanCommitted[] = "committed";
// Failed or killed; its files were put back.
inline constexpr char kScanAbandoned[] = "abandoned";
