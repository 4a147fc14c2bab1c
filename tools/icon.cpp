// icon.cpp -- ormel-icon: draws the desktop icon (hills under a sky, a house, a tree, the sun) as a PNG of a given size
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Icon themes ask for sizes from 16 to 512 pixels.
constexpr int ICON_SIZE_LEAST = 16;
constexpr int ICON_SIZE_MOST = 512;
// Samples per pixel along each axis: the edges come out smooth.
constexpr int SAMPLES = 4;
// A stored deflate block holds at most this many bytes.
constexpr size_t STORED_BLOCK_MOST = 65535;
constexpr double PI = 3.14159265358979;

// Channels run from 0 to 255 as doubles, and r, g and b are not multiplied by a; draw does that
// weighting when it averages samples.
struct Colour {
    double r, g, b, a;
};

// Does not limit t, so a value outside 0 to 1 would overshoot both colours; scene passes t through
// clamp01 first.
Colour mix(Colour from, Colour to, double t)
{
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
            from.a + (to.a - from.a) * t};
}

double clamp01(double t) { return t < 0 ? 0 : t > 1 ? 1 : t; }

// Gives the crest as a v between 0.55 and 0.65. Since v grows downwards, a point belongs to the
// hill when its v is at or below the crest, that is v >= farHill(u).
double farHill(double u) { return 0.60 + 0.05 * std::sin(2 * PI * (u * 1.3 + 0.1)); }
double nearHill(double u) { return 0.74 + 0.07 * std::sin(2 * PI * (u * 0.9 + 0.55)); }

bool inRoundedSquare(double u, double v)
{
    const double radius = 0.18;
    const double x = std::fabs(u - 0.5) - (0.5 - radius);
    const double y = std::fabs(v - 0.5) - (0.5 - radius);
    // Only where both x and y are positive does the point lie in a corner and need the arc test.
    // The point (0, 0) gives x = y = 0.18, and 0.0648 exceeds 0.18 squared, 0.0324, so it is
    // outside.
    if (x <= 0 || y <= 0)
        return std::fabs(u - 0.5) <= 0.5 && std::fabs(v - 0.5) <= 0.5;
    return x * x + y * y <= radius * radius;
}

bool inCircle(double u, double v, double cu, double cv, double r)
{
    return (u - cu) * (u - cu) + (v - cv) * (v - cv) <= r * r;
}

// The scene at one point of the unit square, v growing downwards.
Colour scene(double u, double v)
{
    if (!inRoundedSquare(u, v))
        return {0, 0, 0, 0};
    // Painted back to front: each later shape that holds the point replaces the colour, so the
    // order of these tests decides what hides what.
    Colour colour = mix({60, 125, 215, 255}, {175, 215, 245, 255}, clamp01(v / 0.62));
    if (inCircle(u, v, 0.73, 0.25, 0.11))
        colour = {255, 214, 80, 255};
    if (v >= farHill(u))
        colour = mix({110, 175, 95, 255}, {80, 145, 70, 255}, clamp01((v - 0.55) / 0.2));
    // The house stands on the far hill.
    const double ground = farHill(0.29);
    if (u >= 0.21 && u <= 0.37 && v >= ground - 0.13 && v <= ground + 0.02)
        colour = {238, 228, 205, 255};
    if (u >= 0.27 && u <= 0.31 && v >= ground - 0.06 && v <= ground + 0.02)
        colour = {120, 80, 50, 255};
    const double roof_base = ground - 0.13;
    // The half-width equals the distance below the tip: 0 at the top, 0.10 at roof_base. The walls
    // reach only 0.08 from the middle, so the eaves stick out by 0.02.
    if (v <= roof_base && v >= roof_base - 0.10 && std::fabs(u - 0.29) <= (v - (roof_base - 0.10)) * 1.0)
        colour = {190, 60, 45, 255};
    if (v >= nearHill(u))
        colour = mix({70, 140, 60, 255}, {35, 90, 35, 255}, clamp01((v - 0.7) / 0.3));
    // The tree stands on the near hill.
    const double root = nearHill(0.72);
    if (u >= 0.705 && u <= 0.735 && v >= root - 0.12 && v <= root + 0.01)
        colour = {105, 70, 40, 255};
    // The crown's lowest point is root - 0.085, below the trunk's top at root - 0.12, so the two
    // overlap without a gap.
    if (inCircle(u, v, 0.72, root - 0.17, 0.085))
        colour = {30, 100, 40, 255};
    return colour;
}

std::vector<uint8_t> draw(int size)
{
    std::vector<uint8_t> pixels(size_t(size) * size * 4);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double sum[4] = {0, 0, 0, 0};
            for (int sy = 0; sy < SAMPLES; sy++) {
                for (int sx = 0; sx < SAMPLES; sx++) {
                    // The 0.5 puts each sample in the middle of its sub-cell: along x, pixel 0 is
                    // sampled at 0.125, 0.375, 0.625 and 0.875 of its width.
                    const Colour c = scene((x + (sx + 0.5) / SAMPLES) / size, (y + (sy + 0.5) / SAMPLES) / size);
                    // Colours weighted by coverage, so the edge does not darken.
                    sum[0] += c.r * c.a;
                    sum[1] += c.g * c.a;
                    sum[2] += c.b * c.a;
                    sum[3] += c.a;
                }
            }
            // Dividing by the summed alpha undoes the weighting, and a fully transparent pixel
            // skips the division by zero. With 8 of 16 samples opaque, alpha is 127.5, rounded to
            // 128, while the colour is the average of those 8 alone.
            uint8_t *pixel = &pixels[(size_t(y) * size + x) * 4];
            for (int i = 0; i < 3; i++)
                pixel[i] = uint8_t(sum[3] > 0 ? std::lround(sum[i] / sum[3]) : 0);
            pixel[3] = uint8_t(std::lround(sum[3] / (SAMPLES * SAMPLES)));
        }
    }
    return pixels;
}

// Inverts on entry and on exit, so passing an earlier result as crc continues the checksum over
// further bytes.
uint32_t crc32(const uint8_t *bytes, size_t length, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < length; i++) {
        crc ^= bytes[i];
        // The subtraction turns the low bit into a mask of all ones or all zeros, which applies
        // the polynomial without a branch.
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig32(std::string &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
}

// The length counts the data alone, but the checksum covers the type as well. The type must have
// at least four characters.
void putChunk(std::string &out, const char *type, const std::string &data)
{
    putBig32(out, uint32_t(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    putBig32(out, crc32(reinterpret_cast<const uint8_t *>(typed.data()), typed.size()));
}

// A zlib stream of stored (uncompressed) blocks: small enough for an icon,
// and nothing to link.
std::string zlibStored(const std::string &raw)
{
    std::string out = "\x78\x01";
    size_t at = 0;
    // Runs at least once, so even empty input yields the final block that the stream must end
    // with. A 512 pixel icon has 512 * 2049 = 1049088 raw bytes: 16 full blocks and a last one of
    // 528.
    do {
        const size_t length = std::min(raw.size() - at, STORED_BLOCK_MOST);
        const bool last = at + length == raw.size();
        out.push_back(char(last ? 1 : 0));
        // The length goes low byte first, then its complement in the same order, unlike the
        // big-endian numbers elsewhere in the PNG.
        out.push_back(char(length & 0xFF));
        out.push_back(char(length >> 8));
        out.push_back(char(~length & 0xFF));
        out.push_back(char((~length >> 8) & 0xFF));
        out.append(raw, at, length);
        at += length;
    } while (at < raw.size());
    // Adler-32 over the raw bytes, without the block headers. The remainders keep both sums below
    // 65536, so they pack into one 32-bit number.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(out, (b << 16) | a);
    return out;
}

std::string png(int size, const std::vector<uint8_t> &pixels)
{
    std::string header;
    putBig32(header, uint32_t(size));
    putBig32(header, uint32_t(size));
    // The explicit count of 5 is needed because a plain literal would end at its first zero byte.
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    std::string raw;
    for (int y = 0; y < size; y++) {
        raw.push_back('\0');  // filter: none
        raw.append(reinterpret_cast<const char *>(&pixels[size_t(y) * size * 4]), size_t(size) * 4);
    }
    std::string out = "\x89PNG\r\n\x1a\n";
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", zlibStored(raw));
    putChunk(out, "IEND", "");
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: ormel-icon SIZE FILE\n");
        return 2;
    }
    char *end = nullptr;
    const long size = strtol(argv[1], &end, 10);
    // Text without digits leaves size at 0 and an overflowing number becomes the largest or
    // smallest long, so the range test refuses both.
    if (*end != '\0' || size < ICON_SIZE_LEAST || size > ICON_SIZE_MOST) {
        fprintf(stderr, "ormel-icon: SIZE is %d to %d pixels, not '%s'\n", ICON_SIZE_LEAST, ICON_SIZE_MOST, argv[1]);
        return 2;
    }
    const std::string bytes = png(int(size), draw(int(size)));
    FILE *file = fopen(argv[2], "wb");
    bool written = file != nullptr && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing writes out what is still buffered and can fail itself, so it comes first in the
    // condition and runs even after a short write.
    if (file != nullptr)
        written = fclose(file) == 0 && written;
    if (!written) {
        fprintf(stderr, "ormel-icon: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
