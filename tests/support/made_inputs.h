// Input PDFs the tests make for themselves, one of each kind that real-world
// files come in: the project's own writer makes a plain file, qpdf encrypts
// (RC4 40 and 128 bits, AES-128, AES-256) and writes object streams and
// linearized files, and hand-written PDF text gives the unusual and damaged
// ones (rotated, inherited and cropped pages, shared resources, non-zero
// generations, no /Info, no /ID, incremental updates, a hybrid and a damaged
// cross-reference table).
#pragma once

#include <string>
#include <vector>

#include "support/conformance.h"

// One object of a hand-written PDF.
struct PdfObject {
    int num = 0;
    int gen = 0;
    std::string text;
};

// The text of a stream object: the dictionary entries besides /Length, then the data.
std::string pdf_stream(const std::string& dict_entries, const std::string& data);

// The data compressed by zlib (best compression), as /FlateDecode reads it.
std::string deflated(const std::string& data);

// Helvetica as a font dictionary with no encoding.
extern const char kPlainHelvetica[];

// A content stream object that shows text at 20 points in font /F1.
std::string content_showing(const std::string& text);

// A page of 300 x 400 points under object parent, its content object
// `contents`, its font /F1 object 3, and the entries `more` besides.
std::string text_page(int contents, const std::string& more = "", int parent = 2);

// Pages 10 and 11 with contents 20 and 21 showing "Page one" and "Page two",
// their font in object 3, under a catalog 1 and a page tree 2.
std::vector<PdfObject> two_text_pages();

// A whole PDF file: its header, the objects in the order given, and a classic
// cross-reference table in which every number up to the highest that no object
// has is free. The trailer holds /Size, /Root 1 0 R and trailer_entries.
std::string pdf_with_table(const std::vector<PdfObject>& objects, const std::string& trailer_entries = "");

// The same with a cross-reference stream (the object after the highest) in
// place of the table and the trailer.
std::string pdf_with_xref_stream(const std::vector<PdfObject>& objects, const std::string& trailer_entries = "");

// The file with the entry of object num in its last cross-reference table
// (one subsection from object 0, as this project's writer and qpdf write it)
// moved by `by` bytes: moved into the object's own text, readers must
// rebuild the table.
std::string entry_moved(std::string pdf, int num, int by);

// Every input the tests make, described as the corpus manifest describes its
// files; `file` is the made input's name.
const std::vector<CorpusEntry>& made_inputs();

// The entry of the made input of that name; null when there is none.
const CorpusEntry* made_entry(const std::string& name);

// The path of the made input of that name, made on first use in a folder of
// this process that is removed when the process ends. Throws when the input
// cannot be made.
std::string made_input(const std::string& name);

// Where the file of an entry is: a made input is made; a corpus file lies in
// the corpus folder.
std::string input_path(const CorpusEntry& entry);
