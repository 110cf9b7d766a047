// The tracker project every ticket belongs to: issuebatch files each issue of jj.txt in it,
// and the sender searches it for the tickets it made. One constant, so the two cannot differ.
#pragma once

inline constexpr char kProjectKey[] = "ORVEXSQ";
