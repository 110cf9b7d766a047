// The labels of the tickets this pipeline files: every one carries kDefectLabel, and the one
// made from a defect with an identity also kIdentityLabelPrefix and that identity. They are how
// the sender finds its tickets on the tracker and reads an issue's identity back from a body it
// kept; the team's own labels (JIRA_LABELS) must never look like them.
#pragma once

inline constexpr char kDefectLabel[] = "teskal-defect";
inline constexpr char kIdentityLabelPrefix[] = "teskal-defect-";
