// Hexadecimal digits, as escapes in text carry them (%XX in an address, \XX in an LDAP value).
#pragma once

// The value of a hexadecimal digit, of either case; -1 for any other character.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
