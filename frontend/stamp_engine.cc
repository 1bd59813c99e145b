// The stamping engine's side of the seam. The engine's document class is not part of
// the build yet, so every document refuses to open and says so; connecting it means
// implementing EngineDocument over StampDocument, PageRangeList and StampCollector.
#include "frontend/stamp_engine.h"

namespace frontend {

namespace {

class UnconnectedDocument : public EngineDocument {
public:
    int open(const std::string&, const std::string*, const std::string*, std::string& why) override
    {
        why = "the stamping engine is not available in this build";
        return -1;
    }
    int pageCount() override { return 0; }
    std::vector<int> customPages(const std::string&, int) override { return {}; }
    void setPageFlags(const std::vector<char>&) override {}
    int stamp(const std::vector<PlannedStamp>&) override { return 0; }
    bool close(std::string&) override { return true; }
};

}  // namespace

std::unique_ptr<EngineDocument> new_engine_document()
{
    return std::make_unique<UnconnectedDocument>();
}

}  // namespace frontend
