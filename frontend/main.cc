// The program's entry point: the arguments become the one command line the front end
// reads, an argument holding a blank (or an empty one) in double quotes.
#include <iostream>
#include <string>

#include "frontend/run.h"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (!commandLine.empty()) commandLine += ' ';
        if (argument.empty() || argument.find(' ') != std::string::npos)
            commandLine += '"' + argument + '"';
        else
            commandLine += argument;
    }
    return frontend::run_front_end(commandLine, frontend::new_engine_document, std::cout, std::cerr);
}
