// test_wslinereader.cpp -- cutting a client's stream into bounded lines
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wslinereader.h"

using namespace std::string_literals;

namespace {

// Runs byte streams through a LineReader and compares the lines that come out with tables of
// expected ones. cut starts a fresh reader for each stream and feeds it the blocks in order, so a
// half-read line or a CR at the end of one block is carried into the next inside the reader.
// pattern builds text whose letters show which bytes of an overlong line survived.
std::vector<std::string> cut(const std::vector<std::string> &blocks)
{
    LineReader reader;
    std::vector<std::string> lines;
    for (const std::string &block : blocks)
        reader.feed(block.data(), block.size(), lines);
    return lines;
}

// Tells which part of a long line was kept.
std::string pattern(size_t length, size_t offset = 0)
{
    std::string text(length, ' ');
    // An offset carries on the run of letters: pattern(n) followed by pattern(m, n) equals
    // pattern(n + m), so a line can be built from two blocks and still be checked as one.
    for (size_t i = 0; i < length; i++)
        text[i] = static_cast<char>('a' + (i + offset) % 26);
    return text;
}

}  // namespace

TEST(LineReader, LineEndsAndEmptyLines)
{
    struct Case {
        const char *name;
        std::vector<std::string> blocks;
        std::vector<std::string> lines;
    };
    // The NUL row needs the s suffix on both strings, since a plain literal would be cut at the
    // zero byte.
    const Case cases[] = {
        {"CR", {"a\rb\r"}, {"a", "b"}},
        {"LF", {"a\nb\n"}, {"a", "b"}},
        {"CR LF counts once", {"a\r\nb\r\n"}, {"a", "b"}},
        {"CR LF split across blocks", {"a\r", "\nb\r", "\n", "c\n"}, {"a", "b", "c"}},
        {"pair split with an empty block between", {"a\r", "", "\nb\r"}, {"a", "b"}},
        {"LF CR is two ends", {"a\n\rb\r"}, {"a", "b"}},
        {"CR LF LF: the second LF ends an empty line", {"a\r\n\nb\r"}, {"a", "b"}},
        {"empty lines are dropped", {"\r\n\r\r\n\n\n"}, {}},
        {"a line across blocks", {"50 23", "00 22", "98 0\r\n"}, {"50 2300 2298 0"}},
        {"an unfinished line waits", {"abc"}, {}},
        {"NUL is an ordinary byte", {"a\0b\r"s}, {"a\0b"s}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cut(c.blocks), c.lines) << c.name;
}

TEST(LineReader, LongLinesKeepTheirFirstBytes)
{
    const std::string limit = pattern(SERVER_LINE_LIMIT);
    struct Case {
        const char *name;
        std::vector<std::string> blocks;
        std::vector<std::string> lines;
    };
    // In the row across blocks, 3 of the 5000 bytes still fit; the other 4997 and the zz are
    // dropped up to the LF.
    const Case cases[] = {
        {"exactly at the limit", {limit + "\r\nnext\r"}, {limit, "next"}},
        {"one byte over", {pattern(SERVER_LINE_LIMIT + 1) + "\r\nnext\r"}, {limit, "next"}},
        {"far over, across blocks",
         {pattern(SERVER_LINE_LIMIT - 3), pattern(5000, SERVER_LINE_LIMIT - 3), "zz\nnext\n"},
         {limit, "next"}},
        // The dropped rest still ends at the pair: its LF makes no line of its own.
        {"dropped rest ends in a split pair", {pattern(3000) + "\r", "\nnext\r"}, {limit, "next"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cut(c.blocks), c.lines) << c.name;
}

TEST(LineReader, HowTheStreamIsSplitDoesNotMatter)
{
    const std::string stream =
        "51 Ann\r\n\r\n50 1 2 3\r" + pattern(2000) + "\n189 8 0 0\n\r54 hi\r\ntail";
    const std::vector<std::string> whole = cut({stream});
    ASSERT_EQ(whole, (std::vector<std::string>{"51 Ann", "50 1 2 3", pattern(SERVER_LINE_LIMIT),
                                                "189 8 0 0", "54 hi"}));
    // With pieces of 1, each CR LF pair falls into two blocks. The last piece may be shorter, as
    // substr stops at the end.
    for (size_t piece : {1, 2, 3, 7, 1023, 1024}) {
        std::vector<std::string> blocks;
        for (size_t at = 0; at < stream.size(); at += piece)
            blocks.push_back(stream.substr(at, piece));
        EXPECT_EQ(cut(blocks), whole) << "pieces of " << piece;
    }
}
