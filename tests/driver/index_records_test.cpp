/* Exactly the right records through an index, read with the driver's
 * exports: damaged indexes that fail in the middle of a read, bounds and
 * lookup values built in the key's own type (text keys over dates and
 * numbers, Clipper numeric keys of a fixed width and decimals, logical
 * keys, -0), range ends
 * tested on the key where the key is not the bare field, empty text
 * lookups, descending lookups in the index's order, and index file names
 * beyond 7-bit characters. The table and its indexes are written with the
 * project's writers; the expected records are read off the table below. */
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cdx_writer.h"
#include "dbf_writer.h"
#include "index_host.h"
#include "mdx_writer.h"
#include "ntx_writer.h"
#include "people_writer.h"
#include "support.h"

using namespace xbtest;

namespace {

/* ID N 3, NAME C 10, CITY C 10, QTY N 6, PRICE N 6.2, HIRED D, ACTIVE L. */
struct Staff {
    int id;
    const char *name;
    const char *city;
    int qty;
    const char *price;
    const char *hired;
    char active;  // 'T', 'F' or ' ' (empty)
};

const std::vector<Staff> &StaffRows() {
    static const std::vector<Staff> rows = {
        {1, "SMITH", "New York", 0, "1.00", "20000105", 'T'},
        {2, "SMYTHE", "Boston", 3, "1.01", "19991231", 'F'},
        {3, "ADAMS", "New York", 2, "1.50", "20000601", 'T'},
        {4, "JONES", "Chicago", -99000, "2.00", "20001231", 'F'},
        {5, "", "Boston", -99999, "0.50", "20010101", ' '},
        {6, "SMALL", "NEW YORK", 999999, "1.49", "20000303", 'T'},
        {7, "", "Denver", 0, "3.00", "19980707", 'F'},
        {8, "BROWN", "new york", 2, "1.02", "20001231", 'T'},
    };
    return rows;
}

const Staff &Row(int id) { return StaffRows()[(size_t)id - 1]; }

std::string Padded(const std::string &s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}
std::string Upper(std::string s) {
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}
double Price(const Staff &s) { return atof(s.price); }

/* The ids in the order a key sorts them: by key bytes, ties by record. */
template <typename KeyOf>
std::vector<int> InKeyOrder(KeyOf key) {
    std::vector<int> ids;
    for (const Staff &s : StaffRows()) ids.push_back(s.id);
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return key(Row(a)) < key(Row(b)); });
    return ids;
}

std::string NameKey(const Staff &s) { return Padded(s.name, 10); }
std::string CityNameKey(const Staff &s) { return Upper(Padded(s.city, 10)) + Padded(s.name, 10); }
std::string ActiveKey(const Staff &s) { return s.active == 'T' ? "T" : "F"; }  // empty indexed as F
std::string QtyKey(const Staff &s) { return NtxNumberKey(s.qty, 6); }
std::string PriceKey(const Staff &s) {
    char t[16];
    snprintf(t, sizeof t, "%06.2f", Price(s));
    return t;
}

std::vector<NtxKey> NtxKeys(const std::vector<int> &ids, std::string (*key)(const Staff &)) {
    std::vector<NtxKey> keys;
    for (int id : ids) keys.push_back({key(Row(id)), (uint32_t)id});
    return keys;
}

std::vector<CdxKey> FoxKeys(std::string (*key)(const Staff &)) {
    std::vector<CdxKey> keys;
    for (const Staff &s : StaffRows()) keys.push_back({key(s), (uint32_t)s.id});
    return keys;
}

std::vector<int> Ids(const std::vector<HostRow> &rows) {
    std::vector<int> ids;
    for (const HostRow &r : rows) ids.push_back(atoi(r[0].c_str()));
    return ids;
}
std::vector<int> Sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

HostValue Day(const char *yyyymmdd) {
    int y, m, d;
    sscanf(yyyymmdd, "%4d%2d%2d", &y, &m, &d);
    return HostInt(JulianDay(y, m, d) - 1);
}

HostValue LookupWord(uint16_t word) {
    HostValue v(2);
    memcpy(v.data(), &word, 2);
    return v;
}

class IndexRecords : public ::testing::Test {
protected:
    DriverHost host;
    IndexHost ix{host};
    ScratchDir dir;
    std::string table = dir.File("STAFF.DBF");

    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", ix.msg));
        DbfWriter w;
        w.Field("ID", 'N', 3).Field("NAME", 'C', 10).Field("CITY", 'C', 10).Field("QTY", 'N', 6);
        w.Field("PRICE", 'N', 6, 2).Field("HIRED", 'D', 8).Field("ACTIVE", 'L', 1);
        for (const Staff &s : StaffRows())
            w.Record({std::to_string(s.id), s.name, s.city, std::to_string(s.qty), s.price, s.hired,
                      std::string(1, s.active)});
        w.Write(table);
    }
    void TearDown() override { host.Call("TermSession", (void *)nullptr); }

    struct Through {
        DataFileContext *ctx = nullptr;
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
    };
    /* The table through entry (a tag name, or the file name) of the index
     * file written as name. */
    Through Open(const std::string &name, const Bytes &bytes, const std::string &entry) {
        WriteBytes(dir.File(name), bytes);
        Through t;
        t.ctx = ix.OpenThrough(table, dir.File(name), entry, &t.fields, &t.indexes);
        return t;
    }
    void Done(Through &t) {
        ix.Close(t.ctx);
        ix.FreeIndexes(t.indexes);
        ix.FreeFields(t.fields);
    }
    /* The ids of a read with one range request. */
    std::vector<int> Range(Through &t, const HostRange &range, uint16_t *used = nullptr) {
        std::vector<HostRow> rows;
        EXPECT_EQ(0u, ix.ReadAll(t.ctx, t.fields, t.indexes, {range}, &rows, used)) << ix.msg;
        return Ids(rows);
    }
    /* The ids a lookup delivers, in the order it delivers them. */
    std::vector<int> Lookup(Through &t, const HostValue &value, char type, uint16_t trim = 0) {
        EXPECT_EQ(0u, ix.PrepareLookups(t.ctx, t.fields, trim)) << ix.msg;
        std::vector<HostRow> rows;
        EXPECT_EQ(0u, ix.Lookup(t.ctx, t.fields, value, type, &rows)) << ix.msg;
        host.Call("TermDataFileForReading", t.ctx, ix.msg);
        return Ids(rows);
    }
};

CdxWriterTag Tag(const std::string &name, const std::string &expression, int key_length,
                 std::string (*key)(const Staff &), char pad = ' ') {
    CdxWriterTag t;
    t.name = name;
    t.expression = expression;
    t.key_length = key_length;
    t.pad = pad;
    t.keys = FoxKeys(key);
    return t;
}

NtxHeaderFields NtxHeader(const std::string &expression, int key_size, int decimals = 0, bool descending = false) {
    NtxHeaderFields h;
    h.expression = expression;
    h.key_size = key_size;
    h.decimals = decimals;
    h.descending = descending;
    return h;
}

}  // namespace

TEST_F(IndexRecords, AStepIntoADamagedIndexFailsTheRead) {
    // Keys two to a page: the tree has several levels. The NTX loses its
    // last page; the CDX's second lower inner node says it holds no key.
    // Each read delivers the records before the damage, then result 1 with
    // the engine's message: a failed step is not the end of the data.
    const std::vector<int> order = InKeyOrder(NameKey);
    Bytes ntx = NtxWriteKeys(NtxHeader("NAME", 10), NtxKeys(order, NameKey), 2);
    ntx.resize(ntx.size() - 1024);
    CdxWriterTag tag = Tag("NAME", "NAME", 10, NameKey);
    tag.keys_per_leaf = 2;
    tag.keys_per_inner = 2;
    CdxImage cdx = WriteCdx({tag});
    const CdxTreeLayout &tree = cdx.trees[1];
    ASSERT_EQ(3u, tree.inner.size());  // two above the leaves, the root above them
    PutLE16(cdx.bytes, tree.inner[1] + 2, 0);

    struct Case {
        const char *file, *entry;
        const Bytes &bytes;
        size_t delivered;
    } cases[] = {{"NAME.NTX", "NAME.NTX", ntx, 0}, {"STAFF.CDX", "NAME", cdx.bytes, 4}};
    for (const Case &c : cases) {
        Through t = Open(c.file, c.bytes, c.entry);
        ASSERT_NE(nullptr, t.ctx) << c.file;
        std::vector<HostRow> rows;
        ix.msg[0] = '\0';
        EXPECT_EQ(1u, ix.ReadAll(t.ctx, t.fields, t.indexes, {}, &rows)) << c.file;
        EXPECT_EQ(0, strncmp(ix.msg, "xBase error: ", 13)) << c.file << ": " << ix.msg;
        if (c.delivered) {
            std::vector<int> before(order.begin(), order.begin() + (long)c.delivered);
            EXPECT_EQ(before, Ids(rows)) << c.file;
        } else {
            EXPECT_LT(rows.size(), order.size()) << c.file;
        }
        Done(t);
    }
}

TEST_F(IndexRecords, DatesOnTextKeysAreSearchedAsTheirText) {
    // DTOS(HIRED): text keys YYYYMMDD over a date field, in a CDX tag and
    // in an NDX of character keys.
    auto dtos = [](const Staff &s) { return std::string(s.hired); };
    CdxWriterTag tag = Tag(
        "HIRED", "DTOS(HIRED)", 8, +[](const Staff &s) { return std::string(s.hired); });
    NdxContents ndx;
    ndx.key_length = 8;
    ndx.key_type = 0;
    ndx.expression = "DTOS(HIRED)";
    for (int id : InKeyOrder(dtos)) ndx.entries.push_back({DbaseCharKey(Row(id).hired, 8), (uint32_t)id});
    struct File {
        const char *file, *entry;
        Bytes bytes;
    } files[] = {{"STAFF.CDX", "HIRED", WriteCdx({tag}).bytes}, {"HIRED.NDX", "HIRED.NDX", BuildNdx(ndx).bytes}};

    std::vector<int> in2000;
    for (int id : InKeyOrder(dtos))
        if (std::string(Row(id).hired).substr(0, 4) == "2000") in2000.push_back(id);
    for (File &f : files) {
        Through t = Open(f.file, f.bytes, f.entry);
        ASSERT_NE(nullptr, t.ctx) << f.file;
        HostRange year;
        year.low = Day("20000101");
        year.high = Day("20001231");
        uint16_t used = 9;
        EXPECT_EQ(in2000, Range(t, year, &used)) << f.file;
        EXPECT_EQ(1, used) << f.file;
        EXPECT_EQ(std::vector<int>({4, 8}), Lookup(t, HostText("20001231"), 'D')) << f.file;
        EXPECT_EQ(std::vector<int>({2}), Lookup(t, HostText("19991231"), 'D')) << f.file;
        Done(t);
    }
}

TEST_F(IndexRecords, NumbersOnTextKeysAreSearchedAsTheirText) {
    // STR(QTY,6): text keys six wide over a numeric field, in a CDX tag, a
    // Clipper NTX and an NDX of character keys. A numeric bound is the
    // number's text in that width, compared as the index sorts its keys.
    auto str = [](const Staff &s) {
        char t[16];
        snprintf(t, sizeof t, "%6d", s.qty);
        return std::string(t);
    };
    std::string (*key)(const Staff &) = str;
    const std::vector<int> order = InKeyOrder(str);
    NdxContents ndx;
    ndx.key_length = 6;
    ndx.key_type = 0;
    ndx.expression = "STR(QTY,6)";
    for (int id : order) ndx.entries.push_back({DbaseCharKey(str(Row(id)), 6), (uint32_t)id});
    struct File {
        const char *file, *entry;
        Bytes bytes;
    } files[] = {{"STAFF.CDX", "QTY", WriteCdx({Tag("QTY", "STR(QTY,6)", 6, key)}).bytes},
                 {"QTY.NTX", "QTY.NTX", NtxWriteKeys(NtxHeader("STR(QTY,6)", 6), NtxKeys(order, key), 3)},
                 {"QTY.NDX", "QTY.NDX", BuildNdx(ndx).bytes}};
    std::vector<int> zero_to_three, two;
    for (int id : order) {
        const std::string k = str(Row(id));
        if (k >= "     0" && k <= "     3") zero_to_three.push_back(id);
        if (k == "     2") two.push_back(id);
    }
    ASSERT_EQ(5u, zero_to_three.size());
    for (File &f : files) {
        Through t = Open(f.file, f.bytes, f.entry);
        ASSERT_NE(nullptr, t.ctx) << f.file;
        HostRange small;
        small.low = HostInt(0);
        small.high = HostInt(3);
        uint16_t used = 9;
        EXPECT_EQ(zero_to_three, Range(t, small, &used)) << f.file;
        EXPECT_EQ(1, used) << f.file;
        EXPECT_EQ(two, Lookup(t, LookupDouble(2), 'N')) << f.file;
        EXPECT_EQ(std::vector<int>(), Lookup(t, LookupDouble(2.5), 'N')) << f.file;  // no such text
        Done(t);
    }
}

TEST_F(IndexRecords, ClipperNumericKeysHoldOnlyWhatFitsTheirWidthAndDecimals) {
    // QTY in keys six digits wide, PRICE in keys of width 6 with 2 decimals.
    Bytes qty = NtxWriteKeys(NtxHeader("QTY", 6), NtxKeys(InKeyOrder(QtyKey), QtyKey));
    Bytes price = NtxWriteKeys(NtxHeader("PRICE", 6, 2), NtxKeys(InKeyOrder(PriceKey), PriceKey));
    struct RangeCase {
        const Bytes &bytes;
        HostRange range;
        std::vector<int> ids;
    };
    HostRange above, below, decimals, decimals_excluded, high_above;
    // QTY reaches the host as an integer, PRICE as a double.
    above.low = HostInt(1000000);
    below.low = HostInt(-1000000);
    below.high = HostInt(-99000);
    decimals.low = HostDouble(1.005);
    decimals.high = HostDouble(1.5);
    decimals_excluded = decimals;
    decimals_excluded.low_included = false;
    high_above.low = HostInt(999999);
    high_above.high = HostInt(5000000);
    const RangeCase ranges[] = {
        {qty, above, {}},
        {qty, below, {5, 4}},
        {qty, high_above, {6}},
        {price, decimals, {2, 8, 6, 3}},
        {price, decimals_excluded, {2, 8, 6, 3}},
    };
    for (const RangeCase &c : ranges) {
        Through t = Open("K.NTX", c.bytes, "K.NTX");
        ASSERT_NE(nullptr, t.ctx);
        EXPECT_EQ(c.ids, Range(t, c.range));
        Done(t);
    }
    struct LookupCase {
        const Bytes &bytes;
        double value;
        std::vector<int> ids;
    } lookups[] = {
        {qty, 1000000, {}}, {qty, -1000000, {}}, {qty, 2.5, {}},    {qty, 2.6, {}},
        {qty, 2, {3, 8}},   {qty, -0.0, {1, 7}}, {price, 1.5, {3}}, {price, 1.495, {}},
    };
    for (const LookupCase &c : lookups) {
        Through t = Open("K.NTX", c.bytes, "K.NTX");
        ASSERT_NE(nullptr, t.ctx);
        EXPECT_EQ(c.ids, Lookup(t, LookupDouble(c.value), 'N')) << c.value;
        Done(t);
    }
}

TEST_F(IndexRecords, MinusZeroFindsZero) {
    // QTY as FoxPro keys, dBASE doubles and packed decimals.
    CdxWriterTag tag = Tag(
        "QTY", "QTY", 8, +[](const Staff &s) { return FoxNumberKey(s.qty); }, '\0');
    auto qty = [](const Staff &s) { return s.qty; };
    std::vector<int> order = InKeyOrder(qty);
    NdxContents ndx;
    ndx.key_length = 8;
    ndx.key_type = 1;
    ndx.expression = "QTY";
    MdxTagContents mdx;
    mdx.name = "QTY";
    mdx.type = 'N';
    mdx.key_length = 12;
    mdx.expression = "QTY";
    for (int id : order) {
        ndx.entries.push_back({DbaseDoubleKey(Row(id).qty), (uint32_t)id});
        mdx.entries.push_back({DbasePackedKey(Row(id).qty), (uint32_t)id});
    }
    MdxContents m;
    m.tags = {mdx};
    struct File {
        const char *file, *entry;
        Bytes bytes;
    } files[] = {{"STAFF.CDX", "QTY", WriteCdx({tag}).bytes},
                 {"QTY.IDX", "QTY.IDX", WriteCompactIdx(tag).bytes},
                 {"QTY.NDX", "QTY.NDX", BuildNdx(ndx).bytes},
                 {"STAFF.MDX", "QTY", BuildMdx(m).bytes}};
    for (File &f : files) {
        Through t = Open(f.file, f.bytes, f.entry);
        ASSERT_NE(nullptr, t.ctx) << f.file;
        EXPECT_EQ(std::vector<int>({1, 7}), Sorted(Lookup(t, LookupDouble(-0.0), 'N'))) << f.file;
        EXPECT_EQ(std::vector<int>({1, 7}), Sorted(Lookup(t, LookupDouble(0.0), 'N'))) << f.file;
        Done(t);
    }
}

TEST_F(IndexRecords, LogicalKeysAreSearchedAsTheFileHoldsThem) {
    // ACTIVE as the 'T'/'F' keys of a Clipper NTX and a FoxPro IDX and CDX
    // tag (the empty value indexed as F); every non-zero host word is true.
    const std::vector<int> order = InKeyOrder(ActiveKey);
    CdxWriterTag tag = Tag("ACTIVE", "ACTIVE", 1, ActiveKey);
    struct File {
        const char *file, *entry;
        Bytes bytes;
    } files[] = {{"ACTIVE.NTX", "ACTIVE.NTX", NtxWriteKeys(NtxHeader("ACTIVE", 1), NtxKeys(order, ActiveKey), 3)},
                 {"ACTIVE.IDX", "ACTIVE.IDX", WriteCompactIdx(tag).bytes},
                 {"STAFF.CDX", "ACTIVE", WriteCdx({tag}).bytes}};
    const std::vector<int> trues = {1, 3, 6, 8}, falses = {2, 4, 5, 7};
    for (File &f : files) {
        Through t = Open(f.file, f.bytes, f.entry);
        ASSERT_NE(nullptr, t.ctx) << f.file;
        HostRange only_true;
        only_true.low = HostBool(true);
        only_true.high = HostBool(true);
        uint16_t used = 9;
        EXPECT_EQ(trues, Sorted(Range(t, only_true, &used))) << f.file;
        EXPECT_EQ(1, used) << f.file;
        HostRange only_false;
        only_false.low = HostBool(false);
        only_false.high = HostBool(false);
        EXPECT_EQ(falses, Sorted(Range(t, only_false))) << f.file;
        EXPECT_EQ(trues, Sorted(Lookup(t, LookupWord(1), 'L'))) << f.file;
        EXPECT_EQ(trues, Sorted(Lookup(t, LookupWord(0xFFFF), 'L'))) << f.file;
        EXPECT_EQ(falses, Sorted(Lookup(t, LookupWord(0), 'L'))) << f.file;
        Done(t);
    }
    // dBASE keys are never logical: a logical range reads the whole index
    // and says no range is in force; a logical lookup matches no key.
    NdxContents ndx;
    ndx.key_length = 1;
    ndx.expression = "ACTIVE";
    for (int id : order) ndx.entries.push_back({DbaseCharKey(ActiveKey(Row(id)), 1), (uint32_t)id});
    Through t = Open("ACTIVE.NDX", BuildNdx(ndx).bytes, "ACTIVE.NDX");
    ASSERT_NE(nullptr, t.ctx);
    HostRange only_true;
    only_true.low = HostBool(true);
    only_true.high = HostBool(true);
    uint16_t used = 9;
    EXPECT_EQ(order, Range(t, only_true, &used));
    EXPECT_EQ(0, used);
    EXPECT_EQ(std::vector<int>(), Lookup(t, LookupWord(1), 'L'));
    Done(t);
}

TEST_F(IndexRecords, RangesOnAKeyThatIsNotTheBareFieldEndOnTheKey) {
    // UPPER(CITY)+NAME: the field holds "New York", "NEW YORK" and
    // "new york"; the index holds them all as NEW YORK.
    const std::vector<int> order = InKeyOrder(CityNameKey);
    std::vector<int> new_york;
    for (int id : order)
        if (Upper(Row(id).city) == "NEW YORK") new_york.push_back(id);
    ASSERT_EQ(4u, new_york.size());
    struct File {
        const char *file, *entry;
        Bytes bytes;
    } files[] = {
        {"CITY.NTX", "CITY.NTX", NtxWriteKeys(NtxHeader("UPPER(CITY)+NAME", 20), NtxKeys(order, CityNameKey), 3)},
        {"STAFF.CDX", "CITY", WriteCdx({Tag("CITY", "UPPER(CITY)+NAME", 20, CityNameKey)}).bytes}};
    for (File &f : files) {
        Through t = Open(f.file, f.bytes, f.entry);
        ASSERT_NE(nullptr, t.ctx) << f.file;
        HostRange city;
        city.low = HostText("NEW YORK");
        city.high = HostText("NEW YORK");
        EXPECT_EQ(new_york, Range(t, city)) << f.file;
        HostRange to_chicago;
        to_chicago.high = HostText("CHICAGO");
        EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), Range(t, to_chicago)) << f.file;
        Done(t);
    }
}

TEST_F(IndexRecords, AnEmptyTextLookupMatchesEveryBlankKey) {
    // Records 5 and 7 have no name. Ascending and descending, every family.
    const std::vector<int> up = InKeyOrder(NameKey);
    std::vector<int> down = up;
    std::stable_sort(down.begin(), down.end(), [](int a, int b) { return NameKey(Row(b)) < NameKey(Row(a)); });
    CdxWriterTag name = Tag("NAME", "NAME", 10, NameKey);
    CdxWriterTag named = name;
    named.name = "NAMED";
    named.descending = true;
    NdxContents ndx;
    ndx.key_length = 10;
    for (int id : up) ndx.entries.push_back({DbaseCharKey(Row(id).name, 10), (uint32_t)id});
    MdxTagContents mdx;
    mdx.name = "NAME";
    for (int id : up) mdx.entries.push_back({DbaseCharKey(Row(id).name, 10), (uint32_t)id});
    MdxContents m;
    m.tags = {mdx};
    struct File {
        const char *file, *entry;
        Bytes bytes;
    } files[] = {
        {"NAME.NTX", "NAME.NTX", NtxWriteKeys(NtxHeader("NAME", 10), NtxKeys(up, NameKey), 3)},
        {"NAMED.NTX", "NAMED.NTX", NtxWriteKeys(NtxHeader("NAME", 10, 0, true), NtxKeys(down, NameKey), 3)},
        {"STAFF.CDX", "NAME", WriteCdx({name, named}).bytes},
        {"STAFF.CDX", "NAMED", WriteCdx({name, named}).bytes},
        {"NAME.IDX", "NAME.IDX", WriteCompactIdx(name).bytes},
        {"NAME.NDX", "NAME.NDX", BuildNdx(ndx).bytes},
        {"STAFF.MDX", "NAME", BuildMdx(m).bytes}};
    for (File &f : files) {
        Through t = Open(f.file, f.bytes, f.entry);
        ASSERT_NE(nullptr, t.ctx) << f.file;
        const std::string what = std::string(f.file) + " " + f.entry;
        EXPECT_EQ(std::vector<int>({5, 7}), Sorted(Lookup(t, HostText(""), 'C'))) << what;
        EXPECT_EQ(std::vector<int>(), Lookup(t, HostText(""), 'C', 1)) << what;  // trimmed: no value
        Done(t);
    }
}

TEST_F(IndexRecords, DescendingLookupsDeliverTheIndexOrder) {
    // The matches of SM come in the order an index-order read gives them:
    // SMYTHE, SMITH, SMALL on a descending index, the other way round on
    // an ascending one.
    const std::vector<int> up = InKeyOrder(NameKey);
    std::vector<int> down = up;
    std::stable_sort(down.begin(), down.end(), [](int a, int b) { return NameKey(Row(b)) < NameKey(Row(a)); });
    CdxWriterTag name = Tag("NAME", "NAME", 10, NameKey);
    name.keys_per_leaf = 2;
    CdxWriterTag named = name;
    named.name = "NAMED";
    named.descending = true;
    struct File {
        const char *file, *entry;
        Bytes bytes;
        std::vector<int> ids;
    } files[] = {{"STAFF.CDX", "NAMED", WriteCdx({name, named}).bytes, {2, 1, 6}},
                 {"NAMED.IDX", "NAMED.IDX", WriteCompactIdx(named).bytes, {2, 1, 6}},
                 {"NAMED.NTX",
                  "NAMED.NTX",
                  NtxWriteKeys(NtxHeader("NAME", 10, 0, true), NtxKeys(down, NameKey), 2),
                  {2, 1, 6}},
                 {"STAFF.CDX", "NAME", WriteCdx({name, named}).bytes, {6, 1, 2}}};
    for (File &f : files) {
        Through t = Open(f.file, f.bytes, f.entry);
        ASSERT_NE(nullptr, t.ctx) << f.file;
        const std::string what = std::string(f.file) + " " + f.entry;
        EXPECT_EQ(f.ids, Lookup(t, HostText("SM"), 'C')) << what;
        EXPECT_EQ(std::vector<int>({1}), Lookup(t, HostText("SMITH"), 'C')) << what;
        EXPECT_EQ(std::vector<int>(), Lookup(t, HostText("SMB"), 'C')) << what;
        // The same order as an index-order read of the range SM .. SM.
        HostRange sm;
        sm.low = HostText("SM");
        sm.high = HostText("SM");
        EXPECT_EQ(f.ids, Range(t, sm)) << what;
        Done(t);
    }
}

TEST_F(IndexRecords, IndexFileNamesBeyondSevenBitsCanBeChosen) {
    // K\xDCN: a capital U with diaeresis in the host's (ANSI) character set.
    const std::string ntx_name = "K\xDCN.NTX", cdx_name = "K\xDCN.CDX";
    struct File {
        std::string file, entry;
        Bytes bytes;
    } files[] = {{ntx_name, ntx_name, NtxWriteKeys(NtxHeader("NAME", 10), NtxKeys(InKeyOrder(NameKey), NameKey))},
                 {cdx_name, "NAME", WriteCdx({Tag("NAME", "NAME", 10, NameKey)}).bytes}};
    for (File &f : files) {
        Through t = Open(f.file, f.bytes, f.entry);
        ASSERT_NE(nullptr, t.ctx) << f.file;
        ASSERT_NE(nullptr, t.indexes);
        EXPECT_STREQ(f.file.c_str(), t.indexes->entries[0].file_name);
        const std::string expression = std::string("NAME (") + f.file + ")";
        EXPECT_STREQ(expression.c_str(), t.indexes->entries[0].expression);
        std::vector<HostRow> rows;
        EXPECT_EQ(0u, ix.ReadAll(t.ctx, t.fields, t.indexes, {}, &rows)) << ix.msg;
        EXPECT_EQ(InKeyOrder(NameKey), Ids(rows));
        Done(t);
    }
}

TEST_F(IndexRecords, EntriesBeyondTheRecordCountArePassedOver) {
    // Another program appended records 5 to 8 and wrote their keys into
    // the index, but has not raised the table's count yet (4): index order
    // delivers the four counted records in key order and passes over the
    // entries of the others, wherever they lie in the index.
    Bytes dbf = ReadBytes(table);
    PutLE32(dbf, 4, 4);
    WriteBytes(table, dbf);
    const std::vector<int> order = InKeyOrder(NameKey);
    std::vector<int> counted;
    for (int id : order)
        if (id <= 4) counted.push_back(id);
    ASSERT_NE(counted.front(), order.front());  // an entry beyond the count comes first

    NdxContents ndx;
    ndx.key_length = 10;
    ndx.fill = 2;
    MdxContents mdx;
    mdx.tags.push_back(MdxTagContents());
    mdx.tags[0].name = "NAME";
    mdx.tags[0].fill = 2;
    for (int id : order) {
        ndx.entries.push_back({DbaseCharKey(NameKey(Row(id)), 10), (uint32_t)id});
        mdx.tags[0].entries.push_back({DbaseCharKey(NameKey(Row(id)), 10), (uint32_t)id});
    }
    CdxWriterTag tag = Tag("NAME", "NAME", 10, NameKey);
    tag.keys_per_leaf = 2;
    struct File {
        const char *file, *entry;
        Bytes bytes;
    } files[] = {
        {"NAME.NDX", "NAME.NDX", BuildNdx(ndx).bytes},
        {"STAFF.MDX", "NAME", BuildMdx(mdx).bytes},
        {"NAME.NTX", "NAME.NTX", NtxWriteKeys(NtxHeader("NAME", 10), NtxKeys(order, NameKey), 2)},
        {"NAME.IDX", "NAME.IDX", WriteCompactIdx(tag).bytes},
        {"STAFF.CDX", "NAME", WriteCdx({tag}).bytes},
    };
    for (File &f : files) {
        Through t = Open(f.file, f.bytes, f.entry);
        ASSERT_NE(nullptr, t.ctx) << f.file;
        std::vector<HostRow> rows;
        EXPECT_EQ(0u, ix.ReadAll(t.ctx, t.fields, t.indexes, {}, &rows)) << f.file << ": " << ix.msg;
        EXPECT_EQ(counted, Ids(rows)) << f.file;
        Done(t);
    }
}
