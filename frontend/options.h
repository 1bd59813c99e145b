// The command line of the tool: options, stamp records and input files.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace frontend {

// Longest option value, command line (the arguments joined with blanks) and path the
// tool takes; longer ones are refused.
constexpr std::size_t kMaxValueLength = 255;
constexpr std::size_t kMaxCommandLineLength = 1023;
constexpr std::size_t kMaxPathLength = 259;

// What every message of the tool on standard error starts with.
inline constexpr char kProgram[] = "pagestamp: ";

enum StampType { kStampText = 0, kStampImage = 1, kStampLine = 2 };

// One stamp request as the command line gives it.
struct StampRecord {
    int type = kStampText;
    std::string text;  // text of a text stamp, or file path of an image stamp
    int linkKind = 0;  // 0 none, 1 web link (linkUrl), 2 go-to-page link (linkPage)
    std::string linkUrl;
    int linkPage = 0;
    std::string font = "Times-Roman";  // font name or short font code
    int fontSize = 16;
    int color = 255;  // 0xBBGGRR
    int outline = 0;
    int align = 0;       // 16 left, 17 centre, 18 right (0 also left)
    int imageWidth = 0;  // points; 0: the image's own size
    int imageHeight = 0;
    int lineVertical = 0;  // 1: length in percent of the page height
    int lineLength = 100;  // percent
    int lineColor = 0;     // 0xBBGGRR
    int lineWidth = 1;
    int position = 5;  // 1..9
    int rotation = 0;
    int offsetX = 0;
    int offsetY = 0;  // positive moves down
    int layer = 1;    // 0 on top of the page content, 1 underneath
};

// Everything one run takes from its command line.
struct RunOptions {
    std::string output;                          // -o
    std::string pages;                           // -n
    std::string password;                        // -w
    bool passwordGiven = false;                  // -w took a value (perhaps empty)
    std::vector<std::size_t> passwordArguments;  // where -w values stand among the arguments
    std::string helpFilePath;
    std::vector<std::string> inputValues;  // -i values in command-line order
    std::vector<std::string> inputFiles;   // PDF files in the order found
    std::vector<StampRecord> stamps;
    int currentStamp = -1;      // index of the record the stamp options fill
    bool helpShown = false;     // -?, -h or --help printed the help file
    bool versionShown = false;  // --version printed the name and version
    bool helpFailed = false;    // the help file was asked for but could not be read
    int refusedInputs = 0;      // files and folders named by -i that cannot be stamped
};

enum ParseResult {
    kParseUsage = -2,    // an unknown option, a missing value or a stray word; it was named
    kParseRefused = -1,  // a value is too long; the reason was given
    kParseHelpOnly = 0,  // no arguments: the help was shown
    kParsed = 1,
};

// The start-up state: nothing set, the help file among the program's own files.
RunOptions reset_options();

// Parses the program's arguments (its own name not among them) into `options`. Each
// argument is one token as the shell gave it; an option's value is the next argument,
// taken verbatim. "-?", "-h", "--help" and an empty argument list print the help file
// to `help`, "--version" the program's name and version. Values that cannot be read
// as their option expects and an unreadable help file are named on `errors`, one line
// each, and parsing goes on. An unknown option, an option without its value (at the
// end of the line or glued to other text) or an argument that is neither an option
// nor an option's value is named on `errors` and ends the parse with kParseUsage.
// Returns kParseRefused when an option value is too long.
int parse_command_line(const std::vector<std::string>& args, RunOptions& options, std::ostream& help,
                       std::ostream& errors);

// "pagestamp" and the version of the build, as --version prints them.
std::string program_version();

// Appends a record of the type with its defaults and makes it the current one.
void new_stamp_record(RunOptions& options, int type);

// The font name for a short font code; other names pass unchanged, "" gives Times-Roman.
std::string font_from_code(const std::string& code);

// The image kit's format id for a file extension (with its dot).
int image_format_from_ext(const std::string& extension);

// The text with its letters A-Z in lower case.
std::string lower_case(std::string text);

// The extension of the last part of a path, with its dot; "" when it has none.
std::string path_extension(const std::string& path);

// True when the path's extension is ".pdf" in any letter case: the rule for the
// files an -i value names or a folder holds, and for an -o that names one file.
bool is_pdf_path(const std::string& path);

// The name that a file's work copy starts with: each file is stamped into a
// hidden work file beside its output, .pagestamp-XXXXXX.pdf.
extern const char kWorkFilePrefix[];

// Whether a file name is one of the tool's own work files: a work copy, or
// the rewritten copy made beside one (its name followed by XXXXXX.pdf). A
// run killed, or two runs over one folder at once, leave or show such files.
bool is_work_file_name(const std::string& name);

// Resolves one -i value into input files: a PDF file by its full path, a folder by
// its PDF files (not its subfolders), sorted by name. Returns false with a message on
// `errors` when the value names nothing usable (a missing file, a FIFO or device, a
// file without the .pdf extension, an unreadable file) or a path is too long; files
// that are fine are added all the same. Each name refused counts in refusedInputs.
bool add_input(const std::string& value, RunOptions& options, std::ostream& errors);

// Appends the PDF files of a folder (regular files ending in .pdf, but not the
// tool's own work files), sorted by name; other entries ending in .pdf are
// named on `errors` and make the result false.
bool scan_folder(const std::string& folder, RunOptions& options, std::ostream& errors);

}  // namespace frontend
