#include "stamping/copier.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "pdfgen/handle.h"
#include "pdfgen/info.h"
#include "pdfgen/output.h"
#include "pdfgen/security.h"
#include "pdfgen/writer.h"
#include "stamping/page_attrs.h"
#include "stamping/reader/reader_document.h"
#include "stamping/reader/serializer.h"

using stamping::DictEntry;
using stamping::ObjectRef;
using stamping::ReaderDocument;
using stamping::ReaderObject;

namespace {

// How many levels of /Parent are climbed for an inherited page attribute.
constexpr int kMaxTreeDepth = 256;

struct OptionalEntry {
    const char* key;
    bool CopierState::*option;
};
const OptionalEntry kOptionalCatalogEntries[] = {
    {"Outlines", &CopierState::copy_outlines},
    {"Threads", &CopierState::copy_threads},
    {"AcroForm", &CopierState::copy_acroform},
    {"Metadata", &CopierState::copy_metadata},
    {"ViewerPreferences", &CopierState::copy_viewerprefs},
    {"StructTreeRoot", &CopierState::copy_structtree},
};

// Strings and stream data are encrypted when the output has a file key. An
// output that takes over an input whose crypt filters are all Identity has
// crypt_mode set (for its /Encrypt entry) but no key.
bool copy_encrypts(const GenHandle* h) { return h->security.crypt_mode != CRYPT_NONE && h->security.key_length > 0; }

// Whether the reference names an object of the reader's table under that generation.
bool listed(const ReaderDocument& doc, ObjectRef ref) {
    if (ref.num < 1 || ref.num > doc.highestObjectNumber()) return false;
    const stamping::XrefEntry entry = doc.xrefEntry(ref.num);
    if (entry.type == stamping::XrefEntryType::uncompressed) return entry.gen == ref.gen;
    return entry.type == stamping::XrefEntryType::compressed && ref.gen == 0;
}

CopySource& current_source(GenHandle* h, const ReaderDocument& doc) {
    if (h->copier.source_index < 1 || size_t(h->copier.source_index) >= h->copier.sources.size())
        h->copier.source_index = ovl_register_source(h, doc.path(), 0);
    return h->copier.sources[size_t(h->copier.source_index)];
}

// A stream that an encrypted input keeps unencrypted: metadata left in clear,
// or a stream whose first filter is the Identity crypt filter.
bool left_in_clear(const ReaderDocument& doc, const ReaderObject& stream) {
    const stamping::EncryptionFacts& facts = doc.encryption();
    if (!facts.encrypted) return false;
    const ReaderObject* type = stream.find("Type");
    if (!facts.encryptMetadata && type && type->isName("Metadata")) return true;
    const ReaderObject* filter = stream.find("Filter");
    const ReaderObject* parms = stream.find("DecodeParms");
    const bool arrays = filter && filter->isArray();
    const ReaderObject* first = arrays ? (filter->items().empty() ? nullptr : &filter->items()[0]) : filter;
    if (!first || !first->isName("Crypt")) return false;
    const ReaderObject* firstParms =
        parms && parms->isArray() ? (parms->items().empty() ? nullptr : &parms->items()[0]) : parms;
    const ReaderObject* name = firstParms && firstParms->isDict() ? firstParms->find("Name") : nullptr;
    return !name || name->isName("Identity");
}

// A page of the page tree: pages are copied as pages only, each when it is
// imported. A page object outside the tree (a form's page template, a page
// only an annotation or action refers to) is an ordinary object. Readers take
// a dictionary without /Type in the tree as a page.
bool is_listed_page(const ReaderDocument& doc, ObjectRef ref, const ReaderObject& object) {
    if (!object.isDict()) return false;
    if (const ReaderObject* type = object.find("Type")) {
        if (!type->isName("Page")) return false;
    } else if (!object.find("Contents") && !object.find("MediaBox") && !object.find("Resources")) {
        return false;
    }
    return doc.pageNumberOf(ref) > 0;
}

// A node of the page tree reached from elsewhere than the tree (a damaged
// file naming one as a page's resources or as a font) is copied for what
// readers take from it there, without the keys that would bring the input's
// tree along: the copy has a page tree of its own.
ReaderObject without_tree_keys(const ReaderObject& node) {
    std::vector<DictEntry> entries;
    for (const DictEntry& entry : node.entries())
        if (entry.key != "Kids" && entry.key != "Parent" && entry.key != "Count") entries.push_back(entry);
    return ReaderObject::makeDict(std::move(entries));
}

bool has_type(const ReaderObject& object, const char* type) {
    const ReaderObject* value = object.isDict() ? object.find("Type") : nullptr;
    return value && value->isName(type);
}

// Whether a /Pages node belongs to the document's page tree: the catalog's
// root, a node whose /Parent chain leads there, or one listing a page of the
// document. A node outside it (a second tree of pages that are no pages of
// the document, as n-up tools leave behind for an outline's destinations) is
// copied whole, so that its pages stay listed by their parent: MuPDF refuses
// the whole outline when a destination's page is missing from its parent's
// /Kids.
bool in_page_tree(const ReaderDocument& doc, ObjectRef ref, const ReaderObject& node) {
    const ReaderObject kids = doc.lookup(node, "Kids");
    if (kids.isArray())
        for (const ReaderObject& kid : kids.items())
            if (kid.isRef() && doc.pageNumberOf(kid.ref()) > 0) return true;
    const ObjectRef root = doc.pageTreeRef();
    std::set<int> seen;
    ReaderObject level = node;
    for (int depth = 0; depth < kMaxTreeDepth && seen.insert(ref.num).second; depth++) {
        if (ref == root) return true;
        const ReaderObject* parent = level.isDict() ? level.find("Parent") : nullptr;
        if (!parent || !parent->isRef()) return false;
        ref = parent->ref();
        level = doc.fetch(ref);
    }
    return false;
}

// A page object outside the page tree keeps its /Parent only where the copy's
// parent lists it: a node of the tree loses its /Kids in the copy, and a
// parent that never listed the page makes MuPDF refuse destinations to it.
ReaderObject with_listing_parent(const ReaderDocument& doc, ObjectRef ref, const ReaderObject& page) {
    const ReaderObject* parent = page.find("Parent");
    if (!parent) return page;
    bool listed = false;
    if (parent->isRef()) {
        const ReaderObject node = doc.fetch(parent->ref());
        const ReaderObject kids = doc.lookup(node, "Kids");
        if (kids.isArray() && !(has_type(node, "Pages") && in_page_tree(doc, parent->ref(), node)))
            listed = std::any_of(kids.items().begin(), kids.items().end(),
                                 [ref](const ReaderObject& kid) { return kid.isRef() && kid.ref() == ref; });
    }
    if (listed) return page;
    std::vector<DictEntry> entries;
    for (const DictEntry& entry : page.entries())
        if (entry.key != "Parent") entries.push_back(entry);
    return ReaderObject::makeDict(std::move(entries));
}

// The value of an inheritable key at the nearest level above the page that
// holds one the reader takes, not followed.
ReaderObject inherited_value(const ReaderDocument& doc, const ReaderObject& page, const char* key) {
    ReaderObject level = doc.lookup(page, "Parent");
    for (int depth = 0; level.isDict() && depth < kMaxTreeDepth; depth++) {
        const ReaderObject* value = level.find(key);
        if (stamping::takesPageAttribute(doc, key, value)) return *value;
        level = doc.lookup(level, "Parent");
    }
    return ReaderObject();
}

// The streams of an array of content references.
ReaderObject content_streams(const ReaderDocument& doc, const std::vector<ReaderObject>& items) {
    std::vector<ReaderObject> streams;
    for (const ReaderObject& item : items)
        if (item.isRef() && doc.objectKind(item.ref()) == ReaderDocument::ObjectKind::stream) streams.push_back(item);
    return ReaderObject::makeArray(std::move(streams));
}

// A page's /Contents as the copy holds it: references to objects that the
// reader does not read as streams (which the copy would hold as null, or as
// what they are) are left out, as poppler draws nothing of a page whose
// content array holds one, the stamps included. None when nothing is left.
ReaderObject copied_contents(const ReaderDocument& doc, const ReaderObject& value) {
    if (value.isArray()) return content_streams(doc, value.items());
    if (!value.isRef()) return value;
    const ReaderObject target = doc.fetchWithoutStoring(value.ref());
    if (target.isStream()) return value;
    if (!target.isArray()) return ReaderObject();
    // An array object of streams only is copied as it stands.
    ReaderObject streams = content_streams(doc, target.items());
    return streams.items().size() == target.items().size() ? value : streams;
}

// Page i's dictionary as it is copied: without /Parent, with the boxes and
// rotation the reader resolved for it (see pageAttrsToWrite) and the
// resources it inherits, also in place of resources of its own that the
// reader passes over. Those keep the level's own value, often one dictionary
// shared by every page, when /Parent leads to it.
ReaderObject page_with_inherited(const ReaderDocument& doc, const ReaderObject& page, int i,
                                 const stamping::PageInfo& info) {
    std::vector<DictEntry> attrs = stamping::pageAttrsToWrite(page, info);
    const auto replaced = [&attrs](const std::string& key) {
        return std::any_of(attrs.begin(), attrs.end(), [&key](const DictEntry& a) { return a.key == key; });
    };
    const bool ownResources = stamping::takesPageAttribute(doc, "Resources", page.find("Resources"));
    std::vector<DictEntry> entries;
    for (const DictEntry& entry : page.entries()) {
        if (entry.key == "Parent" || replaced(entry.key) || (entry.key == "Resources" && !ownResources)) continue;
        if (entry.key != "Contents") {
            entries.push_back(entry);
        } else if (ReaderObject contents = copied_contents(doc, entry.value); !contents.isNone()) {
            entries.push_back(DictEntry{entry.key, std::move(contents)});
        }
    }
    for (DictEntry& attr : attrs)
        if (!attr.value.isNone()) entries.push_back(std::move(attr));
    if (!ownResources) {
        // A page whose /Parent chain does not lead there (none, a broken one,
        // or one to a node other than the tree's) has what the reader resolved
        // along the page tree.
        const ReaderObject resolved = doc.pageResources(i);
        ReaderObject resources = inherited_value(doc, page, "Resources");
        const stamping::ObjectSerializer serializer(doc);
        if (resources.isNone() || serializer.text(doc.resolve(resources)) != serializer.text(resolved))
            resources = resolved;
        if (!resources.isNone()) entries.push_back(DictEntry{"Resources", std::move(resources)});
    }
    return ReaderObject::makeDict(std::move(entries));
}

// One walk over the objects reached from a page, the catalog or the Info
// dictionary. Pending references sit on an explicit stack.
class CopyWalk {
public:
    CopyWalk(const ReaderDocument& doc, GenHandle* h, CopyList& list)
        : doc_(doc), h_(h), list_(list), source_(current_source(h, doc)) {}

    // Marks a source object as copied by this walk; false when it was copied before
    // or names no object.
    bool claim(ObjectRef ref) {
        int existed = 0;
        ovl_map_object(h_, doc_, ref, &existed);
        if (!listed(doc_, ref) || source_.copied[size_t(ref.num)]) return false;
        source_.copied[size_t(ref.num)] = true;
        return true;
    }

    // Queues every reference found in a direct value.
    void follow(const ReaderObject& value) {
        std::vector<const ReaderObject*> stack{&value};
        while (!stack.empty()) {
            const ReaderObject* o = stack.back();
            stack.pop_back();
            if (o->isRef()) {
                if (claim(o->ref())) pending_.push_back(o->ref());
            } else if (o->isArray()) {
                for (const ReaderObject& item : o->items()) stack.push_back(&item);
            } else if (o->isDict() || o->isStream()) {
                for (const DictEntry& entry : o->entries()) stack.push_back(&entry.value);
            }
        }
    }

    // Copies every queued object. Pages are not followed: they are released
    // again, so a later page import copies them.
    void run() {
        while (!pending_.empty()) {
            const ObjectRef ref = pending_.back();
            pending_.pop_back();
            ReaderObject object = doc_.fetchWithoutStoring(ref);
            if (is_listed_page(doc_, ref, object)) {
                source_.copied[size_t(ref.num)] = false;
                continue;
            }
            if (has_type(object, "Pages") && in_page_tree(doc_, ref, object)) object = without_tree_keys(object);
            if (has_type(object, "Page")) object = with_listing_parent(doc_, ref, object);
            if (object.isStream()) {
                // The /Length is written as a direct value, so its object is not needed.
                for (const DictEntry& entry : object.entries())
                    if (entry.key != "Length") follow(entry.value);
            } else {
                follow(object);
            }
            emit(ref, object, CopiedObject::kObject);
        }
    }

    int64_t output_number(ObjectRef ref) {
        int existed = 0;
        return ovl_map_object(h_, doc_, ref, &existed);
    }

    // Serialises one source object into a new list entry under its output number.
    void emit(ObjectRef source, const ReaderObject& object, int kind, bool drop_pages = false) {
        emit_as(output_number(source), source, object, kind, drop_pages);
    }

    // The same under a given output number.
    void emit_as(int64_t objnum, ObjectRef source, const ReaderObject& object, int kind, bool drop_pages = false) {
        CopiedObject copied;
        copied.kind = object.isStream() ? int(CopiedObject::kStream) : kind;
        copied.objnum = objnum;
        stamping::SerializeOptions options;
        options.mapRef = [this](ObjectRef r) { return ObjectRef{int(output_number(r)), 0}; };
        options.dropPagesKey = drop_pages;
        options.owner = ObjectRef{int(h_->update.objnum_base + objnum), 0};
        if (copy_encrypts(h_)) {
            GenHandle* h = h_;
            options.writeString = [h](std::string_view bytes, ObjectRef owner, std::string& out) {
                stamping::appendPdfHexString(sec_encrypt_string(h, bytes.data(), bytes.size(), owner.num, owner.gen),
                                             out);
            };
        }
        if (object.isStream()) {
            // A stream the input keeps in clear is copied as the file stores it.
            const bool clear = left_in_clear(doc_, object);
            std::optional<std::string> data =
                clear ? doc_.rawStreamData(source.num, source.gen) : doc_.streamData(source.num, source.gen);
            if (!data && h_->copier.copy_failure.empty())
                h_->copier.copy_failure = "the data of stream object " + std::to_string(source.num) +
                                          " cannot be told from what follows it (its /Length is wrong and no endstream "
                                          "ends it)";
            copied.data = std::move(data).value_or("");
            copied.encrypt_data = copy_encrypts(h_) && !clear;
            const int64_t size = int64_t(copied.data.size());
            options.streamLength = copied.encrypt_data && sec_is_aes(h_) ? stamping::aesEncryptedLength(size) : size;
        }
        if (object.isNone()) {
            copied.text = "null ";
        } else {
            stamping::ObjectSerializer(doc_, std::move(options)).append(object, copied.text);
        }
        list_.push_back(std::move(copied));
    }

    // A direct value's text with its references renumbered.
    std::string value_text(const ReaderObject& value) {
        stamping::SerializeOptions options;
        options.mapRef = [this](ObjectRef r) { return ObjectRef{int(output_number(r)), 0}; };
        return stamping::ObjectSerializer(doc_, std::move(options)).text(value);
    }

private:
    const ReaderDocument& doc_;
    GenHandle* h_;
    CopyList& list_;
    CopySource& source_;
    std::vector<ObjectRef> pending_;
};

// The annotations of a page, filtered by annot_copy_mode: all of them, only
// those that are not form fields (Widgets), or only the Widgets. Returns the
// page's /Annots as the copy holds it: the value itself when every entry is
// copied, else an array of the entries copied (none when there is none), so
// that no entry names an object the copy leaves out.
ReaderObject follow_annots(const ReaderDocument& doc, GenHandle* h, CopyWalk& walk, const ReaderObject& value) {
    ReaderObject array = value.isRef() ? doc.fetch(value.ref()) : value;
    // One annotation given in place of the array becomes an array holding it:
    // poppler drops the whole page of an /Annots that is a dictionary.
    const bool single = array.isDict();
    if (single) array = ReaderObject::makeArray({value});
    if (value.isRef() && !single) {
        if (!array.isArray()) {
            walk.follow(value);
            return value;
        }
        if (h->copier.annot_copy_mode == 0 && walk.claim(value.ref()))
            walk.emit(value.ref(), array, CopiedObject::kObject);
    }
    if (!array.isArray()) return value;
    std::vector<ReaderObject> kept;
    for (const ReaderObject& item : array.items()) {
        if (h->copier.annot_copy_mode != 0) {
            const ReaderObject target = doc.resolve(item);
            const ReaderObject* subtype = target.find("Subtype");
            const bool widget = subtype && subtype->isName("Widget");
            if (widget != (h->copier.annot_copy_mode == 2)) continue;
        }
        walk.follow(item);
        kept.push_back(item);
    }
    if (h->copier.annot_copy_mode == 0 && !single) return value;
    return kept.empty() ? ReaderObject() : ReaderObject::makeArray(std::move(kept));
}

void write_stream_data(GenHandle* h, const CopiedObject& object) {
    out_puts(h, "stream\r\n");
    if (object.encrypt_data) {
        out_begin_stream(h, object.objnum, 0, false);
        out_write(h, object.data.data(), object.data.size());
        out_end_compress(h);
    } else {
        out_write(h, object.data.data(), object.data.size());
    }
    out_puts(h, "\r\nendstream ");
}

// A copied page joins the page list and gets its leaf of the new page tree as /Parent.
void add_copied_page(GenHandle* h, CopiedObject& object) {
    h->tables.page_count++;
    if (h->tables.page_objnums.size() <= size_t(h->tables.page_count))
        h->tables.page_objnums.resize(size_t(h->tables.page_count) + 1, -1);
    if (h->tables.page_objnums[size_t(h->tables.page_count)] == -1)
        h->tables.page_objnums[size_t(h->tables.page_count)] = object.objnum;
    const std::string parent = out_format(h, "/Parent %ld 0 R ", h->update.objnum_base + wr_next_page_leaf(h));
    const size_t open = object.text.find("<< ");
    object.text.insert(open == std::string::npos ? 0 : open + 3, parent);
}

}  // namespace

int ovl_register_source(GenHandle* h, const std::string& file_name, int force) {
    if (h->copier.sources.empty()) h->copier.sources.resize(1);
    if (force != 1) {
        for (size_t i = 1; i < h->copier.sources.size(); i++)
            if (h->copier.sources[i].file_name == file_name) return int(i);
    }
    CopySource source;
    source.file_name = file_name;
    h->copier.sources.push_back(std::move(source));
    return int(h->copier.sources.size() - 1);
}

int64_t ovl_map_object(GenHandle* h, const ReaderDocument& doc, ObjectRef ref, int* existed) {
    CopySource& source = current_source(h, doc);
    *existed = 1;
    if (!listed(doc, ref)) {
        if (source.dangling == 0) source.dangling = wr_new_object(h);
        return source.dangling;
    }
    // The map never grows beyond the objects the reader's table lists.
    const std::vector<int>& numbers = doc.listedObjectNumbers();
    const size_t size = std::max(size_t(ref.num), numbers.empty() ? 0 : size_t(numbers.back())) + 1;
    if (source.map.size() < size) {
        source.map.resize(size, -1);
        source.copied.resize(size, false);
    }
    int64_t& slot = source.map[size_t(ref.num)];
    if (slot == -1) {
        slot = wr_new_object(h);
        *existed = 0;
    }
    return slot;
}

void ovl_copy_page_objects(const ReaderDocument& doc, GenHandle* h, int page_number, CopyList& list, bool again) {
    const std::optional<stamping::PageInfo> info = doc.page(page_number);
    if (!info) return;
    const ReaderObject page = doc.pageDict(page_number);
    if (!page.isDict()) return;
    CopyWalk walk(doc, h, list);
    // A page written inside /Kids, or one the tree lists again, becomes an object
    // of its own. Otherwise a page copied before from this source would join the
    // page tree twice.
    int64_t objnum = 0;
    if (info->ref.num < 1 || again) {
        objnum = wr_new_object(h);
    } else {
        if (!walk.claim(info->ref)) return;
        objnum = walk.output_number(info->ref);
    }
    // What the options leave out leaves no entry behind: beads without
    // threads, annotations without annots and forms.
    const ReaderObject copy = page_with_inherited(doc, page, page_number, *info);
    std::vector<DictEntry> entries;
    for (const DictEntry& entry : copy.entries()) {
        if (entry.key == "B" && !h->copier.copy_threads) continue;
        if (entry.key == "Annots") {
            if (!h->copier.copy_annots && !h->copier.copy_acroform) continue;
            h->copier.annot_copy_mode = !h->copier.copy_acroform ? 1 : !h->copier.copy_annots ? 2 : 0;
            ReaderObject annots = follow_annots(doc, h, walk, entry.value);
            h->copier.annot_copy_mode = 0;
            if (!annots.isNone()) entries.push_back(DictEntry{entry.key, std::move(annots)});
            continue;
        }
        walk.follow(entry.value);
        entries.push_back(entry);
    }
    walk.run();
    walk.emit_as(objnum, info->ref, ReaderObject::makeDict(std::move(entries)), CopiedObject::kPage);
}

std::string ovl_copy_catalog_entries(const ReaderDocument& doc, GenHandle* h, CopyList& list) {
    const ObjectRef root = doc.catalogRef();
    const ReaderObject catalog = doc.fetch(root);
    if (!catalog.isDict()) return std::string();
    CopyWalk walk(doc, h, list);
    walk.claim(root);
    // An entry whose option is off is left out of the copy, with what it refers to.
    std::vector<DictEntry> entries;
    for (const DictEntry& entry : catalog.entries()) {
        bool wanted = true;
        for (const OptionalEntry& optional : kOptionalCatalogEntries)
            if (entry.key == optional.key) wanted = h->copier.*optional.option;
        if (!wanted) continue;
        if (entry.key != "Pages") walk.follow(entry.value);
        entries.push_back(entry);
    }
    walk.run();
    CopyList catalog_list;
    CopyWalk catalog_walk(doc, h, catalog_list);
    const ReaderObject copy = ReaderObject::makeDict(std::move(entries));
    // A damaged file may name one of its pages as its catalog: the page keeps
    // the number it was copied under, the catalog takes one of its own.
    if (doc.pageNumberOf(root) > 0)
        catalog_walk.emit_as(wr_new_object(h), root, copy, CopiedObject::kObject, true);
    else
        catalog_walk.emit(root, copy, CopiedObject::kObject, true);
    const int64_t objnum = catalog_list.back().objnum;
    return out_format(h, "%ld 0 obj ", h->update.objnum_base + objnum) + catalog_list.back().text + "endobj ";
}

std::vector<InfoInputEntry> ovl_copy_info(const ReaderDocument& doc, GenHandle* h, CopyList& list) {
    std::vector<InfoInputEntry> entries;
    const ReaderObject info = doc.infoDict();
    if (!info.isDict()) return entries;
    CopyWalk walk(doc, h, list);
    for (const DictEntry& entry : info.entries()) {
        InfoInputEntry kept;
        kept.key = entry.key;
        kept.is_string = entry.value.isString();
        if (kept.is_string) {
            kept.value = entry.value.text();
        } else {
            walk.follow(entry.value);
            kept.value = walk.value_text(entry.value);
        }
        // An empty string is kept as the update path keeps it; an empty text
        // of any other value is one that could not be copied.
        if (kept.is_string || !kept.value.empty()) entries.push_back(std::move(kept));
    }
    walk.run();
    return entries;
}

std::vector<DictEntry> ovl_private_trailer_entries(const ReaderDocument& doc) {
    static const char* const kDefined[] = {"Size",        "Prev", "Root",    "Encrypt",      "Info",   "ID",
                                           "XRefStm",     "Type", "W",       "Index",        "Length", "Filter",
                                           "DecodeParms", "F",    "FFilter", "FDecodeParms", "DL",     "Lambkin"};
    // An earlier stamping's time mark: the key Lambkin turned into six digits.
    auto time_mark = [](const std::string& key) {
        return key.size() == 6 && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::vector<DictEntry> kept;
    const ReaderObject trailer = doc.trailer();
    if (!trailer.isDict()) return kept;
    for (const DictEntry& entry : trailer.entries()) {
        const bool defined = std::any_of(std::begin(kDefined), std::end(kDefined),
                                         [&entry](const char* key) { return entry.key == key; });
        if (!defined && !time_mark(entry.key) && !entry.value.isNone()) kept.push_back(entry);
    }
    return kept;
}

std::string ovl_copy_trailer_entries(const ReaderDocument& doc, GenHandle* h, CopyList& list) {
    std::string text;
    CopyWalk walk(doc, h, list);
    for (const DictEntry& entry : ovl_private_trailer_entries(doc)) {
        walk.follow(entry.value);
        stamping::appendPdfName(entry.key, text);
        text += walk.value_text(entry.value);
    }
    walk.run();
    return text;
}

void ovl_write_copied(GenHandle* h, CopyList& list) {
    for (CopiedObject& object : list) {
        if (object.objnum < 1 || object.objnum > h->tables.obj_last) continue;
        if (object.kind == CopiedObject::kPage) add_copied_page(h, object);
        h->tables.obj_offsets[size_t(object.objnum)] = out_tell(h);
        h->tables.obj_gens[size_t(object.objnum)] = 0;
        out_printf(h, "%ld 0 obj ", h->update.objnum_base + object.objnum);
        out_write(h, object.text.data(), object.text.size());
        if (object.kind == CopiedObject::kStream) write_stream_data(h, object);
        out_puts(h, "endobj ");
    }
    list.clear();
    out_flush(h);
}
