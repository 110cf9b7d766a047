/*
 * Cuts text to a number of UTF-16 units by walking it one UTF-8 sequence at a time, a malformed
 * byte counting as one.
 */
#include "tracker_text.h"

namespace {

// Bytes of the well-formed UTF-8 sequence at text[at]; 0 when none starts there.
std::size_t sequenceAt(const std::string& text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  // 0x80 to 0xc1 start no sequence: they are continuation bytes or leads of overlong forms.
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xc2 ? 0
                             : lead < 0xe0 ? 2
                             : lead < 0xf0 ? 3
                             : lead < 0xf5 ? 4
                                           : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) return 0;
  return length;
}

}  // namespace

std::string trackerCut(const std::string& text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = sequenceAt(text, at);
    // Four bytes mean a surrogate pair: with limit 2, "a" and one such character cost 3, so only
    // "a" stays.
    const std::size_t cost = length == 4 ? 2 : 1;
    if (units + cost > limit) break;
    units += cost;
    at += length == 0 ? 1 : length;
  }
  return text.substr(0, at);
}
