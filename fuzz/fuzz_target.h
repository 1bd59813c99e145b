// The frame of every fuzz target: one file per reader, holding a seed maker and
// the function that feeds it one input.
//
//   static std::vector<std::string> seeds() { ... }     // a few valid inputs
//   static void run(std::string_view data) { ... }      // reads one input
//   FUZZ_TARGET(name, seeds, run)
//
// Built for libFuzzer (PAGESTAMP_FUZZ_ENTRY defined), the file becomes the
// fuzzer's entry point. Built into the seed maker and into the test suite, it
// registers itself under its name, so that seeds are written and the inputs of
// fuzz/regressions/<name>/ are replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using SeedMaker = std::vector<std::string> (*)();
using Runner = void (*)(std::string_view data);

struct Target {
    const char* name;
    SeedMaker seeds;
    Runner run;
};

// Every target linked into this program, in the order they registered.
std::vector<Target>& targets();
bool register_target(const char* name, SeedMaker seeds, Runner run);

// Reports a wrong result of the code under test: the fuzzer stops with the
// message (the input is kept as a finding); the replay test records a failure.
[[noreturn]] void fail(const std::string& message);
inline void check(bool condition, const std::string& message) {
    if (!condition) fail(message);
}
// The test suite's replay takes failures as exceptions of this type.
struct Failure {
    std::string message;
};
void fail_by_throwing(bool on);

// A private folder for the files a target reads and writes, made once per
// process and removed at its end.
const std::string& scratch_folder();
// Removes every file in the scratch folder (the leftovers of one input).
void clear_scratch_folder();
// Writes bytes to a file in the scratch folder; returns its path.
std::string write_scratch_file(const std::string& name, std::string_view bytes);
std::string read_file(const std::string& path);

// Splits fuzz data into parts at NUL bytes (at most max_parts; the last takes the rest).
std::vector<std::string> split_at_nul(std::string_view data, size_t max_parts);

}  // namespace fuzz

#ifdef PAGESTAMP_FUZZ_ENTRY
#define FUZZ_TARGET(name, seeds, run)                                                                                  \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                                          \
        run(std::string_view(reinterpret_cast<const char*>(data), size));                                              \
        return 0;                                                                                                      \
    }                                                                                                                  \
    [[maybe_unused]] static const fuzz::SeedMaker fuzz_seed_maker_##name = seeds;
#else
#define FUZZ_TARGET(name, seeds, run)                                                                                  \
    [[maybe_unused]] static const bool fuzz_registered_##name = fuzz::register_target(#name, seeds, run);
#endif
