// Comparison of reader objects for the targets that read back what was written.
#pragma once

#include <string>

#include "stamping/reader/reader_object.h"

namespace fuzz {

// Where two objects differ (reals within the precision written), described
// from `at`; empty when they are the same.
std::string difference(const stamping::ReaderObject& a, const stamping::ReaderObject& b, const std::string& at);

// The object as PDF text, for messages.
std::string object_text(const stamping::ReaderObject& o);

}  // namespace fuzz
