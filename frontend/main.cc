// The program's entry point: each argument, as the shell gave it, is one token of the
// command line.
#include <iostream>
#include <string>
#include <vector>

#include "frontend/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return frontend::run_front_end(args, frontend::new_engine_document, std::cout, std::cerr);
}
