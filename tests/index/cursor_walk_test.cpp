/* Walks in index order over every index kind follow the order the file
 * holds its keys in: trees written by a program that sorts with a
 * collation (case-insensitive, accents folded) are walked whole both ways,
 * and keys another program appends to the last leaf, which changes no
 * header value, are seen by a walk standing there. The files are written
 * by the project's writers with the keys in the order given. */
#include "cdx.h"
#include "cdx_writer.h"
#include "engine.h"
#include "mdx.h"
#include "mdx_writer.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "support.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

const int kKeyLength = 12;

typedef std::vector<std::pair<std::string, uint32_t>> KeyList;

/* Keys as a writer sorting case-insensitively, with accents folded, orders
 * them (Latin-1 bytes): byte order puts lower case after upper case and
 * the accented letters after every ASCII letter. */
KeyList CollatedKeys() {
    const char *texts[] = {
        "Aachen",
        "anchorage",
        "\xC5rhus",
        "Barcelona",
        "barquisimeto",
        "Bergamo",
        "berlin",
        "Bern",
        "Br\xE4"
        "cke",
        "Brandenburg",
        "Dickens",
        "DiFrancesco",
        "dixon",
        "\xC9"
        "cole",
        "Eden",
        "Graz",
        "graz",
        "Lyon",
        "Madrid",
        "M\xE9xico",
        "Montr\xE9"
        "al",
        "m\xFCnchen",
        "Nantes",
        "\xD6rebro",
        "Oslo",
        "Paris",
        "Zaragoza",
        "Z\xFCrich",
    };
    KeyList out;
    uint32_t record = 0;
    for (const char *t : texts) {
        std::string k = t;
        k.resize(kKeyLength, ' ');
        record = record * 7 % 31 + 3;  // records in no particular order
        out.push_back({k, record});
    }
    return out;
}

typedef std::function<int32_t(int32_t, char *, int32_t *)> StepOp;

/* A written index, where the key count of its last leaf lies, and, for
 * the dBASE layouts (whose leaves end where an entry's pointer is 0), the
 * size of an entry there. */
struct Image {
    Bytes bytes;
    size_t last_leaf_count;
    size_t entry_size = 0;
};

/* The index as it was before the last key was added to its last leaf. */
Bytes WithoutLastKey(const Image &i) {
    Bytes b = i.bytes;
    const uint16_t count = GetLE16(&b[i.last_leaf_count]);
    PutLE16(b, i.last_leaf_count, (uint16_t)(count - 1));
    if (i.entry_size) {
        // dBASE leaves: the entry after the last key is blank.
        const size_t start = i.last_leaf_count + (i.entry_size == kKeyLength + 8u ? 4 : 8);
        memset(&b[start + (count - 1) * i.entry_size], 0, i.entry_size);
    }
    return b;
}

/* The last leaf of an NTX: from the root down the rightmost children. */
size_t NtxLastLeaf(const Bytes &b) {
    uint32_t page = GetLE32(&b[4]);
    for (int guard = 0; guard < 16; ++guard) {
        const uint16_t count = GetLE16(&b[page]);
        const uint16_t entry = GetLE16(&b[page + 2 + 2 * count]);
        const uint32_t child = GetLE32(&b[page + entry]);
        if (child == 0) break;
        page = child;
    }
    return page;
}

struct Kind {
    const char *name;
    const char *file;
    /* The index of keys in file order (for descending dBASE and Clipper
     * files, the reading order; FoxPro files keep it ascending). */
    std::function<Image(const KeyList &, bool descending)> write;
    std::function<int32_t(const std::string &, int32_t *file)> open;  // gives the tag handle
    StepOp first, next, prev;
    std::function<int32_t(int32_t)> close;
    bool reads_descending_backwards;  // FoxPro
};

std::vector<DbaseIndexEntry> Dbase(const KeyList &keys) {
    std::vector<DbaseIndexEntry> out;
    for (const auto &k : keys) out.push_back({DbaseCharKey(k.first, kKeyLength), k.second});
    return out;
}

CdxWriterTag Fox(const KeyList &keys, bool descending) {
    CdxWriterTag t;
    t.name = "K";
    t.expression = "UPPER(K)";
    t.key_length = kKeyLength;
    t.descending = descending;
    t.in_given_order = true;
    for (const auto &k : keys) t.keys.push_back({k.first, k.second});
    t.keys_per_leaf = 4;
    t.keys_per_inner = 3;
    return t;
}

Image Fox(const CdxImage &i, size_t tree) { return Image{i.bytes, i.trees[tree].leaves.back() + 2}; }

std::vector<Kind> Kinds() {
    auto fox_open = [](bool cdx) {
        return [cdx](const std::string &p, int32_t *f) {
            EXPECT_EQ(0, CdxOpen(f, p.c_str(), 1280));
            int32_t tag = *f;
            if (cdx) {
                EXPECT_EQ(0, CdxTagOpen(&tag, *f, "K"));
            }
            EXPECT_EQ(0, CdxSetKeyType(tag, 'C'));
            return tag;
        };
    };
    return {
        {"NDX", "t.ndx",
         [](const KeyList &keys, bool) {
             NdxContents c;
             c.key_length = kKeyLength;
             c.fill = 4;
             c.entries = Dbase(keys);
             DbaseIndexImage i = BuildNdx(c);
             return Image{i.bytes, (size_t)i.leaf_pages[0].back() * 512, kKeyLength + 8u};
         },
         [](const std::string &p, int32_t *f) {
             EXPECT_EQ(0, NdxOpen(f, p.c_str(), 1280));
             return *f;
         },
         MdxKeyFirst, MdxKeyNext, MdxKeyPrev, MdxClose, false},
        {"MDX", "t.mdx",
         [](const KeyList &keys, bool descending) {
             MdxContents c;
             c.page_units = 1;
             MdxTagContents t;
             t.name = "K";
             t.key_length = kKeyLength;
             t.fill = 4;
             if (descending) t.switches |= 0x08;
             t.entries = Dbase(keys);
             c.tags.push_back(t);
             DbaseIndexImage i = BuildMdx(c);
             return Image{i.bytes, (size_t)i.leaf_pages[0].back() * 512, kKeyLength + 4u};
         },
         [](const std::string &p, int32_t *f) {
             EXPECT_EQ(0, MdxOpen(f, p.c_str(), 1280));
             int32_t tag = -1;
             EXPECT_EQ(0, MdxTagOpen(&tag, *f, "K"));
             return tag;
         },
         MdxKeyFirst, MdxKeyNext, MdxKeyPrev, MdxClose, false},
        {"NTX", "t.ntx",
         [](const KeyList &keys, bool descending) {
             NtxHeaderFields h;
             h.key_size = kKeyLength;
             h.descending = descending;
             std::vector<NtxKey> list;
             for (const auto &k : keys) list.push_back({k.first, k.second});
             Bytes b = NtxWriteKeys(h, list, 4);
             return Image{b, NtxLastLeaf(b)};
         },
         [](const std::string &p, int32_t *f) {
             EXPECT_EQ(0, NtxOpen(f, p.c_str(), 1280));
             return *f;
         },
         NtxKeyFirst, NtxKeyNext, NtxKeyPrev, NtxClose, false},
        {"standard IDX", "t.idx",
         [](const KeyList &keys, bool) { return Fox(WriteStandardIdx(Fox(keys, false)), 0); }, fox_open(false),
         CdxKeyFirst, CdxKeyNext, CdxKeyPrev, CdxClose, true},
        {"compact IDX", "t.idx",
         [](const KeyList &keys, bool descending) { return Fox(WriteCompactIdx(Fox(keys, descending)), 0); },
         fox_open(false), CdxKeyFirst, CdxKeyNext, CdxKeyPrev, CdxClose, true},
        {"CDX", "t.cdx",
         [](const KeyList &keys, bool descending) { return Fox(WriteCdx({Fox(keys, descending)}), 1); },
         fox_open(true), CdxKeyFirst, CdxKeyNext, CdxKeyPrev, CdxClose, true},
    };
}

/* Every key from the start (first, or a previous step from no position)
 * to the end, and the status that ended the walk. */
KeyList WalkAll(const Kind &k, int32_t h, bool backward, int32_t *end) {
    KeyList out;
    char key[kKeyLength + 1];
    int32_t rec = 0;
    int32_t s = backward ? k.prev(h, key, &rec) : k.first(h, key, &rec);
    for (int guard = 0; s == 0 && guard < 1000; ++guard) {
        out.push_back({std::string(key, kKeyLength), (uint32_t)rec});
        s = backward ? k.prev(h, key, &rec) : k.next(h, key, &rec);
    }
    *end = s;
    return out;
}

class IndexOrderWalk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }
    ScratchDir dir_;
};

}  // namespace

TEST_F(IndexOrderWalk, KeysInACollationsOrderAreWalkedWholeBothWays) {
    const KeyList collated = CollatedKeys();
    KeyList reversed(collated.rbegin(), collated.rend());
    for (const Kind &k : Kinds()) {
        for (bool descending : {false, true}) {
            // Descending: dBASE and Clipper files hold the keys in reading
            // order, FoxPro files ascending and read them backwards.
            if (descending && (std::string(k.name) == "NDX" || std::string(k.name) == "standard IDX")) continue;
            const std::string what = std::string(k.name) + (descending ? ", descending" : "");
            const KeyList &in_file = descending && !k.reads_descending_backwards ? reversed : collated;
            const KeyList &reading = descending ? reversed : collated;
            const std::string path = dir_.File(k.file);
            WriteBytes(path, k.write(in_file, descending).bytes);
            for (bool backward : {false, true}) {
                int32_t file = -1;
                int32_t h = k.open(path, &file);
                int32_t end = 0;
                KeyList walked = WalkAll(k, h, backward, &end);
                EXPECT_EQ(kWarnNoMoreKeys, end) << what << (backward ? " backward" : " forward");
                EXPECT_EQ(backward ? KeyList(reading.rbegin(), reading.rend()) : reading, walked)
                    << what << (backward ? " backward" : " forward");
                EXPECT_EQ(0, k.close(file)) << what;
            }
        }
    }
}

TEST_F(IndexOrderWalk, KeysAppendedToTheLastLeafAreSeenByAWalkStandingThere) {
    // Another program adds a key after the last one into the last leaf
    // (the file before it is the file after it with one key less in that
    // leaf): the file keeps its size, and no header value the refresh
    // compares changes (the Clipper version counter included).
    const KeyList all = CollatedKeys();
    const size_t count = 9;
    const KeyList after(all.begin(), all.begin() + count + 1);
    for (const Kind &k : Kinds()) {
        // The walk has reported the end, or stands on the last key.
        for (bool at_end : {true, false}) {
            const std::string what = std::string(k.name) + (at_end ? ", after the end" : ", on the last key");
            const std::string path = dir_.File(k.file);
            const Image grown = k.write(after, false);
            const Bytes &new_file = grown.bytes;
            ASSERT_GE(GetLE16(&new_file[grown.last_leaf_count]), 2) << what;
            const Bytes old_file = WithoutLastKey(grown);
            WriteBytes(path, old_file);
            int32_t file = -1;
            int32_t h = k.open(path, &file);
            char key[kKeyLength + 1];
            int32_t rec = 0;
            ASSERT_EQ(0, k.first(h, key, &rec)) << what;
            for (size_t i = 1; i < count; ++i) ASSERT_EQ(0, k.next(h, key, &rec)) << what;
            if (at_end) {
                EXPECT_EQ(kWarnNoMoreKeys, k.next(h, key, &rec)) << what;
            }
            WriteBytes(path, new_file);
            EXPECT_EQ(0, k.next(h, key, &rec)) << what;
            EXPECT_EQ(after.back(), std::make_pair(std::string(key, kKeyLength), (uint32_t)rec)) << what;
            EXPECT_EQ(kWarnNoMoreKeys, k.next(h, key, &rec)) << what;
            EXPECT_EQ(0, k.close(file)) << what;
        }
    }
}
