// ocatlasfont.cpp -- a bitmap font drawn from a texture: its glyphs rendered once into an atlas, a text drawn as one batch of quads
#include "ocatlasfont.h"

#include <algorithm>
#include <cmath>

#include <plib/pu.h>

namespace {

// Glyph cells a row of the atlas, and a texel of space around each, so that
// no sample at a quad's edge could reach a neighbour.
constexpr int ATLAS_COLUMNS = 16;
constexpr int CELL_GAP = 1;
constexpr GLubyte TEXEL_SET = 255;
constexpr int BITS_PER_BYTE = 8;
constexpr unsigned LEFTMOST_BIT = 0x80;
// A corner is (s, t, x, y).
constexpr int CORNER_FLOATS = 4;
constexpr GLsizei CORNER_STRIDE = CORNER_FLOATS * sizeof(GLfloat);

int powerOfTwoAtLeast(int n)
{
    int power = 1;
    while (power < n)
        power *= 2;
    return power;
}

// PUI keeps the fnt font and the slant of its fonts to itself.
class PuiFont : public puFont {
public:
    explicit PuiFont(const puFont &font) : puFont(font) {}
    fntFont *handle() const { return fnt_font_handle; }
    float slantOf() const { return slant; }
};

void addCorner(std::vector<GLfloat> *corners, float s, float t, float x, float y)
{
    corners->push_back(s);
    corners->push_back(t);
    corners->push_back(x);
    corners->push_back(y);
}

// The bound texture made a one-byte alpha image, sampled nearest.
void uploadAlpha(int width, int height, const GLubyte *image)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, image);
    glPopClientAttrib();
}

}  // namespace

AtlasFont::AtlasFont(fntBitmapFont *bitmaps)
    : fntBitmapFont(*bitmaps), source(bitmaps), texture(0), texture_width(0), texture_height(0), texture_before(0)
{
    int widest = 0;
    for (int g = 0; g < count; g++)
        widest = std::max(widest, int(data[g][0]));
    const int cell_width = widest + CELL_GAP;
    const int cell_height = height + CELL_GAP;
    const int rows = std::max(1, (count + ATLAS_COLUMNS - 1) / ATLAS_COLUMNS);
    texture_width = powerOfTwoAtLeast(ATLAS_COLUMNS * cell_width);
    texture_height = powerOfTwoAtLeast(rows * cell_height);

    texels.assign(size_t(texture_width) * size_t(texture_height), 0);
    cell_x.resize(size_t(count));
    cell_y.resize(size_t(count));
    for (int g = 0; g < count; g++) {
        cell_x[g] = (g % ATLAS_COLUMNS) * cell_width;
        cell_y[g] = (g / ATLAS_COLUMNS) * cell_height;
        const int width = data[g][0];
        const int row_bytes = (width + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
        const GLubyte *bits = data[g] + 1;
        // As glBitmap reads them with PLIB's unpacking: whole bytes a row, the
        // bottom row first, the leftmost pixel in the highest bit.
        for (int j = 0; j < height; j++)
            for (int i = 0; i < width; i++)
                if (bits[j * row_bytes + i / BITS_PER_BYTE] & (LEFTMOST_BIT >> (i % BITS_PER_BYTE)))
                    texels[size_t(cell_y[g] + j) * size_t(texture_width) + size_t(cell_x[g] + i)] = TEXEL_SET;
    }

    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    uploadAlpha(texture_width, texture_height, texels.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
}

AtlasFont::~AtlasFont() { glDeleteTextures(1, &texture); }

void AtlasFont::layOut(const char *text, sgVec2 pen, TextLayout *layout) const
{
    std::vector<GLfloat> &corners = layout->corners;
    corners.clear();
    const float start_x = pen[0];
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\n') {
            pen[0] = start_x;
            pen[1] -= float(height);
            continue;
        }
        const int g = int((unsigned char)*p) - first;
        if (g < 0 || g >= count)
            continue;
        const int width = data[g][0];
        // Where glBitmap puts the glyph's lower-left pixel.
        const float left = floorf(pen[0] - xorig);
        const float bottom = floorf(pen[1] - yorig);
        const float s0 = float(cell_x[g]) / float(texture_width);
        const float s1 = float(cell_x[g] + width) / float(texture_width);
        const float t0 = float(cell_y[g]) / float(texture_height);
        const float t1 = float(cell_y[g] + height) / float(texture_height);
        addCorner(&corners, s0, t0, left, bottom);
        addCorner(&corners, s1, t0, left + float(width), bottom);
        addCorner(&corners, s1, t1, left + float(width), bottom + float(height));
        addCorner(&corners, s0, t1, left, bottom + float(height));
        pen[0] += float(width);
    }
}

void AtlasFont::drawQuads(const TextLayout &layout)
{
    if (layout.corners.empty())
        return;
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, CORNER_STRIDE, layout.corners.data());
    glVertexPointer(2, GL_FLOAT, CORNER_STRIDE, layout.corners.data() + 2);
    glDrawArrays(GL_QUADS, 0, GLsizei(layout.corners.size() / CORNER_FLOATS));
    glPopClientAttrib();
}

GLuint AtlasFont::makeTexture(TextLayout *glyphs, GLuint reused, TextLayout *quad) const
{
    const std::vector<GLfloat> &c = glyphs->corners;
    quad->corners.clear();
    float left = 0, bottom = 0, right = 0, top = 0;
    for (size_t k = 0; k < c.size(); k += CORNER_FLOATS) {
        left = k == 0 ? c[k + 2] : std::min(left, c[k + 2]);
        bottom = k == 0 ? c[k + 3] : std::min(bottom, c[k + 3]);
        right = k == 0 ? c[k + 2] : std::max(right, c[k + 2]);
        top = k == 0 ? c[k + 3] : std::max(top, c[k + 3]);
    }
    const int width = int(right - left), height = int(top - bottom);
    if (c.empty() || width > TEXT_TEXTURE_MOST || height > TEXT_TEXTURE_MOST) {
        glDeleteTextures(1, &reused);
        return 0;
    }
    std::vector<GLubyte> image(size_t(width) * size_t(height), 0);
    // Each glyph's cell, copied where its quad lies; the corners run
    // lower-left, lower-right, upper-right, upper-left.
    for (size_t k = 0; k < c.size(); k += CORNER_FLOATS * 4) {
        const int cx = int(lroundf(c[k] * float(texture_width))), cy = int(lroundf(c[k + 1] * float(texture_height)));
        const int x0 = int(c[k + 2] - left), y0 = int(c[k + 3] - bottom);
        const int w = int(c[k + 4 + 2] - c[k + 2]), h = int(c[k + 8 + 3] - c[k + 3]);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) {
                GLubyte &pixel = image[size_t(y0 + j) * size_t(width) + size_t(x0 + i)];
                const GLubyte texel = texels[size_t(cy + j) * size_t(texture_width) + size_t(cx + i)];
                // Two glyphs over one pixel would each blend into it: only
                // their own quads draw that. PLIB's bitmap fonts never overlap.
                if (pixel != 0 && texel != 0) {
                    glDeleteTextures(1, &reused);
                    return 0;
                }
                pixel |= texel;
            }
    }
    // Only the rows and columns with ink are drawn: the rest would be all
    // fragments the alpha test throws away.
    int ink_left = width, ink_right = 0, ink_bottom = height, ink_top = 0;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
            if (image[size_t(j) * size_t(width) + size_t(i)] != 0) {
                ink_left = std::min(ink_left, i);
                ink_right = std::max(ink_right, i + 1);
                ink_bottom = std::min(ink_bottom, j);
                ink_top = std::max(ink_top, j + 1);
            }
    if (ink_right == 0) {
        glDeleteTextures(1, &reused);
        *glyphs = TextLayout();
        return 0;
    }
    const int ink_width = ink_right - ink_left, ink_height = ink_top - ink_bottom;
    std::vector<GLubyte> inked(size_t(ink_width) * size_t(ink_height));
    for (int j = 0; j < ink_height; j++)
        std::copy_n(&image[size_t(ink_bottom + j) * size_t(width) + size_t(ink_left)], ink_width,
                    &inked[size_t(j) * size_t(ink_width)]);

    GLuint name = reused;
    if (name == 0)
        glGenTextures(1, &name);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, name);
    uploadAlpha(ink_width, ink_height, inked.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    const float x0 = left + float(ink_left), y0 = bottom + float(ink_bottom);
    const float x1 = x0 + float(ink_width), y1 = y0 + float(ink_height);
    addCorner(&quad->corners, 0, 0, x0, y0);
    addCorner(&quad->corners, 1, 0, x1, y0);
    addCorner(&quad->corners, 1, 1, x1, y1);
    addCorner(&quad->corners, 0, 1, x0, y1);
    return name;
}

void AtlasFont::drawString(const TextLayout &layout, int x, int y, GLuint text_texture)
{
    // What puFont::drawString sets around the font's begin, puts and end.
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glAlphaFunc(GL_GREATER, 0.1f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    bindTexture(text_texture != 0 ? text_texture : texture);
    // PUI draws its widgets with the model-view matrix current and an identity in it.
    glPushMatrix();
    glTranslatef(float(x), float(y), 0);
    drawQuads(layout);
    glPopMatrix();
    end();
    glPopAttrib();
    glDisable(GL_TEXTURE_2D);
}

void AtlasFont::begin() { bindTexture(texture); }

void AtlasFont::bindTexture(GLuint name)
{
    // ssg binds a texture only when it is not its last: it must find its own again.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_before);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, name);
    // The glyph's texel (0 or 1) scales the colour's alpha only.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void AtlasFont::end() { glBindTexture(GL_TEXTURE_2D, GLuint(texture_before)); }

void AtlasFont::puts(sgVec3 curpos, float, float, const char *s)
{
    sgVec2 pen = {curpos[0], curpos[1]};
    layOut(s, pen, &scratch);
    drawQuads(scratch);
    // PLIB leaves the pen where the text ended.
    curpos[0] = pen[0];
    curpos[1] = pen[1];
}

void AtlasFont::putch(sgVec3 curpos, float, float, char c)
{
    // PLIB's putch moves down a line without going back to the line's start.
    if (c == '\n') {
        curpos[1] -= float(height);
        return;
    }
    const char text[] = {c, '\0'};
    sgVec2 pen = {curpos[0], curpos[1]};
    layOut(text, pen, &scratch);
    drawQuads(scratch);
    curpos[0] = pen[0];
}

void AtlasFont::installForPui(std::vector<std::unique_ptr<AtlasFont>> *atlases)
{
    puFont legend, label;
    puGetDefaultFonts(&legend, &label);
    for (puFont *font : {&legend, &label}) {
        const PuiFont pui(*font);
        fntBitmapFont *bitmaps = dynamic_cast<fntBitmapFont *>(pui.handle());
        if (bitmaps == nullptr || dynamic_cast<AtlasFont *>(bitmaps) != nullptr)
            continue;
        AtlasFont *atlas = nullptr;
        for (const std::unique_ptr<AtlasFont> &made : *atlases)
            if (made->source == bitmaps)
                atlas = made.get();
        if (atlas == nullptr) {
            atlases->push_back(std::make_unique<AtlasFont>(bitmaps));
            atlas = atlases->back().get();
        }
        font->initialize(atlas, font->getPointSize(), pui.slantOf());
    }
    puSetDefaultFonts(legend, label);
}

AtlasFont *AtlasFont::of(const puFont &font) { return dynamic_cast<AtlasFont *>(PuiFont(font).handle()); }
