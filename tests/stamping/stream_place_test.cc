// Streams placed for reading apart from the reader: which streams get a
// place, and that the data read and decrypted at it are the bytes streamData
// gives, also where encrypted data end oddly (a partial block, a padding
// byte that names no padding).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdfgen/ciphers.h"
#include "pdfgen/security.h"
#include "stamping/overlay.h"
#include "stamping/reader/reader_document.h"
#include "stamping/reader_fixtures.h"
#include "support/made_inputs.h"

using namespace stamping;
using namespace reader_fixtures;

namespace {

// Writes each byte as two lowercase hex digits, high nibble first, inside angle brackets, as a PDF
// hex string: the bytes 0x1F 0xA0 give "<1fa0>".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

TEST(StreamPlace, OnlyStreamsTakenAsTheFileHoldsThemArePlaced) {
    // The length is passed explicitly because the bytes hold NULs, and building from a plain char
    // pointer would stop at the first one.
    const std::string deflated("x\x9c+\x04\x00\x00s\x00s", 9);  // "s", compressed
    // Each case puts dict into the stream's dictionary and says whether a place is expected and,
    // if so, whether it is marked flate.
    struct Case {
        const char* label;
        std::string dict;
        bool placed;
        bool flate;
    };
    // Only a lone FlateDecode, given directly or in an array, with no parameters, null parameters
    // or parameters without a PNG predictor, is placed. Other filters, several filters, the short
    // keys, an indirect filter and predictor 0 or 12 are not.
    const std::vector<Case> cases = {
        {"no filter", "", true, false},
        {"Flate", "/Filter /FlateDecode", true, true},
        {"Flate in an array", "/Filter [/FlateDecode]", true, true},
        {"Flate with null parameters", "/Filter /FlateDecode /DecodeParms null", true, true},
        {"Flate with predictor 1", "/Filter /FlateDecode /DecodeParms << /Predictor 1 >>", true, true},
        {"Flate with parameters in an array", "/Filter [/FlateDecode] /DecodeParms [<< /Columns 4 >>]", true, true},
        {"a PNG predictor", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>", false, false},
        {"predictor 0", "/Filter /FlateDecode /DecodeParms << /Predictor 0 >>", false, false},
        {"two filters", "/Filter [/FlateDecode /FlateDecode]", false, false},
        {"another filter", "/Filter /ASCIIHexDecode", false, false},
        {"the short filter key", "/F /FlateDecode", false, false},
        {"the short parameters key", "/Filter /FlateDecode /DP << /Predictor 12 >>", false, false},
        {"a filter by reference", "/Filter 4 0 R", false, false},
        {"parameters without a filter", "/DecodeParms << /Predictor 12 >>", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every dictionary that names Flate gets real deflated bytes, even where no place is
        // expected; all others get plain content.
        const std::string data = c.flate || c.dict.find("Flate") != std::string::npos ? deflated : "0 0 m";
        TempDir dir;
        // buildPdf numbers its objects from 1. The stream is object 3, and object 4 is the name
        // that the "filter by reference" case points at.
        const std::string file =
            dir.write("in.pdf", buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                          "<< /Length " + std::to_string(data.size()) + " " + c.dict + " >>\nstream\n" +
                                              data + "\nendstream",
                                          "/FlateDecode"}));
        ReaderDocument doc;
        ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
        const std::optional<StreamPlace> place = doc.streamPlace(ObjectRef{3, 0});
        ASSERT_EQ(bool(place), c.placed);
        if (!place) continue;
        EXPECT_EQ(place->flate, c.flate);
        // The placed bytes are those the file holds, not inflated, so they must match both
        // streamData and the bytes written; place->flate tells the reader they still need
        // inflating.
        EXPECT_EQ(doc.placedData(*place), doc.streamData(3, 0));
        EXPECT_EQ(doc.placedData(*place), data);
    }
    // Objects that are no streams have no place.
    TempDir dir;
    const std::string file = dir.write(
        "in.pdf", buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "[1 2]"}));
    ReaderDocument doc;
    ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    // Object 1 is a dictionary, 3 is an array and 9 does not exist; none of them is a stream.
    for (int num : {1, 3, 9}) EXPECT_FALSE(doc.streamPlace(ObjectRef{num, 0})) << num;
}

// Encrypted streams written by hand with the /Encrypt dictionary, /ID and
// so the file key of a file qpdf encrypted: data of every odd length and
// ending, each read at its place as the reader library reads it.
void expectOddAesDataReadAsTheLibrary(int bits) {
    SCOPED_TRACE(bits);
    TempDir dir;
    const std::string encrypted = dir.path() + "/encrypted.pdf";
    // At 128 bits qpdf is told to use AES. Paths are single-quoted for the shell, and a nonzero
    // exit fails the test.
    ASSERT_EQ(std::system(("qpdf --encrypt user owner " + std::to_string(bits) + (bits == 128 ? " --use-aes=y" : "") +
                           " -- '" + made_input("boxes.pdf") + "' '" + encrypted + "'")
                              .c_str()),
              0);
    // The encryption dictionary text, the file key and the /ID come from the qpdf file, so the
    // hand-written file opens with the same key, as checked below.
    std::string encryptDict, fileKey, ids;
    {
        ReaderDocument doc;
        ASSERT_EQ(doc.open(encrypted, std::nullopt, std::string("user")), OpenStatus::ok);
        encryptDict = ovl_encrypt_dict_text(doc);
        fileKey = doc.encryption().fileKey;
        const FileIds id = doc.fileIds();
        ASSERT_TRUE(id.first && id.second);
        ids = "/ID [" + hex(*id.first) + " " + hex(*id.second) + "]";
    }
    // Whole blocks of plain text after the IV, the value of the last byte,
    // and the bytes of a partial block after them.
    struct Case {
        int blocks;
        int last;
        size_t tail;
    };
    // For example, {0, 9, 0} leaves 9 bytes, less than one IV. {2, 17, 0} ends on 17, more than a
    // block's padding. {3, 5, 7} adds a 7-byte partial block after three whole ones.
    const std::vector<Case> cases = {{0, 0, 0},  {0, 9, 0},  {0, 16, 0},  {0, 0, 4},  {1, 1, 0},
                                     {1, 16, 0}, {2, 5, 0},  {2, 0, 0},   {2, 17, 0}, {2, 255, 0},
                                     {3, 5, 7},  {3, 0, 15}, {1, 200, 1}, {4, 16, 0}};
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                        encryptDict};
    for (const Case& c : cases) {
        // The number is known before the push because the 128-bit key mixes in the object number.
        // Streams take numbers from 4 on, after the encryption dictionary.
        const int num = int(objects.size()) + 1;
        uint8_t key[32];
        int keyLength = 32;
        // At 128 bits each object gets its own key. At 256 bits the 32-byte file key seals every
        // stream directly.
        if (bits == 128) {
            sec_object_key_from(reinterpret_cast<const uint8_t*>(fileKey.data()), int(fileKey.size()), num, 0, true,
                                key);
            keyLength = 16;
        } else {
            std::memcpy(key, fileKey.data(), 32);
        }
        // Letters cycle a to z, then the last byte is replaced, so the reader finds c.last where a
        // padding length would be. For {2, 5, 0} that gives 32 bytes ending in 5.
        std::string plain(size_t(c.blocks) * 16, 'a');
        for (size_t i = 0; i < plain.size(); i++) plain[i] = char('a' + i % 26);
        if (!plain.empty()) plain.back() = char(c.last);
        std::string data(16, '\x07');  // the IV
        if (!plain.empty()) {
            std::string sealed(plain.size(), '\0');
            AesCipher aes;
            aes.setKey(key, reinterpret_cast<const uint8_t*>(data.data()), keyLength, 16);
            aes.cipherBuffer(reinterpret_cast<const uint8_t*>(plain.data()), reinterpret_cast<uint8_t*>(sealed.data()),
                             sealed.size(), 1);
            data += sealed;
        }
        // Bytes of 0x33 after the cipher text make a block that is not whole.
        data += std::string(c.tail, '\x33');
        // Only the IV is left to trim: last 0 gives an empty stream, 9 a cut IV, and 16 the whole
        // IV.
        if (c.blocks == 0 && c.tail == 0) data.resize(c.last);  // shorter than the IV
        objects.push_back("<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    }
    const std::string file = dir.write("odd.pdf", buildPdf(objects, "/Encrypt 3 0 R " + ids));
    ReaderDocument doc;
    ASSERT_EQ(doc.open(file, std::nullopt, std::string("user")), OpenStatus::ok);
    ASSERT_EQ(doc.encryption().fileKey, fileKey);
    for (size_t k = 0; k < cases.size(); k++) {
        const int num = int(k) + 4;
        SCOPED_TRACE("object " + std::to_string(num));
        const std::optional<StreamPlace> place = doc.streamPlace(ObjectRef{num, 0});
        ASSERT_TRUE(place);
        const std::optional<std::string> library = doc.streamData(num, 0);
        ASSERT_TRUE(library);
        // Whatever the library makes of an odd ending, reading at the place must give the same
        // result.
        EXPECT_EQ(doc.placedData(*place), library);
    }
}

TEST(StreamPlace, OddAesDataReadAsTheLibraryReadsThem) {
    expectOddAesDataReadAsTheLibrary(128);
    expectOddAesDataReadAsTheLibrary(256);
}

}  // namespace
