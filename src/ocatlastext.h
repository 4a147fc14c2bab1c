// ocatlastext.h -- a text widget that keeps its text as one texture made from its font's atlas and draws it in one quad
#pragma once

#include <string>

#include <plib/pu.h>

#include "ocatlasfont.h"

// A puText whose text is laid out and made into a texture of its own only
// when it changes; every frame after that draws one quad where PUI would
// draw the text, with the same pixels. With a font that has no atlas it
// draws as a puText does.
class AtlasText : public puText {
public:
    AtlasText(int x, int y) : puText(x, y) {}
    ~AtlasText() override;
    AtlasText(const AtlasText &) = delete;
    AtlasText &operator=(const AtlasText &) = delete;

protected:
    void draw_label(int dx, int dy) override;

private:
    // The label laid out anew, into its own texture when it fits one.
    void layOut(AtlasFont *font);

    std::string laid_text;  // the text the layout is of
    bool laid = false;
    TextLayout glyphs;    // from the atlas, when the text has no texture of its own
    TextLayout quad;      // the text's own texture's quad
    GLuint texture = 0;   // the text's own, or 0
};
