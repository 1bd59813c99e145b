/*
 * Opens an existing PDF so that new objects can be written after its bytes as an incremental
 * update. open_for_append reads the file with ReaderDocument, reopens it for reading and writing,
 * and fills a GenHandle's update state: uncompressed objects, the base for new object numbers, the
 * Info reference, the file identifiers, the encryption key and the page tree. The output count
 * starts at the input's length. On any failure the handle is torn down and nullptr is returned.
 */
#include "support/append_input.h"

#include <cstdio>
#include <cstring>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/scanner.h"
#include "pdfgen/security.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "stamping/overlay.h"
#include "stamping/reader/reader_document.h"
#include "stamping/reader/serializer.h"

using stamping::ReaderDocument;

namespace {

// Only uncompressed entries are registered. New object numbers start after the larger of the
// highest object number and /Size minus one: highest 40 with /Size 45 gives a base of 44.
void register_objects(GenHandle* h, const ReaderDocument& doc) {
    for (int i = 1; i <= doc.highestObjectNumber(); i++) {
        stamping::XrefEntry entry = doc.xrefEntry(i);
        if (entry.type == stamping::XrefEntryType::uncompressed) wr_register_object(h, i, entry.offset, entry.gen, 0);
    }
    h->update.objnum_base = doc.highestObjectNumber();
    stamping::ReaderObject trailer = doc.trailer();
    const stamping::ReaderObject* size = trailer.find("Size");
    if (size && size->isInt() && size->intValue() - 1 > h->update.objnum_base)
        h->update.objnum_base = size->intValue() - 1;
}

bool take_encryption(GenHandle* h, const ReaderDocument& doc) {
    const stamping::EncryptionFacts& facts = doc.encryption();
    if (!facts.encrypted) return true;
    // An encryption dictionary without an object number of its own is kept as text on the handle.
    if (facts.encryptObjnum == 0) h->security.encrypt_text = ovl_encrypt_dict_text(doc);
    // Any method other than the two AES kinds is taken as RC4.
    int method = facts.method == stamping::CryptMethod::aesV2   ? CRYPT_AESV2
                 : facts.method == stamping::CryptMethod::aesV3 ? CRYPT_AESV3
                                                                : CRYPT_RC4;
    const auto* key = reinterpret_cast<const uint8_t*>(facts.fileKey.data());
    return sec_use_input_key(h, method, key, int(facts.fileKey.size()), 0, facts.encryptObjnum);
}

void take_ids(GenHandle* h, const ReaderDocument& doc) {
    stamping::FileIds ids = doc.fileIds();
    if (!ids.first) return;
    h->security.file_id_raw[0] = *ids.first;
    // A missing second identifier repeats the first.
    h->security.file_id_raw[1] = ids.second.value_or(*ids.first);
    h->security.file_id_set = true;
}

bool take_page_tree(GenHandle* h, const ReaderDocument& doc) {
    h->update.root_objnum = doc.catalogRef().num;
    h->update.pages_root_objnum = doc.pageTreeRef().num;
    if (!sc_read_object(h, h->update.root_objnum, &h->update.catalog_text)) return false;
    if (!sc_read_object(h, h->update.pages_root_objnum, &h->update.pages_root_text)) return false;
    h->update.in_page_count = doc.pageCount();
    // Pages count from 1, and a page the reader cannot give fails the whole setup.
    for (int i = 1; i <= doc.pageCount(); i++) {
        std::optional<stamping::PageInfo> page = doc.page(i);
        if (!page) return false;
        h->update.in_page_objnums.push_back(page->ref.num);
    }
    return true;
}

// The first object must not join the input's last line.
void separate_from_input(GenHandle* h, FILE* file, int64_t length) {
    unsigned char last = '\n';
    // If the last byte cannot be read, `last` stays '\n' and nothing is written.
    if (fseeko(file, off_t(length - 1), SEEK_SET) == 0 && fread(&last, 1, 1, file) == 1 && last != '\n' && last != '\r')
        out_putc(h, '\r');
}

}  // namespace

GenHandle* open_for_append(const std::string& path, const std::string& password) {
    ReaderDocument doc;
    if (doc.open(path, password, password) != stamping::OpenStatus::ok) return nullptr;
    FILE* file = fopen(path.c_str(), "r+b");
    if (!file) return nullptr;
    int64_t length = fseeko(file, 0, SEEK_END) == 0 ? int64_t(ftello(file)) : -1;
    // A file of zero length, or whose length cannot be found, gets no handle.
    GenHandle* h = length > 0 ? gen_new() : nullptr;
    if (!h) {
        fclose(file);
        return nullptr;
    }
    gen_init_document(h);
    wr_use_file(h, file, path.c_str());
    h->update.input_length = length;
    h->out->flushed = length;
    register_objects(h, doc);
    h->update.info_ref = h->info.info_objnum = doc.infoRef().num;
    stamping::ReaderObject info = doc.infoDict();
    // Info given directly in the trailer, with no object number, is serialized so the new trailer
    // can repeat it.
    if (h->update.info_ref == 0 && info.isDict())
        h->update.trailer_info_text = stamping::ObjectSerializer(doc).text(info);
    take_ids(h, doc);
    // The new trailer's /Prev chains to the input's last startxref offset, or 0 when there is
    // none.
    h->update.prev_xref = doc.lastStartxref().value_or(0);
    if (!take_encryption(h, doc) || !take_page_tree(h, doc)) {
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
        return nullptr;
    }
    separate_from_input(h, file, length);
    h->end_mode = 1;
    return h;
}
