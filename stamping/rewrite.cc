#include "stamping/rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "pdfgen/handle.h"
#include "pdfgen/info.h"
#include "pdfgen/output.h"
#include "pdfgen/security.h"
#include "pdfgen/writer.h"
#include "stamping/copier.h"
#include "stamping/overlay.h"
#include "stamping/reader/reader_document.h"

using stamping::CryptMethod;
using stamping::EncryptionFacts;
using stamping::Failure;
using stamping::ReaderDocument;
using stamping::ReaderObject;

namespace {

// How deep the form's field tree is followed.
constexpr int kMaxFieldDepth = 64;

// Whether the field (a reference or a dictionary) or one below it holds a
// signature; sig tells whether the field type it inherits is /Sig. Fields
// seen before are passed over, so a tree that loops ends.
bool field_signed(const ReaderDocument& doc, const ReaderObject& value, bool sig, int depth, std::set<int>& seen) {
    if (depth > kMaxFieldDepth || (value.isRef() && !seen.insert(value.ref().num).second)) return false;
    const ReaderObject field = doc.resolve(value);
    if (!field.isDict()) return false;
    const ReaderObject type = doc.lookup(field, "FT");
    if (type.isName()) sig = type.isName("Sig");
    if (sig) {
        const ReaderObject signature = doc.lookup(field, "V");
        if (signature.isDict() && signature.find("ByteRange")) return true;
    }
    const ReaderObject kids = doc.lookup(field, "Kids");
    if (!kids.isArray()) return false;
    for (const ReaderObject& kid : kids.items())
        if (field_signed(doc, kid, sig, depth + 1, seen)) return true;
    return false;
}

// Version codes a rewritten file may take: PDF 1.0 to 1.7.
constexpr int kLowestVersion = 10;
constexpr int kHighestVersion = 17;
// The version code of a rewritten file before its pages raise it.
constexpr int kRewriteVersion = 14;
// The revision from which the file key no longer depends on the identifier.
constexpr int kRevisionWithoutId = 5;

int crypt_mode_of(const EncryptionFacts& facts) {
    switch (facts.method) {
    case CryptMethod::rc4: return CRYPT_RC4;
    case CryptMethod::aesV2: return CRYPT_AESV2;
    case CryptMethod::aesV3: return CRYPT_AESV3;
    case CryptMethod::none: break;
    }
    return CRYPT_NONE;
}

void write_encrypt_object(GenHandle* h, const std::string& text) {
    h->security.encrypt_objnum = wr_new_object(h);
    h->tables.obj_offsets[size_t(h->security.encrypt_objnum)] = out_tell(h);
    out_printf(h, "%ld 0 obj ", h->update.objnum_base + h->security.encrypt_objnum);
    out_write(h, text.data(), text.size());
    out_puts(h, "endobj ");
}

void take_identifiers(GenHandle* h, const stamping::FileIds& ids) {
    h->security.file_id_raw[0] = ids.first.value_or("");
    h->security.file_id_raw[1] = ids.second.value_or(h->security.file_id_raw[0]);
    for (int k = 0; k < 2; k++) {
        memset(h->security.file_id[k], 0, 16);
        memcpy(h->security.file_id[k], h->security.file_id_raw[k].data(),
               std::min<size_t>(16, h->security.file_id_raw[k].size()));
    }
    h->security.file_id_set = true;
    h->security.file_id_is_input = true;
}

// An unencrypted input's first identifier is its permanent one: the copy
// keeps it, and the writer gives the copy a second identifier of its own.
void keep_permanent_id(GenHandle* h, const ReaderDocument& doc) {
    const stamping::FileIds ids = doc.fileIds();
    if (!ids.first || ids.first->empty()) return;
    h->security.file_id_raw[0] = *ids.first;
    h->security.file_id_is_input = true;
}

struct InfoSlotName {
    const char* key;
    InfoSlot slot;
};
const InfoSlotName kInfoSlots[] = {{"Title", INFO_TITLE},       {"Author", INFO_AUTHOR},   {"Subject", INFO_SUBJECT},
                                   {"Keywords", INFO_KEYWORDS}, {"Creator", INFO_CREATOR}, {"Producer", INFO_PRODUCER}};

// Whether the new document has a value of its own for an Info key.
bool info_is_set(const GenHandle* h, const std::string& key) {
    for (const InfoSlotName& s : kInfoSlots)
        if (key == s.key) return h->info.slots[s.slot].has_value();
    if (key == "CreationDate") return h->info.creation_date.has_value();
    for (const InfoKeyEntry& e : h->info.keys)
        if (e.key == key) return true;
    return false;
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What went wrong while the copy was written: a write that failed, by the
// system's reason alone (a full disk, the file size limit); else `why`.
Failure copy_failure(const GenHandle* h, const std::string& why) {
    const std::string cause = gen_failure_reason(h);
    if (!cause.empty() && h->failure.fault.empty()) return Failure::writing(cause);
    return Failure::because(why);
}

// The same for a step of the copy that failed: the generator's fault, or
// else its reason, follows the step.
Failure step_failure(const GenHandle* h, const std::string& step) {
    if (!h->failure.fault.empty())
        return Failure::because("the temporary file could not be written whole: " + h->failure.fault);
    const std::string reason = gen_error_reason(h);
    return copy_failure(h, reason.empty() ? step : step + ": " + reason);
}

// The reader rebuilds the whole cross-reference table of a file when it
// follows a reference to a free entry, and a rebuilt table cannot take the
// update. Every number the copier gave out but did not fill (references to
// objects the input lacks, to page tree nodes left behind) is written as null.
void write_unfilled_numbers_as_null(GenHandle* h) {
    const int64_t catalog = strtoll(h->catalog.caller_catalog.c_str(), nullptr, 10) - h->update.objnum_base;
    auto write_null = [h, catalog](int64_t n) {
        if (n < 1 || n > h->tables.obj_last || n == catalog || h->tables.obj_offsets[size_t(n)] > 0) return;
        h->tables.obj_offsets[size_t(n)] = out_tell(h);
        h->tables.obj_gens[size_t(n)] = 0;
        out_printf(h, "%ld 0 obj null endobj ", h->update.objnum_base + n);
    };
    for (const CopySource& source : h->copier.sources) {
        for (int64_t n : source.map) write_null(n);
        write_null(source.dangling);
    }
}

}  // namespace

void ovl_copy_everything(GenHandle* h) {
    h->copier.copy_outlines = h->copier.copy_threads = h->copier.copy_acroform = h->copier.copy_metadata = true;
    h->copier.copy_viewerprefs = h->copier.copy_structtree = h->copier.copy_annots = true;
}

Failure ovl_take_encryption(GenHandle* h, const ReaderDocument& doc) {
    const EncryptionFacts& facts = doc.encryption();
    if (!facts.hasEncryptDict) return Failure();
    if (h->tables.page_count > 0) return Failure::because("the encryption must be taken over before pages are copied");
    if (!facts.standardFilter || !facts.dictionary.isDict())
        return Failure::because("the file's encryption cannot be carried over");
    const stamping::FileIds ids = doc.fileIds();
    if (facts.revision < kRevisionWithoutId && !ids.first)
        return Failure::because("the encrypted file has no identifier");
    write_encrypt_object(h, ovl_encrypt_dict_text(doc));
    if (facts.encrypted) {
        const auto* key = reinterpret_cast<const uint8_t*>(facts.fileKey.data());
        if (!sec_use_input_key(h, crypt_mode_of(facts), key, int(facts.fileKey.size()), 0, h->security.encrypt_objnum))
            return Failure::because("the file's encryption cannot be carried over");
    } else {
        // Identity crypt filters: the file names its encryption but encrypts
        // nothing, so the copy keeps the dictionary and encrypts nothing either.
        h->security.crypt_mode = facts.version >= 5 ? CRYPT_AESV3 : facts.version == 4 ? CRYPT_AESV2 : CRYPT_RC4;
        h->security.key_length = 0;
    }
    h->security.permissions = facts.permissions;
    take_identifiers(h, ids);
    return Failure();
}

bool ovl_import_page(GenHandle* h, const ReaderDocument& doc, int page, bool again) {
    h->compat = std::max(h->compat, std::clamp(doc.pdfVersion(), kLowestVersion, kHighestVersion));
    if (!h->copier.source_registered) h->copier.source_index = ovl_register_source(h, doc.path(), 0);
    CopyList list;
    ovl_copy_page_objects(doc, h, page, list, again);
    const bool copied = !list.empty() && list.back().kind == CopiedObject::kPage;
    ovl_write_copied(h, list);
    return copied;
}

void ovl_copy_document_info(GenHandle* h, const ReaderDocument& doc) {
    if (!h->copier.source_registered) h->copier.source_index = ovl_register_source(h, doc.path(), 0);
    CopyList list;
    h->catalog.caller_catalog = ovl_copy_catalog_entries(doc, h, list);
    h->trailer_extra = ovl_copy_trailer_entries(doc, h, list);
    // Values the new document has of its own are kept; the input fills the others.
    std::vector<InfoInputEntry> info = ovl_copy_info(doc, h, list);
    info.erase(std::remove_if(info.begin(), info.end(), [h](const InfoInputEntry& e) { return info_is_set(h, e.key); }),
               info.end());
    // A copy of an input with Info keeps it as it is; one without gets the
    // Info of a document of its own.
    if (doc.infoDict().isDict()) info_keep_input(h, std::move(info));
    ovl_write_copied(h, list);
}

bool ovl_has_filled_signature(const ReaderDocument& doc) {
    const ReaderObject form = doc.lookup(doc.fetch(doc.catalogRef()), "AcroForm");
    const ReaderObject fields = form.isDict() ? doc.lookup(form, "Fields") : ReaderObject();
    if (!fields.isArray()) return false;
    std::set<int> seen;
    for (const ReaderObject& field : fields.items())
        if (field_signed(doc, field, false, 0, seen)) return true;
    return false;
}

Failure ovl_rewrite_into(const ReaderDocument& doc, const std::string& path,
                         const std::function<void(int page)>& page_copied, const std::function<void()>& info_copied) {
    if (ovl_has_filled_signature(doc))
        return Failure::because("the file is signed: stamping it would invalidate its signature");
    // A file of PDF 1.0 or 1.1 keeps its version: its names keep their
    // bytes, '#' included, which a later version would read as escapes.
    const int version =
        doc.namesKeepHash() ? std::clamp(doc.pdfVersion(), kLowestVersion, kRewriteVersion) : kRewriteVersion;
    errno = 0;
    GenHandle* h = gen_new_document(path.c_str(), version);
    if (!h) {
        // The system's reason: the file could not be opened (the descriptor limit).
        const int error = errno;
        std::string why = "the temporary file cannot be written";
        if (error != 0) why += std::string(": ") + std::strerror(error);
        return Failure::because(why);
    }
    // The handle is deleted on every way out, once the failure is told.
    auto drop = [h](Failure failure) {
        gen_delete(h);
        return failure;
    };
    ovl_copy_everything(h);
    if (Failure failure = ovl_take_encryption(h, doc); failure.failed()) return drop(copy_failure(h, failure.reason()));
    if (!h->security.file_id_set) keep_permanent_id(h, doc);
    // A page object the tree lists more than once is copied once per place.
    std::set<int> listed;
    for (int i = 1; i <= doc.pageCount(); i++) {
        const std::optional<stamping::PageInfo> info = doc.page(i);
        const bool again = info && info->ref.num > 0 && !listed.insert(info->ref.num).second;
        if (!ovl_import_page(h, doc, i, again) || !h->copier.copy_failure.empty())
            return drop(step_failure(h, "page " + std::to_string(i) + " cannot be copied" +
                                            (h->copier.copy_failure.empty() ? "" : ": " + h->copier.copy_failure)));
        if (page_copied) page_copied(i);
    }
    ovl_copy_document_info(h, doc);
    if (!h->copier.copy_failure.empty())
        return drop(
            copy_failure(h, "the document's catalog or information cannot be copied: " + h->copier.copy_failure));
    if (info_copied) info_copied();
    write_unfilled_numbers_as_null(h);
    // The handle is kept past the end of the document to read why it failed.
    if (gen_end_document(h) != 1) return drop(step_failure(h, "the temporary file could not be written whole"));
    return drop(Failure());
}

Failure ovl_create_rewrite_file(const std::string& output, platform::TempFile& temp) {
    std::string why;
    if (!temp.create(platform::folder_of(output), file_name_of(output), ".pdf", why)) return Failure::because(why);
    return Failure();
}

Failure ovl_replace_output(platform::TempFile& temp, const std::string& output) {
    if (!temp.valid()) return Failure::because("there is no rewritten file");
    // The rewritten file takes the permissions of the file it replaces (a
    // temporary file is created private to its owner).
    std::string why;
    if (!platform::copy_mode(output, temp.path(), why) || !platform::rename_file(temp.path(), output, why)) {
        temp.remove();
        return Failure::because(why);
    }
    temp.keep();
    return Failure();
}
