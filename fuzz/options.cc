// The command line: the arguments cut into options, values and stamp records.
#include <algorithm>
#include <sstream>

#include "frontend/options.h"
#include "fuzz/fuzz_target.h"

namespace {

using frontend::StampRecord;

// This is the help file's whole contents. run strips whole copies of this text from the help
// output, so it must match the file that parse is given.
const std::string kHelpText = "The help file.\n";

// The arguments, separated by NUL bytes.
std::string input(const std::vector<std::string>& args) {
    std::string data;
    // A separator goes before every word but the first: {"-i", "a.pdf"} becomes "-i\0a.pdf". No
    // words at all give an empty string, which run treats as no arguments.
    for (size_t i = 0; i < args.size(); i++) data += (i ? std::string(1, '\0') : "") + args[i];
    return data;
}

std::vector<std::string> seeds() {
    return {input({"-i", "a.pdf", "-o", "out/", "-n",  "1-3,5", "-w",  "secret", "-tt",  "Page \\p of \\c",     "-tfs",
                   "24", "-tp",   "2",  "-tff", "fhb", "-tfo",  "-ta", "2",      "-tcw", "http://example.com/", "-tl",
                   "1"}),
            input({"-mi", "logo.png", "-ms", "200X100", "-mp", "9", "-mr", "450", "-mx", "-3", "-my", "7", "-mcg", "2",
                   "-ml", "2"}),
            input({"-le", "50h", "-lc", "16711680", "-lw", "3", "-lp", "4", "-lr", "-30", "-ly", "5", "-ll", "1"}),
            input({"-tfs", "24", "-tt", "glued", "-ttx", "-?", "--help", "-h", "-w"}),
            input({"-i", "a.pdf", "b.pdf", "-tt", "x"}),
            input({"-wx", "secret", "-I", "x", "-", "stray"}),
            input({"-tt", std::string(300, 'x'), "-ms", "0x5", "-le", "W", "-tr", "99999999999", "-tfc", "-1"}),
            input({})};
}

// Every value a record or the run keeps was an argument as the user typed it.
bool is_argument(const std::vector<std::string>& args, const std::string& value) {
    for (const std::string& arg : args)
        if (arg == value) return true;
    return false;
}

// Checks one parsed stamp record against the ranges the parser must keep, and requires that each
// kept text came verbatim from the arguments.
void check_record(const StampRecord& r, const std::vector<std::string>& args) {
    const std::string which = "stamp of type " + std::to_string(r.type);
    fuzz::check(r.type >= frontend::kStampText && r.type <= frontend::kStampLine, "stamp type out of range");
    fuzz::check(r.text.size() <= frontend::kMaxValueLength && r.linkUrl.size() <= frontend::kMaxValueLength &&
                    r.font.size() <= frontend::kMaxValueLength,
                which + ": a text longer than an option value may be");
    fuzz::check(r.text.empty() || is_argument(args, r.text), which + ": its text is not an argument");
    fuzz::check(r.linkUrl.empty() || is_argument(args, r.linkUrl), which + ": its link is not an argument");
    // An empty font, or the Times-Roman default, passes without having been typed.
    fuzz::check(r.font == "Times-Roman" || r.font.empty() || is_argument(args, r.font),
                which + ": its font is not an argument");
    fuzz::check(r.position >= 1 && r.position <= 9, which + ": position " + std::to_string(r.position));
    fuzz::check(r.align == 0 || (r.align >= 16 && r.align <= 18), which + ": align " + std::to_string(r.align));
    fuzz::check(r.layer == 0 || r.layer == 1, which + ": layer " + std::to_string(r.layer));
    fuzz::check(r.rotation <= 360, which + ": rotation " + std::to_string(r.rotation));
    fuzz::check(r.linkKind >= 0 && r.linkKind <= 2, which + ": link kind " + std::to_string(r.linkKind));
    fuzz::check(r.outline == 0 || r.outline == 1, which + ": outline " + std::to_string(r.outline));
    fuzz::check(r.lineVertical == 0 || r.lineVertical == 1, which + ": lineVertical");
    fuzz::check(r.lineLength >= 1, which + ": line length " + std::to_string(r.lineLength));
    // Width and height are set together: either both are zero or both are at least one.
    fuzz::check((r.imageWidth == 0 && r.imageHeight == 0) || (r.imageWidth >= 1 && r.imageHeight >= 1),
                which + ": image size " + std::to_string(r.imageWidth) + "x" + std::to_string(r.imageHeight));
    const std::string font = frontend::font_from_code(r.font);
    fuzz::check(!font.empty(), which + ": no font for code \"" + r.font + "\"");
    // The image format is looked up from the text's extension for every record, whatever its type,
    // and must land in 1 to 12 other than 9.
    const int format = frontend::image_format_from_ext(frontend::path_extension(r.text));
    fuzz::check(format >= 1 && format <= 12 && format != 9, which + ": image format " + std::to_string(format));
}

// Holds one parse's outcome: the options, the result code, and what was written to the help and
// error streams.
struct Parse {
    frontend::RunOptions options;
    int result = 0;
    std::string help;
    std::string errors;
};

Parse parse(const std::vector<std::string>& args, const std::string& helpFile) {
    Parse p;
    // Options start from reset_options, and the help file path is set before parsing, so a help
    // request reads the scratch file that run wrote.
    p.options = frontend::reset_options();
    p.options.helpFilePath = helpFile;
    std::ostringstream help, errors;
    p.result = frontend::parse_command_line(args, p.options, help, errors);
    p.help = help.str();
    p.errors = errors.str();
    return p;
}

// The password never reaches a message: the messages are the same whatever it is.
void check_password_unshown(const std::vector<std::string>& args, const Parse& first, const std::string& helpFile) {
    const std::string& password = first.options.password;
    if (password.empty()) return;
    // A word with a dash is an option where no value is due: the replacement
    // keeps that shape and matches no other argument, so that only the
    // password changes, not how the other words are read.
    const bool dashed = password[0] == '-';
    std::string other;
    // Tries control bytes 1 to 31 as filler until the replacement differs from the password and
    // from every argument. For example, "secret" first becomes six bytes of value 1, and "-w"
    // becomes "-" followed by one such byte.
    for (char filler = 1; filler < 32; filler++) {
        other = dashed ? "-" : "";
        other.append(password.size() - (dashed ? 1 : 0), filler);
        if (other != password && std::find(args.begin(), args.end(), other) == args.end()) break;
    }
    // If no filler worked, the check is skipped rather than run with a replacement that could
    // change how other words are read.
    if (other == password || std::find(args.begin(), args.end(), other) != args.end()) return;
    for (size_t i = 0; i < args.size(); i++) {
        // Each word equal to the password is replaced on its own, since the same text may also
        // stand as another option's value.
        if (args[i] != password) continue;
        std::vector<std::string> changed = args;
        changed[i] = other;
        const Parse second = parse(changed, helpFile);
        // Messages are compared only when the parse took the replaced word as its password;
        // otherwise that word was not the one the password came from.
        if (second.options.password != other) continue;
        fuzz::check(second.errors == first.errors, "the messages show the password");
        fuzz::check(second.help == first.help, "the help output shows the password");
    }
}

void run(std::string_view data) {
    // Empty data stands for an empty command line, not for one empty argument.
    const std::vector<std::string> args = data.empty() ? std::vector<std::string>{} : fuzz::split_at_nul(data, 64);
    const std::string helpFile = fuzz::write_scratch_file("help.txt", kHelpText);
    const Parse p = parse(args, helpFile);
    const frontend::RunOptions& o = p.options;

    if (args.empty()) {
        // With no arguments at all, the parser must report help only and mark the help as shown.
        fuzz::check(p.result == frontend::kParseHelpOnly && o.helpShown, "no arguments shows no help");
        return;
    }
    // Any other outcome of parsing a non-empty command line is out of range.
    fuzz::check(p.result == frontend::kParsed || p.result == frontend::kParseRefused ||
                    p.result == frontend::kParseUsage,
                "result " + std::to_string(p.result));
    // A refused command line names the word it refuses, on a line of its own.
    if (p.result == frontend::kParseUsage)
        fuzz::check(!p.errors.empty() && p.errors.back() == '\n', "a command line refused without a message");
    if (p.result == frontend::kParseRefused) {
        bool long_argument = false;
        for (const std::string& arg : args) long_argument = long_argument || arg.size() > frontend::kMaxValueLength;
        // The only accepted reason for refusing is an argument longer than kMaxValueLength.
        fuzz::check(long_argument, "refused without a value that is too long");
    }
    // currentStamp indexes the last stamp, so it is -1 when no stamp was opened.
    fuzz::check(o.currentStamp == int(o.stamps.size()) - 1, "the current stamp is not the last one opened");
    fuzz::check(o.stamps.size() <= args.size(), "more stamps than arguments");
    // Output, pages and password are checked alike: each is bounded in length and, when set, must
    // have been typed verbatim.
    for (const std::string* value : {&o.output, &o.pages, &o.password}) {
        fuzz::check(value->size() <= frontend::kMaxValueLength, "a run value longer than an option value may be");
        fuzz::check(value->empty() || is_argument(args, *value), "a run value is not an argument");
    }
    fuzz::check(o.inputValues.size() <= args.size() / 2, "more -i values than options");
    for (const std::string& value : o.inputValues)
        fuzz::check(is_argument(args, value), "an -i value is not an argument");
    // Parsing records -i values but must leave the input file list empty.
    fuzz::check(o.inputFiles.empty(), "parsing alone found input files");
    for (const StampRecord& r : o.stamps) check_record(r, args);
    // The help output holds whole copies of the help file and, after --version, version lines.
    const std::string version = frontend::program_version() + "\n";
    std::string shown = p.help;
    bool helpSeen = false, versionSeen = false;
    // Peels whole copies of the help text or the version line off the front, in any order. For
    // example, two help copies followed by a version line leave nothing, while any other text
    // stops the loop with something left over.
    for (;;) {
        if (shown.compare(0, kHelpText.size(), kHelpText) == 0) {
            shown.erase(0, kHelpText.size());
            helpSeen = true;
        } else if (shown.compare(0, version.size(), version) == 0) {
            shown.erase(0, version.size());
            versionSeen = true;
        } else {
            break;
        }
    }
    // Help text may appear only when the options say help was shown.
    fuzz::check(shown.empty() && (!helpSeen || o.helpShown), "the help file was not shown as it is");
    fuzz::check(versionSeen == o.versionShown, "the version was not shown as --version asks");

    // A second parse of the same words must give the same errors and the same stamp count, which
    // catches state that outlives one parse.
    const Parse again = parse(args, helpFile);
    fuzz::check(again.errors == p.errors && again.options.stamps.size() == o.stamps.size(),
                "the same arguments parse differently");
    // Uses the first parse's password and messages as the reference that the altered parses must
    // match.
    check_password_unshown(args, p, helpFile);
}

}  // namespace

FUZZ_TARGET(options, seeds, run)
