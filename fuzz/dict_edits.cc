// The text scanner and the edits built on it: the fonts, images, colour
// spaces and procedure sets of a page merged into its resources dictionary,
// and its links into its /Annots. Each edited text is read back by the reader
// library and must hold the keys it held before plus the edit, none twice.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "fuzz/fuzz_target.h"
#include "fuzz/objects.h"
#include "fuzz/samples.h"
#include "pdfgen/annots.h"
#include "pdfgen/color.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/pages.h"
#include "pdfgen/scanner.h"
#include "pdfgen/update.h"
#include "stamping/reader/reader_document.h"
#include "support/poppler_objects.h"

namespace {

using stamping::DictEntry;
using stamping::ReaderObject;

// The first byte says what the page uses, the second which procedure sets;
// then, separated by NUL bytes, the resources text, the page text and the
// text of every input object that they refer to.
enum Uses : unsigned char {
    // Each bit marks one thing the page uses: one of the two fonts, one of the two images, the
    // separation colour space, or the web link. Bit 64 chooses where referenced objects are read
    // from.
    kFont0 = 1,
    kFont1 = 2,
    kImage0 = 4,
    kImage1 = 8,
    kColorSpace = 16,
    kLink = 32,
    kFromFile = 64,  // referenced objects are read from a file through the generator's callbacks
};

// The input file of kFromFile: objects 1 to kFileObjects, each the given text.
constexpr int kFileObjects = 20;
// Global because read_input and seek_input are plain callbacks that receive only the handle. pos
// may be set past the end of bytes by a seek.
struct InputFile {
    std::string bytes;
    size_t pos = 0;
};
// Reset and refilled by each Page built with kFromFile.
InputFile input_file;

// Copies at most count bytes from pos onward. Clamping pos to the size keeps the remaining length
// from underflowing: with 30 bytes and pos at 40, a read returns 0.
size_t read_input(GenHandle*, void* buffer, size_t count) {
    const size_t n = std::min(count, input_file.bytes.size() - std::min(input_file.pos, input_file.bytes.size()));
    memcpy(buffer, input_file.bytes.data() + input_file.pos, n);
    input_file.pos += n;
    return n;
}

// Only absolute seeks (whence 0) to a non-negative offset succeed and return 1. Any other seek
// returns 0 and leaves pos unchanged.
int seek_input(GenHandle*, int64_t offset, int whence) {
    if (whence != 0 || offset < 0) return 0;
    input_file.pos = size_t(offset);
    return 1;
}

// Builds one fuzz input in the layout described above: the uses byte, the procsets byte, then the
// resources, page and object texts separated by NUL bytes.
std::string input(unsigned char uses, unsigned char procsets, const std::string& resources, const std::string& page,
                  const std::string& object) {
    return std::string(1, char(uses)) + char(procsets) + resources + '\0' + page + '\0' + object;
}

// The seeds cover direct dictionaries, a reference for every key, a ProcSet object, and objects
// read from a file with "endobj" inside a string and a comment. They also cover key-like text
// hidden in strings, hex strings and comments, keys with non-dictionary values, and a page text
// that is a whole indirect object.
std::vector<std::string> seeds() {
    // all leaves out kFromFile, so these seeds get their objects through the read_input_object
    // callback.
    const unsigned char all = kFont0 | kFont1 | kImage0 | kImage1 | kColorSpace | kLink;
    return {
        input(all, 15, "<< /Font << /F1 5 0 R >> /ProcSet [/PDF /Text] /XObject << /Im1 6 0 R >> >>",
              "<< /Type /Page /Annots [ 7 0 R ] >>", "<< /F2 3 0 R >>"),
        input(all, 9, "<< /Font 5 0 R /ProcSet 6 0 R /XObject 7 0 R /ColorSpace 8 0 R >>",
              "<< /Type /Page /Annots 9 0 R >>", "<< /A 1 0 R /FABCDE0 2 0 R >>"),
        input(all, 9, "<< /ProcSet 6 0 R >>", "<< /Annots 9 0 R >>", "[ /PDF /ImageB ]"),
        input(kFromFile | kFont0 | kImage0, 15, "<< /Font 3 0 R /XObject 4 0 R /ProcSet 5 0 R >>", "",
              "<< /F1 1 0 R /S (endobj) % endobj\n>>"),
        input(kFont0 | kLink, 8, "<< /Pattern << /P0 << /Font << >> >> >> /S (>> /Font) /T <3e3e> % /Font\n>>",
              "<< /T (x /Annots [ >>) /PieceInfo << /Annots [ 1 0 R ] >> >>", ""),
        input(all, 0, "<< /Font null /ColorSpace 12 /XObject /Name /ProcSet /PDF >>", "<< /Annots null >>", ""),
        input(all, 2, "<</Font<</FABCDE1 4 0 R>>/ColorSpace<</CSABCDE0 3 0 R/CS1[/ICCBased 9 0 R]>>>>",
              "3 0 obj << /Annots [ << /Rect [ 0 0 1 1 ] >> ] >> endobj", ""),
    };
}

// A page of a handle in memory using what the first bytes say.
class Page {
public:
    // Registers two fonts, two images and one separation colour space on a fresh handle first, so
    // that index 0 and 1 exist before their used flags are set from the bits.
    Page(unsigned char uses, unsigned char procsets, const std::string& object) : object_(object) {
        GenHandle* h = handle_.get();
        // Copies the five letters and their terminating NUL. The names expected below, FABCDE0,
        // IABCDE1 and CSABCDE0, are spelled with this tag.
        memcpy(h->res_tag, "ABCDE", 6);
        h->update.objnum_base = 100;
        font_findfont(h, "Helvetica", "host", 0);
        font_findfont(h, "Courier", "host", 0);
        image_add_xobject(h, XOBJECT_IMAGE, 10);
        image_add_xobject(h, XOBJECT_IMAGE, 11);
        color_add_space(h, COLOR_SEPARATION, "Ink");
        // Writes objects 1 to kFileObjects, all with the same body. Each offset is registered
        // before its text is appended, so it points at that object's header.
        if (uses & kFromFile) {
            input_file = InputFile();
            input_file.bytes = "%PDF-1.4\n";
            for (int n = 1; n <= kFileObjects; n++) {
                wr_register_object(h, n, int64_t(input_file.bytes.size()), 0, 0);
                input_file.bytes += header(n) + object_ + "\nendobj\n";
            }
            h->file.read_proc = read_input;
            h->file.seek_proc = seek_input;
        } else {
            // Answers any object number with that number's header, the same body and endobj. The
            // lambda captures this, so the Page must stay in place while the handle uses the
            // callback.
            h->update.read_input_object = [this](int64_t num, std::string* text) {
                *text = header(num) + object_ + "\nendobj";
                return true;
            };
        }
        h->font.fonts[0].used_on_page = uses & kFont0 ? 1 : 0;
        h->font.fonts[1].used_on_page = uses & kFont1 ? 1 : 0;
        if (uses & kImage0) h->image.xobjects[0].flags |= XOBJECT_USED;
        if (uses & kImage1) h->image.xobjects[1].flags |= XOBJECT_USED;
        // Stores 16 or 0; only whether the value is non-zero matters.
        h->colorspaces[0].used = uses & kColorSpace;
        // Only the low four bits are kept. For example, 15 sets all four procedure sets and 8 sets
        // only Text.
        h->page.procset = procsets & 15;
        // The link is added at page scope, so the annotation merge has exactly one link to place.
        if (uses & kLink) {
            gen_set_scope(h, SCOPE_PAGE);
            annot_add_weblink(h, 0, 0, 10, 10, "http://example.com/");
        }
        // What the edits must add, by key of the resources.
        for (int i = 0; i < 2; i++)
            if (h->font.fonts[i].used_on_page) added_["Font"].push_back("FABCDE" + std::to_string(i));
        // An image's name is expected only when its used flag is set, with its index after the
        // tag.
        for (int i = 0; i < 2; i++)
            if (h->image.xobjects[size_t(i)].flags & XOBJECT_USED)
                added_["XObject"].push_back("IABCDE" + std::to_string(i));
        if (h->colorspaces[0].used) added_["ColorSpace"].push_back("CSABCDE0");
        // Bits 0 to 3 name ImageB, ImageC, ImageI and Text. For example, procsets 9 expects ImageB
        // and Text. PDF is not in the list: expected_value adds it only when /ProcSet is absent.
        const char* names[] = {"ImageB", "ImageC", "ImageI", "Text"};
        for (int bit = 0; bit < 4; bit++)
            if (h->page.procset & (1 << bit)) procsets_.push_back(names[bit]);
        // Either 0 or 1, since at most one link is added.
        links_ = (uses & kLink) ? 1 : 0;
    }

    static std::string header(int64_t num) { return std::to_string(num) + " 0 obj\n"; }
    GenHandle* h() const { return handle_.get(); }
    // Uses operator[], so asking for a key with no names inserts an empty list and returns it.
    // That is why this accessor is not const.
    const std::vector<std::string>& added(const std::string& key) { return added_[key]; }
    const std::vector<std::string>& procsets() const { return procsets_; }
    int links() const { return links_; }
    const std::string& object() const { return object_; }

private:
    fuzz::MemoryHandle handle_;
    std::string object_;
    // Names each merge must add, keyed by resources key; filled once in the constructor.
    std::map<std::string, std::vector<std::string>> added_;
    std::vector<std::string> procsets_;
    int links_ = 0;
};

// Recurses through array items and dictionary values, so an unreadable value nested at any depth
// counts.
bool has_none(const ReaderObject& o) {
    if (o.isNone()) return true;
    for (const ReaderObject& item : o.items())
        if (has_none(item)) return true;
    for (const DictEntry& e : o.entries())
        if (has_none(e.value)) return true;
    return false;
}

// Keys are compared as strings; the first insert that finds its key already present ends the scan.
bool repeats_a_key(const Dict* dict) {
    std::set<std::string> keys;
    for (int i = 0; i < dict->getLength(); i++)
        if (!keys.insert(dict->getKey(i)).second) return true;
    return false;
}

// Whether the library's parser reads the text's dictionary, or one directly
// inside it, with a key twice. The reader keeps only the value the library
// looks up, so its reading does not show it.
bool repeats_a_key(const std::string& text) {
    // Parsed by the library itself. Only the top dictionary and dictionaries directly in it are
    // checked, and dictGetValNF reads values without following references.
    const Object dict = poppler_parse(text);
    if (!dict.isDict()) return false;
    if (repeats_a_key(dict.getDict())) return true;
    for (int i = 0; i < dict.dictGetLength(); i++) {
        const Object& value = dict.dictGetValNF(i);
        if (value.isDict() && repeats_a_key(value.getDict())) return true;
    }
    return false;
}

// An optional sign, then only digits and dots, with at least one digit and at most one dot. So
// "-.5" passes, while "1.2.3" and a lone "+" fail.
bool plain_number(const std::string& token) {
    size_t i = token[0] == '+' || token[0] == '-' ? 1 : 0;
    size_t digits = 0, points = 0;
    for (; i < token.size(); i++) {
        if (token[i] == '.')
            points++;
        else if (token[i] >= '0' && token[i] <= '9')
            digits++;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every "#" of the name followed by two hex digits (readers differ on others).
bool plain_name(const std::string& token) {
    // For example, "A#20" passes, while "A#2" and "A#zz" fail.
    for (size_t i = 0; i < token.size(); i++)
        if (token[i] == '#' && (i + 2 >= token.size() || !is_hex(token[i + 1]) || !is_hex(token[i + 2]))) return false;
    return true;
}

// The end of the complete value at pos, SC_NPOS when it is not one: in every
// dictionary names alternate with values, strings and containers close,
// numbers are plain and the only words are true, false and null.
size_t strict_value(const std::string& text, size_t pos, int depth) {
    // Returns the offset just past the value. Past depth 100 it gives up. In a dictionary each key
    // must be a plain name, and its value is read from after the key. In an array each item is
    // read again from the start of the token just peeked.
    const ScTokenSpan t = sc_next_token(text, pos);
    const std::string token = text.substr(t.begin, t.end - t.begin);
    if (depth > 100) return SC_NPOS;
    switch (t.kind) {
    case ScToken::DictOpen:
    case ScToken::ArrayOpen: {
        const bool dict = t.kind == ScToken::DictOpen;
        for (pos = t.end;;) {
            const ScTokenSpan k = sc_next_token(text, pos);
            if (k.kind == (dict ? ScToken::DictClose : ScToken::ArrayClose)) return k.end;
            if (dict && (k.kind != ScToken::Name || !plain_name(text.substr(k.begin, k.end - k.begin)))) return SC_NPOS;
            pos = strict_value(text, dict ? k.end : k.begin, depth + 1);
            if (pos == SC_NPOS) return pos;
        }
    }
    case ScToken::Number: {
        if (!plain_number(token)) return SC_NPOS;
        int64_t num;
        // A number that does not start an "n g R" reference ends at its own token. A reference
        // ends after its third token, so "5 0 R" ends just after R.
        if (!sc_parse_ref(text, t.begin, &num, nullptr)) return t.end;
        return sc_next_token(text, sc_next_token(text, t.end).end).end;
    }
    // A lone "(" is rejected even though its last byte is not ")": a string must be longer than
    // one byte and end in ")".
    case ScToken::String: return token.back() == ')' && token.size() > 1 ? t.end : SC_NPOS;
    case ScToken::HexString: return token.back() == '>' ? t.end : SC_NPOS;
    case ScToken::Name: return plain_name(token) ? t.end : SC_NPOS;
    case ScToken::Keyword: return token == "true" || token == "false" || token == "null" ? t.end : SC_NPOS;
    default: return SC_NPOS;
    }
}

// A text that is one value and nothing more, as strict_value reads it.
bool strict_text(const std::string& text) {
    // The value must start at offset 0 and nothing but the end token may follow it.
    const size_t end = strict_value(text, 0, 0);
    return end != SC_NPOS && sc_next_token(text, end).kind == ScToken::End;
}

// Only texts that the reader reads as one sound dictionary have an intended
// edit: no unreadable value, no key twice, also in the dictionaries edited.
// Damaged texts, which readers repair each in their own way, have none.
bool sound_dict(const ReaderObject& dict, const std::string& text) {
    // Checks both what the reader keeps and what the library's parser sees, since the reader hides
    // keys that occur twice.
    return dict.isDict() && !has_none(dict) && !repeats_a_key(text);
}

// A dictionary of names added after the entries it held (references of any number).
ReaderObject with_names(const ReaderObject& dict, const std::vector<std::string>& names, const ReaderObject& found) {
    // Names already present keep their old values. Each new name takes the reference found in the
    // edited dictionary, or null when there is none. For example, {/F1 5 0 R} with FABCDE0 and an
    // edited /FABCDE0 12 0 R gives {/F1 5 0 R /FABCDE0 12 0 R}.
    std::vector<DictEntry> entries = dict.entries();
    for (const std::string& name : names) {
        if (dict.find(name)) continue;
        const ReaderObject* value = found.find(name);
        entries.push_back(DictEntry{name, value && value->isRef() ? *value : ReaderObject::makeNull()});
    }
    return ReaderObject::makeDict(std::move(entries));
}

// Appends the items after the array's own, in the given order.
ReaderObject with_items(const ReaderObject& array, const std::vector<ReaderObject>& items) {
    std::vector<ReaderObject> all = array.items();
    all.insert(all.end(), items.begin(), items.end());
    return ReaderObject::makeArray(std::move(all));
}

// Keeps the order of names and leaves out any already in the array.
std::vector<ReaderObject> missing_names(const ReaderObject& array, const std::vector<std::string>& names) {
    std::vector<ReaderObject> missing;
    for (const std::string& name : names) {
        bool there = false;
        for (const ReaderObject& item : array.items()) there = there || item.isName(name);
        if (!there) missing.push_back(ReaderObject::makeName(name));
    }
    return missing;
}

// The value a resources key must have after the edits; none when the key must
// stay as it was (a reference, whose object is edited instead).
ReaderObject expected_value(Page& page, const std::string& key, const ReaderObject* before, const ReaderObject& after) {
    // An absent ProcSet becomes [/PDF] plus the page's sets. An array or single name gains the
    // missing sets, and anything else stays unchanged. For example, with procsets 9 and /Text
    // before, the result is [/Text /ImageB].
    if (key == "ProcSet") {
        std::vector<std::string> names = page.procsets();
        if (!before)
            return with_items(ReaderObject::makeArray({ReaderObject::makeName("PDF")}), missing_names({}, names));
        if (before->isArray()) return with_items(*before, missing_names(*before, names));
        if (before->isName())
            return with_items(ReaderObject::makeArray({*before}),
                              missing_names(ReaderObject::makeArray({*before}), names));
        return *before;
    }
    // A key with nothing to add stays as it was, or stays absent when it was missing (a none
    // value). A key given as a reference also stays as it was.
    const std::vector<std::string>& names = page.added(key);
    if (names.empty()) return before ? *before : ReaderObject();
    if (before && before->isRef()) return *before;
    const ReaderObject empty = ReaderObject::makeDict({});
    return with_names(before && before->isDict() ? *before : empty, names, after);
}

// Texts that are not strict or not sound are skipped. For the rest, the edit may add only ProcSet
// or keys with names to add, must keep every old key with its expected value, and must add a
// missing key only when something is expected for it.
void check_resources(Page& page, const std::string& before_text, const std::string& after_text) {
    const ReaderObject before = stamping::parseObjectText(before_text);
    if (!strict_text(before_text) || !sound_dict(before, before_text)) return;
    const ReaderObject after = stamping::parseObjectText(after_text);
    const std::string where = "resources " + before_text + " edited into " + after_text;
    fuzz::check(after.isDict(), "no dictionary: " + where);
    fuzz::check(!repeats_a_key(after_text), "a key twice: " + where);
    for (const DictEntry& e : after.entries())
        fuzz::check(before.find(e.key) || e.key == "ProcSet" || !page.added(e.key).empty(),
                    "key /" + e.key + " added: " + where);
    for (const DictEntry& e : before.entries()) {
        const ReaderObject* now = after.find(e.key);
        fuzz::check(now, "key /" + e.key + " lost: " + where);
        const bool edited = e.key == "ProcSet" || !page.added(e.key).empty();
        const ReaderObject expected = edited ? expected_value(page, e.key, &e.value, *now) : e.value;
        const std::string d = fuzz::difference(expected, *now, "/" + e.key);
        fuzz::check(d.empty(), d + ": " + where);
    }
    // Keys that were absent before are checked here; the loop above covered the ones present.
    for (const char* key : {"ProcSet", "Font", "XObject", "ColorSpace"}) {
        if (before.find(key)) continue;
        const ReaderObject* now = after.find(key);
        const ReaderObject expected = expected_value(page, key, nullptr, now ? *now : ReaderObject());
        if (expected.isNone()) {
            fuzz::check(!now, std::string("key /") + key + " added: " + where);
            continue;
        }
        fuzz::check(now, std::string("key /") + key + " not added: " + where);
        const std::string d = fuzz::difference(expected, *now, std::string("/") + key);
        fuzz::check(d.empty(), d + ": " + where);
    }
}

// An input object edited in the update's copy of it: the object as the
// reader reads it, with the names added.
void check_object(Page& page, const std::string& key, const std::string& edited) {
    // The edited text is "n 0 obj\n" plus the body, so the offset of " obj\n" plus 5 is where the
    // body starts. The header check runs before the strictness test, so every object is checked
    // for it.
    const ReaderObject before = stamping::parseObjectText(page.object());
    const size_t body = edited.find(" obj\n");
    fuzz::check(body != std::string::npos, "the edited /" + key + " object lost its header: " + edited);
    const ReaderObject after = stamping::parseObjectText(edited.substr(body + 5));
    const std::string where = "/" + key + " object " + page.object() + " edited into " + edited;
    if (!strict_text(page.object())) return;
    // A ProcSet object is checked only when it is an array with no unreadable value; the expected
    // result is that array with the missing sets appended.
    if (key == "ProcSet") {
        if (!before.isArray() || has_none(before)) return;
        const std::string d = fuzz::difference(with_items(before, missing_names(before, page.procsets())), after, "");
        fuzz::check(d.empty(), d + ": " + where);
        return;
    }
    if (!sound_dict(before, page.object())) return;
    fuzz::check(!repeats_a_key(edited.substr(body + 5)), "a key twice: " + where);
    // The expected object is the old dictionary with the names appended, using the references the
    // edit chose.
    const std::string d = fuzz::difference(with_names(before, page.added(key), after), after, "");
    fuzz::check(d.empty(), d + ": " + where);
}

// Runs after all the merges, since each merge records the input objects it copied and edited.
// ProcSet objects count only when marked changed.
void check_indirect_edits(Page& page) {
    GenHandle* h = page.h();
    for (const WrMergedObject& m : h->font.font_merged_objects.list) check_object(page, "Font", m.text);
    for (const WrMergedObject& d : h->image.xobject_dicts.list) check_object(page, "XObject", d.text);
    for (const WrMergedObject& o : h->update.procset_objects.list)
        if (o.changed) check_object(page, "ProcSet", o.text);
}

// Without a link the page text must come back byte for byte. With a link the checks run from the
// dictionary's start, and only on a strict, sound page dictionary.
void check_annots(Page& page, const std::string& before_text, const std::string& after_text) {
    if (page.links() == 0) {
        fuzz::check(before_text == after_text, "a page without links was edited");
        return;
    }
    const size_t body = sc_dict_start(before_text);
    if (body == SC_NPOS) return;
    const size_t end = strict_value(before_text, body, 0);
    if (end == SC_NPOS) return;
    // The edited text is read from the same offset, so the text before the dictionary is taken to
    // stay in place.
    const ReaderObject before = stamping::parseObjectText(before_text.substr(body));
    if (!sound_dict(before, before_text.substr(body))) return;
    const ReaderObject after = stamping::parseObjectText(after_text.substr(body));
    const std::string where = "page " + before_text + " edited into " + after_text;
    fuzz::check(after.isDict() && !repeats_a_key(after_text.substr(body)), "a key twice: " + where);
    const ReaderObject* annots = before.find("Annots");
    const ReaderObject* now = after.find("Annots");
    fuzz::check(now, "no /Annots: " + where);
    // Exactly one key, /Annots, is added when it was missing; otherwise the count is unchanged.
    fuzz::check(after.entries().size() == before.entries().size() + (annots ? 0 : 1), "keys added: " + where);
    // An /Annots that keeps the same reference leaves the page text unchanged: the referenced
    // array is edited instead.
    if (annots && annots->isRef() && now->isRef() && now->ref() == annots->ref()) return;
    // The new link must be a reference appended after the old array's items, or the only item when
    // there was no array.
    const ReaderObject link = now->isArray() && !now->items().empty() ? now->items().back() : ReaderObject();
    fuzz::check(link.isRef(), "no link reference at the end of /Annots: " + where);
    const ReaderObject expected =
        with_items(annots && annots->isArray() ? *annots : ReaderObject::makeArray({}), {link});
    const std::string d = fuzz::difference(expected, *now, "/Annots");
    fuzz::check(d.empty(), d + ": " + where);
    // Every other key of the page must keep its value.
    for (const DictEntry& e : before.entries()) {
        if (e.key == "Annots") continue;
        const ReaderObject* kept = after.find(e.key);
        fuzz::check(kept && fuzz::difference(e.value, *kept, "").empty(), "/" + e.key + " changed: " + where);
    }
}

// Inputs shorter than two bytes are skipped. The rest is split at NUL into at most three parts,
// and missing parts are empty texts.
void run(std::string_view data) {
    if (data.size() < 2) return;
    const std::vector<std::string> parts = fuzz::split_at_nul(data.substr(2), 3);
    const std::string resources_in = parts[0];
    const std::string page_in = parts.size() > 1 ? parts[1] : "";
    Page page(static_cast<unsigned char>(data[0]), static_cast<unsigned char>(data[1]),
              parts.size() > 2 ? parts[2] : "");
    GenHandle* h = page.h();

    std::string page_text = page_in;
    // The page annotations are merged and checked before the resources. The four resource merges
    // then run in turn on one text, and the result is checked against the original.
    annot_merge_page_annots(h, page_text);
    check_annots(page, page_in, page_text);

    std::string resources = resources_in;
    wr_merge_procset(h, resources);
    font_merge_page_resources(h, resources);
    color_merge_page_resources(h, resources);
    image_merge_page_xobjects(h, resources);
    check_resources(page, resources_in, resources);
    // The indirect objects are checked last, once every merge has recorded its edits.
    check_indirect_edits(page);
}

}  // namespace

FUZZ_TARGET(dict_edits, seeds, run)
