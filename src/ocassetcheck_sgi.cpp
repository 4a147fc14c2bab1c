// ocassetcheck_sgi.cpp -- SGI images as PLIB's reader takes them safely
#include "ocassetcheck.h"

#include <cstdint>

namespace {

unsigned get16(const unsigned char *at) { return unsigned(at[0]) << 8 | at[1]; }

uint32_t get32(const unsigned char *at) { return uint32_t(get16(at)) << 16 | get16(at + 2); }

constexpr int SGI_STORAGE_OFFSET = 2;
constexpr int SGI_BYTES_PER_CHANNEL_OFFSET = 3;
constexpr int SGI_DIMENSION_OFFSET = 4;
constexpr int SGI_X_OFFSET = 6;
constexpr int SGI_Y_OFFSET = 8;
constexpr int SGI_Z_OFFSET = 10;
constexpr int SGI_COLOUR_MAP_OFFSET = 104;
constexpr int SGI_VERBATIM = 0;
constexpr int SGI_RUN_LENGTH = 1;
// A run's count byte: its low bits count pixels, the high bit tells that
// that many literal bytes follow (else one byte repeated); a count of 0 ends the row.
constexpr unsigned SGI_RUN_COUNT_MASK = 0x7f;
constexpr unsigned SGI_RUN_LITERAL = 0x80;
constexpr size_t SGI_TABLE_ENTRY_SIZE = 4;

// Each row's code lies after the tables and inside the file, ends with a
// count of 0 before its stated length runs out and gives exactly `width`
// pixels: PLIB's decoder writes past its row buffer otherwise.
const char *checkRunLengthRows(const unsigned char *data, size_t size, unsigned width, size_t rows)
{
    size_t tables_end = SGI_HEADER_SIZE + 2 * SGI_TABLE_ENTRY_SIZE * rows;
    if (size < tables_end)
        return "run-length tables cut short";
    const unsigned char *starts = data + SGI_HEADER_SIZE;
    const unsigned char *lengths = starts + SGI_TABLE_ENTRY_SIZE * rows;
    for (size_t row = 0; row < rows; row++) {
        uint64_t start = get32(starts + SGI_TABLE_ENTRY_SIZE * row);
        uint64_t end = start + get32(lengths + SGI_TABLE_ENTRY_SIZE * row);
        if (start < tables_end || end > size)
            return "run-length row outside the file";
        uint64_t pixels = 0;
        for (uint64_t at = start;;) {
            if (at >= end)
                return "run-length row does not end";
            unsigned count = data[at] & SGI_RUN_COUNT_MASK;
            bool literal = (data[at] & SGI_RUN_LITERAL) != 0;
            at++;
            if (count == 0)
                break;
            at += literal ? count : 1;
            pixels += count;
            if (at > end || pixels > width)
                return "run-length row of the wrong width";
        }
        if (pixels != width)
            return "run-length row of the wrong width";
    }
    return nullptr;
}

}  // namespace

const char *AssetCheck::checkImage(const unsigned char *data, size_t size)
{
    if (size > IMAGE_FILE_MAX)
        return "file too large";
    if (size < 2 || get16(data) != unsigned(SGI_MAGIC))
        return "not an SGI image";
    if (size < size_t(SGI_HEADER_SIZE))
        return "image header cut short";
    int storage = data[SGI_STORAGE_OFFSET];
    if (storage != SGI_VERBATIM && storage != SGI_RUN_LENGTH)
        return "unknown image storage";
    if (data[SGI_BYTES_PER_CHANNEL_OFFSET] != 1)
        return "not one byte per channel";
    unsigned dimension = get16(data + SGI_DIMENSION_OFFSET);
    unsigned x = get16(data + SGI_X_OFFSET), y = get16(data + SGI_Y_OFFSET), z = get16(data + SGI_Z_OFFSET);
    if (x < 1 || y < 1 || z < 1 || x > unsigned(IMAGE_SIDE_MAX) || y > unsigned(IMAGE_SIDE_MAX) ||
        z > unsigned(IMAGE_CHANNELS_MAX))
        return "image size out of range";
    // One dimension is a row, two a grey image, three one of up to four channels.
    if (dimension < 1 || dimension > 3 || (dimension < 3 && z != 1) || (dimension == 1 && y != 1))
        return "bad image dimension";
    if (get32(data + SGI_COLOUR_MAP_OFFSET) != 0)
        return "unknown colour map";
    size_t rows = size_t(y) * z;
    if (storage == SGI_RUN_LENGTH)
        return checkRunLengthRows(data, size, x, rows);
    return size < SGI_HEADER_SIZE + rows * x ? "image data cut short" : nullptr;
}
