// ocatlasfont.h -- a bitmap font drawn from a texture: its glyphs rendered once into an atlas, a text drawn as one batch of quads
#pragma once

#include <memory>
#include <vector>

#include <GL/gl.h>
#include <plib/fnt.h>

// A text laid out from its pen at (0, 0): four corners a glyph, each
// (s, t, x, y), texture coordinates first.
struct TextLayout {
    std::vector<GLfloat> corners;
};

// A text's own texture is at most this wide and high: a longer line (a chat
// line of a 999-character speech is 8,640 pixels wide, mostly past any
// window) is drawn glyph by glyph from the atlas.
constexpr int TEXT_TEXTURE_MOST = 2048;

// The glyphs, their widths and the font's height and origin are those of the
// bitmap font it is made from, and so are the pixels: each glyph is the quad
// glBitmap would fill, its texels the bitmap's bits, sampled nearest, texel
// centre on pixel centre. PLIB draws a bitmap font with one glBitmap a
// character, which costs llvmpipe about as much as a few objects for a long
// label; a text from the atlas is one draw call.
class AtlasFont : public fntBitmapFont {
public:
    // The glyphs of `bitmaps` (PLIB's, which outlives it) into a texture of
    // their own; needs a GL context.
    explicit AtlasFont(fntBitmapFont *bitmaps);
    ~AtlasFont() override;
    AtlasFont(const AtlasFont &) = delete;
    AtlasFont &operator=(const AtlasFont &) = delete;

    // The quads of `text` as PLIB draws it from `pen`: each glyph its width
    // further on, a line break back to the start and the font's height down;
    // a character the font lacks is passed over. `pen` ends after the text.
    void layOut(const char *text, sgVec2 pen, TextLayout *layout) const;
    // The glyphs of a layout made into one image, cut to the rows and columns
    // with ink, the texture `reused` (or a new one when 0) holding it, and
    // `quad` the one quad that draws it as the glyphs would be drawn; the
    // texture's name. 0 (and `reused` freed) when the image would be wider or
    // higher than TEXT_TEXTURE_MOST, and when it has no ink, `glyphs` emptied then.
    GLuint makeTexture(TextLayout *glyphs, GLuint reused, TextLayout *quad) const;
    // Draws a text laid out from (0, 0) with its pen at the pixel (x, y), in
    // the current colour and with the state puFont::drawString draws with,
    // from `text_texture` (a texture makeTexture made) or else the atlas.
    void drawString(const TextLayout &layout, int x, int y, GLuint text_texture = 0);

    // fnt's interface, through which PUI draws every widget's text.
    void begin() override;
    void end() override;
    void puts(sgVec3 curpos, float pointsize, float italic, const char *s) override;
    void putch(sgVec3 curpos, float pointsize, float italic, char c) override;

    GLuint getTexture() const { return texture; }
    // The bitmap font it was made from.
    fntBitmapFont *getBitmaps() const { return source; }

    // PUI's default fonts, for widgets made from now on, drawn from atlases
    // made of them (the one each distinct bitmap font needs, kept in
    // `atlases`); fonts that are not bitmap fonts stay as they are. Needs puInit.
    static void installForPui(std::vector<std::unique_ptr<AtlasFont>> *atlases);
    // The atlas a PUI font draws from, or null when it draws otherwise.
    static AtlasFont *of(const class puFont &font);

private:
    // One batch of quads, with the texture begin() bound.
    void drawQuads(const TextLayout &layout);
    // begin() with another texture than the atlas.
    void bindTexture(GLuint name);

    fntBitmapFont *source;
    GLuint texture;
    int texture_width;
    int texture_height;
    // The lower-left texel of each glyph's cell, by glyph number (character - first).
    std::vector<int> cell_x;
    std::vector<int> cell_y;
    std::vector<GLubyte> texels;  // the atlas as uploaded, one alpha byte a texel
    GLint texture_before;  // bound when begin() bound the atlas
    TextLayout scratch;    // puts lays its text out here
};
