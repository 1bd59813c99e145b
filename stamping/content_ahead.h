// The content scans of the pages about to be stamped, made ahead of the
// stamping: the reader, which serves one thread, gives each page's content
// streams in the stamping thread, a few pages ahead, and threads of their
// own decode and scan them meanwhile. Decoding every page's content costs
// about as much as the rest of the stamping; beside it, it costs little time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/threads.h"
#include "stamping/content_scan.h"
#include "stamping/failure.h"
#include "stamping/page_content.h"

namespace stamping {

class ReaderDocument;

// What the scan of one page found, or why its content could not be scanned
// at all.
using PageScan = Result<ContentFacts>;

class ContentScanAhead {
public:
    explicit ContentScanAhead(const ReaderDocument& doc);
    ~ContentScanAhead();
    ContentScanAhead(const ContentScanAhead&) = delete;
    ContentScanAhead& operator=(const ContentScanAhead&) = delete;

    // The pages (1-based) that take will be asked for next, in order: their
    // content is scanned ahead from now on. Replaces an earlier plan.
    void plan(std::vector<int> pages);
    // The scan of a page: the planned one when it is the next planned, else
    // made now in this thread.
    PageScan take(int page);

private:
    // The scan of one page's content streams, which pages with the same
    // streams share.
    struct Shared {
        PageScan scan{ContentFacts()};
        bool done = false;
    };
    struct Job {
        int page = 0;
        PageContent content;  // empty when an earlier page's result serves
        bool scans = false;   // whether this job's content is to be scanned
        std::shared_ptr<Shared> result;
        size_t bytes = 0;
    };
    struct RefsHash {
        size_t operator()(const std::vector<ObjectRef>& refs) const;
    };

    void stop();
    void startWorkers();
    void work();
    void fill();
    PageScan scanNow(int page);

    const ReaderDocument& doc_;
    std::vector<int> plan_;
    size_t queued_ = 0;  // planned pages read and queued
    size_t taken_ = 0;   // planned pages taken
    size_t next_ = 0;    // queued pages a worker has begun, or taken
    size_t bytesAhead_ = 0;
    std::deque<std::unique_ptr<Job>> jobs_;  // jobs taken_ .. queued_ - 1
    // The results of the content streams read so far, by their list: files
    // that repeat pages (joined from copies, or with one page used many
    // times) name the same streams on many pages.
    std::unordered_map<std::vector<ObjectRef>, std::shared_ptr<Shared>, RefsHash> results_;
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable jobDone_;
    bool stopping_ = false;
    bool waiting_ = false;  // the stamping thread waits for a page
    std::vector<platform::Thread> workers_;
    std::unique_ptr<ContentDecoder> decoder_;  // for scans made in this thread
};

}  // namespace stamping
