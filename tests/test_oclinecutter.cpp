// test_oclinecutter.cpp -- framing of the received stream into lines, and the bound on a pending line
#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "oclinecutter.h"
#include "ocsocket.h"
#include "testsupport.h"

using namespace std::string_literals;

namespace {

// Passes size(), not strlen(), so a NUL inside the block reaches the cutter. A plain literal given
// as the block is cut at its first NUL when it becomes a std::string, so text holding a NUL needs
// the s suffix.
void feedText(LineCutter &cutter, const std::string &block, RecordingSink &sink)
{
    cutter.feed(block.data(), block.size(), sink);
}

// The pattern lets a test tell which part of a long line was kept.
std::string patternText(size_t length)
{
    std::string text(length, ' ');
    // A shorter pattern is a prefix of every longer one, so a line cut at its end still equals
    // patternText of its own length. The letters repeat every 26 characters, so the length has to
    // be checked as well as the text.
    for (size_t i = 0; i < length; i++)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

}  // namespace

TEST(LineCutter, FramingOfBlocks)
{
    struct Case {
        const char *name;
        std::vector<std::string> blocks;
        std::vector<std::string> lines;
        // Characters left without a CR after the last block.
        size_t pending;
    };
    // A CR ends a line, and an LF is dropped only directly behind a CR in the same block. A NUL
    // discards the rest of its block, CRs included, but not what came before: "ab", then
    // "c\0d\re\r", leaves "abc" pending, and "f\r" completes "abcf".
    const Case cases[] = {
        {"line across blocks", {"50 1.0", " 2.0 3", ".0\r\n"}, {"50 1.0 2.0 3.0"}, 0},
        {"several lines and a partial tail", {"a\r\nbb\rccc\r\ntai"}, {"a", "bb", "ccc"}, 3},
        {"tail completed by the next block", {"one\rtw", "o\r"}, {"one", "two"}, 0},
        {"ended by CR LF", {"line\r\nnext\r"}, {"line", "next"}, 0},
        {"ended by bare CR", {"line\rnext\r"}, {"line", "next"}, 0},
        {"CR LF both at a block's end", {"line\r\n", "next\r"}, {"line", "next"}, 0},
        {"LF opening the next block stays", {"line\r", "\nnext\r"}, {"line", "\nnext"}, 0},
        {"bare LF kept inside a line", {"a\nb\r"}, {"a\nb"}, 0},
        {"line of a bare LF", {"\n\r"}, {"\n"}, 0},
        {"LF LF after CR keeps the second", {"a\r\n\nb\r"}, {"a", "\nb"}, 0},
        {"CR CR gives an empty line", {"a\r\rb\r"}, {"a", "", "b"}, 0},
        {"CR LF CR gives an empty line", {"a\r\n\r"}, {"a", ""}, 0},
        {"lone CR", {"\r"}, {""}, 0},
        {"empty block changes nothing", {"ab", "", "c\r"}, {"abc"}, 0},
        {"NUL drops the rest of its block", {"ab\0cd\r"s, "ef\r"}, {"abef"}, 0},
        {"NUL keeps earlier pending text", {"ab", "c\0d\re\r"s, "f\r"}, {"abcf"}, 0},
        {"NUL at a block's start", {"\0abc\r"s, "x\r"}, {"x"}, 0},
        {"NUL right after a CR", {"a\r\0b\r"s}, {"a"}, 0},
        {"NUL after a finished line", {"a\rbc\0\r"s}, {"a"}, 2},
    };
    for (const Case &c : cases) {
        // A new cutter for each case, since pending text would otherwise run into the next case's
        // first line.
        LineCutter cutter;
        RecordingSink sink;
        for (const std::string &block : c.blocks)
            feedText(cutter, block, sink);
        EXPECT_EQ(sink.lines, c.lines) << c.name;
        EXPECT_EQ(cutter.pendingLength(), c.pending) << c.name;
    }
}

TEST(LineCutter, EverySplitOfAStreamGivesTheSameLines)
{
    // Only bare CRs end these lines, so no split can part a CR from its LF;
    // the long line outgrows pending's first allocation when fed in pieces.
    const std::string long_line = patternText(3000);
    const std::string stream = "50 1 2 3\rone\ntwo\r\r" + long_line + "\rx\rthe rest";
    const std::vector<std::string> lines = {"50 1 2 3", "one\ntwo", "", long_line, "x"};
    const size_t rest = strlen("the rest");

    // From single bytes up to the whole stream of 3029 bytes in one block; substr shortens the
    // last piece where the size does not divide evenly.
    for (size_t piece = 1; piece <= stream.size(); piece++) {
        LineCutter cutter;
        RecordingSink sink;
        for (size_t start = 0; start < stream.size(); start += piece)
            feedText(cutter, stream.substr(start, piece), sink);
        ASSERT_EQ(sink.lines, lines) << "pieces of " << piece;
        ASSERT_EQ(cutter.pendingLength(), rest) << "pieces of " << piece;
        // The carried rest opens the next line, and the next one after it is whole.
        feedText(cutter, "!\rnext\r", sink);
        // Must stop the test on failure, because the next check indexes the sixth line: five from
        // the stream, then "the rest!" and "next".
        ASSERT_EQ(sink.lines.size(), lines.size() + 2) << "pieces of " << piece;
        EXPECT_EQ(sink.lines[lines.size()], "the rest!") << "pieces of " << piece;
        EXPECT_EQ(sink.lines.back(), "next") << "pieces of " << piece;
    }
}

TEST(LineCutter, LineIsQueuedOnceWhenItsCrArrives)
{
    LineCutter cutter;
    RecordingSink sink;
    const char *pieces[] = {"20 ", "hello", " world", "\n"};
    size_t expected_pending = 0;
    for (const char *piece : pieces) {
        feedText(cutter, piece, sink);
        // Pending grows 3, 8, 14, 15. The LF counts as text because no CR stands before it.
        expected_pending += strlen(piece);
        EXPECT_TRUE(sink.lines.empty()) << "after " << piece;
        EXPECT_EQ(cutter.pendingLength(), expected_pending);
    }
    // The CR queues all 15 characters, and the LF behind it in the same block is swallowed, so
    // nothing stays pending.
    feedText(cutter, "\r\n", sink);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"20 hello world\n"});
    EXPECT_EQ(cutter.pendingLength(), 0u);
    // Another CR gives an empty line, which shows that the text queued before was not kept and
    // queued again.
    feedText(cutter, "\r", sink);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"20 hello world\n", ""}));
}

TEST(LineCutter, ReadsOnlyTheGivenLength)
{
    // The socket NUL-terminates its block; bytes past the length are not data.
    LineCutter cutter;
    RecordingSink sink;
    const char block[] = "abc\rdef\r";
    // The length stops just short of the CR, so a cutter that read on to the terminator would
    // already queue "abc" here.
    cutter.feed(block, 3, sink);
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(cutter.pendingLength(), 3u);
    cutter.feed(block + 3, 1, sink);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"abc"});
}

TEST(LineCutter, FullReceiveBlockIsTakenWhole)
{
    constexpr size_t full_block = SOCKET_BLOCK_SIZE - 1;

    // Lines fill the block to its last byte, a CR whose LF opens the next block.
    const std::string first = patternText(5000);
    // The 3 are the CR LF after the first line and the CR after the second. The subtraction is
    // unsigned, so full_block must be at least 5003 or it wraps to a huge length.
    const std::string second(full_block - first.size() - 3, 'y');
    const std::string packed = first + "\r\n" + second + "\r";
    ASSERT_EQ(packed.size(), full_block);
    {
        LineCutter cutter;
        RecordingSink sink;
        feedText(cutter, packed, sink);
        // The cutter does not carry over that the last block ended in a CR, so this LF becomes the
        // first character of the third line.
        feedText(cutter, "\nz\r", sink);
        EXPECT_EQ(sink.lines, (std::vector<std::string>{first, second, "\nz"}));
    }

    // A block with no CR at all stays pending and is continued by the next.
    const std::string open = patternText(full_block);
    {
        LineCutter cutter;
        RecordingSink sink;
        feedText(cutter, open, sink);
        EXPECT_TRUE(sink.lines.empty());
        EXPECT_EQ(cutter.pendingLength(), full_block);
        // The joined line comes out whole only while LINE_CUTTER_MAX_PENDING is at least
        // full_block + 4.
        feedText(cutter, "tail\r", sink);
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0], open + "tail");
    }
}

TEST(LineCutter, LongLineKeepsItsFirstCharactersAndTheNextLineIsWhole)
{
    struct Case {
        const char *name;
        size_t length;
        size_t block_size;  // the line is fed in pieces of this size
    };
    // In a new case, length + 1 must not be a multiple of block_size: the CR would then end a
    // piece, and its LF would open the next line as "\nnext".
    const Case cases[] = {
        {"exactly the bound", LINE_CUTTER_MAX_PENDING, SOCKET_BLOCK_SIZE - 1},
        {"one over the bound", LINE_CUTTER_MAX_PENDING + 1, SOCKET_BLOCK_SIZE - 1},
        {"far over, in receive blocks", 3 * LINE_CUTTER_MAX_PENDING + 17, SOCKET_BLOCK_SIZE - 1},
        {"far over, in one block", 3 * LINE_CUTTER_MAX_PENDING, 4 * LINE_CUTTER_MAX_PENDING},
    };
    for (const Case &c : cases) {
        const std::string text = patternText(c.length) + "\r\nnext\r";
        LineCutter cutter;
        RecordingSink sink;
        for (size_t start = 0; start < text.size(); start += c.block_size)
            feedText(cutter, text.substr(start, c.block_size), sink);
        ASSERT_EQ(sink.lines.size(), 2u) << c.name;
        // At one over the bound, exactly one character is lost; at the bound, none is.
        EXPECT_EQ(sink.lines[0].size(), std::min(c.length, LINE_CUTTER_MAX_PENDING)) << c.name;
        // Compared inside EXPECT_TRUE, so a mismatch reports the case name without printing both
        // long strings.
        EXPECT_TRUE(sink.lines[0] == patternText(sink.lines[0].size())) << c.name;
        // What is dropped ends at the long line's own CR; neither its surplus nor its LF may leak
        // into this line.
        EXPECT_EQ(sink.lines[1], "next") << c.name;
        EXPECT_EQ(cutter.pendingLength(), 0u) << c.name;
    }
}

TEST(LineCutter, StreamWithoutCrKeepsMemoryBounded)
{
    LineCutter cutter;
    RecordingSink sink;
    const std::string block(SOCKET_BLOCK_SIZE - 1, 'x');
    constexpr size_t stream_length = 32 * 1024 * 1024;

    // Taken after the block is allocated, so that the block does not count towards the growth.
    const size_t heap_before = heapInUse();
    for (size_t fed = 0; fed < stream_length; fed += block.size()) {
        feedText(cutter, block, sink);
        // Checked after each block, since a pending line that outgrew the bound and shrank again
        // would not show at the end.
        ASSERT_LE(cutter.pendingLength(), LINE_CUTTER_MAX_PENDING);
    }
    const size_t heap_after = heapInUse();
    EXPECT_EQ(cutter.pendingLength(), LINE_CUTTER_MAX_PENDING);
    // Room for the pending text with its growth slack; nowhere near the stream.
    EXPECT_LT(heap_after - heap_before, 4 * LINE_CUTTER_MAX_PENDING);

    // The first CR ends the overlong line and queues its kept part; the text after it is collected
    // normally again.
    feedText(cutter, "\rafter\r", sink);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], std::string(LINE_CUTTER_MAX_PENDING, 'x'));
    EXPECT_EQ(sink.lines[1], "after");
}

TEST(LineCutter, ManyLinesInOneBlockAreCutInLinearTime)
{
    // Moving the rest of the block after every line would copy some 10^12
    // bytes here: minutes, against milliseconds for a linear cut.
    constexpr int line_count = 600000;
    std::string block;
    // Eight digits and CR LF make 10 bytes a line, 6,000,000 in all. The numbers run from 10000000
    // to 10599999, so the width never changes.
    block.reserve(line_count * 10);
    for (int i = 0; i < line_count; i++)
        block += std::to_string(10000000 + i) + "\r\n";

    class CountingSink : public LineSink {
    public:
        // The sink owns each line it is given and must free it with delete[].
        void queueLine(char *line) override
        {
            // Compares the text, not the pointer, with the number due at this position. One lost
            // or doubled line puts the later ones out of step, so in_order falls behind count.
            if (line == std::to_string(10000000 + count))
                in_order++;
            count++;
            delete[] line;
        }
        int count = 0;
        int in_order = 0;
    } sink;

    LineCutter cutter;
    const auto start = std::chrono::steady_clock::now();
    cutter.feed(block.data(), block.size(), sink);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sink.count, line_count);
    EXPECT_EQ(sink.in_order, line_count);
    // A wide margin over a linear cut, so a slow or busy machine still passes.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}
