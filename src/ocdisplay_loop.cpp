// ocdisplay_loop.cpp -- the per-frame loop: the server's lines carried out, the world and the console drawn
#include "ocdisplay.h"

#include <GL/freeglut.h>
#include <plib/sg.h>

#include "occlock.h"
#include "occonfig.h"
#include "occonnection.h"
#include "occonsole.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "ocinput.h"
#include "oclinequeue.h"
#include "ocmapquad.h"
#include "ocmenu.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "ocscene.h"
#include "octextureloader.h"
#include "octexturestore.h"

bool scene_ready = false;

namespace {

// No more than a full queue holds, so every line queued when the frame
// began is carried out, and a flood still leaves room for frames; and no
// longer than the time budget, so costly lines leave room too. A lost
// connection is reported once every line that came before it is carried out.
void carryOutLines()
{
    const double start = display->clock();
    size_t taken = 0;
    while (taken < LINE_QUEUE_MAX_LINES) {
        char *line = sock->nextLine();
        if (line == nullptr) {
            if (!sock->isOpen())
                error->report(ERROR_FATAL, "%s", sock->lossReason());
            break;
        }
        protocol->dispatch(line);
        delete[] line;
        taken++;
        if (display->clock() - start >= FRAME_LINE_TIME_BUDGET)
            break;
    }
    display->watch.linesCarriedOut(long(taken));
}

// What a frame does with the connection, and the timer of an unseen window alike.
void serveConnection()
{
    carryOutLines();
    console->sendNameAgain();
    error->reportLeftOut();
}

// The world is drawn from the frame after the tile under the player has its own data.
void checkSceneReady()
{
    const sgCoord at = player->getCoord();
    MapQuad *tile = map_root->findQuad(TILE_LEVEL, int(at.xyz[0]), int(at.xyz[1]));
    if (tile != nullptr && tile->hasData())
        scene_ready = true;
}

void reportFrames(double now)
{
    FrameSummary summary;
    if (display->watch.summaryDue(now, &summary) && config->debug >= FRAME_WATCH_DEBUG_LEVEL)
        debug->print("%d frames in %.2f s, longest gap %.1f ms, %ld lines carried out", summary.frames,
                     summary.seconds, summary.longest_gap * MILLISECONDS_PER_SECOND, summary.lines);
}

// fps_max_unfocused times a second; without that cap, as often as GLUT's timers come.
unsigned int unseenServiceInterval()
{
    const int rate = config->fps_max_unfocused;
    return rate > 0 ? unsigned(MILLISECONDS_PER_SECOND / rate) : 1;
}

}  // namespace

void drawFrame()
{
    const int cap = display->focus.hasFocus(display->clock())
                        ? config->fps_max
                        : lowerFrameCap(config->fps_max, config->fps_max_unfocused);
    // Before the lines are taken, so that those arriving meanwhile are shown in this frame.
    display->pacer.waitForFrame(cap);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    serveConnection();
    // Decoded model textures reach GL a bounded piece a frame.
    TextureLoader::store().upload(TEXTURE_UPLOAD_BYTES_PER_FRAME);
    menu->update();
    input->update();

    if (scene_ready)
        scene->draw();
    else if (player != nullptr)
        checkSceneReady();

    updateStatusText(display->status);
    console->draw();
    glutSwapBuffers();
    const double shown = display->clock();
    display->watch.frameShown(shown);
    reportFrames(shown);
    glutPostRedisplay();
}

void serveUnseenWindow(int)
{
    const double now = display->clock();
    if (!display->watch.framesCome(now)) {
        serveConnection();
        reportFrames(now);
    }
    glutTimerFunc(unseenServiceInterval(), serveUnseenWindow, 0);
}
