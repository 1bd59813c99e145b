// The reader adapter's quick reading of small plain objects: whatever it
// reads from an object's text must be the value the reader library's parser
// reads from the same text. A stream's dictionary read up to "stream" must be
// the dictionary the parser reads when that keyword is "endobj" instead.
#include "fuzz/fuzz_target.h"
#include "stamping/reader/quick_object.h"
#include "stamping/reader/reader_document.h"
#include "support/poppler_objects.h"

namespace {

std::vector<std::string> seeds() {
    return {"<</Parent 7 0 R /MediaBox[0 0 612.000000 792.000000] /Type /Page /Contents[5 0 R ] /Resources 3 0 R >>"
            "\nendobj\n",
            "[-0 +5 .5 5. 0.1 -.25 2147483647 1 0 R true false null /N]endobj ",
            "<< /A << /B [ [ ] << >> ] >> /C 1.000000000000000000001 >> endobj\n",
            "-123.456 endobj\n",
            "<< /A#20 (s) % c\n>> endobj\n",
            "<</Length 12 0 R /Filter/FlateDecode>>stream\r\nxyz"};
}

void compare(const Object& quick, const std::string& text) {
    const Object library = poppler_parse(text);
    fuzz::check(same_poppler_object(quick, library), "quick read " + describe_poppler_object(quick) +
                                                         " differs from the library's " +
                                                         describe_poppler_object(library));
}

void run(std::string_view data) {
    stamping::prepareReaderLibrary();
    Object quick;
    size_t keywordEnd = 0;
    const stamping::QuickRead read = stamping::readQuickObject(data, 0, nullptr, quick, &keywordEnd);
    if (read == stamping::QuickRead::parsed) return compare(quick, std::string(data));
    if (read != stamping::QuickRead::streamDict) return;
    const std::string_view keyword = "stream";
    fuzz::check(keywordEnd >= keyword.size() && keywordEnd <= data.size() &&
                    data.substr(keywordEnd - keyword.size(), keyword.size()) == keyword,
                "a stream's dictionary not ended by the keyword \"stream\"");
    std::string asObject(data.substr(0, keywordEnd));
    asObject.replace(asObject.size() - keyword.size(), keyword.size(), "endobj");
    compare(quick, asObject + "\n");
}

}  // namespace

FUZZ_TARGET(quick_object, seeds, run)
