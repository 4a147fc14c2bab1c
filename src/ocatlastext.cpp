// ocatlastext.cpp -- a text widget that keeps its text laid out from its font's atlas and draws it in one batch
#include "ocatlastext.h"

namespace {

// What PUI leaves between a widget's box and its label, and the share of its
// alpha a greyed-out widget's label keeps.
constexpr int PUI_LABEL_GAP = 5;
constexpr float PUI_GREYED_ALPHA = 0.5f;

}  // namespace

void AtlasText::setText(const char *text)
{
    setLabel(text);
    laid_out = nullptr;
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
    if (label != laid_out) {
        sgVec2 pen = {0, 0};
        font->layOut(label, pen, &layout);
        laid_out = label;
    }
    const float *c = colour[PUCOL_LABEL];
    if (isActive())
        glColor4fv(c);
    else
        glColor4f(c[0], c[1], c[2], c[3] * PUI_GREYED_ALPHA);
    // Where PUI puts a label of this place: right of the box, its foot the
    // font's descender and the gap above the box's.
    font->drawString(layout, dx + abox.max[0] + PUI_LABEL_GAP,
                     dy + abox.min[1] + labelFont.getStringDescender() + PUI_LABEL_GAP);
}
