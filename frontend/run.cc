#include "frontend/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "frontend/stamp_file.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace frontend {

namespace {

const char kUsage[] = "Usage: pagestamp -i <input> [-i <input> ...] [-o <output>] -n <pages> [stamp options ...]; "
                      "pagestamp -h shows every option.\n";
// The file's tail in which the time mark replaces the trailer's "Lambkin": the
// key, its value and everything after it always fit in it.
const std::size_t kTimeBlock = 100;

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string as_folder(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string six_digits(const platform::LocalTime& time) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d", time.hour % 100, time.minute % 100, time.second % 100);
    return digits;
}

// Replaces every "Lambkin" of a block by the digits; the block keeps its length, the
// text moving towards its start and zero bytes filling its end.
bool replace_in_block(std::string& block, const std::string& digits) {
    static const std::string key = "Lambkin";
    bool changed = false;
    for (size_t at = block.find(key); at != std::string::npos; at = block.find(key, at)) {
        block.replace(at, key.size(), digits);
        at += digits.size();
        changed = true;
    }
    block.resize(kTimeBlock, '\0');
    return changed;
}

bool read_block(int fd, off_t offset, std::string& block) {
    block.assign(kTimeBlock, '\0');
    size_t done = 0;
    while (done < kTimeBlock) {
        ssize_t n = ::pread(fd, &block[done], kTimeBlock - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_block(int fd, off_t offset, const std::string& block) {
    size_t done = 0;
    while (done < block.size()) {
        ssize_t n = ::pwrite(fd, block.data() + done, block.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// What the run knows of its inputs and of the outputs it has named so far, to tell
// that an output would overwrite something it must not.
class OutputGuard {
public:
    explicit OutputGuard(const std::vector<std::string>& inputs) {
        for (const std::string& input : inputs) {
            platform::FileId id;
            if (platform::file_id(input, id)) inputs_.emplace(id, input);
        }
    }

    // Why the input may not be written to the output, none when it may. Only an output
    // named as one file (-o naming the input itself) may replace its input; an output
    // name made from a folder or beside the input never does, whatever its spelling.
    Failure refusal(const std::string& input, const std::string& output, int mode) const {
        platform::FileId inputId, outputId;
        bool inputKnown = platform::file_id(input, inputId);
        auto named = outputs_.find(platform::full_path(output));
        if (named != outputs_.end() && named->second.second != input && !(inputKnown && named->second.first == inputId))
            return Failure::because("its output " + output + " is also the output of " + named->second.second);
        if (!platform::file_id(output, outputId)) return Failure();
        if (inputKnown && outputId == inputId)
            return mode == kOutputFile ? Failure()
                                       : Failure::because("its output " + output + " is the input file itself");
        auto other = inputs_.find(outputId);
        if (other != inputs_.end())
            return Failure::because("its output " + output + " would overwrite the input file " + other->second);
        return Failure();
    }

    void named(const std::string& input, const std::string& output) {
        platform::FileId id;
        platform::file_id(input, id);
        outputs_.emplace(platform::full_path(output), std::make_pair(id, input));
    }

private:
    std::map<platform::FileId, std::string> inputs_;
    std::map<std::string, std::pair<platform::FileId, std::string>> outputs_;
};

// Leaves the engine document of a run's last file to the process's end, which
// takes its memory back at once: freeing what its reader read, object by object,
// takes milliseconds (about 2 for 2,000 pages) after the last output is in
// place. The document stays reachable, as leak checkers expect; a later run in
// the same process frees the one kept before.
void keep_until_exit(std::unique_ptr<EngineDocument> document) {
    static std::unique_ptr<EngineDocument>* kept = new std::unique_ptr<EngineDocument>;
    *kept = std::move(document);
}

class FileRun {
public:
    FileRun(const RunOptions& options, const EngineFactory& engine, std::ostream& errors)
        : options_(options), engine_(engine), errors_(errors) {}

    // Stamps one input into its output; false after reporting the failure.
    // The run's last file leaves its engine document to the process's end.
    bool stamp(const std::string& input, const std::string& output, bool last);

private:
    bool stampInto(const std::string& input, platform::TempFile& work, const std::string& output,
                   std::unique_ptr<EngineDocument>& document);
    bool fail(const std::string& input, const std::string& why);
    void forgetFailedFile(std::unique_ptr<EngineDocument>& document, platform::TempFile& work);

    const RunOptions& options_;
    const EngineFactory& engine_;
    std::ostream& errors_;
    bool memoryRanOut_ = false;  // the file being stamped ran out of memory
};

bool FileRun::fail(const std::string& input, const std::string& why) {
    errors_ << kProgram << input << ": " << why << "\n";
    return false;
}

// Stamps the input into the work file while the input is copied there, then writes
// the time mark into it; false after reporting the failure.
bool FileRun::stampInto(const std::string& input, platform::TempFile& work, const std::string& output,
                        std::unique_ptr<EngineDocument>& document) {
    WorkFile target{work.path(), work.descriptor(), static_cast<long long>(work.copy_length())};
    // A write that failed reads as the engine's own: the output and the system's reason.
    CopyFinished copied = [&work, &output] {
        std::string why;
        if (work.finish_copy(why)) return Failure();
        const int error = work.copy_write_error();
        return Failure::because(error ? "cannot write " + output + ": " + std::strerror(error)
                                      : "cannot copy to " + output + ": " + why);
    };
    // Memory running out while one file is stamped fails that file, not the run.
    auto stamped = [&]() -> stamping::Result<std::vector<std::string>> {
        try {
            document = engine_();
            return stamp_one_file(*document, input, target, copied, output, options_);
        } catch (const std::bad_alloc&) {
            memoryRanOut_ = true;
            return Failure::because("not enough memory");
        }
    }();
    if (!stamped.ok()) return fail(input, stamped.failure().reason());
    if (Failure failure = mark_trailer_time(work.path(), platform::local_time()); failure.failed())
        return fail(input, "cannot write the time mark: " + failure.reason());
    // A warning is no failure: the file is stamped, and the user told.
    for (const std::string& line : stamped.value()) errors_ << kProgram << input << ": " << line << "\n";
    return true;
}

// The input is copied to an exclusive temporary name beside the output and stamped
// there, the copy going on in the background while the engine reads the input
// itself; the work file takes the output's name, by one rename, only once it was
// written whole. A failure, a crash or a kill leaves the output name, and whatever
// it points to, as it was (the input too, when the output names it).
bool FileRun::stamp(const std::string& input, const std::string& output, bool last) {
    if (output.size() > kMaxPathLength)
        return fail(input, "the output name is longer than " + std::to_string(kMaxPathLength) + " characters");
    std::string why;
    if (!platform::may_replace(output, why)) return fail(input, "cannot write " + output + ": " + why);
    platform::TempFile work;
    if (!work.create(platform::folder_of(output), kWorkFilePrefix, ".pdf", why) || !work.start_copy(input, why))
        return fail(input, "cannot copy to " + output + ": " + why);
    // The engine document is freed once the output is in place.
    std::unique_ptr<EngineDocument> document;
    const bool stamped = stampInto(input, work, output, document);
    // A file that failed stops its copy before the work file goes.
    work.cancel_copy();
    if (!stamped) {
        forgetFailedFile(document, work);
        return false;
    }
    if (!platform::give_output_mode(output, work.path(), why) || !platform::rename_file(work.path(), output, why))
        return fail(input, "cannot write " + output + ": " + why);
    work.keep();
    if (last) keep_until_exit(std::move(document));
    return true;
}

// What a failed file used is given back before the next file starts: its
// document, its work file, the memory kept for reuse and, when memory ran
// out, what the engine keeps from file to file. The next file is then judged
// on its own, as if it came first.
void FileRun::forgetFailedFile(std::unique_ptr<EngineDocument>& document, platform::TempFile& work) {
    document.reset();
    work.remove();
    if (memoryRanOut_) forget_engine_state();
    memoryRanOut_ = false;
    platform::release_freed_memory();
}

}  // namespace

stamping::Result<int> choose_output_mode(std::string& output, std::size_t fileCount) {
    if (output.empty()) return int(kOutputBesideInput);
    std::string full = platform::full_path(output);
    if (full.size() > kMaxValueLength)
        return Failure::because("the output path is longer than " + std::to_string(kMaxValueLength) + " characters");
    output = full;
    int mode = kOutputFile;
    if (fileCount > 1 || !is_pdf_path(output)) {
        output = as_folder(output);
        mode = kOutputFolder;
    }
    std::string why;
    if (!platform::create_folders(output, why)) return Failure::because(why);
    return mode;
}

std::string output_name(int mode, const std::string& output, const std::string& input) {
    if (mode == kOutputFile) return output;
    // The input's own extension, in its own letter case: SCAN.PDF stays .PDF.
    std::string extension = path_extension(input);
    if (extension.empty()) extension = ".pdf";
    if (mode == kOutputFolder) return output + base_name(input) + extension;
    return platform::folder_of(input) + base_name(input) + "_stamped" + extension;
}

Failure mark_trailer_time(const std::string& path, const platform::LocalTime& time) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Failure::because(std::strerror(errno));
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && st.st_size >= static_cast<off_t>(kTimeBlock)) {
        off_t offset = st.st_size - static_cast<off_t>(kTimeBlock);
        std::string block;
        ok = read_block(fd, offset, block);
        if (ok && replace_in_block(block, six_digits(time))) ok = write_block(fd, offset, block);
    }
    std::string why;
    if (!ok) why = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    return ok ? Failure() : Failure::because(why);
}

int stamp_files(RunOptions& options, const EngineFactory& engine, std::ostream& out, std::ostream& errors) {
    const std::vector<std::string>& inputs = options.inputFiles;
    if (inputs.empty()) {
        out << "\nNo supported file input.\n" << std::flush;
        return 1;
    }
    const stamping::Result<int> chosen = choose_output_mode(options.output, inputs.size());
    if (!chosen.ok()) {
        errors << kProgram << chosen.failure().reason() << "\n";
        return static_cast<int>(inputs.size());
    }
    const int mode = chosen.value();
    out << "Stamping...\n" << std::flush;
    OutputGuard guard(inputs);
    FileRun run(options, engine, errors);
    int failures = 0;
    int stamped = 0;
    for (const std::string& input : inputs) {
        std::string output = output_name(mode, options.output, input);
        const Failure refusal = guard.refusal(input, output, mode);
        if (refusal.failed()) {
            errors << kProgram << input << ": not stamped: " << refusal.reason() << "\n";
            ++failures;
            continue;
        }
        guard.named(input, output);
        if (run.stamp(input, output, &input == &inputs.back()))
            ++stamped;
        else
            ++failures;
    }
    // "Done!" only when everything asked for was done; else what was and what was not.
    int failed = failures + options.refusedInputs;
    if (failed == 0)
        out << "Done!\n" << std::flush;
    else
        out << "Stamped " << stamped << (stamped == 1 ? " file, " : " files, ") << failed << " failed.\n" << std::flush;
    return failures;
}

std::size_t command_line_length(const std::vector<std::string>& args) {
    std::size_t length = args.empty() ? 0 : args.size() - 1;
    for (const std::string& arg : args) length += arg.size();
    return length;
}

int run_front_end(const std::vector<std::string>& args, const EngineFactory& engine, std::ostream& out,
                  std::ostream& errors, const ProcessContext& process) {
    if (command_line_length(args) > kMaxCommandLineLength) {
        errors << kProgram << "the command line is longer than " << kMaxCommandLineLength << " characters\n" << kUsage;
        return kExitUsage;
    }
    RunOptions options = reset_options();
    int parsed = parse_command_line(args, options, out, errors);
    if (process.forgetArgument)
        for (std::size_t index : options.passwordArguments) process.forgetArgument(index);
    if (parsed == kParseUsage || parsed == kParseRefused) {
        errors << kUsage;
        return kExitUsage;
    }
    if (options.helpFailed) return 1;
    // The help alone is a complete run; with inputs the run goes on. The version ends it.
    if (parsed == kParseHelpOnly || options.versionShown || (options.helpShown && options.inputValues.empty()))
        return 0;
    if (!options.pages.empty() && !is_page_selection(options.pages)) {
        errors << kProgram << "unknown page selection -n \"" << options.pages
               << "\": give first, last, even, odd, all, or page numbers such as 1,3-5,8-\n"
               << kUsage;
        return kExitUsage;
    }
    if (!options.passwordGiven && process.environmentPassword) options.password = process.environmentPassword;
    bool inputsOk = true;
    for (const std::string& value : options.inputValues) inputsOk = add_input(value, options, errors) && inputsOk;
    int failures = stamp_files(options, engine, out, errors);
    return failures == 0 && inputsOk ? 0 : 1;
}

}  // namespace frontend
