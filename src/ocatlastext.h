// ocatlastext.h -- a text widget that keeps its text laid out from its font's atlas and draws it in one batch
#pragma once

#include <plib/pu.h>

#include "ocatlasfont.h"

// A puText whose text is laid out only when it changes; every frame after
// that draws the same quads where PUI would draw the text. With a font that
// has no atlas it draws as a puText does.
class AtlasText : public puText {
public:
    AtlasText(int x, int y) : puText(x, y) {}

    // The text shown; PUI keeps the pointer, so the text must outlive its use.
    void setText(const char *text);

protected:
    void draw_label(int dx, int dy) override;

private:
    TextLayout layout;
    const char *laid_out = nullptr;  // the text `layout` holds; null: none yet
};
