// The reader adapter's quick reading of small plain objects: whatever it
// reads from an object's text must be the value the reader library's parser
// reads from the same text.
#include "fuzz/fuzz_target.h"
#include "stamping/reader/quick_object.h"
#include "stamping/reader/reader_document.h"
#include "support/poppler_objects.h"

namespace {

std::vector<std::string> seeds() {
    return {"<</Parent 7 0 R /MediaBox[0 0 612.000000 792.000000] /Type /Page /Contents[5 0 R ] /Resources 3 0 R >>"
            "\nendobj\n",
            "[-0 +5 .5 5. 0.1 -.25 2147483647 1 0 R true false null /N]endobj ",
            "<< /A << /B [ [ ] << >> ] >> /C 1.000000000000000000001 >> endobj\n", "-123.456 endobj\n",
            "<< /A#20 (s) % c\n>> endobj\n"};
}

void run(std::string_view data) {
    stamping::prepareReaderLibrary();
    Object quick;
    if (stamping::readQuickObject(data, 0, nullptr, quick) != stamping::QuickRead::parsed) return;
    const Object library = poppler_parse(std::string(data));
    fuzz::check(same_poppler_object(quick, library), "quick read " + describe_poppler_object(quick) +
                                                         " differs from the library's " +
                                                         describe_poppler_object(library));
}

}  // namespace

FUZZ_TARGET(quick_object, seeds, run)
