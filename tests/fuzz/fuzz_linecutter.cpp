// fuzz_linecutter.cpp -- the receive path's line cutting against a plain character-by-character cut
//
// The input is a series of blocks, each a control byte and up to 63 bytes:
// the low six bits give the number of bytes, the top two how often they
// repeat within the block, so that small inputs reach the bound on a pending
// line. Every block goes to LineCutter::feed in a buffer of its own exact
// size; after each, the lines it queued and what it keeps must be what the
// reference cut below gives.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "oclinecutter.h"
#include "testsupport.h"

namespace {

constexpr char CR = 13;
constexpr char LF = 10;
constexpr unsigned BLOCK_LENGTH_MASK = 0x3F;
constexpr unsigned BLOCK_REPEAT_SHIFT = 6;
// Most codes feed their bytes once; 63 bytes times 2048 are two bounds' worth.
constexpr size_t BLOCK_REPEATS[] = {1, 1, 32, 2048};
// What one input may feed in all; the rest of it is not used.
constexpr size_t FED_LIMIT = 4 * LINE_CUTTER_MAX_PENDING;
// Lines of a difference shown in full.
constexpr size_t SHOWN_LINES = 20;

// The framing written out one character at a time: CR ends a line, an LF
// right after it in the same block belongs to it, an LF elsewhere is text,
// a NUL ends the block; a line keeps its first LINE_CUTTER_MAX_PENDING characters.
class ReferenceCut {
public:
    void feed(const std::string &block, std::vector<std::string> *lines)
    {
        size_t end = block.find('\0');
        if (end == std::string::npos)
            end = block.size();
        for (size_t i = 0; i < end; i++) {
            if (block[i] == CR) {
                lines->push_back(pending);
                pending.clear();
                if (i + 1 < end && block[i + 1] == LF)
                    i++;
            } else if (pending.size() < LINE_CUTTER_MAX_PENDING) {
                pending += block[i];
            }
        }
    }
    const std::string &kept() const { return pending; }

private:
    std::string pending;
};

std::string showLines(const std::vector<std::string> &lines)
{
    std::string shown;
    for (size_t i = 0; i < lines.size() && i < SHOWN_LINES; i++)
        shown += "  [" + std::to_string(i) + "] \"" + printable(lines[i]) + "\"\n";
    if (lines.size() > SHOWN_LINES)
        shown += "  ... " + std::to_string(lines.size()) + " lines in all\n";
    return shown;
}

// The blocks the input describes.
std::vector<std::string> blocksOf(const uint8_t *data, size_t size)
{
    std::vector<std::string> blocks;
    size_t fed = 0;
    for (size_t at = 0; at < size && fed < FED_LIMIT;) {
        unsigned control = data[at++];
        size_t length = std::min(size_t(control & BLOCK_LENGTH_MASK), size - at);
        std::string bytes(reinterpret_cast<const char *>(data + at), length);
        at += length;
        std::string block;
        for (size_t r = 0; r < BLOCK_REPEATS[control >> BLOCK_REPEAT_SHIFT] && fed + block.size() < FED_LIMIT; r++)
            block += bytes;
        fed += block.size();
        blocks.push_back(block);
    }
    return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LineCutter cutter;
    ReferenceCut reference;
    std::vector<std::string> blocks = blocksOf(data, size);
    for (size_t b = 0; b < blocks.size(); b++) {
        // A heap copy of the exact size, as the socket's buffer is never null:
        // a read past the block's end is a finding.
        std::unique_ptr<char[]> block(new char[blocks[b].size()]);
        memcpy(block.get(), blocks[b].data(), blocks[b].size());
        RecordingSink sink;
        cutter.feed(block.get(), blocks[b].size(), sink);
        std::vector<std::string> expected;
        reference.feed(blocks[b], &expected);
        if (sink.lines != expected)
            fuzzFailure("block %zu of %zu (%zu bytes \"%s\"): the cutter queued\n%sbut the reference cut gives\n%s", b,
                        blocks.size(), blocks[b].size(), printable(blocks[b]).c_str(), showLines(sink.lines).c_str(),
                        showLines(expected).c_str());
        if (cutter.pendingLength() != reference.kept().size())
            fuzzFailure("block %zu of %zu: the cutter keeps %zu characters, the reference cut \"%s\"", b,
                        blocks.size(), cutter.pendingLength(), printable(reference.kept()).c_str());
    }
    return 0;
}
