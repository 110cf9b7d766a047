// The checkout of the scanned repository: the folder it has in the working directory (git
// clone names it after the address's last component, teskal.git), and the prefix that every
// file value of the reports and the day's lists begins with, since Cppcheck is given the folder.
#pragma once

#include <string>

inline constexpr char kCheckoutDir[] = "teskal";

// kCheckoutDir and a slash: "teskal/".
inline const std::string kCheckoutPrefix = std::string(kCheckoutDir) + "/";
