// The shape of what the built tool writes: the input's bytes followed by one
// update, its trailer and time mark, the order of each stamped page's contents,
// the document information, and inputs that are never changed.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

long long last_startxref(const std::string& bytes) {
    size_t at = bytes.rfind("startxref");
    return at == std::string::npos ? -1 : std::atoll(bytes.c_str() + at + 9);
}

std::string last_trailer(const std::string& bytes) {
    size_t at = bytes.rfind("trailer");
    return at == std::string::npos ? "" : bytes.substr(at);
}

struct ContentStream {
    std::string ref;   // "17 0 R"
    std::string data;  // decoded
};

// The content streams of a page in /Contents order, as qpdf decodes them.
std::vector<ContentStream> content_streams(const std::string& path, int page) {
    CommandResult pages = run_command("qpdf --show-pages " + shell_quote(path));
    std::istringstream lines(pages.output);
    std::string line;
    std::vector<ContentStream> streams;
    int current = 0;
    bool in_content = false;
    while (std::getline(lines, line)) {
        if (line.rfind("page ", 0) == 0) {
            current = std::atoi(line.c_str() + 5);
            in_content = false;
        } else if (line.find("content:") != std::string::npos) {
            in_content = current == page;
        } else if (in_content) {
            std::string ref = line.substr(line.find_first_not_of(' '));
            int num = std::atoi(ref.c_str());
            std::string data = run_command("qpdf --show-object=" + std::to_string(num) + " --filtered-stream-data " +
                                           shell_quote(path))
                                   .output;
            streams.push_back({ref, data});
        }
    }
    return streams;
}

TEST(Update, OutputIsTheInputFollowedByOneUpdate) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 4);
    std::string in_bytes = read_file(input);

    ToolRun run = run_pagestamp({"-i", input, "-o", dir.file("out.pdf"), "-n", "odd", "-tt", "UPDATEMARK"});
    ASSERT_EQ(0, run.status) << run.err;
    std::string out_bytes = read_file(dir.file("out.pdf"));
    EXPECT_EQ("", check_conformance(input, dir.file("out.pdf"), "", true));
    EXPECT_EQ(in_bytes, read_file(input));

    std::string update = out_bytes.substr(in_bytes.size());
    EXPECT_EQ(1, occurrences(update, "%%EOF")) << "one update expected";
    EXPECT_EQ(1, occurrences(update, "trailer")) << "one update expected";
    std::string trailer = last_trailer(out_bytes);
    std::smatch prev;
    ASSERT_TRUE(std::regex_search(trailer, prev, std::regex("/Prev\\s+(\\d+)"))) << trailer;
    EXPECT_EQ(last_startxref(in_bytes), std::stoll(prev[1]));
    // The newest cross-reference section lies inside the update.
    EXPECT_GE(last_startxref(out_bytes), static_cast<long long>(in_bytes.size()));
}

// Inputs that already carry updates, or a hybrid cross-reference: the new
// section points back at the last one.
void expect_back_pointer_to_the_last_section(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        const std::string& name = input;
        TempDir dir;
        ToolRun run = run_pagestamp({"-i", input, "-o", dir.file("out.pdf"), "-n", "all", "-tt", "X"});
        ASSERT_EQ(0, run.status) << name << ": " << run.err;
        std::string trailer = last_trailer(read_file(dir.file("out.pdf")));
        std::smatch prev;
        ASSERT_TRUE(std::regex_search(trailer, prev, std::regex("/Prev\\s+(\\d+)"))) << name << trailer;
        EXPECT_EQ(last_startxref(read_file(input)), std::stoll(prev[1])) << name;
        EXPECT_EQ("", check_conformance(input, dir.file("out.pdf"), "", true)) << name;
    }
}

TEST(Update, BackPointerOfInputsWithSeveralSections) {
    expect_back_pointer_to_the_last_section(
        {made_input("incremental.pdf"), made_input("hybrid.pdf"), made_input("linearized-table.pdf")});
}

TEST(UpdateCorpus, BackPointerOfInputsWithSeveralSections) {
    SKIP_WITHOUT_CORPUS();
    expect_back_pointer_to_the_last_section(
        {corpus_file("incremental-1.pdf"), corpus_file("incremental-2.pdf"), corpus_file("hybrid-xref.pdf")});
}

// A stamped output, time mark and all, takes a second update.
TEST(Update, StampedFileTakesAnotherUpdate) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), encrypted = dir.file("enc.pdf");
    write_fixture_pdf(plain, 2);
    qpdf_encrypt(plain, encrypted, "user", "owner", 256, true);
    for (const std::string& input : {plain, encrypted}) {
        std::string password = input == encrypted ? "user" : "";
        std::string once = dir.file("once.pdf"), twice = dir.file("twice.pdf");
        std::vector<std::string> first = {"-i", input, "-o", once, "-n", "all", "-tt", "FIRSTMARK"};
        std::vector<std::string> second = {"-i", once, "-o", twice, "-n", "2", "-tt", "SECONDMARK", "-tp", "1"};
        if (!password.empty()) {
            first.insert(first.end(), {"-w", password});
            second.insert(second.end(), {"-w", password});
        }
        ASSERT_EQ(0, run_pagestamp(first).status) << input;
        ToolRun run = run_pagestamp(second);
        ASSERT_EQ(0, run.status) << input << ": " << run.err;
        EXPECT_EQ("", check_conformance(once, twice, password, true)) << input;
        EXPECT_EQ((std::vector<int>{1, 2}), pages_with_text(twice, "FIRSTMARK", password, 2)) << input;
        EXPECT_EQ((std::vector<int>{2}), pages_with_text(twice, "SECONDMARK", password, 2)) << input;
    }
}

// Seconds since midnight of the six digits HHMMSS, or -1 when they are no time.
int seconds_of(const std::string& digits) {
    int h = std::stoi(digits.substr(0, 2)), m = std::stoi(digits.substr(2, 2)), s = std::stoi(digits.substr(4, 2));
    if (h > 23 || m > 59 || s > 59) return -1;
    return h * 3600 + m * 60 + s;
}

TEST(Update, TimeMarkReplacesTheTrailerKeyByTheLocalTime) {
    TempDir dir;
    write_fixture_pdf(dir.file("in.pdf"), 1);
    // A zone five and a half hours east of UTC, so that local time differs from UTC.
    const int offset = 5 * 3600 + 1800;
    long long before = static_cast<long long>(time(nullptr)) + offset;
    ToolRun run = run_pagestamp({"-i", dir.file("in.pdf"), "-o", dir.file("out.pdf"), "-n", "all", "-tt", "X"}, "",
                                "TZ=IST-5:30");
    long long after = static_cast<long long>(time(nullptr)) + offset;
    ASSERT_EQ(0, run.status) << run.err;

    std::string bytes = read_file(dir.file("out.pdf"));
    ASSERT_GE(bytes.size(), 100u);
    std::string tail = bytes.substr(bytes.size() - 100);
    EXPECT_EQ(std::string::npos, tail.find("Lambkin"));
    EXPECT_EQ(std::string("%%EOF\r\n") + '\0', bytes.substr(bytes.size() - 8));
    std::smatch mark;
    std::string trailer = last_trailer(bytes);
    ASSERT_TRUE(std::regex_search(trailer, mark, std::regex("/(\\d{6})[\\s(<>/]"))) << trailer;
    int seconds = seconds_of(mark[1]);
    int from = int(before % 86400), to = int(after % 86400);
    if (from <= to)
        EXPECT_TRUE(seconds >= from && seconds <= to) << mark[1] << " not within " << from << ".." << to;
    else
        EXPECT_TRUE(seconds >= from || seconds <= to) << mark[1];
    EXPECT_EQ(0, qpdf_check(dir.file("out.pdf")).status);
}

// A stamp on top follows the old content wrapped between q and Q; a stamp
// underneath comes first, and the old content, followed by nothing, is left
// as it was.
TEST(Update, StampedPageContentsWrapTheOldContentBelowStampsOnTop) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::vector<ContentStream> old = content_streams(input, 1);
    ASSERT_EQ(1u, old.size());

    for (const char* layer : {"1", "2"}) {
        std::string output = dir.file(std::string("out") + layer + ".pdf");
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", "LAYERMARK", "-tl", layer});
        ASSERT_EQ(0, run.status) << run.err;
        std::vector<ContentStream> streams = content_streams(output, 1);
        size_t at_old = streams.size(), at_stamp = 0;
        for (size_t i = 0; i < streams.size(); i++) {
            if (streams[i].ref == old[0].ref) at_old = i;
            if (streams[i].data.find("Tj") != std::string::npos || streams[i].data.find("TJ") != std::string::npos)
                at_stamp = i;
        }
        ASSERT_LT(at_old, streams.size()) << "the old content is not kept";
        EXPECT_EQ(old[0].data, streams[at_old].data);
        if (std::string(layer) == "1") {
            ASSERT_EQ(4u, streams.size());
            EXPECT_EQ("q", trimmed(streams[0].data));
            EXPECT_EQ(1u, at_old);
            EXPECT_EQ("Q", trimmed(streams[2].data));
            EXPECT_EQ(3u, at_stamp) << "a top stamp follows the old content and its Q";
        } else {
            ASSERT_EQ(2u, streams.size());
            EXPECT_EQ(0u, at_stamp) << "an underneath stamp comes first";
            EXPECT_EQ(1u, at_old);
        }
    }
}

// Every page stamped on top wraps its content in the same two small streams,
// so a page costs the update its own stamp and page object, not two more
// streams, and no empty stream.
TEST(Update, PagesShareTheStreamsAroundTheirContent) {
    TempDir dir;
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_fixture_pdf(input, 3);
    ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", "MARK", "-tl", "1"});
    ASSERT_EQ(0, run.status) << run.err;
    auto wrapper_refs = [&](int page) {
        std::string save, restore;
        for (const ContentStream& s : content_streams(output, page)) {
            if (trimmed(s.data) == "q") save = s.ref;
            if (trimmed(s.data) == "Q") restore = s.ref;
        }
        return std::make_pair(save, restore);
    };
    auto first = wrapper_refs(1);
    EXPECT_FALSE(first.first.empty());
    EXPECT_FALSE(first.second.empty());
    for (int page : {2, 3}) EXPECT_EQ(first, wrapper_refs(page)) << page;
    // No page is left with an empty stream after its last stamp.
    for (int page : {1, 2, 3}) {
        std::vector<ContentStream> own = content_streams(input, page);
        for (const ContentStream& s : content_streams(output, page)) {
            bool input_stream = false;
            for (const ContentStream& o : own) input_stream = input_stream || o.ref == s.ref;
            if (!input_stream) {
                EXPECT_NE("", trimmed(s.data)) << page << " " << s.ref;
            }
        }
    }
}

// Pages that draw the same stamp content name one stream: a stream of the
// update is shared exactly when its content is the same. Short content is
// written as it is, longer content is compressed.
TEST(Update, PagesDrawingTheSameContentShareItsStream) {
    TempDir dir;
    std::string image = dir.file("logo.png");
    write_test_image(image, 40, 20, "blue");
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    FixturePage wide;
    wide.width = 500;
    write_fixture_pdf(input, {FixturePage{}, FixturePage{}, wide, FixturePage{}});
    const std::string long_text(250, 'W');
    ToolRun run = run_pagestamp({"-i", input, "-o",   output, "-n",       "all", "-mi", image, "-mp",     "3",    "-le",
                                 "50", "-tt", "SAME", "-tt",  "PAGE \\p", "-tp", "7",   "-tt", long_text, "-tfs", "4"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0, qpdf_check(output).status);
    std::map<std::string, std::string> data_of;  // ref -> content
    std::map<std::string, std::string> ref_of;   // content -> ref
    for (int page = 1; page <= 4; page++) {
        std::vector<ContentStream> own = content_streams(input, page);
        std::vector<ContentStream> streams = content_streams(output, page);
        EXPECT_EQ(own.size() + 5, streams.size()) << page;
        for (const ContentStream& s : streams) {
            if (s.ref == own[0].ref) continue;
            EXPECT_TRUE(data_of.emplace(s.ref, s.data).first->second == s.data) << s.ref;
            EXPECT_EQ(s.ref, ref_of.emplace(s.data, s.ref).first->second) << page << ": " << s.data;
        }
    }
    // The image, the line, "SAME" and the long text once on the three narrow
    // pages and once on the wide one; the page number on each page. No page
    // has an empty stream, nor a q or Q around its content: every stamp lies
    // underneath it.
    EXPECT_EQ(4u * 2 + 4, ref_of.size());
    EXPECT_EQ(0u, ref_of.count(""));
    for (const auto& [data, ref] : ref_of) {
        std::string object =
            run_command("qpdf --show-object=" + ref.substr(0, ref.find(' ')) + " " + shell_quote(output)).output;
        bool compressed = object.find("/FlateDecode") != std::string::npos;
        // The long text runs over several lines of the page.
        EXPECT_EQ(data.find(long_text.substr(0, 50)) != std::string::npos, compressed) << object;
    }
}

std::string info_line(const std::string& path, const std::string& key) {
    CommandResult r = run_command("pdfinfo " + shell_quote(path));
    r.output.insert(0, "\n");
    size_t at = r.output.find("\n" + key + ":");
    if (at == std::string::npos) return "";
    size_t end = r.output.find('\n', at + 1);
    return trimmed(r.output.substr(at + key.size() + 2, end - at - key.size() - 2));
}

TEST(Update, DocumentInformationIsKept) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, {FixturePage{}}, {"The Title", "An Author", "A Subject", {{"Department", "Sales (EU)"}}});
    ToolRun run = run_pagestamp({"-i", input, "-o", dir.file("out.pdf"), "-n", "all", "-tt", "X"});
    ASSERT_EQ(0, run.status) << run.err;
    for (const char* key : {"Title", "Author", "Subject", "CreationDate"})
        EXPECT_EQ(info_line(input, key), info_line(dir.file("out.pdf"), key)) << key;
    EXPECT_EQ("The Title", info_line(dir.file("out.pdf"), "Title"));
    EXPECT_NE("", info_line(dir.file("out.pdf"), "ModDate"));
    CommandResult custom = run_command("pdfinfo -custom " + shell_quote(dir.file("out.pdf")));
    EXPECT_NE(std::string::npos, custom.output.find("Department:      Sales (EU)")) << custom.output;
}

// The file name macros name the file the user asked for, not the working copy
// that takes its place once stamped.
TEST(Update, FileNameMacrosOfAnInputThatIsItsOwnOutput) {
    TempDir dir;
    std::string input = dir.file("self.pdf");
    write_fixture_pdf(input, 1);
    ToolRun run =
        run_pagestamp({"-i", input, "-o", input, "-n", "all", "-tt", "NAME=\\f", "-tt", "FOLDER=\\F", "-tp", "1"});
    ASSERT_EQ(0, run.status) << run.err;
    std::string text = page_text(input, 1);
    EXPECT_NE(std::string::npos, text.find("NAME=self.pdf\n")) << text;
    EXPECT_NE(std::string::npos, text.find("FOLDER=" + dir.path() + "\n")) << text;
}

std::string first_id(const std::string& bytes) {
    std::smatch id;
    std::string trailer = last_trailer(bytes);
    if (!std::regex_search(trailer, id, std::regex("/ID\\s*\\[\\s*<([0-9A-Fa-f]*)>"))) return "";
    std::string hex = id[1];
    for (char& c : hex) c = char(toupper(static_cast<unsigned char>(c)));
    return hex;
}

TEST(Update, FileIdentifierIsCopiedOrLeftOut) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string bytes = read_file(input);
    ASSERT_NE("", first_id(bytes));
    ToolRun run = run_pagestamp({"-i", input, "-o", dir.file("out.pdf"), "-n", "all", "-tt", "X"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(first_id(bytes), first_id(read_file(dir.file("out.pdf"))));

    // The same file without /ID: blanks in its place keep every offset.
    size_t at = bytes.rfind("/ID");
    size_t end = bytes.find(']', at);
    ASSERT_NE(std::string::npos, end);
    bytes.replace(at, end + 1 - at, std::string(end + 1 - at, ' '));
    std::string bare = dir.file("bare.pdf");
    write_file(bare, bytes);
    ASSERT_EQ(0, qpdf_check(bare).status);
    run = run_pagestamp({"-i", bare, "-o", dir.file("bare-out.pdf"), "-n", "all", "-tt", "X"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::string::npos, last_trailer(read_file(dir.file("bare-out.pdf"))).find("/ID"));
    EXPECT_EQ(0, qpdf_check(dir.file("bare-out.pdf")).status);
}

TEST(Update, InputNamedAsItsOwnOutputIsReplacedOnlyWhenStamped) {
    TempDir dir;
    std::string input = dir.file("self.pdf");
    write_fixture_pdf(input, 2);
    std::string before = read_file(input);
    ToolRun run = run_pagestamp({"-i", input, "-o", input, "-n", "all", "-tt", "SELFMARK"});
    ASSERT_EQ(0, run.status) << run.err;
    std::string after = read_file(input);
    EXPECT_EQ(0, after.compare(0, before.size(), before));
    EXPECT_EQ((std::vector<int>{1, 2}), pages_with_text(input, "SELFMARK", "", 2));

    // A file that cannot be stamped stays as it was, and no working copy is left.
    std::string broken = dir.file("broken.pdf");
    write_file(broken, "%PDF-1.4\nbroken\n");
    ToolRun failed = run_pagestamp({"-i", broken, "-o", broken, "-n", "all", "-tt", "X"});
    EXPECT_EQ(1, failed.status);
    EXPECT_EQ("%PDF-1.4\nbroken\n", read_file(broken));
    CommandResult listing = run_command("ls -A " + shell_quote(dir.path()));
    EXPECT_EQ("broken.pdf\nself.pdf\n", listing.output);
}

}  // namespace
