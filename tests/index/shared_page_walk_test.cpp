/* Damaged trees whose pages are shared: every entry of each branch page
 * leads to the same page below, so a few pages stand for thousands of keys;
 * a leaf under two entries of its parent; a branch entry leading back to
 * the root. A walk in index order, either way, must end with -206 when it
 * comes down into a page a second time, before any key comes twice. The
 * generated trees are replayed from fuzz/regressions. */
#include "cdx.h"
#include "cdx_writer.h"
#include "engine.h"
#include "mdx.h"
#include "mdx_writer.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "index_kinds.h"
#include "support.h"

#include <set>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

const int kKeyLength = 6;

void Put32(Bytes &b, size_t at, uint32_t v, bool big = false) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (big ? 24 - 8 * i : 8 * i));
}
void Put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

/* The key of leaf entry i: distinct keys rise, equal keys do not. */
std::string LeafKey(bool equal, int i) { return equal ? "K00001" : "K0000" + std::to_string(i + 1); }

/* An NDX: header, 7 branch pages of 2 keys whose 3 children are all the
 * next page, and a leaf of 2 keys (3^7 x 2 keys from 9 pages). */
Bytes SharedNdx(bool equal) {
    const int branches = 7, item = kKeyLength + 8;
    Bytes b((size_t)(branches + 2) * 512, 0);
    Put32(b, 0, 1);                       // root
    Put32(b, 4, (uint32_t)branches + 2);  // pages
    Put16(b, 12, kKeyLength);
    Put16(b, 14, 2);  // maximum keys
    b[18] = (uint8_t)item;
    memcpy(&b[24], "K", 1);
    for (int p = 1; p <= branches; ++p) {
        size_t at = (size_t)p * 512;
        Put32(b, at, 2);
        for (int e = 0; e <= 2; ++e) {
            Put32(b, at + 4 + e * item, (uint32_t)p + 1);
            if (e < 2) memcpy(&b[at + 4 + e * item + 8], LeafKey(equal, 1).data(), kKeyLength);
        }
    }
    size_t leaf = (size_t)(branches + 1) * 512;
    Put32(b, leaf, 2);
    for (int e = 0; e < 2; ++e) {
        Put32(b, leaf + 4 + e * item + 4, (uint32_t)e + 1);
        memcpy(&b[leaf + 4 + e * item + 8], LeafKey(equal, e).data(), kKeyLength);
    }
    return b;
}

/* An NTX of 7 KB: header, 5 branch pages of 2 keys whose 3 children are all
 * the next page, and a leaf of 2 keys. */
Bytes SharedNtx(bool equal) {
    NtxHeaderFields h;
    h.key_size = kKeyLength;
    h.expression = "K";
    std::vector<NtxPageLayout> pages;
    const uint32_t branches = 5;
    for (uint32_t p = 1; p <= branches; ++p) {
        NtxPageLayout page;
        for (int e = 0; e < 2; ++e) page.entries.push_back({p + 1, 9, LeafKey(equal, 1)});
        page.right_child = p + 1;
        pages.push_back(page);
    }
    NtxPageLayout leaf;
    for (int e = 0; e < 2; ++e) leaf.entries.push_back({0, (uint32_t)e + 1, LeafKey(equal, e)});
    pages.push_back(leaf);
    return NtxWritePages(h, pages, 1);
}

/* A standard-layout IDX: header, 5 inner nodes of 3 entries all leading to
 * the next node, and a leaf of 3 keys (3^5 x 3 keys from 7 pages). */
Bytes SharedIdx(bool equal) {
    const int inner = 5, item = kKeyLength + 4;
    Bytes b((size_t)(inner + 2) * 512, 0);
    Put32(b, 0, 512);                 // root
    Put32(b, 8, (uint32_t)b.size());  // end of file
    Put16(b, 12, kKeyLength);
    memcpy(&b[16], "K", 1);
    for (int p = 1; p <= inner; ++p) {
        size_t at = (size_t)p * 512;
        Put16(b, at, p == 1 ? 1 : 0);  // root node, inner
        Put16(b, at + 2, 3);
        Put32(b, at + 4, 0xFFFFFFFF);
        Put32(b, at + 8, 0xFFFFFFFF);
        for (int e = 0; e < 3; ++e) {
            memcpy(&b[at + 12 + e * item], LeafKey(equal, 2).data(), kKeyLength);
            Put32(b, at + 12 + e * item + kKeyLength, (uint32_t)(p + 1) * 512, true);
        }
    }
    size_t leaf = (size_t)(inner + 1) * 512;
    Put16(b, leaf, 2);
    Put16(b, leaf + 2, 3);
    Put32(b, leaf + 4, 0xFFFFFFFF);
    Put32(b, leaf + 8, 0xFFFFFFFF);
    for (int e = 0; e < 3; ++e) {
        memcpy(&b[leaf + 12 + e * item], LeafKey(equal, e).data(), kKeyLength);
        Put32(b, leaf + 12 + e * item + kKeyLength, (uint32_t)e + 1, true);
    }
    return b;
}

typedef std::function<int32_t(int32_t, char *, int32_t *)> StepOp;

struct Family {
    const char *name, *file;
    std::function<int32_t(const char *, int32_t *)> open;  // gives the handle searched through
    StepOp first, next, prev;
    std::function<int32_t(int32_t)> close;
};

struct Case {
    std::string what;
    const Family *family;
    Bytes bytes;
};

/* A sound two-level tree of 12 keys (two to four a leaf) and where the
 * child pointers of its root's entries lie: patching one makes a leaf
 * reachable from two entries, or an entry lead back to the root. */
struct TwoLevels {
    Bytes bytes;
    uint32_t root, first_child;           // as the child pointers name them
    std::function<size_t(int)> child_at;  // file offset of entry i's child pointer
    bool big_endian;
};

std::vector<std::pair<std::string, uint32_t>> TwelveKeys() {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (int i = 0; i < 12; ++i) out.push_back({"K0000" + std::string(1, (char)('A' + i)), (uint32_t)(20 - i)});
    return out;
}

TwoLevels DbaseTwoLevels(bool mdx) {
    std::vector<DbaseIndexEntry> entries;
    for (const auto &k : TwelveKeys()) entries.push_back({DbaseCharKey(k.first, kKeyLength), k.second});
    DbaseIndexImage image;
    size_t item, start;
    if (mdx) {
        MdxContents c;
        c.page_units = 1;
        MdxTagContents t;
        t.name = "K";
        t.key_length = kKeyLength;
        t.fill = 4;
        t.entries = entries;
        c.tags.push_back(t);
        image = BuildMdx(c);
        item = kKeyLength + 4, start = 8;
    } else {
        NdxContents c;
        c.key_length = kKeyLength;
        c.fill = 4;
        c.entries = entries;
        image = BuildNdx(c);
        item = kKeyLength + 8, start = 4;
    }
    const uint32_t root = image.root_pages[0];
    return {image.bytes, root, image.leaf_pages[0][0],
            [=](int i) { return (size_t)root * 512 + start + (size_t)i * item; }, false};
}

TwoLevels NtxTwoLevels() {
    NtxHeaderFields h;
    h.key_size = kKeyLength;
    std::vector<NtxKey> keys;
    for (const auto &k : TwelveKeys()) keys.push_back({k.first, k.second});
    Bytes b = NtxWriteKeys(h, keys, 4);
    const uint32_t root = GetLE32(&b[4]);
    auto at = [b, root](int i) { return (size_t)root + GetLE16(&b[root + 2 + 2 * (size_t)i]); };
    return {b, root, GetLE32(&b[at(0)]), at, false};
}

TwoLevels FoxTwoLevels(bool compact) {
    CdxWriterTag t;
    t.name = "K";
    t.expression = "K";
    t.key_length = kKeyLength;
    for (const auto &k : TwelveKeys()) t.keys.push_back({k.first, k.second});
    t.keys_per_leaf = 4;
    CdxImage image = compact ? WriteCdx({t}) : WriteStandardIdx(t);
    const CdxTreeLayout &tree = image.trees[compact ? 1 : 0];
    const uint32_t root = tree.root;
    const size_t item = kKeyLength + (compact ? 8 : 4), child = kKeyLength + (compact ? 4 : 0);
    return {image.bytes, root, tree.leaves[0], [=](int i) { return (size_t)root + 12 + (size_t)i * item + child; },
            true};
}

const std::vector<Family> &Families() {
    auto fox_open = [](bool cdx) {
        return [cdx](const char *path, int32_t *h) {
            int32_t file = -1;
            int32_t s = CdxOpen(&file, path, 1280);
            *h = file;
            if (s == 0 && cdx) s = CdxTagOpen(h, file, "K");
            if (s == 0) s = CdxSetKeyType(*h, 'C');
            return s;
        };
    };
    auto close_file = [](int32_t (*close)(int32_t)) { return [close](int32_t h) { return close(h & 0xFFFF); }; };
    static const std::vector<Family> families = {
        {"NDX", "t.ndx", [](const char *p, int32_t *h) { return NdxOpen(h, p, 1280); }, MdxKeyFirst, MdxKeyNext,
         MdxKeyPrev, MdxClose},
        {"MDX", "t.mdx",
         [](const char *p, int32_t *h) {
             int32_t file = -1;
             int32_t s = MdxOpen(&file, p, 1280);
             *h = file;
             if (s == 0) s = MdxTagOpen(h, file, "K");
             return s;
         },
         MdxKeyFirst, MdxKeyNext, MdxKeyPrev, close_file(MdxClose)},
        {"NTX", "t.ntx", [](const char *p, int32_t *h) { return NtxOpen(h, p, 1280); }, NtxKeyFirst, NtxKeyNext,
         NtxKeyPrev, NtxClose},
        {"standard IDX", "t.idx", fox_open(false), CdxKeyFirst, CdxKeyNext, CdxKeyPrev, CdxClose},
        {"CDX", "t.cdx", fox_open(true), CdxKeyFirst, CdxKeyNext, CdxKeyPrev, close_file(CdxClose)},
    };
    return families;
}

std::vector<Case> Cases() {
    const std::vector<Family> &f = Families();
    std::vector<Case> cases;
    for (bool equal : {false, true}) {
        const std::string keys = equal ? ", equal keys" : ", rising keys";
        cases.push_back({"NDX, pages shared at every level" + keys, &f[0], SharedNdx(equal)});
        cases.push_back({"NTX, pages shared at every level" + keys, &f[2], SharedNtx(equal)});
        cases.push_back({"standard IDX, pages shared at every level" + keys, &f[3], SharedIdx(equal)});
    }
    std::vector<TwoLevels> trees = {DbaseTwoLevels(false), DbaseTwoLevels(true), NtxTwoLevels(),
                                    FoxTwoLevels(false), FoxTwoLevels(true)};
    for (size_t i = 0; i < trees.size(); ++i) {
        const TwoLevels &t = trees[i];
        for (bool cycle : {false, true}) {
            Bytes b = t.bytes;
            const uint32_t to = cycle ? t.root : t.first_child;
            if (t.big_endian) Put32(b, t.child_at(1), to, true);
            else
                Put32(b, t.child_at(1), to);
            cases.push_back({std::string(f[i].name) + (cycle ? ", an entry leading back to the root"
                                                             : ", a leaf under two entries of its parent"),
                             &f[i], b});
        }
    }
    return cases;
}

/* Steps from the first (or last) key until a step fails or the guard ends:
 * the status that ended the walk, and the records delivered. */
int32_t WalkUntil(int32_t h, const StepOp &start, const StepOp &step, std::vector<int32_t> *records) {
    char key[kKeyLength + 1];
    int32_t rec = 0;
    records->clear();
    int32_t s = start(h, key, &rec);
    for (int guard = 0; s == 0 && guard < 100000; ++guard) {
        records->push_back(rec);
        s = step(h, key, &rec);
    }
    return s;
}

class SharedPageWalk : public IndexKindsTest {};

}  // namespace

TEST_F(SharedPageWalk, EndsWithFileCorruptedBeforeAnyKeyComesTwice) {
    for (const Case &c : Cases()) {
        const Family &f = *c.family;
        std::string path = dir_.File(f.file);
        WriteBytes(path, c.bytes);
        // The walk backward starts on the last key: a previous step from no
        // position (the file is opened afresh for it).
        for (bool backward : {false, true}) {
            const std::string what = c.what + (backward ? ", backward" : ", forward");
            int32_t h = -1;
            ASSERT_EQ(0, f.open(path.c_str(), &h)) << what;
            std::vector<int32_t> records;
            EXPECT_EQ(kErrCorrupted,
                      backward ? WalkUntil(h, f.prev, f.prev, &records) : WalkUntil(h, f.first, f.next, &records))
                << what;
            EXPECT_FALSE(records.empty()) << what;
            EXPECT_EQ(records.size(), std::set<int32_t>(records.begin(), records.end()).size()) << what;
            // The damaged file stays open and closes normally.
            EXPECT_EQ(0, f.close(h)) << what;
            EngineSetStatus(0);
        }
    }
}
