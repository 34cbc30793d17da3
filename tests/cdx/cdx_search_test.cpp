/* FoxPro index search and traversal over files of all three layouts
 * (standard IDX, compact IDX, CDX tag): compact-leaf decoding, key order
 * against the sorted key list, search modes, ends of the index, descending
 * tags, key types, the page cache and the header refresh. */
#include "cache_budget.h"
#include "cdx_fixture.h"

using namespace xbtest;

namespace {

enum Layout { kStandard, kCompact, kCompound };
const char *kLayoutNames[] = {"standard IDX", "compact IDX", "CDX tag"};

class CdxSearch : public CdxTest {
protected:
    /* Writes the tag in the given layout and returns its tag handle. */
    int32_t Make(Layout layout, const CdxWriterTag &def, const std::string &name) {
        CdxImage img;
        if (layout == kStandard) img = WriteStandardIdx(def);
        else if (layout == kCompact)
            img = WriteCompactIdx(def);
        else
            img = WriteCdx({def});
        int32_t h = Open(Put(img, name));
        if (layout != kCompound) return h;
        return OpenTag(h, def.name.c_str());
    }
};

CdxWriterTag Names(const std::vector<std::string> &names, int key_length = 10) {
    CdxWriterTag t;
    t.name = "NAMES";
    t.expression = "name";
    t.key_length = key_length;
    uint32_t rec = 1;
    for (const std::string &n : names) t.keys.push_back(CdxKey{n, rec++});
    return t;
}

/* Many keys with long shared prefixes, trailing blanks and duplicates, in
 * small nodes so that the tree has several levels. */
CdxWriterTag ManyKeys() {
    CdxWriterTag t;
    t.name = "CUST";
    t.expression = "cust";
    t.key_length = 12;
    uint32_t rec = 1;
    for (int i = 0; i < 400; ++i) {
        char buf[32];
        snprintf(buf, sizeof buf, "CUST%03d%s", (i * 37) % 250, i % 3 ? "" : "X");
        t.keys.push_back(CdxKey{buf, rec++});
    }
    t.keys.push_back(CdxKey{"", rec++});
    t.keys.push_back(CdxKey{"CUST", rec++});
    t.keys_per_leaf = 7;
    t.keys_per_inner = 3;
    return t;
}

}  // namespace

TEST_F(CdxSearch, CompactLeafSharesPrefixesAndLeavesOffTrailingPad) {
    CdxWriterTag t = Names({"APPLE", "APPLY", "B"}, 5);
    CdxImage img = WriteCompactIdx(t);
    // The leaf as stored: entry 0 all 5 bytes, entry 1 "Y" after 4 shared
    // bytes, entry 2 "B" with 4 trailing blanks left off.
    const uint8_t *leaf = &img.bytes[img.trees[0].root];
    int r = leaf[20], d = leaf[21], b = leaf[23];
    auto info = [&](int i) {
        uint64_t v = 0;
        for (int k = b - 1; k >= 0; --k) v = (v << 8) | leaf[24 + i * b + k];
        return std::make_pair((int)((v >> r) & leaf[18]), (int)((v >> (r + d)) & leaf[19]));
    };
    EXPECT_EQ(std::make_pair(0, 0), info(0));
    EXPECT_EQ(std::make_pair(4, 0), info(1));
    EXPECT_EQ(std::make_pair(0, 4), info(2));
    EXPECT_EQ(0, memcmp(leaf + 512 - 7, "BYAPPLE", 7));

    int32_t h = Open(Put(img));
    // Key type '?': the left-off bytes come back as zero bytes.
    std::vector<KeyRec> want = {{"APPLE", 1}, {"APPLY", 2}, {std::string("B\0\0\0\0", 5), 3}};
    EXPECT_EQ(want, Walk(h, 5));
    ASSERT_EQ(0, CdxSetKeyType(h, 'C'));
    want[2].first = "B    ";
    EXPECT_EQ(want, Walk(h, 5));
    char key[6];
    int32_t rec = 0;
    ASSERT_EQ(0, CdxKeyFirst(h, key, &rec));
    memset(key, 'Z', sizeof key);
    strcpy(key, "B");
    ASSERT_EQ(0, CdxKeySeek(h, key, &rec, 1));
    EXPECT_STREQ("B    ", key);  // zero-terminated after the key length
    EXPECT_EQ(3, rec);
}

TEST_F(CdxSearch, TraversalAndSearchFollowTheSortedKeysInEveryLayout) {
    CdxWriterTag def = ManyKeys();
    std::vector<KeyRec> want = Expected(def);
    for (Layout layout : {kStandard, kCompact, kCompound}) {
        SCOPED_TRACE(kLayoutNames[layout]);
        int32_t tag = Make(layout, def, std::string("many") + std::to_string(layout) + ".idx");
        ASSERT_EQ(0, CdxSetKeyType(tag, 'C'));
        int32_t end = 0;
        EXPECT_EQ(want, Walk(tag, 12, &end));
        EXPECT_EQ(kWarnNoMoreKeys, end);
        char key[13];
        int32_t rec = 0;
        // The position stays on the last key; previous walks back.
        EXPECT_EQ(kWarnNoMoreKeys, CdxKeyNext(tag, key, &rec));
        EXPECT_EQ(want.back(), KeyRec(std::string(key, 12), rec));
        for (size_t i = want.size() - 1; i-- > 0;) {
            ASSERT_EQ(0, CdxKeyPrev(tag, key, &rec)) << i;
            ASSERT_EQ(want[i], KeyRec(std::string(key, 12), rec)) << i;
        }
        EXPECT_EQ(kWarnNoMoreKeys, CdxKeyPrev(tag, key, &rec));
        EXPECT_EQ(want.front(), KeyRec(std::string(key, 12), rec));

        // Every key is found exactly, and of equal keys the first in file order.
        for (size_t i = 0; i < want.size(); ++i) {
            if (i > 0 && want[i].first == want[i - 1].first) continue;
            std::string text = want[i].first;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            memset(key, 0, sizeof key);
            memcpy(key, want[i].first.data(), 12);
            ASSERT_EQ(0, CdxKeySeek(tag, key, &rec, 1)) << text;
            ASSERT_EQ(want[i], KeyRec(std::string(key, 12), rec)) << text;
            // Next goes on from the position the search left.
            if (i + 1 < want.size()) {
                ASSERT_EQ(0, CdxKeyNext(tag, key, &rec));
                ASSERT_EQ(want[i + 1], KeyRec(std::string(key, 12), rec));
            }
        }
        // A text between two keys: mode 3 gives the greater neighbour.
        size_t above = 0;
        while (above < want.size() && want[above].first <= "CUST100Y    ") ++above;
        ASSERT_LT(above, want.size());
        strcpy(key, "CUST100Y");
        ASSERT_EQ(0, CdxKeySeek(tag, key, &rec, 3));
        EXPECT_EQ(want[above], KeyRec(std::string(key, 12), rec));
        strcpy(key, "CUST100Y");
        ASSERT_EQ(kWarnKeyNotFound, CdxKeySeek(tag, key, &rec, 1));
        EXPECT_EQ(want[above - 1], KeyRec(std::string(key, 12), rec));
    }
}

TEST_F(CdxSearch, SearchModesAtAndBetweenKeys) {
    struct Case {
        const char *text;
        int32_t mode, status;
        const char *key;
        int32_t record;
    } cases[] = {
        {"SM", 1, 0, "SMITH", 2},  // only the text's length is compared
        {"SMYTHE", 1, 0, "SMYTHE", 3},
        {"SN", 1, kWarnKeyNotFound, "SMYTHE", 3},  // the smaller neighbour
        {"AA", 1, kWarnNoMoreKeys, "BAKER", 1},    // below every key: the first
        {"ZZ", 1, kWarnKeyNotFound, "WHITE", 4},   // above every key: the last
        {"SN", 3, 0, "WHITE", 4},                  // the greater neighbour
        {"AA", 3, 0, "BAKER", 1},
        {"SMITH", 3, 0, "SMITH", 2},
        {"ZZ", 3, kCdxPastEnd, "WHITE", 4},
    };
    CdxWriterTag def = Names({"BAKER", "SMITH", "SMYTHE", "WHITE"});
    for (Layout layout : {kStandard, kCompact, kCompound}) {
        SCOPED_TRACE(kLayoutNames[layout]);
        int32_t tag = Make(layout, def, std::string("modes") + std::to_string(layout) + ".idx");
        ASSERT_EQ(0, CdxSetKeyType(tag, 'c'));
        for (const Case &c : cases) {
            char key[11];
            memset(key, 'Q', sizeof key);  // nothing after the terminator is read
            memcpy(key, c.text, strlen(c.text) + 1);
            int32_t rec = -1;
            EXPECT_EQ(c.status, CdxKeySeek(tag, key, &rec, c.mode)) << c.text << " mode " << c.mode;
            EXPECT_EQ(std::string(c.key) + std::string(10 - strlen(c.key), ' '), key) << c.text;
            EXPECT_EQ(c.record, rec) << c.text;
            EXPECT_EQ(c.status, EngineGetStatus());
        }
        // Full-length comparison under a key type other than 'C'. Compact
        // leaves then give left-off trailing bytes back as zero bytes.
        ASSERT_EQ(0, CdxSetKeyType(tag, 'N'));
        const char *blanks = "SMITH     ", *zeros = "SMITH\0\0\0\0\0";
        const char *stored = layout == kStandard ? blanks : zeros;
        const char *other = layout == kStandard ? zeros : blanks;
        char key[11];
        int32_t rec = 0;
        memcpy(key, stored, 10);
        EXPECT_EQ(0, CdxKeySeek(tag, key, &rec, 1));
        EXPECT_EQ(2, rec);
        memcpy(key, other, 10);
        EXPECT_EQ(kWarnKeyNotFound, CdxKeySeek(tag, key, &rec, 1));
        EXPECT_EQ(layout == kStandard ? 1 : 2, rec);
    }
}

TEST_F(CdxSearch, EmptyIndexGivesFileEmptyEverywhere) {
    CdxWriterTag def = Names({});
    for (Layout layout : {kStandard, kCompact, kCompound}) {
        SCOPED_TRACE(kLayoutNames[layout]);
        int32_t tag = Make(layout, def, std::string("empty") + std::to_string(layout) + ".idx");
        char key[11] = "A";
        int32_t rec = 0;
        EXPECT_EQ(kWarnEmpty, CdxKeySeek(tag, key, &rec, 1));
        EXPECT_EQ(kWarnEmpty, CdxKeySeek(tag, key, &rec, 3));
        EXPECT_EQ(kWarnEmpty, CdxKeyFirst(tag, key, &rec));
        EXPECT_EQ(kWarnEmpty, CdxKeyNext(tag, key, &rec));
        EXPECT_EQ(kWarnEmpty, CdxKeyPrev(tag, key, &rec));
    }
}

TEST_F(CdxSearch, DescendingTagRunsFromTheHighestKey) {
    CdxWriterTag def;
    def.name = "AMOUNT";
    def.expression = "amount";
    def.key_length = 8;
    def.pad = '\0';
    def.descending = true;
    double values[] = {20, -2.5, 30, 10, 0};
    uint32_t rec = 1;
    for (double v : values) {
        uint8_t k[8];
        ASSERT_EQ(0, CdxKeyFromNumber(k, v));
        def.keys.push_back(CdxKey{std::string((char *)k, 8), rec++});
    }
    def.keys_per_leaf = 2;
    int32_t tag = Make(kCompound, def, "desc.cdx");
    ASSERT_EQ(0, CdxSetKeyType(tag, 'N'));
    std::vector<int32_t> order;
    for (const KeyRec &kr : Walk(tag, 8)) order.push_back(kr.second);
    EXPECT_EQ((std::vector<int32_t>{3, 1, 4, 5, 2}), order);  // 30 20 10 0 -2.5

    char key[9];
    int32_t r = 0;
    EXPECT_EQ(kWarnNoMoreKeys, CdxKeyNext(tag, key, &r));
    EXPECT_EQ(2, r);
    EXPECT_EQ(0, CdxKeyPrev(tag, key, &r));
    EXPECT_EQ(5, r);
    ASSERT_EQ(0, CdxKeyFirst(tag, key, &r));
    EXPECT_EQ(kWarnNoMoreKeys, CdxKeyPrev(tag, key, &r));
    EXPECT_EQ(3, r);
    // The file keeps keys ascending: mode 3 gives the first key not below.
    ASSERT_EQ(0, CdxKeyFromNumber((uint8_t *)key, 25));
    EXPECT_EQ(0, CdxKeySeek(tag, key, &r, 3));
    EXPECT_EQ(3, r);
    // Next without a position starts at the tag's first key.
    int32_t again = -1;
    EXPECT_EQ(kErrTagInUse, CdxTagOpen(&again, tag & 0xFFFF, "amount"));
    ASSERT_EQ(0, CdxTagClose(tag));
    tag = OpenTag(tag & 0xFFFF, "AMOUNT");
    EXPECT_EQ(0, CdxKeyNext(tag, key, &r));
    EXPECT_EQ(3, r);
}

TEST_F(CdxSearch, KeyTypesAndTheirPadBytes) {
    int32_t h = Open(Put(WriteCompactIdx(Names({"A"}))));
    CdxFile *f = (CdxFile *)EngineSlotRecord(h, kSlotCdx);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ('?', f->tags[0]->key_type);
    struct Case {
        int32_t type, status, stored;
        uint8_t pad;
    } cases[] = {
        {'c', 0, 'C', ' '}, {'D', 0, 'D', 0},         {'l', 0, 'L', 0},       {'N', 0, 'N', 0},       {1, 0, 1, 0},
        {6, 0, 6, 0},       {'F', kErrKeyType, 6, 0}, {0, kErrKeyType, 6, 0}, {7, kErrKeyType, 6, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, CdxSetKeyType(h, c.type)) << c.type;
        EXPECT_EQ(c.stored, f->tags[0]->key_type) << c.type;
        EXPECT_EQ(c.pad, f->tags[0]->pad_byte) << c.type;
    }
    EngineSetStatus(0);
}

TEST_F(CdxSearch, FourPageBuffersServeADeepTreeAndTagsShareTheCache) {
    CacheBudgetScope none(0);  // the buffers the family sets and no more
    CdxWriterTag a = ManyKeys(), b = ManyKeys();
    b.name = "OTHER";
    int32_t h = Open(Put(WriteCdx({a, b})));
    int32_t count = 3;
    EXPECT_EQ(kErrInvalidCommand, CdxSetBuffers(h, &count, 0));
    EXPECT_EQ(kErrInvalidCommand, CdxSetBuffers(h, &count, 2));
    ASSERT_EQ(0, CdxSetBuffers(h, &count, 1));
    EXPECT_EQ(10, count);
    int32_t ta = OpenTag(h, "CUST"), tb = OpenTag(h, "OTHER");
    ASSERT_EQ(0, CdxSetKeyType(ta, 'C'));
    ASSERT_EQ(0, CdxSetKeyType(tb, 'C'));
    CdxFile *f = (CdxFile *)EngineSlotRecord(h, kSlotCdx);
    std::vector<KeyRec> want = Expected(a);
    EXPECT_EQ(want, Walk(ta, 12));
    EXPECT_EQ(10, f->cache.loaded_count);
    count = 4;
    ASSERT_EQ(0, IdxSetBuffers(h, &count, 0));
    ASSERT_EQ(0, CdxSetBuffers(h, &count, 1));
    EXPECT_EQ(4, count);
    EXPECT_EQ(4, f->cache.buffer_count);
    EXPECT_EQ(4, f->cache.loaded_count);
    for (uint32_t i = 4; i < f->cache.capacity; ++i) EXPECT_EQ(nullptr, f->cache.entries[i].buffer);
    // Two positions kept at once through four buffers.
    char ka[13], kb[13];
    int32_t ra = 0, rb = 0;
    ASSERT_EQ(0, CdxKeyFirst(ta, ka, &ra));
    ASSERT_EQ(0, CdxKeyFirst(tb, kb, &rb));
    for (size_t i = 1; i < want.size(); ++i) {
        ASSERT_EQ(0, CdxKeyNext(ta, ka, &ra));
        ASSERT_EQ(0, CdxKeyNext(tb, kb, &rb));
        ASSERT_EQ(want[i], KeyRec(std::string(ka, 12), ra));
        ASSERT_EQ(want[i], KeyRec(std::string(kb, 12), rb));
    }
    // Releasing a tag gives its pages back.
    int before = f->cache.loaded_count;
    int owned = 0;
    for (uint32_t i = 0; i < f->cache.allocated; ++i)
        owned += f->cache.entries[i].in_use && f->cache.entries[i].owner == (tb >> 16);
    ASSERT_EQ(0, CdxTagClose(tb));
    EXPECT_EQ(before - owned, f->cache.loaded_count);
    for (uint32_t i = 0; i < f->cache.allocated; ++i)
        EXPECT_TRUE(!f->cache.entries[i].in_use || f->cache.entries[i].owner != (tb >> 16)) << i;
    count = 16;
    ASSERT_EQ(0, CdxSetBuffers(h, &count, 0));
    EXPECT_EQ(16, f->cache.buffer_count);
    EXPECT_EQ(want, Walk(ta, 12));
}

TEST_F(CdxSearch, SharedFilesReReadTheRootBeforeEachSearch) {
    CdxWriterTag def = Names({"OLD"});
    CdxImage img = WriteCompactIdx(def);
    std::string path = Put(img, "grow.idx");
    // Another program appends a new root leaf and points the header at it.
    CdxImage newer = img;
    newer.bytes.resize(img.bytes.size() + 512);
    memcpy(&newer.bytes[img.bytes.size()], &img.bytes[img.trees[0].root], 512);
    uint32_t new_root = (uint32_t)img.bytes.size();
    memcpy(&newer.bytes[new_root + 512 - 3], "NEW", 3);
    PutLE32(newer.bytes, 0, new_root);

    int32_t shared = Open(path);
    char key[11];
    int32_t rec = 0;
    ASSERT_EQ(0, CdxSetKeyType(shared, 'C'));
    ASSERT_EQ(0, CdxKeyFirst(shared, key, &rec));
    EXPECT_STREQ("OLD       ", key);
    WriteBytes(path, newer.bytes);
    ASSERT_EQ(0, CdxKeyFirst(shared, key, &rec));
    EXPECT_STREQ("NEW       ", key);
}

TEST_F(CdxSearch, AFailedPageReadLeavesNoStalePageInTheCache) {
    CdxWriterTag def = Names({"A", "B", "C", "D", "E", "F", "G", "H"});
    def.keys_per_leaf = 1;
    CdxImage img = WriteStandardIdx(def);
    // The last child lies past the real end of the file, which stops 100
    // bytes into it; those bytes look like a leaf of its own.
    uint32_t cut = (uint32_t)img.bytes.size();
    img.bytes.resize(cut + 100, 0);
    PutLE16(img.bytes, cut, 3);
    PutLE16(img.bytes, cut + 2, 1);
    memcpy(&img.bytes[cut + 12], "ZZZZZZZZZZ", 10);
    PutLE32(img.bytes, 8, cut + 512);
    PutBE32(img.bytes, img.trees[0].root + 12 + 7 * 14 + 10, cut);
    int32_t h = -1;
    ASSERT_EQ(kWarnFileLength, IdxOpen(&h, Put(img, "short.idx").c_str(), 0x500));
    int32_t count = 4;
    ASSERT_EQ(0, IdxSetBuffers(h, &count, 0));
    ASSERT_EQ(0, CdxSetKeyType(h, 'C'));
    char key[11];
    int32_t rec = 0;
    ASSERT_EQ(0, CdxKeyFirst(h, key, &rec));
    for (int i = 1; i < 7; ++i) ASSERT_EQ(0, CdxKeyNext(h, key, &rec));
    EXPECT_STREQ("G         ", key);
    EXPECT_EQ(kErrFileRead, CdxKeyNext(h, key, &rec));
    // The buffer that took the short read held E's leaf.
    strcpy(key, "E");
    EXPECT_EQ(0, CdxKeySeek(h, key, &rec, 1));
    EXPECT_STREQ("E         ", key);
    EXPECT_EQ(5, rec);
    EngineSetStatus(0);
}

/* The entries of a compact leaf are decoded once per read of its page: a leaf
 * that another program rewrote is seen only after the page cache has dropped
 * the page and read it again, and from then on in both directions. */
TEST_F(CdxSearch, ARewrittenLeafIsSeenOnceItsPageIsReadAgain) {
    CacheBudgetScope none(0);  // four buffers: the other tag's walk pushes pages out
    auto tag = [](const char *name, char letter) {
        CdxWriterTag t;
        t.name = t.expression = name;
        t.key_length = 6;
        for (uint32_t i = 0; i < 40; ++i) {
            char buf[8];
            snprintf(buf, sizeof buf, "%c%03u", letter, i);
            t.keys.push_back(CdxKey{buf, i + 1});
        }
        t.keys_per_leaf = 8;
        t.keys_per_inner = 3;
        return t;
    };
    CdxImage before = WriteCdx({tag("A", 'K'), tag("B", 'K')});
    CdxImage after = WriteCdx({tag("A", 'Q'), tag("B", 'K')});
    ASSERT_EQ(before.bytes.size(), after.bytes.size());
    ASSERT_EQ(before.trees[1].leaves, after.trees[1].leaves);
    std::string path = Put(before);
    int32_t h = Open(path);
    int32_t count = 4;
    ASSERT_EQ(0, CdxSetBuffers(h, &count, 0));
    int32_t ta = OpenTag(h, "A"), tb = OpenTag(h, "B");
    ASSERT_EQ(0, CdxSetKeyType(ta, 'C'));
    char key[8];
    int32_t rec = 0;
    ASSERT_EQ(0, CdxKeyFirst(ta, key, &rec));
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(0, CdxKeyNext(ta, key, &rec));
    EXPECT_STREQ("K003  ", key);

    WriteBytes(path, after.bytes);
    // The leaf stays in the cache as it was read.
    ASSERT_EQ(0, CdxKeyNext(ta, key, &rec));
    EXPECT_STREQ("K004  ", key);
    ASSERT_EQ(0, CdxKeyPrev(ta, key, &rec));
    EXPECT_STREQ("K003  ", key);

    // Walking the other tag through four buffers pushes A's pages out.
    EXPECT_EQ(40u, Walk(tb, 6).size());
    CdxFile *f = (CdxFile *)EngineSlotRecord(h, kSlotCdx);
    for (uint32_t i = 0; i < f->cache.allocated; ++i)
        ASSERT_TRUE(!f->cache.entries[i].in_use || f->cache.entries[i].offset != after.trees[1].leaves[0]) << i;
    ASSERT_EQ(0, CdxKeyNext(ta, key, &rec));
    EXPECT_STREQ("Q004  ", key);
    EXPECT_EQ(5, rec);
    for (int i = 3; i >= 0; --i) {
        ASSERT_EQ(0, CdxKeyPrev(ta, key, &rec));
        EXPECT_EQ("Q00" + std::to_string(i) + "  ", std::string(key)) << i;
    }
    // Forward across the leaf ends, then back over them.
    for (int i = 1; i < 40; ++i) ASSERT_EQ(0, CdxKeyNext(ta, key, &rec));
    EXPECT_STREQ("Q039  ", key);
    for (int i = 38; i >= 0; --i) {
        ASSERT_EQ(0, CdxKeyPrev(ta, key, &rec));
        ASSERT_EQ(i + 1, rec);
    }
}


/* Keys of every short length: the bytes shared with the key before, the
 * stored bytes and the left-off pad come back right in both directions and
 * through searches, also where a key is shorter than four bytes. */
TEST_F(CdxSearch, CompactLeavesOfShortKeysDecodeInBothDirections) {
    for (int length : {1, 2, 3, 4, 5, 9}) {
        SCOPED_TRACE(length);
        CdxWriterTag t;
        t.key_length = length;
        for (uint32_t i = 0; i < 60; ++i) {
            std::string k;
            for (uint32_t v = i * 7 % 60; (int)k.size() < length; v /= 3) k += (char)('A' + v % 3);
            if (i % 4 == 0) k.resize((size_t)(length + 1) / 2);  // trailing blanks left off
            t.keys.push_back(CdxKey{k, i + 1});
        }
        t.keys_per_leaf = 9;
        int32_t h = Open(Put(WriteCompactIdx(t), "short" + std::to_string(length) + ".idx"));
        ASSERT_EQ(0, CdxSetKeyType(h, 'C'));
        std::vector<KeyRec> want = Expected(t);
        EXPECT_EQ(want, Walk(h, length));
        char key[16];
        int32_t rec = 0;
        for (size_t i = want.size() - 1; i-- > 0;) {
            ASSERT_EQ(0, CdxKeyPrev(h, key, &rec)) << i;
            ASSERT_EQ(want[i], KeyRec(std::string(key, (size_t)length), rec)) << i;
        }
        for (size_t i = 0; i < want.size(); i += 5) {
            memset(key, 0, sizeof key);
            memcpy(key, want[i].first.data(), (size_t)length);
            ASSERT_EQ(0, CdxKeySeek(h, key, &rec, 3)) << i;
            EXPECT_EQ(want[i].first, std::string(key, (size_t)length)) << i;
        }
    }
}
