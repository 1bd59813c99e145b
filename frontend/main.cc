// The program's entry point: each argument, as the shell gave it, is one token of the
// command line.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "frontend/line_writer.h"
#include "frontend/run.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "stamping/stamp_document.h"

int main(int argc, char** argv) {
    platform::keep_freed_memory();
    // A run ended by Ctrl-C, a kill or a crash leaves no temporary file beside its outputs.
    platform::remove_temporaries_on_signals();
    // A write past the file size limit fails with its reason (EFBIG), which
    // fails that file alone, instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    // The reader's shared settings, once made, serve all the files of the run.
    StampEngineHold engine;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    frontend::ProcessContext process;
    process.environmentPassword = std::getenv("PAGESTAMP_PASSWORD");
    // A password given with -w is overwritten where the process list shows it
    // (/proc/<pid>/cmdline, ps) once the command line has been read.
    process.forgetArgument = [argv](std::size_t index) {
        char* arg = argv[index + 1];
        std::memset(arg, 0, std::strlen(arg));
    };
    frontend::LineWriter error_lines(STDERR_FILENO);
    std::ostream errors(&error_lines);
    return frontend::run_front_end(args, frontend::new_engine_document, std::cout, errors, process);
}
