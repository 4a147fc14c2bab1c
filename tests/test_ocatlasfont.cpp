// test_ocatlasfont.cpp -- text from the atlas against PLIB's glBitmap drawing: every glyph of every bitmap font, and every text the client draws
#include <gtest/gtest.h>
#include <plib/puGLUT.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "ocatlasfont.h"
#include "ocatlastext.h"
#include "occonfig.h"
#include "occonsole.h"
#include "ocdisplay.h"
#include "ocmenu.h"
#include "ocobject.h"

namespace {

using Picture = std::vector<unsigned char>;

constexpr int WIDTH = 640, HEIGHT = 480;

// PUI's state for its widgets, as puDisplay sets it, for the span of `draw`.
void asPuiDraws(const std::function<void()> &draw)
{
    glPushAttrib(GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_VIEWPORT_BIT | GL_LIGHTING_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, WIDTH, HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, WIDTH, 0, HEIGHT, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    draw();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

// Colours running across the window, so that text blended over them shows its alpha.
void background()
{
    asPuiDraws([] {
        glShadeModel(GL_SMOOTH);
        glBegin(GL_QUADS);
        glColor3f(0.1f, 0.3f, 0.9f);
        glVertex2i(0, 0);
        glColor3f(0.9f, 0.6f, 0.1f);
        glVertex2i(WIDTH, 0);
        glColor3f(0.2f, 0.8f, 0.3f);
        glVertex2i(WIDTH, HEIGHT);
        glColor3f(0.7f, 0.1f, 0.5f);
        glVertex2i(0, HEIGHT);
        glEnd();
    });
}

// Pixels that differ, as "(x, y)" from the bottom-left corner, the first few.
std::string differences(const Picture &a, const Picture &b, int *count)
{
    std::string where;
    *count = 0;
    for (size_t p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4) {
        if (a[p] == b[p] && a[p + 1] == b[p + 1] && a[p + 2] == b[p + 2])
            continue;
        if (++*count <= 10)
            where += " (" + std::to_string(p / 4 % WIDTH) + ", " + std::to_string(p / 4 / WIDTH) + ")";
    }
    return where;
}

void expectSamePicture(const Picture &atlas, const Picture &bitmaps, const std::string &what)
{
    ASSERT_EQ(atlas.size(), bitmaps.size());
    int count = 0;
    const std::string where = differences(atlas, bitmaps, &count);
    EXPECT_EQ(count, 0) << what << ": pixels that differ from the bitmap font's, the first:" << where;
}

int pixelsOf(const Picture &picture, unsigned char r, unsigned char g, unsigned char b)
{
    int count = 0;
    for (size_t p = 0; p + 3 < picture.size(); p += 4)
        if (picture[p] == r && picture[p + 1] == g && picture[p + 2] == b)
            count++;
    return count;
}

// With ORMEL_TEXT_PICTURES naming a folder, the picture goes there as NAME.ppm, to be looked at.
void keepPicture(const Picture &picture, const std::string &name)
{
    const char *folder = getenv("ORMEL_TEXT_PICTURES");
    if (folder == nullptr)
        return;
    FILE *file = fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fprintf(file, "P6\n%d %d\n255\n", WIDTH, HEIGHT);
    for (int row = HEIGHT - 1; row >= 0; row--)
        for (int x = 0; x < WIDTH; x++)
            fwrite(&picture[(size_t(row) * WIDTH + x) * 4], 1, 3, file);
    fclose(file);
}

// Every character a font may have, 32 a line.
std::string everyCharacter()
{
    std::string text;
    for (int c = 1; c < 256; c++) {
        if (c != '\n')
            text += char(c);
        if (c % 32 == 0)
            text += '\n';
    }
    return text;
}

TEST(AtlasFontTest, EveryGlyphOfEveryBitmapFontDrawsAsItsBitmapDoes)
{
    ASSERT_EQ(display->width, WIDTH);
    ASSERT_EQ(display->height, HEIGHT);
    const std::string text = everyCharacter();
    struct Case {
        int x, y;
        float colour[4];
        const char *what;
    };
    const Case cases[] = {
        {2, 460, {1, 1, 1, 1}, "white, from the top-left corner"},
        {-7, 300, {1, 1, 0, 1}, "yellow, over the left edge"},
        {250, 70, {0, 0, 0, 0.6f}, "PUI's legend colour, over the bottom edge"},
        {520, 200, {1, 1, 1, 0.6f}, "translucent white, over the right edge"},
        {100, 250, {1, 0, 0, 0.05f}, "below PUI's alpha test: nothing at all"},
    };
    for (int id = FNT_BITMAP_8_BY_13; id <= FNT_BITMAP_TIMES_ROMAN_24; id++) {
        fntBitmapFont *bitmaps = fntGetBitmapFont(id);
        ASSERT_NE(bitmaps, nullptr);
        AtlasFont atlas(bitmaps);
        for (const Case &c : cases) {
            const std::string what = "font " + std::to_string(id) + ", " + c.what;
            auto drawnWith = [&](fntFont *font) {
                return drawnPixels([&] {
                    background();
                    asPuiDraws([&] {
                        glColor4fv(c.colour);
                        puFont(font, 13).drawString(text.c_str(), c.x, c.y);
                    });
                });
            };
            const Picture from_bitmaps = drawnWith(bitmaps);
            const Picture from_atlas = drawnWith(&atlas);
            expectSamePicture(from_atlas, from_bitmaps, what);
            // The control: the text is there (or, below the alpha test, is not).
            int changed = 0;
            differences(from_atlas, drawnPixels(background), &changed);
            if (c.colour[3] > 0.1f)
                EXPECT_GT(changed, 1000) << what;
            else
                EXPECT_EQ(changed, 0) << what;
            if (id == FNT_BITMAP_8_BY_13 && c.x == 2)
                keepPicture(from_atlas, "glyphs_8_by_13");
        }
    }
}

// The frame-rate clock stands still: every frame shows 50.0.
constexpr double STILL_TIME = 100;
double stillClock() { return STILL_TIME; }

// The widgets drawn as the frame draws them, at 50 frames a second.
Picture widgetsDrawn()
{
    return drawnPixels([] {
        background();
        last_frame_time = STILL_TIME - 0.02;
        console->draw();
    });
}

Object *speaker(int id, const std::string &text, int x, int y)
{
    Object *o = new Object();
    o->load(id, "");
    o->setLabelText(heapText(text));
    o->putLabelAt(x, y);
    return o;
}

TEST(AtlasFontTest, EveryTextTheClientDrawsLooksAsTheBitmapFontDrewIt)
{
    FreshObjects objects;
    FreshConsole fresh_console;
    double (*clock)() = console->clock;
    console->clock = stillClock;
    const bool menu_hidden = !menu->menu_bar->isVisible();

    // Labels: one line, two lines as the scene wraps a long one (wider than
    // the window, so it starts left of it), and one over the right edge.
    std::string long_text;
    for (int k = 0; k < 100; k++)
        long_text += char('!' + k % 94);
    Object *ann = speaker(31, "Ann: hello there", 300, 300);
    speaker(32, long_text.substr(0, 80) + "\n" + long_text.substr(80), -64, 175);
    speaker(33, "Cy: up here at the edge", 560, 420);
    console->chat_history.add("Ann: hello there");
    console->chat_history.add("Bob: the chat history, in yellow");
    // Wider than a text's own texture may be: drawn glyph by glyph.
    const std::string longest = "Dee: " + std::string(size_t(TEXT_TEXTURE_MOST / 8), 'm') + " and more";
    console->chat_history.add(longest.c_str());
    console->input_line->setValue("typed into the entry line");
    console->input_line->reveal();
    menu->menu_bar->reveal();
    // The Settings menu opened, and the About box.
    for (puObject *w = menu->menu_bar->getFirstChild(); w != nullptr; w = w->getNextObject())
        if (w->getLegend() != nullptr && std::string(w->getLegend()) == "Settings")
            static_cast<puObject *>(w->getUserData())->reveal();
    showAbout("Ormel 3D 0.00/O3");

    for (int round = 0; round < 2; round++) {
        const std::string what = round == 0 ? "as first drawn" : "after a new text, a move and a new line";
        const Picture from_atlas = widgetsDrawn();
        Picture from_bitmaps;
        {
            BitmapFontsEverywhere bitmap_fonts;
            from_bitmaps = widgetsDrawn();
        }
        expectSamePicture(from_atlas, from_bitmaps, what);
        // The control: white labels and status line, the yellow history.
        EXPECT_GT(pixelsOf(from_atlas, 255, 255, 255), 1500) << what;
        EXPECT_GT(pixelsOf(from_atlas, 255, 255, 0), 300) << what;
        keepPicture(from_atlas, round == 0 ? "widgets_atlas" : "widgets_atlas_changed");
        keepPicture(from_bitmaps, round == 0 ? "widgets_bitmaps" : "widgets_bitmaps_changed");
        // Laid out anew: a text replaced, a label moved, the history's rows given new lines.
        ann->setLabelText(heapText("Ann: something else entirely"));
        ann->putLabelAt(200, 260);
        console->chat_history.add("Cy: a third line");
    }

    closeAbout(nullptr);
    // The lines said go, as they would after their time.
    double (*history_clock)() = console->chat_history.clock;
    console->chat_history.clock = [] { return STILL_TIME + CHAT_LINE_SECONDS + 1e9; };
    console->chat_history.update();
    console->chat_history.clock = history_clock;
    for (puObject *w = menu->menu_bar->getFirstChild(); w != nullptr; w = w->getNextObject())
        if (w->getType() & PUCLASS_POPUPMENU)
            w->hide();
    if (menu_hidden)
        menu->menu_bar->hide();
    console->clock = clock;
}

}  // namespace
