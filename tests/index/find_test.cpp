/* The search a lookup or a range starts with (XxxKeyFind), on every index
 * kind, ascending and descending: the first key in reading order that is
 * not before the search key (keys that begin with it count as equal), and
 * on files read backwards the last key before the key given as the end of
 * the wanted ones; the next step goes on in reading order from there.
 * Runs of equal keys reach over page ends and, in NTX files, over the keys
 * of branch pages. Expected positions come from the keys the writers were
 * given, in reading order. */
#include "engine.h"
#include "index_kinds.h"
#include "support.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

const int kKeyLength = 6;

/* B00010 .. B00200 by tens, every third one six times, records
 * numbered in key order. */
KeyList AscendingKeys() {
    KeyList keys;
    for (int v = 10; v <= 200; v += 10)
        for (int copy = 0; copy < (v % 30 == 0 ? 6 : 1); ++copy) {
            char b[16];
            snprintf(b, sizeof b, "B%05d", v);
            keys.push_back({b, (uint32_t)keys.size() + 1});
        }
    return keys;
}

/* The index of the first key in reading order a find gives, or -1 for
 * none: of the keys not before the search key over its length, or, with
 * an end on a file read backwards, of the keys before the end. */
int Expected(const KeyList &reading, bool descending, const std::string &search, const char *to, bool backwards) {
    for (size_t i = 0; i < reading.size(); ++i) {
        const std::string &k = reading[i].first;
        if (to && backwards) {
            if (memcmp(k.data(), to, strlen(to)) < 0) return (int)i;
            continue;
        }
        const int r = memcmp(search.data(), k.data(), search.size());
        if (descending ? r >= 0 : r <= 0) return (int)i;
    }
    return -1;
}

class KeyFind : public IndexKindsTest {};

}  // namespace

TEST_F(KeyFind, TheFirstKeyInReadingOrderOfTheWantedKeys) {
    const KeyList ascending = AscendingKeys();
    const KeyList descending_keys(ascending.rbegin(), ascending.rend());
    struct Case {
        const char *search;
        const char *to;  // the end of the wanted keys, or none
    } cases[] = {
        {"A", nullptr},       {"B00010", nullptr}, {"B00030", nullptr}, {"B00035", nullptr},
        {"B00090", nullptr},  {"B00200", nullptr}, {"B00205", nullptr}, {"C", nullptr},
        {"B001", nullptr},    {"B0", nullptr},     {"B001", "B002"},    {"B00030", "B00031"},
        {"B00050", "B00120"}, {"B00035", "B0004"}, {"A", "B00010"},     {"B00200", "C"},
    };
    for (const IndexKind &k : IndexKinds()) {
        for (bool descending : {false, true}) {
            if (descending && !k.keeps_descending) continue;
            const KeyList &reading = descending ? descending_keys : ascending;
            // dBASE and Clipper files keep a descending order as it is read,
            // FoxPro files ascending.
            const KeyList &in_file = descending && !k.reads_descending_backwards ? descending_keys : ascending;
            IndexLayout layout = PagesOf(4, kKeyLength);
            layout.descending = descending;
            const std::string path = dir_.File(k.file);
            WriteBytes(path, k.write(in_file, layout).bytes);
            int32_t file = -1;
            const int32_t h = k.open(path, &file);
            for (const Case &c : cases) {
                const std::string what = std::string(k.name) + (descending ? " descending" : "") + ", find " +
                                         c.search + (c.to ? std::string(" to ") + c.to : "");
                char key[kKeyLength + 1] = {};
                snprintf(key, sizeof key, "%s", c.search);
                int32_t record = 0;
                const int32_t status = k.find(h, key, &record, c.to);
                const int at = Expected(reading, descending, c.search, c.to,
                                        descending && k.reads_descending_backwards);
                // None: the position is the last key read.
                const auto &want = reading[at < 0 ? reading.size() - 1 : (size_t)at];
                EXPECT_EQ(at < 0 ? (int32_t)kWarnNoMoreKeys : 0, status) << what;
                EXPECT_EQ(want, std::make_pair(std::string(key, kKeyLength), (uint32_t)record)) << what;
                const int32_t step = k.next(h, key, &record);
                if (at < 0 || at + 1 == (int)reading.size()) {
                    EXPECT_EQ(kWarnNoMoreKeys, step) << what << ", then next";
                } else {
                    EXPECT_EQ(0, step) << what << ", then next";
                    EXPECT_EQ(reading[(size_t)at + 1],
                              std::make_pair(std::string(key, kKeyLength), (uint32_t)record))
                        << what << ", then next";
                }
                EngineSetStatus(0);
            }
            EXPECT_EQ(0, k.close(file)) << k.name;
        }
    }
}
