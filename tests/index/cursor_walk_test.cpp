/* Walks in index order over every index kind follow the order the file
 * holds its keys in: trees written by a program that sorts with a
 * collation (case-insensitive, accents folded) are walked whole both ways,
 * and keys another program appends to the last leaf, which changes no
 * header value, are seen by a walk standing there. The files are written
 * by the project's writers with the keys in the order given. */
#include "engine.h"
#include "index_kinds.h"
#include "support.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

const int kKeyLength = 12;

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

/* The layout of the walk's files: four keys a page. */
IndexLayout Layout(bool descending) {
    IndexLayout l = PagesOf(4, kKeyLength);
    l.descending = descending;
    return l;
}

/* The index as it was before the last key was added to its last leaf. */
Bytes WithoutLastKey(const WrittenIndex &i) {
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

class IndexOrderWalk : public IndexKindsTest {};

}  // namespace

TEST_F(IndexOrderWalk, KeysInACollationsOrderAreWalkedWholeBothWays) {
    const KeyList collated = CollatedKeys();
    KeyList reversed(collated.rbegin(), collated.rend());
    for (const IndexKind &k : IndexKinds()) {
        for (bool descending : {false, true}) {
            // Descending: dBASE and Clipper files hold the keys in reading
            // order, FoxPro files ascending and read them backwards.
            if (descending && !k.keeps_descending) continue;
            const std::string what = std::string(k.name) + (descending ? ", descending" : "");
            const KeyList &in_file = descending && !k.reads_descending_backwards ? reversed : collated;
            const KeyList &reading = descending ? reversed : collated;
            const std::string path = dir_.File(k.file);
            WriteBytes(path, k.write(in_file, Layout(descending)).bytes);
            for (bool backward : {false, true}) {
                int32_t file = -1;
                int32_t h = k.open(path, &file);
                int32_t end = 0;
                KeyList walked = WalkAll(k, h, kKeyLength, backward, &end);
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
    for (const IndexKind &k : IndexKinds()) {
        // The walk has reported the end, or stands on the last key.
        for (bool at_end : {true, false}) {
            const std::string what = std::string(k.name) + (at_end ? ", after the end" : ", on the last key");
            const std::string path = dir_.File(k.file);
            const WrittenIndex grown = k.write(after, Layout(false));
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
