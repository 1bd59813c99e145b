// The run over all input files: output names, copies, stamping, the trailer time
// mark, console texts and the exit status.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/options.h"
#include "frontend/stamp_engine.h"
#include "platform/clock.h"

namespace frontend {

enum OutputMode {
    kOutputBesideInput = 1,  // no -o: name_stamped.pdf beside the input
    kOutputFile = 2,         // one input and -o naming a .pdf file
    kOutputFolder = 3,       // -o naming a folder: the input's base name in it
};

// Normalises the -o text in place (full path; a folder ends in '/'), creates the
// folders it needs and returns the mode; fails when the path is too long or a
// folder cannot be created.
stamping::Result<int> choose_output_mode(std::string& output, std::size_t fileCount);

// The output name of an input in a mode, with `output` as normalised above; it keeps
// the input's extension as written.
std::string output_name(int mode, const std::string& output, const std::string& input);

// Replaces every "Lambkin" in the last 100 bytes of the file by the six digits of the
// time (hhmmss) and pads the block with zero bytes to its length; nothing outside the
// block changes. Files shorter than 100 bytes are left alone. Fails when the file
// cannot be read or written.
Failure mark_trailer_time(const std::string& path, const platform::LocalTime& time);

// Stamps every input file; console texts on `out`, one line per failed file on
// `errors`. The run ends with "Done!" when every file, and every -i, was fine, else
// with how many files were stamped and how many failed. Returns the number of files
// that failed, or 1 when there was none at all.
int stamp_files(RunOptions& options, const EngineFactory& engine, std::ostream& out, std::ostream& errors);

// The length of the command line the arguments make, joined with one blank each.
std::size_t command_line_length(const std::vector<std::string>& args);

// The exit status of a command line that is refused before any file is touched: an
// unknown option, an option without its value, a stray word, an over-long value or
// command line, or an unknown page selection.
constexpr int kExitUsage = 2;

// What the run takes from its process beside the arguments.
struct ProcessContext {
    // The password used when -w is not given (PAGESTAMP_PASSWORD); null when unset.
    const char* environmentPassword = nullptr;
    // Wipes the argument at this index from the process's own arguments, called for
    // every -w value as soon as the command line is read.
    std::function<void(std::size_t)> forgetArgument;
};

// The whole tool on the program's arguments; returns the exit status: 0 when every
// file was stamped (or only the help or the version was asked for), kExitUsage when the command line
// is refused, 1 otherwise.
int run_front_end(const std::vector<std::string>& args, const EngineFactory& engine, std::ostream& out,
                  std::ostream& errors, const ProcessContext& process = {});

}  // namespace frontend
