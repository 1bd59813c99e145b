/*
 * Writes the PDF objects of the font table: font dictionaries, font descriptors, encoding objects
 * with /Differences, and embedded Type 1 programs. font_write_all first rewrites the input /Font
 * objects merged during an update, then hands each record to a writer chosen by its type; Type 1
 * records go to font_write_type1 here. Objects cannot nest, so a dictionary reserves numbers for
 * its descriptor, encoding and program with wr_new_object and refers to each as
 * h->update.objnum_base plus that number. Those objects are then written after the dictionary's
 * endobj, each opened with the number as returned. font_compute_flags runs when a font is loaded,
 * as hostfont_load_font shows, and ORs the descriptor's /Flags bits into the record.
 */
#include "pdfgen/fonts/font_writer.h"

#include <string>

#include "pdfgen/fonts/cjk.h"
#include "pdfgen/fonts/core_metrics.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/hostfont.h"
#include "pdfgen/fonts/type1_program.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/source.h"
#include "pdfgen/writer.h"

namespace {

// The /Flags bits that font_compute_flags can set; any other bits stay as the record already has
// them.
enum : uint32_t {
    FLAG_FIXED_PITCH = 0x1,
    FLAG_SYMBOLIC = 0x4,
    FLAG_NONSYMBOLIC = 0x20,
    FLAG_ITALIC = 0x40,
    FLAG_SMALL_CAP = 0x20000,
    FLAG_FORCE_BOLD = 0x40000,
};

// Returns null when the index is out of range or the slot is empty. Callers check for null, except
// after font_write_encoding_entry has returned a nonzero number for the same record.
const EncodingVector* encoding_vector(GenHandle* h, const FontRecord& r) {
    if (r.encoding < 0 || r.encoding >= FONT_ENCODING_SLOTS) return nullptr;
    return h->font.encodings[r.encoding];
}

// An unembedded core font needs only its name and encoding, so no /Widths, /FirstChar or
// descriptor is written. The encoding object, if any, comes after this dictionary's endobj.
void write_short_dict(GenHandle* h, const FontRecord& r) {
    wr_begin_object(h, r.obj_num);
    out_puts(h, " <<");
    out_puts(h, "/Type /Font ");
    out_puts(h, "/Subtype /Type1 ");
    int64_t differences = font_write_encoding_entry(h, r);
    out_printf(h, "/BaseFont /%s ", r.name.c_str());
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
    font_write_encoding_object(h, r, differences);
}

// Writes 256 widths starting at code 0, as /FirstChar 0 and /LastChar 255 require. They go out as
// 16 lines of 16 values, so code 0x41 is row 4, column 1, element 65.
void write_widths(GenHandle* h, const FontRecord& r) {
    out_puts(h, "/Widths[ ");
    for (int row = 0; row < 16; row++) {
        for (int col = 0; col < 16; col++) out_printf(h, " %d", int(r.widths[row * 16 + col]));
        out_putc(h, ' ');
    }
    out_puts(h, "]  ");
}

// The object that an indirect length reference points to, written once the count it holds is
// known.
void write_length_object(GenHandle* h, int64_t objnum, int64_t length) {
    wr_begin_object(h, objnum);
    out_printf(h, "%ld ", length);
    out_puts(h, "endobj ");
}

// The font program stream of an embedded Type 1 font, with its lengths: the
// stream body as written, and the clear-text, encrypted and trailer parts of
// the program. Its data is encrypted in an encrypted document.
void write_type1_program(GenHandle* h, int64_t objnum, FILE* program, bool pfb) {
    wr_begin_object(h, objnum);
    out_puts(h, " <<");
    if (h->ascii_hex) out_puts(h, "/Filter /ASCIIHexDecode ");
    int64_t lengths[4];
    // Four numbers are reserved up front because the lengths are known only after the program has
    // been copied. The dictionary refers to them now, and they are written after endstream.
    for (int64_t& length : lengths) length = wr_new_object(h);
    out_printf(h, "/Length %ld 0 R ", h->update.objnum_base + lengths[0]);
    out_printf(h, "/Length1 %ld 0 R ", h->update.objnum_base + lengths[1]);
    out_printf(h, "/Length2 %ld 0 R ", h->update.objnum_base + lengths[2]);
    out_printf(h, "/Length3 %ld 0 R ", h->update.objnum_base + lengths[3]);
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    // The offsets before and after the copy give the body length as written, including whatever
    // the hex or encrypted copy adds.
    int64_t start = out_tell(h);
    FontT1Source state;
    DataSource source;
    // The source counts the program's three parts in state.lengths while it is read, so state must
    // stay alive until the length objects below are written.
    font_t1src_source(&source, &state, program, pfb);
    if (h->ascii_hex)
        src_copy_hex(h, &source, objnum, 0);
    else
        src_copy_encrypted(h, &source, objnum, 0);
    int64_t end = out_tell(h);
    out_puts(h, "\rendstream ");
    out_puts(h, "endobj ");
    // lengths[0] gets the stream body as written; lengths[1..3] get the three part counts the
    // source recorded, in order.
    write_length_object(h, lengths[0], end - start);
    for (int part = 0; part < 3; part++) write_length_object(h, lengths[part + 1], state.lengths[part]);
}

// A font whose program cannot be embedded is written without it.
void write_full_dict(GenHandle* h, const FontRecord& r) {
    bool pfb = false;
    // If the open fails, program stays null and the font is written as if not embedded: no font
    // file number is reserved, and the descriptor gets no font file key.
    FILE* program = r.embed ? font_t1src_open(h, r.font_file, &pfb) : nullptr;
    wr_begin_object(h, r.obj_num);
    out_puts(h, " <<");
    out_puts(h, "/Type /Font ");
    if (r.font_type == FONT_TYPE1)
        out_puts(h, "/Subtype /Type1 ");
    else if (r.font_type == FONT_MMTYPE1)
        out_puts(h, "/Subtype /MMType1 ");
    else
        gen_error(h, GEN_ERR_INTERNAL, "not a Type 1 font");
    // After the error above, the dictionary is still completed, so the object stays well formed.
    out_puts(h, "/FirstChar 0 ");
    out_puts(h, "/LastChar 255 ");
    write_widths(h, r);
    int64_t differences = font_write_encoding_entry(h, r);
    out_puts(h, "/BaseFont /");
    out_put_name(h, r.name.data(), r.name.size());
    out_puts(h, " ");
    // The descriptor's number is reserved here so it can be referenced; the descriptor object
    // itself is written after this dictionary's endobj.
    int64_t descriptor = wr_new_object(h);
    out_printf(h, "/FontDescriptor %ld 0 R ", h->update.objnum_base + descriptor);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
    // -1 tells font_write_descriptor to write no font file entry.
    int64_t font_file = program ? wr_new_object(h) : -1;
    // The trailing objects go out in this order: the descriptor, then the encoding differences,
    // then the program stream with its four length objects.
    font_write_descriptor(h, r, descriptor, font_file);
    font_write_encoding_object(h, r, differences);
    if (program) {
        write_type1_program(h, font_file, program, pfb);
        fclose(program);
    }
    font_flush_if_asked(h);
}

void write_font_file_ref(GenHandle* h, const FontRecord& r, int64_t font_file) {
    if (font_file == -1) return;
    const char* key = nullptr;
    // Type 1 and MMType1 programs go under /FontFile, OpenType under /FontFile3 and TrueType under
    // /FontFile2. Any other type reports an internal error and writes no key.
    if (r.font_type == FONT_TYPE1 || r.font_type == FONT_MMTYPE1) key = "/FontFile %ld 0 R ";
    if (r.font_type == FONT_OPENTYPE) key = "/FontFile3 %ld 0 R ";
    if (r.font_type == FONT_TRUETYPE) key = "/FontFile2 %ld 0 R ";
    if (!key) {
        gen_error(h, GEN_ERR_INTERNAL, "no font file key for this font type");
        return;
    }
    out_printf(h, key, h->update.objnum_base + font_file);
}

// The input /Font objects merged during an update, each written once.
void write_merged_objects(GenHandle* h) {
    // Each entry holds an input object's number and its replacement text; entries are written in
    // list order.
    for (const WrMergedObject& m : h->font.font_merged_objects.list) wr_rewrite_input_object(h, m.objnum, m.text);
    wr_merged_clear(h->font.font_merged_objects);
}

}  // namespace

void font_flush_if_asked(GenHandle* h) {
    if (h->flush_policy & 0x02) out_flush(h);
}

int64_t font_write_encoding_entry(GenHandle* h, const FontRecord& r) {
    // A built-in encoding leaves the font's own encoding in force, so no /Encoding key and no
    // object are written.
    if (r.encoding == FONT_ENCODING_BUILTIN) return 0;
    const EncodingVector* v = encoding_vector(h, r);
    if (!v) {
        gen_error(h, GEN_ERR_INTERNAL, "font encoding slot is empty");
        return 0;
    }
    // A vector with a PDF name is a predefined base encoding and is referred to by name. Only
    // other vectors need an object of their own.
    if (v->pdf_name) {
        out_printf(h, "/Encoding /%s ", v->pdf_name);
        return 0;
    }
    int64_t objnum = wr_new_object(h);
    out_printf(h, "/Encoding %ld 0 R ", h->update.objnum_base + objnum);
    return objnum;
}

void font_write_encoding_object(GenHandle* h, const FontRecord& r, int64_t objnum) {
    // objnum is above 0 only when font_write_encoding_entry reserved it for this record, which it
    // does only after finding the vector.
    if (objnum > 0) font_write_differences(h, *encoding_vector(h, r), objnum);
}

void font_write_all(GenHandle* h) {
    // An invalid handle writes nothing, not even the merged objects.
    if (!gen_valid(h)) return;
    write_merged_objects(h);
    // Fonts are written in table order. An unknown type reports an internal error, and the loop
    // goes on with the next font.
    for (int i = 0; i < h->font.font_count; i++) {
        int type = h->font.fonts[i].font_type;
        if (type == FONT_TYPE1 || type == FONT_MMTYPE1)
            font_write_type1(h, i);
        else if (type == FONT_OPENTYPE || type == FONT_TRUETYPE)
            hostfont_write_font(h, i);
        else if (type == FONT_TYPE0)
            cjk_write_type0(h, i);
        else
            gen_error(h, GEN_ERR_INTERNAL, "no writer for this font type");
    }
}

void font_write_type1(GenHandle* h, int index) {
    const FontRecord& r = h->font.fonts[index];
    // Only an unembedded font whose name is one of the core fonts gets the short form; an embedded
    // core font gets the full dictionary.
    if (!r.embed && font_core_find_name(r.name.c_str()) >= 0)
        write_short_dict(h, r);
    else
        write_full_dict(h, r);
}

void font_write_descriptor(GenHandle* h, const FontRecord& r, int64_t descriptor, int64_t font_file) {
    wr_begin_object(h, descriptor);
    out_puts(h, " <<");
    out_puts(h, "/Type /FontDescriptor ");
    out_printf(h, "/Ascent %d ", int(r.ascender));
    out_printf(h, "/CapHeight %d ", int(r.cap_height));
    out_printf(h, "/Descent %d ", int(r.descender));
    out_printf(h, "/Flags %ld ", int64_t(r.flags));
    out_printf(h, "/FontBBox[%d %d %d %d] ", int(r.bbox[0]), int(r.bbox[1]), int(r.bbox[2]), int(r.bbox[3]));
    out_puts(h, "/FontName /");
    // A CID font's name is kept in name syntax, as its font dictionaries write it.
    if (r.font_type == FONT_TYPE0) {
        out_puts(h, r.name.c_str());
    } else {
        const std::string& name = font_written_name(r);
        out_put_name(h, name.data(), name.size());
    }
    out_puts(h, " ");
    out_printf(h, "/ItalicAngle %d ", int(r.italic_angle));
    out_printf(h, "/StemV %d ", int(r.stem_v));
    // StemH and XHeight are optional and are left out when zero or negative.
    if (r.stem_h > 0) out_printf(h, "/StemH %d ", int(r.stem_h));
    if (r.x_height > 0) out_printf(h, "/XHeight %d ", int(r.x_height));
    write_font_file_ref(h, r, font_file);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

void font_write_differences(GenHandle* h, const EncodingVector& v, int64_t objnum) {
    wr_begin_object(h, objnum);
    out_puts(h, " <<");
    out_puts(h, "/Type /Encoding ");
    // The array starts at code 0 and lists one name per slot of the vector, so every code is
    // redefined. A null slot becomes .notdef: names A, null give [0 /A /.notdef ...].
    out_puts(h, "/Differences[0 ");
    // Glyph names of a loaded vector come from a file: written in name syntax.
    for (const char* glyph : v.glyph_names) {
        std::string name = glyph ? glyph : ".notdef";
        out_putc(h, '/');
        out_put_name(h, name.data(), name.size());
        out_putc(h, ' ');
    }
    out_puts(h, "] ");
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
    font_flush_if_asked(h);
}

void font_compute_flags(GenHandle*, FontRecord* r) {
    // Only font types within the Type 1 range of the enum are handled. Bits are only ORed in and
    // never cleared, so flags set earlier, for example by fill_record, remain.
    if (r->font_type < FONT_TYPE1 || r->font_type > FONT_MMTYPE1) return;
    if (r->fixed_pitch) r->flags |= FLAG_FIXED_PITCH;
    // Exactly one of SYMBOLIC and NONSYMBOLIC is added; NONSYMBOLIC only when the scheme is
    // exactly AdobeStandardEncoding.
    r->flags |= r->encoding_scheme == "AdobeStandardEncoding" ? FLAG_NONSYMBOLIC : FLAG_SYMBOLIC;
    if (r->italic_angle < 0.0f) r->flags |= FLAG_ITALIC;
    const std::string& name = r->name;
    if (!name.empty()) {
        // The font counts as small caps when Caps occurs anywhere in its name or the name ends in
        // SC, as in Times-RomanSC. A name shorter than 2 characters skips the suffix test.
        bool small_caps =
            name.find("Caps") != std::string::npos || (name.size() >= 2 && name.compare(name.size() - 2, 2, "SC") == 0);
        if (small_caps) r->flags |= FLAG_SMALL_CAP;
    }
    // Force bold comes from the name or from a heavy stem: a stem_v of 165 sets it, and 87 does
    // not.
    if (name.find("Bold") != std::string::npos || r->stem_v > 135) r->flags |= FLAG_FORCE_BOLD;
}
