// A generator handle prepared to add pages at the end of an existing PDF file
// (end_mode 1): the tests fill it from the input as a caller of the append end
// would.
#pragma once

#include <string>

struct GenHandle;

// Opens the file (with the password, for an encrypted input) and returns a
// handle in document scope whose output goes after the file's last byte; null
// when the file cannot be read or opened for writing. New pages are added with
// gen_begin_page / gen_end_page; gen_end_document writes the end.
GenHandle* open_for_append(const std::string& path, const std::string& password = "");
