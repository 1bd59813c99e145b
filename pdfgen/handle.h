// gen_: the generator handle, its lifecycle, allocation and resource tag.
//
// Every operation of the PDF writer takes a GenHandle first. The handle owns
// the output stream and every table of the document being written; the tables
// are vectors whose memory comes from the handle's allocator callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdfgen/annots.h"
#include "pdfgen/ciphers.h"
#include "pdfgen/color.h"
#include "pdfgen/gstate.h"
#include "pdfgen/text.h"
#include "pdfgen/image.h"
#include "pdfgen/info.h"
#include "pdfgen/outline.h"
#include "pdfgen/pattern.h"
#include "pdfgen/resources.h"

struct GenHandle;
struct OutStream;
struct FontRecord;
struct EncodingVector;

// Marks a live handle: gen_valid refuses a pointer whose record does not hold it.
constexpr uint32_t GEN_MAGIC = 0x126960A1;

// Scope masks: a check passes when the current scope shares a bit with the mask.
enum : int {
    SCOPE_OBJECT = 0x01,
    SCOPE_DOCUMENT = 0x02,
    SCOPE_PAGE = 0x04,
    SCOPE_PATTERN = 0x08,
    SCOPE_TEMPLATE = 0x10,
    SCOPE_PATH = 0x20,
    SCOPE_ERROR = 0x40,
};

// Report codes passed to gen_error.
enum : int {
    GEN_ERR_MEMORY = 1,
    GEN_ERR_IO = 2,
    GEN_ERR_STATE = 3,
    GEN_ERR_RANGE = 9,
    GEN_ERR_INTERNAL = 10,
    GEN_ERR_VALUE = 11,
};

using GenErrorProc = void (*)(GenHandle*, int code, const char* message);
using GenAllocProc = void* (*)(GenHandle*, size_t size, const char* caller);
using GenReallocProc = void* (*)(GenHandle*, void* block, size_t size, const char* caller);
using GenFreeProc = void (*)(GenHandle*, void* block);
using GenWriteProc = size_t (*)(GenHandle*, const void* bytes, size_t count);
using GenReadProc = size_t (*)(GenHandle*, void* buffer, size_t count);
using GenSeekProc = int (*)(GenHandle*, int64_t offset, int whence);
using GenTellProc = int64_t (*)(GenHandle*);

// Routes a table's memory through the handle's allocator callbacks.
template <class T> struct GenAllocator {
    using value_type = T;
    GenHandle* handle;
    explicit GenAllocator(GenHandle* h) noexcept : handle(h) {}
    template <class U> GenAllocator(const GenAllocator<U>& other) noexcept : handle(other.handle) {}
    T* allocate(size_t n);
    void deallocate(T* p, size_t) noexcept;
    template <class U> bool operator==(const GenAllocator<U>& o) const noexcept { return handle == o.handle; }
    template <class U> bool operator!=(const GenAllocator<U>& o) const noexcept { return handle != o.handle; }
};

template <class T> using GenVec = std::vector<T, GenAllocator<T>>;

// Destroys an object that gen_make built in a block of the handle's allocator
// and gives the block back.
template <class T> struct GenDelete {
    GenHandle* handle = nullptr;
    void operator()(T* object) const noexcept;
};

// An object in a block of the handle's allocator, freed with its owner.
template <class T> using GenPtr = std::unique_ptr<T, GenDelete<T>>;

// One source file of the object copier: input object number -> output number.
struct CopySource {
    std::string file_name;
    std::vector<int64_t> map;  // index = source object number; -1 = not mapped
    std::vector<bool> copied;  // the object was reached by a walk and copied
    int64_t dangling = 0;      // never-written number for references to no object
};

// An input object that an update merges entries into: the complete object
// text as merged so far, written once at the update's end when it changed.
struct WrMergedObject {
    int64_t objnum = 0;
    std::string text;
    bool changed = false;
};

// The merged objects of one kind, in the order first merged, found by number:
// a file whose pages each have an object of their own has as many.
struct WrMergedObjects {
    std::vector<WrMergedObject> list;
    std::unordered_map<int64_t, size_t> index;  // object number -> place in list
};

// A finished page object kept until the document end.
struct DeferredObject {
    int64_t objnum;
    std::string text;
};

// A content stream of an update, kept by its content so that pages drawing
// the same content name one object.
struct SharedStream {
    std::string content;
    int64_t objnum;  // without objnum_base
};

// What went wrong (handle.cc): a failed output, a document that cannot be
// written whole, and the first report given to gen_error.
struct FailureState {
    // A write, flush, seek or close failed: sticky until the handle is freed,
    // and the end of the document then reports failure.
    bool io_failed = false;
    // The system's error number of the first write, flush or close that failed
    // (0 when the failure had none), so that the cause can be named.
    int io_error = 0;
    // Why the document cannot be written whole when no write failed (an
    // object the update would write twice); sticky like io_failed.
    std::string fault;
    // The first report given to gen_error since the handle was made or its
    // reason was last cleared: its code and its message (empty when the
    // message said nothing, or could not be kept).
    bool error_kept = false;
    int error_code = 0;
    std::string error_text;
};

// Where the output goes (writer.cc): the file and its name, and the
// callbacks that the output stream writes through and an update reads the
// input through.
struct OutputFile {
    FILE* out_file = nullptr;
    // The last call on out_file was a write: the next one may follow it without a seek.
    bool out_file_writing = false;
    // The stdio buffer of out_file (wr_buffer_file); it outlives the file.
    std::vector<char> out_file_buffer;
    std::string file_name;  // empty = in-memory output
    bool has_file_name = false;
    GenWriteProc write_proc = nullptr;
    GenReadProc read_proc = nullptr;
    GenSeekProc seek_proc = nullptr;
    GenTellProc tell_proc = nullptr;
};

// The document writer's tables (writer.cc): the object table, the pages in
// page order, the page-tree leaves and the finished page objects held for the
// document end.
struct WriterTables {
    explicit WriterTables(GenHandle* h);
    GenVec<int64_t> obj_offsets;  // index = object number; -1 = allocated, not written
    GenVec<int> obj_gens;
    int64_t obj_last = 0;
    GenVec<int64_t> page_objnums;  // index 1..page_count; -1 = not assigned
    int page_count = 0;
    GenVec<int64_t> tree_leaves;
    int leaf_index = 0;
    int leaf_fill = 0;
    std::vector<DeferredObject> deferred_pages;
};

// The catalog of the document written (writer.cc): its object, its entries
// and the objects it names.
struct CatalogState {
    int64_t catalog_objnum = 0;
    int page_mode = 0;
    int open_fit = 0;
    int open_page = 1;
    int viewer_prefs = 0;
    std::string uri_base;
    int64_t metadata_ref = 0;
    int64_t threads_ref = 0;
    std::string caller_catalog;  // complete catalog object text from the copier, or empty
};

// The file being updated (update.cc, append.cc): its object table, catalog,
// Info and page tree, the input objects written anew or merged, and how the
// update writes its objects and content streams.
struct UpdateState {
    explicit UpdateState(GenHandle* h);
    GenVec<int64_t> in_offsets;  // index = input object number; -1 = unknown
    GenVec<int> in_gens;
    // Added to every object number the handle writes: 0 for a new document,
    // the input's highest number in an update.
    int64_t objnum_base = 0;
    int64_t prev_xref = 0;
    int64_t root_objnum = 0;
    std::string catalog_text;
    int64_t info_ref = 0;
    // The input's Info dictionary "<< ... >>" when its trailer holds it
    // directly (info_ref 0), for a document that appends pages; else empty.
    std::string trailer_info_text;
    int64_t pages_root_objnum = 0;
    std::string pages_root_text;
    int in_page_count = 0;
    // The input's pages in page order, as the input numbers them (a document
    // that appends pages to an input).
    GenVec<int64_t> in_page_objnums;
    GenVec<int64_t> rewritten;     // input objects written anew, in marking order
    GenVec<uint8_t> in_rewritten;  // index = input object number; 1 = listed in rewritten
    // Input /ProcSet arrays held in objects of their own, merged for this update.
    WrMergedObjects procset_objects;
    // Input /ColorSpace and /Pattern dictionaries held in objects of their own,
    // merged for this update.
    WrMergedObjects resdict_objects;
    int64_t input_length = 0;
    // Whether the input's last byte ends a line (or cannot be read); when it
    // does not, an update puts a line end before its first object.
    bool input_ends_line = true;
    // Fetches an input object as complete object text ("n g obj ... endobj")
    // through the reader, so objects in object streams can be read too. When
    // unset, objects are read from in_offsets through the file callbacks.
    std::function<bool(int64_t objnum, std::string* text)> read_input_object;
    // Whether a page of the update was stamped or added: an update that
    // changed nothing is not written.
    bool modified = false;
    // The content streams that overlaid pages of an update put around their
    // own content ("q " before, "Q " after, on most pages), by their text;
    // each is written once and shared by every page that takes it.
    std::map<std::string, int64_t> wrap_streams;
    // Content streams are held until they end and then written, or, when an
    // earlier stream of the document holds the same content, that one is named
    // instead (most recently named first); an empty one is left out. Set for
    // updates.
    bool share_streams = false;
    // Every object starts a line of its own (set for updates): a reader that
    // rebuilds the table of the stamped file (qpdf, when the input's table is
    // damaged in a way poppler reads past) finds objects only at line starts.
    bool objects_on_lines = false;
    std::vector<SharedStream> shared_streams;
};

// The page being written (pages.cc): its objects, content streams, boxes and
// annotations, and the settings of the pages written from now on.
struct PageState {
    explicit PageState(GenHandle* h);
    int64_t page_resources_objnum = 0;
    int64_t length_objnum = 0;
    GenVec<int64_t> page_streams;
    // The layer of each stream of page_streams: 0 drawn after the page's own
    // content (on top), any other value before it (underneath).
    GenVec<int> stream_layers;
    int content_state = 0;
    int procset = 0;
    int64_t stream_start = 0;
    double page_width = 0, page_height = 0;
    double crop_box[4] = {0, 0, 0, 0};
    double bleed_box[4] = {0, 0, 0, 0};
    double trim_box[4] = {0, 0, 0, 0};
    double art_box[4] = {0, 0, 0, 0};
    int64_t thumb_objnum = -1;
    // Presentation settings of the pages written from now on (trans.h):
    // transition effect (0 none) and display duration in seconds (0 none).
    int transition = 0;
    float duration = 0;
    // The placement box in whole points (truncated toward zero), held as doubles
    // so that a box beyond the int range stays exact and can be refused.
    double place_x0 = 0, place_y0 = 0, place_width = 0, place_height = 0;
    int page_rotation = 0;
    int page_rotate = 0;
    int insert_pos = 0;
    // The number of the page being stamped, as the document counts it.
    int current_page = 0;
    // The annotations of the page (annots.h).
    GenVec<AnnotRecord> page_annots;
};

// The graphics, text and colour state of the page's content (gstate.h,
// text.h, color.h): the save levels in use and each level's state, which a
// save copies to the next; the fill rule (0 nonzero winding, 1 even-odd);
// whether the kept text parameters were written in the open text object; the
// decorations drawn with text.
struct DrawingState {
    int gstate_level = 0;
    GState gstate[GS_LEVELS];
    ColorState colorstate[GS_LEVELS];
    TextState textstate[GS_LEVELS];
    int fill_rule = 0;
    bool text_params_written = false;
    bool underline = false, overline = false, strikeout = false;
};

// Images and XObjects (image.cc): the image table, the XObject table (index
// i is the resource name "/I" + res_tag + i), the input /XObject dictionaries
// an update has merged, and the options of opening and placing images.
struct ImageState {
    explicit ImageState(GenHandle* h);
    GenVec<ImageRecord> images;
    GenVec<XObjectEntry> xobjects;
    int xobject_count = 0;
    WrMergedObjects xobject_dicts;  // input objects holding a page's /XObject dictionary
    bool ignore_mask_once = false;
    // A refused image file is reported (class 11) with its name.
    bool image_warning = false;
    // TIFF files of every compression but LZW are decoded instead of passed through.
    bool tiff_lzw_only = false;
    // The image that the template being written draws, which it may not place
    // in itself; -1 for none.
    int template_image = -1;
    // Form XObjects are drawn in the graphics state in force; false resets it
    // to the defaults first.
    bool inherit_gstate = true;
};

// The font table and encoding slots (pdfgen/fonts/font_table.h), the options
// of font lookup and the input /Font objects an update adds entries to.
struct FontState {
    FontRecord* fonts = nullptr;
    int font_capacity = 0;
    int font_count = 0;
    EncodingVector* encodings[128] = {};
    // Installed fonts: not looked up by font_findfont when set; the bold and
    // italic that font_findfont asks them with.
    bool no_host_fonts = false;
    bool host_font_bold = false;
    bool host_font_italic = false;
    // The encoding that callers of font_findfont ask for by default.
    std::string default_encoding = "host";
    // Input /Font objects this update adds entries to; each is written once
    // by font_write_all.
    WrMergedObjects font_merged_objects;
};

// The resource configuration (resources.h): the kept categories, the file
// named by the "resourcefile" parameter, and whether the file was tried.
struct ResourceState {
    std::vector<ResourceCategory> res_list;
    std::string res_file;
    bool res_loaded = false;
};

// The security handler (security.cc): the method, the /Encrypt dictionary,
// the file key and the identifiers it is made with.
struct SecurityState {
    int crypt_mode = 0;
    int64_t encrypt_objnum = 0;
    // An input's /Encrypt dictionary held directly in its trailer: the text
    // that the update's trailer repeats in its place (encrypt_objnum is then 0).
    std::string encrypt_text;
    int permissions = -4;
    int key_length = 0;
    uint8_t file_key[32] = {};
    uint8_t file_id[2][16] = {};
    std::string file_id_raw[2];     // identifiers of an input, byte for byte
    bool file_id_set = false;       // file_id / file_id_raw hold an identifier
    bool file_id_is_input = false;  // file_id_raw is an input's, even when a string of it is empty

    // Secrets of the handler, wiped when the handle is freed.
    uint8_t owner_password[32] = {};
    uint8_t user_password[32] = {};
    int owner_password_len = 0;
    int user_password_len = 0;
    uint8_t o_value[32] = {};
    uint8_t u_value[32] = {};
};

// The object copier: its source files (index 1..), the one whose maps are
// taken, the parts of a source's catalog it copies besides the pages, and why
// a copy failed.
struct CopierState {
    std::vector<CopySource> sources;
    int source_index = 0;
    bool source_registered = false;
    bool copy_outlines = false, copy_threads = false, copy_acroform = false, copy_metadata = false;
    bool copy_viewerprefs = false, copy_structtree = false, copy_annots = false;
    // While a page's /Annots is walked: 0 every annotation, 1 only those that
    // are not Widgets, 2 only Widgets.
    int annot_copy_mode = 0;
    // Why an object of a source could not be copied; a copy that holds no such
    // object whole is not written.
    std::string copy_failure;
};

struct GenHandle {
    explicit GenHandle(GenHandle* self);

    uint32_t magic = GEN_MAGIC;
    int compat = 14;
    int scope_stack[4] = {SCOPE_OBJECT, 0, 0, 0};
    int scope_depth = 0;

    OutputFile file;
    OutStream* out = nullptr;
    int flush_policy = 0x01;
    int float_digits = 4;

    GenErrorProc error_proc = nullptr;
    GenAllocProc alloc_proc = nullptr;
    GenAllocProc alloc_zeroed_proc = nullptr;
    GenReallocProc realloc_proc = nullptr;
    GenFreeProc free_proc = nullptr;
    void* opaque = nullptr;

    FailureState failure;
    WriterTables tables;
    CatalogState catalog;
    UpdateState update;
    // How gen_end_document finishes the document (see gen_end_document).
    int end_mode = 0;

    PageState page;
    DrawingState draw;
    // The colour-space and pattern tables of the document.
    GenVec<ColorSpaceEntry> colorspaces{GenAllocator<ColorSpaceEntry>(this)};
    GenVec<PatternEntry> patterns{GenAllocator<PatternEntry>(this)};

    int compress_level = 6;
    bool tolerate_encoding_errors = true;

    Md5Context doc_md5;

    SecurityState security;
    // Entries ("/Key value ") the trailer carries besides its own: the keys of
    // an input's trailer that PDF does not define, which it keeps.
    std::string trailer_extra;

    // Document information (info.cc).
    InfoState info;

    // Bookmarks: entry 0 is the outline root, 1..outline_count the bookmarks.
    GenVec<OutlineEntry> outlines{GenAllocator<OutlineEntry>(this)};
    int outline_count = 0;

    char res_tag[6] = {};

    ResourceState resources;

    ImageState image;
    // Embedded image and font data is written in hexadecimal (ASCIIHexDecode).
    bool ascii_hex = false;
    // Annotations: the border given to new ones.
    AnnotBorder border_style;
    FontState font;

    CopierState copier;
};

// Allocation through the handle's callbacks.
void* gen_alloc(GenHandle* h, size_t size);
void* gen_realloc(GenHandle* h, void* block, size_t size);
void gen_free(GenHandle* h, void* block);

void* gen_default_alloc(GenHandle* h, size_t size, const char* caller);
void* gen_alloc_zeroed(GenHandle* h, size_t size, const char* caller);
void* gen_default_realloc(GenHandle* h, void* block, size_t size, const char* caller);
void gen_default_free(GenHandle* h, void* block);

// Lifecycle.
GenHandle* gen_new();
GenHandle* gen_new_entry();
GenHandle* gen_create(GenErrorProc error_proc, GenAllocProc alloc_proc, GenReallocProc realloc_proc,
                      GenFreeProc free_proc, void* opaque);
GenHandle* gen_new_document(const char* filename, int compat);
void gen_init_document(GenHandle* h);
void gen_make_resource_tag(GenHandle* h);
void gen_make_resource_tag_from(GenHandle* h, const uint8_t block[16]);
int gen_end_document(GenHandle* h);
int gen_close(GenHandle* h);
void gen_delete(GenHandle* h);
void gen_delete_entry(GenHandle* h);

// The report hook of every failed check of the generator and the fonts, and the
// one way a reason reaches the handle. The first report since the handle was
// made or gen_clear_error was called is kept (its code, and its message when it
// gives one); later reports are dropped, so that the reason names what went
// wrong first rather than what followed from it. Reporting changes nothing else:
// the operation goes on, or returns without effect, as its convention says, and
// error_proc is not called. A caller that wants the reason of one step clears
// the kept report before the step and reads gen_error_reason after it.
void gen_error(GenHandle* h, int code, const char* message);
// The reason of the first report kept: its message, or for a message that
// says nothing (a single blank) what its code means ("not enough memory");
// empty when none was reported since the reason was last cleared.
std::string gen_error_reason(const GenHandle* h);
// Forgets the kept report, so that the next one is kept.
void gen_clear_error(GenHandle* h);

// The shared entry check of every public operation: false for a null or dead
// handle (the operation then returns its failure value); a scope mismatch is
// reported and the operation goes on.
bool gen_check(GenHandle* h, int scope_mask);
bool gen_valid(const GenHandle* h);
int gen_scope(const GenHandle* h);
void gen_set_scope(GenHandle* h, int scope);
// Marks the output as failed (sticky) and reports code 2.
void gen_io_failed(GenHandle* h);
// The same for a failed write, flush or close whose system error number is
// `error`; the first such number is kept.
void gen_write_failed(GenHandle* h, int error);
// Marks the document as one that cannot be written whole, for the given
// reason; the first reason is kept.
void gen_fault(GenHandle* h, const std::string& reason);
// True when the document can no longer be written whole.
bool gen_failed(const GenHandle* h);
// Why the output failed: the reason given to gen_fault, else as the system
// names it ("No space left on device"); empty when it did not fail or no
// reason was recorded.
std::string gen_failure_reason(const GenHandle* h);

// The 26 capital letters in the order the resource tag and temporary names use.
extern const char GEN_RESOURCE_ALPHABET[27];

template <class T> T* GenAllocator<T>::allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = gen_alloc(handle, n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

template <class T> void GenAllocator<T>::deallocate(T* p, size_t) noexcept { gen_free(handle, p); }

template <class T> void GenDelete<T>::operator()(T* object) const noexcept {
    object->~T();
    gen_free(handle, object);
}

// A T built from args in a block of the handle's allocator; empty when the
// allocator has no block to give.
template <class T, class... Args> GenPtr<T> gen_make(GenHandle* h, Args&&... args) {
    void* block = gen_alloc(h, sizeof(T));
    if (!block) return GenPtr<T>(nullptr, GenDelete<T>{h});
    try {
        return GenPtr<T>(new (block) T(std::forward<Args>(args)...), GenDelete<T>{h});
    } catch (...) {
        gen_free(h, block);
        throw;
    }
}
