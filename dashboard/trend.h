// The trend chart: open, new and fixed defects per scan as an inline SVG, one point per scan.
#pragma once

#include <string>

#include "snapshot.h"

// How many of the latest scans the chart shows.
inline constexpr std::size_t kTrendScans = 90;

// The chart of the last kTrendScans scans, with its title and description as the text
// alternative; empty for a snapshot without scans.
std::string trendSvg(const Snapshot& snap);
