// ocimagedecoder_jpeg.cpp -- JPEG textures through libjpeg-turbo, with a bound on scans and working memory
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <csetjmp>

#include "ocimagedecoder.h"

namespace {

// What libjpeg's callbacks reach; kept out of the frame that calls setjmp, so
// that nothing there has a destructor a longjmp would skip.
struct JpegRead {
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    jmp_buf jump{};
    char message[IMAGE_REASON_SIZE] = "";
    size_t bytes_max = 0;
    DecodedImage *image = nullptr;
    ImageDecoder::Result admitted = ImageDecoder::Result::REFUSED;
};

JpegRead *readOf(j_common_ptr cinfo) { return reinterpret_cast<JpegRead *>(cinfo->err); }

[[noreturn]] void stop(j_common_ptr cinfo)
{
    JpegRead *read = readOf(cinfo);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    snprintf(read->message, sizeof read->message, "%s", text);
    longjmp(read->jump, 1);
}

// Warnings (corrupt data libjpeg steps over, a premature end) are not errors:
// the texture is what it decoded, as with any viewer.
void ignoreMessage(j_common_ptr, int) {}

// libjpeg calls this before each piece of input it takes; a progressive
// image with more scans than a real encoder writes is stopped here.
void countScans(j_common_ptr cinfo)
{
    j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number <= JPEG_SCANS_MAX)
        return;
    JpegRead *read = readOf(cinfo);
    snprintf(read->message, sizeof read->message, "more than %d scans", JPEG_SCANS_MAX);
    longjmp(read->jump, 1);
}

bool readJpeg(jpeg_decompress_struct *cinfo, JpegRead *read, const unsigned char *data, size_t size,
              ImageDecoder::Result (*admit)(int, int, int, JpegRead *))
{
    if (setjmp(read->jump) != 0)
        return false;
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = JPEG_MEMORY_MAX;
    cinfo->progress = &read->progress;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    // Grey and colour only: four-channel kinds (CMYK) would need a conversion libjpeg does not make.
    if (cinfo->num_components == 1)
        cinfo->out_color_space = JCS_GRAYSCALE;
    else if (cinfo->num_components == 3)
        cinfo->out_color_space = JCS_RGB;
    else {
        snprintf(read->message, sizeof read->message, "a JPEG of %d channels", cinfo->num_components);
        return false;
    }
    jpeg_calc_output_dimensions(cinfo);
    read->admitted = admit(int(cinfo->output_width), int(cinfo->output_height), cinfo->out_color_components, read);
    if (read->admitted != ImageDecoder::Result::DECODED)
        return false;
    jpeg_start_decompress(cinfo);
    DecodedImage &image = *read->image;
    const size_t row = size_t(image.width) * size_t(image.channels);
    while (cinfo->output_scanline < cinfo->output_height) {
        // The top row comes first; GL takes the bottom row first.
        JSAMPROW rows[1] = {image.pixels.data() + row * size_t(image.height - 1 - int(cinfo->output_scanline))};
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1)
            break;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

}  // namespace

ImageDecoder::Result ImageDecoder::decodeJpeg(const unsigned char *data, size_t size, size_t bytes_max,
                                              DecodedImage &image)
{
    if (size < 3 || data[0] != 0xff || data[1] != 0xd8)
        return refuse(image, "not a JPEG image");
    JpegRead read{.bytes_max = bytes_max, .image = &image};
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&read.errors);
    read.errors.error_exit = stop;
    read.errors.emit_message = ignoreMessage;
    read.progress.progress_monitor = countScans;
    auto admitPixels = [](int width, int height, int channels, JpegRead *r) {
        return admit(width, height, channels, r->bytes_max, *r->image);
    };
    const bool done = readJpeg(&cinfo, &read, data, size, admitPixels);
    jpeg_destroy_decompress(&cinfo);
    return conclude(done, read.admitted, read.message, "broken JPEG image", image);
}
