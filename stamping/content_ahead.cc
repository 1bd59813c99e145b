#include "stamping/content_ahead.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "platform/threads.h"
#include "stamping/overlay.h"

namespace stamping {

namespace {

// Fewer planned pages are scanned in the stamping thread: starting threads
// would cost more than they save.
constexpr size_t kThreadedFrom = 32;
// Threads that scan: enough to keep ahead of the stamping on most content.
constexpr unsigned kMostWorkers = 3;
// How far the reading runs ahead of the stamping, in pages and in bytes
// held (at least one page is always ahead).
constexpr size_t kPagesAhead = 128;
constexpr size_t kBytesAhead = size_t(32) << 20;
const char kNoMemory[] = "its content cannot be checked: not enough memory";
// Pages a worker takes at a time.
constexpr size_t kPagesAtOnce = 8;
// Results kept for pages to come that name the same streams; past this
// many the list starts anew.
constexpr size_t kResultsKept = 8192;

PageContent readPage(const ReaderDocument& doc, int page) {
    return readPageContent(doc, ovl_page_content_streams(doc, page));
}

PageScan scanContent(ContentDecoder& decoder, const PageContent& content, const ReaderDocument& doc) {
    if (content.tooLarge) return Failure::because("its content decodes to more than can be checked");
    try {
        return decoder.scan(content, doc);
    } catch (const std::bad_alloc&) {
        return Failure::because(kNoMemory);
    }
}

// The bytes a page's content holds, or will hold once read.
size_t bytesOf(const PageContent& content) {
    size_t bytes = 0;
    for (const PageContent::Piece& piece : content.pieces)
        bytes += piece.place ? size_t(piece.place->length) : piece.bytes.size();
    return bytes;
}

}  // namespace

size_t ContentScanAhead::RefsHash::operator()(const std::vector<ObjectRef>& refs) const {
    size_t hash = refs.size();
    for (ObjectRef ref : refs) hash = hash * 1000003u ^ (size_t(uint32_t(ref.num)) << 16 ^ size_t(uint32_t(ref.gen)));
    return hash;
}

ContentScanAhead::ContentScanAhead(const ReaderDocument& doc) : doc_(doc) {}

ContentScanAhead::~ContentScanAhead() { stop(); }

void ContentScanAhead::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (platform::Thread& t : workers_) t.join();
    workers_.clear();
    stopping_ = false;
    jobs_.clear();
    results_.clear();
    plan_.clear();
    queued_ = taken_ = next_ = bytesAhead_ = 0;
}

void ContentScanAhead::plan(std::vector<int> pages) {
    stop();
    plan_ = std::move(pages);
    if (plan_.size() >= kThreadedFrom) startWorkers();
}

void ContentScanAhead::startWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned count = cores > 1 ? std::min(kMostWorkers, cores - 1) : 0;
    for (unsigned k = 0; k < count; k++) {
        try {
            workers_.push_back(platform::start_thread([this] { work(); }));
        } catch (const std::system_error&) {
            break;
        }
    }
}

// Each worker takes a few pages at a time, so that the threads meet seldom.
void ContentScanAhead::work() {
    // A thread's work must not throw: a decoder that cannot be had leaves
    // the pages this thread takes refused.
    std::unique_ptr<ContentDecoder> decoder;
    try {
        decoder = std::make_unique<ContentDecoder>();
    } catch (const std::bad_alloc&) {
    }
    Job* taken[kPagesAtOnce];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workReady_.wait(lock, [this] { return stopping_ || next_ < queued_; });
        if (stopping_) return;
        // Only jobs whose content is scanned are held past the lock: one
        // served by an earlier page's result may be taken meanwhile.
        size_t count = 0;
        while (next_ < queued_ && count < kPagesAtOnce) {
            Job* job = jobs_[next_++ - taken_].get();
            if (job->scans) taken[count++] = job;
        }
        lock.unlock();
        for (size_t k = 0; k < count; k++) {
            Job* job = taken[k];
            job->result->scan =
                decoder ? scanContent(*decoder, job->content, doc_) : PageScan(Failure::because(kNoMemory));
            job->content = PageContent();
        }
        lock.lock();
        for (size_t k = 0; k < count; k++) taken[k]->result->done = true;
        if (waiting_) jobDone_.notify_all();
    }
}

// Reads planned pages ahead while the pages and bytes ahead allow. A worker
// is woken for a batch of pages, or for fewer when the page the stamping
// takes next waits for one: woken for each page, the workers spent their
// time waking up rather than scanning (the text input's pages took twice as
// long as without the scan).
void ContentScanAhead::fill() {
    while (queued_ < plan_.size() &&
           (queued_ == taken_ || (queued_ - taken_ < kPagesAhead && bytesAhead_ < kBytesAhead))) {
        auto job = std::make_unique<Job>();
        job->page = plan_[queued_];
        std::vector<ObjectRef> refs = ovl_page_content_streams(doc_, job->page);
        auto known = results_.find(refs);
        if (known != results_.end()) {
            job->result = known->second;
        } else {
            job->content = readPageContent(doc_, refs);
            job->bytes = bytesOf(job->content);
            job->scans = true;
            job->result = std::make_shared<Shared>();
            if (results_.size() >= kResultsKept) results_.clear();
            results_.emplace(std::move(refs), job->result);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        bytesAhead_ += job->bytes;
        jobs_.push_back(std::move(job));
        queued_++;
        if (queued_ - next_ >= kPagesAtOnce) workReady_.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ < queued_ && next_ <= taken_) workReady_.notify_one();
}

PageScan ContentScanAhead::take(int page) {
    if (workers_.empty() || taken_ >= plan_.size() || plan_[taken_] != page) return scanNow(page);
    fill();
    std::unique_lock<std::mutex> lock(mutex_);
    Job& job = *jobs_.front();
    waiting_ = true;
    jobDone_.wait(lock, [&job] { return job.result->done; });
    waiting_ = false;
    PageScan scan = job.result->scan;
    bytesAhead_ -= job.bytes;
    jobs_.pop_front();
    taken_++;
    // A page served by an earlier page's result may be taken before any
    // worker came to it.
    next_ = std::max(next_, taken_);
    lock.unlock();
    if (taken_ % kPagesAtOnce == 0) fill();
    return scan;
}

PageScan ContentScanAhead::scanNow(int page) {
    if (!decoder_) decoder_ = std::make_unique<ContentDecoder>();
    return scanContent(*decoder_, readPage(doc_, page), doc_);
}

}  // namespace stamping
