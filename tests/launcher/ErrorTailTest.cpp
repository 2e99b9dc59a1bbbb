/*
 * Checks which part of a program's output an ErrorTail keeps and how it tidies it. Each case feeds
 * chunks in order into a fresh tail and compares the text copied out at the end.
 */
#include "ErrorTail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pitwarden::launcher::test {
namespace {

// Passes each chunk with its length, so a NUL byte inside gets through. The returned string is
// read up to the first NUL, so copyTo must terminate the text.
std::string tailOf(const std::vector<std::string>& chunks) {
  ErrorTail tail;
  for (const std::string& chunk : chunks) {
    tail.add(chunk.data(), chunk.size());
  }
  char text[ErrorTail::kSize];
  tail.copyTo(text);
  return text;
}

struct TailCase {
  const char* what;
  std::vector<std::string> chunks;
  std::string shown;
};

void PrintTo(const TailCase& c, std::ostream* out) {
  *out << c.what;
}

class KeepsTheLastLines : public ::testing::TestWithParam<TailCase> {};

TEST_P(KeepsTheLastLines, AsWritten) {
  EXPECT_EQ(tailOf(GetParam().chunks), GetParam().shown);
}

std::string lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Output, KeepsTheLastLines,
    ::testing::Values(TailCase{"nothing", {}, ""}, TailCase{"lines", {"a\nb\n"}, "a\nb"},
                      TailCase{"a last line without its break", {"a\nb"}, "a\nb"},
                      TailCase{"CR LF line ends", {"a\r\nb\r\n"}, "a\nb"},
                      TailCase{
                          "blank lines and trailing blanks", {"a  \n\n \t\n\nb\t\n\n"}, "a\nb"},
                      TailCase{"a NUL byte", {std::string("a\0b\n", 4)}, "a?b"},
                      TailCase{"a line split over chunks", {"ab", "c\nd", "e\n"}, "abc\nde"},
                      TailCase{"more lines than kept",
                               {lines(1, 12)},
                               lines(5, 12).substr(0, lines(5, 12).size() - 1)},
                      TailCase{"bytes beyond the bound: the cut line goes",
                               {std::string(2000, 'x'), "\nlast one\n"},
                               "last one"},
                      TailCase{"bytes beyond the bound over many chunks",
                               {std::string(700, 'x'), std::string(700, 'y'), "\nlast one\n"},
                               "last one"},
                      TailCase{"one line beyond the bound: its end stays",
                               {std::string(1500, 'x') + "END\n"},
                               std::string(ErrorTail::kSize - 5, 'x') + "END"}));

}  // namespace
}  // namespace pitwarden::launcher::test
