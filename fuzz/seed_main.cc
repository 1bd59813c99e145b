// Writes the seed inputs of every target linked in: seed_main FOLDER makes
// FOLDER/<target>/seed-<n> for each seed.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "fuzz/fuzz_target.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    // mkdir failures, such as an existing folder, are ignored; a folder that truly cannot be made
    // shows up as a failed write below.
    mkdir(root.c_str(), 0777);
    for (const fuzz::Target& target : fuzz::targets()) {
        std::string folder = root + "/" + target.name;
        mkdir(folder.c_str(), 0777);
        std::vector<std::string> seeds = target.seeds();
        for (size_t i = 0; i < seeds.size(); i++) {
            std::ofstream out(folder + "/seed-" + std::to_string(i), std::ios::binary | std::ios::trunc);
            out.write(seeds[i].data(), std::streamsize(seeds[i].size()));
            // The stream is checked after writing, so a failure to open or write stops the run
            // with status 1.
            if (!out) {
                fprintf(stderr, "%s: cannot write the seeds of %s\n", argv[0], target.name);
                return 1;
            }
        }
    }
    return 0;
}
