/* Damaged trees whose pages are shared: every entry of each branch page
 * leads to the same page below, so a few pages stand for thousands of keys.
 * A walk in index order, either way, must end with -206 within what the
 * file can hold: on the first key below the one before it, or, where every
 * key is equal, when the steps outrun the keys the file's pages hold. The
 * same files are replayed from fuzz/regressions. */
#include "cdx.h"
#include "engine.h"
#include "mdx.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "support.h"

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
    Put32(b, 0, 1);                      // root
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
    Put32(b, 0, 512);                          // root
    Put32(b, 8, (uint32_t)b.size());           // end of file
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

struct Case {
    const char *what;
    const char *file;
    Bytes bytes;
    std::function<int32_t(const char *, int32_t *)> open;
    StepOp first, next, last, prev;
    std::function<int32_t(int32_t)> close;
};

/* Steps from the first (or last) key until a step fails or the guard ends;
 * gives the status that ended the walk and counts the keys delivered. */
int32_t WalkUntil(int32_t h, const StepOp &start, const StepOp &step, int *steps) {
    char key[kKeyLength + 1];
    int32_t rec = 0;
    int32_t s = start(h, key, &rec);
    for (*steps = 0; s == 0 && *steps < 100000; ++*steps) s = step(h, key, &rec);
    return s;
}

std::vector<Case> Cases(bool equal) {
    auto fox_open = [](const char *path, int32_t *h) {
        int32_t s = IdxOpen(h, path, 1280);
        if (s == 0) s = CdxSetKeyType(*h, 'C');
        return s;
    };
    // The walk backward starts on the last key: a previous step from no
    // position (each case opens afresh below for it).
    return {
        {"NDX", "t.ndx", SharedNdx(equal), [](const char *p, int32_t *h) { return NdxOpen(h, p, 1280); },
         MdxKeyFirst, MdxKeyNext, MdxKeyPrev, MdxKeyPrev, MdxClose},
        {"NTX", "t.ntx", SharedNtx(equal), [](const char *p, int32_t *h) { return NtxOpen(h, p, 1280); },
         NtxKeyFirst, NtxKeyNext, NtxKeyPrev, NtxKeyPrev, NtxClose},
        {"IDX", "t.idx", SharedIdx(equal), fox_open, CdxKeyFirst, CdxKeyNext, CdxKeyPrev, CdxKeyPrev, CdxClose},
    };
}

class SharedPageWalk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }
    ScratchDir dir_;
};

}  // namespace

TEST_F(SharedPageWalk, EndsWithFileCorruptedWithinWhatTheFileHolds) {
    for (bool equal : {false, true}) {
        for (const Case &c : Cases(equal)) {
            std::string what = std::string(c.what) + (equal ? ", equal keys" : ", rising keys");
            std::string path = dir_.File(c.file);
            WriteBytes(path, c.bytes);
            int32_t h = -1;
            ASSERT_EQ(0, c.open(path.c_str(), &h)) << what;
            // At most one step for each key the file's pages could hold.
            const int most = (int)(c.bytes.size() / 512 + 1) * 62;
            int steps = 0;
            EXPECT_EQ(kErrCorrupted, WalkUntil(h, c.first, c.next, &steps)) << what << " forward";
            EXPECT_LE(steps, most) << what;
            EXPECT_EQ(0, c.close(h)) << what;
            ASSERT_EQ(0, c.open(path.c_str(), &h)) << what;
            EXPECT_EQ(kErrCorrupted, WalkUntil(h, c.last, c.prev, &steps)) << what << " backward";
            EXPECT_LE(steps, most) << what;
            // The damaged file stays open and closes normally.
            EXPECT_EQ(0, c.close(h)) << what;
            EngineSetStatus(0);
        }
    }
}
