/* Sweeps over a small CDX and IDX: every truncation at 32-byte steps and
 * single-byte changes across the node pages. Whatever the damage, every
 * operation ends with one of the reader's statuses and walks end. */
#include "cdx_fixture.h"

#include <set>

using namespace xbtest;

namespace {

// The 14 keys are listed in ascending order and take record numbers 1 to 14. At three keys to a
// leaf they need at least five leaves, so that walks have to cross from node to node.
CdxWriterTag Fruit(const char *name, bool descending) {
    CdxWriterTag t;
    t.name = name;
    t.expression = "fruit";
    t.key_length = 10;
    t.descending = descending;
    uint32_t rec = 1;
    for (const char *k : {"APPLE", "APPLY", "APRICOT", "B", "BANANA", "BANANAS", "CHERRY", "DATE", "FIG", "GRAPE",
                          "KIWI", "LEMON", "LIME", "MANGO"})
        t.keys.push_back(CdxKey{k, rec++});
    t.keys_per_leaf = 3;
    t.keys_per_inner = 2;
    return t;
}

// Statuses such as kErrInvalidCommand or kErrTagInUse are left out, so a damaged file that leads
// to one of them fails the sweep.
const std::set<int32_t> kReaderStatuses = {
    0,
    kWarnEmpty,
    kWarnNoMoreKeys,
    kWarnKeyNotFound,
    kWarnFileLength,
    kCdxPastEnd,
    kErrCorrupted,
    kErrReposition,
    kErrFileRead,
    kErrKeyLength,
    kErrRootPage,
    kErrBadExpression,
    kErrTagName,
    kErrFilePosition,
};

class CdxSweep : public CdxTest {
protected:
    /* Opens, walks both ways, searches and lists the tags. */
    void Exercise(const Bytes &bytes, bool compound, const std::string &what) {
        // Each round overwrites the same file, so the handle has to be closed before the next
        // round starts.
        std::string path = dir_.File("sweep.cdx");
        WriteBytes(path, bytes);
        int32_t h = -1;
        int32_t st = CdxOpen(&h, path.c_str(), 0x500);
        ASSERT_TRUE(kReaderStatuses.count(st)) << what << ": open " << st;
        // The handle decides, not the status: an open can end with a warning such as
        // kWarnFileLength and still give a usable handle.
        if (h < 0) return;
        int32_t tag = h;
        if (compound) {
            st = CdxTagOpen(&tag, h, "F");
            ASSERT_TRUE(kReaderStatuses.count(st)) << what << ": tag open " << st;
            if (st != 0) {
                EXPECT_EQ(0, CdxClose(h));
                return;
            }
        }
        EXPECT_EQ(0, CdxSetKeyType(tag, 'C'));
        char key[11];
        int32_t rec = 0;
        // Forward from the first key, then back from where that ended.
        st = CdxKeyFirst(tag, key, &rec);
        for (int back = 0; back < 2; ++back) {
            int steps = 0;
            // A damaged link can lead a walk round in a circle with status 0 each time. The limit
            // turns that into a failure instead of a hang.
            while (st == 0 && steps < 5000) {
                st = back ? CdxKeyPrev(tag, key, &rec) : CdxKeyNext(tag, key, &rec);
                ++steps;
            }
            ASSERT_LT(steps, 5000) << what;
            ASSERT_TRUE(kReaderStatuses.count(st)) << what << ": walk " << st;
            // The forward pass ends on a nonzero status, which would keep the loop from taking
            // even one step back.
            st = 0;
        }
        for (const char *text : {"A", "BANANA", "LIMA", "ZZZ"}) {
            for (int32_t mode : {1, 3}) {
                // A search writes the key it found into this buffer, so the text is set up again
                // for each mode.
                memset(key, 0, sizeof key);
                strcpy(key, text);
                st = CdxKeySeek(tag, key, &rec, mode);
                ASSERT_TRUE(kReaderStatuses.count(st)) << what << ": seek " << text << " " << st;
            }
        }
        int32_t count = 0;
        CdxTagListEntry *list = nullptr;
        if (compound) {
            st = CdxTagList(h, &count, &list);
            ASSERT_TRUE(kReaderStatuses.count(st)) << what << ": list " << st;
            if (list) EngineFree(list);
        }
        EXPECT_EQ(0, CdxClose(h)) << what;
    }
};

}  // namespace

TEST_F(CdxSweep, TruncatedFilesAndChangedBytes) {
    struct Image {
        const char *name;
        CdxImage img;
        bool compound;
    } images[] = {
        {"cdx", WriteCdx({Fruit("F", true)}), true},
        {"compact idx", WriteCompactIdx(Fruit("F", false)), false},
        {"standard idx", WriteStandardIdx(Fruit("F", false)), false},
    };
    for (const Image &im : images) {
        const Bytes &good = im.img.bytes;
        for (size_t size = 0; size < good.size(); size += 32) {
            Bytes cut(good.begin(), good.begin() + (long)size);
            Exercise(cut, im.compound, std::string(im.name) + " cut at " + std::to_string(size));
            // A failed ASSERT only leaves Exercise, so the sweep has to stop itself here.
            if (HasFatalFailure()) return;
        }
        // Node pages: heads, packed entry information and the last key bytes.
        std::vector<uint32_t> pages;
        for (const CdxTreeLayout &t : im.img.trees) {
            pages.insert(pages.end(), t.leaves.begin(), t.leaves.end());
            pages.insert(pages.end(), t.inner.begin(), t.inner.end());
        }
        for (uint32_t page : pages) {
            std::vector<size_t> spots;
            // In a standard leaf the entries start at byte 12 and take 14 bytes each (10 key, 4
            // record), so three of them end at byte 54, within these 64.
            for (size_t i = 0; i < 64; ++i) spots.push_back(page + i);
            // Compact leaves store their key bytes from the page end downwards: APPLE, APPLY and
            // APRICOT take 5 + 1 + 5 = 11 bytes there.
            for (size_t i = 512 - 24; i < 512; ++i) spots.push_back(page + i);
            for (size_t at : spots) {
                // A byte 0x41 becomes 0x00, 0xFF and 0x42; for 0xFF the cast wraps the sum to
                // 0x00.
                for (uint8_t value : {(uint8_t)0x00, (uint8_t)0xFF, (uint8_t)(good[at] + 1)}) {
                    if (value == good[at]) continue;
                    Bytes bad = good;
                    bad[at] = value;
                    Exercise(bad, im.compound,
                             std::string(im.name) + " byte " + std::to_string(at) + " = " + std::to_string(value));
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}
