// ocdisplay_loop.cpp -- the per-frame loop: the server's lines carried out, the world and the console drawn
#include "ocdisplay.h"

#include <GL/freeglut.h>
#include <plib/sg.h>

#include "occonfig.h"
#include "occonnection.h"
#include "occonsole.h"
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
// began is carried out, and a flood still leaves room for frames. A lost
// connection is reported once every line that came before it is carried out.
void carryOutLines()
{
    for (size_t taken = 0; taken < LINE_QUEUE_MAX_LINES; taken++) {
        char *line = sock->nextLine();
        if (line == nullptr) {
            if (!sock->isOpen())
                error->report(ERROR_FATAL, "%s", sock->lossReason());
            return;
        }
        protocol->dispatch(line);
        delete[] line;
    }
}

// The world is drawn from the frame after the tile under the player has its own data.
void checkSceneReady()
{
    const sgCoord at = player->getCoord();
    MapQuad *tile = map_root->findQuad(TILE_LEVEL, int(at.xyz[0]), int(at.xyz[1]));
    if (tile != nullptr && tile->hasData())
        scene_ready = true;
}

}  // namespace

void drawFrame()
{
    // Before the lines are taken, so that those arriving meanwhile are shown in this frame.
    display->pacer.waitForFrame(config->fps_max);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    carryOutLines();
    console->sendNameAgain();
    error->reportLeftOut();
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
    glutPostRedisplay();
}
