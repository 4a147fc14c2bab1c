// bumpnoise.cpp -- writes the terrain's repeating bump texture as an SGI RGB image
//
// Periodic value noise, a few octaves, shaded by its slope against a fixed
// light. Every lattice wraps at the image size, so the texture tiles without a
// seam. Integer arithmetic only, so the bytes are the same on every machine.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char *ProgramName = "ormel-bumpnoise";
constexpr int DefaultSize = 256;
constexpr int MinSize = 8;
// The SGI header holds the sides in 16 bits; 2048 keeps the buffers small.
constexpr int MaxSize = 2048;
constexpr int MaxSizeDigits = 5;

constexpr int ExitUsage = 2;
constexpr int ExitWriteFailed = 1;

// Fixed point: 1.0 is 1 << FracBits.
constexpr int FracBits = 16;
constexpr std::int64_t One = std::int64_t{1} << FracBits;

// Octave o has BaseCells << o lattice cells across and weight 1 << (OctaveCount - 1 - o).
constexpr int BaseCells = 4;
constexpr int OctaveCount = 5;
constexpr std::uint32_t Seed = 0x6f726d65u;

// Light from the upper left, as a 3-4-5 triangle so the direction needs no root.
constexpr std::int64_t LightX = -3;
constexpr std::int64_t LightY = 4;
constexpr std::int64_t LightNorm = 5;

// Mid grey and relief: light enough that the vertex colours dominate.
constexpr std::int64_t BaseValue = 202;
constexpr std::int64_t ReliefDivisor = 240000;
constexpr std::int64_t MinValue = 150;
constexpr std::int64_t MaxValue = 255;

constexpr int HeaderBytes = 512;
constexpr int ImageNameOffset = 24;
constexpr int ImageNameBytes = 80;
constexpr int ChannelCount = 3;
constexpr unsigned SgiMagic = 474;
constexpr const char *ImageName = "ormel terrain bump noise";

void printUsage(std::FILE *to)
{
    std::fprintf(to,
                 "usage: %s OUTPUT [SIZE]\n"
                 "  writes a seamless grey bump texture as an uncompressed SGI RGB image;\n"
                 "  SIZE is a power of two from %d to %d (default %d)\n",
                 ProgramName, MinSize, MaxSize, DefaultSize);
}

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Strict: digits only, so "256x", "+256" and "-256" are refused.
bool parseSize(const char *text, int &size)
{
    int length = 0;
    int value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || ++length > MaxSizeDigits) return false;
        value = value * 10 + (*p - '0');
    }
    if (length == 0 || !isPowerOfTwo(value) || value < MinSize || value > MaxSize) return false;
    size = value;
    return true;
}

std::uint32_t mix(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// A value in [0, One) for a lattice point; the callers have wrapped x and y already.
std::int64_t latticeValue(int x, int y, int octave)
{
    std::uint32_t h = mix(Seed + static_cast<std::uint32_t>(octave));
    h = mix(h + static_cast<std::uint32_t>(x));
    h = mix(h + static_cast<std::uint32_t>(y));
    return static_cast<std::int64_t>(h >> (32 - FracBits));
}

// 6t^5 - 15t^4 + 10t^3: flat at both ends, so the slope has no creases at cell borders.
std::int64_t fade(std::int64_t t)
{
    const std::int64_t t3 = (((t * t) >> FracBits) * t) >> FracBits;
    const std::int64_t inner = ((t * (6 * t - 15 * One)) >> FracBits) + 10 * One;
    return (t3 * inner) >> FracBits;
}

std::int64_t lerp(std::int64_t a, std::int64_t b, std::int64_t f) { return a + (((b - a) * f) >> FracBits); }

std::int64_t valueNoise(int x, int y, int size, int octave)
{
    int cells = BaseCells << octave;
    if (cells > size) cells = size;
    const int cellSize = size / cells;
    const int cx = x / cellSize;
    const int cy = y / cellSize;
    const int nx = (cx + 1) % cells;
    const int ny = (cy + 1) % cells;
    const std::int64_t fx = fade((x % cellSize) * One / cellSize);
    const std::int64_t fy = fade((y % cellSize) * One / cellSize);
    const std::int64_t bottom = lerp(latticeValue(cx, cy, octave), latticeValue(nx, cy, octave), fx);
    const std::int64_t top = lerp(latticeValue(cx, ny, octave), latticeValue(nx, ny, octave), fx);
    return lerp(bottom, top, fy);
}

// Row 0 is the bottom row, as in the file and in texture coordinates.
std::vector<std::int32_t> heightField(int size)
{
    std::vector<std::int32_t> heights(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::int64_t h = 0;
            for (int octave = 0; octave < OctaveCount; ++octave)
                h += valueNoise(x, y, size, octave) << (OctaveCount - 1 - octave);
            heights[static_cast<std::size_t>(y) * size + x] = static_cast<std::int32_t>(h);
        }
    }
    return heights;
}

std::int64_t clampValue(std::int64_t v) { return v < MinValue ? MinValue : (v > MaxValue ? MaxValue : v); }

// Brightness from the slope, the neighbours taken across the edges so the seam shades like the inside.
std::vector<std::uint8_t> shade(const std::vector<std::int32_t> &heights, int size)
{
    const int mask = size - 1;
    auto at = [&](int x, int y) -> std::int64_t {
        return heights[static_cast<std::size_t>(y & mask) * size + (x & mask)];
    };
    std::vector<std::uint8_t> grey(heights.size());
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Per texture width rather than per pixel, so every SIZE has the same relief.
            const std::int64_t dx = (at(x + 1, y) - at(x - 1, y)) * size / 2;
            const std::int64_t dy = (at(x, y + 1) - at(x, y - 1)) * size / 2;
            // The surface faces the light where it falls away towards it.
            const std::int64_t facing = -(dx * LightX + dy * LightY) / LightNorm;
            grey[static_cast<std::size_t>(y) * size + x] =
                static_cast<std::uint8_t>(clampValue(BaseValue + facing / ReliefDivisor));
        }
    }
    return grey;
}

void put16(std::uint8_t *at, unsigned v)
{
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}

void put32(std::uint8_t *at, std::uint32_t v)
{
    put16(at, v >> 16);
    put16(at + 2, v & 0xffffu);
}

void fillHeader(std::uint8_t (&header)[HeaderBytes], int size)
{
    std::memset(header, 0, sizeof header);
    put16(header + 0, SgiMagic);
    header[2] = 0; // verbatim, no run-length encoding
    header[3] = 1; // one byte per channel
    put16(header + 4, 3);
    put16(header + 6, static_cast<unsigned>(size));
    put16(header + 8, static_cast<unsigned>(size));
    put16(header + 10, ChannelCount);
    put32(header + 12, 0);
    put32(header + 16, 255);
    std::strncpy(reinterpret_cast<char *>(header + ImageNameOffset), ImageName, ImageNameBytes - 1);
    put32(header + ImageNameOffset + ImageNameBytes, 0); // normal colour map
}

bool writeAll(std::FILE *file, const std::uint8_t *data, std::size_t count)
{
    return std::fwrite(data, 1, count, file) == count;
}

// The planes are R, G, B; the image is grey, so all three are the same.
bool writeImage(std::FILE *file, const std::vector<std::uint8_t> &grey, int size)
{
    std::uint8_t header[HeaderBytes];
    fillHeader(header, size);
    if (!writeAll(file, header, sizeof header)) return false;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        for (int y = 0; y < size; ++y) {
            if (!writeAll(file, grey.data() + static_cast<std::size_t>(y) * size, static_cast<std::size_t>(size)))
                return false;
        }
    }
    return std::fflush(file) == 0;
}

int fail(const char *path)
{
    std::fprintf(stderr, "%s: cannot write %s: %s\n", ProgramName, path, std::strerror(errno));
    return ExitWriteFailed;
}

int writeFile(const char *path, const std::vector<std::uint8_t> &grey, int size)
{
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr) return fail(path);
    struct stat info {};
    // Only a regular file is removed after a failure: never a device such as /dev/full.
    const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    const bool written = writeImage(file, grey, size);
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return 0;
    if (!written) errno = savedErrno;
    const int result = fail(path);
    if (regular) std::remove(path);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
    }
    int size = DefaultSize;
    const bool argsOk = (argc == 2 || argc == 3) && argv[1][0] != '-' && argv[1][0] != '\0' &&
                        (argc == 2 || parseSize(argv[2], size));
    if (!argsOk) {
        printUsage(stderr);
        return ExitUsage;
    }
    const std::vector<std::uint8_t> grey = shade(heightField(size), size);
    return writeFile(argv[1], grey, size);
}
