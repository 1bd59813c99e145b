#include "frontend/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/image.h"

namespace frontend {

namespace {

const char kProgram[] = "pagestamp: ";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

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

// Removes the first word of the cursor (up to the next blank) and trims the rest.
void drop_word(std::string& cursor) {
    size_t blank = cursor.find(' ');
    if (blank == std::string::npos)
        cursor.clear();
    else
        cursor.erase(0, blank);
    trim_spaces(cursor);
}

// 1 when an option starts at the cursor; otherwise drops the word there and gives 0.
int next_option(std::string& cursor) {
    if (cursor.empty()) return 0;
    if (cursor[0] == '-' && cursor != "-") return 1;
    drop_word(cursor);
    return 0;
}

// With the cursor at the last letter of an option name: takes the value that follows
// after a blank, quoted or not. 0 when there is none (the option is glued to other
// text or ends the line).
int take_value(std::string& cursor, std::string& out) {
    if (cursor.size() > 1 && cursor[1] != ' ') {
        drop_word(cursor);
        return 0;
    }
    if (cursor.size() <= 1) {
        cursor.clear();
        return 0;
    }
    cursor.erase(0, 1);
    trim_spaces(cursor);
    bool quoted = !cursor.empty() && cursor[0] == '"';
    if (quoted) cursor.erase(0, 1);
    if (cursor.empty()) return 0;
    size_t end = cursor.find(quoted ? '"' : ' ');
    if (end == std::string::npos) {
        out = cursor;
        cursor.clear();
        return 1;
    }
    out = cursor.substr(0, end);
    cursor.erase(0, end);
    trim_spaces(cursor);
    return 1;
}

// With the cursor at the letter of an option without value: 1 when the letter stands
// alone; otherwise drops the glued word and gives 0.
int take_flag(std::string& cursor) {
    if (cursor.size() > 1 && cursor[1] != ' ') {
        drop_word(cursor);
        return 0;
    }
    cursor.erase(0, 1);
    trim_spaces(cursor);
    return 1;
}

class CommandLineParser {
public:
    CommandLineParser(RunOptions& options, std::ostream& help, std::ostream& errors)
        : options_(options), help_(help), errors_(errors) {}

    int parse(const std::string& text);

private:
    void dispatch();
    void parseTextOption();
    void parseImageOption();
    void parseLineOption();
    void parseCommonOption(char letter);
    bool value(const char* name, std::string& out);
    std::string valueOrEmpty(const char* name);
    int number(const char* name) { return to_int(valueOrEmpty(name)); }
    void dropUnknown() { drop_word(cursor_); }
    void openHelp() {
        if (!open_help_file(options_.helpFilePath, help_, errors_)) options_.helpFailed = true;
    }
    StampRecord* current();
    void openStamp(int type, const char* name);
    void setLine(const std::string& text);
    void setImageSize(const std::string& text);

    RunOptions& options_;
    std::ostream& help_;
    std::ostream& errors_;
    std::string cursor_;
    bool refused_ = false;
};

int CommandLineParser::parse(const std::string& text) {
    if (text.empty()) {
        openHelp();
        return kParseHelpOnly;
    }
    cursor_ = text;
    while (!cursor_.empty()) {
        if (next_option(cursor_) == 0) continue;
        cursor_.erase(0, 1);
        dispatch();
        trim_spaces(cursor_);
    }
    return refused_ ? kParseRefused : kParsed;
}

// Takes the value of option `name`; a value that is too long is refused, never cut.
bool CommandLineParser::value(const char* name, std::string& out) {
    std::string taken;
    if (!take_value(cursor_, taken)) return false;
    if (taken.size() > kMaxValueLength) {
        errors_ << kProgram << "the value of option -" << name << " is longer than " << kMaxValueLength
                << " characters\n";
        refused_ = true;
        return false;
    }
    out = taken;
    return true;
}

std::string CommandLineParser::valueOrEmpty(const char* name) {
    std::string out;
    value(name, out);
    return out;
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
    std::string rest = lower(text);
    current()->lineVertical = rest.find('h') != std::string::npos ? 1 : 0;
    rest.erase(std::remove_if(rest.begin(), rest.end(), [](char c) { return c == 'w' || c == 'h'; }), rest.end());
    int length = to_int(rest);
    current()->lineLength = length > 0 ? length : 100;
}

void CommandLineParser::setImageSize(const std::string& text) {
    std::string size = lower(text);
    size_t x = size.find('x');
    if (x == std::string::npos || !current()) return;
    int width = to_int(size.substr(0, x));
    int height = to_int(size.substr(x + 1));
    if (width > 0 && height > 0) {
        current()->imageWidth = width;
        current()->imageHeight = height;
    }
}

void CommandLineParser::dispatch() {
    char letter = cursor_[0];
    std::string taken;
    switch (letter) {
    case '?':
        if (take_flag(cursor_)) openHelp();
        return;
    case 'i':
        if (value("i", taken)) options_.inputValues.push_back(taken);
        return;
    case 'o': value("o", options_.output); return;
    case 'n': value("n", options_.pages); return;
    case 'w': value("w", options_.password); return;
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
            if (take_flag(cursor_) && current()) current()->outline = 1;
            return;
        }
        const char* name = third == 's' ? "tfs" : third == 'c' ? "tfc" : "tff";
        std::string text = valueOrEmpty(name);
        if (!current()) return;
        if (third == 's')
            current()->fontSize = to_int(text);
        else if (third == 'c')
            current()->color = to_int(text);
        else
            current()->font = text;
    } else if (second == 'a') {
        cursor_.erase(0, 1);
        int n = number("ta");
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
        int n = number(second == 'c' ? "lc" : "lw");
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
        std::string text = valueOrEmpty((name + third).c_str());
        if (!current()) return;
        if (third == 'w') {
            current()->linkUrl = text;
            current()->linkKind = 1;
        } else {
            current()->linkPage = to_int(text);
            current()->linkKind = 2;
        }
        return;
    }
    if (std::string("prxyl").find(second) == std::string::npos || second == '\0') {
        dropUnknown();
        return;
    }
    cursor_.erase(0, 1);
    int n = number(name.c_str());
    StampRecord* record = current();
    if (!record) return;
    switch (second) {
    case 'p': record->position = n >= 1 && n <= 9 ? n : 1; break;
    case 'r': record->rotation = n <= 360 ? n : n % 360; break;
    case 'x': record->offsetX = n; break;
    case 'y': record->offsetY = n; break;
    case 'l': record->layer = n == 2 ? 1 : 0; break;
    }
}

}  // namespace

RunOptions reset_options() {
    RunOptions options;
    options.helpFilePath = platform::program_folder() + "Command line.txt";
    return options;
}

void trim_spaces(std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

int parse_command_line(const std::string& text, RunOptions& options, std::ostream& help, std::ostream& errors) {
    return CommandLineParser(options, help, errors).parse(text);
}

void new_stamp_record(RunOptions& options, int type) {
    StampRecord record;
    record.type = type;
    options.stamps.push_back(record);
    options.currentStamp = static_cast<int>(options.stamps.size()) - 1;
}

std::string font_from_code(const std::string& code) {
    if (code.empty()) return "Times-Roman";
    std::string key = lower(code);
    for (const FontCode& entry : kFontCodes)
        if (key == entry.code) return entry.font;
    return code;
}

int image_format_from_ext(const std::string& extension) {
    std::string key = lower(extension);
    for (const ImageExtension& entry : kImageExtensions)
        if (key == entry.extension) return entry.format;
    return platform::kImageJpeg;
}

std::string path_extension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

bool is_pdf_path(const std::string& path) { return lower(path_extension(path)) == ".pdf"; }

bool add_input(const std::string& value, RunOptions& options, std::ostream& errors) {
    std::string full = platform::full_path(value);
    if (full.size() > kMaxPathLength) {
        errors << kProgram << value << ": the path is longer than " << kMaxPathLength << " characters\n";
        return false;
    }
    if (platform::file_exists(full) && is_pdf_path(full)) options.inputFiles.push_back(full);
    if (platform::is_folder(full)) return scan_folder(value, options, errors);
    return true;
}

bool scan_folder(const std::string& folder, RunOptions& options, std::ostream& errors) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::vector<std::string> names;
    std::string why;
    if (!platform::list_files(prefix, names, why)) {
        errors << kProgram << folder << ": " << why << "\n";
        return false;
    }
    bool ok = true;
    for (const std::string& name : names) {
        if (!is_pdf_path(name)) continue;
        std::string path = prefix + name;
        if (path.size() > kMaxPathLength) {
            errors << kProgram << path << ": the path is longer than " << kMaxPathLength << " characters\n";
            ok = false;
            continue;
        }
        options.inputFiles.push_back(path);
    }
    return ok;
}

}  // namespace frontend
