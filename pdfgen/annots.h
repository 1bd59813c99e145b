// annot_: the annotations of the page being written: links to pages of this
// document or of another PDF file, to web addresses and to files to launch,
// text notes and file attachments. A new page gets them as its /Annots array;
// an existing page of an update has them merged into its own /Annots.
//
// Call sequence for a page: annot_clear_page_list when it begins; the add
// operations while it is drawn; then annot_write_annots_array (new page) or
// annot_merge_page_annots (existing page), which assign the object numbers;
// then annot_write_page_annots and annot_free_page_list.
#pragma once

#include <cstdint>
#include <string>

struct GenHandle;

enum : int {
    ANNOT_NOTE = 0,
    ANNOT_LOCAL_LINK = 1,
    ANNOT_PDF_LINK = 2,
    ANNOT_WEB_LINK = 3,
    ANNOT_LAUNCH_LINK = 4,
    ANNOT_ATTACHMENT = 5,
};

// Border of an annotation; the defaults are the default border, which writes nothing.
struct AnnotBorder {
    int style = 0;  // 0 solid, 1 dashed
    double width = 1;
    double color[3] = {0, 0, 0};
    double dash_on = 3;
    double dash_off = 3;
};

struct AnnotRecord {
    int kind = ANNOT_NOTE;
    double rect[4] = {0, 0, 0, 0};  // llx, lly, urx, ury in page space
    int64_t objnum = 0;             // relative number, assigned with the /Annots entry
    int64_t file_objnum = 0;        // embedded file stream of an attachment, assigned when written
    int icon = 0;                   // index into the icon table (notes and attachments)
    std::string target;             // file name (links to files, launch, attachment) or URI
    std::string contents;           // /Contents of a note or attachment; empty = none
    std::string mime_type;          // subtype of an attachment's embedded file; empty = none
    std::string title;              // /T of a note or attachment; empty = none
    int open = 0;                   // non-zero: the note is shown open
    int dest = 0;                   // destination kind 0..4 of a page link
    int page = 0;                   // target page of a page link, 1 = first page
    AnnotBorder border;
};

void annot_init_defaults(GenHandle* h);
// style NULL or "solid", or "dashed"; affects annotations added afterwards.
void annot_set_border_style(GenHandle* h, const char* style, double width);

void annot_add_locallink(GenHandle* h, double llx, double lly, double urx, double ury, int page, const char* dest);
void annot_add_pdflink(GenHandle* h, double llx, double lly, double urx, double ury, const char* filename, int page,
                       const char* dest);
void annot_add_weblink(GenHandle* h, double llx, double lly, double urx, double ury, const char* uri);
void annot_add_launchlink(GenHandle* h, double llx, double lly, double urx, double ury, const char* filename);
// Gives the record the handle's current border and appends it to the page's list.
void annot_append(GenHandle* h, AnnotRecord record);

void annot_clear_page_list(GenHandle* h);
// Appends "/Annots[...] " for the page's annotations to a new page's object text.
void annot_write_annots_array(GenHandle* h, std::string& page_text);
// Adds the page's annotations to the /Annots of an existing page's object (or
// dictionary) text, keeping every annotation it has: a direct array is
// extended, an array held in an object of its own is written anew as part of
// the update, and a page without /Annots gets one.
void annot_merge_page_annots(GenHandle* h, std::string& page_text);
// Writes the annotation objects of the page, then the attachments' file streams.
void annot_write_page_annots(GenHandle* h);
void annot_write_border(GenHandle* h, const AnnotRecord& record);
void annot_free_page_list(GenHandle* h);
