/* Damaged FoxPro index files: compact leaves whose counts or layout cannot
 * be decoded, nodes whose key count does not fit the page, child pointers
 * outside the file, trees deeper than the path and nodes that lead back to
 * their own path. Each gives its exact status and nothing loops. */
#include "cdx_fixture.h"

#include <functional>

using namespace xbtest;

namespace {

// Record numbers run from 1 in the order the keys are given, so the third key gets record 3.
// Nothing here sorts the keys: callers list them in ascending order.
CdxWriterTag Keys(int key_length, std::vector<std::string> keys, int per_leaf = 0) {
    CdxWriterTag t;
    t.name = "K";
    t.expression = "k";
    t.key_length = key_length;
    uint32_t rec = 1;
    for (const std::string &k : keys) t.keys.push_back(CdxKey{k, rec++});
    t.keys_per_leaf = per_leaf;
    return t;
}

/* Rewrites the duplicate and trailing counts of one compact-leaf entry. */
void SetCounts(Bytes &b, uint32_t leaf, int entry, int dup, int trail) {
    // The leaf header gives the widths in bits of the record number (byte 20) and the duplicate
    // count (byte 21), and the bytes per entry (byte 23). The entries start at byte 24.
    int r = b[leaf + 20], d = b[leaf + 21], n = b[leaf + 23];
    size_t at = leaf + 24 + (size_t)entry * n;
    uint64_t v = 0;
    // Entries are little-endian, so the loop takes the highest byte first. The 64-bit value limits
    // n to 8.
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | b[at + k];
    // Only the record number in the low r bits survives; both old counts are cleared before the
    // new ones go in.
    v &= (1ull << r) - 1;
    // Neither count is masked to its width: a dup of 2^d or more would spill into the trailing
    // count. The key bytes at the page's end stay as they were, so the counts no longer describe
    // them.
    v |= (uint64_t)dup << r | (uint64_t)trail << (r + d);
    for (int k = 0; k < n; ++k) b[at + k] = (uint8_t)(v >> (8 * k));
}

/* A standard IDX whose single leaf sits below a chain of inner nodes. */
CdxImage Chain(int inner_levels) {
    CdxImage img = WriteStandardIdx(Keys(10, {"A", "B"}));
    uint32_t below = img.trees[0].root;
    img.bytes[below] &= (uint8_t)~1;  // no longer the root
    // Each pass puts one 512-byte page on top of the chain, its single entry leading to the page
    // before. Offsets are kept instead of pointers because resize may move the bytes.
    for (int i = 0; i < inner_levels; ++i) {
        uint32_t at = (uint32_t)img.bytes.size();
        img.bytes.resize(at + 512, 0);
        PutLE16(img.bytes, at + 2, 1);
        // "B" is the highest key below, so a search for B descends through every level. The entry
        // is 10 key bytes and then the child offset, which puts the child at 12 + 10 = 22.
        memcpy(&img.bytes[at + 12], "B         ", 10);
        PutBE32(img.bytes, at + 22, below);
        below = at;
    }
    // The topmost page takes over the root mark, and the file header must name it and the new file
    // size. img.trees[0].root is not updated and still gives the leaf.
    img.bytes[below] |= 1;
    PutLE32(img.bytes, 0, below);
    PutLE32(img.bytes, 8, (uint32_t)img.bytes.size());
    return img;
}

/* Walks from the first key to the end; the status that ended the walk. */
int32_t WalkAll(int32_t tag) {
    char key[128];
    int32_t rec = 0;
    int32_t st = CdxKeyFirst(tag, key, &rec);
    // The guard ends a walk that would go round forever. It then returns 0, which matches no
    // expected walk status in the table, so a loop shows up as a failure.
    for (int guard = 0; st == 0 && guard < 10000; ++guard) st = CdxKeyNext(tag, key, &rec);
    return st;
}

class CdxDamage : public CdxTest {};

}  // namespace

// Each case builds its file only when its turn comes, walks it and then searches it through the
// same handle, so the search must report the damage by itself even after a failed walk.
TEST_F(CdxDamage, EachDamageGivesItsStatus) {
    // APPLE and APPLY share four bytes, which gives entry 1 a real duplicate count to damage. At
    // two keys per leaf the five keys fill three leaves: APPLE and APPLY, B and BANANA, CHERRY.
    std::vector<std::string> fruit = {"APPLE", "APPLY", "B", "BANANA", "CHERRY"};
    std::vector<std::string> tall = {"A", "B", "C", "D", "E"};
    auto compact = [&](const std::vector<std::string> &keys, int key_length, int per_leaf) {
        return WriteCompactIdx(Keys(key_length, keys, per_leaf));
    };
    struct Case {
        const char *what;
        std::function<CdxImage()> make;
        int32_t walk;      // walking from the first key to the end
        const char *text;  // searched for in mode 1
        int32_t seek;
    } cases[] = {
        {"sound compact file", [&] { return compact(fruit, 10, 2); }, kWarnNoMoreKeys, "CHERRY", 0},
        {"sound standard file", [&] { return WriteStandardIdx(Keys(10, fruit, 2)); }, kWarnNoMoreKeys, "CHERRY", 0},
        {"chain as deep as the path", [] { return Chain(7); }, kWarnNoMoreKeys, "B", 0},
        {"entry 0 shares bytes with no previous key",
         [&] {
             CdxImage i = compact(fruit, 10, 0);
             // 1 + 5 stays within the key length of 10, so the duplicate count alone is at fault.
             SetCounts(i.bytes, i.trees[0].root, 0, 1, 5);
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"duplicate and trailing counts above the key length",
         [&] {
             CdxImage i = compact(fruit, 10, 0);
             // 4 + 7 = 11, one more than the key length of 10.
             SetCounts(i.bytes, i.trees[0].root, 1, 4, 7);
             return i;
         },
         kErrCorrupted, "B", kErrCorrupted},
        {"key bytes below the entry information",
         [&] {
             CdxImage i = compact(tall, 100, 0);
             // Without shared or trailing bytes each key claims all 100 bytes. Five need 500, but
             // only 512 - 24 = 488 follow the leaf header, so the fifth key would start at byte
             // 12.
             for (int e = 0; e < 5; ++e) SetCounts(i.bytes, i.trees[0].root, e, 0, 0);
             return i;
         },
         kErrCorrupted, "E", kErrCorrupted},
        {"0 bytes per entry",
         [&] {
             CdxImage i = compact(fruit, 10, 0);
             i.bytes[i.trees[0].root + 23] = 0;
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"9 bytes per entry",
         [&] {
             CdxImage i = compact(fruit, 10, 0);
             i.bytes[i.trees[0].root + 23] = 9;
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"more count bits than the entry holds",
         [&] {
             CdxImage i = compact(fruit, 10, 0);
             uint32_t leaf = i.trees[0].root;
             // The three widths now add up to one bit more than the entry has. With 3-byte entries
             // and two 4-bit counts, the record number would get 17 bits: 25 in 24.
             i.bytes[leaf + 20] = (uint8_t)(8 * i.bytes[leaf + 23] - i.bytes[leaf + 21] - i.bytes[leaf + 22] + 1);
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"compact leaf count beyond the page",
         [&] {
             CdxImage i = compact(fruit, 10, 0);
             // Even at three bytes an entry, 200 entries would need 600 bytes.
             PutLE16(i.bytes, i.trees[0].root + 2, 200);
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"negative key count",
         [&] {
             CdxImage i = compact(fruit, 10, 0);
             // 0xFFFF is -1 when read as a signed 16-bit count.
             PutLE16(i.bytes, i.trees[0].root + 2, 0xFFFF);
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"standard node count beyond the page",
         [&] {
             CdxImage i = WriteStandardIdx(Keys(10, fruit));
             // A standard entry takes 10 key bytes and a 4-byte number. 35 fit in the 500 bytes
             // after the node header; 36 would need 504.
             PutLE16(i.bytes, i.trees[0].root + 2, 500 / 14 + 1);
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"compact inner count beyond the page",
         [&] {
             CdxImage i = compact(fruit, 10, 2);
             // Compact inner entries carry a record number as well, 10 + 4 + 4 = 18 bytes: 27 fit
             // and 28 do not. The child offset is therefore at byte 14 of an entry.
             PutLE16(i.bytes, i.trees[0].root + 2, 500 / 18 + 1);
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"empty leaf below the root",
         [&] {
             CdxImage i = compact(fruit, 10, 2);
             PutLE16(i.bytes, i.trees[0].leaves[0] + 2, 0);
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"inner node leading to itself",
         [&] {
             CdxImage i = compact(fruit, 10, 2);
             PutBE32(i.bytes, i.trees[0].root + 12 + 14, i.trees[0].root);
             return i;
         },
         kErrCorrupted, "A", kErrCorrupted},
        {"inner node leading back to its parent",
         [&] {
             CdxWriterTag t = Keys(10, fruit, 1);
             t.keys_per_inner = 2;
             CdxImage i = WriteCompactIdx(t);
             // The root must not be picked here, or this would repeat the case of a node leading
             // to itself.
             uint32_t lower = i.trees[0].inner.back() == i.trees[0].root ? i.trees[0].inner[0] : 0;
             // The last entry of the first lower inner node points at the root.
             int count = i.bytes[lower + 2];
             PutBE32(i.bytes, lower + 12 + (count - 1) * 18 + 14, i.trees[0].root);
             return i;
         },
         kErrCorrupted, "APPLY", kErrCorrupted},
        {"chain deeper than the path", [] { return Chain(8); }, kErrCorrupted, "B", kErrCorrupted},
        {"child offset inside a page",
         [&] {
             CdxImage i = compact(fruit, 10, 2);
             // The offset lies within the file but not at the start of a page, and the expected
             // status is that of a failed positioning, not of corruption.
             PutBE32(i.bytes, i.trees[0].root + 12 + 14, i.trees[0].leaves[0] + 8);
             return i;
         },
         kErrReposition, "A", kErrReposition},
        {"child offset past the end",
         [&] {
             CdxImage i = compact(fruit, 10, 2);
             // Entry 2 is the third and last, leading to CHERRY's leaf. The walk delivers four
             // keys before it fails, and the search must ask for CHERRY to get there.
             uint32_t last = i.trees[0].root + 12 + 2 * 18 + 14;
             PutBE32(i.bytes, last, (uint32_t)i.bytes.size());
             return i;
         },
         kErrReposition, "CHERRY", kErrReposition},
        {"every inner entry leading to the same leaf",
         [&] {
             CdxImage i = compact(fruit, 10, 2);
             uint32_t root = i.trees[0].root;
             // 27 entries are the most a page holds, so the count itself passes and only the
             // repeated child is wrong.
             PutLE16(i.bytes, root + 2, 27);
             for (int e = 0; e < 27; ++e) {
                 // ZZZ sorts after CHERRY, so the search goes down into a leaf whose highest key
                 // is only APPLY.
                 memcpy(&i.bytes[root + 12 + e * 18], "ZZZ       ", 10);
                 PutBE32(i.bytes, root + 12 + e * 18 + 14, i.trees[0].leaves[0]);
             }
             return i;
         },
         // The walk comes back to keys it has delivered: it ends there.
         kErrCorrupted, "CHERRY", kErrCorrupted},
    };
    for (const Case &c : cases) {
        int32_t h = -1;
        // Opening must succeed on damaged files too: the damage lies in the nodes and is expected
        // only once they are read.
        ASSERT_EQ(0, IdxOpen(&h, Put(c.make(), "d.idx").c_str(), 0x500)) << c.what;
        ASSERT_EQ(0, CdxSetKeyType(h, 'C'));
        EXPECT_EQ(c.walk, WalkAll(h)) << c.what;
        // Room for the longest key of the table, 100 bytes, and its zero byte.
        char key[101] = {0};
        strcpy(key, c.text);
        int32_t rec = 0;
        EXPECT_EQ(c.seek, CdxKeySeek(h, key, &rec, 1)) << c.what;
        EXPECT_EQ(c.seek, EngineGetStatus()) << c.what;
        // A damaged file stays open and closes normally.
        EXPECT_EQ(0, IdxClose(h)) << c.what;
    }
}

TEST_F(CdxDamage, ADamagedTagHeaderLeavesTheSoundTagsAlone) {
    // Tag BAD's header claims the standard layout and a key length of 0: it
    // fails to load, and the compact file's sound tag reads on as before.
    CdxWriterTag good = Keys(10, {"APPLE", "BANANA", "CHERRY"}), bad = good;
    good.name = "GOOD";
    bad.name = "BAD";
    CdxImage img = WriteCdx({good, bad});
    // BAD is the second tag given but the third tree, as the tree at index 0 is the file's own
    // list of tags.
    uint32_t bad_header = img.trees[2].header;
    img.bytes[bad_header + 14] = 0;
    PutLE16(img.bytes, bad_header + 12, 0);
    int32_t h = Open(Put(img, "d.cdx"));
    // GOOD is opened before BAD fails, so the walk and search below show that the failure leaves
    // an open tag usable.
    int32_t g = OpenTag(h, "GOOD");
    ASSERT_EQ(0, CdxSetKeyType(g, 'C'));
    int32_t b = -1;
    EXPECT_EQ(kErrKeyLength, CdxTagOpen(&b, h, "BAD"));
    EXPECT_EQ(kWarnNoMoreKeys, WalkAll(g));
    char key[11] = "BANANA";
    int32_t rec = 0;
    EXPECT_EQ(0, CdxKeySeek(g, key, &rec, 1));
    EXPECT_EQ(2, rec);
    EXPECT_EQ(0, CdxClose(h));
}

TEST_F(CdxDamage, AStandardTagInACompactFileIsWalkedOnceWithoutSeeingAChange) {
    // A compact file ends where its size says; a tag of the standard layout
    // inside it keeps its own end of the file in its header (here the end
    // when the tag was written). Taking that one at open and the size at
    // every refresh made each refresh find the file changed (a walk then
    // found its place again on the first of two equal entries, over and
    // over) and refused pages past the header's end. Each entry comes once,
    // and the walk ends.
    CdxWriterTag tag = Keys(10, {"APPLE", "APPLE", "BANANA", "CHERRY", "CHERRY"}, 2);
    tag.name = "STD";
    tag.standard_layout = true;
    for (CdxKey &k : tag.keys) k.record = 7;  // equal keys of one record: only their place tells them apart
    CdxImage img = WriteCdx({tag});
    int32_t h = Open(Put(img, "d.cdx"));
    int32_t s = OpenTag(h, "STD");
    ASSERT_EQ(0, CdxSetKeyType(s, 'C'));
    char key[11] = "";
    int32_t rec = 0, st = CdxKeyFirst(s, key, &rec);
    int delivered = 0;
    for (int guard = 0; st == 0 && guard < 100; ++guard, st = CdxKeyNext(s, key, &rec)) ++delivered;
    EXPECT_EQ(kWarnNoMoreKeys, st);
    EXPECT_EQ(5, delivered);
    EXPECT_EQ(0, CdxClose(h));
}
