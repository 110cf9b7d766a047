#include "shown_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownText, ControlCharactersAreShownEscaped) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Pat O'Brien", "Pat O'Brien"},
      // Clear the screen, home the cursor; a window title (OSC ... BEL); a carriage return.
      {"\x1b[2J\x1b[H"
       "Eve",
       "\\x1b[2J\\x1b[HEve"},
      {"\x1b]0;owned\x07"
       "Eve",
       "\\x1b]0;owned\\x07Eve"},
      {"good\rbad", "good\\x0dbad"},
      {"a\tb", "a\tb"},
      {"two\nlines", "two\\x0alines"},
      {"del\x7f", "del\\x7f"},
      // C1 in UTF-8 (CSI U+009B), and as a lone byte; letters beyond ASCII stay, UTF-8 or not.
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},
      {"\x9b"
       "31m",
       "\\x9b31m"},
      {"Ren\xc3\xa9"
       "e \xe2\x82\xac caf\xe9",
       "Ren\xc3\xa9"
       "e \xe2\x82\xac caf\xe9"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"cut \xe2\x82", "cut \xe2\\x82"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(withControlsEscaped(c.text), c.shown) << c.text;
  EXPECT_EQ(withControlsEscaped(std::string("nul\0x", 5)), "nul\\x00x");
}

TEST(ShownText, ALineLosesCredentialsAndItsCarriageReturn) {
  EXPECT_EQ(shownLine("fatal: unable to access 'https://bot:s3cr3t@git.test/teskal.git/'\r"),
            "fatal: unable to access 'https://git.test/teskal.git/'");
  EXPECT_EQ(shownLine("HTTP 404: <h1>\x1b[2JNot found</h1>"),
            "HTTP 404: <h1>\\x1b[2JNot found</h1>");
  EXPECT_EQ(shownLine("mid\rline\r"), "mid\\x0dline");
}

}  // namespace
