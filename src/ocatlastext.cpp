// ocatlastext.cpp -- a text widget that keeps its text as one texture made from its font's atlas and draws it in one quad
#include "ocatlastext.h"

namespace {

// What PUI leaves between a widget's box and its label, and the share of its
// alpha a greyed-out widget's label keeps.
constexpr int PUI_LABEL_GAP = 5;
constexpr float PUI_GREYED_ALPHA = 0.5f;

}  // namespace

AtlasText::~AtlasText() { glDeleteTextures(1, &texture); }

void AtlasText::layOut(AtlasFont *font)
{
    sgVec2 pen = {0, 0};
    font->layOut(label, pen, &glyphs);
    texture = font->makeTexture(&glyphs, texture, &quad);
    laid_text = label;
    laid = true;
}

void AtlasText::draw_label(int dx, int dy)
{
    AtlasFont *font = AtlasFont::of(labelFont);
    if (font == nullptr || labelPlace != PUPLACE_LOWER_RIGHT) {
        puText::draw_label(dx, dy);
        return;
    }
    if (label == nullptr)
        return;
    // Compared by their characters: the chat history sets its texts anew every frame.
    if (!laid || laid_text != label)
        layOut(font);
    if (texture == 0 && glyphs.corners.empty())
        return;
    const float *c = colour[PUCOL_LABEL];
    if (isActive())
        glColor4fv(c);
    else
        glColor4f(c[0], c[1], c[2], c[3] * PUI_GREYED_ALPHA);
    // Where PUI puts a label of this place: right of the box, its foot the
    // font's descender and the gap above the box's.
    const int x = dx + abox.max[0] + PUI_LABEL_GAP;
    const int y = dy + abox.min[1] + labelFont.getStringDescender() + PUI_LABEL_GAP;
    if (texture != 0)
        font->drawString(quad, x, y, texture);
    else
        font->drawString(glyphs, x, y);
}
