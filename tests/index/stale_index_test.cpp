/* An index out of step with its table: a program changed records while the
 * index was not open, so some entries name records that no longer hold the
 * key they are filed under. Nothing changes while the driver reads, so the
 * index is the only word on the order: a read in index order gives every
 * entry, a range the entries whose keys lie in it, and a lookup the entries
 * whose key matches, each record once, and the three agree. The expected
 * records come from the entries the writer was given. */
#include "cdx_writer.h"
#include "dbf_writer.h"
#include "driver/index_host.h"
#include "mdx_writer.h"
#include "ntx_writer.h"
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

/* The index's entries in key order (records ascending within a key). */
std::vector<Entry> Entries() {
    std::vector<Entry> e;
    for (int r = 1; r <= kRecords; ++r) e.push_back({BuiltKey(r), r});
    std::sort(e.begin(), e.end(),
              [](const Entry &a, const Entry &b) { return a.key != b.key ? a.key < b.key : a.record < b.record; });
    return e;
}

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
        DbfWriter w;
        w.Field("ID", 'N', 4).Field("KEY", 'C', 3);
        for (int r = 1; r <= kRecords; ++r) w.Record({std::to_string(r), now.count(r) ? now[r] : BuiltKey(r)});
        w.Write(table);
    }
    void TearDown() override { host.Call("TermSession", nullptr); }

    void WriteIndex(const std::string &kind) {
        const std::vector<Entry> entries = Entries();
        if (kind == "NTX") {
            NtxHeaderFields h;
            h.key_size = 3;
            h.expression = "KEY";
            std::vector<NtxKey> keys;
            for (const Entry &e : entries) keys.push_back({e.key, (uint32_t)e.record});
            WriteBytes(dir.File("T.NTX"), NtxWriteKeys(h, keys, 4));
        } else if (kind == "NDX" || kind == "MDX") {
            std::vector<DbaseIndexEntry> list;
            for (const Entry &e : entries) list.push_back({DbaseCharKey(e.key, 3), (uint32_t)e.record});
            if (kind == "NDX") {
                NdxContents ndx;
                ndx.key_length = 3;
                ndx.expression = "KEY";
                ndx.fill = 4;
                ndx.entries = list;
                WriteBytes(dir.File("T.NDX"), BuildNdx(ndx).bytes);
            } else {
                MdxContents mdx;
                mdx.tags.resize(1);
                MdxTagContents &tag = mdx.tags[0];
                tag.name = "KEY";
                tag.expression = "KEY";
                tag.key_length = 3;
                tag.fill = 4;
                tag.entries = list;
                WriteBytes(dir.File("T.MDX"), BuildMdx(mdx).bytes);
            }
        } else {
            CdxWriterTag tag;
            tag.name = "KEY";
            tag.expression = "KEY";
            tag.key_length = 3;
            tag.keys_per_leaf = 4;
            tag.keys_per_inner = 3;
            for (const Entry &e : entries) tag.keys.push_back({e.key, (uint32_t)e.record});
            WriteBytes(dir.File("T." + kind), (kind == "IDX" ? WriteCompactIdx(tag) : WriteCdx({tag})).bytes);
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
