/* Decoding the embedded icon file: the directory, each 32-bit bitmap's bottom-up BGRA rows (with
 * the mask's alpha where no pixel has any), and PNG images through libpng. */
#include "icon.h"

#include <png.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The icon file's bytes, placed in the program by the assembler. */
__asm__(".section .rodata\n"
        ".global plain_icon_file\n"
        "plain_icon_file:\n"
        ".incbin \"" PLAIN_ICON_FILE "\"\n"
        ".global plain_icon_file_end\n"
        "plain_icon_file_end:\n"
        ".previous\n");
extern const unsigned char plain_icon_file[], plain_icon_file_end[];

/* Builds the value from the highest byte down, so the result doesn't depend on the host's byte
   order or on alignment: the bytes 20 00 give 0, then 0 << 8 | 0x20 = 32. */
static uint32_t Le(const unsigned char* b, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes; i-- > 0;)
        value = value << 8 | b[i];
    return value;
}

/* Writes one image of the listed size; 0 when it cannot be decoded or is of another size. */
static int Decode(const unsigned char* image, size_t size, unsigned w, unsigned h,
                  unsigned long* out)
{
    if (size >= 8 && memcmp(image, "\x89PNG\r\n\x1a\n", 8) == 0) {
        png_image png;
        memset(&png, 0, sizeof png);
        png.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&png, image, size))
            return 0;
        /* The caller reserved room for the listed size only, so a mismatch must be caught before
           anything is written to out. */
        if (png.width != w || png.height != h) {
            png_image_free(&png);
            return 0;
        }
        /* Bytes in the order B, G, R, A read as 0xAARRGGBB in a little-endian uint32_t, the form
           the list needs. */
        png.format = PNG_FORMAT_BGRA;
        uint32_t* pixels = malloc(PNG_IMAGE_SIZE(png));
        if (!pixels || !png_image_finish_read(&png, NULL, pixels, 0, NULL)) {
            free(pixels);
            return 0;
        }
        out[0] = png.width;
        out[1] = png.height;
        for (size_t i = 0; i < (size_t)png.width * png.height; ++i)
            out[2 + i] = pixels[i];
        free(pixels);
        return 1;
    }
    if (size < 40 || Le(image, 4) != 40 || Le(image + 14, 2) != 32)
        return 0;
    /* The header's height counts the colour rows and the mask rows together: 64 for a 32-pixel
       image. */
    const int width = (int)Le(image + 4, 4), height = (int)Le(image + 8, 4) / 2;
    if (width != (int)w || height != (int)h)
        return 0;
    const unsigned char* pixels = image + 40;
    const unsigned char* mask = pixels + 4 * width * height;
    /* Mask rows hold one bit per pixel, padded to four bytes: a width of 48 gives 79 / 32 * 4 = 8
       bytes. */
    const int maskRow = (width + 31) / 32 * 4;
    if (40 + 4 * (size_t)width * height + (size_t)maskRow * height > size)
        return 0;
    out[0] = (unsigned long)width;
    out[1] = (unsigned long)height;
    int anyAlpha = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t bgra = Le(pixels + 4 * ((height - 1 - y) * width + x), 4);
            anyAlpha |= (bgra >> 24) != 0;
            out[2 + y * width + x] = bgra;
        }
    /* With every alpha byte zero the image would be wholly transparent, so opacity comes from the
       mask instead. */
    if (!anyAlpha)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                /* The leftmost pixel is a byte's highest bit: x = 10 takes byte 1 shifted right by
                   5. */
                const int transparent = mask[(height - 1 - y) * maskRow + x / 8] >> (7 - x % 8) & 1;
                unsigned long* p = &out[2 + y * width + x];
                *p = transparent ? 0 : *p | 0xFF000000u;
            }
    return 1;
}

/* Works in two passes over the directory: the first adds up the listed sizes for one allocation,
   the second decodes into it. They agree because Decode refuses an image whose size differs from
   its entry. One bad image discards the whole list and leaves *count unset. */
unsigned long* DecodeIcon(unsigned long* count)
{
    const unsigned char* file = plain_icon_file;
    const size_t size = (size_t)(plain_icon_file_end - plain_icon_file);
    const int images = size >= 6 ? (int)Le(file + 4, 2) : 0;
    size_t total = 0;
    for (int i = 0; i < images; ++i) {
        const unsigned char* entry = file + 6 + 16 * i;
        /* A size byte of 0 stands for 256, which doesn't fit in a byte. */
        const unsigned w = entry[0] ? entry[0] : 256, h = entry[1] ? entry[1] : 256;
        total += 2 + (size_t)w * h;
    }
    unsigned long* list = malloc(total * sizeof *list);
    if (!list)
        return NULL;
    size_t at = 0;
    for (int i = 0; i < images; ++i) {
        const unsigned char* entry = file + 6 + 16 * i;
        const unsigned w = entry[0] ? entry[0] : 256, h = entry[1] ? entry[1] : 256;
        const uint32_t length = Le(entry + 8, 4), offset = Le(entry + 12, 4);
        if ((size_t)offset + length > size || !Decode(file + offset, length, w, h, list + at)) {
            free(list);
            return NULL;
        }
        /* Steps over the width, the height and the pixels just written: 1026 items for a 32 by 32
           image. */
        at += 2 + list[at] * list[at + 1];
    }
    *count = at;
    return list;
}
