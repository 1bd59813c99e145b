/*
 * Keeps a table of image records, reads image files into them through one reader per format,
 * writes each image as a PDF image XObject, and draws placed images into content streams. Each
 * written image gets an entry in the XObject table, with its object number, a type and flags.
 * Placing an image sets the entry's used flag. At the end of a page, image_write_page_xobjects or
 * image_merge_page_xobjects turns the used entries into /XObject resource names and clears the
 * flags. A /XObject dictionary held in an input object is merged into a kept copy, which
 * image_write_xobject_dicts writes back later.
 */
#include "pdfgen/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pdfgen/gif.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/jpeg.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/png.h"
#include "pdfgen/scanner.h"
#include "pdfgen/text.h"
#include "pdfgen/tiff.h"
#include "pdfgen/writer.h"
#include "platform/files.h"

namespace {

// Starting size of the image record table; image_grow_table doubles it each time it is full.
constexpr size_t IMAGE_TABLE_START = 128;
constexpr size_t XOBJECT_TABLE_START = 128;
// An Indexed colour space takes at most 256 palette entries (hival 255).
constexpr int PALETTE_MAX_ENTRIES = 256;

using ImageReader = int (*)(GenHandle*, int image, const char* file, const char* option, int value);

struct ReaderEntry {
    const char* type;
    ImageReader read;
};
// The image formats read, compared without regard to case, in this order.
const ReaderEntry READERS[] = {
    {"png", img_read_png}, {"gif", img_read_gif}, {"tiff", img_read_tiff}, {"jpeg", img_read_jpeg}};

// Type names of image_open_by_code, indexed by code.
const char* const CODE_TYPES[] = {nullptr, "tiff", "jpeg", "gif", "png"};

// Indexed by filter code; code 0 means no filter and has no name.
const char* const FILTER_NAMES[] = {nullptr,          "LZWDecode", "RunLengthDecode",
                                    "CCITTFaxDecode", "DCTDecode", "FlateDecode"};

// Indexed by colour space codes 0 to 8; write_colorspace handles Indexed and the mask space before
// it falls back to this table.
const char* const COLORSPACE_NAMES[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "CalGray",   "CalRGB",
                                        "Lab",        "Indexed",   "Pattern",    "Separation"};

// Out-of-range codes give null, so callers write no filter name.
const char* filter_name(int filter) {
    return filter > 0 && filter <= IMAGE_FILTER_FLATE ? FILTER_NAMES[filter] : nullptr;
}

ImageReader find_reader(const char* type) {
    for (const ReaderEntry& r : READERS)
        if (wr_stricmp(type, r.type) == 0) return r.read;
    return nullptr;
}

// The XObject entry of a record, null when it has none.
XObjectEntry* record_xobject(GenHandle* h, const ImageRecord& r) {
    // An xobject of -1, or one beyond the entries in use, means no entry has been written for the
    // record.
    if (r.xobject < 0 || r.xobject >= h->image.xobject_count) return nullptr;
    return &h->image.xobjects[size_t(r.xobject)];
}

// The record at index image when it holds an open image that the image
// operations may use; reports class 9 otherwise.
ImageRecord* open_record(GenHandle* h, int image) {
    if (image < 0 || size_t(image) >= h->image.images.size() || !h->image.images[size_t(image)].in_use) {
        gen_error(h, GEN_ERR_RANGE, "bad image index");
        return nullptr;
    }
    ImageRecord* r = &h->image.images[size_t(image)];
    const XObjectEntry* x = record_xobject(h, *r);
    if (x && x->type == XOBJECT_REFUSED) {
        gen_error(h, GEN_ERR_RANGE, "this XObject cannot be placed or closed");
        return nullptr;
    }
    return r;
}

// A free slot is returned without setting in_use. The table is created on first use. When every
// slot is taken it doubles, and the first new slot is returned, e.g. 128 in a table that grew from
// 128 to 256.
int take_record(GenHandle* h) {
    if (h->image.images.empty()) image_init_table(h);
    for (size_t i = 0; i < h->image.images.size(); i++)
        if (!h->image.images[i].in_use) return int(i);
    size_t first_new = h->image.images.size();
    image_grow_table(h);
    return int(first_new);
}

// Palette entries that are actually there: the file's count, capped at what
// an Indexed space allows and at the bytes the reader stored.
int palette_entries(const ImageRecord& r) {
    // Each entry is an RGB triple. Example: palette_size 300 with 600 stored bytes gives min(300,
    // 256, 200) = 200. A negative palette_size counts as 0.
    size_t stored = r.palette.size() / 3;
    size_t n = std::min<size_t>({size_t(std::max(r.palette_size, 0)), size_t(PALETTE_MAX_ENTRIES), stored});
    return int(n);
}

int64_t xobject_objnum(const GenHandle* h, int index) {
    // Table object numbers are relative; adding objnum_base places them in the numbering of the
    // current update.
    return h->update.objnum_base + h->image.xobjects[size_t(index)].objnum;
}

void flush_if_asked(GenHandle* h) {
    if (h->flush_policy & 0x02) out_flush(h);
}

// The /Length of a stream is known only once its data is written. The dictionary therefore refers
// ahead to this object, which holds just the integer.
void write_length_object(GenHandle* h, int64_t objnum, int64_t length) {
    wr_begin_object(h, objnum);
    out_printf(h, "%ld ", length);
    out_puts(h, "endobj ");
}

void write_mask(GenHandle* h, const ImageRecord& r) {
    const uint8_t* k = r.colorkey_value;
    // A colour key is written as a min/max pair per component, with min equal to max. An RGB key
    // {10,20,30} gives "/Mask[10 10 20 20 30 30]". The return makes a colour key take precedence
    // over a mask image.
    if (r.colorkey) {
        if (r.colorspace == IMAGE_CS_GRAY || r.colorspace == IMAGE_CS_INDEXED)
            out_printf(h, "/Mask[%d %d] ", k[0], k[0]);
        else if (r.colorspace == IMAGE_CS_RGB)
            out_printf(h, "/Mask[%d %d %d %d %d %d] ", k[0], k[0], k[1], k[1], k[2], k[2]);
        else if (r.colorspace == IMAGE_CS_CMYK)
            out_printf(h, "/Mask[%d %d %d %d %d %d %d %d] ", k[0], k[0], k[1], k[1], k[2], k[2], k[3], k[3]);
        else
            gen_error(h, GEN_ERR_INTERNAL, "no colour key for this colour space");
        return;
    }
    if (r.mask_image == -1) return;
    const ImageRecord* mask = image_record(h, r.mask_image);
    // The mask image must already have its own XObject written, since the entry refers to its
    // object number.
    if (!mask || mask->xobject < 0 || mask->xobject >= h->image.xobject_count) {
        gen_error(h, GEN_ERR_RANGE, "bad mask image");
        return;
    }
    out_printf(h, "/Mask %ld 0 R ", xobject_objnum(h, mask->xobject));
}

// first is set on the first write of this record. Only then is the palette object number reserved
// and the invert flag flipped, so later writes reuse both. The flip happens before write_embedded
// writes /Decode from r.invert.
void write_colorspace(GenHandle* h, ImageRecord& r, int first) {
    if (r.colorspace == IMAGE_CS_INDEXED) {
        if (first) r.palette_objnum = wr_new_object(h);
        out_puts(h, "/ColorSpace[/Indexed/DeviceRGB ");
        // hival is the number of entries minus one, never below 0: 16 entries give 15.
        out_printf(h, "%d %ld 0 R] ", std::max(palette_entries(r) - 1, 0), r.palette_objnum + h->update.objnum_base);
    } else if (r.colorspace == IMAGE_CS_MASK) {
        out_puts(h, "/ImageMask true ");
    } else if (r.colorspace >= 0 && r.colorspace <= 8) {
        out_printf(h, "/ColorSpace/%s ", COLORSPACE_NAMES[r.colorspace]);
    } else if (r.colorspace >= IMAGE_CS_TABLE && size_t(r.colorspace - IMAGE_CS_TABLE) < h->colorspaces.size()) {
        ColorSpaceEntry& e = h->colorspaces[size_t(r.colorspace - IMAGE_CS_TABLE)];
        e.used = true;
        out_printf(h, "/ColorSpace %ld 0 R ", h->update.objnum_base + e.objnum);
        // A gray sample 0 (black) is full ink, 1 (white) none.
        if (first) r.invert = !r.invert;
    } else {
        gen_error(h, GEN_ERR_INTERNAL, "colour space not available");
    }
}

void write_ccitt_size(GenHandle* h, const ImageRecord& r) {
    // 1728 is the CCITTFaxDecode default for /Columns, so it is omitted.
    if (int(r.width) != 1728) out_printf(h, "/Columns %d", int(r.width));
    out_printf(h, "/Rows %d", int(r.height));
}

// A stream without data whose /F names the file or URL holding it.
void write_external(GenHandle* h, const ImageRecord& r) {
    const char* filter = filter_name(r.filter);
    if (filter) out_printf(h, "/FFilter[/%s] ", filter);
    if (r.filter == IMAGE_FILTER_CCITT) {
        out_puts(h, "/FDecodeParms[<<");
        write_ccitt_size(h, r);
        out_puts(h, r.decode_parms.c_str());
        out_puts(h, ">>] ");
    }
    out_puts(h, r.ext_kind == 1 ? "/F" : "/F<</FS/URL/F");
    out_put_literal(h, r.filename.data(), r.filename.size());
    out_puts(h, r.ext_kind == 1 ? "/Length 0" : ">>/Length 0");
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    out_puts(h, "\rendstream ");
}

void write_filters(GenHandle* h, ImageRecord& r) {
    // With hex output, ASCIIHexDecode comes first in the array because it is undone first. The
    // record's own filter follows unchanged.
    if (h->ascii_hex) {
        out_puts(h, "/Filter[/ASCIIHexDecode");
        if (const char* filter = filter_name(r.filter)) out_printf(h, "/%s", filter);
        out_puts(h, "]  ");
        return;
    }
    // Data that is not passed through gets recompressed when compression is on, so the record's
    // filter becomes Flate. This persists in the record.
    if (!r.passthrough && h->compress_level != 0) r.filter = IMAGE_FILTER_FLATE;
    if (const char* filter = filter_name(r.filter)) out_printf(h, "/Filter[/%s] ", filter);
}

// /BitsPerComponent 8 and /Colors 1 are the defaults, so single-component spaces (gray, indexed,
// mask, table spaces) add no /Colors.
void write_predictor(GenHandle* h, const ImageRecord& r) {
    out_printf(h, "/Predictor %d", r.predictor);
    out_printf(h, "/Columns %d", int(r.width));
    if (r.bpc != 8) out_printf(h, "/BitsPerComponent %d", r.bpc);
    if (r.colorspace == IMAGE_CS_RGB)
        out_puts(h, "/Colors 3");
    else if (r.colorspace == IMAGE_CS_CMYK)
        out_puts(h, "/Colors 4");
    else if (r.colorspace != IMAGE_CS_GRAY && r.colorspace != IMAGE_CS_INDEXED && r.colorspace != IMAGE_CS_MASK &&
             r.colorspace < IMAGE_CS_TABLE)
        gen_error(h, GEN_ERR_INTERNAL, "no predictor colours for this colour space");
}

void write_decode_parms(GenHandle* h, const ImageRecord& r) {
    if (!r.passthrough) return;
    // With hex output the filter array holds two filters, so a leading null pairs with
    // ASCIIHexDecode. The parameters then line up with the second filter.
    out_printf(h, "/DecodeParms[%s<<", h->ascii_hex ? "null" : "");
    out_puts(h, r.decode_parms.c_str());
    // Predictor 1 means no prediction; only Flate and LZW take a predictor.
    if ((r.filter == IMAGE_FILTER_FLATE || r.filter == IMAGE_FILTER_LZW) && r.predictor != 1) write_predictor(h, r);
    if (r.filter == IMAGE_FILTER_CCITT) write_ccitt_size(h, r);
    out_puts(h, ">>] ");
}

// Each "1 0" pair swaps the sample range of one component; three components give "/Decode[1 0 1 0
// 1 0] ".
void write_decode(GenHandle* h, const ImageRecord& r) {
    if (!r.invert) return;
    out_puts(h, "/Decode[1 0");
    for (int i = 1; i < r.components; i++) out_puts(h, " 1 0");
    out_puts(h, "] ");
}

void copy_stream_data(GenHandle* h, DataSource* source, int64_t objnum, bool passthrough) {
    // Hex output wins over the other modes. Passed-through data goes through src_copy_encrypted
    // without recompression, and all other data through src_copy_compressed.
    if (h->ascii_hex)
        src_copy_hex(h, source, objnum, 0);
    else if (passthrough)
        src_copy_encrypted(h, source, objnum, 0);
    else
        src_copy_compressed(h, source, objnum, 0);
}

// The stream body of an embedded image and its /Length object.
void write_embedded(GenHandle* h, ImageRecord& r, int64_t objnum) {
    // The length object is numbered before the data is written. The length measures the bytes from
    // after "stream\r\n" up to "\rendstream".
    int64_t length_objnum = wr_new_object(h);
    out_printf(h, "/Length %ld 0 R ", h->update.objnum_base + length_objnum);
    write_filters(h, r);
    write_decode_parms(h, r);
    write_decode(h, r);
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    h->page.stream_start = out_tell(h);
    copy_stream_data(h, &r.source, objnum, r.passthrough != 0);
    int64_t length = out_tell(h) - h->page.stream_start;
    out_puts(h, "\rendstream ");
    out_puts(h, "endobj ");
    write_length_object(h, length_objnum, length);
    flush_if_asked(h);
}

// Fills the object whose number write_colorspace reserved. The palette is written after its image,
// with the same hex or Flate encoding as the image data.
void write_palette(GenHandle* h, const ImageRecord& r) {
    int64_t objnum = wr_begin_object(h, r.palette_objnum);
    out_puts(h, " <<");
    if (h->ascii_hex)
        out_puts(h, "/Filter[/ASCIIHexDecode] ");
    else if (h->compress_level != 0)
        out_puts(h, "/Filter[/FlateDecode] ");
    int64_t length_objnum = wr_new_object(h);
    out_printf(h, "/Length %ld 0 R ", h->update.objnum_base + length_objnum);
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    h->page.stream_start = out_tell(h);
    if (r.components != 1) gen_error(h, GEN_ERR_INTERNAL, "palette of a multi-component image");
    DataSource palette;
    // Only the counted entries are copied, 3 bytes each, so no bytes beyond the stored palette are
    // read.
    src_memory_source(&palette, r.palette.data(), size_t(palette_entries(r)) * 3);
    if (h->ascii_hex)
        src_copy_hex(h, &palette, objnum, 0);
    else
        src_copy_compressed(h, &palette, objnum, 0);
    int64_t length = out_tell(h) - h->page.stream_start;
    out_puts(h, "\rendstream ");
    out_puts(h, "endobj ");
    write_length_object(h, length_objnum, length);
}

// Table colour spaces add no procedure set and raise no error. Other codes below IMAGE_CS_TABLE
// that are not handled here do raise one.
void add_procset(GenHandle* h, int colorspace) {
    if (colorspace == IMAGE_CS_GRAY || colorspace == IMAGE_CS_MASK)
        h->page.procset |= PROCSET_IMAGEB;
    else if (colorspace == IMAGE_CS_RGB || colorspace == IMAGE_CS_CMYK)
        h->page.procset |= PROCSET_IMAGEC;
    else if (colorspace == IMAGE_CS_INDEXED)
        h->page.procset |= PROCSET_IMAGEC | PROCSET_IMAGEI;
    else if (colorspace < IMAGE_CS_TABLE)
        gen_error(h, GEN_ERR_INTERNAL, "no procedure set for this colour space");
}

void mark_used(GenHandle* h, int index) {
    // Out-of-range indices are ignored, e.g. -1 from a mask that has no XObject.
    if (index >= 0 && index < h->image.xobject_count) h->image.xobjects[size_t(index)].flags |= XOBJECT_USED;
}

// A form XObject, drawn once with its own matrix between a save and a restore.
void draw_form(GenHandle* h, int xobject, float x, float y, float scale) {
    text_end_object(h);
    wr_begin_content_stream(h);
    // If gs_save did not raise the state level, nothing is drawn, and no restore is owed.
    int outer = h->draw.gstate_level;
    gs_save(h);
    if (h->draw.gstate_level == outer) return;
    const float m[6] = {scale, 0, 0, scale, x, y};
    gs_concat(h, m);
    // Unless inherit_gstate is set, the form is drawn with default graphics state values rather
    // than the caller's.
    if (!h->image.inherit_gstate) gs_reset_defaults(h);
    out_printf(h, "/I%s%d Do ", h->res_tag, xobject);
    mark_used(h, xobject);
    gs_restore(h);
}

// Writes "/I" + res_tag + index at dst, with its terminator; returns the end.
// dst needs room for sizeof res_tag + WR_LTOA_SIZE + 2 bytes.
char* put_resource_name(const GenHandle* h, char* dst, int index) {
    // wr_ltoa writes the digits in place and returns its buffer, so strlen finds their end. With
    // res_tag "X" and index 7 the name is "/IX7".
    dst = stpcpy(stpcpy(dst, "/I"), h->res_tag);
    return dst + strlen(wr_ltoa(index, dst, 10));
}

// One strip: its rows scaled into place, drawn between a save and a restore;
// the whole operator sequence goes out in one write.
void draw_strip(GenHandle* h, int xobject, float a, float d, float e, float f) {
    // Sized for "cm ", "/I", the tag, the digits, " Do Q " and the terminator.
    char op[sizeof h->res_tag + WR_LTOA_SIZE + 16];
    stpcpy(put_resource_name(h, stpcpy(op, "cm "), xobject), " Do Q ");
    // Image space is a unit square, so the matrix stretches it to the strip's width a and height d
    // and moves it to (e, f).
    const float m[6] = {a, 0, 0, d, e, f};
    out_put_numbers(h, "q ", m, 6, op);
}

// The entries "/Ixxxxxn n 0 R " of the XObjects used on the page that the
// dictionary opening at dict_pos of text does not name yet; each loses its
// used flag.
std::string used_entries(GenHandle* h, const std::string& text, size_t dict_pos) {
    std::string add;
    for (int i = 0; i < h->image.xobject_count; i++) {
        XObjectEntry& x = h->image.xobjects[size_t(i)];
        if (!(x.flags & XOBJECT_USED)) continue;
        x.flags &= ~XOBJECT_USED;
        char name[sizeof h->res_tag + WR_LTOA_SIZE + 2];
        char* end = put_resource_name(h, name, i);
        // Names already in the dictionary are skipped so no key appears twice.
        if (dict_pos != SC_NPOS && sc_dict_find(text, dict_pos, name, nullptr)) continue;
        char objnum[WR_LTOA_SIZE];
        add.append(name, end).append(1, ' ').append(wr_ltoa(long(xobject_objnum(h, i)), objnum, 10)).append(" 0 R ");
    }
    return add;
}

bool any_used(const GenHandle* h) {
    for (int i = 0; i < h->image.xobject_count; i++)
        if (h->image.xobjects[size_t(i)].flags & XOBJECT_USED) return true;
    return false;
}

// Inserts the used entries before the closing ">>" of the dictionary at
// dict_pos. The entries lose their used flag even when the dictionary is
// unbalanced, so they never leak into the next page's resources.
bool merge_into_dict(GenHandle* h, std::string& text, size_t dict_pos) {
    std::string add = used_entries(h, text, dict_pos);
    // The returned position lies just past ">>", so inserting at close - 2 puts the entries inside
    // the dictionary.
    size_t close = wr_find_closing(text, dict_pos);
    if (close == SC_NPOS) return false;
    text.insert(close - 2, add);
    return true;
}

// A /XObject dictionary held in input object objnum: merged into the copy this
// update keeps of it, read from the input the first time.
void merge_into_object(GenHandle* h, const std::string& resources, int64_t objnum) {
    // The kept copy accumulates entries across pages until image_write_xobject_dicts writes it.
    WrMergedObject* d = wr_merged_find(h->image.xobject_dicts, objnum);
    if (!d) {
        WrMergedObject fresh;
        fresh.objnum = objnum;
        // The /XObject value must be readable through wr_dict_get_value (result 1) and hold a
        // dictionary. Otherwise the used flags are still cleared, so they do not carry over to the
        // next page.
        if (wr_dict_get_value(h, resources, &fresh.text, "/XObject") != 1 || sc_dict_start(fresh.text) == SC_NPOS) {
            used_entries(h, "", SC_NPOS);
            gen_error(h, GEN_ERR_IO, "XObject dictionary not readable");
            return;
        }
        d = &wr_merged_keep(h->image.xobject_dicts, std::move(fresh));
    }
    if (!image_merge_xobject_dict(h, d->text)) gen_error(h, GEN_ERR_IO, "XObject dictionary not readable");
}

// Draws the image's XObject (each strip of a strip-split one) into the
// current content stream.
void image_place_impl(GenHandle* h, int image, float x, float y, float scale) {
    ImageRecord* r = open_record(h, image);
    if (!r) return;
    gen_check(h, SCOPE_PAGE | SCOPE_PATTERN | SCOPE_TEMPLATE);
    // A template cannot draw itself: that would make its XObject refer to itself.
    if (gen_scope(h) == SCOPE_TEMPLATE && image == h->image.template_image)
        gen_error(h, GEN_ERR_RANGE, "a template cannot draw itself");
    if (std::fabs(scale) < 0.000015f) gen_error(h, GEN_ERR_RANGE, ("bad image scale: " + r->filename).c_str());
    const XObjectEntry* x_entry = record_xobject(h, *r);
    if (x_entry && x_entry->type == XOBJECT_FORM) {
        draw_form(h, r->xobject, x, y, scale);
        return;
    }
    add_procset(h, r->colorspace);
    // The image is drawn outside any text object: "q" and "Do" are not allowed in one.
    text_end_object(h);
    wr_begin_content_stream(h);
    // A single-strip image is one strip of all its rows.
    if (r->strips == 1) r->rows_per_strip = int(r->height);
    // A height that is not positive (or NaN) draws nothing.
    if (!(r->height > 0)) return;
    int64_t total = int64_t(r->height);
    // The strips of an image occupy consecutive XObject entries from r->xobject. The range is
    // clamped to the entries in use.
    int last = int(std::min<int64_t>(int64_t(r->xobject) + std::max(r->strips, 1), h->image.xobject_count));
    int64_t done = 0;
    for (int k = r->xobject; k < last && float(done) < r->height; k++) {
        int64_t g = r->rows_per_strip;
        // The last strip takes the remaining rows. Example: height 100, 40 rows per strip and
        // scale 1 give strips of 40, 40 and 20 rows at f = 60, 20 and 0.
        if (float(done + g) > r->height) g = total - done;
        // PDF y grows upward, so the first strip, which holds the top rows, is drawn highest.
        float f = (r->height - float(done) - float(g)) * scale + y;
        draw_strip(h, k, scale * r->width, float(g) * scale, x, f);
        mark_used(h, k);
        if (r->mask_image != -1) {
            const ImageRecord* mask = image_record(h, r->mask_image);
            // The mask's XObject must also be named in the page resources, since the image
            // dictionary refers to it.
            if (mask) mark_used(h, mask->xobject);
        }
        done += r->rows_per_strip;
    }
}

// The record is released; its objects stay in the output.
void image_close_impl(GenHandle* h, int image) {
    gen_check(h, SCOPE_DOCUMENT | SCOPE_PAGE);
    // open_record rejects bad indices and refused XObjects, so nothing is released for them.
    if (open_record(h, image)) image_release(h, image);
}

}  // namespace

// Resets the reader-set fields to defaults: no mask image (-1), no palette object (-1), predictor
// 1 and one strip. Width, height, colour space and xobject are left as they are. clear() keeps the
// string and vector capacity.
void image_clear_record(ImageRecord* r) {
    r->ext_kind = 0;
    r->filter = IMAGE_FILTER_NONE;
    r->invert = 0;
    r->colorkey = 0;
    memset(r->colorkey_value, 0, sizeof r->colorkey_value);
    r->in_use = 0;
    r->filename.clear();
    r->decode_parms.clear();
    r->palette.clear();
    r->resx = r->resy = 0;
    r->passthrough = 0;
    r->predictor = 1;
    r->strips = 1;
    r->rows_per_strip = 1;
    r->mask_image = -1;
    r->palette_objnum = -1;
}

void image_init_table(GenHandle* h) {
    h->image.images.clear();
    h->image.images.resize(IMAGE_TABLE_START);
    for (ImageRecord& r : h->image.images) image_clear_record(&r);
}

// Doubles the table, e.g. 128 to 256 slots, and clears only the new records 128 to 255.
void image_grow_table(GenHandle* h) {
    size_t old = h->image.images.size();
    h->image.images.resize(old ? old * 2 : IMAGE_TABLE_START);
    for (size_t i = old; i < h->image.images.size(); i++) image_clear_record(&h->image.images[i]);
}

void image_free_table(GenHandle* h) {
    for (size_t i = 0; i < h->image.images.size(); i++)
        if (h->image.images[i].in_use) image_release(h, int(i));
    // Swapping with an empty vector that uses the handle's allocator frees the table's memory.
    GenVec<ImageRecord>(GenAllocator<ImageRecord>(h)).swap(h->image.images);
}

void image_init_xobjects(GenHandle* h) {
    // Keeps any existing capacity; only the count, the flags and the kept dictionaries are reset.
    if (h->image.xobjects.empty()) h->image.xobjects.resize(XOBJECT_TABLE_START);
    h->image.xobject_count = 0;
    for (XObjectEntry& x : h->image.xobjects) x.flags = 0;
    wr_merged_clear(h->image.xobject_dicts);
}

void image_free_xobjects(GenHandle* h) {
    GenVec<XObjectEntry>(GenAllocator<XObjectEntry>(h)).swap(h->image.xobjects);
    h->image.xobject_count = 0;
    h->image.xobject_dicts = WrMergedObjects();
}

// Appends one entry and doubles the table when full, so consecutive calls give consecutive
// indices. Object number 0 begins a new object at once, so the caller's next output is that
// object's body.
int image_add_xobject(GenHandle* h, int type, int64_t objnum) {
    int index = h->image.xobject_count;
    if (size_t(index) >= h->image.xobjects.size())
        h->image.xobjects.resize(h->image.xobjects.empty() ? XOBJECT_TABLE_START : h->image.xobjects.size() * 2);
    h->image.xobject_count++;
    if (objnum == 0) objnum = wr_begin_object(h, 0);
    h->image.xobjects[size_t(index)] = XObjectEntry{objnum, XOBJECT_ALLOCATED, type};
    return index;
}

const ImageRecord* image_record(const GenHandle* h, int image) {
    // Null for an invalid handle, an out-of-range index or a free slot.
    if (!gen_valid(h) || image < 0 || size_t(image) >= h->image.images.size()) return nullptr;
    const ImageRecord& r = h->image.images[size_t(image)];
    return r.in_use ? &r : nullptr;
}

// Returns -1 on a scope failure, a missing or empty type or file, an unknown type, or a reader
// failure; otherwise it returns the reader's result. A failed reader's slot is released.
int image_open(GenHandle* h, const char* type, const char* file, const char* option, int value) {
    if (!gen_check(h, SCOPE_DOCUMENT | SCOPE_PAGE)) return -1;
    if (!type || !*type || !file || !*file) return -1;
    if (option && strcmp(option, "masked") == 0 && h->compat == 12) gen_error(h, GEN_ERR_STATE, "masked image");
    int index = take_record(h);
    ImageReader read = find_reader(type);
    if (!read) {
        gen_error(h, GEN_ERR_RANGE, (std::string("unknown image type ") + type + ": " + file).c_str());
        return -1;
    }
    // Reader state starts at zero for every open, since the slot may hold leftovers from an
    // earlier image.
    std::fill(std::begin(h->image.images[size_t(index)].reader_state),
              std::end(h->image.images[size_t(index)].reader_state), 0);
    int result = read(h, index, file, option ? option : "", value);
    if (result == -1) image_release(h, index);
    return result;
}

int image_open_jpeg_bytes(GenHandle* h, const std::string& bytes, const char* name) {
    if (!gen_check(h, SCOPE_DOCUMENT | SCOPE_PAGE)) return -1;
    int index = take_record(h);
    std::fill(std::begin(h->image.images[size_t(index)].reader_state),
              std::end(h->image.images[size_t(index)].reader_state), 0);
    int result = img_read_jpeg_bytes(h, index, bytes, name ? name : "");
    if (result == -1) image_release(h, index);
    return result;
}

// Codes 1 to 4 map to tiff, jpeg, gif and png. ignore_mask_once adds the "ignoremask" option, and
// image_write_xobject clears it.
int image_open_by_code(GenHandle* h, int code, const char* file) {
    if (code < 1 || code > 4) return -1;
    return image_open(h, CODE_TYPES[code], file, h && h->image.ignore_mask_once ? "ignoremask" : "", 0);
}

int image_open_by_code_page(GenHandle* h, int code, const char* file, int page) {
    if (code < 1 || code > 4) return -1;
    // Only TIFF (code 1) takes a page number; other codes drop it.
    if (code == 1) return image_open(h, CODE_TYPES[code], file, "page", page);
    return image_open(h, CODE_TYPES[code], file, "", 0);
}

// Writes the image dictionary into a new XObject entry, followed by embedded data or an external
// reference. An Indexed image gets its palette object on the first write.
void image_write_xobject(GenHandle* h, int image, int first) {
    if (!gen_valid(h) || image < 0 || size_t(image) >= h->image.images.size()) return;
    ImageRecord& r = h->image.images[size_t(image)];
    bool in_page = gen_scope(h) == SCOPE_PAGE;
    // Objects cannot be written inside an open content stream, so a page's stream is ended here
    // and reopened after the object.
    if (in_page) wr_end_content_stream(h);
    r.xobject = image_add_xobject(h, XOBJECT_IMAGE, 0);
    int64_t objnum = h->image.xobjects[size_t(r.xobject)].objnum;
    out_puts(h, " <<");
    out_printf(h, "/Width %d ", int(r.width));
    out_printf(h, "/Height %d ", int(r.height));
    out_printf(h, "/BitsPerComponent %d ", r.bpc);
    out_puts(h, "/Subtype /Image ");
    out_puts(h, "/Type /XObject ");
    write_mask(h, r);
    write_colorspace(h, r, first);
    if (r.ext_kind != 0) {
        write_external(h, r);
        out_puts(h, "endobj ");
    } else {
        write_embedded(h, r, objnum);
        // External images write no palette object.
        if (first && r.colorspace == IMAGE_CS_INDEXED) write_palette(h, r);
    }
    if (in_page) wr_begin_content_stream(h);
    flush_if_asked(h);
    h->image.ignore_mask_once = false;
}

void image_place(GenHandle* h, int image, float x, float y, float scale) {
    if (!gen_valid(h)) return;
    image_place_impl(h, image, x, y, scale);
}

void image_close(GenHandle* h, int image) {
    if (!gen_valid(h)) return;
    image_close_impl(h, image);
}

// If fdopen fails the descriptor is closed, since no FILE owns it.
FILE* image_fopen(const char* file) {
    int fd = image_open_fd(file);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

int image_open_fd(const char* file) {
    if (!file) return -1;
    std::string why;
    // The open is limited to regular files of at most IMAGE_MAX_BYTES. The reason text for a
    // failure is discarded; a negative result means failure.
    return platform::open_regular_file(file, IMAGE_MAX_BYTES, why);
}

// Rows round up to whole bytes. Example: width 1000, 3 components and 8 bits give (24000 + 7) / 8
// = 3000 bytes per row, and height 1000 needs 3,000,000 bytes. The caps keep the product within
// uint64: at most 2^27 bytes per row times 2^24 rows.
bool image_size_ok(double width, double height, int components, int bpc) {
    constexpr double max_side = double(1 << 24);
    if (!(width >= 1 && height >= 1 && width <= max_side && height <= max_side)) return false;
    if (components < 1 || components > 4 || bpc < 1 || bpc > 16) return false;
    uint64_t row_bytes = (uint64_t(width) * uint64_t(components) * uint64_t(bpc) + 7) / 8;
    return row_bytes * uint64_t(height) <= IMAGE_MAX_BYTES;
}

bool image_colorize(GenHandle* h, ImageRecord& r, int value, const char* file) {
    // Only a spot colour can paint an image: a pattern is no image colour space.
    if (r.components != 1 || value < 0 || size_t(value) >= h->colorspaces.size() ||
        h->colorspaces[size_t(value)].kind != COLOR_SEPARATION) {
        gen_error(h, GEN_ERR_RANGE, out_format(h, "cannot colorize with %d: %s", value, file).c_str());
        return false;
    }
    // write_colorspace maps this code back to the table entry and flips the invert flag on the
    // first write.
    r.colorspace = IMAGE_CS_TABLE + value;
    return true;
}

bool image_mask_usable(GenHandle* h, int value, const char* file) {
    const ImageRecord* mask = image_record(h, value);
    // A mask must be a single-strip image in the mask colour space, because the /Mask entry names
    // exactly one XObject.
    if (mask && mask->strips == 1 && mask->colorspace == IMAGE_CS_MASK) return true;
    gen_error(h, GEN_ERR_RANGE, out_format(h, "%d is no mask image: %s", value, file).c_str());
    return false;
}

void image_warn(GenHandle* h, const char* file) {
    if (h->image.image_warning) gen_error(h, GEN_ERR_VALUE, file);
}

// Swapping with empty containers frees their memory, which clear() in image_clear_record would
// keep. Clearing also sets in_use to 0.
void image_release(GenHandle* h, int image) {
    if (!gen_valid(h) || image < 0 || size_t(image) >= h->image.images.size()) return;
    ImageRecord& r = h->image.images[size_t(image)];
    std::string().swap(r.filename);
    std::string().swap(r.decode_parms);
    std::vector<uint8_t>().swap(r.palette);
    image_clear_record(&r);
}

// Writes a fresh /XObject dictionary for new page resources. Nothing is written when no entry is
// used.
void image_write_page_xobjects(GenHandle* h) {
    if (h->image.xobject_count < 1 || !any_used(h)) return;
    out_puts(h, "/XObject ");
    out_puts(h, " <<");
    std::string entries = used_entries(h, "", SC_NPOS);
    out_write(h, entries.data(), entries.size());
    out_puts(h, ">> ");
}

// Merges the used entries into existing resources text. A missing /XObject key gets a new
// dictionary right after the opening "<<". An inline dictionary is merged in place, and a
// reference is merged through the kept copy of that object. Any other value is replaced.
void image_merge_page_xobjects(GenHandle* h, std::string& resources) {
    if (!gen_valid(h) || h->image.xobject_count == 0 || !any_used(h)) return;
    size_t dict = sc_dict_start(resources);
    if (dict == SC_NPOS) {
        used_entries(h, "", SC_NPOS);
        gen_error(h, GEN_ERR_INTERNAL, "page resources are no dictionary");
        return;
    }
    ScDictEntry e;
    if (!sc_dict_find(resources, dict, "/XObject", &e)) {
        size_t after = sc_next_token(resources, dict).end;
        resources.insert(after, "/XObject << " + used_entries(h, "", SC_NPOS) + " >> ");
        return;
    }
    ScTokenSpan v = sc_next_token(resources, e.value_begin);
    int64_t num;
    int gen;
    if (v.kind == ScToken::DictOpen) {
        if (!merge_into_dict(h, resources, e.value_begin))
            gen_error(h, GEN_ERR_INTERNAL, "unbalanced XObject dictionary");
    } else if (sc_parse_ref(resources, e.value_begin, &num, &gen)) {
        merge_into_object(h, resources, num);
    } else {
        // A value that names no dictionary (null) holds no XObjects to keep.
        resources.replace(e.value_begin, e.value_end - e.value_begin, "<< " + used_entries(h, "", SC_NPOS) + " >> ");
    }
}

// False for an invalid handle, text without a dictionary, or an unbalanced dictionary.
bool image_merge_xobject_dict(GenHandle* h, std::string& dict_text) {
    if (!gen_valid(h)) return false;
    size_t dict = sc_dict_start(dict_text);
    return dict != SC_NPOS && merge_into_dict(h, dict_text, dict);
}

void image_write_xobject_dicts(GenHandle* h) {
    if (!gen_valid(h)) return;
    // Each kept copy replaces its input object. The list is then cleared, so a later update reads
    // the objects anew.
    for (const WrMergedObject& d : h->image.xobject_dicts.list) wr_rewrite_input_object(h, d.objnum, d.text);
    wr_merged_clear(h->image.xobject_dicts);
}
