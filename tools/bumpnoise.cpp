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

constexpr const char *PROGRAM_NAME = "ormel-bumpnoise";
constexpr int DEFAULT_SIZE = 256;
constexpr int MIN_SIZE = 8;
// The SGI header holds the sides in 16 bits; 2048 keeps the buffers small.
constexpr int MAX_SIZE = 2048;
constexpr int MAX_SIZE_DIGITS = 5;

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_WRITE_FAILED = 1;

// Fixed point: 1.0 is 1 << FRACTION_BITS.
constexpr int FRACTION_BITS = 16;
constexpr std::int64_t ONE = std::int64_t{1} << FRACTION_BITS;

// Octave o has BASE_CELLS << o lattice cells across and weight 1 << (OCTAVE_COUNT - 1 - o).
constexpr int BASE_CELLS = 4;
constexpr int OCTAVE_COUNT = 5;
constexpr std::uint32_t SEED = 0x6f726d65u;

// Light from the upper left, as a 3-4-5 triangle so the direction needs no root.
constexpr std::int64_t LIGHT_X = -3;
constexpr std::int64_t LIGHT_Y = 4;
constexpr std::int64_t LIGHT_NORM = 5;

// Mid grey and relief: light enough that the vertex colours dominate.
constexpr std::int64_t BASE_VALUE = 202;
constexpr std::int64_t RELIEF_DIVISOR = 240000;
constexpr std::int64_t MIN_VALUE = 150;
constexpr std::int64_t MAX_VALUE = 255;

constexpr int HEADER_BYTES = 512;
constexpr int IMAGE_NAME_OFFSET = 24;
constexpr int IMAGE_NAME_BYTES = 80;
constexpr int CHANNEL_COUNT = 3;
constexpr unsigned SGI_MAGIC = 474;
constexpr const char *IMAGE_NAME = "ormel terrain bump noise";

void printUsage(std::FILE *to)
{
    std::fprintf(to,
                 "usage: %s OUTPUT [SIZE]\n"
                 "  writes a seamless grey bump texture as an uncompressed SGI RGB image;\n"
                 "  SIZE is a power of two from %d to %d (default %d)\n",
                 PROGRAM_NAME, MIN_SIZE, MAX_SIZE, DEFAULT_SIZE);
}

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Strict: digits only, so "256x", "+256" and "-256" are refused.
bool parseSize(const char *text, int &size)
{
    int length = 0;
    int value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || ++length > MAX_SIZE_DIGITS) return false;
        value = value * 10 + (*p - '0');
    }
    if (length == 0 || !isPowerOfTwo(value) || value < MIN_SIZE || value > MAX_SIZE) return false;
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

// A value in [0, ONE) for a lattice point; the callers have wrapped x and y already.
std::int64_t latticeValue(int x, int y, int octave)
{
    std::uint32_t h = mix(SEED + static_cast<std::uint32_t>(octave));
    h = mix(h + static_cast<std::uint32_t>(x));
    h = mix(h + static_cast<std::uint32_t>(y));
    return static_cast<std::int64_t>(h >> (32 - FRACTION_BITS));
}

// 6t^5 - 15t^4 + 10t^3: flat at both ends, so the slope has no creases at cell borders.
std::int64_t fade(std::int64_t t)
{
    const std::int64_t t3 = (((t * t) >> FRACTION_BITS) * t) >> FRACTION_BITS;
    const std::int64_t inner = ((t * (6 * t - 15 * ONE)) >> FRACTION_BITS) + 10 * ONE;
    return (t3 * inner) >> FRACTION_BITS;
}

std::int64_t lerp(std::int64_t a, std::int64_t b, std::int64_t f) { return a + (((b - a) * f) >> FRACTION_BITS); }

std::int64_t valueNoise(int x, int y, int size, int octave)
{
    int cells = BASE_CELLS << octave;
    if (cells > size) cells = size;
    const int cell_size = size / cells;
    const int cx = x / cell_size;
    const int cy = y / cell_size;
    const int nx = (cx + 1) % cells;
    const int ny = (cy + 1) % cells;
    const std::int64_t fx = fade((x % cell_size) * ONE / cell_size);
    const std::int64_t fy = fade((y % cell_size) * ONE / cell_size);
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
            for (int octave = 0; octave < OCTAVE_COUNT; ++octave)
                h += valueNoise(x, y, size, octave) << (OCTAVE_COUNT - 1 - octave);
            heights[static_cast<std::size_t>(y) * size + x] = static_cast<std::int32_t>(h);
        }
    }
    return heights;
}

std::int64_t clampValue(std::int64_t v) { return v < MIN_VALUE ? MIN_VALUE : (v > MAX_VALUE ? MAX_VALUE : v); }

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
            const std::int64_t facing = -(dx * LIGHT_X + dy * LIGHT_Y) / LIGHT_NORM;
            grey[static_cast<std::size_t>(y) * size + x] =
                static_cast<std::uint8_t>(clampValue(BASE_VALUE + facing / RELIEF_DIVISOR));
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

void fillHeader(std::uint8_t (&header)[HEADER_BYTES], int size)
{
    std::memset(header, 0, sizeof header);
    put16(header + 0, SGI_MAGIC);
    header[2] = 0; // verbatim, no run-length encoding
    header[3] = 1; // one byte per channel
    put16(header + 4, 3);
    put16(header + 6, static_cast<unsigned>(size));
    put16(header + 8, static_cast<unsigned>(size));
    put16(header + 10, CHANNEL_COUNT);
    put32(header + 12, 0);
    put32(header + 16, 255);
    std::strncpy(reinterpret_cast<char *>(header + IMAGE_NAME_OFFSET), IMAGE_NAME, IMAGE_NAME_BYTES - 1);
    put32(header + IMAGE_NAME_OFFSET + IMAGE_NAME_BYTES, 0); // normal colour map
}

bool writeAll(std::FILE *file, const std::uint8_t *data, std::size_t count)
{
    return std::fwrite(data, 1, count, file) == count;
}

// The planes are R, G, B; the image is grey, so all three are the same.
bool writeImage(std::FILE *file, const std::vector<std::uint8_t> &grey, int size)
{
    std::uint8_t header[HEADER_BYTES];
    fillHeader(header, size);
    if (!writeAll(file, header, sizeof header)) return false;
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        for (int y = 0; y < size; ++y) {
            if (!writeAll(file, grey.data() + static_cast<std::size_t>(y) * size, static_cast<std::size_t>(size)))
                return false;
        }
    }
    return std::fflush(file) == 0;
}

int fail(const char *path)
{
    std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, path, std::strerror(errno));
    return EXIT_WRITE_FAILED;
}

int writeFile(const char *path, const std::vector<std::uint8_t> &grey, int size)
{
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr) return fail(path);
    struct stat info {};
    // Only a regular file is removed after a failure: never a device such as /dev/full.
    const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    const bool written = writeImage(file, grey, size);
    const int saved_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return 0;
    if (!written) errno = saved_errno;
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
    int size = DEFAULT_SIZE;
    const bool arguments_ok = (argc == 2 || argc == 3) && argv[1][0] != '-' && argv[1][0] != '\0' &&
                        (argc == 2 || parseSize(argv[2], size));
    if (!arguments_ok) {
        printUsage(stderr);
        return EXIT_USAGE;
    }
    const std::vector<std::uint8_t> grey = shade(heightField(size), size);
    return writeFile(argv[1], grey, size);
}
