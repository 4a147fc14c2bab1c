// testsupport.cpp -- what the unit tests, GL tests, benchmarks and fuzzers share
#include "testsupport.h"

#include <cstring>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ocassetcheck.h"
#include "ocatlasfont.h"
#include "occonfig.h"
#include "occonnection.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "ocrecording.h"

namespace {

// Sent by the client to end a batch and recognised by cutLines() only as a whole line. It is
// counted, never kept, so a test cannot use this text as a line of its own.
constexpr const char *CLIENT_MARKER = "-- end of batch --";
constexpr size_t READ_BLOCK_SIZE = 65536;
constexpr int LISTEN_BACKLOG = 4;

// Straight to the descriptor: a fuzzer may have swapped stderr for a capture.
[[noreturn]] void peerFailure(const char *what)
{
    dprintf(STDERR_FILENO, "test peer: %s\n", what);
    abort();
}

// There is one slot for each global, so only one TestGlobals may be alive at a time; a second
// would overwrite what the first has to put back.
Error *saved_error;
Config *saved_config;
Debug *saved_debug;

}  // namespace

// Sets the program's objects aside without deleting them and puts fresh ones in their place.
TestGlobals::TestGlobals()
{
    saved_error = error;
    saved_config = config;
    saved_debug = debug;
    error = new Error();
    config = new Config();
    debug = new Debug();
}

TestGlobals::~TestGlobals()
{
    // The test's own objects go in the reverse order of their creation, and only then do the old
    // pointers return.
    delete debug;
    delete config;
    delete error;
    error = saved_error;
    config = saved_config;
    debug = saved_debug;
}

TempWorkingDirectory::TempWorkingDirectory()
{
    // mkdtemp writes the made-up name over the X's, so this has to be a writable array. `made`
    // points into it, which is why the name is copied to `dir`.
    char pattern[] = "/tmp/ormel-test-XXXXXX";
    char *made = mkdtemp(pattern);
    if (made == nullptr)
        abort();
    dir = made;
    previous = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
}

TempWorkingDirectory::~TempWorkingDirectory()
{
    // Leaves the directory before removing it, so the process does not stay in one that no longer
    // exists.
    std::filesystem::current_path(previous);
    std::error_code ignored;
    // The form with an error code does not throw for a failed removal, which matters in a
    // destructor.
    std::filesystem::remove_all(dir, ignored);
}

// The socket is bound but never listens, so the port stays taken while connections to it are
// refused. The port is left at zero for the kernel to choose, and getsockname tells which one it
// gave.
RefusingPort::RefusingPort() : fd(socket(AF_INET, SOCK_STREAM, 0)), number(0)
{
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        abort();
    number = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { close(fd); }

TestServer::TestServer() : listen_fd(-1), client_fd(-1), listen_port(0), keeping(false), markers_seen(0)
{
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port zero lets the kernel pick a free one, so test programs running side by side do not
    // collide.
    address.sin_port = 0;
    if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listen_fd, LISTEN_BACKLOG) != 0)
        peerFailure("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    getsockname(listen_fd, reinterpret_cast<sockaddr *>(&address), &length);
    listen_port = ntohs(address.sin_port);
}

TestServer::~TestServer()
{
    // The reader thread must be joined before the members go: destroying a std::thread that is
    // still joinable ends the program.
    closeClient();
    closeListener();
}

// False means a timeout as well as a failure. A new connection overwrites client_fd, so call
// closeClient() before accepting another.
bool TestServer::accept(int timeout_ms)
{
    struct pollfd waiting = {listen_fd, POLLIN, 0};
    if (poll(&waiting, 1, timeout_ms) != 1)
        return false;
    client_fd = ::accept(listen_fd, nullptr, nullptr);
    return client_fd >= 0;
}

void TestServer::sendRaw(const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
        // connection an error instead of a SIGPIPE; the rest is then dropped without a report.
        ssize_t n = ::send(client_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Bytes after the first line stay in `received` for the next call: "a\r\nb" gives "a" and keeps
// "b". The timeout applies to each wait, not to the whole call. Not for use while the reader runs,
// as both would take bytes from the same socket.
bool TestServer::receiveLine(std::string *line, int timeout_ms)
{
    for (;;) {
        size_t end = received.find("\r\n");
        if (end != std::string::npos) {
            *line = received.substr(0, end);
            received.erase(0, end + 2);
            return true;
        }
        struct pollfd waiting = {client_fd, POLLIN, 0};
        if (poll(&waiting, 1, timeout_ms) != 1)
            return false;
        char block[4096];
        ssize_t n = recv(client_fd, block, sizeof block, 0);
        if (n <= 0)
            return false;
        received.append(block, static_cast<size_t>(n));
    }
}

void TestServer::startReader(bool keep)
{
    // Set before the thread starts, so the very first line is already treated as asked.
    keepLines(keep);
    reader = std::thread(&TestServer::readLoop, this);
}

void TestServer::keepLines(bool keep)
{
    std::lock_guard<std::mutex> guard(lock);
    keeping = keep;
}

// Returns the lines kept since the last call, up to a marker it sends through the client. The
// reader has to be running, and the client connected, or the marker never arrives and the process
// aborts.
std::vector<std::string> TestServer::takeClientLines()
{
    std::unique_lock<std::mutex> guard(lock);
    // Worked out before the marker is sent; afterwards the reader might already have counted it,
    // and the wait would be for one marker too many.
    long wanted = markers_seen + 1;
    // The reader needs this lock to cut lines, so it is not held during the send. A marker that
    // arrives before the wait begins is not missed, because the wait checks the count first.
    guard.unlock();
    // The client's send is synchronous: everything before the marker is on its way.
    sock->send("%s", CLIENT_MARKER);
    guard.lock();
    if (!arrived.wait_for(guard, std::chrono::milliseconds(TEST_PEER_MARKER_TIMEOUT_MS),
                          [&] { return markers_seen >= wanted; }))
        peerFailure("the client's marker line did not arrive");
    std::vector<std::string> lines;
    // The swap leaves `kept` empty for the next batch.
    lines.swap(kept);
    return lines;
}

// Runs on the reader's thread until the peer closes, shutdownClient() is called or recv fails.
// `pending` belongs to this thread alone and needs no lock.
void TestServer::readLoop()
{
    std::string pending;
    std::vector<char> block(READ_BLOCK_SIZE);
    for (;;) {
        ssize_t n = recv(client_fd, block.data(), block.size(), 0);
        if (n <= 0)
            return;
        pending.append(block.data(), size_t(n));
        cutLines(&pending);
    }
}

// Takes the complete lines out and leaves the unfinished rest: "ab\r\nc" gives "ab", moves start
// to 4 and leaves "c". A "\r" at the end waits there for its "\n".
void TestServer::cutLines(std::string *pending)
{
    size_t start = 0;
    std::lock_guard<std::mutex> guard(lock);
    for (size_t end = pending->find("\r\n"); end != std::string::npos; end = pending->find("\r\n", start)) {
        std::string line = pending->substr(start, end - start);
        start = end + 2;
        if (line == CLIENT_MARKER) {
            // Counted even when lines are not kept, so takeClientLines() also works then and
            // returns an empty list.
            markers_seen++;
            arrived.notify_all();
        } else if (keeping) {
            kept.push_back(std::move(line));
        }
    }
    // One erase after the loop, so the remaining text is not moved again for each line.
    pending->erase(0, start);
}

void TestServer::closeClient()
{
    // The reader wakes on the shutdown; closing under its recv would race.
    if (reader.joinable()) {
        shutdownClient();
        reader.join();
    }
    if (client_fd >= 0)
        close(client_fd);
    // With -1 here and the thread joined, a second call, such as the destructor's, does nothing.
    client_fd = -1;
}

// Wakes a reader blocked in recv but leaves the descriptor open, so its number cannot be reused
// while the thread still holds it.
void TestServer::shutdownClient()
{
    if (client_fd >= 0)
        shutdown(client_fd, SHUT_RDWR);
}

void TestServer::closeListener()
{
    if (listen_fd >= 0)
        close(listen_fd);
    listen_fd = -1;
}

// The condition is tried before the clock is read, so it is checked at least once even with a
// timeout of zero, and once more after the last sleep.
bool waitUntil(const std::function<bool()> &condition, std::chrono::steady_clock::duration timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// gcc says which sanitizer it builds with by macros, clang by __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORMEL_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The same text as the define above, so it is no conflicting redefinition if both conditions hold.
#define ORMEL_SANITIZER_HEAP 1
#endif
#if defined(ORMEL_SANITIZER_HEAP)
// The sanitizer's allocator replaces malloc, so mallinfo2 would not see it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

size_t heapInUse()
{
#if defined(ORMEL_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks are mapped apart from the arenas and counted separately.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The caller owns the copy and must free it with delete[]. The one byte more is the closing zero,
// which c_str() provides.
char *heapText(const std::string &text)
{
    char *copy = new char[text.size() + 1];
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Takes the line over: it is copied and then freed, so it must come from new[], as heapText()
// makes it.
void RecordingSink::queueLine(char *line)
{
    lines.emplace_back(line);
    delete[] line;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

RecordingRead readRecording(const std::string &bytes)
{
    RecordingRead read;
    RecordingReader reader;
    reader.setInput(bytes.data(), bytes.size(), true);
    Record record;
    // Records read before a problem stay in the result. Each text is copied by its length into a
    // string of its own, so the result does not depend on the reader's input.
    while (reader.next(&record))
        read.records.push_back({record.kind, record.time_ms, std::string(record.text, record.length)});
    if (reader.problem() != nullptr) {
        read.problem = reader.problem();
        read.line = reader.lineNumber();
    }
    return read;
}

// Replaces an existing file but makes no directories. The stream is closed on return, so the
// contents are there for the next reader.
void writeFile(const std::string &path, const std::string &contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

// The shininess goes in as text, unchecked, so a test can also write a value that is not a number.
std::string acMaterialLine(const std::string &name, const std::string &shininess)
{
    return "MATERIAL \"" + name + "\" rgb 1 0 0  amb 0.2 0.2 0.2  emis 0 0 0  " + std::string(AC3D_SPECULAR_KEYWORD) +
           " 0 0 0  shi " + shininess +
           "  trans 0\n";
}

// Without materials each surface uses number 0; otherwise there must be one for each polygon,
// since they are read by the same index. The polygon {0, 1, 2} becomes "refs 3" and the lines "0 0
// 0", "1 0 0" and "2 0 0".
std::string acObject(const std::vector<std::string> &vertices, const std::vector<std::vector<int>> &polygons,
                     const std::vector<int> &materials, const char *flags)
{
    std::string text = "OBJECT poly\nnumvert " + std::to_string(vertices.size()) + "\n";
    for (const std::string &vertex : vertices)
        text += vertex + "\n";
    text += "numsurf " + std::to_string(polygons.size()) + "\n";
    for (size_t i = 0; i < polygons.size(); i++) {
        text += std::string("SURF ") + flags + "\nmat " + std::to_string(materials.empty() ? 0 : materials[i]) +
                "\nrefs " + std::to_string(polygons[i].size()) + "\n";
        for (int v : polygons[i])
            text += std::to_string(v) + " 0 0\n";
    }
    return text + "kids 0\n";
}

// Each object must be a finished block such as acObject() returns, because the kids count is
// simply the size of the list.
std::string acWorld(const std::vector<std::string> &objects, int materials)
{
    std::string text = "AC3Db\n";
    for (int m = 0; m < materials; m++)
        text += acMaterialLine("red");
    text += "OBJECT world\nkids " + std::to_string(objects.size()) + "\n";
    for (const std::string &o : objects)
        text += o;
    return text;
}

namespace {

// Every widget from `widget` down, groups and their children.
void forEachWidget(puObject *widget, const std::function<void(puObject *)> &act)
{
    // A group comes before its children. The widget is used again after the call, so `act` must
    // not delete it.
    act(widget);
    if (widget->getType() & PUCLASS_GROUP)
        for (puObject *child = static_cast<puGroup *>(widget)->getFirstChild(); child != nullptr;
             child = child->getNextObject())
            forEachWidget(child, act);
}

// The font as the bitmap font its atlas was made from.
puFont asBitmaps(const puFont &font)
{
    AtlasFont *atlas = AtlasFont::of(font);
    // A font without an atlas comes back unchanged, so widgets that already use bitmaps are not
    // altered.
    return atlas == nullptr ? font : puFont(atlas->getBitmaps(), font.getPointSize());
}

}  // namespace

BitmapFontsEverywhere::BitmapFontsEverywhere()
{
    forEachWidget(puGetBaseLiveInterface(), [this](puObject *w) {
        // The fonts are noted before they are replaced, as the destructor restores them from here.
        // Only the pointer to the widget is kept, so the widgets must outlive this object.
        kept.push_back({w, w->getLabelFont(), w->getLegendFont()});
        w->setLabelFont(asBitmaps(w->getLabelFont()));
        w->setLegendFont(asBitmaps(w->getLegendFont()));
    });
}

BitmapFontsEverywhere::~BitmapFontsEverywhere()
{
    for (const Kept &k : kept) {
        k.widget->setLabelFont(k.label);
        k.widget->setLegendFont(k.legend);
    }
}
