/* The index page cache on its own: pages found by offset whatever their
 * number, the least recently used page reused when a bound is met (the
 * buffers a family set, with no budget; the budget; the bound of a file,
 * which pages read again may pass within the budget),
 * the ways pages leave (forget, a tag's pages, all pages, fewer buffers),
 * and the checks every fetch passes. Reads are counted at the file layer. */
#include "cache_budget.h"
#include "engine.h"
#include "memcalls.h"
#include "pcache.h"
#include "support.h"
#include "syscalls.h"

#include <string.h>

#include <vector>

using namespace xbtest;

namespace {

const uint32_t kPage = 512;
const int kPages = 4000;  // a 2 MB file: more pages than any buffer count below
int g_reads = 0;
bool g_fail = false;

BOOL WINAPI CountingRead(HANDLE h, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED ov) {
    ++g_reads;
    if (g_fail) {
        if (got) *got = 0;
        return FALSE;
    }
    return FileSyscallsDefault().read_file(h, buffer, count, got, ov);
}

size_t g_largest = 0;  // the largest block asked of the C library
void *LargestRealloc(void *p, size_t n) {
    if (n > g_largest) g_largest = n;
    return MemoryCallsDefault().realloc(p, n);
}
void *LargestCalloc(size_t count, size_t n) {
    if (count * n > g_largest) g_largest = count * n;
    return MemoryCallsDefault().calloc(count, n);
}

class PageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, EngineInit(255, 256));
        const std::string path = dir_.File("pages.bin");
        Bytes b((size_t)kPages * kPage);
        for (int p = 0; p < kPages; ++p) memcpy(&b[(size_t)p * kPage], &p, sizeof p);  // each page names itself
        WriteBytes(path, b);
        uint32_t flags = 0;
        ASSERT_EQ(0, FileOpen(&file_, path.c_str(), 0x500, &flags));
        g_file_syscalls.read_file = CountingRead;
        g_reads = 0;
        g_fail = false;
    }
    void TearDown() override {
        g_file_syscalls = FileSyscallsDefault();
        PageCacheFree(&cache_);
        FileClose(file_);
        EngineShutdown();
    }
    void Make(uint16_t buffers) {
        ASSERT_EQ(0, PageCacheInit(&cache_, kPage, kPage, buffers, 1));
        PageCacheSetBounds(&cache_, kPage, (int64_t)kPages * kPage);
    }
    /* Fetches page p: the page number it holds, or -1. */
    int Fetch(int p, uint8_t owner = kPageNoOwner) {
        PageRef ref = {};
        if (PageCacheFetch(&cache_, file_, (int64_t)p * kPage, owner, &ref) != 0) return -1;
        int named;
        memcpy(&named, ref.bytes, sizeof named);
        return named;
    }
    /* Fetches each page of the list; the file reads they took. */
    int Reads(const std::vector<int> &pages) {
        g_reads = 0;
        for (int p : pages) EXPECT_EQ(p, Fetch(p)) << p;
        return g_reads;
    }
    bool Held(int p) const {
        PageRef ref = {};
        return PageCacheLookup(&cache_, (int64_t)p * kPage, &ref);
    }

    ScratchDir dir_;
    FileHandle file_ = XB_INVALID_FILE;
    PageCache cache_ = {};
};

}  // namespace

TEST_F(PageCacheTest, PagesAreReadOnceWhileTheBoundsHoldThem) {
    struct Case {
        const char *what;
        uint32_t budget;
        uint16_t buffers;
        std::vector<int> warm;  // fetched first,
        int warm_reads;
        std::vector<int> again;  // then these
        int reads_again;
        uint32_t bound = 0;       // pages read once, when not the file's bound (pages)
        bool again_grows = true;  // pages read again take buffers past it
        bool searched = true;     // the reads noted, as a search's are (a walk's are not)
    };
    std::vector<int> many, thirty, twenty;
    for (int p = 1; p < 3000; ++p) many.push_back(p);
    for (int p = 1; p <= 30; ++p) thirty.push_back(p);
    twenty = thirty;
    twenty.insert(twenty.end(), thirty.begin(), thirty.begin() + 20);  // 1 .. 30, then 1 .. 20 again
    const Case cases[] = {
        {"four buffers, no budget: the fifth page pushes out the first",
         0,
         4,
         {1, 2, 3, 4, 5},
         5,
         {2, 3, 4, 5, 1},
         1},
        {"a page used again stays", 0, 4, {1, 2, 3, 1, 4, 5}, 5, {1, 3, 4, 5}, 0},
        {"the budget holds what the buffers do not", kCacheBytesTotal, 4, {1, 2, 3, 4, 5}, 5, {1, 2, 3, 4, 5}, 0},
        {"2,999 pages under the file's bound, found by offset", kCacheBytesTotal, 4, many, 2999, many, 0},
        {"a budget of ten pages beside four buffers", 10 * kPage, 4, many, 2999, {2999, 2990, 2986, 2985}, 1},
        {"pages read again take buffers past a bound of ten pages", kCacheBytesTotal, 4, twenty, 50, thirty, 0, 10},
        {"without that, ten pages hold the last ten", kCacheBytesTotal, 4, twenty, 50, thirty, 30, 10, false},
        {"pages read again within a budget of twelve", 12 * kPage, 4, twenty, 50, {19, 20, 1, 2}, 2, 10},
        {"pages a walk reads again keep to the bound", kCacheBytesTotal, 4, twenty, 50, thirty, 30, 10, true,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CacheBudgetScope budget(c.budget);
        Make(c.buffers);
        if (c.bound) PageCacheSetByteBound(&cache_, c.bound * kPage, c.again_grows ? 0xFFFFFFFFu : c.bound * kPage);
        PageCacheNoteReads(&cache_, c.searched);
        EXPECT_EQ(c.warm_reads, Reads(c.warm));
        EXPECT_EQ(c.reads_again, Reads(c.again));
        PageCacheFree(&cache_);
    }
}

TEST_F(PageCacheTest, PagesLeaveByForgetOwnerDropAndFewerBuffers) {
    CacheBudgetScope budget(kCacheBytesTotal);
    Make(4);
    for (int p = 1; p <= 6; ++p) EXPECT_EQ(p, Fetch(p, (uint8_t)(p % 2)));  // odd pages owner 1, even owner 0
    for (int p = 1; p <= 6; ++p) EXPECT_TRUE(Held(p)) << p;
    PageCacheForget(&cache_, 3 * kPage);
    EXPECT_FALSE(Held(3));
    PageCacheDropOwner(&cache_, 1);
    for (int p : {1, 5}) EXPECT_FALSE(Held(p)) << p;
    for (int p : {2, 4, 6}) EXPECT_TRUE(Held(p)) << p;
    // Fewer buffers keep the pages used last.
    EXPECT_EQ(7, Fetch(7));
    EXPECT_EQ(2, Fetch(2));
    ASSERT_EQ(0, PageCacheResize(&cache_, 2));
    EXPECT_TRUE(Held(2));
    EXPECT_TRUE(Held(7));
    for (int p : {4, 6}) EXPECT_FALSE(Held(p)) << p;
    EXPECT_EQ(0, Reads({2, 7}));
    PageCacheDropAll(&cache_);
    for (int p : {2, 7}) EXPECT_FALSE(Held(p)) << p;
    EXPECT_EQ(2, Reads({2, 7}));
    int32_t count = 0;
    ASSERT_EQ(0, PageCacheSetBuffers(&cache_, &count, 1, 1));
    EXPECT_EQ(2, count);
}

TEST_F(PageCacheTest, APagePastTheFileThatAHeaderClaimsTakesNoMemoryForTheSearchesNotes) {
    // A damaged header may claim 2^31 pages: a search's fetch of one far
    // past the end of the file fails, and what searches note of the pages
    // they read grows only with pages the file holds.
    CacheBudgetScope budget(kCacheBytesTotal);
    ASSERT_EQ(0, PageCacheInit(&cache_, kPage, kPage, 4, 1));
    PageCacheSetBounds(&cache_, kPage, (int64_t)0x7FFFFFFF * kPage);
    PageCacheSetByteBound(&cache_, 10 * kPage, 0xFFFFFFFFu);
    PageCacheNoteReads(&cache_, true);
    g_largest = 0;
    g_memory_calls.realloc = LargestRealloc;
    g_memory_calls.calloc = LargestCalloc;
    PageRef ref = {};
    EXPECT_GT(0, PageCacheFetch(&cache_, file_, (int64_t)0x7FFFFF00 * kPage, kPageNoOwner, &ref));
    EngineSetStatus(0);
    EXPECT_EQ(1, Fetch(1));
    g_memory_calls = MemoryCallsDefault();
    EXPECT_GT((size_t)1 << 20, g_largest);
}

TEST_F(PageCacheTest, FetchesOutsideTheBoundsOrFailedLeaveNoPage) {
    Make(4);
    PageRef ref = {};
    for (int64_t offset : {(int64_t)0, (int64_t)kPage + 1, (int64_t)kPages * kPage, (int64_t)-kPage})
        EXPECT_EQ(kErrReposition, PageCacheFetch(&cache_, file_, offset, kPageNoOwner, &ref)) << offset;
    EXPECT_EQ(0, g_reads);
    g_fail = true;
    EXPECT_GT(0, PageCacheFetch(&cache_, file_, 9 * kPage, kPageNoOwner, &ref));
    EngineSetStatus(0);
    EXPECT_FALSE(Held(9));
    g_fail = false;
    EXPECT_EQ(1, Reads({9}));
    // A page read again gets a new serial; one held keeps it.
    ASSERT_EQ(0, PageCacheFetch(&cache_, file_, 9 * kPage, kPageNoOwner, &ref));
    const uint64_t serial = ref.serial;
    EXPECT_FALSE(ref.fresh);
    PageCacheForget(&cache_, 9 * kPage);
    ASSERT_EQ(0, PageCacheFetch(&cache_, file_, 9 * kPage, kPageNoOwner, &ref));
    EXPECT_TRUE(ref.fresh);
    EXPECT_NE(serial, ref.serial);
}
