#include "stamping/overlay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "pdfgen/annots.h"
#include "pdfgen/color.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/gstate.h"
#include "pdfgen/image.h"
#include "pdfgen/handle.h"
#include "pdfgen/info.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/pattern.h"
#include "pdfgen/scanner.h"
#include "pdfgen/text.h"
#include "pdfgen/security.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "stamping/copier.h"
#include "stamping/page_attrs.h"
#include "stamping/reader/reader_document.h"
#include "stamping/reader/serializer.h"

using stamping::Failure;
using stamping::ObjectRef;
using stamping::ObjectSerializer;
using stamping::ReaderDocument;
using stamping::ReaderObject;

namespace {

void set_progress(int* progress, int value) {
    if (progress) *progress = value;
}

// Strings of an encrypted update are encrypted for the object that holds them
// and written as hex; otherwise they are written as plain literals.
ObjectSerializer object_serializer(GenHandle* h, const ReaderDocument& doc, ObjectRef owner) {
    stamping::SerializeOptions options;
    options.owner = owner;
    if (h->security.crypt_mode != CRYPT_NONE) {
        options.writeString = [h](std::string_view bytes, ObjectRef o, std::string& out) {
            std::string sealed = sec_encrypt_string(h, bytes.data(), bytes.size(), o.num, o.gen);
            stamping::appendPdfHexString(sealed, out);
        };
    }
    return ObjectSerializer(doc, std::move(options));
}

std::string object_header(GenHandle* h, ObjectRef ref) {
    return out_format(h, "%ld %d obj ", int64_t(ref.num), ref.gen);
}

// An input object as complete object text, read through the reader, so that
// objects in object streams and encrypted strings are handled alike. Streams
// are refused: their data is not part of the text. The objects read here are
// merged into and kept by the update, which reads each once: the reader does
// not store them.
bool read_input_object(GenHandle* h, const ReaderDocument& doc, int64_t objnum, std::string* text) {
    if (objnum <= 0 || objnum > doc.highestObjectNumber()) return false;
    stamping::XrefEntry entry = doc.xrefEntry(int(objnum));
    if (entry.type == stamping::XrefEntryType::free) return false;
    ObjectRef ref{int(objnum), entry.type == stamping::XrefEntryType::uncompressed ? entry.gen : 0};
    ReaderObject object = doc.fetchWithoutStoring(ref);
    if (object.isNone() || object.isStream()) return false;
    *text = object_header(h, ref) + object_serializer(h, doc, ref).text(object) + "endobj ";
    return true;
}

// Only the objects the table lists are visited: a damaged or hostile /Size
// may claim millions of entries that hold nothing. Progress 17 as they begin,
// 18 from halfway on.
void register_input_objects(GenHandle* h, const ReaderDocument& doc, int* progress) {
    const std::vector<int>& listed = doc.listedObjectNumbers();
    set_progress(progress, 17);
    for (size_t k = 0; k < listed.size(); k++) {
        stamping::XrefEntry entry = doc.xrefEntry(listed[k]);
        if (entry.type == stamping::XrefEntryType::uncompressed)
            wr_register_object(h, listed[k], entry.offset, entry.gen, 0);
        if (k == listed.size() / 2) set_progress(progress, 18);
    }
    set_progress(progress, 18);
}

// The input's highest object number, from the objects the reader has: the
// highest number listed in use, or freed after use (a freed number is not
// taken again). The trailer's /Size is not trusted: a damaged or hostile one
// would push the new numbers beyond what readers take.
int64_t input_highest_objnum(const ReaderDocument& doc) {
    const std::vector<int>& listed = doc.listedObjectNumbers();
    return listed.empty() ? 0 : listed.back();
}

// An encrypted input's update is encrypted under the input's own file key and
// method; false when that key cannot serve the method.
bool take_encryption(GenHandle* h, const ReaderDocument& doc) {
    const stamping::EncryptionFacts& facts = doc.encryption();
    h->security.encrypt_objnum = facts.encryptObjnum;
    // A dictionary held in the trailer itself is repeated in the update's trailer.
    if (facts.hasEncryptDict && facts.encryptObjnum == 0) {
        if (!facts.dictionary.isDict()) return false;
        h->security.encrypt_text = ovl_encrypt_dict_text(doc);
    }
    if (!facts.encrypted) return true;
    int method = CRYPT_RC4;
    if (facts.method == stamping::CryptMethod::aesV2) method = CRYPT_AESV2;
    if (facts.method == stamping::CryptMethod::aesV3) method = CRYPT_AESV3;
    const auto* key = reinterpret_cast<const uint8_t*>(facts.fileKey.data());
    return sec_use_input_key(h, method, key, int(facts.fileKey.size()), 0, facts.encryptObjnum);
}

// The trailer's identifiers are kept byte for byte; an input without /ID gets none.
void take_file_ids(GenHandle* h, const ReaderDocument& doc) {
    stamping::FileIds ids = doc.fileIds();
    if (!ids.first) return;
    h->security.file_id_raw[0] = *ids.first;
    h->security.file_id_raw[1] = ids.second.value_or(*ids.first);
    for (int k = 0; k < 2; k++)
        memcpy(h->security.file_id[k], h->security.file_id_raw[k].data(),
               std::min<size_t>(16, h->security.file_id_raw[k].size()));
    h->security.file_id_set = true;
    h->security.file_id_is_input = true;
}

// The trailer's keys of the input's own application are repeated in the
// update's trailer, which readers take in place of the input's: what they
// refer to stays where it is.
void take_private_trailer_entries(GenHandle* h, const ReaderDocument& doc) {
    const ObjectSerializer serializer(doc);
    for (const stamping::DictEntry& entry : ovl_private_trailer_entries(doc))
        serializer.appendEntry(entry, h->trailer_extra);
}

bool take_catalog(GenHandle* h, const ReaderDocument& doc) {
    ObjectRef root = doc.catalogRef();
    ReaderObject catalog = doc.fetch(root);
    if (root.num < 1 || !catalog.isDict()) return false;
    h->update.root_objnum = root.num;
    h->update.catalog_text = object_header(h, root) + object_serializer(h, doc, root).text(catalog) + "endobj ";
    return true;
}

// Page i of the input as a number relative to objnum_base, with its leaf in
// the update's page tree taken in page order. Progress 19 as they begin, 20
// from halfway on.
bool take_pages(GenHandle* h, const ReaderDocument& doc, int* progress) {
    set_progress(progress, 19);
    int count = doc.pageCount();
    for (int i = 1; i <= count; i++) {
        std::optional<stamping::PageInfo> page = doc.page(i);
        if (!page) return false;
        // A page written inside /Kids has no number of its own: it would become
        // a new object, which only the rewrite path writes (the update refuses it).
        h->tables.page_objnums.push_back(page->ref.num >= 1 ? page->ref.num - h->update.objnum_base : wr_new_object(h));
        wr_next_page_leaf(h);
        if (i == count / 2) set_progress(progress, 20);
    }
    set_progress(progress, 20);
    h->tables.page_count = h->update.in_page_count = count;
    return true;
}

void discard_update(GenHandle* h) {
    sec_wipe(h);
    wr_free_tables(h);
    h->scope_depth = 0;
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

// A content stream that only wraps the page's content, before or after it.
// Each text is written once and serves every page that takes it.
void add_wrapper_stream(GenHandle* h, const std::string& text, int layer) {
    auto known = h->update.wrap_streams.find(text);
    if (known != h->update.wrap_streams.end()) {
        h->page.page_streams.push_back(known->second);
        h->page.stream_layers.push_back(layer);
        return;
    }
    wr_begin_content_stream(h);
    h->page.stream_layers.back() = layer;
    out_write(h, text.data(), text.size());
    wr_end_content_stream(h);
    h->update.wrap_streams.emplace(text, h->page.page_streams.back());
}

// The operator text op repeated count times.
std::string repeated(const char* op, int64_t count) {
    std::string text;
    text.reserve(size_t(count) * 2);
    for (int64_t k = 0; k < count; k++) text += op;
    return text;
}

// The update starts on a line of its own, also after an input whose last line
// has no line end ("%%EOF" would otherwise turn its first line into a comment).
void separate_from_input(GenHandle* h) {
    if (wr_update_is_empty(h) && !h->update.input_ends_line) out_putc(h, '\r');
}

void reset_page_state(GenHandle* h, int i) {
    h->page.page_streams.clear();
    h->page.stream_layers.clear();
    h->page.content_state = 0;
    h->page.procset = 0;
    h->page.thumb_objnum = -1;
    h->draw.gstate_level = 0;
    for (int k = 0; k < 4; k++)
        h->page.crop_box[k] = h->page.bleed_box[k] = h->page.trim_box[k] = h->page.art_box[k] = 0;
    h->page.current_page = i;
    gen_set_scope(h, SCOPE_PAGE);
    annot_clear_page_list(h);
    text_init_level(h);
    gs_init_level(h);
    color_init_level(h);
}

// "num gen R " at the end of out.
void append_ref(std::string& out, int64_t num, int gen) {
    char text[48];
    char* end = std::to_chars(text, text + 20, num).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + 20, gen).ptr;
    memcpy(end, " R ", 3);
    out.append(text, size_t(end + 3 - text));
}

// An entry of a page dictionary written anew: its new value as PDF text, or
// none (dropped) to leave the entry out.
struct PageEntry {
    std::string_view key;  // held by the caller
    std::string value;
    bool dropped = false;
    bool held = false;  // the page holds the entry
};

// Appends the page dictionary with the entries set: an entry the page holds
// keeps its place, "/Key value " with one blank after the value's text; one it
// lacks comes right after "<<", the last set first; a dropped entry leaves
// only its blank. The other entries are written as the page holds them.
void append_page_dict(const ReaderObject& page, const ObjectSerializer& serializer, std::vector<PageEntry>& set,
                      std::string& out) {
    const std::vector<stamping::DictEntry>& entries = page.entries();
    for (PageEntry& e : set)
        for (const stamping::DictEntry& entry : entries)
            if (entry.key == e.key && !entry.value.isNone()) e.held = true;
    out += "<<";
    for (auto e = set.rbegin(); e != set.rend(); ++e) {
        if (e->held || e->dropped) continue;
        stamping::appendPdfName(e->key, out);
        out += e->value;
        out += ' ';
    }
    out += ' ';
    for (const stamping::DictEntry& entry : entries) {
        if (entry.value.isNone()) continue;
        auto e = std::find_if(set.begin(), set.end(), [&](const PageEntry& p) { return p.key == entry.key; });
        if (e == set.end()) {
            serializer.appendEntry(entry, out);
        } else if (e->dropped) {
            out += ' ';
        } else {
            stamping::appendPdfName(entry.key, out);
            out += e->value;
            out += ' ';
        }
    }
    out += ">> ";
}

// Boxes and rotation as the reader resolved them, from the page or the input's
// page tree. The page is hung below a leaf of the update's tree, which carries
// none, so a page written anew gets them itself where its own entries do not
// give them.
void set_page_attrs(const std::vector<stamping::DictEntry>& attrs, const ObjectSerializer& serializer,
                    std::vector<PageEntry>& set) {
    for (const stamping::DictEntry& attr : attrs) {
        if (attr.value.isNone())
            set.push_back(PageEntry{attr.key, std::string(), true});
        else
            set.push_back(PageEntry{attr.key, serializer.text(attr.value)});
    }
}

void set_parent(GenHandle* h, std::vector<PageEntry>& set, int i) {
    std::string parent;
    append_ref(parent, h->update.objnum_base + h->tables.tree_leaves[size_t(i - 1) / 10], 0);
    parent.pop_back();
    set.push_back(PageEntry{"Parent", std::move(parent)});
}

// Writes a new version of an input page object under its own number and
// generation; `object` holds the text up to the end of its dictionary.
void write_page_object(GenHandle* h, ObjectRef ref, std::string& object) {
    object += "endobj ";
    wr_start_object_line(h);
    if (wr_register_object(h, ref.num, out_tell(h), ref.gen, 1) == 0) return;
    out_write(h, object.data(), object.size());
}

std::string page_object_start(ObjectRef ref) {
    std::string object;
    object.reserve(512);
    append_ref(object, ref.num, ref.gen);
    object.resize(object.size() - 2);
    object += "obj ";
    return object;
}

// A page that was not overlaid but inherits attributes is written again with
// them and with its new leaf as /Parent: readers that walk the tree from its
// root would otherwise lose them.
void reparent_page(GenHandle* h, const ReaderDocument& doc, int i) {
    std::optional<stamping::PageInfo> info = doc.page(i);
    if (!info || info->ref.num < 1) return;
    ReaderObject page = doc.pageDict(i);
    if (!page.isDict()) return;
    ReaderObject inherited =
        stamping::takesPageAttribute(doc, "Resources", page.find("Resources")) ? ReaderObject() : doc.pageResources(i);
    const std::vector<stamping::DictEntry> attrs = stamping::pageAttrsToWrite(page, *info);
    if (attrs.empty() && !inherited.isDict()) return;
    ObjectSerializer serializer = object_serializer(h, doc, info->ref);
    std::vector<PageEntry> set;
    set.reserve(attrs.size() + 2);
    set_page_attrs(attrs, serializer, set);
    if (inherited.isDict()) set.push_back(PageEntry{"Resources", serializer.text(inherited)});
    set_parent(h, set, i);
    std::string object = page_object_start(info->ref);
    append_page_dict(page, serializer, set, object);
    write_page_object(h, info->ref, object);
}

void reparent_other_pages(GenHandle* h, const ReaderDocument& doc) {
    std::unordered_set<int64_t> overlaid(h->update.rewritten.begin(), h->update.rewritten.end());
    for (int i = 1; i <= h->update.in_page_count; i++) {
        std::optional<stamping::PageInfo> info = doc.page(i);
        // A page object the tree lists again was written at its first place.
        if (info && overlaid.insert(info->ref.num).second) reparent_page(h, doc, i);
    }
}

// Whether the input has the object a reference names: listed as in use under
// that generation.
bool input_has(const ReaderDocument& doc, int64_t num, int gen) {
    if (num < 1 || num > doc.highestObjectNumber()) return false;
    stamping::XrefEntry entry = doc.xrefEntry(int(num));
    if (entry.type == stamping::XrefEntryType::free) return false;
    return entry.type == stamping::XrefEntryType::compressed ? gen == 0 : entry.gen == gen;
}

// Calls take with each reference of the page's /Contents value (one
// reference or an array of them) in order.
template <typename Take> void for_each_content_ref(const ReaderDocument& doc, const ReaderObject& page, Take take) {
    const ReaderObject* contents = page.find("Contents");
    if (!contents) return;
    // A reference to an array stands for the array.
    ReaderObject array = contents->isRef() ? doc.resolve(*contents) : ReaderObject();
    if (array.isArray()) contents = &array;
    if (!contents->isArray()) {
        if (contents->isRef()) take(contents->ref());
        return;
    }
    for (const ReaderObject& item : contents->items())
        if (item.isRef()) take(item.ref());
}

// The page's own content streams, from its /Contents value (one reference or an
// array of them), each written from its number and generation. A reference to
// an object the input does not have (freed by an update, or never there), or
// to one that reads as no stream (null, a dictionary, a number: poppler draws
// nothing of a page whose content array holds one, stamps included), names
// no content and is dropped. (A stream that only other readers read takes
// the rewrite path, whose copy makes it one the reader reads.)
std::vector<ObjectRef> own_content_streams(const ReaderDocument& doc, const ReaderObject& page) {
    std::vector<ObjectRef> streams;
    for_each_content_ref(doc, page, [&](ObjectRef ref) {
        if (ref.gen < 0 || ref.gen > 65535 || !input_has(doc, ref.num, ref.gen) || !doc.readsAsStream(ref)) return;
        streams.push_back(ref);
    });
    return streams;
}

// A page that gets new annotations while its /Annots refers to an array
// object gets an array of its own, the object's entries written in place: the
// object may be shared by other pages, whose annotations stay as they are.
// One annotation given in place of the array (a dictionary, or a reference to
// one) becomes an array holding it, links or not: poppler drops the whole
// page of an /Annots that is a dictionary, stamps included.
void set_own_annots(GenHandle* h, const ReaderDocument& doc, const ReaderObject& page,
                    const ObjectSerializer& serializer, std::vector<PageEntry>& set) {
    const ReaderObject* annots = page.find("Annots");
    if (!annots) return;
    ReaderObject value = annots->isRef() ? doc.resolve(*annots) : *annots;
    if (value.isDict()) {
        set.push_back(PageEntry{"Annots", "[ " + serializer.text(*annots) + "]"});
    } else if (!h->page.page_annots.empty() && annots->isRef() && value.isArray()) {
        set.push_back(PageEntry{"Annots", serializer.text(value)});
    }
}

// /Contents becomes: the streams marked for underneath (the "q " stream first),
// the page's own content, then the streams on top (the "Q " stream first).
void set_contents(GenHandle* h, const ReaderDocument& doc, const ReaderObject& page, std::vector<PageEntry>& set) {
    std::string contents;
    contents.reserve(64);
    contents += "[ ";
    for (size_t k = 0; k < h->page.page_streams.size(); k++)
        if (h->page.stream_layers[k] != 0) append_ref(contents, h->update.objnum_base + h->page.page_streams[k], 0);
    for (ObjectRef ref : own_content_streams(doc, page)) append_ref(contents, ref.num, ref.gen);
    for (size_t k = 0; k < h->page.page_streams.size(); k++)
        if (h->page.stream_layers[k] == 0) append_ref(contents, h->update.objnum_base + h->page.page_streams[k], 0);
    contents += ']';
    set.push_back(PageEntry{"Contents", std::move(contents)});
}

// The resources with the page's procedure sets and fonts merged in one pass
// over their entries, for resources whose /ProcSet is an array or missing and
// whose /Font is a dictionary or missing, as most are: the text is the one the
// merges of wr_merge_procset and font_merge_page_resources leave. False,
// appending nothing, for other resources.
bool append_merged_resources(GenHandle* h, const ReaderObject& resources, const ObjectSerializer& serializer,
                             std::string& out) {
    const ReaderObject* procset = nullptr;
    const ReaderObject* fonts = nullptr;
    for (const stamping::DictEntry& e : resources.entries()) {
        if (e.value.isNone()) continue;
        const std::string_view key = e.key;
        if (key == "ProcSet" && !procset) {
            if (!e.value.isArray()) return false;
            procset = &e.value;
        } else if (key == "Font" && !fonts) {
            if (!e.value.isDict()) return false;
            fonts = &e.value;
        }
    }
    const std::vector<int> used = font_take_page_fonts(h);
    // Entries the resources lack come first: /Font, then /ProcSet.
    out += "<<";
    if (!used.empty() && !fonts) out += font_new_resources_key(h, used);
    if (!procset) {
        out += "/ProcSet[/PDF ";
        out += wr_procset_names(h, 0);
        out += "] ";
    }
    out += ' ';
    for (const stamping::DictEntry& e : resources.entries()) {
        if (e.value.isNone()) continue;
        serializer.appendEntry(e, out);
        if (&e.value == procset) {
            int held = 0;
            for (const ReaderObject& item : procset->items())
                if (item.isName()) held |= wr_procset_bit(item.text());
            // The names go before the array's closing "] ".
            out.resize(out.size() - 2);
            out += wr_procset_names(h, held);
            out += "] ";
        } else if (&e.value == fonts && !used.empty()) {
            // The entries go before the dictionary's closing ">> ".
            out.resize(out.size() - 3);
            for (int index : used) {
                const ReaderObject* named = fonts->find(std::string_view(font_resource_name(h, index)).substr(1));
                if (!named || named->isNone()) font_append_resource_entry(h, index, out);
            }
            out += ">> ";
        }
    }
    out += ">> ";
    return true;
}

// The resources the page uses (its own or inherited, as the reader resolved
// them when it listed the pages), as one dictionary of its own with the page's
// new resources merged: a shared resources object of the input stays
// unchanged, this page gets a merged copy.
std::string page_resources(GenHandle* h, const ReaderDocument& doc, int i, const ObjectSerializer& serializer) {
    ReaderObject resources = doc.pageResources(i);
    std::string text;
    text.reserve(256);
    if (!resources.isDict() || !append_merged_resources(h, resources, serializer, text)) {
        text = resources.isDict() ? serializer.text(resources) : std::string("<< >> ");
        wr_merge_procset(h, text);
        font_merge_page_resources(h, text);
    }
    color_merge_page_resources(h, text);
    pattern_merge_page_resources(h, text);
    image_merge_page_xobjects(h, text);
    return text;
}

// Kids of a leaf are pages (relative numbers up to 0: pages of the input, which
// keep their generation); kids of other nodes are new nodes.
void write_pages_node(GenHandle* h, int64_t node, int64_t parent, const int64_t* kids, int nkids, int64_t count) {
    wr_begin_object(h, node);
    out_puts(h, " <<");
    if (parent != -1) out_printf(h, "/Parent %ld 0 R ", h->update.objnum_base + parent);
    out_puts(h, "/Type /Pages ");
    out_puts(h, "/Kids[");
    for (int k = 0; k < nkids; k++) {
        int64_t kid = h->update.objnum_base + kids[k];
        out_printf(h, "%ld %d R ", kid, kids[k] <= 0 ? wr_input_gen(h, kid) : 0);
    }
    out_puts(h, "]");
    out_printf(h, "/Count %ld ", count);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

// One leaf of the update's page tree: its number and its pages in order
// (relative numbers, as in page_objnums).
struct PageLeaf {
    int64_t leaf = 0;
    std::vector<int64_t> pages;
};

// The pages in order, grouped into leaves. Page k of the input stays in leaf
// (k - 1) / 10, which it was given when the update was opened, so that every
// page already written with its /Parent keeps it. A page inserted among the
// pages of one leaf joins that leaf; inserted pages between two leaves (or
// before the first, or after the last) fill the leaf before them up to ten
// pages and then new leaves of ten.
std::vector<PageLeaf> group_page_leaves(GenHandle* h) {
    std::vector<PageLeaf> leaves;
    size_t input_seen = 0;
    size_t spare = (size_t(h->update.in_page_count) + 9) / 10;
    for (int i = 1; i <= h->tables.page_count; i++) {
        const int64_t page = h->tables.page_objnums[size_t(i)];
        if (page <= 0) {
            const int64_t leaf = h->tables.tree_leaves[input_seen++ / 10];
            if (leaves.empty() || leaves.back().leaf != leaf) leaves.push_back({leaf, {}});
        } else {
            const bool inside_leaf = input_seen % 10 != 0 && input_seen < size_t(h->update.in_page_count);
            if (leaves.empty() || (!inside_leaf && leaves.back().pages.size() >= 10)) {
                // The leaves taken for pages beyond the input's serve first.
                int64_t leaf = spare < h->tables.tree_leaves.size() ? h->tables.tree_leaves[spare++] : wr_new_object(h);
                leaves.push_back({leaf, {}});
            }
        }
        leaves.back().pages.push_back(page);
    }
    return leaves;
}

// An inserted page was kept back with a provisional /Parent; it gets its leaf.
void set_inserted_parents(GenHandle* h, const std::vector<PageLeaf>& leaves) {
    std::unordered_map<int64_t, int64_t> parent_of;
    for (const PageLeaf& l : leaves)
        for (int64_t page : l.pages)
            if (page > 0) parent_of[h->update.objnum_base + page] = l.leaf;
    for (DeferredObject& d : h->tables.deferred_pages) {
        auto found = parent_of.find(d.objnum);
        size_t dict = sc_dict_start(d.text);
        ScDictEntry e;
        if (found == parent_of.end() || dict == SC_NPOS || !sc_dict_find(d.text, dict, "/Parent", &e)) continue;
        d.text.replace(e.value_begin, e.value_end - e.value_begin,
                       out_format(h, "%ld 0 R", h->update.objnum_base + found->second));
    }
}

// A balanced tree of at most ten kids per node over the leaves; inner nodes are
// numbered here. Returns the subtree's root.
int64_t build_page_tree(GenHandle* h, int64_t parent, const PageLeaf* leaves, size_t count) {
    if (count == 1) {
        const std::vector<int64_t>& pages = leaves[0].pages;
        write_pages_node(h, leaves[0].leaf, parent, pages.data(), int(pages.size()), int64_t(pages.size()));
        return leaves[0].leaf;
    }
    int64_t node = wr_new_object(h);
    size_t part = 1;
    while (part * 10 < count) part *= 10;
    int64_t kids[10];
    int nkids = 0;
    int64_t pages = 0;
    for (size_t done = 0; done < count; done += part) {
        size_t n = std::min(part, count - done);
        kids[nkids++] = build_page_tree(h, node, leaves + done, n);
        for (size_t k = done; k < done + n; k++) pages += int64_t(leaves[k].pages.size());
    }
    write_pages_node(h, node, parent, kids, nkids, pages);
    return node;
}

// The input's Info object, which the update writes anew under its number; 0,
// for a new number, when a damaged file's /Info names a stream (a page's
// content), which the update must keep as it is.
int64_t own_info_object(const ReaderDocument& doc) {
    const ObjectRef ref = doc.infoRef();
    if (ref.num <= 0 || doc.objectKind(ref) == ReaderDocument::ObjectKind::stream) return 0;
    return ref.num;
}

// The entries of the input's Info dictionary, for the update's Info object:
// strings as their bytes, other values as PDF text. The object keeps the
// input's number, or takes the next new number when the input's Info is held
// in the trailer itself; nested strings are encrypted for that object.
void keep_input_info(GenHandle* h, const ReaderDocument& doc) {
    ReaderObject info = doc.infoDict();
    if (!info.isDict()) return;
    ObjectRef owner = h->update.info_ref != 0 ? ObjectRef{int(h->update.info_ref), wr_input_gen(h, h->update.info_ref)}
                                              : ObjectRef{int(h->update.objnum_base + h->tables.obj_last + 1), 0};
    ObjectSerializer serializer = object_serializer(h, doc, owner);
    std::vector<InfoInputEntry> entries;
    for (const stamping::DictEntry& e : info.entries()) {
        if (e.value.isString()) {
            entries.push_back(InfoInputEntry{e.key, true, e.value.text()});
            continue;
        }
        std::string text = serializer.text(e.value);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty()) entries.push_back(InfoInputEntry{e.key, false, text});
    }
    info_keep_input(h, std::move(entries));
}

}  // namespace

std::string ovl_encrypt_dict_text(const ReaderDocument& doc) {
    stamping::SerializeOptions options;
    options.writeString = [](std::string_view bytes, stamping::ObjectRef, std::string& out) {
        stamping::appendPdfHexString(bytes, out);
    };
    return ObjectSerializer(doc, std::move(options)).text(doc.encryption().dictionary);
}

Failure ovl_encryption_refusal(const ReaderDocument& doc) {
    const stamping::EncryptionFacts& facts = doc.encryption();
    if (!facts.namesEncrypt) return Failure();
    // A reader that could not use the file's security handler opens it as if
    // nothing were encrypted: what it reads is not what the file holds, and
    // what would be written in clear is not what readers decrypt.
    const bool keyed = facts.encrypted && facts.standardFilter && facts.method != stamping::CryptMethod::none &&
                       !facts.fileKey.empty();
    const bool identity = !facts.encrypted && facts.hasEncryptDict && facts.standardFilter && facts.identityFilters;
    if (keyed || identity) return Failure();
    return Failure::because("the file has encryption that cannot be kept");
}

Failure ovl_update_refusal(const ReaderDocument& doc) {
    if (!doc.isOpen()) return Failure::because("the file is not open");
    if (doc.xrefReconstructed()) return Failure::because("the cross-reference table is damaged");
    if (doc.oldestXrefIsStream()) return Failure::because("the file uses cross-reference streams");
    if (doc.hasDirectPages()) return Failure::because("a page is not an object of its own");
    if (Failure refusal = ovl_page_list_refusal(doc); refusal.failed()) return refusal;
    if (!doc.lastStartxref()) return Failure::because("the file has no startxref");
    if (Failure encryption = ovl_encryption_refusal(doc); encryption.failed()) return encryption;
    if (input_highest_objnum(doc) >= OVL_MAX_OBJNUM)
        return Failure::because("the file's object numbers reach " + std::to_string(OVL_MAX_OBJNUM) +
                                ", the highest readers take: an update has no number left");
    return Failure();
}

std::vector<ObjectRef> ovl_page_content_streams(const ReaderDocument& doc, int i) {
    const ReaderObject page = doc.pageDict(i);
    return page.isDict() ? own_content_streams(doc, page) : std::vector<ObjectRef>();
}

ObjectRef ovl_unreadable_content(const ReaderDocument& doc, int i) {
    const ReaderObject page = doc.pageDict(i);
    ObjectRef found;
    if (!page.isDict()) return found;
    for_each_content_ref(doc, page, [&](ObjectRef ref) {
        if (found.num == 0 && doc.isUnreadableContent(ref)) found = ref;
    });
    return found;
}

Failure ovl_content_refusal(const stamping::ContentFacts& content) {
    switch (content.open) {
    case stamping::ContentOpen::inlineImage: return Failure::because("its content ends inside an inline image");
    case stamping::ContentOpen::tooDeep:
        return Failure::because("its content ends inside strings or arrays nested too deep to close");
    default: break;
    }
    if (content.paintsAfterUnmatchedRestore)
        return Failure::because("its content restores a graphics state it did not save and draws after that, which "
                                "readers show differently");
    if (content.unmatchedRestores > OVL_MAX_WRAP_SAVES ||
        content.unmatchedRestores + content.balance > OVL_MAX_WRAP_SAVES)
        return Failure::because("its content leaves too many graphics states saved or restored");
    return Failure();
}

Failure ovl_page_list_refusal(const ReaderDocument& doc) {
    if (int page = doc.firstForeignPage())
        return Failure::because("the page tree lists an object that is not a page as page " + std::to_string(page));
    return Failure();
}

bool ovl_page_written(const ReaderDocument& doc, const GenHandle* h, int i) {
    std::optional<stamping::PageInfo> info = doc.page(i);
    return info && wr_input_object_written(h, info->ref.num);
}

namespace {

// Fills the handle for an update written into `file` (which the handle
// buffers) from `length` on, the input's length. The file is closed and the
// handle deleted when the input lacks what an update needs.
GenHandle* start_update(GenHandle* h, const ReaderDocument& doc, FILE* file, const std::string& name, int64_t length,
                        int* progress) {
    if (!h || length <= 0) {
        fclose(file);
        gen_delete(h);
        return nullptr;
    }
    gen_init_document(h);
    wr_open_update(h, file, name.c_str(), length, doc.headerOffset());
    // Taken from the input itself: a file the update goes into need not hold
    // the input's bytes yet.
    std::optional<unsigned char> last = doc.lastByte();
    h->update.input_ends_line = !last || *last == '\n' || *last == '\r';
    register_input_objects(h, doc, progress);
    h->update.objnum_base = input_highest_objnum(doc);
    bool keyed = take_encryption(h, doc);
    h->update.info_ref = h->info.info_objnum = own_info_object(doc);
    take_file_ids(h, doc);
    take_private_trailer_entries(h, doc);
    h->update.prev_xref = doc.lastStartxref().value_or(0);
    if (!keyed || !take_catalog(h, doc) || !take_pages(h, doc, progress)) {
        discard_update(h);
        return nullptr;
    }
    h->update.read_input_object = [h, &doc](int64_t objnum, std::string* text) {
        return read_input_object(h, doc, objnum, text);
    };
    h->update.modified = false;
    return h;
}

// The file the update goes into cannot be opened (the system's reason), or
// the input lacks what an update needs.
const char kCannotOpenUpdate[] = "the file cannot be opened for the update";

stamping::Result<GenHandle*> opened_update(GenHandle* h) {
    if (!h) return Failure::because(kCannotOpenUpdate);
    return h;
}

stamping::Result<GenHandle*> unopened_update(int error) {
    if (error == 0) return Failure::because(kCannotOpenUpdate);
    return Failure::because(std::strerror(error)).within(kCannotOpenUpdate);
}

// How the output failed, as the handle tells: by the generator's fault, by
// a write that failed, or by the first reason reported since it was cleared.
Failure output_failure(const GenHandle* h) {
    if (!h->failure.fault.empty()) return Failure::because(h->failure.fault);
    const std::string cause = gen_failure_reason(h);
    if (!cause.empty()) return Failure::writing(cause);
    return Failure::because(gen_error_reason(h));
}

}  // namespace

stamping::Result<GenHandle*> ovl_open_update(const ReaderDocument& doc, int* progress) {
    if (!doc.isOpen()) return Failure::because(kCannotOpenUpdate);
    FILE* file = fopen(doc.path().c_str(), "r+b");
    if (!file) return unopened_update(errno);
    GenHandle* h = gen_new();
    if (h) wr_buffer_file(h, file);
    off_t length = h && fseeko(file, 0, SEEK_END) == 0 ? ftello(file) : -1;
    return opened_update(start_update(h, doc, file, doc.path(), int64_t(length), progress));
}

stamping::Result<GenHandle*> ovl_open_update_into(const ReaderDocument& doc, int fd, const std::string& name,
                                                  int64_t length, int* progress) {
    if (!doc.isOpen() || fd < 0) return Failure::because(kCannotOpenUpdate);
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* file = own >= 0 ? fdopen(own, "r+b") : nullptr;
    if (!file) {
        const int error = errno;
        if (own >= 0) close(own);
        return unopened_update(error);
    }
    GenHandle* h = gen_new();
    if (h) wr_buffer_file(h, file);
    return opened_update(start_update(h, doc, file, name, length, progress));
}

Failure ovl_begin_page(const ReaderDocument& doc, GenHandle* h, int i,
                       const std::optional<stamping::ContentFacts>& content) {
    if (!gen_check(h, SCOPE_DOCUMENT)) return output_failure(h);
    std::optional<stamping::PageInfo> page = doc.page(i);
    if (!page) return output_failure(h);
    const stamping::PageBox& box = page->hasCropBox ? page->cropBox : page->mediaBox;
    h->page.place_x0 = std::trunc(box.x1);
    h->page.place_y0 = std::trunc(box.y1);
    h->page.place_width = std::trunc(box.width());
    h->page.place_height = std::trunc(box.height());
    h->page.page_width = box.width();
    h->page.page_height = box.height();
    h->page.page_rotation = page->rotation;
    separate_from_input(h);
    reset_page_state(h, i);
    if (!content) return Failure();
    // The content runs inside saves enough for every restore it makes beyond
    // its own saves; after it, what it left open is closed and every save
    // still open is restored, so that what follows is drawn in the state the
    // page began with.
    const int64_t saves = 1 + content->unmatchedRestores;
    add_wrapper_stream(h, repeated("q ", saves), 1);
    add_wrapper_stream(h, content->closers + repeated("Q ", saves + content->balance), 0);
    return Failure();
}

void ovl_begin_new_page(GenHandle* h, double width, double height, int insert_at) {
    if (!gen_check(h, SCOPE_DOCUMENT)) return;
    separate_from_input(h);
    gen_begin_page(h, width, height, insert_at);
}

namespace {

// The end of a page that cannot be written: its annotations are dropped.
Failure abandon_page(GenHandle* h) {
    annot_free_page_list(h);
    gen_set_scope(h, SCOPE_DOCUMENT);
    return output_failure(h);
}

}  // namespace

Failure ovl_end_page(const ReaderDocument& doc, GenHandle* h, int i) {
    if (!gen_check(h, SCOPE_PAGE)) return output_failure(h);
    text_init_level(h);
    color_init_level(h);
    wr_end_content_stream(h);
    std::optional<stamping::PageInfo> info = doc.page(i);
    if (!info || info->ref.num < 1) return abandon_page(h);
    ReaderObject page = doc.pageDict(i);
    if (!page.isDict()) return abandon_page(h);
    ObjectSerializer serializer = object_serializer(h, doc, info->ref);
    // The entries set name their keys in attrs.
    const std::vector<stamping::DictEntry> attrs = stamping::pageAttrsToWrite(page, *info);
    std::vector<PageEntry> set;
    set.reserve(attrs.size() + 3);
    set_page_attrs(attrs, serializer, set);
    set_contents(h, doc, page, set);
    set_own_annots(h, doc, page, serializer, set);
    set.push_back(PageEntry{"Resources", page_resources(h, doc, i, serializer)});
    set_parent(h, set, i);
    std::string object = page_object_start(info->ref);
    append_page_dict(page, serializer, set, object);
    annot_merge_page_annots(h, object);
    write_page_object(h, info->ref, object);
    annot_write_page_annots(h);
    annot_free_page_list(h);
    gen_set_scope(h, SCOPE_DOCUMENT);
    if (h->flush_policy & 0x01) out_flush(h);
    return gen_failed(h) ? output_failure(h) : Failure();
}

void ovl_write_update(GenHandle* h, const ReaderDocument& doc) {
    separate_from_input(h);
    font_write_all(h);
    color_write_spaces(h);
    reparent_other_pages(h, doc);
    int64_t root = 0;
    if (h->tables.page_count >= 1) {
        std::vector<PageLeaf> leaves = group_page_leaves(h);
        set_inserted_parents(h, leaves);
        // The inserted pages, kept back until their leaves were known.
        wr_write_deferred(h);
        root = build_page_tree(h, -1, leaves.data(), leaves.size());
    }
    keep_input_info(h, doc);
    wr_start_object_line(h);
    int64_t info_offset = out_tell(h);
    info_write_dict_update(h);
    int64_t root_offset = 0;
    if (root >= 1) {
        wr_start_object_line(h);
        root_offset = out_tell(h);
        wr_rewrite_catalog(h, h->update.objnum_base + root);
    }
    wr_finish_update(h, info_offset, root_offset);
}

Failure ovl_close_update(GenHandle* h, const ReaderDocument& doc) {
    if (!gen_valid(h)) return Failure::because("");
    // A page left open would lose its content stream: the update is not whole.
    bool incomplete = gen_scope(h) != SCOPE_DOCUMENT;
    if (h->update.modified && !incomplete) ovl_write_update(h, doc);
    out_flush(h);
    sec_wipe(h);
    wr_free_tables(h);
    bool beyond = h->update.objnum_base + h->tables.obj_last > OVL_MAX_OBJNUM;
    Failure failure;
    if (beyond && !gen_failed(h))
        failure = Failure::because("the update needs object numbers above " + std::to_string(OVL_MAX_OBJNUM) +
                                   ", the highest readers take");
    else if (incomplete || beyond || gen_failed(h))
        failure = output_failure(h);
    h->scope_depth = 0;
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
    return failure;
}
