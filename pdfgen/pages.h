// wr_ / gen_: pages of new documents, content streams with indirect lengths,
// the page's /ProcSet, and reading values out of dictionary texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct GenHandle;
struct WrMergedObject;
struct WrMergedObjects;

enum : int { PROCSET_IMAGEB = 1, PROCSET_IMAGEC = 2, PROCSET_IMAGEI = 4, PROCSET_TEXT = 8 };

void gen_begin_page(GenHandle* h, double width, double height, int insert_at);
void gen_end_page(GenHandle* h);
// Ends a page left open (reported), so that its content is kept and the page
// tree lists only written pages.
void wr_end_open_page(GenHandle* h);
void wr_begin_content_stream(GenHandle* h);
void wr_end_content_stream(GenHandle* h);
void wr_write_procset(GenHandle* h);
// The bit of a procedure set name ("Text", without its slash) that pages may
// use; 0 for any other name.
int wr_procset_bit(std::string_view name);
// The names of the procedure sets the page uses that `held` (a mask of bits)
// lacks, as merges add them: "/ImageB/Text".
std::string wr_procset_names(GenHandle* h, int held);
// Adds the page's missing procedure-set names to the array that opens at pos.
void wr_merge_procset_array(GenHandle* h, std::string& text, size_t pos);
// Adds them to a resources dictionary text; a /ProcSet held in an object of its
// own is merged into a copy kept until wr_write_procset_objects, so one shared
// by several pages is written once.
void wr_merge_procset(GenHandle* h, std::string& resources);
// Writes every /ProcSet object this update added names to; called once before
// the update's cross-reference section.
void wr_write_procset_objects(GenHandle* h);
// Writes a new version of input object objnum (complete object text) and lists it
// in the update's cross-reference section.
void wr_rewrite_input_object(GenHandle* h, int64_t objnum, const std::string& object_text);
// The merged copy of input object objnum kept so far; null when none.
WrMergedObject* wr_merged_find(WrMergedObjects& kept, int64_t objnum);
// Keeps a merged copy (of an object not kept yet) after the others; returns it.
WrMergedObject& wr_merged_keep(WrMergedObjects& kept, WrMergedObject object);
void wr_merged_clear(WrMergedObjects& kept);
// The value of key in a dictionary text (an object text or a bare "<< >>"): a
// dictionary or array value is copied into out; a reference is followed into
// the input file and out receives the referenced object's whole text, from its
// header through "endobj". 1 with out set, 0 when the key is absent, -1 when
// the value is neither or its object cannot be read; out is untouched unless 1.
int wr_dict_get_value(GenHandle* h, const std::string& dict_text, std::string* out, const char* key);
// Frees the annotation records of the page just ended.
void wr_free_page_annots(GenHandle* h);
// A number printed with six decimals, independent of the C locale.
std::string wr_fixed6(double value);
