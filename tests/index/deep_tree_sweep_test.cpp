/* Searches in trees deeper than the page cache, for every index kind: a
 * sweep that searches at, below, above and between every key in both modes
 * and steps on from each position, with the driver's 4 page buffers and with
 * the fewest the kind allows. Each search leaves a warning in the status
 * word before the next page comes from disk. Expected keys come from the
 * sorted key list the writers were given. */
#include "engine.h"
#include "index_kinds.h"
#include "mdx.h"
#include "support.h"

#include <stdio.h>
#include <string.h>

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

/* The sweep's trees: two keys a dBASE page, four an NTX page, three a
 * FoxPro leaf and inner node. */
IndexLayout Layout() {
    IndexLayout l;
    l.key_length = kKeyLength;
    l.dbase_fill = 2;
    l.ntx_per_page = 4;
    l.fox_per_leaf = l.fox_per_inner = 3;
    return l;
}

/* The index of the keys written and opened; gives the handle searches go
 * through. */
int32_t Open(const IndexKind &k, ScratchDir &dir, int32_t *file) {
    KeyList keys;
    for (int i = 1; i <= kKeys; ++i) keys.push_back({KeyOf(2 * i), (uint32_t)i});
    const std::string path = dir.File(k.file);
    WriteBytes(path, k.write(keys, Layout()).bytes);
    return k.open(path, file);
}

class DeepTreeSweep : public IndexKindsTest {};

/* Searches for n (key K n) and checks the position it gives and the key
 * after it; key 2i is the i-th key. */
void Probe(const IndexKind &k, int32_t h, int n, int32_t mode) {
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
        at = first, want = mode == 1 ? (int32_t)kWarnNoMoreKeys : 0;
    } else if (n > last) {
        at = last, want = mode == 1 ? (int32_t)kWarnKeyNotFound : (int32_t)kMdxPastEnd;
    } else {
        at = mode == 1 ? n - 1 : n + 1;
        want = mode == 1 ? (int32_t)kWarnKeyNotFound : 0;
        either = mode == 3 && strcmp(k.name, "NTX") == 0;
    }
    std::string where = std::string(k.name) + " search " + text + " mode " + std::to_string(mode);
    if (either && status == kWarnKeyNotFound) want = kWarnKeyNotFound;
    ASSERT_EQ(want, status) << where;
    ASSERT_EQ(KeyOf(at), std::string(key, kKeyLength)) << where;
    ASSERT_EQ(at / 2, rec) << where;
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
    for (const IndexKind &k : IndexKinds()) {
        for (int buffers : {4, k.min_buffers}) {
            int32_t file = -1;
            int32_t h = Open(k, dir_, &file);
            ASSERT_GE(h, 0) << k.name;
            ASSERT_GT(k.depth(h), buffers) << k.name << ": the tree must be deeper than the cache";
            ASSERT_EQ(0, k.buffers(file, buffers)) << k.name;
            for (int32_t mode : {1, 3})
                for (int n = 0; n <= 2 * kKeys + 1; ++n) {
                    Probe(k, h, n, mode);
                    if (HasFatalFailure()) return;
                }
            EXPECT_EQ(0, k.close(file)) << k.name;
        }
    }
}
