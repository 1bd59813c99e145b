#include "frontend/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/files.h"
#include "platform/image.h"
#include "stamping/failure.h"

namespace frontend {

using stamping::Failure;

namespace {

// The leading number of a text as atoi reads it, held to the int range.
int to_int(const std::string& text) {
    long long n = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

// Prints the help file to `help`; false with a message on `errors` when it cannot be read.
bool open_help_file(const std::string& path, std::ostream& help, std::ostream& errors) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors << kProgram << "cannot read the help file " << path << "\n";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    help << text.str() << std::flush;
    return true;
}

struct FontCode {
    const char* code;
    const char* font;
};

const FontCode kFontCodes[] = {
    {"ftr", "Times-Roman"}, {"ftb", "Times-Bold"},     {"fti", "Times-Italic"},      {"ftbi", "Times-BoldItalic"},
    {"fc", "Courier"},      {"fcb", "Courier-Bold"},   {"fco", "Courier-Oblique"},   {"fcbo", "Courier-BoldOblique"},
    {"fh", "Helvetica"},    {"fhb", "Helvetica-Bold"}, {"fho", "Helvetica-Oblique"}, {"fhbo", "Helvetica-BoldOblique"},
    {"fs", "Symbol"},
};

struct ImageExtension {
    const char* extension;
    int format;
};

const ImageExtension kImageExtensions[] = {
    {".jpg", platform::kImageJpeg},  {".jpeg", platform::kImageJpeg}, {".tif", platform::kImageTiff},
    {".tiff", platform::kImageTiff}, {".gif", platform::kImageGif},   {".bmp", platform::kImageBmp},
    {".png", platform::kImagePng},   {".ico", platform::kImageIco},   {".tga", platform::kImageTga},
    {".pcx", platform::kImagePcx},   {".wmf", platform::kImageWmf},   {".emf", platform::kImageWmf},
    {".jp2", platform::kImageJp2},   {".j2k", platform::kImageJp2},   {".j2c", platform::kImageJpc},
    {".jpc", platform::kImageJpc},   {".pnm", platform::kImageBmp},   {".ppm", platform::kImageBmp},
    {".pgm", platform::kImageBmp},
};

// Why a path cannot be stamped as an input: none for a readable .pdf file or a
// folder. A path the system refuses to look at, or a file it refuses to open,
// is named with the system's reason (no permission, a loop of links, too many
// open files).
Failure input_refusal(const std::string& path) {
    int error = 0;
    switch (platform::path_kind(path, &error)) {
    case platform::PathKind::kMissing:
        return Failure::because(error == ENOENT ? "no such file or folder"
                                                : std::string("cannot open: ") + std::strerror(error));
    case platform::PathKind::kOther: return Failure::because("not a regular file (a FIFO, device or socket)");
    case platform::PathKind::kFolder: return Failure();
    case platform::PathKind::kRegular: break;
    }
    if (!is_pdf_path(path)) return Failure::because("not a PDF file (its name does not end in .pdf)");
    std::string why;
    const int fd = platform::open_regular_file(path, platform::kNoSizeCap, why);
    if (fd < 0) return Failure::because(why);
    ::close(fd);
    return Failure();
}

bool is_whole_number(const std::string& text) {
    size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (digits == text.size()) return false;
    return std::all_of(text.begin() + static_cast<long>(digits), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The parser over the arguments. The cursor is the argument being read, from the
// letter of its option name on; a value is always the next argument.
class CommandLineParser {
public:
    CommandLineParser(RunOptions& options, std::ostream& help, std::ostream& errors)
        : options_(options), help_(help), errors_(errors) {}

    int parse(const std::vector<std::string>& args);

private:
    bool next_option();
    int take_value(std::string& out);
    int take_flag(const char* name);
    void dispatch();
    void parseTextOption();
    void parseImageOption();
    void parseLineOption();
    void parseCommonOption(char letter);
    bool value(const char* name, std::string& out);
    std::string valueOrEmpty(const char* name);
    bool number(const char* name, int& n);
    void inRange(const char* name, int n, int low, int high, const char* instead);
    void dropUnknown();
    void refuseStray();
    void complain(const std::string& text) { errors_ << kProgram << text << "\n"; }
    void openHelp() {
        if (!open_help_file(options_.helpFilePath, help_, errors_)) options_.helpFailed = true;
        options_.helpShown = true;
    }
    StampRecord* current();
    void openStamp(int type, const char* name);
    void setLine(const std::string& text);
    void setImageSize(const std::string& text);

    RunOptions& options_;
    std::ostream& help_;
    std::ostream& errors_;
    const std::vector<std::string>* args_ = nullptr;
    size_t index_ = 0;    // the argument the cursor comes from
    std::string cursor_;  // what is left of that argument
    // The option whose value the argument before the current one was.
    std::string taken_, lastTaken_;
    std::string number_;  // the last number option's value as typed
    bool refused_ = false;
    bool usage_ = false;  // an unknown option, a glued option or a stray word ends the parse
};

int CommandLineParser::parse(const std::vector<std::string>& args) {
    if (args.empty()) {
        openHelp();
        return kParseHelpOnly;
    }
    args_ = &args;
    for (index_ = 0; index_ < args.size() && !usage_; ++index_) {
        lastTaken_.swap(taken_);
        taken_.clear();
        if (next_option())
            dispatch();
        else
            refuseStray();
    }
    if (usage_) return kParseUsage;
    return refused_ ? kParseRefused : kParsed;
}

// True when the argument is an option: it starts with "-" and is not exactly "-".
bool CommandLineParser::next_option() {
    const std::string& arg = (*args_)[index_];
    if (arg.size() > 1 && arg[0] == '-') {
        cursor_ = arg.substr(1);
        return true;
    }
    return false;
}

// A word that is neither an option nor an option's value: most often a second input
// after one -i (an unquoted *.pdf gives that) or a value whose option was misspelt.
void CommandLineParser::refuseStray() {
    const std::string& arg = (*args_)[index_];
    usage_ = true;
    if (lastTaken_ == "i")
        complain("unexpected argument \"" + arg + "\": each input needs its own -i, or give their folder with -i");
    else
        complain("unexpected argument \"" + arg + "\": neither an option nor the value of one");
}

// With the cursor at the last letter of an option name: takes the next argument
// verbatim. 0 when there is none, or when the option is glued to other text.
int CommandLineParser::take_value(std::string& out) {
    if (cursor_.size() > 1) return 0;
    if (index_ + 1 >= args_->size()) return 0;
    out = (*args_)[++index_];
    return 1;
}

// With the cursor at the letter of an option without value: 1 when the letter ends
// the argument. An option glued to other text refuses the command: what was typed
// cannot be done as typed.
int CommandLineParser::take_flag(const char* name) {
    if (cursor_.size() == 1) return 1;
    usage_ = true;
    complain(std::string("-") + name + " takes no value and must stand alone: \"" + (*args_)[index_] + "\"");
    return 0;
}

void CommandLineParser::dropUnknown() {
    usage_ = true;
    complain("unknown option " + (*args_)[index_]);
}

// Takes the value of option `name`. A value missing at the end of the line or glued
// to the option refuses the command: what was typed cannot be done as typed (the
// glued text is not echoed: it may be a password). A value that is too long is
// refused, never cut (nor echoed).
bool CommandLineParser::value(const char* name, std::string& out) {
    std::string taken;
    if (!take_value(taken)) {
        usage_ = true;
        if (cursor_.size() > 1)
            complain(std::string("-") + name + " is glued to other text; its value must be the next argument");
        else
            complain(std::string("-") + name + " has no value; its value must be the next argument");
        return false;
    }
    if (taken.size() > kMaxValueLength) {
        complain(std::string("the value of option -") + name + " is longer than " + std::to_string(kMaxValueLength) +
                 " characters");
        refused_ = true;
        return false;
    }
    taken_ = name;
    out = taken;
    return true;
}

std::string CommandLineParser::valueOrEmpty(const char* name) {
    std::string out;
    value(name, out);
    return out;
}

// The value of a number option read as atoi reads it (0 when there is none). True
// for a whole number; a missing value or one that is no whole number is named.
bool CommandLineParser::number(const char* name, int& n) {
    std::string text;
    n = 0;
    if (!value(name, text)) return false;
    n = to_int(text);
    number_ = text;
    if (is_whole_number(text)) return true;
    complain(std::string("-") + name + " \"" + text + "\" is not a whole number; read as " + std::to_string(n));
    return false;
}

// Names a number outside the range its option takes, as the user typed it,
// with what is used instead.
void CommandLineParser::inRange(const char* name, int n, int low, int high, const char* instead) {
    if (n >= low && n <= high) return;
    std::string range =
        high == INT_MAX ? "below " + std::to_string(low) : "not " + std::to_string(low) + " to " + std::to_string(high);
    complain(std::string("-") + name + " " + number_ + " is " + range + "; " + instead);
}

StampRecord* CommandLineParser::current() {
    if (options_.currentStamp < 0) return nullptr;
    return &options_.stamps[static_cast<size_t>(options_.currentStamp)];
}

void CommandLineParser::openStamp(int type, const char* name) {
    std::string text = valueOrEmpty(name);
    new_stamp_record(options_, type);
    if (type == kStampLine)
        setLine(text);
    else
        current()->text = text;
}

void CommandLineParser::setLine(const std::string& text) {
    std::string rest = lower_case(text);
    current()->lineVertical = rest.find('h') != std::string::npos ? 1 : 0;
    rest.erase(std::remove_if(rest.begin(), rest.end(), [](char c) { return c == 'w' || c == 'h'; }), rest.end());
    int length = to_int(rest);
    current()->lineLength = length > 0 ? length : 100;
    if (!rest.empty() && !(is_whole_number(rest) && length > 0))
        complain("-le \"" + text + "\" is not a length in percent such as 50 or 50h; 100 is used");
}

void CommandLineParser::setImageSize(const std::string& text) {
    std::string size = lower_case(text);
    size_t x = size.find('x');
    std::string width = x == std::string::npos ? size : size.substr(0, x);
    std::string height = x == std::string::npos ? "" : size.substr(x + 1);
    int w = to_int(width), h = to_int(height);
    // Both parts are read as their leading numbers: "200x100x5" is 200 by 100.
    const bool taken = x != std::string::npos && w >= 1 && h >= 1;
    if (!is_whole_number(width) || !is_whole_number(height) || !taken)
        complain("-ms \"" + text + "\" is not a size such as 200x100; " +
                 (taken ? "read as " + std::to_string(w) + "x" + std::to_string(h)
                        : std::string("the size is not changed")));
    if (!taken) return;
    if (!current()) return;
    current()->imageWidth = w;
    current()->imageHeight = h;
}

void CommandLineParser::dispatch() {
    char letter = cursor_[0];
    std::string taken;
    switch (letter) {
    case '?':
    case 'h':
        if (take_flag(letter == '?' ? "?" : "h")) openHelp();
        return;
    case '-':
        if (cursor_ == "-help")
            openHelp();
        else if (cursor_ == "-version") {
            help_ << program_version() << "\n" << std::flush;
            options_.versionShown = true;
        } else
            dropUnknown();
        return;
    case 'i':
        if (value("i", taken)) options_.inputValues.push_back(taken);
        return;
    case 'o': value("o", options_.output); return;
    case 'n': value("n", options_.pages); return;
    case 'w': {
        // Where the password stands, so that it can be wiped from the process's arguments.
        size_t option = index_;
        if (value("w", options_.password)) options_.passwordGiven = true;
        if (index_ != option) options_.passwordArguments.push_back(index_);
        return;
    }
    case 't': parseTextOption(); return;
    case 'm': parseImageOption(); return;
    case 'l': parseLineOption(); return;
    default: dropUnknown();
    }
}

void CommandLineParser::parseTextOption() {
    char second = cursor_.size() > 1 ? cursor_[1] : '\0';
    char third = cursor_.size() > 2 ? cursor_[2] : '\0';
    if (second == 't') {
        cursor_.erase(0, 1);
        openStamp(kStampText, "tt");
    } else if (second == 'f' && (third == 's' || third == 'c' || third == 'f' || third == 'o')) {
        cursor_.erase(0, 2);
        if (third == 'o') {
            if (take_flag("tfo") && current()) current()->outline = 1;
            return;
        }
        if (third == 'f') {
            std::string font = valueOrEmpty("tff");
            if (current()) current()->font = font;
            return;
        }
        int n;
        if (third == 's' && number("tfs", n)) inRange("tfs", n, 1, INT_MAX, "a font size is at least 1 point");
        if (third == 'c' && number("tfc", n)) inRange("tfc", n, 0, 0xFFFFFF, "colours are 0 to 16777215 (0xBBGGRR)");
        if (!current()) return;
        if (third == 's')
            current()->fontSize = n;
        else
            current()->color = n;
    } else if (second == 'a') {
        cursor_.erase(0, 1);
        int n;
        if (number("ta", n)) inRange("ta", n, 1, 3, "1 (left) is used");
        if (current()) current()->align = 15 + (n >= 1 && n <= 3 ? n : 1);
    } else {
        parseCommonOption('t');
    }
}

void CommandLineParser::parseImageOption() {
    char second = cursor_.size() > 1 ? cursor_[1] : '\0';
    if (second == 'i') {
        cursor_.erase(0, 1);
        openStamp(kStampImage, "mi");
    } else if (second == 's') {
        cursor_.erase(0, 1);
        std::string size;
        if (value("ms", size)) setImageSize(size);
    } else {
        parseCommonOption('m');
    }
}

void CommandLineParser::parseLineOption() {
    char second = cursor_.size() > 1 ? cursor_[1] : '\0';
    if (second == 'e') {
        cursor_.erase(0, 1);
        openStamp(kStampLine, "le");
    } else if (second == 'c' || second == 'w') {
        cursor_.erase(0, 1);
        int n;
        bool given = number(second == 'c' ? "lc" : "lw", n);
        if (given && second == 'c') inRange("lc", n, 0, 0xFFFFFF, "colours are 0 to 16777215 (0xBBGGRR)");
        if (!current()) return;
        if (second == 'c')
            current()->lineColor = n;
        else
            current()->lineWidth = n;
    } else {
        parseCommonOption('l');
    }
}

// The options every stamp kind shares: -?p, -?r, -?x, -?y, -?l, and for text and
// image stamps the links -?cw and -?cg.
void CommandLineParser::parseCommonOption(char letter) {
    char second = cursor_.size() > 1 ? cursor_[1] : '\0';
    char third = cursor_.size() > 2 ? cursor_[2] : '\0';
    std::string name = std::string(1, letter) + second;
    if (second == 'c' && letter != 'l' && (third == 'w' || third == 'g')) {
        cursor_.erase(0, 2);
        std::string link = name + third;
        if (third == 'w') {
            std::string url = valueOrEmpty(link.c_str());
            if (!current()) return;
            current()->linkUrl = url;
            current()->linkKind = 1;
        } else {
            int page;
            number(link.c_str(), page);
            if (!current()) return;
            current()->linkPage = page;
            current()->linkKind = 2;
        }
        return;
    }
    if (std::string("prxyl").find(second) == std::string::npos || second == '\0') {
        dropUnknown();
        return;
    }
    cursor_.erase(0, 1);
    int n;
    if (number(name.c_str(), n)) {
        if (second == 'p') inRange(name.c_str(), n, 1, 9, "1 (top left) is used");
        if (second == 'l') inRange(name.c_str(), n, 1, 2, "1 (on top) is used");
    }
    StampRecord* record = current();
    if (!record) return;
    switch (second) {
    case 'p': record->position = n >= 1 && n <= 9 ? n : 1; break;
    case 'r': record->rotation = n <= 360 ? n : n % 360; break;
    case 'x': record->offsetX = n; break;
    case 'y': record->offsetY = n; break;
    // The command line's layer 1 (on top) and 2 (underneath) become the engine's 0 and 1.
    case 'l': record->layer = n == 2 ? 1 : 0; break;
    }
}

}  // namespace

RunOptions reset_options() {
    RunOptions options;
    options.helpFilePath = platform::program_file(platform::ProgramFileKind::kData, "Command line.txt");
    return options;
}

int parse_command_line(const std::vector<std::string>& args, RunOptions& options, std::ostream& help,
                       std::ostream& errors) {
    return CommandLineParser(options, help, errors).parse(args);
}

std::string program_version() { return std::string("pagestamp ") + PAGESTAMP_VERSION; }

void new_stamp_record(RunOptions& options, int type) {
    StampRecord record;
    record.type = type;
    options.stamps.push_back(record);
    options.currentStamp = static_cast<int>(options.stamps.size()) - 1;
}

std::string font_from_code(const std::string& code) {
    if (code.empty()) return "Times-Roman";
    std::string key = lower_case(code);
    for (const FontCode& entry : kFontCodes)
        if (key == entry.code) return entry.font;
    return code;
}

int image_format_from_ext(const std::string& extension) {
    std::string key = lower_case(extension);
    for (const ImageExtension& entry : kImageExtensions)
        if (key == entry.extension) return entry.format;
    return platform::kImageJpeg;
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string path_extension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

bool is_pdf_path(const std::string& path) { return lower_case(path_extension(path)) == ".pdf"; }

const char kWorkFilePrefix[] = ".pagestamp-";

bool is_work_file_name(const std::string& name) {
    const std::string suffix = ".pdf";
    const size_t end = name.find(suffix);
    if (end == std::string::npos) return false;
    const std::string work = name.substr(0, end + suffix.size());
    return platform::is_temporary_name(work, kWorkFilePrefix, suffix) &&
           (name == work || platform::is_temporary_name(name, work, suffix));
}

bool add_input(const std::string& value, RunOptions& options, std::ostream& errors) {
    if (value.empty()) {
        errors << kProgram << "-i \"\" names no file or folder\n";
        ++options.refusedInputs;
        return false;
    }
    std::string full = platform::full_path(value);
    if (full.size() > kMaxPathLength) {
        errors << kProgram << value << ": the path is longer than " << kMaxPathLength << " characters\n";
        ++options.refusedInputs;
        return false;
    }
    const Failure refusal = input_refusal(full);
    if (!refusal.failed()) {
        if (platform::path_kind(full) == platform::PathKind::kFolder) return scan_folder(value, options, errors);
        options.inputFiles.push_back(full);
        return true;
    }
    errors << kProgram << value << ": " << refusal.reason() << "\n";
    ++options.refusedInputs;
    return false;
}

bool scan_folder(const std::string& folder, RunOptions& options, std::ostream& errors) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::vector<std::string> names;
    std::string why;
    if (!platform::list_files(prefix, names, why)) {
        errors << kProgram << folder << ": " << why << "\n";
        ++options.refusedInputs;
        return false;
    }
    bool ok = true;
    for (const std::string& name : names) {
        if (!is_pdf_path(name) || is_work_file_name(name)) continue;
        std::string path = prefix + name;
        const Failure refusal =
            path.size() > kMaxPathLength
                ? Failure::because("the path is longer than " + std::to_string(kMaxPathLength) + " characters")
                : input_refusal(path);
        if (refusal.failed()) {
            errors << kProgram << path << ": " << refusal.reason() << "\n";
            ++options.refusedInputs;
            ok = false;
            continue;
        }
        options.inputFiles.push_back(path);
    }
    return ok;
}

}  // namespace frontend
