/* NTX key search and traversal: walks through branch keys in both
 * directions, exact and position searches checked against the sorted key
 * list, descending files, byte keys, and damaged trees that must be refused
 * instead of walked. */
#include "ntx_test_util.h"

#include <stdio.h>
#include <string.h>

using namespace xbtest;

namespace {

typedef NtxFixture NtxSearch;

/* Keys K000 ... in steps of two (so that odd numbers fall between keys),
 * every fifth one twice with two record numbers. */
std::vector<NtxKey> SampleKeys(int count) {
    std::vector<NtxKey> keys;
    uint32_t rec = 1;
    for (int i = 0; i < count; ++i) {
        char text[16];
        snprintf(text, sizeof text, "K%03d", 2 * i + 2);
        keys.push_back({text, rec++});
        if (i % 5 == 0) keys.push_back({text, rec++});
    }
    return keys;
}

struct Found {
    int32_t status;
    std::string key;
    int32_t record;
};

Found Seek(int32_t h, const std::string &text, int32_t mode, int key_size) {
    std::vector<char> buffer((size_t)key_size + 1, '\0');
    memcpy(buffer.data(), text.data(), text.size() < (size_t)key_size ? text.size() : (size_t)key_size);
    int32_t rec = -7;
    int32_t s = NtxKeySeek(h, buffer.data(), &rec, mode);
    return {s, buffer.data(), rec};
}

/* What a search must give, from the list of keys in index order. */
Found Model(const KeyList &list, const std::string &search, int32_t mode, bool descending) {
    size_t len = search.size();
    auto cmp = [&](const std::string &key) {
        int c = memcmp(search.data(), key.data(), len);
        return descending ? -c : c;
    };
    size_t i = 0;
    while (i < list.size() && cmp(list[i].first) > 0) ++i;
    if (i == list.size()) return {mode == 1 ? kWarnKeyNotFound : 100, list.back().first, list.back().second};
    if (cmp(list[i].first) == 0) return {0, list[i].first, list[i].second};
    if (mode == 3 || descending) return {kWarnKeyNotFound, list[i].first, list[i].second};
    if (i == 0) return {kWarnNoMoreKeys, list[0].first, list[0].second};
    return {kWarnKeyNotFound, list[i - 1].first, list[i - 1].second};
}

struct Shape {
    const char *name;
    int count;     // distinct keys before duplicates
    int per_page;  // keys per page
    bool descending;
    int levels;
};

const Shape kShapes[] = {
    {"one page", 6, 0, false, 1},
    {"two levels", 15, 4, false, 2},
    {"three levels", 50, 4, false, 3},
    {"four levels", 60, 2, false, 4},
    {"descending, three levels", 50, 4, true, 3},
};

}  // namespace

TEST_F(NtxSearch, WalksEveryShapeInKeyOrderBothWays) {
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        std::vector<NtxKey> keys = SampleKeys(shape.count);
        if (shape.descending) std::reverse(keys.begin(), keys.end());
        ASSERT_EQ(shape.levels, NtxTreeLevels(keys.size(), shape.per_page ? shape.per_page : NtxMaxKeys(10)));
        NtxHeaderFields fields;
        fields.descending = shape.descending;
        int32_t h = OpenBytes(NtxWriteKeys(fields, keys, shape.per_page));
        KeyList expected = Expected(keys, fields.key_size);
        int32_t end = 0;
        EXPECT_EQ(expected, WalkForward(h, &end));
        EXPECT_EQ(kWarnNoMoreKeys, end);
        EXPECT_EQ(expected, WalkBackward(path_, &end));
        EXPECT_EQ(kWarnNoMoreKeys, end);
        EXPECT_EQ(0, NtxClose(h));
    }
}

TEST_F(NtxSearch, SearchesAgreeWithTheSortedKeyList) {
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        std::vector<NtxKey> keys = SampleKeys(shape.count);
        if (shape.descending) std::reverse(keys.begin(), keys.end());
        NtxHeaderFields fields;
        fields.descending = shape.descending;
        int32_t h = OpenBytes(NtxWriteKeys(fields, keys, shape.per_page));
        KeyList list = Expected(keys, fields.key_size);
        std::vector<std::string> probes = {"", "A", "K", "K0", "K1", "Z", "K9999"};
        for (int n = 0; n <= 2 * shape.count + 3; ++n) {
            char text[16];
            snprintf(text, sizeof text, "K%03d", n);
            probes.push_back(text);
        }
        for (const std::string &probe : probes) {
            for (int32_t mode : {1, 3}) {
                SCOPED_TRACE("search '" + probe + "' mode " + std::to_string(mode));
                Found want = Model(list, probe, mode, shape.descending);
                Found got = Seek(h, probe, mode, fields.key_size);
                if (mode == 3 && want.status == 0) {
                    // An equal key may be met in a branch page first.
                    EXPECT_EQ(0, got.status);
                    EXPECT_EQ(0, memcmp(probe.data(), got.key.data(), probe.size())) << got.key;
                } else if (mode == 1) {
                    EXPECT_EQ(want.key, got.key);
                    EXPECT_EQ(want.status, got.status);
                    EXPECT_EQ(want.record, got.record);
                } else if (want.status == kWarnKeyNotFound) {
                    // Between keys of one leaf 0, before a branch key 204:
                    // either way on the first key after the search key.
                    EXPECT_EQ(want.key, got.key);
                    EXPECT_EQ(want.record, got.record);
                    EXPECT_TRUE(got.status == 0 || got.status == kWarnKeyNotFound) << got.status;
                } else {
                    EXPECT_EQ(want.key, got.key);
                    EXPECT_EQ(want.status, got.status);
                }
                // The position is where the search left it: next goes on
                // from the key returned.
                if (got.status >= 0 && got.status != kNtxPastEnd) {
                    char key[32];
                    int32_t rec = 0;
                    int32_t s = NtxKeyNext(h, key, &rec);
                    size_t at = 0;
                    while (at < list.size() && !(list[at].first == got.key && list[at].second == got.record)) ++at;
                    ASSERT_LT(at, list.size());
                    if (at + 1 < list.size()) {
                        EXPECT_EQ(0, s);
                        EXPECT_EQ(list[at + 1].first, key);
                        EXPECT_EQ(list[at + 1].second, rec);
                    } else {
                        EXPECT_EQ(kWarnNoMoreKeys, s);
                    }
                }
            }
        }
        EXPECT_EQ(0, NtxClose(h));
    }
}

/* The two-level tree of the letters: a root holding M between the leaves
 * A ... K and N ... Z. */
Bytes LetterTree(int key_size = 10) {
    NtxPageLayout left, right, root;
    for (char c = 'A'; c <= 'K'; ++c) left.entries.push_back({0, (uint32_t)(c - 'A' + 1), std::string(1, c)});
    for (char c = 'N'; c <= 'Z'; ++c) right.entries.push_back({0, (uint32_t)(c - 'A' + 1), std::string(1, c)});
    root.entries.push_back({2, 13, "M"});
    root.right_child = 3;
    NtxHeaderFields fields;
    fields.key_size = key_size;
    return NtxWritePages(fields, {root, left, right}, 1);
}

TEST_F(NtxSearch, StepsThroughTheBranchKeyBetweenTwoLeaves) {
    int32_t h = OpenBytes(LetterTree());
    char key[16];
    int32_t rec = 0;
    struct Step {
        const char *from;
        bool next;
        const char *to;
    } steps[] = {{"K", true, "M"}, {"M", true, "N"}, {"N", false, "M"}, {"M", false, "K"}};
    for (const Step &step : steps) {
        Found at = Seek(h, step.from, 1, 10);
        ASSERT_EQ(0, at.status) << step.from;
        int32_t s = step.next ? NtxKeyNext(h, key, &rec) : NtxKeyPrev(h, key, &rec);
        EXPECT_EQ(0, s) << step.from;
        EXPECT_EQ(std::string(step.to) + std::string(9, ' '), key) << step.from << (step.next ? " next" : " prev");
        EXPECT_EQ(step.to[0] - 'A' + 1, rec);
    }
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxSearch, PositionSearchBeforeABranchKeyAndTheEdgesOfTheIndex) {
    int32_t h = OpenBytes(LetterTree());
    struct Case {
        const char *search;
        int32_t mode, status;
        const char *key;
    } cases[] = {
        {"L", 3, kWarnKeyNotFound, "M"},  // after the left leaf's last key, before the branch key
        {"M", 3, 0, "M"},                 // found in the branch page
        {"BB", 3, 0, "C"},                // between two keys of one leaf
        {"ZZ", 3, 100, "Z"},
        {"L", 1, kWarnKeyNotFound, "K"},
        {"M", 1, 0, "M"},
        {"0", 1, kWarnNoMoreKeys, "A"},
        {"ZZ", 1, kWarnKeyNotFound, "Z"},
        {"", 1, 0, "A"},
    };
    for (const Case &c : cases) {
        Found got = Seek(h, c.search, c.mode, 10);
        EXPECT_EQ(c.status, got.status) << c.search << " mode " << c.mode;
        EXPECT_EQ(std::string(c.key) + std::string(9, ' '), got.key) << c.search << " mode " << c.mode;
        EXPECT_EQ(c.key[0] - 'A' + 1, got.record) << c.search;
    }
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxSearch, ExactSearchForAPrefixFindsTheFirstLongerKey) {
    NtxHeaderFields fields;
    int32_t h = OpenBytes(NtxWriteKeys(fields, {{"SMALL", 1}, {"SMITH", 2}, {"SMYTHE", 3}, {"SNOW", 4}}));
    Found got = Seek(h, "SMI", 1, 10);
    EXPECT_EQ(0, got.status);
    EXPECT_EQ("SMITH     ", got.key);
    got = Seek(h, "SMITHS", 1, 10);
    EXPECT_EQ(kWarnKeyNotFound, got.status);
    EXPECT_EQ("SMITH     ", got.key);
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxSearch, EndsOfTheIndexAndStepsWithoutAPosition) {
    int32_t h = OpenBytes(LetterTree());
    char key[16];
    int32_t rec = 0;
    EXPECT_EQ(0, NtxKeyNext(h, key, &rec));  // no position: the first key
    EXPECT_EQ(1, rec);
    EXPECT_EQ(kWarnNoMoreKeys, NtxKeyPrev(h, key, &rec));
    EXPECT_EQ('A', key[0]);
    EXPECT_EQ(1, rec);
    EXPECT_EQ(0, Seek(h, "Z", 1, 10).status);
    EXPECT_EQ(kWarnNoMoreKeys, NtxKeyNext(h, key, &rec));
    EXPECT_EQ('Z', key[0]);
    EXPECT_EQ(kWarnNoMoreKeys, NtxKeyNext(h, key, &rec));
    EXPECT_EQ(26, rec);
    EXPECT_EQ(0, NtxKeyPrev(h, key, &rec));
    EXPECT_EQ('Y', key[0]);
    EXPECT_EQ(0, NtxClose(h));

    h = OpenBytes(LetterTree());
    EXPECT_EQ(0, NtxKeyPrev(h, key, &rec));  // no position: the last key
    EXPECT_EQ('Z', key[0]);
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxSearch, EmptyIndexGives202) {
    int32_t h = OpenBytes(NtxWriteKeys(NtxHeaderFields(), {}));
    char key[16] = "A";
    int32_t rec = 0;
    EXPECT_EQ(kWarnEmpty, NtxKeySeek(h, key, &rec, 1));
    EXPECT_EQ(kWarnEmpty, NtxKeySeek(h, key, &rec, 3));
    EXPECT_EQ(kWarnEmpty, NtxKeyFirst(h, key, &rec));
    EXPECT_EQ(kWarnEmpty, NtxKeyNext(h, key, &rec));
    EXPECT_EQ(kWarnEmpty, NtxKeyPrev(h, key, &rec));
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxSearch, ByteKeysAreSearchedWithTheirZeroBytes) {
    NtxHeaderFields fields;
    fields.key_size = 4;
    fields.key_form = 0x21;
    std::vector<NtxKey> keys = {{std::string("\0\0\0\x20", 4), 1},
                                {std::string("\0\0\0\x41", 4), 2},
                                {std::string("\0\0\x01\x00", 4), 3}};
    int32_t h = OpenBytes(NtxWriteKeys(fields, keys));
    char key[5] = {0, 0, 0, 0x41, 0};
    int32_t rec = 0;
    EXPECT_EQ(0, NtxKeySeek(h, key, &rec, 1));
    EXPECT_EQ(2, rec);
    char between[5] = {0, 0, 0, 0x50, 0};
    EXPECT_EQ(kWarnKeyNotFound, NtxKeySeek(h, between, &rec, 1));
    EXPECT_EQ(2, rec);
    EXPECT_EQ(0, memcmp(between, "\0\0\0\x41\0", 5));
    EXPECT_EQ(0, NtxClose(h));

    // The same file read as text: the search key ends at its first zero
    // byte, so the empty compare length matches the first key.
    fields.key_form = 0;
    h = OpenBytes(NtxWriteKeys(fields, keys));
    char text[5] = {0, 0, 0, 0x41, 0};
    EXPECT_EQ(0, NtxKeySeek(h, text, &rec, 1));
    EXPECT_EQ(1, rec);
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxSearch, DescendingFileFollowsItsOwnOrder) {
    NtxHeaderFields fields;
    fields.descending = true;
    int32_t h = OpenBytes(NtxWriteKeys(fields, {{"30", 1}, {"20", 2}, {"10", 3}}));
    char key[16];
    int32_t rec = 0;
    EXPECT_EQ(0, NtxKeyFirst(h, key, &rec));
    EXPECT_EQ(1, rec);
    EXPECT_EQ(0, NtxKeyNext(h, key, &rec));
    EXPECT_EQ(2, rec);
    Found got = Seek(h, "25", 3, 10);
    EXPECT_EQ(0, got.status);
    EXPECT_EQ(2, got.record);
    got = Seek(h, "25", 1, 10);  // no step back on a descending file
    EXPECT_EQ(kWarnKeyNotFound, got.status);
    EXPECT_EQ(2, got.record);
    got = Seek(h, "05", 1, 10);
    EXPECT_EQ(kWarnKeyNotFound, got.status);
    EXPECT_EQ(3, got.record);
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxSearch, SeesARootWrittenByAnotherProgramAfterOpen) {
    std::vector<NtxKey> keys = SampleKeys(30);
    NtxHeaderFields fields;
    int32_t h = OpenBytes(NtxWriteKeys(fields, {{"OLD", 1}}));
    char key[16];
    int32_t rec = 0;
    ASSERT_EQ(0, NtxKeyFirst(h, key, &rec));  // the old root page is in the cache now
    // Another program rebuilds the index in place, with its root in a new
    // page at the end of a longer file.
    Bytes rebuilt = NtxWriteKeys(fields, keys, 4);
    uint32_t moved = (uint32_t)rebuilt.size();
    rebuilt.insert(rebuilt.end(), rebuilt.begin() + 1024, rebuilt.begin() + 2048);
    for (int i = 0; i < 4; ++i) rebuilt[4 + i] = (uint8_t)(moved >> (8 * i));
    WriteBytes(path_, rebuilt);
    EXPECT_EQ(Expected(keys, 10), WalkForward(h));
    EXPECT_EQ(0, NtxClose(h));
}

/* Damaged trees: every search and step ends with a status, without reading
 * outside a page or going round in circles. */

namespace {

/* A file of the letter tree with the bytes at file offset `at` replaced. */
Bytes Patched(Bytes b, size_t at, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
    return b;
}

/* For key size 10: 50 keys per page, so the offset table ends at 104; an
 * entry is 18 bytes. Page 1 is the root, pages 2 and 3 its leaves. */
const size_t kRoot = 1024, kLeft = 2048;

/* Chain of `levels` pages, each with one key and a left child to the next
 * page, ending in a leaf. */
Bytes Chain(int levels) {
    std::vector<NtxPageLayout> pages;
    for (int i = 0; i < levels; ++i) {
        NtxPageLayout p;
        p.entries.push_back(
            {i + 1 < levels ? (uint32_t)i + 2 : 0, (uint32_t)(levels - i), std::string(1, (char)('Z' - i))});
        pages.push_back(p);
    }
    return NtxWritePages(NtxHeaderFields(), pages, 1);
}

}  // namespace

TEST_F(NtxSearch, DamagedTreesAreRefusedAsCorrupted) {
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t status;
    } cases[] = {
        {"root key count above the maximum keys", Patched(LetterTree(), kRoot, {51, 0}), kErrCorrupted},
        {"leaf key count above the maximum keys", Patched(LetterTree(), kLeft, {0xFF, 0x7F}), kErrCorrupted},
        {"entry offset past the page end", Patched(LetterTree(), kLeft + 2 + 2 * 3, {0xFC, 0x03}), kErrCorrupted},
        {"entry offset inside the offset table", Patched(LetterTree(), kLeft + 2 + 2 * 3, {0x10, 0x00}),
         kErrCorrupted},
        {"negative entry offset", Patched(LetterTree(), kRoot + 2, {0x00, 0x80}), kErrCorrupted},
        {"offset of the child after the last key outside the page", Patched(LetterTree(), kRoot + 4, {0xFF, 0x03}),
         kErrCorrupted},
        // The root's first entry lies at 104; its left child points back at
        // the root itself.
        {"child that is the root", Patched(LetterTree(), kRoot + 104, {0x00, 0x04, 0, 0}), kErrCorrupted},
        // The left leaf's first entry names the root as its child.
        {"leaf entry leading back to the root", Patched(LetterTree(), kLeft + 104, {0x00, 0x04, 0, 0}),
         kErrCorrupted},
        {"tree deeper than any tree of its key size", Chain(8), kErrCorrupted},
        {"empty page below the root", Patched(LetterTree(), kLeft, {0, 0}), kErrCorrupted},
        {"child beyond the end of the file", Patched(LetterTree(), kRoot + 104, {0x00, 0x10, 0, 0}),
         kErrReposition},
        {"child not on a page boundary", Patched(LetterTree(), kRoot + 104, {0x10, 0x08, 0, 0}), kErrReposition},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t h = OpenBytes(c.bytes);
        char key[16];
        int32_t rec = 0;
        // The first key and the key A both lie where the damage is.
        EXPECT_EQ(c.status, NtxKeyFirst(h, key, &rec));
        strcpy(key, "A");
        EXPECT_EQ(c.status, NtxKeySeek(h, key, &rec, 1));
        // Stepping on from whatever position is left ends, in both
        // directions, with no more keys than the file holds.
        for (bool next : {true, false}) {
            int ok = 0, steps = 0;
            int32_t s = 0;
            for (; steps < 100; ++steps) {
                s = next ? NtxKeyNext(h, key, &rec) : NtxKeyPrev(h, key, &rec);
                if (s != 0) break;
                ++ok;
            }
            EXPECT_LT(steps, 100);
            EXPECT_LE(ok, 26);
            EXPECT_TRUE(s == c.status || s == kWarnNoMoreKeys) << s;
        }
        EngineSetStatus(0);
        EXPECT_EQ(0, NtxClose(h));
    }
}

TEST_F(NtxSearch, EachDamageGivesItsStatusOnTheWayThatMeetsIt) {
    char key[16];
    int32_t rec = 0;
    // The left leaf's count is too large: first and a search for A fail,
    // the last key is still found.
    int32_t h = OpenBytes(Patched(LetterTree(), kLeft, {60, 0}));
    EXPECT_EQ(kErrCorrupted, NtxKeyFirst(h, key, &rec));
    strcpy(key, "A");
    EXPECT_EQ(kErrCorrupted, NtxKeySeek(h, key, &rec, 3));
    EngineSetStatus(0);
    h = OpenBytes(Patched(LetterTree(), kLeft, {60, 0}));
    EXPECT_EQ(0, NtxKeyPrev(h, key, &rec));
    EXPECT_EQ(26, rec);
    // The walk back from Z reaches M, then fails on the left leaf.
    int32_t end = 0;
    KeyList back = WalkBackward(path_, &end);
    EXPECT_EQ(kErrCorrupted, end);
    EXPECT_EQ(14u, back.size());  // Z ... M

    // A chain as deep as the path allows is walked; one page more is not.
    EngineSetStatus(0);
    h = OpenBytes(Chain(7));
    KeyList walked = WalkForward(h, &end);
    EXPECT_EQ(kWarnNoMoreKeys, end);
    EXPECT_EQ(7u, walked.size());
    h = OpenBytes(Chain(8));
    EXPECT_EQ(kErrCorrupted, NtxKeyFirst(h, key, &rec));
    strcpy(key, "A");
    EXPECT_EQ(kErrCorrupted, NtxKeySeek(h, key, &rec, 1));
    // Backwards the root's own key comes first, then one page deeper at
    // each step, up to the page the path has no room for.
    EngineSetStatus(0);
    Bytes chain = Chain(8);
    h = OpenBytes(chain);
    back = WalkBackward(path_, &end);
    EXPECT_EQ(kErrCorrupted, end);
    EXPECT_EQ(7u, back.size());
}

TEST_F(NtxSearch, TruncatedAndMutatedFilesEndEveryOperationWithAStatus) {
    std::vector<NtxKey> keys = SampleKeys(50);
    const Bytes good = NtxWriteKeys(NtxHeaderFields(), keys, 4);
    std::vector<Bytes> damaged;
    for (size_t size = 1024 + 512; size < good.size(); size += 1024)
        damaged.push_back(Bytes(good.begin(), good.begin() + size));
    // Bytes of the pages (not the header) overwritten, a few at a time, at
    // places picked by a fixed sequence.
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 300; ++round) {
        Bytes b = good;
        for (int n = 0; n < 1 + round % 4; ++n)
            b[1024 + (next() >> 8) % (b.size() - 1024)] = (uint8_t)(next() >> 16);
        damaged.push_back(b);
    }
    const int32_t allowed[] = {0,   kWarnEmpty,   kWarnNoMoreKeys, kWarnKeyNotFound,
                               100, kErrFileRead, kErrReposition,  kErrCorrupted};
    auto ok = [&](int32_t s) { return std::find(std::begin(allowed), std::end(allowed), s) != std::end(allowed); };
    for (size_t i = 0; i < damaged.size(); ++i) {
        int32_t status = 0;
        int32_t h = OpenBytes(damaged[i], &status);
        ASSERT_TRUE(status == 0 || status == kWarnFileLength) << i;
        char key[16];
        int32_t rec = 0;
        for (const char *probe : {"", "K050", "K051", "Z", "A"}) {
            for (int32_t mode : {1, 3}) {
                strcpy(key, probe);
                EXPECT_TRUE(ok(NtxKeySeek(h, key, &rec, mode))) << i << " " << probe;
            }
        }
        for (bool forward : {true, false}) {
            int32_t s = forward ? NtxKeyFirst(h, key, &rec) : NtxKeyPrev(h, key, &rec);
            int steps = 0;
            while (s == 0 && steps < 10000) {
                s = forward ? NtxKeyNext(h, key, &rec) : NtxKeyPrev(h, key, &rec);
                ++steps;
            }
            EXPECT_TRUE(ok(s)) << i << " " << s;
            EXPECT_LT(steps, 10000) << i;
        }
        EngineSetStatus(0);
        EXPECT_EQ(0, NtxClose(h));
    }
}
