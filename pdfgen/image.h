// image_: the per-document image table, the XObject table, image XObjects and
// their placing, and the /XObject entry of page resources (new pages, and
// existing pages of an update).
//
// An image is written as soon as it is opened; it can then be placed any number
// of times, on any page of the document, until it is closed. A caller that
// draws one picture on many pages (a stamp) keeps the image open across those
// pages: the picture's object is written once and every page names it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pdfgen/source.h"

struct GenHandle;

// Filters of image data as stored; the index into the filter name table.
enum : int {
    IMAGE_FILTER_NONE = 0,
    IMAGE_FILTER_LZW = 1,
    IMAGE_FILTER_RUNLENGTH = 2,
    IMAGE_FILTER_CCITT = 3,
    IMAGE_FILTER_DCT = 4,
    IMAGE_FILTER_FLATE = 5,
};

// Colour spaces of an image: the colour-space kinds 0..8, an image mask, and
// from IMAGE_CS_TABLE on the entries of the colour-space table.
enum : int {
    IMAGE_CS_GRAY = 0,
    IMAGE_CS_RGB = 1,
    IMAGE_CS_CMYK = 2,
    IMAGE_CS_INDEXED = 6,
    IMAGE_CS_MASK = 9,
    IMAGE_CS_TABLE = 10,
};

// XObject entry flags and types; the image operations refuse to place or
// close an entry of type XOBJECT_REFUSED.
enum : int { XOBJECT_ALLOCATED = 1, XOBJECT_USED = 2 };
enum : int { XOBJECT_IMAGE = 1, XOBJECT_FORM = 2, XOBJECT_REFUSED = 4 };

// Every reader refuses an image whose samples, as the writer stores them or a
// PDF reader holds them decoded, would exceed this many bytes.
constexpr uint64_t IMAGE_MAX_BYTES = uint64_t(512) << 20;

struct ImageRecord {
    FILE* fp = nullptr;    // open only while the reader works
    std::string filename;  // also the /F target of an external reference
    int ext_kind = 0;      // 0 embedded, 1 external file, 2 URL
    float width = 0;
    float height = 0;  // of the strip being written, for a strip-split image
    int bpc = 0;
    int components = 0;
    int filter = IMAGE_FILTER_NONE;
    int colorspace = IMAGE_CS_GRAY;
    int invert = 0;    // write /Decode [1 0 ...]
    int colorkey = 0;  // write a colour-key /Mask from colorkey_value
    uint8_t colorkey_value[4] = {};
    int mask_image = -1;  // image index of an explicit mask, -1 none
    int predictor = 1;
    int palette_size = 0;  // entries; palette holds RGB triples
    std::vector<uint8_t> palette;
    float resx = 0, resy = 0;  // dots per inch; negative: aspect ratio only
    int in_use = 0;
    std::string decode_parms;  // written first inside /DecodeParms; empty for none
    int strips = 1;
    int rows_per_strip = 1;
    int64_t palette_objnum = -1;   // without objnum_base
    int passthrough = 0;           // the source delivers data already encoded with filter
    int64_t reader_state[6] = {};  // private to the reader that opened the image
    int xobject = 0;               // XObject table index of the (first strip's) XObject
    DataSource source;
};

struct XObjectEntry {
    int64_t objnum = 0;  // without objnum_base
    int flags = 0;
    int type = 0;
};

int image_open(GenHandle* h, const char* type, const char* file, const char* option, int value);
// Codes 1 tiff, 2 jpeg, 3 gif, 4 png.
int image_open_by_code(GenHandle* h, int code, const char* file);
int image_open_by_code_page(GenHandle* h, int code, const char* file, int page);
// Opens the JPEG file whose bytes are given, as image_open opens a "jpeg" file
// without option; name stands for the file in messages. The bytes are written
// before the call returns.
int image_open_jpeg_bytes(GenHandle* h, const std::string& bytes, const char* name);
// Writes the XObject of a record a reader has filled; first is 1 for an
// image's only or first strip.
void image_write_xobject(GenHandle* h, int image, int first);
// Draws the image with its lower-left corner at (x, y), one unit per pixel
// times scale.
void image_place(GenHandle* h, int image, float x, float y, float scale);
void image_close(GenHandle* h, int image);
void image_release(GenHandle* h, int image);
void image_clear_record(ImageRecord* r);

// Shared by the readers.
// Opens an image file for reading; only a regular file of at most
// IMAGE_MAX_BYTES (a FIFO or a device could block or never end). Null when it
// cannot be opened or is refused.
FILE* image_fopen(const char* file);
// The same as a file descriptor, -1 when refused.
int image_open_fd(const char* file);
// Sides of at least one pixel (and at most 2^24, which a float holds exactly)
// and samples within IMAGE_MAX_BYTES.
bool image_size_ok(double width, double height, int components, int bpc);
// The option "colorize": a one-component image painted in the spot colour of
// colour-space table entry value. Reported (class 9) and false otherwise.
bool image_colorize(GenHandle* h, ImageRecord& r, int value, const char* file);
// Whether value names an open image that can serve as an explicit mask (an
// image mask of one strip); reported (class 9) otherwise.
bool image_mask_usable(GenHandle* h, int value, const char* file);
// Reports a refused file (class 11) when the handle asks for image warnings.
void image_warn(GenHandle* h, const char* file);
// The open record at index image, or null for a bad index or a free record.
const ImageRecord* image_record(const GenHandle* h, int image);

void image_init_table(GenHandle* h);
void image_grow_table(GenHandle* h);
void image_free_table(GenHandle* h);
void image_init_xobjects(GenHandle* h);
void image_free_xobjects(GenHandle* h);
// Adds an XObject entry; objnum 0 begins a new object at once and takes its number.
int image_add_xobject(GenHandle* h, int type, int64_t objnum);

// The /XObject entry of a new page's resources.
void image_write_page_xobjects(GenHandle* h);
// Adds the page's used XObjects to an existing page's resources text. An
// /XObject dictionary held in an object of its own is merged into a copy kept
// until image_write_xobject_dicts, so one shared by several pages is written once.
void image_merge_page_xobjects(GenHandle* h, std::string& resources);
// Adds the used XObjects that the dictionary text (object text or bare
// dictionary) does not name yet before its closing ">>"; false when the text
// holds no dictionary.
bool image_merge_xobject_dict(GenHandle* h, std::string& dict_text);
// Writes every /XObject dictionary object merged in this update; called once
// before the update's cross-reference section.
void image_write_xobject_dicts(GenHandle* h);
