/*
 * Loads short texts from memory as bytes and checks the UTF-16 keys and values, and the start
 * lines, that Properties reports for them. The table of syntax cases and the malformed escapes go
 * through lookUp, which loads and asks in one step. The other tests keep the loaded object and ask
 * it for its key names and line numbers.
 */
#include <gtest/gtest.h>

#include "IOError.h"
#include "Properties.h"

namespace {

// A new Properties for each call keeps the entries of one case out of the next. An absent key
// gives nullopt, a key with nothing after it an empty string.
std::optional<std::u16string> lookUp(const std::string& contents, const std::u16string& key) {
  Properties properties;
  properties.load(contents, "test.cfg");
  return properties.getProperty(key);
}

TEST(PropertiesTest, ReadsTheCommonPropertiesSyntax) {
  const struct {
    const char* name;
    std::string contents;
    std::u16string key;
    std::optional<std::u16string> value;
  } cases[] = {
      {"equals", "prefix=!", u"prefix", u"!"},
      {"colon", "prefix:!", u"prefix", u"!"},
      {"white space", "prefix \t !", u"prefix", u"!"},
      {"blanks around the separator", "  prefix  =  !x ", u"prefix", u"!x "},
      {"empty value", "prefix=", u"prefix", u""},
      {"key alone", "prefix", u"prefix", u""},
      {"hash comment", "#prefix=!", u"prefix", std::nullopt},
      {"bang comment after blanks", "   !prefix=!", u"prefix", std::nullopt},
      {"keys are case-sensitive", "Prefix=!", u"prefix", std::nullopt},
      {"later entry wins", "prefix=!\nprefix=%", u"prefix", u"%"},
      {"CR line ends", "a=1\rprefix=%\r", u"prefix", u"%"},
      {"CR LF line ends", "a=1\r\nprefix=%\r\n", u"prefix", u"%"},
      {"continuation skips leading blanks", "prefix=ab\\\n    cd", u"prefix", u"abcd"},
      {"continuation over CR LF", "prefix=ab\\\r\n  cd", u"prefix", u"abcd"},
      {"even backslashes do not continue", "prefix=ab\\\\\nx=1", u"prefix", u"ab\\"},
      {"comment lines do not continue", "# c \\\nprefix=!", u"prefix", u"!"},
      {"escaped separator in key", "pre\\=fix=1", u"pre=fix", u"1"},
      {"escaped blank in key", "pre\\ fix 1", u"pre fix", u"1"},
      {"character escapes", "k=\\t\\n\\r\\f\\q\\\\", u"k",
       u"\t\n\r\f"
       u"q\\"},
      {"unicode escape", "k=\\u0041\\u00e9\\u20AC", u"k", u"A\u00e9\u20ac"},
      {"ISO 8859-1 bytes", "k=\xe9", u"k", u"\u00e9"},
      {"separator chars in the value stay", "k==:x", u"k", u"=:x"},
      {"byte-order mark before the first key", "\xEF\xBB\xBFprefix=!", u"prefix", u"!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookUp(c.contents, c.key), c.value) << c.name;
  }
}

TEST(PropertiesTest, NamesEveryKeyReadOnce) {
  Properties properties;
  // The names come out sorted and with their escapes decoded; b, set twice, is named once.
  properties.load("b=1\na=2\nb=3\n\\u00e9=4\n# c=5\n", "test.cfg");
  EXPECT_EQ(properties.propertyNames(), (std::vector<std::u16string>{u"a", u"b", u"\u00e9"}));
}

TEST(PropertiesTest, TellsTheLineOnWhichTheEntryThatHoldsStarts) {
  Properties properties;
  properties.load(
      "\xEF\xBB\xBF# c\r\n"
      "b=1\r"
      "a=x\\\n"
      "  y\n"
      "\n"
      "b=3\n"
      "c=\\\n",
      "test.cfg");
  EXPECT_EQ(properties.lineOf(u"a"), 3u);
  EXPECT_EQ(properties.lineOf(u"b"), 6u);
  EXPECT_EQ(properties.lineOf(u"c"), 7u);
  EXPECT_EQ(properties.lineOf(u"d"), std::nullopt);
}

TEST(PropertiesTest, AMalformedUnicodeEscapeIsAnError) {
  // The escapes are too short, hold a digit that is not hexadecimal, and stand in a key instead of
  // a value.
  for (const char* contents : {"k=\\u12", "k=\\u12G4", "k\\uZZZZ=1"}) {
    EXPECT_THROW(lookUp(contents, u"k"), IOError) << contents;
  }
}

}  // namespace
