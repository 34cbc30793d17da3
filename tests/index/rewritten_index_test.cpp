/* An index rewritten in place by another program between two operations:
 * when the header shows the change (NTX version counter, a root, the unit
 * count, the file size), the pages cached from the old index are dropped,
 * and the next walk delivers exactly the new keys. Expected keys are those
 * the writers were given. */
#include "engine.h"
#include "index_kinds.h"
#include "support.h"

#include <stdio.h>

#include <string>
#include <vector>

using namespace xbtest;

namespace {

const int kKeyLength = 6;

/* count keys "<letter>00001", ... with records from `record` on. */
KeyList Keys(char letter, int count, uint32_t record) {
    KeyList out;
    for (int i = 1; i <= count; ++i) {
        char b[16];
        snprintf(b, sizeof b, "%c%05d", letter, i);
        out.push_back({b, record + (uint32_t)i});
    }
    return out;
}

/* The index of these keys, four a page, with the NTX version counter given;
 * `grown`: with one unused page more at the end, counted in the header
 * where the header counts pages. */
Bytes Write(const IndexKind &k, const KeyList &keys, uint16_t version, bool grown) {
    IndexLayout l = PagesOf(4, kKeyLength);
    l.ntx_version = version;
    l.grown = grown;
    return k.write(keys, l).bytes;
}

/* Every key from the first to the end. */
KeyList WalkAll(const IndexKind &k, int32_t h, int32_t *end) { return WalkAll(k, h, kKeyLength, false, end); }

class RewrittenIndex : public IndexKindsTest {};

}  // namespace

TEST_F(RewrittenIndex, ChangedHeaderDropsTheCachedPages) {
    // The new index has other keys; in the first two its pages lie where
    // the old one's were.
    struct Rewrite {
        const char *what;
        int count;         // keys of the new index (the old one has 60)
        uint16_t version;  // NTX version counter of the new index (the old one has 1)
        bool grown;
    } rewrites[] = {
        {"same pages, new version counter", 60, 2, false},
        {"same pages and one page more", 60, 1, true},
        {"more keys", 90, 1, false},
    };
    const KeyList before = Keys('K', 60, 0);
    for (const IndexKind &k : IndexKinds()) {
        for (const Rewrite &r : rewrites) {
            if (r.version != 1 && std::string(k.name) != "NTX") continue;  // only NTX counts versions
            // The old walk going on reads pages of the new index into the
            // cache; a new walk at once finds the cache as the old walk left it.
            for (bool walk_on : {true, false}) {
                std::string what = std::string(k.name) + ", " + r.what +
                                   (walk_on ? ", old walk goes on" : ", new walk at once");
                std::string path = dir_.File(k.file);
                WriteBytes(path, Write(k, before, 1, false));
                int32_t file = -1;
                int32_t h = k.open(path, &file);
                // A walk through the old index fills the cache with its pages.
                int32_t end = 0;
                ASSERT_EQ(before, WalkAll(k, h, &end)) << what;
                ASSERT_EQ(kWarnNoMoreKeys, end) << what;
                char key[kKeyLength + 1];
                int32_t rec = 0;
                ASSERT_EQ(0, k.first(h, key, &rec)) << what;
                ASSERT_EQ(0, k.next(h, key, &rec)) << what;

                const KeyList after = Keys('Q', r.count, 500);
                WriteBytes(path, Write(k, after, r.version, r.grown));
                if (walk_on) {
                    // The walk that began before may end with a failure or
                    // a warning; it goes no further than the file holds.
                    int32_t s = 0;
                    for (int guard = 0; s == 0 && guard < 10000; ++guard) s = k.next(h, key, &rec);
                    EXPECT_NE(0, s) << what;
                    EngineSetStatus(0);
                }
                // A new walk delivers exactly the new keys.
                EXPECT_EQ(after, WalkAll(k, h, &end)) << what;
                EXPECT_EQ(kWarnNoMoreKeys, end) << what;
                EXPECT_EQ(0, k.close(file)) << what;
            }
        }
    }
}

TEST_F(RewrittenIndex, AnIndexGrowingBetweenEveryTwoCallsIsAnsweredFromTheFileAtEachCall) {
    // Before every call the writer rewrites the index with one key more,
    // sorting after all the others (as an index on a number each appended
    // record counts up); its pages are laid out anew each time. Each answer
    // must be the one the index as written for that call gives: a step goes
    // to the entry after (or before) the one the walk stood on, and the end
    // comes only after the last key written. With three records a key, a
    // step goes on among equal keys from the record the walk stood on.
    const int kStart = 20, kGrowth = 40;  // keys at first; rewrites
    struct Walk {
        const char *what;
        int from;       // 0: the first key, else a search for entry number `from`
        int direction;  // +1 next, -1 previous
        int per_key;    // records with the same key
    } walks[] = {
        {"forward from the first key", 0, 1, 1},
        {"forward from a search", 7, 1, 1},
        {"back from a search near the end", kStart - 1, -1, 1},
        {"forward among equal keys", 0, 1, 3},
        {"back among equal keys", kStart - 2, -1, 3},
    };
    for (const IndexKind &k : IndexKinds()) {
        for (const Walk &w : walks) {
            // Entries 1 .. n: the key of entry i is number (i - 1) / per_key + 1.
            auto entries = [&](int n) {
                KeyList out = Keys('K', n, 0);
                for (int i = 0; i < n; ++i) out[(size_t)i].first = Keys('K', i / w.per_key + 1, 0).back().first;
                return out;
            };
            const std::string what = std::string(k.name) + ", " + w.what;
            const std::string path = dir_.File(k.file);
            int count = kStart;
            uint16_t version = 1;
            WriteBytes(path, Write(k, entries(count), version, false));
            int32_t file = -1;
            int32_t h = k.open(path, &file);
            auto grow = [&] {
                if (count < kStart + kGrowth) WriteBytes(path, Write(k, entries(++count), ++version, false));
            };
            char key[kKeyLength + 1];
            int32_t rec = 0;
            int at = w.from;  // key number the walk stands on
            if (w.from == 0) {
                ASSERT_EQ(0, k.first(h, key, &rec)) << what;
                at = 1;
            } else {
                // The search finds the first entry of the key.
                at = (w.from - 1) / w.per_key * w.per_key + 1;
                snprintf(key, sizeof key, "%s", entries(at).back().first.c_str());
                ASSERT_EQ(0, k.seek(h, key, &rec, 1)) << what;
            }
            ASSERT_EQ(entries(at).back(), (std::make_pair(std::string(key, kKeyLength), (uint32_t)rec))) << what;
            for (int guard = 0; guard < 2 * (kStart + kGrowth); ++guard) {
                grow();
                int32_t s = w.direction > 0 ? k.next(h, key, &rec) : k.prev(h, key, &rec);
                const int expected = at + w.direction;
                if (expected < 1 || expected > count) {
                    // At an end of the index as it is now; the position stays.
                    EXPECT_EQ(kWarnNoMoreKeys, s) << what << " after key " << at << " of " << count;
                    break;
                }
                const auto got = std::make_pair(std::string(key, kKeyLength), (uint32_t)rec);
                if (s != 0 || got != entries(expected).back()) {
                    ADD_FAILURE() << what << ": after key " << at << " of " << count << " status " << s << ", key "
                                  << got.first << " record " << got.second;
                    break;
                }
                at = expected;
            }
            if (w.direction > 0) EXPECT_EQ(kStart + kGrowth, at) << what;
            else
                EXPECT_EQ(1, at) << what;
            EXPECT_EQ(0, k.close(file)) << what;
        }
    }
}

TEST_F(RewrittenIndex, AWalkOverAnIndexGrowingAfterEveryStepOutrunsTheBoundOfItsFirstSize) {
    // The index starts with 10 keys and grows by one key after the last
    // one before every step, to 700 keys: more than the file's pages held
    // keys for when the walk began. The walk's bound grows with the file,
    // and every step gives the next key.
    const int kStart = 10, kEnd = 700;
    for (const IndexKind &k : IndexKinds()) {
        const std::string what = k.name;
        const std::string path = dir_.File(k.file);
        int count = kStart;
        WriteBytes(path, Write(k, Keys('K', count, 0), 1, false));
        int32_t file = -1;
        int32_t h = k.open(path, &file);
        char key[kKeyLength + 1];
        int32_t rec = 0;
        ASSERT_EQ(0, k.first(h, key, &rec)) << what;
        int at = 1;
        for (; at < kEnd; ++at) {
            if (count < kEnd) {
                // Written over in place: the file only grows.
                ++count;
                const Bytes b = Write(k, Keys('K', count, 0), (uint16_t)count, false);
                FILE *f = fopen(path.c_str(), "r+b");
                ASSERT_NE(nullptr, f) << path;
                ASSERT_EQ(b.size(), fwrite(b.data(), 1, b.size(), f)) << path;
                fclose(f);
            }
            const int32_t s = k.next(h, key, &rec);
            const auto want = Keys('K', at + 1, 0).back();
            if (s != 0 || std::make_pair(std::string(key, kKeyLength), (uint32_t)rec) != want) {
                ADD_FAILURE() << what << ": after key " << at << " of " << count << " status " << s;
                break;
            }
        }
        EXPECT_EQ(kEnd, at) << what;
        EXPECT_EQ(kWarnNoMoreKeys, k.next(h, key, &rec)) << what;
        EXPECT_EQ(0, k.close(file)) << what;
    }
}
