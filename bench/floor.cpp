// floor.cpp -- the machine's floor for the world frame: the leaves a frame draws, drawn again as one buffer in the same window
//
// ormel_floor [--frames N]
// Builds the standard world and captures the leaves one world frame draws,
// each with the model-view matrix it is drawn with; puts all their triangles
// into one vertex buffer in eye coordinates and draws it with one
// glDrawElements under the terrain's state (its texture and material), with
// the frame's projection, light and fog: the least a frame of that picture
// costs on this machine. Client frames and floor frames are timed by turns,
// at 20 and 200 objects, with their labels and without. Prints one
// "name value" line per figure.
#define GL_GLEXT_PROTOTYPES
#include <GL/freeglut.h>
#include <plib/ssg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "benchsupport.h"
#include "occlock.h"
#include "oclandscape.h"
#include "ocobject.h"
#include "ocscene.h"
#include "standardworld.h"

namespace {

constexpr int DEFAULT_FRAMES = 300;
constexpr int USAGE_STATUS = 2;
constexpr int CROWD = 200;
// Two pictures' pixels count as the same within this much in each channel:
// the floor lights objects with the terrain's material, so their shades differ.
constexpr int SAME_PIXEL_TOLERANCE = 8;
constexpr double PERCENT = 100.0;

struct Vertex {
    GLfloat position[3];
    GLfloat normal[3];
    GLfloat texture[2];
    GLfloat colour[4];
};

struct DrawnLeaf {
    ssgLeaf *leaf;
    sgMat4 modelview;
};

// ssg's callbacks take no data of their own: the frame being captured.
std::vector<DrawnLeaf> *captured = nullptr;

int recordLeaf(ssgEntity *entity)
{
    DrawnLeaf drawn;
    drawn.leaf = static_cast<ssgLeaf *>(entity);
    glGetFloatv(GL_MODELVIEW_MATRIX, &drawn.modelview[0][0]);
    captured->push_back(drawn);
    return 1;
}

void setCallbacks(ssgEntity *entity, ssgCallback callback)
{
    if (entity->isAKindOf(ssgTypeLeaf())) {
        static_cast<ssgLeaf *>(entity)->setCallback(SSG_CALLBACK_PREDRAW, callback);
        return;
    }
    ssgBranch *branch = static_cast<ssgBranch *>(entity);
    for (int k = 0; k < branch->getNumKids(); k++)
        setCallbacks(branch->getKid(k), callback);
}

// The leaves one world frame draws, in the order it draws them.
std::vector<DrawnLeaf> captureFrame()
{
    std::vector<DrawnLeaf> leaves;
    captured = &leaves;
    setCallbacks(scene->scene_root, recordLeaf);
    runFrames(1);
    setCallbacks(scene->scene_root, nullptr);
    captured = nullptr;
    return leaves;
}

class Floor {
public:
    explicit Floor(const std::vector<DrawnLeaf> &leaves);
    ~Floor();
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;

    // Clears and draws the one buffer.
    void draw();
    // One frame of the floor: draw, swap; its time in seconds.
    double frame();
    int triangles() const { return index_count / 3; }

private:
    GLuint buffers[2] = {0, 0};
    GLsizei index_count = 0;
};

// The leaf's vertex k in eye coordinates, with its normal, texture point and colour.
Vertex eyeVertex(ssgLeaf *leaf, const sgMat4 modelview, int k)
{
    Vertex v = {};
    sgXformPnt3(v.position, leaf->getVertex(k), modelview);
    if (leaf->getNumNormals() > 0) {
        sgXformVec3(v.normal, leaf->getNormal(leaf->getNumNormals() > k ? k : 0), modelview);
        sgNormaliseVec3(v.normal);
    }
    if (leaf->getNumTexCoords() > k)
        sgCopyVec2(v.texture, leaf->getTexCoord(k));
    if (leaf->getNumColours() > 0)
        sgCopyVec4(v.colour, leaf->getColour(leaf->getNumColours() > k ? k : 0));
    else
        sgSetVec4(v.colour, 1, 1, 1, 1);
    return v;
}

Floor::Floor(const std::vector<DrawnLeaf> &leaves)
{
    std::vector<Vertex> vertices;
    std::vector<GLuint> indices;
    for (const DrawnLeaf &drawn : leaves) {
        const GLuint base = GLuint(vertices.size());
        for (int k = 0; k < drawn.leaf->getNumVertices(); k++)
            vertices.push_back(eyeVertex(drawn.leaf, drawn.modelview, k));
        for (int t = 0; t < drawn.leaf->getNumTriangles(); t++) {
            short a = 0, b = 0, c = 0;
            drawn.leaf->getTriangle(t, &a, &b, &c);
            indices.insert(indices.end(), {base + GLuint(a), base + GLuint(b), base + GLuint(c)});
        }
    }
    index_count = GLsizei(indices.size());
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLuint)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

Floor::~Floor() { glDeleteBuffers(2, buffers); }

void Floor::draw()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The projection, light and fog are those the client's last frame left;
    // the buffer is in eye coordinates already.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    terrain_state->apply();
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Vertex), reinterpret_cast<void *>(offsetof(Vertex, position)));
    glNormalPointer(GL_FLOAT, sizeof(Vertex), reinterpret_cast<void *>(offsetof(Vertex, normal)));
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), reinterpret_cast<void *>(offsetof(Vertex, texture)));
    glColorPointer(4, GL_FLOAT, sizeof(Vertex), reinterpret_cast<void *>(offsetof(Vertex, colour)));
    glDrawElements(GL_TRIANGLES, index_count, GL_UNSIGNED_INT, nullptr);
    glPopClientAttrib();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glPopMatrix();
}

double Floor::frame()
{
    const double start = getTime();
    draw();
    glutSwapBuffers();
    glFinish();
    return getTime() - start;
}

// The picture `draw` leaves in the back buffer.
std::vector<unsigned char> pictureOf(const std::function<void()> &draw)
{
    draw();
    glFinish();
    std::vector<unsigned char> pixels(size_t(WINDOW_WIDTH) * WINDOW_HEIGHT * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The share of pixels alike in both pictures.
double sameShare(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    size_t same = 0;
    for (size_t p = 0; p + 2 < a.size(); p += 3)
        if (abs(a[p] - b[p]) <= SAME_PIXEL_TOLERANCE && abs(a[p + 1] - b[p + 1]) <= SAME_PIXEL_TOLERANCE &&
            abs(a[p + 2] - b[p + 2]) <= SAME_PIXEL_TOLERANCE)
            same++;
    return double(same) / double(a.size() / 3);
}

void showLabels(bool shown)
{
    for (Object *o = first_object; o != nullptr; o = o->getNewer())
        shown ? o->showLabel() : o->hideLabel();
}

// The client's world frame and its floor by turns, in the world as it is now.
void measure(const char *name, int frames)
{
    runFrames(WARM_UP_FRAMES);
    const std::vector<DrawnLeaf> leaves = captureFrame();
    Floor floor(leaves);
    // The world as the client draws it (without the widgets), and the floor's picture of it.
    const std::vector<unsigned char> client = pictureOf([] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene->draw();
    });
    const std::vector<unsigned char> drawn = pictureOf([&floor] { floor.draw(); });
    const TurnTimes times = timeInTurns(frames, [&floor](bool client_frame) {
        // The floor frame comes after a client frame, which leaves it the frame's state.
        return client_frame ? timedFrame() : floor.frame();
    });
    const double world = quantile(times.on, MEDIAN), least = quantile(times.off, MEDIAN);
    printf("%s_leaves %zu\n", name, leaves.size());
    printf("%s_triangles %d\n", name, floor.triangles());
    printf("%s_picture_same_percent %.1f\n", name, sameShare(client, drawn) * PERCENT);
    printf("%s_world_frame_median_ms %.3f\n", name, world * MILLISECONDS_PER_SECOND);
    printf("%s_floor_frame_median_ms %.3f\n", name, least * MILLISECONDS_PER_SECOND);
    printf("%s_world_over_floor %.2f\n", name, world / least);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    openBenchWorld(&argc, argv, WINDOW_WIDTH, WINDOW_HEIGHT);
    int frames = DEFAULT_FRAMES;
    if (argc == 3 && strcmp(argv[1], "--frames") == 0 && atoi(argv[2]) > 0) {
        frames = atoi(argv[2]);
    } else if (argc != 1) {
        fprintf(stderr, "usage: ormel_floor [--frames N]\n");
        closeBenchWorld();
        return USAGE_STATUS;
    }
    loadStandardWorld(false);
    measure("objects_20_labelled", frames);
    showLabels(false);
    measure("objects_20_unlabelled", frames);
    showLabels(true);
    const int extra = addCrowd(CROWD, true);
    measure("objects_200_labelled", frames);
    showLabels(false);
    measure("objects_200_unlabelled", frames);
    removeObjects(CROWD_FIRST_ID, extra);
    closeBenchWorld();
    return 0;
}
