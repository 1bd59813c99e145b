// Encrypted inputs made with qpdf: the built tool opens them with the user or
// the owner password, or with none when the user password is empty, and the
// output keeps the input's encryption; a wrong password leaves nothing behind
// and is never shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

const char kUser[] = "userPW7q";
const char kOwner[] = "ownerPW3z";
const char kStamp[] = "SECRETMARK";

struct Method {
    const char* name;
    int bits;
    bool aes;
    const char* revision;       // as qpdf --show-encryption reports it
    const char* stream_method;  // "" for RC4 before R4, where qpdf shows none
    const char* restrictions;   // qpdf's options for the permissions
};

void PrintTo(const Method& m, std::ostream* out) { *out << m.name; }

const Method kMethods[] = {
    {"R2_RC4_40", 40, false, "R = 2", "", "--print=n --modify=n"},
    {"R3_RC4_128", 128, false, "R = 3", "", "--print=low --modify=annotate"},
    {"R4_AES_128", 128, true, "R = 4", "stream encryption method: AESv2", "--extract=n --modify=form"},
    {"R6_AES_256", 256, true, "R = 6", "stream encryption method: AESv3", "--print=none --assemble=n"},
};

// The lines of qpdf --show-encryption that describe the method and the rights.
std::string encryption_summary(const std::string& path, const std::string& password) {
    CommandResult r =
        run_command("qpdf --show-encryption --password=" + shell_quote(password) + " " + shell_quote(path));
    std::string summary;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("User password") == std::string::npos && line.find("Supplied password") == std::string::npos)
            summary += line + "\n";
    return summary;
}

class Encrypted : public ::testing::TestWithParam<Method> {};

TEST_P(Encrypted, StampsWithTheUserOrTheOwnerPasswordAndKeepsTheMethod) {
    const Method& m = GetParam();
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf");
    write_fixture_pdf(plain, std::vector<FixturePage>(3), {"Secret Title", "Secret Author", "", {{"Code", "K-7"}}});
    qpdf_encrypt(plain, input, kUser, kOwner, m.bits, m.aes, m.restrictions);
    std::string summary = encryption_summary(input, kOwner);
    ASSERT_NE(std::string::npos, summary.find(m.revision)) << summary;
    ASSERT_NE(std::string::npos, summary.find(m.stream_method)) << summary;
    ASSERT_NE(std::string::npos, summary.find(": not allowed")) << summary;

    for (const char* password : {kUser, kOwner}) {
        std::string output = dir.file(std::string("out-") + password + ".pdf");
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-w", password, "-n", "2-3", "-tt", kStamp, "-tcw",
                                     "https://example.com/(enc)"});
        ASSERT_EQ(0, run.status) << password << ": " << run.err;
        EXPECT_EQ("Stamping...\nDone!\n", run.out);
        EXPECT_EQ("", check_conformance(input, output, kUser, true)) << password;
        EXPECT_EQ(0, qpdf_check(output, kUser).status) << qpdf_check(output, kUser).output;
        EXPECT_EQ(0, qpdf_check(output, kOwner).status);
        EXPECT_EQ(summary, encryption_summary(output, kOwner)) << password;
        EXPECT_EQ((std::vector<int>{2, 3}), pages_with_text(output, kStamp, kUser, 3)) << password;
        // The link's string is encrypted with the rest, so readers decode it.
        CommandResult urls = run_command("pdfinfo -url -upw " + shell_quote(kUser) + " " + shell_quote(output));
        EXPECT_NE(std::string::npos, urls.output.find("https://example.com/(enc)")) << urls.output;
        // The Info strings, encrypted again for the update, read as before.
        CommandResult info = run_command("pdfinfo -custom -upw " + shell_quote(kUser) + " " + shell_quote(output));
        for (const char* line :
             {"Title:           Secret Title", "Author:          Secret Author", "Code:            K-7"})
            EXPECT_NE(std::string::npos, info.output.find(line)) << info.output;
        // Nothing of the stamp stands in clear in the file.
        EXPECT_EQ(std::string::npos, read_file(output).find(kStamp));
    }
}

TEST_P(Encrypted, EmptyUserPasswordNeedsNoPassword) {
    const Method& m = GetParam();
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf");
    write_fixture_pdf(plain, 2);
    qpdf_encrypt(plain, input, "", kOwner, m.bits, m.aes);
    // Without -w, and with a -w that is not needed: the file opens with no password.
    const std::vector<std::vector<std::string>> passwords = {{}, {"-w", "unneeded"}};
    for (const std::vector<std::string>& extra : passwords) {
        std::string output = dir.file("out.pdf");
        std::vector<std::string> args = {"-i", input, "-o", output, "-n", "all", "-tt", kStamp};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun run = run_pagestamp(args);
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_EQ(0, qpdf_check(output).status) << qpdf_check(output).output;
        EXPECT_EQ(encryption_summary(input, kOwner), encryption_summary(output, kOwner));
        EXPECT_EQ((std::vector<int>{1, 2}), pages_with_text(output, kStamp, "", 2));
    }
}

TEST_P(Encrypted, WrongOrMissingPasswordLeavesNothingAndIsNeverShown) {
    const Method& m = GetParam();
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf");
    write_fixture_pdf(plain, 1);
    qpdf_encrypt(plain, input, kUser, kOwner, m.bits, m.aes);
    std::string before = read_file(input);
    const std::string wrong = "wrongPW5k";
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"-w", wrong}, std::vector<std::string>{}}) {
        std::string output = dir.file("out.pdf");
        std::vector<std::string> args = {"-i", input, "-o", output, "-n", "all", "-tt", kStamp};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun run = run_pagestamp(args);
        std::string label = extra.empty() ? "no password" : "wrong password";
        EXPECT_EQ(1, run.status) << label;
        EXPECT_EQ("Stamping...\nStamped 0 files, 1 failed.\n", run.out) << label;
        EXPECT_EQ(0u, run.err.find("pagestamp: " + input + ": ")) << label << ": " << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        EXPECT_FALSE(file_exists(output)) << label;
        EXPECT_EQ(std::string::npos, (run.out + run.err).find(wrong)) << run.err;
        EXPECT_EQ(before, read_file(input));
    }
    CommandResult listing = run_command("ls -A " + shell_quote(dir.path()));
    EXPECT_EQ("in.pdf\nplain.pdf\n", listing.output);

    // A right password never shows in the output, in messages or in the file.
    std::string output = dir.file("good.pdf");
    ToolRun run = run_pagestamp({"-i", input, "-o", output, "-w", kUser, "-n", "all", "-tt", kStamp});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::string::npos, (run.out + run.err).find(kUser));
    EXPECT_EQ(std::string::npos, read_file(output).find(kUser));
}

INSTANTIATE_TEST_SUITE_P(Methods, Encrypted, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

TEST(EncryptedPassword, BlanksAndSignsInThePassword) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf");
    write_fixture_pdf(plain, 1);
    const std::string password = " two words & $HOME; 'x' ";
    qpdf_encrypt(plain, input, password, kOwner, 256, true);
    std::string output = dir.file("out.pdf");
    ToolRun run = run_pagestamp({"-i", input, "-o", output, "-w", password, "-n", "all", "-tt", kStamp});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0, qpdf_check(output, password).status);
    EXPECT_EQ(std::vector<int>{1}, pages_with_text(output, kStamp, password, 1));
}

// Without -w the password comes from PAGESTAMP_PASSWORD, which the process list
// does not show; a -w password comes first.
TEST(EncryptedPassword, FromTheEnvironmentWhenNoneIsGiven) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf");
    write_fixture_pdf(plain, 1);
    qpdf_encrypt(plain, input, kUser, kOwner, 128, true);
    const std::string wrong = "wrongPW5k";
    const struct {
        const char* label;
        std::vector<std::string> option;
        std::string environment;
        int status;
    } cases[] = {
        {"environment only", {}, kUser, 0},
        {"-w before the environment", {"-w", wrong}, kUser, 1},
        {"right -w, wrong environment", {"-w", kUser}, wrong, 0},
        {"wrong environment", {}, wrong, 1},
    };
    for (const auto& c : cases) {
        std::string output = dir.file("out.pdf");
        std::vector<std::string> args = {"-i", input, "-o", output, "-n", "all", "-tt", kStamp};
        args.insert(args.end(), c.option.begin(), c.option.end());
        ToolRun run = run_pagestamp(args, "", "PAGESTAMP_PASSWORD=" + c.environment);
        EXPECT_EQ(c.status, run.status) << c.label << ": " << run.err;
        EXPECT_EQ(c.status == 0, file_exists(output)) << c.label;
        if (c.status == 0) {
            EXPECT_EQ(std::vector<int>{1}, pages_with_text(output, kStamp, kUser, 1)) << c.label;
        }
        for (const std::string& password : {std::string(kUser), wrong})
            EXPECT_EQ(std::string::npos, (run.out + run.err).find(password)) << c.label;
        std::remove(output.c_str());
    }
}

// The -w password is wiped from the program's arguments as soon as they are read,
// so that the process list no longer shows it while the files are stamped. The
// program's standard output is a pipe the test has filled: its first line waits
// there, after the arguments were read, until the test has looked.
TEST(EncryptedPassword, WipedFromTheProgramsArgumentsWhileItRuns) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_fixture_pdf(plain, 1);
    const std::string password = "wipeMe-PW8r";
    qpdf_encrypt(plain, input, password, kOwner, 128, true);

    int out[2];
    ASSERT_EQ(0, pipe(out));
    ASSERT_EQ(0, fcntl(out[1], F_SETFL, O_NONBLOCK));
    size_t filled = 0;
    for (size_t piece : {size_t(4096), size_t(1)}) {
        std::string bytes(piece, 'f');
        for (ssize_t n; (n = write(out[1], bytes.data(), piece)) > 0;) filled += size_t(n);
    }
    ASSERT_EQ(0, fcntl(out[1], F_SETFL, 0));

    std::vector<std::string> args = {PAGESTAMP_BIN, "-i", input, "-o",  output, "-w",
                                     password,      "-n", "all", "-tt", kStamp};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    ASSERT_EQ(0, posix_spawn(&pid, PAGESTAMP_BIN, &actions, nullptr, argv.data(), environ));
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    // The arguments while the program runs (empty while it is still being started),
    // read until the password is gone: a correct program wipes it long before it
    // writes its first line.
    std::string cmdline;
    for (int tries = 0; tries < 2000; tries++) {
        cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find(input) != std::string::npos && cmdline.find(password) == std::string::npos) break;
        usleep(10000);
    }
    EXPECT_NE(std::string::npos, cmdline.find(std::string("-w") + '\0')) << "the program was running";
    EXPECT_NE(std::string::npos, cmdline.find(input)) << "the program was running";
    EXPECT_EQ(std::string::npos, cmdline.find(password)) << "the process list shows the password";

    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(n));
    close(out[0]);
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::string(filled, 'f') + "Stamping...\nDone!\n", shown);
    EXPECT_EQ(std::vector<int>{1}, pages_with_text(output, kStamp, password, 1));
}

// Passwords longer than a handler reads: AES-256 reads 127 bytes, the older
// handlers 32. A long right password opens the file; a long wrong one fails it
// like any wrong password, and neither leaves a file behind.
TEST(EncryptedPassword, LongPasswordsAreReadAsFarAsTheFormatReadsThem) {
    struct Case {
        int bits;
        bool aes;
        size_t length;
    };
    const Case cases[] = {{256, true, 128}, {256, true, 255}, {128, false, 200}, {128, true, 40}};
    for (const Case& c : cases) {
        TempDir dir;
        std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf");
        write_fixture_pdf(plain, 1);
        std::string password(c.length, 'p');
        password.replace(0, 8, "longPW9x");
        // The file is made with the part its handler reads.
        std::string read = password.substr(0, c.bits == 256 ? 127 : 32);
        qpdf_encrypt(plain, input, read, kOwner, c.bits, c.aes);
        std::string label = std::to_string(c.bits) + " bits, " + std::to_string(c.length) + " bytes";

        std::string wrong = password;
        wrong[0] = 'L';
        std::string refused = dir.file("refused.pdf");
        ToolRun bad = run_pagestamp({"-i", input, "-o", refused, "-w", wrong, "-n", "all", "-tt", kStamp});
        EXPECT_EQ(1, bad.status) << label << ": " << bad.err;
        EXPECT_NE(std::string::npos, bad.err.find("password")) << label << ": " << bad.err;
        EXPECT_FALSE(file_exists(refused)) << label;

        std::string output = dir.file("out.pdf");
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-w", password, "-n", "all", "-tt", kStamp});
        ASSERT_EQ(0, run.status) << label << ": " << run.err;
        EXPECT_EQ(0, qpdf_check(output, read).status) << label;
        CommandResult listing = run_command("ls -A " + shell_quote(dir.path()));
        EXPECT_EQ("in.pdf\nout.pdf\nplain.pdf\n", listing.output) << label;
        // poppler-utils takes passwords of at most 32 bytes: the text is read from a copy qpdf decrypts.
        std::string decrypted = dir.file("decrypted.pdf");
        run_command("qpdf --decrypt --password=" + shell_quote(read) + " " + shell_quote(output) + " " +
                    shell_quote(decrypted));
        EXPECT_EQ(std::vector<int>{1}, pages_with_text(decrypted, kStamp, "", 1)) << label;
    }
}

// The same bytes with one text replaced by another of the same length, so
// that the cross-reference table stays right.
std::string replaced(std::string pdf, const std::string& from, const std::string& to) {
    size_t at = pdf.find(from);
    if (at == std::string::npos || from.size() != to.size()) throw std::runtime_error("cannot replace " + from);
    return pdf.replace(at, from.size(), to);
}

struct UnkeptCase {
    const char* name;
    int bits;
    bool aes;
    std::function<std::string(const std::string&)> damage;
};

// Encryption the reader cannot use opens as if nothing were encrypted: a stamp
// written in clear would be decrypted into garbage, and a rewritten copy would
// name a dictionary no reader takes. The file fails before anything is written,
// on the update path and on the rewrite path alike.
TEST(EncryptedUnkept, EncryptionTheReaderCannotUseFailsTheFile) {
    const UnkeptCase cases[] = {
        {"strings filter missing from /CF", 128, true,
         [](const std::string& pdf) { return replaced(pdf, "/StrF /StdCF", "/StrF /XxxCF"); }},
        {"streams filter missing from /CF", 128, true,
         [](const std::string& pdf) { return replaced(pdf, "/StmF /StdCF", "/StmF /XxxCF"); }},
        {"unknown revision", 128, false, [](const std::string& pdf) { return replaced(pdf, "/R 3", "/R 9"); }},
        {"damaged AES-256 dictionary, broken table", 256, true,
         [](const std::string& pdf) { return entry_moved(replaced(pdf, "/R 6", "/R 9"), 1, 3); }},
    };
    for (const UnkeptCase& c : cases) {
        TempDir dir;
        std::string plain = dir.file("plain.pdf"), encrypted = dir.file("encrypted.pdf"), input = dir.file("in.pdf");
        write_fixture_pdf(plain, 2);
        qpdf_encrypt(plain, encrypted, kUser, kOwner, c.bits, c.aes);
        write_file(input, c.damage(read_file(encrypted)));
        const std::string before = read_file(input);
        std::string output = dir.file("out.pdf");
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-w", kUser, "-n", "all", "-tt", kStamp});
        EXPECT_EQ(1, run.status) << c.name;
        EXPECT_EQ("pagestamp: " + input + ": the file has encryption that cannot be kept\n", run.err) << c.name;
        EXPECT_FALSE(file_exists(output)) << c.name;
        EXPECT_EQ(before, read_file(input)) << c.name;
        EXPECT_EQ("encrypted.pdf\nin.pdf\nplain.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output)
            << c.name;
    }
}

// Encrypted inputs whose oldest cross-reference is a table, each opened with
// the password its entry gives.
void expect_stamped_with_their_passwords(const std::vector<CorpusEntry>& entries) {
    for (const CorpusEntry& e : entries) {
        if (e.encryption == "none" || e.oldest_xref_stream) continue;
        TempDir dir;
        std::string output = dir.file("out.pdf");
        std::vector<std::string> args = {"-i", input_path(e), "-o", output, "-n", "last", "-tt", kStamp};
        if (!e.password.empty()) args.insert(args.end(), {"-w", e.password});
        ToolRun run = run_pagestamp(args);
        ASSERT_EQ(0, run.status) << e.file << ": " << run.err;
        EXPECT_EQ("", check_conformance(input_path(e), output, e.password, true)) << e.file;
        EXPECT_EQ(std::vector<int>{e.pages}, pages_with_text(output, kStamp, e.password, e.pages)) << e.file;
    }
}

TEST(EncryptedMade, StampedWithTheirPasswordsAndReadableWithThem) {
    expect_stamped_with_their_passwords(made_inputs());
}

TEST(EncryptedCorpus, StampedWithTheirPasswordsAndReadableWithThem) {
    SKIP_WITHOUT_CORPUS();
    expect_stamped_with_their_passwords(read_corpus_manifest());
}

}  // namespace
