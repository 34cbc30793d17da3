/* Ranges and lookups on indexes whose writer did not sort the keys in byte
 * order (a case-insensitive order), of each kind that stores keys in the
 * order its writer gives, ascending and descending; an index rewritten in
 * that order under an open context; FoxPro tags whose header names a
 * collation, whose keys are weights; and the real CDX of another program
 * that sorted its keys case- and accent-insensitively. A range gives every
 * record whose key, compared byte by byte over the bound's length, lies
 * within the bounds, and a lookup every record whose key begins with the
 * value, in the index's reading order. Expected records come from the
 * order the writer stored and those byte comparisons, worked out here. */
#include "cdx_writer.h"
#include "dbf_writer.h"
#include "mdx_writer.h"
#include "driver/index_host.h"
#include "ntx_writer.h"
#include "support.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

void *const kNone = nullptr;

const std::vector<std::string> &Names() {
    static const std::vector<std::string> names = {
        "Vance", "DiFrancesco", "dial", "LeMont", "Lee", "VanderHeyden", "Diaz", "lemon", "Adams", "vanderheyden"};
    return names;
}

std::string Upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

std::string Padded(const std::string &s, size_t n = 12) {
    std::string p = s;
    p.resize(n, ' ');
    return p;
}

/* Record numbers (from 1) in the order a case-insensitive writer keeps
 * them: by the upper-case name, ties by record number; reversed for a
 * descending index. */
std::vector<uint32_t> CaseInsensitiveOrder(bool descending) {
    std::vector<uint32_t> order;
    for (uint32_t i = 1; i <= Names().size(); ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [](uint32_t a, uint32_t b) { return Upper(Names()[a - 1]) < Upper(Names()[b - 1]); });
    if (descending) std::reverse(order.begin(), order.end());
    return order;
}

/* The records of a reading order whose key passes a test, as the host
 * receives their NAME. */
std::vector<std::string> Filtered(const std::vector<uint32_t> &order,
                                  const std::function<bool(const std::string &)> &keep) {
    std::vector<std::string> out;
    for (uint32_t r : order)
        if (keep(Padded(Names()[r - 1]))) out.push_back(Names()[r - 1]);
    return out;
}

/* A key within [low, high] compared byte by byte over each bound's length,
 * in the reading direction. */
std::function<bool(const std::string &)> Between(const std::string &low, const std::string &high, bool descending) {
    return [=](const std::string &key) {
        const int a = key.compare(0, low.size(), low), b = key.compare(0, high.size(), high);
        return descending ? a <= 0 && b >= 0 : a >= 0 && b <= 0;
    };
}
std::function<bool(const std::string &)> Prefix(const std::string &value) {
    return [=](const std::string &key) { return key.compare(0, value.size(), value) == 0; };
}

class KeyOrder : public ::testing::Test {
protected:
    DriverHost host;
    IndexHost ih{host};
    char msg[kHostMessageSize] = {};
    ScratchDir dir;
    std::string table = dir.File("PEOPLE.DBF");

    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
        DbfWriter w;
        w.Field("LAST", 'C', 12);
        for (const std::string &n : Names()) w.Record({n});
        w.Write(table);
    }
    void TearDown() override { host.Call("TermSession", kNone); }

    /* The index file of a kind holding the keys in the order given. */
    void WriteIndex(const std::string &kind, const std::vector<uint32_t> &order, bool descending,
                    const std::string &collation = "") {
        if (kind == "NTX") {
            NtxHeaderFields h;
            h.key_size = 12;
            h.expression = "LAST";
            h.descending = descending;
            std::vector<NtxKey> keys;
            for (uint32_t r : order) keys.push_back({Padded(Names()[r - 1]), r});
            WriteBytes(dir.File("PEOPLE.NTX"), NtxWriteKeys(h, keys, 3));
            return;
        }
        if (kind == "NDX" || kind == "MDX") {
            // dBASE files keep a descending index in reading order.
            std::vector<DbaseIndexEntry> entries;
            for (uint32_t r : order) entries.push_back({DbaseCharKey(Names()[r - 1], 12), r});
            if (kind == "NDX") {
                NdxContents ndx;
                ndx.key_length = 12;
                ndx.expression = "LAST";
                ndx.fill = 3;
                ndx.entries = entries;
                WriteBytes(dir.File("PEOPLE.NDX"), BuildNdx(ndx).bytes);
            } else {
                MdxContents mdx;
                mdx.tags.resize(1);
                MdxTagContents &tag = mdx.tags[0];
                tag.name = "LAST";
                tag.expression = "LAST";
                tag.key_length = 12;
                tag.fill = 3;
                if (descending) tag.switches |= 0x08;
                tag.entries = entries;
                WriteBytes(dir.File("PEOPLE.MDX"), BuildMdx(mdx).bytes);
            }
            return;
        }
        CdxWriterTag tag;
        tag.name = "LAST";
        tag.expression = collation.empty() ? "LAST" : "UPPER(LAST)";
        tag.key_length = 12;
        tag.in_given_order = true;
        tag.keys_per_leaf = 3;
        tag.descending = descending;
        // A descending FoxPro tag keeps its keys ascending in the file.
        std::vector<uint32_t> stored = order;
        if (descending) std::reverse(stored.begin(), stored.end());
        for (uint32_t r : stored) {
            std::string key = Padded(Names()[r - 1]);
            // Collation weights: a form no text is (each letter moved).
            if (!collation.empty())
                for (char &ch : key) ch = (char)(Upper(std::string(1, ch))[0] + 0x40);
            tag.keys.push_back({key, r});
        }
        CdxImage image = kind == "IDX" ? WriteCompactIdx(tag) : WriteCdx({tag});
        if (!collation.empty()) {
            const uint32_t header = image.trees.back().header;
            std::string name = collation;
            name.resize(8, '\0');
            std::copy(name.begin(), name.end(), image.bytes.begin() + header + 494);
        }
        WriteBytes(dir.File("PEOPLE." + kind), image.bytes);
    }
    std::string IndexFile(const std::string &kind) { return "PEOPLE." + kind; }
    std::string Entry(const std::string &kind) { return kind == "CDX" || kind == "MDX" ? "LAST" : IndexFile(kind); }

    std::vector<std::string> Range(const std::string &kind, const std::string &low, const std::string &high) {
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = ih.OpenThrough(table, IndexFile(kind), Entry(kind), &fields, &indexes);
        std::vector<std::string> names;
        if (!ctx) return names;
        std::vector<HostRow> rows;
        uint16_t used = 0;
        EXPECT_EQ(0u, ih.ReadAll(ctx, fields, indexes, {{HostText(low), HostText(high)}}, &rows, &used)) << ih.msg;
        EXPECT_EQ(1, used);
        for (const HostRow &r : rows) names.push_back(r[0]);
        ih.Close(ctx);
        ih.FreeIndexes(indexes);
        ih.FreeFields(fields);
        return names;
    }
    std::vector<std::string> Lookup(DataFileContext *ctx, HostFileInfo *fields, const std::string &value) {
        std::vector<HostRow> rows;
        EXPECT_EQ(0u, ih.Lookup(ctx, fields, HostText(value), 'C', &rows)) << ih.msg;
        std::vector<std::string> names;
        for (const HostRow &r : rows) names.push_back(r[0]);
        return names;
    }
    std::vector<std::string> Lookup(const std::string &kind, const std::string &value) {
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = ih.OpenThrough(table, IndexFile(kind), Entry(kind), &fields, &indexes);
        std::vector<std::string> names;
        if (!ctx) return names;
        EXPECT_EQ(0u, ih.PrepareLookups(ctx, fields, 0)) << ih.msg;
        names = Lookup(ctx, fields, value);
        host.Call("TermDataFileForReading", ctx, msg);
        ih.Close(ctx);
        ih.FreeIndexes(indexes);
        ih.FreeFields(fields);
        return names;
    }
};

TEST_F(KeyOrder, RangesAndLookupsOnKeysOutOfByteOrder) {
    for (const char *kind : {"NDX", "MDX", "NTX", "CDX", "IDX"}) {
        for (bool descending : {false, true}) {
            if (std::string(kind) == "NDX" && descending) continue;  // NDX files keep no descending order
            SCOPED_TRACE(std::string(kind) + (descending ? " descending" : " ascending"));
            const std::vector<uint32_t> order = CaseInsensitiveOrder(descending);
            WriteIndex(kind, order, descending);
            for (const char *value :
                 {"DiFrancesco", "LeMont", "VanderHeyden", "vanderheyden", "Di", "Le", "dial", "Adams", "Zed"}) {
                SCOPED_TRACE(value);
                EXPECT_EQ(Filtered(order, Prefix(value)), Lookup(kind, value));
            }
            struct Bounds {
                const char *low, *high;
            } ranges[] = {{"D", "E"}, {"L", "Lf"}, {"a", "z"}, {"A", "Vance"}, {"Lee", "Lee"}, {"Dj", "K"}};
            for (const Bounds &b : ranges) {
                // On a descending index the range runs from the higher bound.
                const std::string low = descending ? b.high : b.low, high = descending ? b.low : b.high;
                SCOPED_TRACE(low + ".." + high);
                EXPECT_EQ(Filtered(order, Between(low, high, descending)), Range(kind, low, high));
            }
        }
    }
}

TEST_F(KeyOrder, AnIndexRewrittenOutOfByteOrderIsFoundAgain) {
    // Byte order first: the tree search serves the context's first lookup.
    // The file is then rewritten in a case-insensitive order, with a key
    // more, under the same context: the next lookup reads it as it is.
    std::vector<uint32_t> bytewise;
    for (uint32_t i = 1; i <= Names().size(); ++i) bytewise.push_back(i);
    std::stable_sort(bytewise.begin(), bytewise.end(),
                     [](uint32_t a, uint32_t b) { return Names()[a - 1] < Names()[b - 1]; });
    WriteIndex("NTX", bytewise, false);
    HostFileInfo *fields = nullptr;
    HostIndexInfo *indexes = nullptr;
    DataFileContext *ctx = ih.OpenThrough(table, "PEOPLE.NTX", "PEOPLE.NTX", &fields, &indexes);
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(0u, ih.PrepareLookups(ctx, fields, 0)) << ih.msg;
    EXPECT_EQ(Filtered(bytewise, Prefix("Di")), Lookup(ctx, fields, "Di"));
    // Records 1 and 2 twice more: the file grows by pages, which its
    // header shows.
    std::vector<uint32_t> rewritten = CaseInsensitiveOrder(false);
    for (uint32_t r : {1u, 2u, 1u, 2u, 1u, 2u}) rewritten.push_back(r);
    WriteIndex("NTX", rewritten, false);
    EXPECT_EQ(Filtered(rewritten, Prefix("Di")), Lookup(ctx, fields, "Di"));
    EXPECT_EQ(Filtered(rewritten, Prefix("Vance")), Lookup(ctx, fields, "Vance"));
    host.Call("TermDataFileForReading", ctx, msg);
    ih.Close(ctx);
    ih.FreeIndexes(indexes);
    ih.FreeFields(fields);
}

TEST_F(KeyOrder, KeysOfACollationAreMatchedByTheRecordsField) {
    // UPPER(LAST) under a collation: the keys are weights, and each
    // record's name in upper case is compared with the value.
    const std::vector<uint32_t> order = CaseInsensitiveOrder(false);
    for (const char *kind : {"CDX", "IDX"}) {
        SCOPED_TRACE(kind);
        WriteIndex(kind, order, false, "GENERAL");
        auto upper = [](const std::function<bool(const std::string &)> &test) {
            return [=](const std::string &key) { return test(Upper(key)); };
        };
        for (const char *value : {"DI", "VANDERHEYDEN", "LEMON", "ADAMS", "X"}) {
            SCOPED_TRACE(value);
            EXPECT_EQ(Filtered(order, upper(Prefix(value))), Lookup(kind, value));
        }
        EXPECT_EQ(Filtered(order, upper(Between("L", "LZ", false))), Range(kind, "L", "LZ"));
        EXPECT_EQ(Filtered(order, upper(Between("DIB", "V", false))), Range(kind, "DIB", "V"));
    }
}

/* The real CDX of another program that sorted the keys of its tag CITY
 * (UPPER(city)) case- and accent-insensitively, ÅRHUS among the A's. The
 * counts are python3-dbfread's reading of CUSTOMERS.DBF: the records whose
 * upper-case city begins with the value, or lies within the bounds byte by
 * byte over their length. */
TEST(KeyOrderReal, TheCollatedCityTagGivesEveryMatch) {
    XB_REAL_FIXTURE(root, "vfp-collated/");
    DriverHost host;
    ASSERT_TRUE(host.loaded());
    char msg[kHostMessageSize] = {};
    ASSERT_EQ(0u, host.Call("OpenSession", msg));
    IndexHost ih{host};
    const std::string table = root + "CUSTOMERS.DBF";
    const int city = 5;  // CUSTOMERID, COMPANYNAM, CONTACTNAM, CONTACTTIT, ADDRESS, CITY
    struct Lookup {
        const char *value;  // in the table's code page (1252)
        size_t count;
    } lookups[] = {{"\xC5RHUS", 1}, {"BARCELONA", 1}, {"LONDON", 6}, {"M\xC9XICO D.F.", 5}, {"K\xD6LN", 1}};
    for (const Lookup &l : lookups) {
        SCOPED_TRACE(l.value);
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = ih.OpenThrough(table, "CUSTOMERS.CDX", "CITY", &fields, &indexes);
        ASSERT_NE(nullptr, ctx);
        ASSERT_EQ(0u, ih.PrepareLookups(ctx, fields, 0)) << ih.msg;
        std::vector<HostRow> rows;
        EXPECT_EQ(0u, ih.Lookup(ctx, fields, HostText(l.value), 'C', &rows)) << ih.msg;
        EXPECT_EQ(l.count, rows.size());
        host.Call("TermDataFileForReading", ctx, msg);
        ih.Close(ctx);
        ih.FreeIndexes(indexes);
        ih.FreeFields(fields);
    }
    struct Range {
        const char *low, *high;
        size_t count;
    } ranges[] = {{"R", "Z", 25}, {"B", "C", 19}, {"M", "N", 15}, {"A", "BZ", 16}};
    for (const Range &r : ranges) {
        SCOPED_TRACE(std::string(r.low) + ".." + r.high);
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = ih.OpenThrough(table, "CUSTOMERS.CDX", "CITY", &fields, &indexes);
        ASSERT_NE(nullptr, ctx);
        std::vector<HostRow> rows;
        uint16_t used = 0;
        EXPECT_EQ(0u, ih.ReadAll(ctx, fields, indexes, {{HostText(r.low), HostText(r.high)}}, &rows, &used))
            << ih.msg;
        EXPECT_EQ(1, used);
        EXPECT_EQ(r.count, rows.size());
        // Each in the index's order: its city's upper case between the bounds.
        for (const HostRow &row : rows) {
            std::string c = row[city];
            for (char &ch : c)
                if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
            EXPECT_GE(c.compare(0, strlen(r.low), r.low), 0) << row[city];
            EXPECT_LE(c.compare(0, strlen(r.high), r.high), 0) << row[city];
        }
        ih.Close(ctx);
        ih.FreeIndexes(indexes);
        ih.FreeFields(fields);
    }
    host.Call("TermSession", kNone);
}

}  // namespace
