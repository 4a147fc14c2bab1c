// ocinstances.cpp -- start-up and shutdown: the global instances, the connection and the window, in their order
#include "ocinstances.h"

#include <GL/freeglut.h>

#include "occlock.h"
#include "occommandline.h"
#include "occonfig.h"
#include "occonsole.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "ocerror.h"
#include "ocinput.h"
#include "oclandscape.h"
#include "ocmapquad.h"
#include "ocmenu.h"
#include "ocobject.h"
#include "ocperlin.h"
#include "ocprotocol.h"
#include "ocreconnect.h"
#include "ocrecorder.h"
#include "ocreplay.h"
#include "ocscene.h"
#include "ocsocket.h"

namespace {

// The recording of the session when one is asked for: start-up's own, made
// before the first connection and freed after the last, so that it goes on
// from one connection to the next.
Recorder *recorder = nullptr;

// The command line's settings over the rc file's; false (the refusal
// written) when one names no keyword.
bool applySettings(const StartUp &how)
{
    for (const std::string &setting : how.settings) {
        if (!config->applySetting(setting.c_str())) {
            const size_t keyword = setting.find('=');
            refuseCommandLine("unknown keyword '%s' in '-o %s'", setting.substr(0, keyword).c_str(), setting.c_str());
            return false;
        }
    }
    return true;
}

// Error first, since everything after it may warn; debug after the settings, which it follows.
bool createInstances(const StartUp &how)
{
    error = new Error();
    config = new Config();
    if (how.read_rc_file)
        config->readDefaultFiles();
    if (!applySettings(how))
        return false;
    if (how.adjust != nullptr)
        how.adjust(*config);
    debug = new Debug();
    display = new Display();
    landscape = new Landscape();
    input = new Input();
    menu = new Menu();
    scene = new Scene();
    protocol = new Protocol();
    perlin = new Perlin();
    console = new Console();
    map_root = new MapQuad(nullptr, 0, 0, 0);
    return true;
}

// glutInit takes out the X options it knows; one it left is one the
// command line passed on for it by mistake.
void warnUnusedArguments(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        error->report(ERROR_WARNING, "GLUT left the argument '%s' unused.", argv[i]);
}

// The size given, or the configured one when it sets all three values; the
// size the window returns to from full screen stays the display's own.
void applyWindowSize(const StartUp &how)
{
    if (how.width != 0 && how.height != 0) {
        display->width = how.width;
        display->height = how.height;
    } else {
        display->useConfiguredSize();
    }
}

// Debug outlives the instances whose destructors write debug lines, then error and config go.
void deleteInstances()
{
    delete display;
    delete landscape;
    delete input;
    delete menu;
    delete scene;
    delete perlin;
    delete debug;
    delete error;
    delete config;
}

}  // namespace

void startWorldOver()
{
    while (first_object != nullptr)
        delete first_object;
    player_id = -1;
    scene_ready = false;
    protocol->maps_received = 0;
    console->answerNameAgain();
}

void connectServer(const StartUp &how)
{
    if (how.replay != nullptr) {
        sock = new Replay(how.replay, how.replay_speed, how.replay_exit, getTime, startWorldOver);
        return;
    }
    // A value left unset falls back to its default.
    const char *server = how.server;
    int port = how.port;
    if (server == nullptr)
        server = config->server != nullptr ? config->server : SOCKET_DEFAULT_SERVER;
    if (port == 0)
        port = config->port != 0 ? config->port : SOCKET_DEFAULT_PORT;
    if (how.record != nullptr && recorder == nullptr)
        recorder = new Recorder(how.record, getTime, static_cast<long long>(config->record_max_mb) * CONFIG_MEGABYTE);
    if (config->reconnect != 0)
        sock = new Reconnect(server, port, recorder, getTime, startWorldOver);
    else
        sock = new Socket(server, port, recorder);
}

int startUp(int *argc, char **argv, const StartUp &how)
{
    if (!createInstances(how))
        return COMMAND_LINE_MISUSE;
    connectServer(how);
    glutInit(argc, argv);
    warnUnusedArguments(*argc, argv);
    applyWindowSize(how);
    display->openScreen();
    if (!how.enter_main_loop) {
        glutMainLoopEvent();
        return 0;
    }
    glutMainLoop();
    shutDown();
    return 0;
}

void shutDown()
{
    console->chat_log.finish(CHAT_LOG_EXIT_SECONDS);
    display->closeScreen();
    delete sock;
    sock = nullptr;
    delete recorder;
    recorder = nullptr;
    deleteInstances();
}
