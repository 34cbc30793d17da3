/* An index out of step with its table: a program changed records while the
 * index was not open, so some entries name records that no longer hold the
 * key they are filed under. Nothing changes while the driver reads, so the
 * index is the only word on the order: a read in index order gives every
 * entry, a range the entries whose keys lie in it, and a lookup the entries
 * whose key matches, each record once, and the three agree. And where
 * another program does change the files (a pack and a rebuilt index
 * between the prepare of a range and its first read), the range still
 * starts at its own first key. The expected records come from the entries
 * the writer was given; the ID field keeps each record's number as it was
 * first written. */
#include "dbf_writer.h"
#include "driver/index_host.h"
#include "index_kinds.h"
#include "support.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

enum { kRecords = 40 };

/* The key every record held when the index was built: ten keys of four
 * records each, in an order unrelated to the record numbers. */
std::string BuiltKey(int record) {
    char b[8];
    snprintf(b, sizeof b, "K%02d", (record * 7 % kRecords) / 4);
    return b;
}

struct Entry {
    std::string key;
    int record;
};

/* The entries of an index of these keys (record i + 1 holds keys[i]) in
 * key order, records ascending within a key. */
std::vector<Entry> EntriesOf(const std::vector<std::string> &keys) {
    std::vector<Entry> e;
    for (size_t i = 0; i < keys.size(); ++i) e.push_back({keys[i], (int)i + 1});
    std::sort(e.begin(), e.end(),
              [](const Entry &a, const Entry &b) { return a.key != b.key ? a.key < b.key : a.record < b.record; });
    return e;
}

std::vector<std::string> BuiltKeys() {
    std::vector<std::string> keys;
    for (int r = 1; r <= kRecords; ++r) keys.push_back(BuiltKey(r));
    return keys;
}

/* The index's entries as it was built. */
std::vector<Entry> Entries() { return EntriesOf(BuiltKeys()); }

/* The records of the entries whose key lies in [low, high], as the host
 * receives their ID. */
std::vector<std::string> Filed(const std::string &low, const std::string &high) {
    std::vector<std::string> ids;
    for (const Entry &e : Entries())
        if (e.key >= low && e.key <= high) ids.push_back(std::to_string(e.record));
    return ids;
}

/* The n-th entry (from 0) filed under a key. */
int RecordFiledAt(const std::string &key, int n) {
    for (const Entry &e : Entries())
        if (e.key == key && n-- == 0) return e.record;
    return 0;
}

class StaleIndex : public ::testing::Test {
protected:
    DriverHost host;
    IndexHost ih{host};
    char msg[kHostMessageSize] = {};
    ScratchDir dir;
    std::string table = dir.File("T.DBF");

    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
        // The records as another program left them after the index was
        // built: the second entry of the index, the first entry of a range
        // and the entry right after it, and others, now hold other keys
        // (above every key, below every key, the key just before).
        std::map<int, std::string> now = {
            {RecordFiledAt("K00", 1), "K09"}, {RecordFiledAt("K05", 0), "ZZZ"}, {RecordFiledAt("K05", 1), "A00"},
            {RecordFiledAt("K06", 0), "K05"}, {RecordFiledAt("K07", 3), "K03"},
        };
        std::vector<int> ids;
        std::vector<std::string> keys;
        for (int r = 1; r <= kRecords; ++r) {
            ids.push_back(r);
            keys.push_back(now.count(r) ? now[r] : BuiltKey(r));
        }
        WriteTable(ids, keys);
    }
    void TearDown() override { host.Call("TermSession", nullptr); }

    void WriteTable(const std::vector<int> &ids, const std::vector<std::string> &keys) {
        DbfWriter w;
        w.Field("ID", 'N', 4).Field("KEY", 'C', 3);
        for (size_t i = 0; i < ids.size(); ++i) w.Record({std::to_string(ids[i]), keys[i]});
        w.Write(table);
    }

    void WriteIndex(const std::string &kind, const std::vector<Entry> &entries = Entries()) {
        const std::string name = kind == "IDX" ? "compact IDX" : kind;
        for (const xbtest::IndexKind &k : IndexKinds()) {
            if (name != k.name) continue;
            IndexLayout layout = PagesOf(4, 3);
            layout.expression = "KEY";
            KeyList keys;
            for (const Entry &e : entries) keys.push_back({e.key, (uint32_t)e.record});
            WriteBytes(dir.File("T." + kind), k.write(keys, layout).bytes);
        }
    }
    static std::string EntryName(const std::string &kind) {
        return kind == "MDX" || kind == "CDX" ? "KEY" : "T." + kind;
    }
};

TEST_F(StaleIndex, WalkRangesAndLookupsGiveTheEntriesTheIndexHolds) {
    const std::vector<std::string> every = Filed("K00", "K99");
    struct Range {
        const char *low, *high;
    } ranges[] = {
        {"K05", "K05"},  // its first entry is stale, and so is the entry after it
        {"K06", "K07"},  // the first entry's record holds the key before the range
        {"K07", "K08"},  // the last K07 entry's record holds a key below the range
    };
    for (const char *kind : {"NDX", "MDX", "NTX", "IDX", "CDX"}) {
        SCOPED_TRACE(kind);
        WriteIndex(kind);
        const std::string file = dir.File(std::string("T.") + kind);
        EXPECT_EQ(every, ih.FirstFieldsRead(table, file, EntryName(kind), {})) << "index order";
        for (const Range &r : ranges) {
            SCOPED_TRACE(std::string(r.low) + " to " + r.high);
            uint16_t used = 0;
            EXPECT_EQ(Filed(r.low, r.high), ih.FirstFieldsRead(table, file, EntryName(kind),
                                                               {{HostText(r.low), HostText(r.high)}}, &used));
            EXPECT_EQ(1, used);
        }
        for (const char *key : {"K05", "K06", "K00"}) {
            SCOPED_TRACE(std::string("lookup ") + key);
            EXPECT_EQ(Filed(key, key), ih.FirstFieldsFound(table, file, EntryName(kind), HostText(key), 'C'));
        }
    }
}

}  // namespace

TEST_F(StaleIndex, ARangePackedBeforeItsFirstReadStartsAtItsOwnFirstKey) {
    // Prepared on K05 .. K05; before the first read another program packs
    // the table (the records filed under K01 and K07 go, the others move
    // down) and rebuilds the index. The record number the range stood on
    // names another record now; the range starts again at K05 in the new
    // index, not at its first key.
    const std::vector<std::string> built = BuiltKeys();
    std::vector<int> all_ids, kept_ids;
    std::vector<std::string> kept_keys;
    for (int r = 1; r <= kRecords; ++r) {
        all_ids.push_back(r);
        if (built[r - 1] == "K01" || built[r - 1] == "K07") continue;
        kept_ids.push_back(r);
        kept_keys.push_back(built[r - 1]);
    }
    for (const char *kind : {"NDX", "MDX", "NTX", "IDX", "CDX"}) {
        SCOPED_TRACE(kind);
        WriteTable(all_ids, built);
        WriteIndex(kind);
        const std::string file = dir.File(std::string("T.") + kind);
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = ih.OpenThrough(table, file, EntryName(kind), &fields, &indexes);
        ASSERT_NE(nullptr, ctx);
        uint16_t position = 0;
        for (uint16_t i = 0; i < fields->field_count; ++i) {
            HostFieldInfo &f = fields->fields[i];
            f.read_mark = 1;
            f.host_position = position;
            position = (uint16_t)(position + f.host_length);
        }
        fields->read_count = fields->field_count;
        const HostValue bound = HostText("K05");
        HostValuePair pair = {(void *)bound.data(), 1, (void *)bound.data(), 1};
        HostRangeRequest request = {};
        request.has_condition = 1;
        request.condition_kind = kRangeBetween;
        request.values = &pair;
        void *requests[] = {&request};
        uint16_t used = 0;
        ASSERT_EQ(0u, host.Call("InitDataFileForReadingVer17", ctx, fields, (const HostIndexInfo *)indexes,
                                (void *const *)requests, (uint16_t)1, &used, msg))
            << msg;
        ASSERT_EQ(1, used);
        WriteTable(kept_ids, kept_keys);
        WriteIndex(kind, EntriesOf(kept_keys));
        std::vector<std::string> ids;
        for (int guard = 0; guard < 100; ++guard) {
            uint8_t record[256];
            uint16_t nulls[8] = {}, got = 0;
            int32_t skipped = 0;
            ASSERT_EQ(0u, host.Call("ReadNextRecurringRecordVer15", ctx, record, nulls, (uint8_t *)nullptr,
                                    (uint16_t *)nullptr, &got, &skipped, msg))
                << msg;
            if (!got) break;
            int32_t id = 0;
            memcpy(&id, record + fields->fields[0].host_position, sizeof id);
            ids.push_back(std::to_string(id));
        }
        EXPECT_EQ(Filed("K05", "K05"), ids);
        host.Call("TermDataFileForReading", ctx, msg);
        ih.Close(ctx);
        ih.FreeIndexes(indexes);
        ih.FreeFields(fields);
    }
}
