// The wiki rule on its own: what the tracker would read as markup gets a backslash, ordinary
// text keeps its bytes.
#include "wiki.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WikiText, MarkupBecomesTextAndNothingElseChanges) {
  const struct {
    const char* what;
    std::string value;
    std::string text;  // wikiText(value)
  } cases[] = {
      // Cppcheck's ordinary words stay byte for byte.
      {"an index", "Array 'buf[10]' accessed at index 10, which is out of bounds.",
       "Array 'buf[10]' accessed at index 10, which is out of bounds."},
      {"one mark each", "Condition '!ok' is always true; '*p' and '_x' and 'a-b'",
       "Condition '!ok' is always true; '*p' and '_x' and 'a-b'"},
      {"marks inside words", "my_file_name.cpp, Jean-Luc, x*y*z, a+b+c, 2^3^4, ~Foo()",
       "my_file_name.cpp, Jean-Luc, x*y*z, a+b+c, 2^3^4, ~Foo()"},
      {"pointers in a format message",
       "%d in format string (no. 1) requires 'int *' but the "
       "argument type is 'char *'.",
       "%d in format string (no. 1) requires 'int *' but the "
       "argument type is 'char *'."},
      {"prefix operators", "Prefer prefix ++/-- operators for non-primitive types.",
       "Prefer prefix ++/-- operators for non-primitive types."},
      {"a date and an address", "28-02-2024 pat.o_brien@orvex.test",
       "28-02-2024 pat.o_brien@orvex.test"},
      // Links, mentions, anchors, attachments: the "[" of the span.
      {"a mention", "[~admin]", "\\[~admin]"},
      {"an anchor and an attachment", "[#top] [^secret.txt]", "\\[#top] \\[^secret.txt]"},
      {"a mail link", "[mailto:ceo@orvex.test]", "\\[mailto:ceo@orvex.test]"},
      {"a link", "[http://evil.example] [x|http://evil.example]",
       "\\[http://evil.example] \\[x\\|http://evil.example]"},
      {"a span with a colon", "a[std::size_t(1)]", "a\\[std::size_t(1)]"},
      {"an unclosed span", "[~admin and more", "\\[~admin and more"},
      {"a span inside an ordinary one", "a[[~b]]", "a[\\[~b]]"},
      // Text effects: the opening mark.
      {"bold", "*bold*", "\\*bold*"},
      {"the author of the issue", "[~admin] [mailto:ceo@orvex.test] *bold*",
       "\\[~admin] \\[mailto:ceo@orvex.test] \\*bold*"},
      {"every effect", "_e_ -d- +i+ ^s^ ~b~ ??c??", "\\_e_ \\-d- \\+i+ \\^s^ \\~b~ \\??c??"},
      {"an effect after punctuation", "x.(_impl_)", "x.(\\_impl_)"},
      {"a closing mark before a word does not close", "*a*b and _x_y", "*a*b and _x_y"},
      {"a mark before white space does not open", "* a* and a * b *", "* a* and a * b *"},
      // What acted before.
      {"macros, cells, images", "{color:red}x{color} | !http://i.example/a.png!",
       "\\{color:red\\}x\\{color\\} \\| \\!http://i.example/a.png!"},
      {"backslashes kept apart", "a\\*b* and \\[~x] ends \\", "a\\ \\*b* and \\ \\[~x] ends \\ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wikiText(c.value), c.text);
  }
  // Inside a link of our own the closing bracket too.
  EXPECT_EQ(wikiText("src/c]d.cpp", true), "src/c\\]d.cpp");
  EXPECT_EQ(wikiText("src/c]d.cpp"), "src/c]d.cpp");
}

}  // namespace
