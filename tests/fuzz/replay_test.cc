// Every fuzz target, in the ordinary build: its seeds and every input that a
// fuzzer once found (fuzz/regressions/<target>/) must run through it without
// a wrong result; the sanitizer build also catches memory faults and
// undefined behaviour on them.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace {

std::vector<std::string> regression_files(const std::string& target) {
    std::vector<std::string> files;
    const std::string folder = std::string(PAGESTAMP_FUZZ_DIR) + "/regressions/" + target;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return files;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] != '.') files.push_back(folder + "/" + name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// Runs one input; a wrong result becomes a test failure naming the input.
void replay(const fuzz::Target& target, const std::string& what, const std::string& data) {
    try {
        target.run(data);
    } catch (const fuzz::Failure& failure) {
        ADD_FAILURE() << target.name << ", " << what << ": " << failure.message;
    }
}

class Replay : public ::testing::TestWithParam<fuzz::Target> {
protected:
    void SetUp() override { fuzz::fail_by_throwing(true); }
    void TearDown() override {
        fuzz::fail_by_throwing(false);
        fuzz::clear_scratch_folder();
    }
};

TEST_P(Replay, SeedsRunClean) {
    const std::vector<std::string> seeds = GetParam().seeds();
    EXPECT_FALSE(seeds.empty());
    for (size_t i = 0; i < seeds.size(); i++) replay(GetParam(), "seed " + std::to_string(i), seeds[i]);
}

TEST_P(Replay, RegressionsRunClean) {
    for (const std::string& file : regression_files(GetParam().name)) replay(GetParam(), file, fuzz::read_file(file));
}

// A target registers under the name its file has in targets.txt, which is
// also the name of its regression folder.
TEST(FuzzTargets, EveryListedTargetRegistersUnderItsName) {
    std::vector<std::string> listed, registered;
    std::istringstream lines(fuzz::read_file(std::string(PAGESTAMP_FUZZ_DIR) + "/targets.txt"));
    for (std::string line; std::getline(lines, line);) {
        std::string name;
        if (std::istringstream(line.substr(0, line.find('#'))) >> name) listed.push_back(name);
    }
    for (const fuzz::Target& target : fuzz::targets()) registered.push_back(target.name);
    std::sort(listed.begin(), listed.end());
    std::sort(registered.begin(), registered.end());
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(listed, registered);
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(fuzz::targets()),
                         [](const ::testing::TestParamInfo<fuzz::Target>& info) { return info.param.name; });

}  // namespace
