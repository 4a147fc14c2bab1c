// test_bumpnoise.cpp -- the terrain texture generator: SGI header, seamless tiling, tone, determinism, refused arguments
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr const char *ToolPath = ORMEL_BUMPNOISE_TOOL;
constexpr const char *BuiltImage = ORMEL_BUMPNOISE_IMAGE;

constexpr std::size_t HeaderBytes = 512;
constexpr unsigned SgiMagic = 474;
constexpr int Channels = 3;
constexpr int ExitUsage = 2;
constexpr int ExitWriteFailed = 1;

// Sizes the tool is asked for besides the built texture: the smallest, a small and a large one.
constexpr int GeneratedSizes[] = {8, 64, 512};
// Below this the statistics of a few dozen pixels say nothing about the look or the seam.
constexpr int MinSizeForStatistics = 64;
// Boundaries on each side of the wrap that must look like the inside.
constexpr int SeamBand = 2;

// The client multiplies the vertex colours by the texture. A mean of 185..225
// (about 73..88 %) keeps the terrain colours bright; outside it the terrain
// turns murky or the relief washes out. A standard deviation of 8..30 keeps
// the bumps visible at 16 repeats per tile without drowning the colours, and
// no pixel below 140 keeps every vertex colour above half its brightness.
constexpr double MinMean = 185.0;
constexpr double MaxMean = 225.0;
constexpr double MinSpread = 8.0;
constexpr double MaxSpread = 30.0;
constexpr int MinPixel = 140;
// Mostly grey: the channels of a pixel may differ only a little.
constexpr int MaxTint = 8;

std::vector<std::uint8_t> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned be16(const std::vector<std::uint8_t> &b, std::size_t at) { return (unsigned{b[at]} << 8) | b[at + 1]; }

struct SgiImage {
    std::vector<std::uint8_t> bytes;
    unsigned magic = 0, storage = 0, bpc = 0, dimension = 0;
    int width = 0, height = 0, channels = 0;

    // y counts from the bottom row, as the file stores it.
    int at(int channel, int x, int y) const
    {
        const std::size_t plane = static_cast<std::size_t>(width) * height;
        return bytes[HeaderBytes + channel * plane + static_cast<std::size_t>(y) * width + x];
    }
    bool sizeMatches() const
    {
        return bytes.size() == HeaderBytes + static_cast<std::size_t>(Channels) * width * height;
    }
};

SgiImage loadImage(const std::string &path)
{
    SgiImage image;
    image.bytes = readBytes(path);
    if (image.bytes.size() < HeaderBytes) return image;
    image.magic = be16(image.bytes, 0);
    image.storage = image.bytes[2];
    image.bpc = image.bytes[3];
    image.dimension = be16(image.bytes, 4);
    image.width = static_cast<int>(be16(image.bytes, 6));
    image.height = static_cast<int>(be16(image.bytes, 8));
    image.channels = static_cast<int>(be16(image.bytes, 10));
    return image;
}

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

bool fileExists(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The tool's exit status, or -1 when it did not exit normally; its chatter goes to /dev/null.
int runTool(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(ToolPath));
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ToolPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ormel-bumpnoise-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool ok() const { return !path_.empty(); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class BumpNoise : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()) << "mkdtemp failed"; }

    SgiImage generate(int size)
    {
        const std::string out = dir.file("size" + std::to_string(size) + ".rgb");
        EXPECT_EQ(runTool({out, std::to_string(size)}), 0) << "size " << size;
        return loadImage(out);
    }

    TempDir dir;
};

void expectWellFormed(const SgiImage &image, const std::string &what)
{
    SCOPED_TRACE(what);
    ASSERT_GE(image.bytes.size(), HeaderBytes);
    EXPECT_EQ(image.magic, SgiMagic);
    EXPECT_EQ(image.storage, 0u) << "verbatim";
    EXPECT_EQ(image.bpc, 1u);
    EXPECT_EQ(image.dimension, 3u);
    EXPECT_EQ(image.channels, Channels);
    EXPECT_TRUE(isPowerOfTwo(image.width)) << image.width;
    EXPECT_TRUE(isPowerOfTwo(image.height)) << image.height;
    EXPECT_TRUE(image.sizeMatches()) << image.bytes.size() << " bytes for " << image.width << "x" << image.height;
}

// Mean absolute step from column k to column k + 1, or row k to row k + 1, wrapping at the edge.
double columnStep(const SgiImage &image, int channel, int k)
{
    double sum = 0.0;
    for (int y = 0; y < image.height; ++y)
        sum += std::abs(image.at(channel, (k + 1) % image.width, y) - image.at(channel, k, y));
    return sum / image.height;
}

double rowStep(const SgiImage &image, int channel, int k)
{
    double sum = 0.0;
    for (int x = 0; x < image.width; ++x)
        sum += std::abs(image.at(channel, x, (k + 1) % image.height) - image.at(channel, x, k));
    return sum / image.width;
}

// The steps across the wrap, and next to it, may be no larger than the largest
// step inside. The neighbours count because a slope-shaded seam lights up the
// two columns beside the edge alike, which leaves the step across it small.
template <typename Step>
void expectNoSeamAlong(int length, Step step, const std::string &axis)
{
    double inner = 0.0;
    for (int k = SeamBand; k < length - 1 - SeamBand; ++k) inner = std::max(inner, step(k));
    for (int k = length - 1 - SeamBand; k < length + SeamBand; ++k) {
        const int boundary = k % length;
        EXPECT_LE(step(boundary), inner) << axis << " step " << boundary << " to " << (boundary + 1) % length;
    }
}

void expectSeamless(const SgiImage &image, const std::string &what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(image.sizeMatches());
    ASSERT_GT(image.width, 4 * SeamBand);
    ASSERT_GT(image.height, 4 * SeamBand);
    for (int c = 0; c < Channels; ++c) {
        const std::string channel = " channel " + std::to_string(c);
        expectNoSeamAlong(image.width, [&](int k) { return columnStep(image, c, k); }, "column" + channel);
        expectNoSeamAlong(image.height, [&](int k) { return rowStep(image, c, k); }, "row" + channel);
    }
}

void expectLightGreyRelief(const SgiImage &image, const std::string &what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(image.sizeMatches());
    double sum = 0.0, sumSquares = 0.0;
    int darkest = 255, worstTint = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int r = image.at(0, x, y), g = image.at(1, x, y), b = image.at(2, x, y);
            worstTint = std::max({worstTint, std::abs(r - g), std::abs(g - b), std::abs(r - b)});
            for (int v : {r, g, b}) {
                sum += v;
                sumSquares += static_cast<double>(v) * v;
                darkest = std::min(darkest, v);
            }
        }
    }
    const double count = static_cast<double>(Channels) * image.width * image.height;
    const double mean = sum / count;
    const double spread = std::sqrt(std::max(0.0, sumSquares / count - mean * mean));
    EXPECT_GE(mean, MinMean);
    EXPECT_LE(mean, MaxMean);
    EXPECT_GE(spread, MinSpread) << "too flat";
    EXPECT_LE(spread, MaxSpread);
    EXPECT_GE(darkest, MinPixel);
    EXPECT_LE(worstTint, MaxTint);
}

TEST_F(BumpNoise, BuiltAndGeneratedImagesAreWellFormedSeamlessAndLight)
{
    const SgiImage built = loadImage(BuiltImage);
    expectWellFormed(built, BuiltImage);
    expectSeamless(built, BuiltImage);
    expectLightGreyRelief(built, BuiltImage);

    for (int size : GeneratedSizes) {
        const std::string what = "size " + std::to_string(size);
        const SgiImage image = generate(size);
        expectWellFormed(image, what);
        EXPECT_EQ(image.width, size) << what;
        EXPECT_EQ(image.height, size) << what;
        if (size < MinSizeForStatistics) continue;
        expectSeamless(image, what);
        expectLightGreyRelief(image, what);
    }
}

TEST_F(BumpNoise, RunsGiveIdenticalBytesMatchingTheBuiltTexture)
{
    const std::vector<std::uint8_t> built = readBytes(BuiltImage);
    const SgiImage builtImage = loadImage(BuiltImage);
    ASSERT_TRUE(builtImage.sizeMatches());
    const std::string size = std::to_string(builtImage.width);
    const std::string first = dir.file("first.rgb");
    const std::string second = dir.file("second.rgb");
    ASSERT_EQ(runTool({first, size}), 0);
    ASSERT_EQ(runTool({second, size}), 0);
    const std::vector<std::uint8_t> a = readBytes(first);
    EXPECT_TRUE(a == readBytes(second)) << "two runs differ";
    EXPECT_TRUE(a == built) << "the built texture is not the tool's output";
}

TEST_F(BumpNoise, RefusesBadArgumentsWithoutWritingAFile)
{
    const std::string out = dir.file("refused.rgb");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, ExitUsage},
        {{out, "0"}, ExitUsage},
        {{out, "3"}, ExitUsage},
        {{out, "100"}, ExitUsage},
        {{out, "255"}, ExitUsage},
        {{out, "-256"}, ExitUsage},
        {{out, "256x"}, ExitUsage},
        {{out, "abc"}, ExitUsage},
        {{out, ""}, ExitUsage},
        // Does not fit the header's 16-bit sides.
        {{out, "65536"}, ExitUsage},
        {{out, "256", "extra"}, ExitUsage},
        {{out, "--help"}, 0},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args) shown += " '" + arg + "'";
        EXPECT_EQ(runTool(c.args), c.status) << shown;
        EXPECT_FALSE(fileExists(out)) << shown;
    }
}

TEST_F(BumpNoise, FailedWritesExitWithStatusOne)
{
    const std::string inMissingDir = dir.file("missing/out.rgb");
    EXPECT_EQ(runTool({inMissingDir}), ExitWriteFailed);
    EXPECT_FALSE(fileExists(inMissingDir));

    // Opening succeeds and the writes fail: only a checked write or close notices.
    const char *full = "/dev/full";
    struct stat info {};
    if (stat(full, &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no " << full;
    EXPECT_EQ(runTool({full}), ExitWriteFailed);
}

} // namespace
