/*
 * Checks the command-line front end: parse_command_line turning argument vectors into RunOptions
 * and stamp records, the help and version options, the font, image-format and path lookups,
 * add_input turning files and folders into input lists, and the work-file name test. Each parse
 * starts from reset_options, so a case sees only its own arguments, and help and error text go to
 * string streams that the tests compare whole. Stamp options act on the most recently opened
 * record, so most cases open one with -tt or -mi first. A refused word stops the parse; a bad
 * value is reported and parsing goes on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "frontend/options.h"
#include "platform/scratch_folder.h"

namespace {

using frontend::RunOptions;
using frontend::StampRecord;

// What one parse left behind: the options as filled, the parser's return code, and everything
// written to the help and error streams, so a case can check all of them at once.
struct Parsed {
    RunOptions options;
    int result = 0;
    std::string help;
    std::string errors;
};

// The arguments of a line whose words are separated by single blanks.
std::vector<std::string> words(const std::string& line) {
    // std::getline with a blank as separator yields an empty word between two adjacent blanks, so
    // a doubled blank gives an empty argument; tests that need blanks or empty values inside one
    // argument build the vector by hand instead.
    std::vector<std::string> args;
    std::istringstream in(line);
    for (std::string word; std::getline(in, word, ' ');) args.push_back(word);
    return args;
}

// Starts from reset_options, as the program does, and only then overrides the help path, so a test
// can point the help options at a file of its own; an empty helpFile keeps the default path beside
// the program.
Parsed parse(const std::vector<std::string>& args, const std::string& helpFile = "") {
    Parsed parsed;
    parsed.options = frontend::reset_options();
    if (!helpFile.empty()) parsed.options.helpFilePath = helpFile;
    std::ostringstream help, errors;
    parsed.result = frontend::parse_command_line(args, parsed.options, help, errors);
    parsed.help = help.str();
    parsed.errors = errors.str();
    return parsed;
}

// Convenience form for lines whose words hold no blanks; see words for how doubled blanks become
// empty arguments.
Parsed parse(const std::string& line, const std::string& helpFile = "") { return parse(words(line), helpFile); }

// -i is the option that gathers: both values are kept in order, one of them holding a blank, since
// each vector element is one argument. No -tt, -mi or -le was given, so no stamp record is opened.
TEST(ParseCommandLine, RunOptionsAndInputs) {
    Parsed p = parse({"-i", "a.pdf", "-o", "out", "-n", "even", "-w", "secret", "-i", "my folder"});
    EXPECT_EQ(p.result, frontend::kParsed);
    EXPECT_EQ(p.options.inputValues, (std::vector<std::string>{"a.pdf", "my folder"}));
    EXPECT_EQ(p.options.output, "out");
    EXPECT_EQ(p.options.pages, "even");
    EXPECT_EQ(p.options.password, "secret");
    EXPECT_TRUE(p.options.stamps.empty());
    EXPECT_EQ(p.errors, "");
}

// An option at the end of the line has no value: the command is refused, whatever
// the option, as one glued to its value is.
TEST(ParseCommandLine, MissingValuesRefuseTheCommand) {
    // The -tt x before each option opens a text record, so stamp options such as -tfs are
    // recognised at that point; the list mixes run options with text, image and line options,
    // including ones that take a number.
    for (const char* option : {"-i",  "-o",  "-n",  "-w",  "-tt", "-mi", "-le", "-tfs", "-tfc", "-tff", "-ta",
                               "-ms", "-lc", "-lw", "-tp", "-mr", "-lx", "-ty", "-ml",  "-tcw", "-mcg"}) {
        Parsed p = parse(std::string("-i a.pdf -o first -n all -tt x ") + option);
        EXPECT_EQ(p.result, frontend::kParseUsage) << option;
        EXPECT_EQ(p.errors,
                  "pagestamp: " + std::string(option) + " has no value; its value must be the next argument\n");
        // Options read before the refusal stay set, as -o first shows.
        EXPECT_EQ(p.options.output, "first") << option;
    }
    Parsed next = parse("-o -n x");
    EXPECT_EQ(next.result, frontend::kParseUsage) << "-o takes -n, and x is a stray word";
    EXPECT_EQ(next.options.output, "-n") << "a value is the next argument, whatever it looks like";
}

// Each argument is one token: quotes, backslashes, blanks and option-like words
// inside a value are the value's own, and never end it or start another option.
TEST(ParseCommandLine, ValuesAreTakenVerbatim) {
    // The values hold quotes, a trailing backslash, surrounding blanks, option names, an empty
    // string and control characters; each must come back byte for byte in every field it is given
    // to.
    const std::vector<std::string> values = {
        "Say \"hi\" now",
        "x\" -o other.pdf -tt \"boo",
        "C:\\dir\\",
        "\\p of \\c",
        "  two  blanks  ",
        "-o",
        "--help",
        "\"",
        "",
        "tab\tand\nline",
    };
    for (const std::string& value : values) {
        // The same value goes to -tt, -o, -i and -w in one line, with -tfs 20 right after -tt, so
        // a value that looks like an option or quote cannot swallow or start what follows.
        Parsed p = parse({"-tt", value, "-tfs", "20", "-o", value, "-i", value, "-w", value});
        ASSERT_EQ(p.options.stamps.size(), 1u) << value;
        EXPECT_EQ(p.options.stamps[0].text, value);
        EXPECT_EQ(p.options.stamps[0].fontSize, 20) << value;
        EXPECT_EQ(p.options.output, value);
        EXPECT_EQ(p.options.inputValues, std::vector<std::string>{value});
        EXPECT_EQ(p.options.password, value);
        EXPECT_EQ(p.errors, "") << value;
        EXPECT_EQ(p.help, "") << value;
    }
    // Three records open here: -tt with a value holding -mi, -le whose value ends in a quote, and
    // -mi whose value is the word -tt; the last record must be an image whose text is -tt rather
    // than a new text record.
    Parsed stamps = parse({"-tt", "a\" -mi \"b", "-le", "50h\"", "-mi", "-tt"});
    ASSERT_EQ(stamps.options.stamps.size(), 3u);
    EXPECT_EQ(stamps.options.stamps[0].text, "a\" -mi \"b");
    EXPECT_EQ(stamps.options.stamps[2].type, frontend::kStampImage);
    EXPECT_EQ(stamps.options.stamps[2].text, "-tt");
}

// Each problem is one line naming it; parsing goes on with the next argument.
TEST(ParseCommandLine, ProblemsAreNamedAndParsingGoesOn) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // A number with trailing text keeps its leading digits (12pt gives 12, red gives 0), and a
    // value out of range falls back to the default the message names instead of refusing the
    // command.
    const Case cases[] = {
        {{"-tt", "a", "-tfc", "red"}, "pagestamp: -tfc \"red\" is not a whole number; read as 0\n"},
        {{"-tt", "a", "-tr", "abc"}, "pagestamp: -tr \"abc\" is not a whole number; read as 0\n"},
        {{"-tt", "a", "-tfs", "12pt"}, "pagestamp: -tfs \"12pt\" is not a whole number; read as 12\n"},
        {{"-tt", "a", "-tfs", "0"}, "pagestamp: -tfs 0 is below 1; a font size is at least 1 point\n"},
        {{"-tt", "a", "-tp", "10"}, "pagestamp: -tp 10 is not 1 to 9; 1 (top left) is used\n"},
        // A number beyond the int range is named as typed.
        {{"-tt", "a", "-tp", "99999999999"}, "pagestamp: -tp 99999999999 is not 1 to 9; 1 (top left) is used\n"},
        {{"-mi", "a", "-mp", "0"}, "pagestamp: -mp 0 is not 1 to 9; 1 (top left) is used\n"},
        {{"-tt", "a", "-tl", "3"}, "pagestamp: -tl 3 is not 1 to 2; 1 (on top) is used\n"},
        {{"-tt", "a", "-ta", "4"}, "pagestamp: -ta 4 is not 1 to 3; 1 (left) is used\n"},
        {{"-tt", "a", "-tfc", "16777216"},
         "pagestamp: -tfc 16777216 is not 0 to 16777215; colours are 0 to 16777215 (0xBBGGRR)\n"},
        {{"-le", "4x"}, "pagestamp: -le \"4x\" is not a length in percent such as 50 or 50h; 100 is used\n"},
        {{"-mi", "a", "-ms", "200"}, "pagestamp: -ms \"200\" is not a size such as 200x100; the size is not changed\n"},
        // Each part is read as its leading number, as the size is then taken.
        {{"-mi", "a", "-ms", "200x100x5"},
         "pagestamp: -ms \"200x100x5\" is not a size such as 200x100; read as 200x100\n"},
        {{"-tt", "a", "-tcg", "x"}, "pagestamp: -tcg \"x\" is not a whole number; read as 0\n"},
    };
    // Every case sits between -o before and -n after, so those two fields prove the options on
    // both sides of the problem were read, and the result stays kParsed.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", "before"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-n", "after"});
        Parsed p = parse(args);
        EXPECT_EQ(p.result, frontend::kParsed) << c.error;
        EXPECT_EQ(p.errors, c.error);
        EXPECT_EQ(p.options.output, "before") << c.error;
        EXPECT_EQ(p.options.pages, "after") << c.error;
    }
}

// Each case: a command line and the fields of its last stamp record that differ from
// a fresh record of the same type.
struct RecordCase {
    // The command's arguments; expect edits a default StampRecord into the record the case should
    // produce.
    std::vector<std::string> line;
    void (*expect)(StampRecord&);
};

TEST(ParseCommandLine, StampOptionsFillTheCurrentRecord) {
    // Reading the cases: -tfs before any -tt is dropped; -tr 450 is stored as 90 while 360 and -30
    // are kept; -tl 1 gives layer 0 and an out-of-range -tl 7 gives 0 as well; -tp 0 becomes 1;
    // -ta 2 and 3 give align 17 and 18 and an out-of-range 9 gives 16; -tfs 99999999999 is clamped
    // to the int maximum.
    const RecordCase cases[] = {
        {{"-tt", "Two words", "-tfs", "24", "-tp", "2"},
         [](StampRecord& r) {
             r.text = "Two words";
             r.fontSize = 24;
             r.position = 2;
         }},
        {words("-tfs 24 -tt Hello"), [](StampRecord& r) { r.text = "Hello"; }},
        {words("-tt Hello -tfc 65280 -tff fhb -tfo -ta 2 -tr 450 -tx 10 -ty -20 -tl 1"),
         [](StampRecord& r) {
             r.text = "Hello";
             r.color = 65280;
             r.font = "fhb";
             r.outline = 1;
             r.align = 17;
             r.rotation = 90;
             r.offsetX = 10;
             r.offsetY = -20;
             r.layer = 0;
         }},
        {words("-tt a -tr 360"),
         [](StampRecord& r) {
             r.text = "a";
             r.rotation = 360;
         }},
        {words("-tt a -tr -30"),
         [](StampRecord& r) {
             r.text = "a";
             r.rotation = -30;
         }},
        {words("-tt a -tl 2"), [](StampRecord& r) { r.text = "a"; }},
        {words("-tt a -tl 7"),
         [](StampRecord& r) {
             r.text = "a";
             r.layer = 0;
         }},
        {words("-tt a -ta 9"),
         [](StampRecord& r) {
             r.text = "a";
             r.align = 16;
         }},
        {words("-tt a -ta 3"),
         [](StampRecord& r) {
             r.text = "a";
             r.align = 18;
         }},
        {words("-tt a -tp 0"),
         [](StampRecord& r) {
             r.text = "a";
             r.position = 1;
         }},
        {words("-tt a -tp 9"),
         [](StampRecord& r) {
             r.text = "a";
             r.position = 9;
         }},
        {words("-tt a -tcw https://example.com/x"),
         [](StampRecord& r) {
             r.text = "a";
             r.linkKind = 1;
             r.linkUrl = "https://example.com/x";
         }},
        {words("-tt a -tcg 3"),
         [](StampRecord& r) {
             r.text = "a";
             r.linkKind = 2;
             r.linkPage = 3;
         }},
        {{"-tt", "a", "-tcw", ""},
         [](StampRecord& r) {
             r.text = "a";
             r.linkKind = 1;
         }},
        {{"-tt", "a", "-tff", ""},
         [](StampRecord& r) {
             r.text = "a";
             r.font = "";
         }},
        {{"-tt", "a", "-tfs", ""},
         [](StampRecord& r) {
             r.text = "a";
             r.fontSize = 0;
         }},
        {{"-tt", ""}, [](StampRecord&) {}},
        {{"-tt", "  padded  "}, [](StampRecord& r) { r.text = "  padded  "; }},
        {{"-tt", "\"no end", "-tfs", "30"},
         [](StampRecord& r) {
             r.text = "\"no end";
             r.fontSize = 30;
         }},
        {{"-tt", "\"quoted\"-tfs 30"}, [](StampRecord& r) { r.text = "\"quoted\"-tfs 30"; }},
        {words("-tt Hello -mi logo.png -tp 1"),
         [](StampRecord& r) {
             // The -mi opened a second record, so -tp 1 lands on the image record, not the earlier
             // text one: options fill the current record whatever its type.
             r.text = "logo.png";
             r.position = 1;
         }},
        {words("-mi logo.png -ms 200X100 -mr 10 -mx 5 -my 6 -ml 1 -mcg 4"),
         [](StampRecord& r) {
             r.text = "logo.png";
             r.imageWidth = 200;
             r.imageHeight = 100;
             r.rotation = 10;
             r.offsetX = 5;
             r.offsetY = 6;
             r.layer = 0;
             r.linkKind = 2;
             r.linkPage = 4;
         }},
        {words("-mi logo.png -ms 200"), [](StampRecord& r) { r.text = "logo.png"; }},
        {words("-mi logo.png -ms 0x100"), [](StampRecord& r) { r.text = "logo.png"; }},
        {words("-mi logo.png -mcw http://a.b"),
         [](StampRecord& r) {
             r.text = "logo.png";
             r.linkKind = 1;
             r.linkUrl = "http://a.b";
         }},
        {words("-le 50h"),
         [](StampRecord& r) {
             // -le takes a percent with an optional h or w suffix in either case: 50h gives a
             // vertical 50, 30W a length of 30, a bare H only the vertical flag, and a bare W or
             // an empty value changes nothing.
             r.lineVertical = 1;
             r.lineLength = 50;
         }},
        {words("-le W"), [](StampRecord&) {}},
        {words("-le 30W"), [](StampRecord& r) { r.lineLength = 30; }},
        {{"-le", ""}, [](StampRecord&) {}},
        {words("-le H -lc 16711680 -lw 3 -lp 6 -lr 90 -lx 1 -ly 2 -ll 2"),
         [](StampRecord& r) {
             r.lineVertical = 1;
             r.lineColor = 16711680;
             r.lineWidth = 3;
             r.position = 6;
             r.rotation = 90;
             r.offsetX = 1;
             r.offsetY = 2;
         }},
        {words("-tt a -tfs 99999999999"),
         [](StampRecord& r) {
             r.text = "a";
             r.fontSize = 2147483647;
         }},
    };
    for (const RecordCase& c : cases) {
        std::string line;
        // Each argument is shown in brackets so that empty and blank-padded arguments are visible
        // in a failure message.
        for (const std::string& arg : c.line) line += "[" + arg + "]";
        Parsed p = parse(c.line);
        ASSERT_EQ(p.result, frontend::kParsed) << line;
        ASSERT_FALSE(p.options.stamps.empty()) << line;
        const StampRecord& got = p.options.stamps.back();
        // A default StampRecord given the parsed type, then edited by the case; every other
        // compared field must keep its default, so an option that also changes a second field is
        // caught.
        StampRecord want;
        want.type = got.type;
        c.expect(want);
        EXPECT_EQ(got.text, want.text) << line;
        EXPECT_EQ(got.font, want.font) << line;
        EXPECT_EQ(got.fontSize, want.fontSize) << line;
        EXPECT_EQ(got.color, want.color) << line;
        EXPECT_EQ(got.outline, want.outline) << line;
        EXPECT_EQ(got.align, want.align) << line;
        EXPECT_EQ(got.linkKind, want.linkKind) << line;
        EXPECT_EQ(got.linkUrl, want.linkUrl) << line;
        EXPECT_EQ(got.linkPage, want.linkPage) << line;
        EXPECT_EQ(got.imageWidth, want.imageWidth) << line;
        EXPECT_EQ(got.imageHeight, want.imageHeight) << line;
        EXPECT_EQ(got.lineVertical, want.lineVertical) << line;
        EXPECT_EQ(got.lineLength, want.lineLength) << line;
        EXPECT_EQ(got.lineColor, want.lineColor) << line;
        EXPECT_EQ(got.lineWidth, want.lineWidth) << line;
        EXPECT_EQ(got.position, want.position) << line;
        EXPECT_EQ(got.rotation, want.rotation) << line;
        EXPECT_EQ(got.offsetX, want.offsetX) << line;
        EXPECT_EQ(got.offsetY, want.offsetY) << line;
        EXPECT_EQ(got.layer, want.layer) << line;
    }
}

TEST(ParseCommandLine, RecordsOpenInOrderWithTheirTypes) {
    // One record opens per -tt, -le or -mi, five in all, and currentStamp ends at the index of the
    // last one, 4.
    Parsed p = parse({"-tp", "3", "-tt", "one", "-le", "20", "-mi", "pic.gif", "-tt", "two", "-tt", ""});
    ASSERT_EQ(p.options.stamps.size(), 5u);
    EXPECT_EQ(p.options.stamps[0].type, frontend::kStampText);
    EXPECT_EQ(p.options.stamps[0].position, 5) << "-tp before any stamp is ignored";
    EXPECT_EQ(p.options.stamps[1].type, frontend::kStampLine);
    EXPECT_EQ(p.options.stamps[2].type, frontend::kStampImage);
    EXPECT_EQ(p.options.stamps[3].text, "two");
    EXPECT_EQ(p.options.stamps[4].text, "") << "-tt with an empty text opens an empty text stamp";
    EXPECT_EQ(p.options.currentStamp, 4);
}

// An unknown option or a word that is no option's value ends the parse at once, with
// one line naming it; what follows is not read.
TEST(ParseCommandLine, UnknownOptionsAndStrayWordsRefuseTheCommand) {
    // Suffix shared by every message about a word that belongs to no option.
    const char* const stray = ": neither an option nor the value of one\n";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // -I and -TP show that option names are case-sensitive; -tfo takes no value, so the 1 after it
    // is a stray word; extra words after one -i get a hint of their own.
    const Case cases[] = {
        {{"-tfz", "30"}, "pagestamp: unknown option -tfz\n"},
        {{"--output", "x.pdf"}, "pagestamp: unknown option --output\n"},
        {{"-I", "a.pdf"}, "pagestamp: unknown option -I\n"},
        {{"-tt", "a", "-TP", "2"}, "pagestamp: unknown option -TP\n"},
        {{"-x", "-tt", "a"}, "pagestamp: unknown option -x\n"},
        {{"-W", "s3cret"}, "pagestamp: unknown option -W\n"},
        {{"--helpx"}, "pagestamp: unknown option --helpx\n"},
        {{"hello"}, std::string("pagestamp: unexpected argument \"hello\"") + stray},
        {{"-"}, std::string("pagestamp: unexpected argument \"-\"") + stray},
        {{"-tt", "a", "-tfo", "1"}, std::string("pagestamp: unexpected argument \"1\"") + stray},
        {{"-i", "a.pdf", "b.pdf", "c.pdf"},
         "pagestamp: unexpected argument \"b.pdf\": each input needs its own -i, or give their folder with -i\n"},
        // An option glued to its value: the value is not echoed, as it may be a password.
        {{"-wx", "s3cret"}, "pagestamp: -w is glued to other text; its value must be the next argument\n"},
        {{"-oout.pdf"}, "pagestamp: -o is glued to other text; its value must be the next argument\n"},
        {{"-tt", "a", "-tfs30"}, "pagestamp: -tfs is glued to other text; its value must be the next argument\n"},
        {{"-ttHello"}, "pagestamp: -tt is glued to other text; its value must be the next argument\n"},
        {{"-tt", "a", "-tfox"}, "pagestamp: -tfo takes no value and must stand alone: \"-tfox\"\n"},
    };
    // The trailing -n after and stray would change pages and add a second error if parsing went
    // on, so an empty pages field and a single error line show it stopped at the first refused
    // word.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", "before"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-n", "after", "stray"});
        Parsed p = parse(args);
        EXPECT_EQ(p.result, frontend::kParseUsage) << c.error;
        EXPECT_EQ(p.errors, c.error);
        EXPECT_EQ(p.options.output, "before") << c.error;
        EXPECT_EQ(p.options.pages, "") << "nothing after the refused word is read: " << c.error;
    }
}

// Every argument taken as a -w value is remembered, so that it can be wiped from the
// process; a "-w" that is another option's value is no password.
TEST(ParseCommandLine, PasswordArgumentsAreKnown) {
    // Indices count from 0: index 1 is the value of -tt and is not a password, while 3, 7 and 9
    // each follow a -w that is an option; the empty value at 7 and the over-long value at 9 are
    // listed all the same.
    Parsed p = parse({"-tt", "-w", "-w", "first", "-n", "all", "-w", "", "-w", std::string(300, 'p')});
    EXPECT_EQ(p.options.passwordArguments, (std::vector<size_t>{3, 7, 9}));
    EXPECT_TRUE(p.options.passwordGiven);
    EXPECT_EQ(p.options.password, "");
    // A glued -wx is refused as an option, so no password counts as given.
    EXPECT_FALSE(parse("-n all -wx").options.passwordGiven);
}

TEST(ParseCommandLine, OverLongValuesAreRefusedNotCut) {
    // longValue is one past the limit and fits is exactly at it, so the pair pins the limit
    // itself.
    const std::string longValue(frontend::kMaxValueLength + 1, 'v');
    const std::string fits(frontend::kMaxValueLength, 'v');
    for (const char* option : {"-i", "-o", "-n", "-w", "-tt", "-mi", "-tff", "-tcw"}) {
        // The -tt x first opens a record for -tff and -tcw; an over-long value gives
        // kParseRefused, a result apart from the usage result of an unknown word.
        Parsed p = parse(std::string("-tt x ") + option + " " + longValue);
        EXPECT_EQ(p.result, frontend::kParseRefused) << option;
        EXPECT_NE(p.errors.find(std::string(option) + " is longer than 255"), std::string::npos)
            << option << ": " << p.errors;
        EXPECT_EQ(p.errors.find(longValue), std::string::npos) << "values are never echoed";
        Parsed ok = parse(std::string("-tt x ") + option + " " + fits);
        EXPECT_EQ(ok.result, frontend::kParsed) << option;
    }
    // A value at the limit is kept whole, not shortened.
    Parsed p = parse("-o " + fits);
    EXPECT_EQ(p.options.output, fits);
}

TEST(ParseCommandLine, HelpIsPrintedForNoArgumentsAndHelpOptions) {
    // The help file is written into a scratch folder and passed as the help path, so these cases
    // do not depend on the help text beside the program.
    ScratchFolder dir;
    std::string helpFile = dir.write("Command line.txt", "HELP TEXT\n");
    // No arguments at all print the help and return kParseHelpOnly; a help option among others
    // returns kParsed and lets the rest be read.
    Parsed empty = parse(std::vector<std::string>{}, helpFile);
    EXPECT_EQ(empty.result, frontend::kParseHelpOnly);
    EXPECT_EQ(empty.help, "HELP TEXT\n");

    for (const char* option : {"-?", "-h", "--help"}) {
        Parsed asked = parse({option, "-i", "a.pdf"}, helpFile);
        EXPECT_EQ(asked.result, frontend::kParsed) << option;
        EXPECT_EQ(asked.help, "HELP TEXT\n") << option;
        EXPECT_TRUE(asked.options.helpShown) << option;
        EXPECT_EQ(asked.options.inputValues, (std::vector<std::string>{"a.pdf"})) << option;
        EXPECT_EQ(asked.errors, "") << option;
    }

    // Help options count only as whole words; these near misses are refused and print nothing.
    for (const char* glued : {"-?x", "-hx", "--helpx", "--h"}) {
        Parsed p = parse(std::vector<std::string>{glued}, helpFile);
        EXPECT_EQ(p.help, "") << glued;
        EXPECT_FALSE(p.options.helpShown) << glued;
        EXPECT_NE(p.errors, "") << glued;
    }

    std::string emptyHelp = dir.write("empty.txt", "");
    // Built by hand rather than through parse, so the same help stream can be written to after the
    // call; an empty help file must not leave the stream failed, or the later write would be lost.
    RunOptions options = frontend::reset_options();
    options.helpFilePath = emptyHelp;
    std::ostringstream help, errors;
    frontend::parse_command_line({"-?"}, options, help, errors);
    help << "after";
    EXPECT_EQ(help.str(), "after") << "an empty help file leaves the output usable";

    // dir / name joins onto the scratch folder, giving a path that does not exist.
    Parsed missing = parse("-?", dir / "none.txt");
    EXPECT_NE(missing.errors.find("cannot read the help file"), std::string::npos);
}

TEST(ParseCommandLine, VersionIsPrinted) {
    // --version writes the version line to the help stream and still returns kParsed; a longer
    // word starting the same way is refused.
    Parsed p = parse(std::vector<std::string>{"--version"});
    EXPECT_EQ(p.result, frontend::kParsed);
    EXPECT_TRUE(p.options.versionShown);
    EXPECT_EQ(p.help, frontend::program_version() + "\n");
    EXPECT_EQ(p.errors, "");
    // The version starts with the program's name and a blank, and the character at index 10, the
    // first after that prefix, must be a digit.
    EXPECT_EQ(frontend::program_version().rfind("pagestamp ", 0), 0u);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(frontend::program_version().at(10))));
    EXPECT_EQ(parse(std::vector<std::string>{"--versions"}).result, frontend::kParseUsage);
}

TEST(ParseCommandLine, HelpFileLivesBesideTheProgramInTheBuildTree) {
    // reset_options places the help file beside the running program and opens no record, marked by
    // currentStamp -1.
    RunOptions options = frontend::reset_options();
    EXPECT_EQ(options.helpFilePath, platform::program_folder() + "Command line.txt");
    EXPECT_EQ(options.currentStamp, -1);
}

TEST(Lookups, FontCodes) {
    // Codes match in any case; an empty code gives Times-Roman, and anything that is not a known
    // code, including the near miss ft, is passed on unchanged as a font name.
    const std::pair<const char*, const char*> cases[] = {
        {"ftr", "Times-Roman"},
        {"FTB", "Times-Bold"},
        {"fti", "Times-Italic"},
        {"ftbi", "Times-BoldItalic"},
        {"fc", "Courier"},
        {"fcb", "Courier-Bold"},
        {"fco", "Courier-Oblique"},
        {"fcbo", "Courier-BoldOblique"},
        {"fh", "Helvetica"},
        {"fhb", "Helvetica-Bold"},
        {"Fho", "Helvetica-Oblique"},
        {"fhbo", "Helvetica-BoldOblique"},
        {"fs", "Symbol"},
        {"", "Times-Roman"},
        {"DejaVu Sans", "DejaVu Sans"},
        {"ft", "ft"},
    };
    for (const auto& [code, font] : cases) EXPECT_EQ(frontend::font_from_code(code), font) << code;
}

TEST(Lookups, ImageFormatsFromExtensions) {
    // Extensions include the dot and match in any case; unknown ones such as .webp, and an empty
    // one, get the same id as .jpg.
    const std::pair<const char*, int> cases[] = {
        {".jpg", 3},  {".JPEG", 3}, {".tif", 6}, {".TIFF", 6}, {".gif", 2},  {".bmp", 1},  {".png", 4},
        {".ico", 5},  {".tga", 7},  {".pcx", 8}, {".wmf", 10}, {".emf", 10}, {".jp2", 11}, {".j2k", 11},
        {".j2c", 12}, {".jpc", 12}, {".pnm", 1}, {".ppm", 1},  {".pgm", 1},  {".webp", 3}, {"", 3},
    };
    for (const auto& [ext, id] : cases) EXPECT_EQ(frontend::image_format_from_ext(ext), id) << ext;
    // Only the last path component counts, so a dot in a folder name gives no extension, and
    // within the name only the last dot counts.
    EXPECT_EQ(frontend::path_extension("/a.b/c"), "");
    EXPECT_EQ(frontend::path_extension("/a/c.tar.PNG"), ".PNG");
    // The last component must end in .pdf in any case; a bare .pdf name counts, while a trailing
    // slash, a .pdf folder earlier in the path or a further extension does not.
    const std::pair<const char*, bool> pdfPaths[] = {
        {"/x/Y.PdF", true}, {"a.pdf", true},     {"/x/.pdf", true},  {"pdf", false},
        {"/x/apdf", false}, {"/x.pdf/y", false}, {"/x.pdf/", false}, {"/x/a.pdf.txt", false},
    };
    for (const auto& [path, pdf] : pdfPaths) EXPECT_EQ(frontend::is_pdf_path(path), pdf) << path;
}

class Inputs : public ::testing::Test {
protected:
    // Runs add_input on each value against fresh options and returns the file list it built. The
    // call comes before && ok, so every value is added even after one fails; ok then holds whether
    // all succeeded, and errors every message.
    std::vector<std::string> resolve(const std::vector<std::string>& values) {
        RunOptions options = frontend::reset_options();
        std::ostringstream errors;
        for (const std::string& value : values) ok = frontend::add_input(value, options, errors) && ok;
        this->errors = errors.str();
        return options.inputFiles;
    }
    ScratchFolder dir;
    bool ok = true;
    std::string errors;
};

TEST_F(Inputs, FilesAndFoldersBecomeSortedPdfLists) {
    // Only the folder's own entries ending in .pdf qualify: files inside sub, the sub.pdf folder
    // itself and c.pdf.txt are left out.
    dir.write("docs/b.pdf", "x");
    dir.write("docs/A.PDF", "x");
    dir.write("docs/c.pdf.txt", "x");
    dir.write("docs/sub/d.pdf", "x");
    dir.write("docs/sub.pdf/e.pdf", "x");
    std::string single = dir.write("one.pdf", "x");
    dir.write("note.txt", "x");
    std::vector<std::string> files =
        resolve({dir / "docs", dir / "one.pdf", dir / "note.txt", dir / "missing.pdf", dir / "docs/"});
    EXPECT_FALSE(ok) << "note.txt and missing.pdf name nothing usable";
    EXPECT_EQ(errors, "pagestamp: " + dir / "note.txt" + ": not a PDF file (its name does not end in .pdf)\n" +
                          "pagestamp: " + dir / "missing.pdf" + ": no such file or folder\n");
    // The folder's files come sorted, A.PDF before b.pdf; the single file keeps its place; the bad
    // values add nothing; and the folder named again with a trailing slash lists its files a
    // second time, with no doubled slash.
    EXPECT_EQ(files, (std::vector<std::string>{dir / "docs/A.PDF", dir / "docs/b.pdf", single, dir / "docs/A.PDF",
                                               dir / "docs/b.pdf"}));
}

TEST_F(Inputs, RelativeFileGetsItsFullPath) {
    // The working directory is changed for the call and put back right after resolve, before the
    // checks.
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    dir.write("rel.pdf", "x");
    dir.write("sub/x.pdf", "x");
    std::vector<std::string> files = resolve({"rel.pdf", "sub"});
    std::filesystem::current_path(cwd);
    // A relative file is made absolute, while files found in a relative folder keep the folder as
    // it was given.
    EXPECT_EQ(files, (std::vector<std::string>{dir / "rel.pdf", "sub/x.pdf"}));
}

TEST_F(Inputs, OverLongPathsAreRefused) {
    // kMaxPathLength characters plus .pdf is four past the limit.
    std::string longName = std::string(frontend::kMaxPathLength, 'n') + ".pdf";
    std::vector<std::string> files = resolve({dir / longName});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(files.empty());
    EXPECT_NE(errors.find("longer than 259"), std::string::npos);

    ok = true;
    // The folder path is padded to exactly 200 characters, so the long file's path is 200 + 1 + 74
    // = 275 characters, over the 259 the message names, while short.pdf fits; the long file is
    // reported and left out, the short one kept.
    std::string folder = dir.path() + std::string(200 - dir.path().size(), 'f');
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + std::string(70, 'a') + ".pdf") << "x";
    std::ofstream(folder + "/short.pdf") << "x";
    files = resolve({folder});
    EXPECT_FALSE(ok);
    EXPECT_EQ(files, (std::vector<std::string>{folder + "/short.pdf"}));
}

// The work copies of a run and the rewritten copies beside them, by name;
// files of the user's that merely look alike are not theirs.
TEST(Lookups, WorkFileNames) {
    struct Case {
        const char* name;
        bool work;
    };
    // A work name is a fixed dot-led prefix, a six-character tag and a lowercase .pdf, optionally
    // followed by a second six-character tag and .pdf; a five-character tag, a dash in the tag, a
    // suffix after it, an uppercase extension or a missing leading dot each fail.
    const Case cases[] = {
        {".pagestamp-Ab3dE9.pdf", true},           {".pagestamp-Ab3dE9.pdfZz9yX1.pdf", true},
        {".pagestamp-notes.pdf", false},           {".pagestamp-Ab3dE9_stamped.pdf", false},
        {".pagestamp-Ab3dE9.PDF", false},          {".pagestamp-Ab3-E9.pdf", false},
        {".pagestamp-Ab3dE9.pdfZz9yX.pdf", false}, {"pagestamp-Ab3dE9.pdf", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.work, frontend::is_work_file_name(c.name)) << c.name;
}

}  // namespace
