/* Searches in trees deeper than the page cache, for every index kind: a
 * sweep that searches at, below, above and between every key in both modes
 * and steps on from each position, with the driver's 4 page buffers and with
 * the fewest the kind allows. Each search leaves a warning in the status
 * word before the next page comes from disk. Expected keys come from the
 * sorted key list the writers were given. */
#include "cdx.h"
#include "cdx_writer.h"
#include "engine.h"
#include "mdx.h"
#include "mdx_writer.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "support.h"

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

// Runs one sweep over six index formats holding the same content, key K(2i) pointing to record i.
// Kinds wraps each format's calls in a Kind, so that the test and Probe need not know which engine
// module they drive. For each kind the test opens a freshly written file, checks its depth, then
// sets fewer page buffers than that and calls Probe for each number and mode. Because a record is
// half its key's number, Probe works out the expected key, record and status by arithmetic.
const int kKeyLength = 6;
const int kKeys = 700;  // keys K00002, K00004, ...: odd numbers fall between

// Zero padding makes byte order equal numeric order (K00998 before K01000) and gives exactly
// kKeyLength bytes for numbers up to 99999.
std::string KeyOf(int n) {
    char b[16];
    snprintf(b, sizeof b, "K%05d", n);
    return b;
}

/* One index kind as the sweep drives it. */
struct Kind {
    const char *name;
    int min_buffers;
    std::function<int32_t(ScratchDir &, int32_t *file)> open;  // gives the tag handle
    std::function<int32_t(int32_t, int32_t)> buffers;          // file handle, count
    std::function<int32_t(int32_t, char *, int32_t *, int32_t)> seek;
    std::function<int32_t(int32_t, char *, int32_t *)> next;
    std::function<int32_t(int32_t)> close;  // file handle
    std::function<int(int32_t)> depth;      // levels of the tree
};

std::vector<DbaseIndexEntry> DbaseEntries() {
    std::vector<DbaseIndexEntry> out;
    for (int i = 1; i <= kKeys; ++i) out.push_back({DbaseCharKey(KeyOf(2 * i), kKeyLength), (uint32_t)i});
    return out;
}

CdxWriterTag FoxTag() {
    CdxWriterTag t;
    t.name = "K";
    t.expression = "K";
    t.key_length = kKeyLength;
    for (int i = 1; i <= kKeys; ++i) t.keys.push_back(CdxKey{KeyOf(2 * i), (uint32_t)i});
    // At three entries a page, 700 keys take 234 leaves, and the levels above have 78, 26, 9, 3
    // and 1 pages: six levels, more than the 4 buffers.
    t.keys_per_leaf = 3;
    t.keys_per_inner = 3;
    return t;
}

int32_t OpenFox(ScratchDir &dir, int32_t *file, const CdxImage &img, const char *tag) {
    std::string path = dir.File(tag ? "t.cdx" : "t.idx");
    WriteBytes(path, img.bytes);
    EXPECT_EQ(0, CdxOpen(file, path.c_str(), 1280));
    int32_t h = *file;
    if (tag) {
        EXPECT_EQ(0, CdxTagOpen(&h, *file, tag));
    }
    EXPECT_EQ(0, CdxSetKeyType(h, 'C'));
    return h;
}

/* The levels of the tree: the path length at the first key. */
int DbaseDepth(int32_t h) {
    char key[kKeyLength + 1];
    int32_t rec = 0;
    MdxFile *f = nullptr;
    MdxTag *t = nullptr;
    // This moves the cursor to the first key. A failure gives depth 0, which the test's depth
    // check then rejects. NDX handles work here as well, since the Mdx calls serve both kinds.
    if (MdxKeyFirst(h, key, &rec) != 0 || MdxCheckTag(h, &f, &t) != 0) return 0;
    return t->cursor.level + 1;
}

int NtxDepth(int32_t h) {
    char key[kKeyLength + 1];
    int32_t rec = 0;
    if (NtxKeyFirst(h, key, &rec) != 0) return 0;
    // An NTX keeps keys in its inner pages too, where the path is shorter. The first key lies in
    // the leftmost leaf, so its path spans the whole tree; level counts from 0, hence the 1.
    return ((NtxFile *)EngineSlotRecord(h, kSlotNtx))->cursor.level + 1;
}

int FoxDepth(int32_t h) {
    char key[kKeyLength + 1];
    int32_t rec = 0;
    CdxFile *f = nullptr;
    CdxTag *t = nullptr;
    if (CdxKeyFirst(h, key, &rec) != 0 || CdxResolve(h, &f, &t) != 0) return 0;
    return t->cursor.level + 1;
}

std::vector<Kind> Kinds() {
    // The setters take the count by pointer, in a type that differs by module, so each lambda
    // passes the address of its own copy and the caller's value stays as it was.
    auto cdx_buffers = [](int32_t f, int32_t n) { return CdxSetBuffers(f, &n, 0); };
    auto cdx_seek = [](int32_t h, char *k, int32_t *r, int32_t m) { return CdxKeySeek(h, k, r, m); };
    auto cdx_next = [](int32_t h, char *k, int32_t *r) { return CdxKeyNext(h, k, r); };
    auto mdx_buffers = [](int32_t f, int32_t n) {
        int16_t c = (int16_t)n;
        return MdxSetBuffers(f, &c, 0);
    };
    auto mdx_seek = [](int32_t h, char *k, int32_t *r, int32_t m) { return MdxKeySeek(h, k, r, m); };
    auto mdx_next = [](int32_t h, char *k, int32_t *r) { return MdxKeyNext(h, k, r); };
    std::vector<Kind> kinds;
    {
        NdxContents c;
        c.key_length = kKeyLength;
        // A 512-byte page has room for about thirty entries of this size, which would make a tree
        // of two levels; two to a page makes it deep enough.
        c.fill = 2;
        c.entries = DbaseEntries();
        // The contents are captured by copy because the lambda runs after this block has ended. It
        // writes the file anew on each open.
        Kind k{"NDX",
               kMdxMinBuffers,
               [c](ScratchDir &dir, int32_t *file) {
                   std::string path = dir.File("t.ndx");
                   WriteBytes(path, BuildNdx(c).bytes);
                   EXPECT_EQ(0, NdxOpen(file, path.c_str(), 1280));
                   return *file;
               },
               mdx_buffers,
               mdx_seek,
               mdx_next,
               MdxClose,
               DbaseDepth};
        kinds.push_back(k);
    }
    {
        MdxContents c;
        c.page_units = 1;
        MdxTagContents t;
        t.name = "K";
        t.key_length = kKeyLength;
        t.fill = 2;
        t.entries = DbaseEntries();
        c.tags.push_back(t);
        Kind k{"MDX",
               kMdxMinBuffers,
               [c](ScratchDir &dir, int32_t *file) {
                   std::string path = dir.File("t.mdx");
                   WriteBytes(path, BuildMdx(c).bytes);
                   EXPECT_EQ(0, MdxOpen(file, path.c_str(), 1280));
                   int32_t tag = -1;
                   EXPECT_EQ(0, MdxTagOpen(&tag, *file, "K"));
                   return tag;
               },
               mdx_buffers,
               mdx_seek,
               mdx_next,
               MdxClose,
               DbaseDepth};
        kinds.push_back(k);
    }
    {
        NtxHeaderFields hf;
        hf.key_size = kKeyLength;
        std::vector<NtxKey> keys;
        for (int i = 1; i <= kKeys; ++i) keys.push_back({KeyOf(2 * i), (uint32_t)i});
        Kind k{"NTX",
               kNtxMinBuffers,
               [hf, keys](ScratchDir &dir, int32_t *file) {
                   std::string path = dir.File("t.ntx");
                   // With at most four keys and five children a page, four levels hold 4 + 20 +
                   // 100 + 500 = 624 keys, so 700 need a fifth. With fewer than 625 keys the tree
                   // could be no deeper than the 4 buffers.
                   WriteBytes(path, NtxWriteKeys(hf, keys, 4));
                   EXPECT_EQ(0, NtxOpen(file, path.c_str(), 1280));
                   return *file;
               },
               [](int32_t f, int32_t n) {
                   uint16_t c = (uint16_t)n;
                   return NtxSetBuffers(f, &c, 0);
               },
               NtxKeySeek,
               NtxKeyNext,
               NtxClose,
               NtxDepth};
        kinds.push_back(k);
    }
    const CdxImage standard = WriteStandardIdx(FoxTag()), compact = WriteCompactIdx(FoxTag()),
                   compound = WriteCdx({FoxTag()});
    kinds.push_back({"standard IDX", kCdxMinBuffers,
                     [standard](ScratchDir &d, int32_t *f) { return OpenFox(d, f, standard, nullptr); },
                     cdx_buffers, cdx_seek, cdx_next, CdxClose, FoxDepth});
    kinds.push_back({"compact IDX", kCdxMinBuffers,
                     [compact](ScratchDir &d, int32_t *f) { return OpenFox(d, f, compact, nullptr); }, cdx_buffers,
                     cdx_seek, cdx_next, CdxClose, FoxDepth});
    kinds.push_back({"CDX tag", kCdxMinBuffers,
                     [compound](ScratchDir &d, int32_t *f) { return OpenFox(d, f, compound, "K"); }, cdx_buffers,
                     cdx_seek, cdx_next, CdxClose, FoxDepth});
    return kinds;
}

class DeepTreeSweep : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }
    ScratchDir dir_;
};

/* Searches for n (key K n) and checks the position it gives and the key
 * after it; key 2i is the i-th key. */
void Probe(const Kind &k, int32_t h, int n, int32_t mode) {
    const int first = 2, last = 2 * kKeys;
    char key[kKeyLength + 1];
    std::string text = n < first ? "A" : n > last ? "Z" : KeyOf(n);
    snprintf(key, sizeof key, "%s", text.c_str());
    int32_t rec = 0;
    int32_t status = k.seek(h, key, &rec, mode);
    // The expected key number and status.
    int at;
    int32_t want;
    bool found = n >= first && n <= last && n % 2 == 0;
    bool either = false;  // a Clipper position search may end 204 on the key after
    if (found) {
        at = n, want = 0;
    } else if (n < first) {
        // Mode 1 has no key before the first to stop on, so it reports that, yet still stands on
        // the first key.
        at = first, want = mode == 1 ? (int32_t)kWarnNoMoreKeys : 0;
    } else if (n > last) {
        at = last, want = mode == 1 ? (int32_t)kWarnKeyNotFound : (int32_t)kMdxPastEnd;
    } else {
        // Between two keys, mode 1 stops on the key before and mode 3 on the one after. For n = 5,
        // mode 1 gives K00004, record 2, with a warning; mode 3 gives K00006, record 3, normally
        // with status 0.
        at = mode == 1 ? n - 1 : n + 1;
        want = mode == 1 ? (int32_t)kWarnKeyNotFound : 0;
        either = mode == 3 && strcmp(k.name, "NTX") == 0;
    }
    std::string where = std::string(k.name) + " search " + text + " mode " + std::to_string(mode);
    if (either && status == kWarnKeyNotFound) want = kWarnKeyNotFound;
    ASSERT_EQ(want, status) << where;
    ASSERT_EQ(KeyOf(at), std::string(key, kKeyLength)) << where;
    ASSERT_EQ(at / 2, rec) << where;
    // The step shows that the search left a usable position and not just the right key: after
    // K00006 must come K00008, record 4.
    status = k.next(h, key, &rec);
    if (at == last) {
        ASSERT_EQ(kWarnNoMoreKeys, status) << where;
        ASSERT_EQ(KeyOf(last), std::string(key, kKeyLength)) << where;
    } else {
        ASSERT_EQ(0, status) << where;
        ASSERT_EQ(KeyOf(at + 2), std::string(key, kKeyLength)) << where << " then next";
        ASSERT_EQ(at / 2 + 1, rec) << where;
    }
}

}  // namespace

TEST_F(DeepTreeSweep, SearchesAtBelowAboveAndBetweenEveryKey) {
    for (const Kind &k : Kinds()) {
        for (int buffers : {4, k.min_buffers}) {
            int32_t file = -1;
            int32_t h = k.open(dir_, &file);
            ASSERT_GE(h, 0) << k.name;
            ASSERT_GT(k.depth(h), buffers) << k.name << ": the tree must be deeper than the cache";
            ASSERT_EQ(0, k.buffers(file, buffers)) << k.name;
            for (int32_t mode : {1, 3})
                for (int n = 0; n <= 2 * kKeys + 1; ++n) {
                    Probe(k, h, n, mode);
                    // An ASSERT inside Probe returns from Probe alone, so without this check the
                    // sweep would go on through the rest of the 2804 probes of this pass.
                    if (HasFatalFailure()) return;
                }
            // The file is closed before the next pass writes the same path again; the two IDX
            // kinds also share t.idx.
            EXPECT_EQ(0, k.close(file)) << k.name;
        }
    }
}
