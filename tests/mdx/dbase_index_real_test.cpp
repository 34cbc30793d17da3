/* Index files written by other programs: the NDX files on character, date
 * and numeric fields and a dBASE IV production MDX with two tags, each walked
 * in full and searched key by key against the data of its table (one table
 * of indexes), then the searches particular to each. */
#include "dbase_index_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

using namespace xbtest;

namespace {

/* One field of every record of a DBF table, with the record numbers. */
struct Column {
    std::vector<std::string> values;  // record i + 1
};

Column ReadColumn(const std::string &path, const std::string &field) {
    Bytes b = ReadBytes(path);
    Column c;
    if (b.size() < 32) return c;
    uint32_t records = b[4] | (b[5] << 8) | (b[6] << 16) | ((uint32_t)b[7] << 24);
    uint32_t header = b[8] | (b[9] << 8), length = b[10] | (b[11] << 8);
    size_t offset = 1, width = 0;
    for (size_t d = 32; d + 32 <= header && b[d] != 0x0D; d += 32) {
        std::string name((const char *)&b[d], strnlen((const char *)&b[d], 11));
        if (name == field) {
            width = b[d + 16];
            break;
        }
        offset += b[d + 16];
    }
    for (uint32_t r = 0; r < records && width; ++r) {
        size_t at = header + (size_t)r * length + offset;
        if (at + width > b.size()) break;
        c.values.push_back(std::string((const char *)&b[at], width));
    }
    return c;
}

/* The keys the index must hold, in index order: (key bytes, record). */
typedef std::vector<std::pair<std::string, int32_t>> Expected;

Expected Sorted(const Column &c, std::function<std::string(const std::string &)> key,
                std::function<bool(const std::string &, const std::string &)> less) {
    Expected e;
    for (size_t i = 0; i < c.values.size(); ++i) e.push_back({key(c.values[i]), (int32_t)(i + 1)});
    std::stable_sort(e.begin(), e.end(),
                     [&](const std::pair<std::string, int32_t> &a, const std::pair<std::string, int32_t> &b) {
                         return less(a.first, b.first);
                     });
    return e;
}

double AsDouble(const std::string &key) {
    double d;
    memcpy(&d, key.data(), 8);
    return d;
}

/* The table's records grouped by key, in index order, as the tag walks
 * them; equal keys may come in any record order. */
void ExpectWalk(int32_t tag, size_t key_length, const Expected &expected, size_t compared = 0) {
    if (!compared) compared = key_length;
    std::vector<char> key(key_length + 1);
    int32_t rec = 0;
    Expected got;
    for (int32_t s = MdxKeyFirst(tag, key.data(), &rec); s == 0; s = MdxKeyNext(tag, key.data(), &rec))
        got.push_back({std::string(key.data(), key_length), rec});
    EXPECT_EQ(kWarnNoMoreKeys, EngineGetStatus());
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(expected[i].first.substr(0, compared), got[i].first.substr(0, compared)) << i;
    // Backwards from the last key: the same entries in reverse.
    Expected back;
    for (int32_t s = MdxKeyPrev(tag, key.data(), &rec); s == 0; s = MdxKeyPrev(tag, key.data(), &rec))
        back.push_back({std::string(key.data(), key_length), rec});
    std::reverse(back.begin(), back.end());
    back.push_back(got.back());
    EXPECT_EQ(got, back);
    std::vector<int32_t> a;
    for (auto &p : got) a.push_back(p.second);
    std::sort(a.begin(), a.end());
    // Each record appears once, with a key equal to its field's key.
    std::vector<int32_t> all;
    for (auto &p : expected) all.push_back(p.second);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, a);
    Expected by_record = got, exp_by_record = expected;
    auto by_rec = [](const std::pair<std::string, int32_t> &x, const std::pair<std::string, int32_t> &y) {
        return x.second < y.second;
    };
    std::sort(by_record.begin(), by_record.end(), by_rec);
    std::sort(exp_by_record.begin(), exp_by_record.end(), by_rec);
    for (size_t i = 0; i < by_record.size() && i < exp_by_record.size(); ++i)
        EXPECT_EQ(exp_by_record[i].first.substr(0, compared), by_record[i].first.substr(0, compared))
            << "record " << by_record[i].second;
}

/* Every key is found in mode 1, on a record whose key it is. */
void ExpectSeeks(int32_t tag, size_t key_length, const Expected &expected, size_t compared = 0) {
    if (!compared) compared = key_length;
    for (const auto &e : expected) {
        std::vector<char> key(key_length + 1, 0);
        memcpy(key.data(), e.first.data(), key_length);
        int32_t rec = 0;
        EXPECT_EQ(0, MdxKeySeek(tag, key.data(), &rec, 1)) << e.second;
        EXPECT_EQ(e.first.substr(0, compared), std::string(key.data(), compared)) << e.second;
        // The first record with this key in index order.
        auto first = std::find_if(expected.begin(), expected.end(), [&](const std::pair<std::string, int32_t> &x) {
            return x.first.substr(0, compared) == e.first.substr(0, compared);
        });
        EXPECT_EQ(first->first.substr(0, compared), std::string(key.data(), compared));
    }
}

/* How the keys of a column are made and ordered. */
enum class KeySource { kText, kDate, kNumber };

Expected ExpectedKeys(const Column &c, KeySource source) {
    auto bytes_less = [](const std::string &a, const std::string &b) { return a < b; };
    auto double_less = [](const std::string &a, const std::string &b) { return AsDouble(a) < AsDouble(b); };
    switch (source) {
    case KeySource::kDate:
        return Sorted(
            c,
            [](const std::string &v) {
                char key[8];
                EXPECT_EQ(0, NdxKeyFromDate(key, v.c_str(), kDateDbase)) << v;
                return std::string(key, 8);
            },
            double_less);
    case KeySource::kNumber:
        return Sorted(
            c,
            [](const std::string &v) {
                char key[8];
                EXPECT_EQ(0, NdxKeyFromNumber(key, atof(v.c_str())));
                return std::string(key, 8);
            },
            double_less);
    case KeySource::kText:
    default:
        return Sorted(
            c, [](const std::string &v) { return v; }, bytes_less);
    }
}

/* One index of the real set: an NDX, or a tag of an MDX (walked with the
 * fewest buffers an MDX allows), and the column of the table its keys come
 * from. */
struct RealIndex {
    const char *folder, *file, *tag;  // tag: null for an NDX
    const char *table, *field;
    size_t records, key_length;
    KeySource source;
};

const RealIndex kRealIndexes[] = {
    {"ndx/", "NDX_CHAR.NDX", nullptr, "NDX_CHAR.DBF", "V1", 28, 78, KeySource::kText},
    {"ndx/", "NDX_DATE.NDX", nullptr, "NDX_DATE.DBF", "FIELD1", 297, 8, KeySource::kDate},
    {"ndx/", "NDX_NUM.NDX", nullptr, "NDX_NUM.DBF", "FIELD1", 594, 8, KeySource::kNumber},
    {"dbase4-mdx/", "TEST.MDX", "test1", "TEST.DBF", "TEST1", 3, 50, KeySource::kText},
};

class DbaseIndexReal : public DbaseIndexTest {};

}  // namespace

/* Each index walks forward and backward through every record of its table
 * once, in the order of the keys the table gives, and finds every key. */
TEST_F(DbaseIndexReal, EveryIndexWalksAndSearchesAsItsTableSays) {
    XB_REAL_FIXTURE(dir, "");
    for (const RealIndex &r : kRealIndexes) {
        SCOPED_TRACE(r.file);
        const std::string folder = dir + r.folder;
        int32_t file = -1, tag = -1;
        if (r.tag) {
            ASSERT_EQ(0, MdxOpen(&file, (folder + r.file).c_str(), 0x500));
            int16_t n = 4;
            ASSERT_EQ(0, MdxSetBuffers(file, &n, 0));
            ASSERT_EQ(0, MdxTagOpen(&tag, file, r.tag));
        } else {
            ASSERT_EQ(0, NdxOpen(&file, (folder + r.file).c_str(), 0x500));
            tag = file;
        }
        Column c = ReadColumn(folder + r.table, r.field);
        ASSERT_EQ(r.records, c.values.size());
        Expected e = ExpectedKeys(c, r.source);
        ExpectWalk(tag, r.key_length, e);
        ExpectSeeks(tag, r.key_length, e);
        EXPECT_EQ(0, MdxClose(file));
    }
}

TEST_F(DbaseIndexReal, NdxOnACharacterField) {
    XB_REAL_FIXTURE(dir, "ndx/");
    int32_t h = -1;
    ASSERT_EQ(0, NdxOpen(&h, (dir + "NDX_CHAR.NDX").c_str(), 0x500));
    NdxInfoRecord info;
    ASSERT_EQ(0, NdxInfo(h, &info));
    EXPECT_EQ(78, info.key_length);
    EXPECT_EQ('C', info.key_type);
    EXPECT_STREQ("V1", info.expression);
    Expected e = ExpectedKeys(ReadColumn(dir + "NDX_CHAR.DBF", "V1"), KeySource::kText);
    ASSERT_GT(e.size(), 5u);
    // Partial texts find the first key they begin.
    char key[79];
    int32_t rec = 0;
    strcpy(key, e[5].first.substr(0, 3).c_str());
    EXPECT_EQ(0, NdxKeySeek(h, key, &rec, 1));
    auto first = std::find_if(e.begin(), e.end(), [&](const std::pair<std::string, int32_t> &x) {
        return x.first.compare(0, 3, e[5].first, 0, 3) == 0;
    });
    EXPECT_EQ(first->first, std::string(key, 78));
}

TEST_F(DbaseIndexReal, NdxOnADateField) {
    XB_REAL_FIXTURE(dir, "ndx/");
    int32_t h = -1;
    ASSERT_EQ(0, NdxOpen(&h, (dir + "NDX_DATE.NDX").c_str(), 0x500));
    NdxInfoRecord info;
    ASSERT_EQ(0, NdxInfo(h, &info));
    EXPECT_EQ(8, info.key_length);
    EXPECT_EQ('N', info.key_type);
    EXPECT_STREQ("FIELD1", info.expression);
}

TEST_F(DbaseIndexReal, NdxOnANumericField) {
    XB_REAL_FIXTURE(dir, "ndx/");
    int32_t h = -1;
    ASSERT_EQ(0, NdxOpen(&h, (dir + "NDX_NUM.NDX").c_str(), 0x500));
    Expected e = ExpectedKeys(ReadColumn(dir + "NDX_NUM.DBF", "FIELD1"), KeySource::kNumber);
    // Between two keys: mode 3 gives the greater, mode 1 the smaller.
    for (size_t i = 0; i + 1 < e.size(); i += 37) {
        double lo = AsDouble(e[i].first), hi = AsDouble(e[i + 1].first);
        if (lo == hi) continue;
        char key[9];
        int32_t rec = 0;
        NdxKeyFromNumber(key, (lo + hi) / 2);
        EXPECT_EQ(0, NdxKeySeek(h, key, &rec, 3));
        EXPECT_EQ(hi, AsDouble(std::string(key, 8)));
        NdxKeyFromNumber(key, (lo + hi) / 2);
        EXPECT_EQ(kWarnKeyNotFound, NdxKeySeek(h, key, &rec, 1));
        EXPECT_EQ(lo, AsDouble(std::string(key, 8)));
    }
}

TEST_F(DbaseIndexReal, ProductionMdxOfDbaseFour) {
    XB_REAL_FIXTURE(dir, "dbase4-mdx/");
    int32_t file = -1;
    // Its year byte is 24: the file opens.
    ASSERT_EQ(0, MdxOpen(&file, (dir + "TEST.MDX").c_str(), 0x500));
    MdxInfoRecord mi;
    ASSERT_EQ(0, MdxInfo(file, &mi));
    EXPECT_EQ(2, mi.tag_count);
    int16_t n = 4;
    ASSERT_EQ(0, MdxSetBuffers(file, &n, 0));

    int32_t t1 = -1, t2 = -1;
    ASSERT_EQ(0, MdxTagOpen(&t1, file, "test1"));
    ASSERT_EQ(0, MdxTagOpenByNumber(&t2, file, 2));
    MdxTagInfoRecord info;
    ASSERT_EQ(0, MdxTagInfo(t1, &info));
    EXPECT_STREQ("TEST1", info.tag_name);
    EXPECT_EQ('C', info.key_type);
    EXPECT_EQ(50, info.key_length);
    EXPECT_STREQ("TEST1", info.expression);
    ASSERT_EQ(0, MdxTagInfo(t2, &info));
    EXPECT_STREQ("TEST2", info.tag_name);
    EXPECT_EQ('F', info.key_type);
    EXPECT_EQ(12, info.key_length);
    EXPECT_STREQ("TEST2", info.expression);  // stored in lower case

    char key[51];
    int32_t rec = 0;
    EXPECT_EQ(0, MdxKeySeek(t1, strcpy(key, "test"), &rec, 1));
    EXPECT_EQ(1, rec);
    EXPECT_EQ(kWarnNoMoreKeys, MdxKeySeek(t1, strcpy(key, "+"), &rec, 1));
    EXPECT_EQ(3, rec);  // 0test3 comes first

    // The numeric tag: packed decimals. The writer's second byte carries more
    // than the sign (0x29 here); only its sign bit orders keys.
    Column c2 = ReadColumn(dir + "TEST.DBF", "TEST2");
    Expected e2 = Sorted(
        c2,
        [](const std::string &v) {
            char k[12];
            EXPECT_EQ(0, MdxKeyFromNumber(k, atof(v.c_str())));
            return std::string(k, 12);
        },
        [](const std::string &a, const std::string &b) { return atof(a.c_str()) < atof(b.c_str()); });
    std::vector<int32_t> order;
    for (int32_t s = MdxKeyFirst(t2, key, &rec); s == 0; s = MdxKeyNext(t2, key, &rec)) order.push_back(rec);
    EXPECT_EQ((std::vector<int32_t>{1, 3, 2}), order);  // 10, 15, 20
    for (double v : {10.0, 15.0, 20.0}) {
        ASSERT_EQ(0, MdxKeyFromNumber(key, v));
        EXPECT_EQ(0, MdxKeySeek(t2, key, &rec, 1)) << v;
        EXPECT_EQ(v, atof(c2.values[rec - 1].c_str()));
    }
    ASSERT_EQ(0, MdxKeyFromNumber(key, 12.5));
    EXPECT_EQ(kWarnKeyNotFound, MdxKeySeek(t2, key, &rec, 1));
    EXPECT_EQ(1, rec);
    ASSERT_EQ(0, MdxKeyFromNumber(key, 12.5));
    EXPECT_EQ(0, MdxKeySeek(t2, key, &rec, 3));
    EXPECT_EQ(3, rec);
    ASSERT_EQ(0, MdxKeyFromNumber(key, 25));
    EXPECT_EQ(100, MdxKeySeek(t2, key, &rec, 3));
    EXPECT_EQ(2, rec);
    (void)e2;
    EXPECT_EQ(0, MdxClose(file));
}
