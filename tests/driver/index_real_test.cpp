/* Index files written by other programs, read through the driver's exports:
 * a full read in index order holds every live record of the table once, in
 * the order of its key; a range on the key gives exactly the records whose
 * key lies in it; a lookup gives every record with a key value and nothing
 * else. */
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "index_host.h"
#include "support.h"

using namespace xbtest;

namespace {

/* The sort key of a row for one index: text fields padded to their length
 * and joined, or the first field's number. */
struct KeyRule {
    std::vector<int> fields;  // row positions
    std::vector<int> widths;  // text widths; 0: numeric
};

std::string TextKey(const HostRow &r, const KeyRule &k) {
    std::string key;
    for (size_t i = 0; i < k.fields.size(); ++i) {
        std::string v = r[k.fields[i]];
        v.resize((size_t)k.widths[i], ' ');
        key += v;
    }
    return key;
}
int CompareRows(const HostRow &a, const HostRow &b, const KeyRule &k) {
    if (k.widths[0] == 0) {
        double x = atof(a[k.fields[0]].c_str()), y = atof(b[k.fields[0]].c_str());
        return x < y ? -1 : x > y ? 1 : 0;
    }
    std::string x = TextKey(a, k), y = TextKey(b, k);
    return x < y ? -1 : x > y ? 1 : 0;
}

struct RealIndex {
    const char *table;
    const char *index;
    const char *entry;  // tag name or file name
    KeyRule key;
    size_t live_records;
};

class RealIndexes : public ::testing::Test {
protected:
    DriverHost host;
    IndexHost ix{host};
    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", ix.msg));
    }
    void TearDown() override { host.Call("TermSession", (void *)nullptr); }

    std::vector<HostRow> RecordOrder(const std::string &table) {
        uint32_t r = 0;
        DataFileContext *ctx = ix.OpenFound(table, &r);
        std::vector<HostRow> rows;
        if (!ctx) return rows;
        // The table read without its index.
        const uint32_t kind = ctx->index_kind;
        ctx->index_kind = 0;
        HostFileInfo *fields = ix.Fields(ctx);
        EXPECT_EQ(0u, ix.ReadAll(ctx, fields, nullptr, {}, &rows)) << ix.msg;
        ctx->index_kind = kind;
        ix.FreeFields(fields);
        ix.Close(ctx);
        return rows;
    }
};

const RealIndex kReal[] = {
    {"ndx/NDX_CHAR.DBF", "ndx/NDX_CHAR.NDX", "NDX_CHAR.NDX", {{0}, {78}}, 28},
    {"ndx/NDX_DATE.DBF", "ndx/NDX_DATE.NDX", "NDX_DATE.NDX", {{0}, {0}}, 297},
    {"ndx/NDX_NUM.DBF", "ndx/NDX_NUM.NDX", "NDX_NUM.NDX", {{0}, {0}}, 594},
    {"ntx/NTX_CHAR.DBF", "ntx/NTX_CHAR.NTX", "NTX_CHAR.NTX", {{0}, {78}}, 68},
    {"ntx/CUSTOMER.DBF", "ntx/CUSTNUM.NTX", "CUSTNUM.NTX", {{-1}, {0}}, 20},
    {"ntx/CUSTOMER.DBF", "ntx/CUSTNAME.NTX", "CUSTNAME.NTX", {{-1, -1}, {-1, -1}}, 20},
    {"dbase4-mdx/TEST.DBF", "dbase4-mdx/TEST.MDX", "TEST1", {{0}, {50}}, 3},
    {"dbase4-mdx/TEST.DBF", "dbase4-mdx/TEST.MDX", "TEST2", {{1}, {0}}, 3},
    {"cdx/ROOMS.DBF", "cdx/ROOMS.CDX", "ROOMNAME", {{0}, {10}}, 42},
    {"cdx/ROOMS.DBF", "cdx/ROOMS.CDX", "FACILITY", {{1}, {10}}, 42},
};

/* Row positions of the key fields, from the index description. */
KeyRule RuleFor(const RealIndex &r, const HostIndexEntry &e, const HostFileInfo *fields) {
    KeyRule k = r.key;
    if (k.fields[0] >= 0) return k;
    k.fields.clear();
    k.widths.clear();
    for (uint16_t i = 0; i < e.key_field_count; ++i) {
        const HostFieldInfo &f = fields->fields[e.key_fields[i]];
        k.fields.push_back(e.key_fields[i]);
        k.widths.push_back(f.host_type == kHostText ? f.value_size : 0);
    }
    return k;
}

/* YYYYMMDD of a host day number (the Julian Day Number minus one). */
std::string DayText(int32_t day) {
    int32_t l = day + 1 + 68569, n = 4 * l / 146097;
    l -= (146097 * n + 3) / 4;
    int32_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    int32_t j = 80 * l / 2447, d = l - 2447 * j / 80;
    l = j / 11;
    int32_t m = j + 2 - 12 * l, y = 100 * (n - 49) + i + l;
    char t[48];
    snprintf(t, sizeof t, "%04d%02d%02d", (int)(y % 10000), (int)(m % 100), (int)(d % 100));
    return t;
}

}  // namespace

TEST_F(RealIndexes, IndexOrderRangesAndLookupsMatchTheTable) {
    XB_REAL_FIXTURE(root, "");
    for (const RealIndex &r : kReal) {
        const std::string table = root + r.table, what = std::string(r.index) + " " + r.entry;
        std::vector<HostRow> plain = RecordOrder(table);
        ASSERT_EQ(r.live_records, plain.size()) << what;

        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = ix.OpenThrough(table, root + r.index, r.entry, &fields, &indexes);
        ASSERT_NE(nullptr, ctx) << what;
        const HostIndexEntry &entry = indexes->entries[IndexHost::EntryNamed(indexes, r.entry)];
        ASSERT_GE(entry.key_field_count, 1) << what;
        const KeyRule key = RuleFor(r, entry, fields);
        EXPECT_EQ(key.fields[0], entry.key_fields[0]) << what;

        // The whole index: every live record once, in key order.
        std::vector<HostRow> ordered;
        ASSERT_EQ(0u, ix.ReadAll(ctx, fields, indexes, {}, &ordered)) << what << ix.msg;
        ASSERT_EQ(plain.size(), ordered.size()) << what;
        for (size_t i = 1; i < ordered.size(); ++i)
            EXPECT_LE(CompareRows(ordered[i - 1], ordered[i], key), 0)
                << what << " at " << i << ": " << TextKey(ordered[i - 1], key) << " | " << TextKey(ordered[i], key);
        std::vector<HostRow> a = plain, b = ordered;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << what;

        // A range on the first key field, from the key of the record a
        // quarter into the order to that of three quarters, the lower bound
        // excluded: exactly the records between.
        const HostRow &low = ordered[ordered.size() / 4], &high = ordered[ordered.size() * 3 / 4];
        const HostFieldInfo &f = fields->fields[key.fields[0]];
        auto value = [&](const HostRow &row) -> HostValue {
            const std::string &v = row[key.fields[0]];
            if (f.host_type == kHostText) return HostText(v);
            if (f.host_type == kHostInteger || f.host_type == kHostDate) return HostInt(atoi(v.c_str()));
            return HostDouble(atof(v.c_str()));
        };
        KeyRule first = {{key.fields[0]}, {key.widths[0]}};
        const bool text = f.host_type == kHostText;
        // Text bounds and lookup values act as prefixes of the key.
        auto cut = [&](const HostRow &row, const std::string &bound) {
            std::string k = TextKey(row, first);
            return k.substr(0, bound.size());
        };
        const std::string low_text = low[key.fields[0]], high_text = high[key.fields[0]];
        std::vector<HostRow> want;
        for (const HostRow &row : ordered) {
            const bool inside = text ? cut(row, low_text) > low_text && cut(row, high_text) <= high_text
                                     : CompareRows(row, low, first) > 0 && CompareRows(row, high, first) <= 0;
            if (inside) want.push_back(row);
        }
        std::vector<HostRow> ranged;
        uint16_t used = 0;
        ASSERT_EQ(0u, ix.ReadAll(ctx, fields, indexes, {{value(low), value(high), false, true}}, &ranged, &used))
            << what;
        EXPECT_EQ(1, used) << what;
        std::vector<HostRow> x = want, y = ranged;
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        EXPECT_EQ(x, y) << what << " from " << low_text << " to " << high_text;

        // A lookup of the middle record's key gives every record with it.
        ix.Close(ctx);
        uint32_t result = 9;
        ctx = ix.OpenChosen(table, indexes, IndexHost::EntryNamed(indexes, r.entry), &result);
        ASSERT_EQ(0u, result) << what;
        ASSERT_EQ(0u, ix.PrepareLookups(ctx, fields, 1)) << what << ix.msg;
        const HostRow &middle = ordered[ordered.size() / 2];
        const std::string mid = middle[key.fields[0]];
        HostValue v;
        char type = 'C';
        if (text) {
            v = HostText(mid);
        } else if (f.host_type == kHostDate) {
            type = 'D';
            v = HostText(DayText(atoi(mid.c_str())));
        } else {
            type = 'N';
            v = LookupDouble(atof(mid.c_str()));
        }
        std::vector<HostRow> matches;
        ASSERT_EQ(0u, ix.Lookup(ctx, fields, v, type, &matches)) << what << ix.msg;
        std::vector<HostRow> expected;
        for (const HostRow &row : plain) {
            const bool same = text ? !mid.empty() && cut(row, mid) == mid : CompareRows(row, middle, first) == 0;
            if (same) expected.push_back(row);
        }
        std::sort(expected.begin(), expected.end());
        std::sort(matches.begin(), matches.end());
        EXPECT_EQ(expected, matches) << what << " lookup " << mid;
        host.Call("TermDataFileForReading", ctx, ix.msg);
        ix.Close(ctx);
        ix.FreeIndexes(indexes);
        ix.FreeFields(fields);
    }
}
