// test_ocmenu.cpp -- the menu bar's entries in screen order, the actions' settings and GL state, the About dialog
#include <gtest/gtest.h>
#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "occonfig.h"
#include "ocdisplay.h"
#include "ocmenu.h"

namespace {

// One line of a menu: its text and the function it calls. The legend is copied into a std::string,
// so two entries compare by their characters and not by pointer, and a whole menu can be checked
// against a literal list.
struct Entry {
    std::string legend;
    puCallback action;
    bool operator==(const Entry &other) const { return legend == other.legend && action == other.action; }
};

// A menu's entries top to bottom as drawn: PUI keeps them as the popup's children.
std::vector<Entry> entriesOnScreen(puObject *title)
{
    // Each title carries its popup as user data. The cast is unchecked, so pass only titles of the
    // menu bar, such as those titles() returns.
    auto *popup = static_cast<puGroup *>(title->getUserData());
    std::vector<std::pair<int, Entry>> placed;
    for (puObject *item = popup->getFirstChild(); item != nullptr; item = item->getNextObject()) {
        int x = 0, y = 0;
        item->getPosition(&x, &y);
        placed.push_back({y, {item->getLegend(), item->getCallback()}});
    }
    // PUI's y grows upwards, so the greatest y is the top entry and sorts first: entries at y 40,
    // 0 and 20 come out as 40, 20, 0. Entries of equal y keep their order as children.
    std::stable_sort(placed.begin(), placed.end(), [](auto &a, auto &b) { return a.first > b.first; });
    std::vector<Entry> entries;
    for (auto &p : placed)
        entries.push_back(p.second);
    return entries;
}

// Titles left to right; the bar holds their popups too.
std::vector<puObject *> titles()
{
    std::vector<std::pair<int, puObject *>> placed;
    for (puObject *title = menu->menu_bar->getFirstChild(); title != nullptr; title = title->getNextObject()) {
        // The type is a set of class bits, so the popup bit is tested with a mask and not by
        // equality.
        if (title->getType() & PUCLASS_POPUPMENU)
            continue;
        int x = 0, y = 0;
        title->getPosition(&x, &y);
        placed.push_back({x, title});
    }
    std::stable_sort(placed.begin(), placed.end(), [](auto &a, auto &b) { return a.first < b.first; });
    std::vector<puObject *> result;
    for (auto &p : placed)
        result.push_back(p.second);
    return result;
}

// The settings the actions write come back after each test, and with them the
// texture override and PUI's pointer.
constexpr int Config::*MENU_SETTINGS[] = {&Config::notexture, &Config::nomouse,  &Config::nomousetrap,
                                          &Config::mousetrap, &Config::wireframe, &Config::nofog,
                                          &Config::nosmooth,  &Config::fullscreen};

// Keeps one test's menu actions from reaching the next. The constructor saves the settings and the
// destructor's body puts them back; gl is destroyed only after that body has run.
class MenuTest : public testing::Test {
protected:
    MenuTest()
    {
        for (int Config::*field : MENU_SETTINGS)
            saved.push_back(config->*field);
    }
    ~MenuTest() override
    {
        // Saved values pair with fields by index, so both loops must walk MENU_SETTINGS in the
        // same order. A further setting written by an action has to be added to that array to be
        // restored.
        for (size_t i = 0; i < saved.size(); i++)
            config->*MENU_SETTINGS[i] = saved[i];
        // Putting the fields back doesn't undo what the actions did to PLIB, so the override and
        // the pointer are set again from the restored values. This has to follow the loop above.
        ssgOverrideTexture(config->notexture == 1);
        if (config->nomouse == 1)
            puHideCursor();
        else
            puShowCursor();
    }
    std::vector<int> saved;
    KeptGlState gl;
};

// What expectGlState compares with. Tests fill it by position: lighting, fog, light 0, shade
// model, polygon mode, then the clear colour as red, green, blue, alpha.
struct WireframeState {
    bool lighting, fog, light0;
    GLint shade;
    GLint polygon_mode;  // front and back alike
    std::vector<float> clear;
};

GLint shadeModel()
{
    GLint shade = 0;
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    return shade;
}

// The GL state the wireframe entries set, as it is now.
void expectGlState(const WireframeState &expected, const char *after)
{
    SCOPED_TRACE(after);
    EXPECT_EQ(bool(glIsEnabled(GL_LIGHTING)), expected.lighting);
    EXPECT_EQ(bool(glIsEnabled(GL_FOG)), expected.fog);
    EXPECT_EQ(bool(glIsEnabled(GL_LIGHT0)), expected.light0);
    // OpenGL returns two values for this query, front then back, so a single GLint would be
    // overrun.
    GLint polygon[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    EXPECT_EQ(shadeModel(), expected.shade);
    EXPECT_EQ(polygon[0], expected.polygon_mode);
    EXPECT_EQ(polygon[1], expected.polygon_mode);
    // Sized before the query, which writes four floats through the pointer. The comparison below
    // is exact, so expected colours are written as float literals.
    std::vector<float> clear(4);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear.data());
    EXPECT_EQ(clear, expected.clear);
}

// Presses and releases the left button at the widget's centre, through PUI's own event handling.
// In a window 600 high, a widget at y 50 and 20 high has its centre 60 from the bottom, so the
// click goes to 540.
void clickOn(puObject *widget)
{
    int x = 0, y = 0, w = 0, h = 0;
    // The absolute position is needed for widgets inside a group, such as the dialog's OK button,
    // whose own position counts from the group's corner.
    widget->getAbsolutePosition(&x, &y);
    widget->getSize(&w, &h);
    int window_y = display->height - (y + h / 2);  // PUI counts from the bottom, GLUT from the top
    puMouse(PU_LEFT_BUTTON, PU_DOWN, x + w / 2, window_y);
    puMouse(PU_LEFT_BUTTON, PU_UP, x + w / 2, window_y);
}

}  // namespace

TEST_F(MenuTest, BarHoldsThreeMenusWithTheirEntriesInScreenOrder)
{
    std::vector<puObject *> bar = titles();
    // Fatal on failure, since the lines below index the first three titles.
    ASSERT_EQ(bar.size(), 3u);
    EXPECT_STREQ(bar[0]->getLegend(), "Ormel");
    EXPECT_STREQ(bar[1]->getLegend(), "Settings");
    EXPECT_STREQ(bar[2]->getLegend(), "Help");

    EXPECT_EQ(entriesOnScreen(bar[0]), (std::vector<Entry>{{"Exit", menuExit}}));
    const std::vector<Entry> settings = {
        {"Toggle Fullscreen", menuToggleFullscreen},
        {"No Textures", menuNoTextures},
        {"Textures", menuTextures},
        {"No Mouse", menuNoMouse},
        {"Mouse", menuMouse},
        {"No Mousetrap", menuNoMousetrap},
        {"Mousetrap", menuMousetrap},
        {"No Wireframe", menuNoWireframe},
        {"Wireframe", menuWireframe},
        {"No Fog", menuNoFog},
        {"Fog", menuFog},
        {"Flat", menuFlat},
        {"Smooth", menuSmooth},
    };
    EXPECT_EQ(entriesOnScreen(bar[1]), settings);
    EXPECT_EQ(entriesOnScreen(bar[2]), (std::vector<Entry>{{"About...", menuAbout}}));

    // Along the top edge of the window as it was opened.
    int x = 0, y = 0, w = 0, h = 0;
    bar[0]->getAbsolutePosition(&x, &y);
    bar[0]->getSize(&w, &h);
    EXPECT_EQ(y + h, display->height);
    EXPECT_TRUE(menu->menu_bar->isVisible());
}

TEST_F(MenuTest, ActionsRecordTheirSettings)
{
    // One action and the setting it must write. Where an action writes a second setting, `other`
    // names it; otherwise it is null and skipped.
    struct Case {
        puCallback action;
        const char *name;
        int Config::*field;
        int value;
        int Config::*other;
        int other_value;
    };
    const Case cases[] = {
        {menuNoTextures, "No Textures", &Config::notexture, 1, nullptr, 0},
        {menuTextures, "Textures", &Config::notexture, 0, nullptr, 0},
        {menuNoMouse, "No Mouse", &Config::nomouse, 1, nullptr, 0},
        {menuMouse, "Mouse", &Config::nomouse, 0, nullptr, 0},
        {menuNoMousetrap, "No Mousetrap", &Config::nomousetrap, 1, &Config::mousetrap, 0},
        {menuMousetrap, "Mousetrap", &Config::nomousetrap, 0, &Config::mousetrap, 1},
        {menuWireframe, "Wireframe", &Config::wireframe, 1, nullptr, 0},
        {menuNoWireframe, "No Wireframe", &Config::wireframe, 0, nullptr, 0},
        {menuNoFog, "No Fog", &Config::nofog, 1, nullptr, 0},
        {menuFlat, "Flat", &Config::nosmooth, 1, nullptr, 0},
        {menuSmooth, "Smooth", &Config::nosmooth, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        // 7 is a value no action writes. Without it, an action that did nothing would pass
        // whenever its setting already held the expected value, as Textures would with notexture
        // at 0.
        config->*c.field = 7;
        if (c.other != nullptr)
            config->*c.other = 7;
        c.action(nullptr);
        EXPECT_EQ(config->*c.field, c.value) << c.name;
        if (c.other != nullptr) {
            EXPECT_EQ(config->*c.other, c.other_value) << c.name;
        }
    }
}

TEST_F(MenuTest, ShadingFogAndWireframeSetGlState)
{
    // Flat shading and no fog first, so that No Wireframe below has both to turn round.
    menuFlat(nullptr);
    menuNoFog(nullptr);
    menuWireframe(nullptr);
    expectGlState({false, false, false, GL_FLAT, GL_LINE, {1, 1, 1, 0}}, "Wireframe");
    // Whatever came before, no wireframe is lit, fogged, smooth and filled.
    menuNoWireframe(nullptr);
    expectGlState({true, true, true, GL_SMOOTH, GL_FILL, {0.4f, 0.7f, 1.0f, 1.0f}}, "No Wireframe");

    // Each call from here on starts from the opposite state: No Wireframe left fog on and shading
    // smooth.
    menuNoFog(nullptr);
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    menuFog(nullptr);
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    menuFlat(nullptr);
    EXPECT_EQ(shadeModel(), GL_FLAT);
    menuSmooth(nullptr);
    EXPECT_EQ(shadeModel(), GL_SMOOTH);
}

TEST_F(MenuTest, AboutDialogShowsTheTextAndOkClosesIt)
{
    // Both ways of pressing OK: a click, and Enter, for which OK is the return default.
    for (bool by_click : {true, false}) {
        SCOPED_TRACE(by_click ? "click" : "Enter");
        menuAbout(nullptr);
        ASSERT_NE(about_dialog, nullptr);
        int x = 0, y = 0;
        about_dialog->getPosition(&x, &y);
        EXPECT_EQ(x, 150);
        EXPECT_EQ(y, 50);

        std::vector<puObject *> parts;
        // The children are checked by position: the 400 x 100 background, the text, then the
        // button.
        for (puObject *part = about_dialog->getFirstChild(); part != nullptr; part = part->getNextObject())
            parts.push_back(part);
        ASSERT_EQ(parts.size(), 3u);
        int w = 0, h = 0;
        parts[0]->getSize(&w, &h);
        EXPECT_EQ(w, 400);
        EXPECT_EQ(h, 100);
        EXPECT_STREQ(parts[1]->getLabel(), "Ormel 3D 0.00/O3");
        puObject *ok = parts[2];
        EXPECT_STREQ(ok->getLegend(), "OK");
        EXPECT_TRUE(ok->isReturnDefault());

        if (by_click)
            clickOn(ok);
        else
            puKeyboard('\r', PU_DOWN);
        // The pointer is cleared within the event itself, while the widgets wait for the next
        // puDisplay. Drawing below removes them before the second round opens a new dialog.
        EXPECT_EQ(about_dialog, nullptr);
        // The widgets went after PUI had finished with the event: the menus take clicks again.
        KeptGlState drawn;
        puDisplay();
    }
}

TEST_F(MenuTest, DialogIsModalUntilClosed)
{
    menuAbout(nullptr);
    // Kept to show that the click below neither closes the dialog nor replaces it.
    puObject *dialog = about_dialog;
    // A click on the menu bar's first title opens nothing while the dialog is up.
    puObject *ormel = titles()[0];
    clickOn(ormel);
    auto *popup = static_cast<puObject *>(ormel->getUserData());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(about_dialog, dialog);

    closeAbout(nullptr);
    {
        // The inner block ends the kept state's life right after drawing, before the next click.
        KeptGlState drawn;
        puDisplay();  // the queued dialog goes here
    }
    // The same click as before now opens the menu, which shows that the dialog stopped the first
    // one and that it didn't merely miss the title.
    clickOn(ormel);
    EXPECT_TRUE(popup->isVisible());
    // The menu bar outlives this test and the fixture doesn't restore popups, so an open one would
    // stay up for later tests.
    popup->hide();
}
