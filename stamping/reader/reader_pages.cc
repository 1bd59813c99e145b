// The page list: the adapter's own walk of the page tree from the catalog,
// inherited boxes, rotation and resources carried down, or the reader
// library's list where the walk fails; and what the list holds besides
// pages (pages written in place or listed twice, foreign objects).

#include <Catalog.h>
#include <Page.h>
#include <XRef.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_set>
#include <vector>

#include "stamping/reader/reader_document_impl.h"

namespace stamping {

namespace {

PageBox pageBoxOf(const PDFRectangle* r) { return r ? PageBox{r->x1, r->y1, r->x2, r->y2} : PageBox{}; }

// Bounds of the page tree walked by the adapter itself.
constexpr size_t kMaxTreeDepth = 256;
constexpr size_t kMaxPages = size_t(1) << 22;
// The walk keeps the dictionaries of this many pages as it parsed them; those
// of the pages after are read again from the file when they are asked for.
constexpr size_t kKeptPageDicts = 4096;

// The page attributes a level of the page tree passes down, worked out level by
// level as the reader library does: a level's value replaces the one from above
// only when it is usable, so a malformed box or rotation leaves the inherited one.
struct TreeAttrs {
    PageBox mediaBox{0, 0, 612, 792};  // letter when no level gives one
    PageBox cropBox;
    bool hasCropBox = false;
    int rotation = 0;
    ReaderObject resources;
};

// A box of four numbers, corners put in order; none when it is not one, or
// when all four are zero (which the reader takes as no box).
std::optional<PageBox> boxOf(const Object& o) {
    if (!o.isArray() || o.arrayGetLength() != 4) return std::nullopt;
    double v[4];
    for (int k = 0; k < 4; k++) {
        Object n = o.arrayGet(k);
        if (!n.isNum()) return std::nullopt;
        v[k] = n.getNum();
    }
    if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) return std::nullopt;
    return PageBox{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// A box from four numbers, as boxOf reads them: numbers given as references
// are fetched, as the library's array look-up fetches them.
std::optional<PageBox> boxOf(const TreeValue& o, XRef* xref) {
    if (o.fromLibrary()) return boxOf(o.library());
    const ReaderObject& array = o.quick();
    if (!array.isArray() || array.items().size() != 4) return std::nullopt;
    double v[4];
    for (size_t k = 0; k < 4; k++) {
        const ReaderObject& item = array.items()[k];
        if (item.isRef()) {
            Object n = xref->fetch(item.ref().num, item.ref().gen);
            if (!n.isNum()) return std::nullopt;
            v[k] = n.getNum();
        } else {
            if (!item.isNumber()) return std::nullopt;
            v[k] = item.number();
        }
    }
    if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) return std::nullopt;
    return PageBox{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// The attributes below a dictionary of the page tree (a node or a page);
// lookup(dict, key) gives a value of the dictionary, a reference followed,
// and resourcesOf(dict) its /Resources so.
template <typename Lookup, typename Resources>
TreeAttrs attrsBelow(const TreeAttrs& above, const TreeValue& dict, XRef* xref, Lookup lookup, Resources resourcesOf) {
    TreeAttrs attrs = above;
    if (std::optional<PageBox> media = boxOf(lookup(dict, "MediaBox"), xref)) attrs.mediaBox = *media;
    if (std::optional<PageBox> crop = boxOf(lookup(dict, "CropBox"), xref)) {
        attrs.cropBox = *crop;
        attrs.hasCropBox = true;
    }
    if (!attrs.hasCropBox) attrs.cropBox = attrs.mediaBox;
    // On a dictionary typed /Page, a crop box wider or taller than the media
    // box takes the media box's extent in that direction.
    if (dict.isPage()) {
        PageBox& c = attrs.cropBox;
        const PageBox& m = attrs.mediaBox;
        if (c.width() > m.width()) c.x1 = m.x1, c.x2 = m.x2;
        if (c.height() > m.height()) c.y1 = m.y1, c.y2 = m.y2;
    }
    if (std::optional<int> rotate = lookup(dict, "Rotate").integer()) attrs.rotation = (*rotate % 360 + 360) % 360;
    const TreeValue resources = resourcesOf(dict);
    if (resources.isDict()) attrs.resources = resources.value();
    return attrs;
}

// A coordinate moved into [low, high], as the reader clips a box.
double clipped(double v, double low, double high) { return v < low ? low : v > high ? high : v; }

// A page's boxes and rotation: its crop box clipped to its media box.
PageInfo pageInfoOf(ObjectRef ref, const TreeAttrs& attrs) {
    PageInfo info;
    info.ref = ref;
    info.mediaBox = attrs.mediaBox;
    const PageBox& m = attrs.mediaBox;
    const PageBox& c = attrs.cropBox;
    info.cropBox = PageBox{clipped(c.x1, m.x1, m.x2), clipped(c.y1, m.y1, m.y2), clipped(c.x2, m.x1, m.x2),
                           clipped(c.y2, m.y1, m.y2)};
    info.hasCropBox = attrs.hasCropBox;
    info.rotation = attrs.rotation;
    return info;
}

// Raises a progress value by one for each eighth of the expected pages listed.
class EighthsProgress {
public:
    EighthsProgress(int* progress, int64_t expected) : progress_(progress), expected_(expected) {}
    void listed(int64_t pages) {
        for (; eighths_ < 8 && pages >= expected_ * (eighths_ + 1) / 8; ++eighths_)
            if (progress_) ++*progress_;
    }
    void finish() { listed(expected_); }

private:
    int* progress_;
    int64_t expected_;
    int eighths_ = 0;
};

// How many pages the reader library lists at most: the root's /Count when it
// is a number from 1 to the number of objects, else none.
int64_t pageCountLimit(const TreeValue& count, int objects) {
    double value = 0;
    if (count.fromLibrary()) {
        const Object& c = count.library();
        if (c.isInt()) value = c.getInt();
        if (c.isInt64()) value = double(c.getInt64());
        if (c.isReal()) value = std::trunc(c.getReal());
    } else {
        if (count.quick().isInt()) value = double(count.quick().intValue());
        if (count.quick().isReal()) value = std::trunc(count.quick().number());
    }
    return value >= 1 && value <= objects ? int64_t(value) : 0;
}

}  // namespace

// An object of the page tree as fetchChecked gives it, read quickly into a
// project value when it can be; textAt, when given, is set to where the text
// of an object read quickly from the file starts, else to -1.
TreeValue ReaderDocument::Impl::treeObject(int num, int gen, Goffset* textAt) {
    if (textAt) *textAt = -1;
    if (num < 0 || num >= xref()->getNumObjects()) return TreeValue();
    const XRefEntry* entry = xref()->getEntry(num, false);
    if (!entry) return TreeValue();
    const bool listed =
        (entry->type == xrefEntryUncompressed && entry->gen == gen) || (entry->type == xrefEntryCompressed && gen == 0);
    if (!listed) return TreeValue();
    ++counts.parses;
    ReaderObject quick;
    TreeValue value =
        quickObject(num, gen, quick, textAt) ? TreeValue(std::move(quick)) : TreeValue(xref()->fetch(num, gen));
    if (textAt && value.fromLibrary()) *textAt = -1;
    noteWalkRead(num);
    return value;
}

// A value of a dictionary of the page tree, a reference followed once, as the
// library's look-up does: an object that the table lists where it stands is
// read quickly when it can be. Such reads stand for the library's own and
// count as none.
TreeValue ReaderDocument::Impl::treeLookup(const TreeValue& dict, const char* key) {
    return treeLookup(dict, key, [this](ObjectRef ref) { return treeFetch(ref); });
}

// The same look-up with follow(ref) reading the object a reference names.
template <typename Follow>
TreeValue ReaderDocument::Impl::treeLookup(const TreeValue& dict, const char* key, Follow follow) {
    ObjectRef ref;
    if (dict.fromLibrary()) {
        const Object& value = dict.library().dictLookupNF(key);
        if (!value.isRef()) return TreeValue(value.copy());
        ref = ObjectRef{value.getRefNum(), value.getRefGen()};
    } else {
        const ReaderObject* value = dict.quick().find(key);
        if (!value) return TreeValue();
        if (!value->isRef()) return TreeValue(*value);
        ref = value->ref();
    }
    return follow(ref);
}

// The object a value of the page tree refers to, read as treeLookup reads it;
// textAt, when given, is set as treeObject sets it.
TreeValue ReaderDocument::Impl::treeFetch(ObjectRef ref, Goffset* textAt) {
    if (textAt) *textAt = -1;
    ReaderObject quick;
    TreeValue value = quickObject(ref.num, ref.gen, quick, textAt) ? TreeValue(std::move(quick))
                                                                   : TreeValue(xref()->fetch(ref.num, ref.gen));
    if (textAt && value.fromLibrary()) *textAt = -1;
    noteWalkRead(ref.num);
    return value;
}

// Notes where the table places an object the walk has just read, while the
// table is the one the file opened with; a read that made the reader rebuild
// it came from the rebuilt table.
void ReaderDocument::Impl::noteWalkRead(int num) {
    if (*reconstructed || num < 0 || num >= xref()->getNumObjects()) return;
    const XRefEntry* entry = xref()->getEntry(num, false);
    if (entry && entry->type != xrefEntryFree) walkReads.push_back({num, entry->type, entry->offset, entry->gen});
}

// The text of the object that starts at a file position, from its first
// byte that is no white space up to its "endobj", or of a bounded piece.
std::string ReaderDocument::Impl::objectTextAt(Goffset offset) const {
    constexpr Goffset kCompared = 4096;
    std::string text = fileBytes(doc->getBaseStream()->getStart() + offset, kCompared).value_or("");
    text.erase(0, std::min(text.size(), text.find_first_not_of(" \t\r\n\f", 0)));
    const size_t end = text.find("endobj");
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Whether the table the reader rebuilt during the walk places an object the
// walk read before elsewhere, holding other text there, or names another
// catalog: readers then list other pages or boxes depending on when they
// rebuild the table.
bool ReaderDocument::Impl::rebuildMovedWalkReads() const {
    for (const WalkRead& read : walkReads) {
        if (read.num >= xref()->getNumObjects()) return true;
        const XRefEntry* entry = xref()->getEntry(read.num, false);
        if (!entry || entry->type != read.type || entry->gen != read.gen) return true;
        if (entry->offset == read.offset) continue;
        if (read.type != xrefEntryUncompressed || objectTextAt(entry->offset) != objectTextAt(read.offset)) return true;
    }
    return false;
}

// Lists the pages with the adapter's own walk; when it fails, with Poppler's
// list, as the reader library builds it, page by page.
void ReaderDocument::Impl::listPages(int* progress, bool libraryList) {
    if (!libraryList && walkPageTree(progress, true)) {
        useOwnPages = true;
        return;
    }
    clearOwnPages();
    setProgress(progress, 7);
    loadPages(progress);
    if (!libraryList) choosePageList();
}

// Loads Poppler's page list once, raising the progress by one per eighth of the pages.
void ReaderDocument::Impl::loadPages(int* progress) {
    libraryListBegunOnOpeningTable = !*reconstructed;
    Catalog* catalog = doc->getCatalog();
    const int count = std::max(0, catalog->getNumPages());
    EighthsProgress eighths(progress, count);
    for (int i = 1; i <= count; ++i) {
        catalog->getPage(i);
        eighths.listed(i);
    }
}

// Walks the page tree from the catalog, pages referred to or written in place
// alike, carrying the inherited attributes down and raising the progress by
// one per eighth of the pages the root counts. False when a kid cannot be
// read, a node is met twice (a loop, or a node two parents share), the tree
// is too deep, or, when the count limits it, it holds more pages than the
// reader library would list: Poppler's list then serves, as the library reads
// such trees.
bool ReaderDocument::Impl::walkPageTree(int* progress, bool countLimited) {
    clearOwnPages();
    walkBegunOnOpeningTable = !*reconstructed;
    Object catalog = fetchChecked(xref()->getRootNum(), xref()->getRootGen());
    noteWalkRead(xref()->getRootNum());
    if (!catalog.isDict()) return false;
    struct Frame {
        TreeValue kids;
        int next = 0;
        TreeAttrs attrs;
    };
    std::vector<Frame> stack;
    std::set<int> nodes;
    auto lookup = [this](const TreeValue& dict, const char* key) { return treeLookup(dict, key); };
    // Pages often share one resources object: it is read and converted once
    // for them all, while the reader keeps its table (a rebuilt one may
    // place the object elsewhere).
    ObjectRef resourcesRef;
    ReaderObject resources;
    Goffset resourcesReadAt = -1;  // where resources was read quickly; -1 when not
    auto resourcesOf = [&](const TreeValue& dict) {
        return treeLookup(dict, "Resources", [&](ObjectRef ref) {
            if (resources.isDict() && ref == resourcesRef && !*reconstructed) return TreeValue(resources);
            Goffset at = -1;
            TreeValue value = treeFetch(ref, &at);
            if (!value.isDict() || *reconstructed) return value;
            resourcesRef = ref;
            resources = value.value();
            resourcesReadAt = at;
            return value.fromLibrary() ? TreeValue(resources) : std::move(value);
        });
    };
    // The pages in a row whose own /Resources refers to one object read
    // quickly: one such page alone reads the object again when asked for it.
    struct ResourcesRun {
        ObjectRef ref;
        size_t first = 0;
        size_t pages = 0;
        Goffset at = -1;
    } run;
    auto endRun = [&] {
        if (run.pages == 1 && run.at >= 0 && ownPages[run.first].textAt >= 0) {
            OwnPage& page = ownPages[run.first];
            page.resources = ReaderObject::makeRef(run.ref);
            page.resourcesHeld = ResourcesHeld::atOffset;
            resourcesAt.emplace_back(run.first, run.at);
        }
        run = ResourcesRun{};
    };
    auto enter = [&](const TreeValue& node, const TreeAttrs& above) {
        Frame frame;
        frame.kids = treeLookup(node, "Kids");
        if (!frame.kids.isArray() || stack.size() >= kMaxTreeDepth) return false;
        frame.attrs = attrsBelow(above, node, xref(), lookup, resourcesOf);
        stack.push_back(std::move(frame));
        return true;
    };
    // The catalog's /Pages is followed once, as the reader library does.
    const Object& rootRef = catalog.getDict()->lookupNF("Pages");
    const TreeValue root =
        rootRef.isRef() ? treeObject(rootRef.getRefNum(), rootRef.getRefGen()) : TreeValue(rootRef.copy());
    if (!root.isDict()) return false;
    if (rootRef.isRef()) nodes.insert(rootRef.getRefNum());
    const int64_t count = pageCountLimit(treeLookup(root, "Count"), xref()->getNumObjects());
    const int64_t limit = countLimited ? std::min<int64_t>(count, kMaxPages) : int64_t(kMaxPages);
    EighthsProgress eighths(progress, count);
    ownPages.reserve(size_t(std::min<int64_t>(count, kMaxPages)));
    if (!enter(root, TreeAttrs{})) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.kids.length()) {
            stack.pop_back();
            continue;
        }
        const TreeValue kidRef = frame.kids.item(frame.next++);
        const ObjectRef ref = kidRef.ref();
        if (ref.num > 0 && nodes.count(ref.num)) return false;
        Goffset textAt = -1;
        const TreeValue kid = kidRef.isRef() ? treeObject(ref.num, ref.gen, &textAt) : kidRef.copy();
        if (!kid.isDict()) return false;
        if (!kid.isPage() && kid.hasKey("Kids")) {
            if (ref.num > 0) nodes.insert(ref.num);
            if (!enter(kid, frame.attrs)) return false;
            continue;
        }
        if (int64_t(ownPages.size()) >= limit) return false;
        TreeAttrs attrs = attrsBelow(frame.attrs, kid, xref(), lookup, resourcesOf);
        OwnPage own;
        own.ref = ref;
        own.boxes = boxesIndex(pageInfoOf(ObjectRef{}, attrs));
        own.resources = std::move(attrs.resources);
        ReaderObject dict = kid.value();
        // Resources of the page's own: a dictionary written in it, or an
        // object it refers to (the one resourcesOf read last).
        const ReaderObject* ownResources = kid.fromLibrary() ? nullptr : dict.find("Resources");
        const bool inDict = ownResources && ownResources->isDict();
        const bool referred = ownResources && ownResources->isRef() && own.resources.isDict() &&
                              ownResources->ref() == resourcesRef && !*reconstructed;
        if (!referred || !(run.ref == resourcesRef) || run.pages == 0) endRun();
        if (referred) {
            if (run.pages == 0) run = ResourcesRun{resourcesRef, ownPages.size(), 0, resourcesReadAt};
            run.pages++;
        }
        // Checked while the page's neighbourhood in the file is in the block
        // cache: its content object often lies beside the resources just read.
        own.contentsSettled = ref.num > 0 && quickPageContentsCheck(Ref{ref.num, ref.gen}, &dict);
        own.namesBeyondTable = namesBeyondTable(dict, 0);
        const ReaderObject* type = dict.find("Type");
        own.foreignType = type && type->isName() && !type->isName("Page") && !type->isName("Pages");
        own.textAt = ref.num > 0 && ownPages.size() >= kKeptPageDicts ? textAt : -1;
        if (own.textAt < 0) {
            own.dict = std::move(dict);
        } else if (inDict) {
            own.resources = ReaderObject();
            own.resourcesHeld = ResourcesHeld::inPageDict;
        }
        ownPages.push_back(std::move(own));
        if (ref.num > 0) notePageObject(ref.num, ownPages.size());
        checkEntriesUpTo(ref.num);
        directPages = directPages || ref.num == 0;
        eighths.listed(int64_t(ownPages.size()));
    }
    endRun();
    if (ownPages.empty()) return false;
    eighths.finish();
    rebuiltBeforeWalkEnded = *reconstructed;
    return true;
}

const ReaderDocument::Impl::PageListFacts& ReaderDocument::Impl::listFacts() const {
    if (cache.pageListFacts) return *cache.pageListFacts;
    PageListFacts facts;
    const int count = useOwnPages ? int(ownPages.size()) : std::max(0, doc->getCatalog()->getNumPages());
    const int root = xref()->getRootNum();
    // The walk numbered each page object at its first place.
    size_t objects = 0;
    std::unordered_set<int> seen;
    for (int i = 1; i <= count; i++) {
        Ref ref{0, 0};
        if (useOwnPages) {
            ref = Ref{ownPages[size_t(i - 1)].ref.num, ownPages[size_t(i - 1)].ref.gen};
        } else if (Page* p = doc->getCatalog()->getPage(i)) {
            ref = p->getRef();
        }
        if (ref.num < 1) continue;
        objects++;
        if (!useOwnPages && !seen.insert(ref.num).second) facts.repeated = true;
        if (facts.foreignPage != 0) continue;
        bool foreign = ref.num == root;
        if (!foreign && useOwnPages) {
            foreign = ownPages[size_t(i - 1)].foreignType;
        } else if (!foreign) {
            const Object page = pageObject(i);
            const Object type = page.isDict() ? page.getDict()->lookupNF("Type").copy() : Object(objNull);
            foreign = type.isName() && !type.isName("Page") && !type.isName("Pages");
        }
        if (foreign) facts.foreignPage = i;
    }
    if (useOwnPages) facts.repeated = objects > pageObjects;
    cache.pageListFacts = facts;
    return *cache.pageListFacts;
}

void ReaderDocument::Impl::clearOwnPages() {
    cache.pageListFacts.reset();
    std::vector<OwnPage>().swap(ownPages);
    std::vector<std::pair<size_t, Goffset>>().swap(resourcesAt);
    std::vector<PageInfo>().swap(pageBoxes);
    std::vector<int>().swap(pageOfObject);
    cache.lastDictAt = -1;
    cache.lastDict = ReaderObject();
    pageObjects = 0;
    useOwnPages = false;
    directPages = false;
}

// Poppler's page list serves unless it misses a page; then the adapter's own
// walk does, when it reads every page, whatever the root's count.
void ReaderDocument::Impl::choosePageList() {
    Catalog* catalog = doc->getCatalog();
    const int count = catalog->getNumPages();
    bool missing = false;
    for (int i = 1; i <= count && !missing; i++) missing = catalog->getPage(i) == nullptr;
    if (!missing) return;
    useOwnPages = walkPageTree(nullptr, false);
    if (!useOwnPages) clearOwnPages();
}

// The dictionary of own page i (1-based) as the walk read it; none when out
// of range, or when the reader rebuilt its table after the walk: a page that
// has an object of its own is then read from the rebuilt table, as any object.
ReaderObject ReaderDocument::Impl::keptPageDict(int i) const {
    if (!useOwnPages || i < 1 || size_t(i) > ownPages.size()) return ReaderObject();
    const OwnPage& page = ownPages[size_t(i - 1)];
    if (page.ref.num > 0 && *reconstructed && !rebuiltBeforeWalkEnded) return ReaderObject();
    return ownPageDict(page);
}

// The dictionary of an own page: kept, or read again where the walk read it.
ReaderObject ReaderDocument::Impl::ownPageDict(const OwnPage& page) const {
    if (page.textAt < 0) return page.dict;
    if (page.textAt != cache.lastDictAt) {
        cache.lastDict = dictAt(page.textAt, page.ref);
        cache.lastDictAt = page.textAt;
    }
    return cache.lastDict;
}

// The resources of an own page as the walk resolved them; none when it had none.
ReaderObject ReaderDocument::Impl::ownPageResources(const OwnPage& page) const {
    ReaderObject resources;
    switch (page.resourcesHeld) {
    case ResourcesHeld::kept: resources = page.resources; break;
    case ResourcesHeld::inPageDict:
        if (const ReaderObject* own = ownPageDict(page).find("Resources")) resources = *own;
        break;
    case ResourcesHeld::atOffset: {
        const size_t i = size_t(&page - ownPages.data());
        auto at = std::lower_bound(resourcesAt.begin(), resourcesAt.end(), std::make_pair(i, Goffset(-1)));
        if (at != resourcesAt.end() && at->first == i) resources = dictAt(at->second, page.resources.ref());
        break;
    }
    }
    return resources.isDict() ? resources : ReaderObject();
}

// The page (1-based) whose object is (num, gen), at its first place; 0 when none.
int ReaderDocument::Impl::ownPageNumber(int num, int gen) const {
    if (!useOwnPages || num < 1 || size_t(num) >= pageOfObject.size()) return 0;
    const int i = pageOfObject[size_t(num)];
    return i > 0 && ownPages[size_t(i - 1)].ref.gen == gen ? i : 0;
}

// The kept dictionary of the page whose object is (num, gen); none when none.
ReaderObject ReaderDocument::Impl::keptPageObject(int num, int gen) const {
    const int i = ownPageNumber(num, gen);
    return i > 0 ? keptPageDict(i) : ReaderObject();
}

// Notes that page i (1-based) is object num, unless an earlier page is.
void ReaderDocument::Impl::notePageObject(int num, size_t i) {
    if (size_t(num) >= pageOfObject.size()) pageOfObject.resize(size_t(num) + 1);
    if (pageOfObject[size_t(num)] != 0) return;
    pageOfObject[size_t(num)] = int(i);
    ++pageObjects;
}

// The index in pageBoxes of a page's boxes and rotation: pages next to each
// other mostly share them. Compared bit for bit, as they are written out.
uint32_t ReaderDocument::Impl::boxesIndex(const PageInfo& info) {
    auto same = [](const PageInfo& a, const PageInfo& b) {
        return std::memcmp(&a.mediaBox, &b.mediaBox, sizeof a.mediaBox) == 0 &&
               std::memcmp(&a.cropBox, &b.cropBox, sizeof a.cropBox) == 0 && a.hasCropBox == b.hasCropBox &&
               a.rotation == b.rotation;
    };
    if (pageBoxes.empty() || !same(pageBoxes.back(), info)) pageBoxes.push_back(info);
    return uint32_t(pageBoxes.size() - 1);
}

// Page i (1-based) of the own list.
PageInfo ReaderDocument::Impl::ownPageInfo(int i) const {
    const OwnPage& page = ownPages[size_t(i - 1)];
    PageInfo info = pageBoxes[page.boxes];
    info.ref = page.ref;
    return info;
}

// The dictionary of page i (1-based) fetched, when the walk kept none; null
// when there is none.
Object ReaderDocument::Impl::pageObject(int i) const {
    if (useOwnPages) {
        if (i < 1 || size_t(i) > ownPages.size()) return Object(objNull);
        const ObjectRef ref = ownPages[size_t(i - 1)].ref;
        return fetchChecked(ref.num, ref.gen);
    }
    Page* p = doc->getCatalog()->getPage(i);
    if (!p) return Object(objNull);
    return fetchChecked(p->getRef().num, p->getRef().gen);
}

int ReaderDocument::pageCount() const {
    if (!isOpen()) return 0;
    if (impl_->useOwnPages) return int(impl_->ownPages.size());
    return std::max(0, impl_->doc->getCatalog()->getNumPages());
}

std::optional<PageInfo> ReaderDocument::page(int i) const {
    if (i < 1 || i > pageCount()) return std::nullopt;
    if (impl_->useOwnPages) return impl_->ownPageInfo(i);
    Page* p = impl_->doc->getCatalog()->getPage(i);
    if (!p) return std::nullopt;
    PageInfo info;
    const Ref ref = p->getRef();
    info.ref = ObjectRef{ref.num, ref.gen};
    info.mediaBox = pageBoxOf(p->getMediaBox());
    info.cropBox = pageBoxOf(p->getCropBox());
    info.hasCropBox = p->isCropped();
    info.rotation = p->getRotate();
    return info;
}

ReaderObject ReaderDocument::pageDict(int i) const {
    if (i < 1 || i > pageCount()) return ReaderObject();
    if (impl_->namesKeepHash()) {
        const std::optional<PageInfo> info = page(i);
        if (info && info->ref.num > 0)
            if (std::optional<ReaderObject> raw = impl_->hashNamedObject(info->ref.num, info->ref.gen)) return *raw;
    }
    if (ReaderObject kept = impl_->keptPageDict(i); !kept.isNone()) return kept;
    Object page = impl_->pageObject(i);
    return page.isDict() ? convertObject(page) : ReaderObject();
}

bool ReaderDocument::hasDirectPages() const { return isOpen() && impl_->directPages; }

bool ReaderDocument::hasRepeatedPages() const { return isOpen() && impl_->listFacts().repeated; }

int ReaderDocument::firstForeignPage() const { return isOpen() ? impl_->listFacts().foreignPage : 0; }

ReaderObject ReaderDocument::pageResources(int i) const {
    if (i < 1 || i > pageCount()) return ReaderObject();
    // Names that keep '#' are read from the page tree's own objects, not
    // from the library's resolved dictionary.
    if (impl_->namesKeepHash()) {
        ReaderObject level = pageDict(i);
        for (size_t depth = 0; level.isDict() && depth < kMaxTreeDepth; depth++) {
            const ReaderObject* value = level.find("Resources");
            if (takesPageAttribute(*this, "Resources", value)) return resolve(*value);
            level = lookup(level, "Parent");
        }
    }
    if (impl_->useOwnPages) return impl_->ownPageResources(impl_->ownPages[size_t(i - 1)]);
    Page* p = impl_->doc->getCatalog()->getPage(i);
    const Object* resources = p ? p->getResourceDictObject() : nullptr;
    return resources && resources->isDict() ? convertObject(*resources) : ReaderObject();
}

int ReaderDocument::pageNumberOf(ObjectRef ref) const {
    if (!isOpen() || ref.num <= 0) return 0;
    if (impl_->useOwnPages) {
        return impl_->ownPageNumber(ref.num, ref.gen);
    }
    return impl_->doc->getCatalog()->findPage(Ref{ref.num, ref.gen});
}

bool takesPageAttribute(const ReaderDocument& doc, std::string_view key, const ReaderObject* value) {
    if (!value) return false;
    // Looked at once: what is not stored yet stays so, as on a walk over every page.
    auto followed = [&doc](const ReaderObject& o) { return o.isRef() ? doc.fetchWithoutStoring(o.ref()) : o; };
    const ReaderObject v = followed(*value);
    if (key == "Resources") return v.isDict();
    if (key == "Rotate") return v.isInt() && v.intValue() >= INT_MIN && v.intValue() <= INT_MAX;
    if (!v.isArray() || v.items().size() != 4) return false;
    bool allZero = true;
    for (const ReaderObject& item : v.items()) {
        const ReaderObject n = followed(item);
        if (!n.isNumber()) return false;
        allZero = allZero && n.number() == 0;
    }
    return !allZero;
}

}  // namespace stamping
