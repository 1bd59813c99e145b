/*
 * Checks the output layer of the generator. It covers real and printf-style formatting, escaping
 * of literal strings, names and hex, writing plain and UTF-16 texts, direct operator writers
 * matched against the formatter, compressed streams, flush policies, and how write and allocation
 * failures end a document. It also covers handle defaults, the resource tag and error reasons.
 * Tests that use a bare handle call gen_new and gen_init_document first. They tear it down with
 * wr_free_tables, gen_set_scope(SCOPE_OBJECT) and gen_delete, in that order. The helper writers
 * sink_write, short_write and refusing_alloc replace the handle's write or allocation function to
 * capture or fail output.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/params.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

struct FloatCase {
    int digits;
    double value;
    const char* expected;
};

TEST(OutputFormatter, RealsUseFloatDigitsAndNeverExponentOrMinusZero) {
    // Values are rounded to `digits` decimals and trailing zeros are dropped. For example, 0.00006
    // gives 0.0001 and -0.00004 gives 0, not -0. The cases also show that from 32768 up only whole
    // numbers are written: 32768.5 gives 32769 and 40000.4 gives 40000. At 6 digits 1.5e-05 gives
    // 0.000015 while 1.4e-05 gives 0. NaN and both infinities give 0.
    const FloatCase cases[] = {
        {4, 0.5, "0.5"},
        {4, 1.25, "1.25"},
        {4, 0.00006, "0.0001"},
        {4, 2.99999, "3"},
        {4, -0.00004, "0"},
        {4, 40000.4, "40000"},
        {4, 612, "612"},
        {6, 1.5e-05, "0.000015"},
        {6, 1.4e-05, "0"},
        {4, 1.5e-05, "0"},
        {4, 32767.99999, "32768"},
        {4, 32768.5, "32769"},
        {4, -1.5, "-1.5"},
        {3, 0.1234, "0.123"},
        {4, 1e-30, "0"},
        {4, NAN, "0"},
        {4, INFINITY, "0"},
        {4, -INFINITY, "0"},
        {4, -0.0, "0"},
        {4, 123456789012.0, "123456789012"},
        {4, 1.05, "1.05"},
        {4, 0.70710678, "0.7071"},
        {4, -0.0001, "-0.0001"},
        {4, 7.00049, "7.0005"},
        {0, 2.5, "3"},
        {0, 0.4, "0"},
        {6, 0.000105, "0.000105"},
        {6, 32767.9999996, "32768"},
    };
    // A single handle serves every case; only float_digits changes between them.
    GenHandle* h = gen_new();
    for (const FloatCase& c : cases) {
        h->float_digits = c.digits;
        char buf[64];
        out_format_float(h, buf, c.value);
        EXPECT_STREQ(c.expected, buf) << c.value << " with " << c.digits << " digits";
    }
    gen_delete(h);
}

TEST(OutputFormatter, RealsIgnoreTheCLocale) {
    // setlocale returns null when the German locale is not installed. The check still runs, and C
    // is restored only when the switch succeeded.
    const char* previous = setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ("1.25", out_real(1.25, 4));
    if (previous) setlocale(LC_NUMERIC, "C");
}

TEST(OutputFormatter, Conversions) {
    GenHandle* h = gen_new();
    EXPECT_EQ("0000001234", out_format(h, "%010ld", 1234L));
    // Here a width without the 0 flag still pads %d with zeros, while the %61X case below pads
    // with spaces.
    EXPECT_EQ("00000", out_format(h, "%5d", 0));
    EXPECT_EQ("FF", out_format(h, "%X", 255));
    // -1 printed as %X gives eight F's, a 32-bit value.
    EXPECT_EQ("FFFFFFFF", out_format(h, "%X", -1));
    EXPECT_EQ("-00042", out_format(h, "%05d", -42));
    EXPECT_EQ("a% b 7 x", out_format(h, "a%% %s %d %c", "b", 7, 'x'));
    EXPECT_EQ("9000000000", out_format(h, "%ld", 9000000000L));
    EXPECT_EQ("[0.5]", out_format(h, "[%f]", 0.5));
    // Wide fields are written whole; a width beyond any use is held at 1024.
    EXPECT_EQ(std::string(49, '0') + "1", out_format(h, "%050d", 1));
    // Width 61 for two hex digits leaves 59 spaces, so the first 62 characters are the dash, the
    // spaces and FF.
    EXPECT_EQ("-" + std::string(59, ' ') + "FF", out_format(h, "-%61X", 255).substr(0, 62));
    // A width of 21 nines is clamped, and the result is exactly 1024 characters long.
    std::string beyond_any_use = "%0" + std::string(21, '9') + "d";
    EXPECT_EQ(1024u, out_format(h, beyond_any_use.c_str(), 7).size());
    gen_delete(h);
}

TEST(OutputEscapers, LiteralNameAndHex) {
    const char text[] = "a(b)c\\\n\r";
    // Parentheses and backslash get a backslash, and newline and carriage return become \n and \r.
    EXPECT_EQ("(a\\(b\\)c\\\\\\n\\r)", out_escape_literal(text, strlen(text)));
    const char name[] = " #\xE9/A";
    // Space, #, the byte E9 and / each become # followed by two uppercase hex digits. Plain
    // letters stay as they are.
    EXPECT_EQ("#20#23#E9#2FA", out_escape_name(name, strlen(name)));
    const unsigned char bin[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ("00ABFF", out_hex(bin, 3));
}

// What the handle's buffer holds.
std::string buffered(GenHandle* h) {
    // Tests that reset cur to base see only what was written after the reset.
    return std::string(reinterpret_cast<char*>(h->out->base), h->out->cur - h->out->base);
}

TEST(OutputText, PlainAndUtf16TextsAreWrittenUpToTheirTerminator) {
    // FE FF, 'A' as 41 00 (a code unit ending in a zero byte), 00 42, then 00 00.
    const char utf16[] = "\xFE\xFF\x41\x00\x00\x42\x00\x00";
    // After the FE FF mark, code units are read in pairs and only 00 00 ends the text. 41 00 and
    // 00 42 count, so the length is 2 + 4 = 6.
    EXPECT_EQ(6u, out_utf16_length(utf16));
    // The size includes the terminator: two zero bytes for UTF-16 and one for a plain text, so ""
    // has size 1.
    EXPECT_EQ(8u, out_text_size(utf16));
    EXPECT_EQ(4u, out_text_size("abc"));
    EXPECT_EQ(1u, out_text_size(""));
    const char cjk[] = "\xFE\xFF\x4E\x00\x00\x00";  // U+4E00: its low byte is zero
    EXPECT_EQ(4u, out_utf16_length(cjk));

    GenHandle* h = gen_new();
    gen_init_document(h);
    out_put_text(h, "a(b)");
    out_put_text(h, utf16);
    out_put_text(h, "");
    // The plain text is escaped. The UTF-16 bytes go inside the parentheses without their
    // terminator, and the empty text gives "()", for 8 + 8 + 2 = 18 bytes.
    EXPECT_EQ(std::string("(a\\(b\\))(\xFE\xFF\x41\x00\x00\x42)()", 18), buffered(h));

    // Without encryption the length is the text's own; with it, the count given.
    h->out->cur = h->out->base;
    // Without encryption the given length 1 is ignored and all of "abc" is written. With
    // crypt_mode set, exactly 3 bytes go out, including the embedded zero.
    out_put_text_len(h, "abc", 1);
    h->security.crypt_mode = 1;
    out_put_text_len(h, "a\0c", 3);
    h->security.crypt_mode = 0;
    EXPECT_EQ(std::string("(abc)(a\0c)", 10), buffered(h));

    char* copy = out_strdup(h, utf16);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0, memcmp(copy, utf16, 8));
    // The copy keeps the two-byte terminator and adds one more zero byte after it.
    EXPECT_EQ(0, copy[8]) << "one more zero byte after the terminator";
    gen_free(h, copy);
    EXPECT_EQ(nullptr, out_strdup(h, nullptr));
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

TEST(OutputText, EnvironmentLookup) {
    setenv("PAGESTAMP_OUT_GETENV", "value", 1);
    // A set variable returns its value; an unset variable or a null name returns null.
    EXPECT_STREQ("value", out_getenv("PAGESTAMP_OUT_GETENV"));
    unsetenv("PAGESTAMP_OUT_GETENV");
    EXPECT_EQ(nullptr, out_getenv("PAGESTAMP_OUT_GETENV"));
    EXPECT_EQ(nullptr, out_getenv(nullptr));
}

// Operators written directly and escaped strings long enough to cross the
// writers' stack buffers come out as the formatter and the escaper make them.
TEST(OutputText, DirectOperatorsAndLiteralsMatchTheFormatter) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    const float matrix[6] = {0.70710678f, 0.70710678f, -0.70710678f, 0.70710678f, 306, -396.25f};
    // The prefix, each number formatted as "%f " and the suffix are written in one call. The
    // expected text comes from out_format with the same values.
    out_put_numbers(h, "", matrix, 6, "cm ");
    EXPECT_EQ(out_format(h, "%f %f %f %f %f %f cm ", matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]),
              buffered(h));

    // Forty numbers of twelve digits each overrun any small fixed buffer. Zero and 1.5e-5 in
    // between also check the zero and tiny-value paths.
    std::vector<float> many(40, -123456789012.0f);
    many[7] = 0;
    many[30] = 1.5e-5f;
    std::string expected;
    for (float v : many) expected += out_format(h, "%f ", v);
    h->out->cur = h->out->base;
    out_put_numbers(h, "", many.data(), int(many.size()), "n ");
    EXPECT_EQ(expected + "n ", buffered(h));
    h->out->cur = h->out->base;
    // With no numbers, only the prefix and the suffix are written.
    out_put_numbers(h, "ET ", nullptr, 0, "Q ");
    EXPECT_EQ("ET Q ", buffered(h));

    std::string text;
    // Cycles the nine characters a, b, (, ), backslash, newline, carriage return, x, y. Six of
    // every nine need no escape; the other four grow to two bytes each.
    for (int i = 0; i < 700; i++) text += "ab()\\\n\rxy"[i % 9];
    h->out->cur = h->out->base;
    out_put_literal(h, text.data(), text.size());
    EXPECT_EQ(out_escape_literal(text.data(), text.size()), buffered(h));
    // The operator after it crosses the buffer's end as well.
    for (size_t length : {size_t(250), size_t(254), size_t(255)}) {
        std::string plain(length, 'x');
        h->out->cur = h->out->base;
        out_put_literal_then(h, plain.data(), plain.size(), "Tj ");
        EXPECT_EQ("(" + plain + ")Tj ", buffered(h)) << length;
    }

    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

// Collects everything written by a handle.
std::string g_sink;
// Appends every byte to g_sink and reports a full write. g_sink is global, so each test clears it
// before use.
size_t sink_write(GenHandle*, const void* bytes, size_t count) {
    g_sink.append(static_cast<const char*>(bytes), count);
    return count;
}

// Inflates into at most 1 MiB. Any zlib error, including output larger than that, gives "<bad>".
std::string inflate_all(const std::string& data) {
    std::vector<unsigned char> out(1 << 20);
    uLongf len = out.size();
    if (uncompress(out.data(), &len, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK) return "<bad>";
    return std::string(reinterpret_cast<char*>(out.data()), len);
}

TEST(OutputStream, CompressedStreamInflatesToWhatWasWritten) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    h->file.write_proc = sink_write;
    g_sink.clear();
    std::string payload;
    for (int i = 0; i < 20000; i++) payload += "1 0 0 1 " + std::to_string(i) + " 0 cm ";
    out_begin_compress(h, 1, 0);
    // The offset is taken after the stream begins, so start to end spans only the compressed
    // bytes. Because g_sink receives every byte from the beginning, out_tell offsets index it
    // directly.
    int64_t start = out_tell(h);
    out_write(h, payload.data(), payload.size());
    out_flush(h);  // suspended while the stream is open
    EXPECT_TRUE(g_sink.empty());
    out_end_compress(h);
    int64_t end = out_tell(h);
    out_flush(h);
    EXPECT_EQ(payload, inflate_all(g_sink.substr(size_t(start), size_t(end - start))));
    h->file.write_proc = nullptr;
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

TEST(OutputStream, FlushPoliciesBoundTheBufferAndKeepOffsets) {
    struct Case {
        int policy;
        // Each line is 26 bytes and each write is 1000 lines, repeated until 9 MiB are written.
        // largest records the buffer's peak capacity under each policy.
        size_t largest_capacity;  // of the buffer while 9 MB of plain page content are written
    } cases[] = {
        {0x01, 16u << 20},  // grows to hold the page, flushed at its end
        {0x10, 65536},      // flushed whenever full
        {0x20, 8u << 20},   // flushed once grown past 5 MB
        {0x11, 65536},
    };
    TempDir dir;
    std::string lines;
    for (int i = 0; i < 1000; i++) lines += "0 0 1 rg 10 10 50 50 re f\n";
    for (const Case& c : cases) {
        std::string path = dir.file("flush.pdf");
        GenHandle* h = gen_new_document(path.c_str(), 14);
        h->flush_policy = c.policy;
        // Level 0 keeps the content uncompressed, so the buffer grows by the full amount written.
        h->compress_level = 0;
        gen_begin_page(h, 100, 100, 0);
        size_t largest = 0;
        for (size_t written = 0; written < (9u << 20); written += lines.size()) {
            out_write(h, lines.data(), lines.size());
            largest = std::max(largest, size_t(h->out->end - h->out->base));
        }
        gen_end_page(h);
        ASSERT_EQ(1, gen_close(h));
        EXPECT_EQ(c.largest_capacity, largest) << c.policy;
        // Every offset of the table still points at its object: no warning about a damaged file.
        CommandResult pages = run_command("qpdf --show-npages " + shell_quote(path));
        EXPECT_EQ("1\n", pages.output) << c.policy;
        EXPECT_EQ(0, pages.status) << c.policy;
    }
}

// Reports half the bytes as written, a short write.
size_t short_write(GenHandle*, const void*, size_t count) { return count / 2; }

TEST(OutputStream, FailedWriteIsStickyAndEndsTheDocumentWithFailure) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    h->file.write_proc = short_write;
    out_puts(h, "some bytes");
    out_flush(h);
    // The failure stays set. Later output does not clear it, and ending the document returns -1.
    EXPECT_TRUE(gen_failed(h));
    out_puts(h, "more");
    EXPECT_EQ(-1, gen_end_document(h));
    gen_delete(h);
}

// Refuses the allocation of the output stream, and the output buffer.
size_t g_refused_size = 0;
// Refuses only requests of exactly g_refused_size bytes; any other allocation of that size is
// refused too.
void* refusing_alloc(GenHandle* h, size_t size, const char* caller) {
    return size == g_refused_size ? nullptr : gen_default_alloc(h, size, caller);
}

TEST(OutputStream, MissingStreamOrBufferFailsTheDocument) {
    // sizeof(OutStream) refuses the stream structure and 65536 the buffer. Either way, beginning
    // the document still returns 1, and only gen_close reports the failure with -1.
    for (size_t refused : {sizeof(OutStream), size_t(65536)}) {
        g_refused_size = refused;
        GenHandle* h = gen_create(nullptr, refusing_alloc, gen_default_realloc, gen_default_free, nullptr);
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(1, gen_begin_document(h, nullptr));
        gen_begin_page(h, 100, 100, 0);
        gen_end_page(h);
        EXPECT_EQ(-1, gen_close(h)) << refused;
    }
}

TEST(Handle, DefaultsAndWrongMagic) {
    GenHandle* h = gen_create(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, h);
    // Defaults of a fresh handle: compatibility 14, 4 decimals, compression level 6, flush policy
    // 0x01, permissions -4 and object scope.
    EXPECT_EQ(14, h->compat);
    EXPECT_EQ(4, h->float_digits);
    EXPECT_EQ(6, h->compress_level);
    EXPECT_EQ(0x01, h->flush_policy);
    EXPECT_EQ(-4, h->security.permissions);
    EXPECT_EQ(SCOPE_OBJECT, gen_scope(h));
    // With the magic cleared, both document calls return -1. The magic is restored before the
    // handle is deleted.
    h->magic = 0;
    EXPECT_EQ(-1, gen_end_document(h));
    EXPECT_EQ(-1, gen_begin_document(h, nullptr));
    h->magic = GEN_MAGIC;
    gen_delete(h);
}

TEST(Handle, ResourceTagIsFiveCapitalsAndDeterministic) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    // The tag is five capital letters followed by a zero byte.
    for (int i = 0; i < 5; i++) EXPECT_TRUE(h->res_tag[i] >= 'A' && h->res_tag[i] <= 'Z');
    EXPECT_EQ(0, h->res_tag[5]);
    const uint8_t block[16] = {'1', '2', '3', 0};
    // Making the tag twice from the same 16-byte block gives the same tag.
    gen_make_resource_tag_from(h, block);
    std::string first = h->res_tag;
    gen_make_resource_tag_from(h, block);
    EXPECT_EQ(first, h->res_tag);
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

// The first report of a failed check is kept on the handle with its
// reason; an operation goes on as before, and the reason stays until it is
// cleared. A message that says nothing gives what its code means.
TEST(Handle, TheFirstReportedReasonIsKept) {
    GenHandle* h = gen_new();
    EXPECT_EQ("", gen_error_reason(h));
    gen_error(h, GEN_ERR_VALUE, "the first reason");
    // A later report does not replace the first one, nor its code.
    gen_error(h, GEN_ERR_MEMORY, " ");
    EXPECT_EQ("the first reason", gen_error_reason(h));
    EXPECT_EQ(GEN_ERR_VALUE, h->failure.error_code);
    gen_clear_error(h);
    EXPECT_EQ("", gen_error_reason(h));
    // A message of only a space is replaced by the meaning of its code.
    gen_error(h, GEN_ERR_MEMORY, " ");
    EXPECT_EQ("not enough memory", gen_error_reason(h));
    gen_clear_error(h);
    // The reasons the generator's operations give are kept.
    param_set_value(h, "nosuchkey", 1);
    EXPECT_EQ("unknown parameter nosuchkey", gen_error_reason(h));
    // A null handle gives an empty reason.
    EXPECT_EQ("", gen_error_reason(nullptr));
    gen_delete(h);
}

}  // namespace
