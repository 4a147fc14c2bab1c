// test_ocdebug.cpp -- debug lines, the text formatter and the protocol debug file
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "occonfig.h"
#include "ocdebug.h"
#include "testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Replaces the global debug with one built under the current config, as start-up does.
std::string constructDebug()
{
    // The old object goes before the capture starts, so nothing its destructor prints gets into
    // the returned text, and a protocol file it holds is closed before the new object opens one.
    // The pointer is null in between, so the global never refers to a deleted object.
    delete debug;
    debug = nullptr;
    CaptureStderr();
    debug = new Debug();
    return GetCapturedStderr();
}

// Whether this process holds an open descriptor on the file.
bool processHoldsOpen(const std::string &path)
{
    // The links under /proc/self/fd hold absolute paths, so a relative name has to be resolved
    // before it can compare equal. canonical throws when the file does not exist: callers must
    // have the file on disk.
    const std::filesystem::path wanted = std::filesystem::canonical(path);
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, read_symlink returns an empty path instead of throwing, so an entry
        // that cannot be read just fails to match.
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == wanted)
            return true;
    }
    return false;
}

}  // namespace

TEST(DebugPrint, WritesOnlyWhenDebugIsAboveZero)
{
    TestGlobals globals;
    struct Case {
        int level;
        const char *expected;
    };
    const Case cases[] = {
        {-3, ""},
        {0, ""},
        {1, "DEBUG: Object 42 at 1.5\n"},
        {5, "DEBUG: Object 42 at 1.5\n"},
    };
    for (const Case &c : cases) {
        config->debug = c.level;
        CaptureStderr();
        debug->print("Object %d at %.1f", 42, 1.5);
        EXPECT_EQ(GetCapturedStderr(), c.expected) << "debug " << c.level;
    }
}

TEST(DebugPrint, OverlongTextIsCut)
{
    TestGlobals globals;
    config->debug = 1;
    const std::string long_text(2 * DEBUG_TEXT_SIZE, 'q');
    CaptureStderr();
    debug->print("%s", long_text.c_str());
    debug->print("after");
    // The limit applies to the formatted text alone: DEBUG_TEXT_SIZE - 1 characters stay, and the
    // prefix and newline come on top. The second line shows that a cut leaves the next print
    // whole.
    EXPECT_EQ(GetCapturedStderr(),
              "DEBUG: " + std::string(DEBUG_TEXT_SIZE - 1, 'q') + "\nDEBUG: after\n");
}

TEST(DebugFormat, ReturnsANewBufferPerCall)
{
    TestGlobals globals;
    // The widths pad with zeros: 3 gives "3", 0x1a gives "0001a" and 0x2b gives "0002b", which
    // join to 30001a0002b.
    char *first = debug->format("cache/%01x%05x%05x.map", 3, 0x1a, 0x2b);
    char *second = debug->format("50 %f %f %f", 1.0, 2.0, 3.0);
    // Equal pointers must stop the test here, since both are deleted below. The first text is
    // compared after the second call, so a shared buffer would show up as overwritten.
    ASSERT_NE(first, second);
    EXPECT_STREQ(first, "cache/30001a0002b.map");
    EXPECT_STREQ(second, "50 1.000000 2.000000 3.000000");
    // The caller may use the whole buffer.
    memset(first, 'z', DEBUG_TEXT_SIZE);
    delete[] first;
    delete[] second;
}

TEST(DebugFormat, OverlongTextIsCutAtTheBuffer)
{
    TestGlobals globals;
    const std::string long_text(3 * DEBUG_TEXT_SIZE, 'w');
    char *text = debug->format("%s", long_text.c_str());
    EXPECT_EQ(std::string(text), std::string(DEBUG_TEXT_SIZE - 1, 'w'));
    delete[] text;

    // The longest text that fits whole: one place of the buffer is needed for the terminating
    // null.
    const std::string fits(DEBUG_TEXT_SIZE - 1, 'v');
    text = debug->format("%s", fits.c_str());
    EXPECT_EQ(std::string(text), fits);
    delete[] text;
}

TEST(DebugProtocolFile, NotAskedForMeansNoFile)
{
    // Locals are destroyed in reverse order, so the directory outlives the globals declared after
    // it.
    TempWorkingDirectory directory;
    TestGlobals globals;
    for (int protocol_debug : {0, -1}) {
        config->debug = 1;
        config->protocol_debug = protocol_debug;
        EXPECT_EQ(constructDebug(), "DEBUG: Debug constructor\n");
        EXPECT_FALSE(std::filesystem::exists(PROTOCOL_DEBUG_FILE)) << protocol_debug;
        EXPECT_EQ(config->protocol_debug, protocol_debug);
    }
}

TEST(DebugProtocolFile, CreatedAndKeptOpenUntilDestroyed)
{
    TempWorkingDirectory directory;
    TestGlobals globals;
    config->debug = 1;
    config->protocol_debug = 1;
    EXPECT_EQ(constructDebug(),
              "DEBUG: Debug constructor\nDEBUG: Debugging protocol debug to: protocol.debug\n");
    // An assertion, because file_size and processHoldsOpen below throw if the file is missing.
    ASSERT_TRUE(std::filesystem::is_regular_file(PROTOCOL_DEBUG_FILE));
    EXPECT_EQ(std::filesystem::file_size(PROTOCOL_DEBUG_FILE), 0u);
    EXPECT_EQ(config->protocol_debug, 1);
    EXPECT_TRUE(processHoldsOpen(PROTOCOL_DEBUG_FILE));

    delete debug;
    debug = nullptr;
    // This also needs the file to remain on disk after the close, as the lookup resolves its path
    // first.
    EXPECT_FALSE(processHoldsOpen(PROTOCOL_DEBUG_FILE));
}

TEST(DebugProtocolFile, ExistingFileIsEmptied)
{
    TempWorkingDirectory directory;
    TestGlobals globals;
    writeFile(PROTOCOL_DEBUG_FILE, "lines from an earlier run\n");
    config->protocol_debug = 1;
    constructDebug();
    EXPECT_EQ(std::filesystem::file_size(PROTOCOL_DEBUG_FILE), 0u);
    EXPECT_EQ(config->protocol_debug, 1);
}

TEST(DebugProtocolFile, UnopenableFileDisablesProtocolDebug)
{
    TempWorkingDirectory directory;
    TestGlobals globals;
    // A directory in its place fails the open even for root, whom permissions do not stop.
    ASSERT_EQ(mkdir(PROTOCOL_DEBUG_FILE, 0755), 0);
    struct Case {
        int debug_level;
        const char *expected;
    };
    const Case cases[] = {
        {1,
         "DEBUG: Debug constructor\n"
         "DEBUG: Couldn't open protocol.debug for write, protocol debug disabled.\n"},
        {0, ""},
    };
    for (const Case &c : cases) {
        config->debug = c.debug_level;
        // The failed open sets this to 0, so each case has to ask for the file again. At debug
        // level 0 the failure is silent, but the setting still drops.
        config->protocol_debug = 1;
        EXPECT_EQ(constructDebug(), c.expected) << "debug " << c.debug_level;
        EXPECT_EQ(config->protocol_debug, 0) << "debug " << c.debug_level;
    }
}
