/* Key search and traversal in NDX and MDX tags, checked against the sorted
 * key lists the files were written from: trees of several levels, duplicate
 * keys, descending tags and every key type; the search modes at the edges;
 * stepping at both ends and without a position. */
#include "dbase_index_fixture.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <type_traits>

using namespace xbtest;

namespace {

/* A tag's keys in index order, the values they were made from, and probes:
 * compare(value, probe) orders a key value against a search value. */
template <typename V>
struct Model {
    // Duplicates stay in the list: position i here is position i in the file's entries, so a walk
    // can be checked step by step.
    std::vector<V> values;  // index order
    std::vector<V> probes;
    std::function<Bytes(const V &)> encode;
    // Gives a negative, zero or positive result in ascending sense even for a descending tag;
    // Check turns the test round. The arguments are not interchangeable: for texts the second is a
    // search text that may be only the beginning of a key.
    std::function<int(const V &, const V &)> compare;
    bool descending = false;
};

// An index opened from a model, with the entries it was written from as the expected answers. For
// an NDX the tag is the file handle itself, since the MdxKey calls take either.
struct Opened {
    int32_t tag;
    size_t key_length;
    std::vector<DbaseIndexEntry> entries;
};

// A test makes a Model, one of the two Open functions encodes it, writes the index and opens it,
// and Check then compares the engine's answers with a plain scan of the model.
class DbaseIndexSearch : public DbaseIndexTest {
protected:
    template <typename V>
    std::vector<DbaseIndexEntry> Entries(const Model<V> &m) {
        std::vector<DbaseIndexEntry> out;
        // Record numbers follow the position in index order, from 100 up. Equal keys thus have
        // different records, and a step that lands on the wrong duplicate is noticed.
        for (size_t i = 0; i < m.values.size(); ++i) out.push_back({m.encode(m.values[i]), (uint32_t)(100 + i)});
        return out;
    }

    template <typename V>
    Opened OpenNdxModel(const Model<V> &m, uint16_t key_type, uint16_t key_length, int fill) {
        NdxContents s;
        s.key_length = key_length;
        s.key_type = key_type;
        s.fill = fill;
        s.entries = Entries(m);
        return {OpenNdx(BuildNdx(s).bytes), key_length, s.entries};
    }

    // Writes a file with one tag. The model's values must already be in descending order when its
    // flag is set: the switch only marks the tag, and the entries are passed on as they stand.
    template <typename V>
    Opened OpenMdxModel(const Model<V> &m, uint8_t type, uint16_t key_length, int fill, int16_t units = 1) {
        MdxContents s;
        s.page_units = units;
        MdxTagContents t;
        t.name = "K";
        t.type = type;
        t.key_length = key_length;
        t.fill = fill;
        t.switches = m.descending ? 0x08 : 0x00;
        t.entries = Entries(m);
        s.tags.push_back(t);
        return {OpenMdxTag(BuildMdx(s).bytes), key_length, t.entries};
    }

    // The bounds check leaves only this helper when it fails, not the caller, so a walk that
    // yields too many keys reports each extra one without reading past the entries. The key is
    // compared as bytes over the key length, without any terminator.
    void ExpectAt(const Opened &o, size_t i, const std::vector<char> &key, int32_t rec, const std::string &what) {
        ASSERT_LT(i, o.entries.size()) << what;
        EXPECT_EQ(o.entries[i].record, (uint32_t)rec) << what;
        EXPECT_EQ(0, memcmp(o.entries[i].key.data(), key.data(), o.key_length)) << what;
    }

    /* Walks both ways and searches every probe in both modes. */
    template <typename V>
    void Check(const Model<V> &m, const Opened &o) {
        // The model needs at least two keys, because the steps below look at entries n - 2 and 1.
        const size_t n = m.values.size();
        // One byte more than the key, as room for the terminator behind a text key.
        std::vector<char> key(o.key_length + 1);
        int32_t rec = 0;
        // Forward from no position, then past the end.
        size_t i = 0;
        // This must be the first call on the tag: only without a position does a step forward
        // begin at the first key.
        for (int32_t s = MdxKeyNext(o.tag, key.data(), &rec); s == 0; s = MdxKeyNext(o.tag, key.data(), &rec), ++i)
            ExpectAt(o, i, key, rec, "next " + std::to_string(i));
        // Catches a walk that stops early; one that runs too long is caught by the bounds check in
        // ExpectAt.
        EXPECT_EQ(n, i);
        EXPECT_EQ(kWarnNoMoreKeys, EngineGetStatus());
        // The step that failed still has to deliver the last key and its record.
        ExpectAt(o, n - 1, key, rec, "after the end");
        // The position stays on the last key when a step runs off the end, so going back gives the
        // last but one and not the last key again.
        EXPECT_EQ(0, MdxKeyPrev(o.tag, key.data(), &rec));
        ExpectAt(o, n - 2, key, rec, "back from the end");
        // From the first key backwards: no key before it.
        EXPECT_EQ(0, MdxKeyFirst(o.tag, key.data(), &rec));
        ExpectAt(o, 0, key, rec, "first");
        // The same rule at the front: the failed step keeps the first key, and the next step
        // forward gives the second.
        EXPECT_EQ(kWarnNoMoreKeys, MdxKeyPrev(o.tag, key.data(), &rec));
        ExpectAt(o, 0, key, rec, "before the start");
        EXPECT_EQ(0, MdxKeyNext(o.tag, key.data(), &rec));
        ExpectAt(o, 1, key, rec, "on from the start");

        for (const V &probe : m.probes) {
            // First key not before the probe, in index order.
            size_t pos = 0;
            // A linear scan serves as the reference for the engine's tree search. With descending
            // keys 30, 20, 10 and the probe 25, 30 is passed because it is greater, and the scan
            // stops at 20, position 1.
            while (pos < n &&
                   (m.descending ? m.compare(m.values[pos], probe) > 0 : m.compare(m.values[pos], probe) < 0))
                ++pos;
            // The scan stops at the first of equal keys, so a search that finds its key must land
            // on the first duplicate.
            bool found = pos < n && m.compare(m.values[pos], probe) == 0;
            std::string what = ::testing::PrintToString(probe);
            for (int32_t mode : {1, 3}) {
                // Built anew for each mode, since the search replaces the search key with the key
                // it found.
                std::vector<char> buf;
                // The choice has to be made at compile time: a number has no begin() or end(), so
                // the text branch would not compile for it.
                if constexpr (std::is_same<V, std::string>::value) {
                    // The text, its terminator, and bytes beyond that are not read.
                    buf.assign(probe.begin(), probe.end());
                    buf.push_back('\0');
                    // Filled with letters and not zeros, so that reading past the terminator would
                    // change the result. The probe "A" with a key length of 10 gives A, the
                    // terminator and 17 times Z, 19 bytes in all.
                    buf.resize(std::max(buf.size(), o.key_length + 1) + 8, 'Z');
                } else {
                    Bytes search = m.encode(probe);
                    buf.assign(search.begin(), search.end());
                    buf.resize(o.key_length + 1, 0);
                }
                int32_t status = MdxKeySeek(o.tag, buf.data(), &rec, mode);
                size_t at;
                int32_t expect;
                // Mode 3 wants the first key not before the probe. When there is none the status
                // is 100 and the last key is delivered.
                if (mode == 3) {
                    expect = pos == n ? 100 : 0;
                    at = pos == n ? n - 1 : pos;
                } else if (found) {
                    expect = 0, at = pos;
                } else if (pos == 0) {
                    // Mode 1 without a match falls back to the key before the probe. Here no key
                    // comes before it, so the first key is delivered with a different warning.
                    expect = kWarnNoMoreKeys, at = 0;
                } else {
                    // The nearest key before the probe; for a probe beyond the end, pos is n and
                    // this is the last key.
                    expect = kWarnKeyNotFound, at = pos - 1;
                }
                EXPECT_EQ(expect, status) << what << " mode " << mode;
                ExpectAt(o, at, buf, rec, what + " mode " + std::to_string(mode));
                // The search leaves a position that stepping goes on from.
                int32_t next = MdxKeyNext(o.tag, buf.data(), &rec);
                if (at + 1 < n) {
                    EXPECT_EQ(0, next) << what;
                    ExpectAt(o, at + 1, buf, rec, what + " then next");
                } else {
                    EXPECT_EQ(kWarnNoMoreKeys, next) << what;
                }
            }
        }
    }
};

// A fixed seed makes runs repeatable, but the state is shared by the tests of this file: the keys
// a test gets depend on which tests drew numbers before it in the same process.
uint32_t g_seed = 12345;
// The comma operator completes the assignment before the new seed is read. The low eight bits are
// dropped because they repeat in short cycles in a generator of this kind; the result has 24 bits.
// The multiplication wraps around, which is well defined for unsigned numbers.
uint32_t Random() { return g_seed = g_seed * 1103515245u + 12345u, (g_seed >> 8) & 0xFFFFFF; }

// Returns more than count values, since every seventh text is entered twice: a count of 150 gives
// 172 values.
Model<std::string> TextModel(size_t count, size_t key_length, bool descending) {
    Model<std::string> m;
    for (size_t i = 0; i < count; ++i) {
        std::string t;
        // One to four letters from A to F: few enough texts that chance duplicates and texts that
        // begin others turn up as well.
        size_t len = 1 + Random() % 4;
        for (size_t k = 0; k < len; ++k) t += (char)('A' + Random() % 6);
        m.values.push_back(t);
        if (i % 7 == 0) m.values.push_back(t);  // duplicates
    }
    // Sorting the bare texts gives the order of the padded keys, because the space that pads them
    // sorts below every letter used: "A" comes before "AB" either way.
    std::stable_sort(m.values.begin(), m.values.end());
    if (descending) std::reverse(m.values.begin(), m.values.end());
    // The edges: "@" sorts just below A and "G" just above F, so they lie outside the keys on
    // either side. The twelve letters E are longer than a key of 10 bytes but shorter than one of
    // 20.
    m.probes = {"", "A", "AAAAA", "B", "BC", "CCC", "F", "FFFF", "FFFFG", "G", "@", "CA", "EEEEEEEEEEEE"};
    for (size_t i = 0; i < m.values.size(); i += 5) m.probes.push_back(m.values[i]);
    // The key length is captured by value, because the function object is used after this function
    // has returned.
    m.encode = [key_length](const std::string &v) {
        Bytes b = DbaseCharKey(v, key_length);
        return b;
    };
    m.descending = descending;
    // A key equals the probe when it starts with it (over the key length).
    m.compare = [key_length](const std::string &value, const std::string &probe) {
        std::string k = value + std::string(key_length - value.size(), ' ');
        std::string p = probe.substr(0, key_length);
        // Comparing zero characters would make every key equal to an empty probe. Returning 1 puts
        // each key after it instead: an ascending search expects to end before the first key, a
        // descending one after the last.
        if (p.empty()) return 1;
        return k.compare(0, p.size(), p);
    };
    return m;
}

// Sorts its own copy of the values, so callers may pass them in any order, and searches for each
// of them besides the extra probes.
template <typename V>
Model<V> NumberModel(std::vector<V> values, std::vector<V> extra_probes, bool descending,
                     std::function<Bytes(const V &)> encode) {
    Model<V> m;
    std::stable_sort(values.begin(), values.end());
    if (descending) std::reverse(values.begin(), values.end());
    m.values = values;
    m.probes = values;
    m.probes.insert(m.probes.end(), extra_probes.begin(), extra_probes.end());
    m.encode = encode;
    m.descending = descending;
    // Uses only the less-than operator and no subtraction, so 64-bit integers cannot overflow and
    // small fractions are not rounded to zero.
    m.compare = [](const V &a, const V &b) { return a < b ? -1 : (b < a ? 1 : 0); };
    return m;
}

// The fixed values bring a duplicate, zero, both signs and a wide range of sizes; the random ones
// have two decimals and run from -1000.00 to 999.99.
std::vector<double> Doubles(size_t count) {
    std::vector<double> v = {-2.5, -1.0, 0.0, 3.0, 3.0, 0.5, 1e6, -1e6, 99.999, 100.0, 0.000001};
    for (size_t i = 0; i < count; ++i) v.push_back(((double)(Random() % 200000) - 100000.0) / 100.0);
    return v;
}

// Gives one probe below all values, one above, and the middle of every third pair of neighbours.
// Equal neighbours yield the value itself, which does no harm because Check works out for itself
// whether a probe is present.
std::vector<double> Midpoints(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::vector<double> out = {v.front() - 1, v.back() + 1};
    for (size_t i = 0; i + 1 < v.size(); i += 3) out.push_back((v[i] + v[i + 1]) / 2);
    return out;
}

}  // namespace

TEST_F(DbaseIndexSearch, NdxCharacterTreeOfSeveralLevels) {
    Model<std::string> m = TextModel(150, 10, false);
    Opened o = OpenNdxModel(m, 0, 10, 3);
    Check(m, o);
}

TEST_F(DbaseIndexSearch, NdxNumericKeys) {
    std::vector<double> v = Doubles(80);
    Model<double> m = NumberModel<double>(v, Midpoints(v), false, DbaseDoubleKey);
    Opened o = OpenNdxModel(m, 1, 8, 4);
    Check(m, o);
}

TEST_F(DbaseIndexSearch, MdxCharacterTreeAscendingAndDescending) {
    for (bool descending : {false, true}) {
        Model<std::string> m = TextModel(120, 20, descending);
        Opened o = OpenMdxModel(m, 'C', 20, 2);
        Check(m, o);
        // The low 16 bits of a tag handle are the handle of its file, which is what has to be
        // closed before the next round opens another.
        EXPECT_EQ(0, MdxClose(o.tag & 0xFFFF));
    }
}

TEST_F(DbaseIndexSearch, MdxPackedDecimalKeys) {
    // The keys hold six decimals: probes are rounded to them.
    std::vector<double> v = Doubles(60), probes = Midpoints(v);
    for (double &p : probes) p = round(p * 1e6) / 1e6;
    for (bool descending : {false, true}) {
        Model<double> m = NumberModel<double>(v, probes, descending, DbasePackedKey);
        Opened o = OpenMdxModel(m, 'N', 12, 3);
        Check(m, o);
        EXPECT_EQ(0, MdxClose(o.tag & 0xFFFF));
    }
}

TEST_F(DbaseIndexSearch, MdxDateAndBinaryKeys) {
    // Out of order and with one day twice. Midpoints may fall on half days, such as 2451574.5
    // between 2451545 and 2451604, which must be reported as not found.
    std::vector<double> days = {2451545, 2415020, 2451604, 2451605, 2488070, 2451545, 1721426};
    Model<double> dates = NumberModel<double>(days, Midpoints(days), false, DbaseDoubleKey);
    Opened o = OpenMdxModel(dates, 'D', 8, 2);
    Check(dates, o);

    std::vector<double> doubles = Doubles(40);
    Model<double> m1 = NumberModel<double>(doubles, Midpoints(doubles), false, DbaseDoubleKey);
    Check(m1, OpenMdxModel(m1, 1, 8, 3));

    std::vector<float> floats = {-3.5f, -0.25f, 0.0f, 1.0f, 1.0f, 2.5f, 1e10f, -1e10f, 7.0f};
    Model<float> m2 = NumberModel<float>(floats, {-4.0f, 0.5f, 3.0f, 2e10f}, false,
                                         [](const float &f) { return DbaseFloatKey(f); });
    Check(m2, OpenMdxModel(m2, 2, 4, 2));

    // The neighbours 255 and 256, or 65535 and 65536, would change places if the bytes were
    // compared in the wrong order. The largest value would come first if it were read as signed.
    // The model holds them in 64 bits, so its own comparison is by true value.
    std::vector<int64_t> u32 = {0, 1, 255, 256, 65535, 65536, 16777216, 4294967295LL, 300, 300};
    Model<int64_t> m3 = NumberModel<int64_t>(u32, {2, 257, 4294967294LL}, false,
                                             [](const int64_t &v) { return DbaseIntKey(v, 4); });
    Check(m3, OpenMdxModel(m3, 3, 4, 2));

    // As wide as the unsigned keys above, so only the tag's type tells the engine that -1 comes
    // before 0.
    std::vector<int64_t> i32 = {-2147483647LL - 1, -65536, -256, -1, 0, 1, 255, 256, 2147483647LL, -1};
    Model<int64_t> m4 = NumberModel<int64_t>(i32, {-2, -257, 2, 1000}, false,
                                             [](const int64_t &v) { return DbaseIntKey(v, 4); });
    Check(m4, OpenMdxModel(m4, 4, 4, 2));

    std::vector<int64_t> u16 = {0, 1, 255, 256, 65535, 1000};
    Model<int64_t> m5 = NumberModel<int64_t>(u16, {2, 999, 65534}, false,
                                             [](const int64_t &v) { return DbaseIntKey(v, 2); });
    Check(m5, OpenMdxModel(m5, 5, 2, 2));

    std::vector<int64_t> i16 = {-32768, -256, -1, 0, 1, 256, 32767};
    Model<int64_t> m6 = NumberModel<int64_t>(i16, {-2, 2, -300}, false,
                                             [](const int64_t &v) { return DbaseIntKey(v, 2); });
    Check(m6, OpenMdxModel(m6, 6, 2, 2));

    // Ordered by character code: '?' comes first, then F, N, T, T, Y. The probe 'A' therefore
    // falls between '?' and 'F', and not before the first key.
    std::vector<int64_t> logical = {'F', 'N', 'T', 'Y', 'T', '?'};
    Model<int64_t> ml = NumberModel<int64_t>(logical, {'A', 'M', 'Z'}, false,
                                             [](const int64_t &v) { return Bytes(1, (uint8_t)v); });
    Check(ml, OpenMdxModel(ml, 'L', 1, 2));
}

TEST_F(DbaseIndexSearch, PartialTextsAndTheEdgesOfModeOne) {
    NdxContents s;
    s.key_length = 10;
    s.entries = CharEntries({"BROWN", "SMITH", "SMITH", "SMYTHE", "ZOLA"}, 10);
    int32_t h = OpenNdx(BuildNdx(s).bytes);
    struct Case {
        const char *search;
        int32_t mode, status, record;
        const char *key;
    } cases[] = {
        {"SM", 1, 0, 2, "SMITH     "},     // the first of the keys it begins
        {"SMITH", 1, 0, 2, "SMITH     "},  // the first of equal keys
        {"SMY", 1, 0, 4, "SMYTHE    "},
        {"SN", 1, kWarnKeyNotFound, 4, "SMYTHE    "},
        {"SN", 3, 0, 5, "ZOLA      "},
        {"A", 1, kWarnNoMoreKeys, 1, "BROWN     "},
        {"A", 3, 0, 1, "BROWN     "},
        {"", 1, kWarnNoMoreKeys, 1, "BROWN     "},
        {"ZZ", 1, kWarnKeyNotFound, 5, "ZOLA      "},
        {"ZZ", 3, 100, 5, "ZOLA      "},
        {"SMITH     AND MORE", 1, 0, 2, "SMITH     "},  // compared over the key length
        {"SMITH     AND MORE", 3, 0, 2, "SMITH     "},
    };
    for (const Case &c : cases) {
        // Larger than the key, because one of the search texts is 18 characters long.
        char key[64] = {0};
        strcpy(key, c.search);
        // A value no entry has, so the check below shows that a search sets the record even when
        // it finds no match.
        int32_t rec = -5;
        EXPECT_EQ(c.status, NdxKeySeek(h, key, &rec, c.mode)) << c.search << " " << c.mode;
        EXPECT_EQ(c.record, rec) << c.search;
        EXPECT_STREQ(c.key, key) << c.search;
    }
    // Bytes after the terminator of a short text are not part of the search.
    char key[11] = {'S', 'M', '\0', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
    int32_t rec = 0;
    EXPECT_EQ(0, NdxKeySeek(h, key, &rec, 1));
    EXPECT_EQ(2, rec);
}

TEST_F(DbaseIndexSearch, NdxNumbersInOrder) {
    NdxContents s;
    s.key_length = 8;
    s.key_type = 1;
    // The record is taken from the size before the entry is added, so the records run from 1 to 4.
    for (double v : {-2.5, -1.0, 0.0, 3.0})
        s.entries.push_back({DbaseDoubleKey(v), (uint32_t)s.entries.size() + 1});
    int32_t h = OpenNdx(BuildNdx(s).bytes);
    char key[9];
    int32_t rec = 0;
    std::vector<double> walk;
    for (int32_t st = NdxKeyFirst(h, key, &rec); st == 0; st = NdxKeyNext(h, key, &rec)) {
        double d;
        memcpy(&d, key, 8);
        walk.push_back(d);
    }
    EXPECT_EQ((std::vector<double>{-2.5, -1.0, 0.0, 3.0}), walk);
    ASSERT_EQ(0, NdxKeyFromNumber(key, 3.0));
    EXPECT_EQ(0, NdxKeySeek(h, key, &rec, 1));
    EXPECT_EQ(4, rec);
    // Lies between -2.5 and -1.0, so mode 1 falls back to -2.5, record 1. The key is written again
    // because the search before has replaced it.
    ASSERT_EQ(0, NdxKeyFromNumber(key, -2.0));
    EXPECT_EQ(kWarnKeyNotFound, NdxKeySeek(h, key, &rec, 1));
    EXPECT_EQ(1, rec);
}

TEST_F(DbaseIndexSearch, DescendingTagKeepsTheFileOrder) {
    MdxContents s;
    MdxTagContents t;
    t.type = 'N';
    t.key_length = 12;
    t.switches = 0x08;
    // Each record number equals its key's value, so the record alone tells which key was reached.
    for (double v : {30.0, 20.0, 10.0}) t.entries.push_back({DbasePackedKey(v), (uint32_t)v});
    s.tags.push_back(t);
    int32_t tag = OpenMdxTag(BuildMdx(s).bytes);
    char key[13];
    int32_t rec = 0;
    EXPECT_EQ(0, MdxKeyFirst(tag, key, &rec));
    EXPECT_EQ(30, rec);
    EXPECT_EQ(0, MdxKeyNext(tag, key, &rec));
    EXPECT_EQ(20, rec);
    // In a descending tag "not before" means not greater: 30 is passed and 20, the next smaller
    // number, is the answer.
    ASSERT_EQ(0, MdxKeyFromNumber(key, 25.0));
    EXPECT_EQ(0, MdxKeySeek(tag, key, &rec, 3));
    EXPECT_EQ(20, rec);
    // The number 5 belongs behind 10, the last entry here, so the search runs off the end although
    // 5 is less than every key.
    ASSERT_EQ(0, MdxKeyFromNumber(key, 5.0));
    EXPECT_EQ(100, MdxKeySeek(tag, key, &rec, 3));
    EXPECT_EQ(10, rec);
    ASSERT_EQ(0, MdxKeyFromNumber(key, 20.0));
    EXPECT_EQ(0, MdxKeySeek(tag, key, &rec, 1));
    EXPECT_EQ(20, rec);
}

TEST_F(DbaseIndexSearch, EmptyIndex) {
    NdxContents s;
    s.key_length = 10;
    int32_t ndx = OpenNdx(BuildNdx(s).bytes);
    MdxContents m;
    m.tags.push_back(MdxTagContents());
    int32_t tag = OpenMdxTag(BuildMdx(m).bytes);
    // An empty index has its own warning, which takes precedence over those for a missing key or
    // the end of the keys in either search mode.
    for (int32_t h : {ndx, tag}) {
        char key[11] = "A";
        int32_t rec = 0;
        EXPECT_EQ(kWarnEmpty, MdxKeyFirst(h, key, &rec));
        EXPECT_EQ(kWarnEmpty, MdxKeyNext(h, key, &rec));
        EXPECT_EQ(kWarnEmpty, MdxKeyPrev(h, key, &rec));
        EXPECT_EQ(kWarnEmpty, MdxKeySeek(h, strcpy(key, "A"), &rec, 1));
        EXPECT_EQ(kWarnEmpty, MdxKeySeek(h, strcpy(key, "A"), &rec, 3));
    }
}

TEST_F(DbaseIndexSearch, StepsWithoutAPositionAndAtBothEnds) {
    MdxContents s;
    MdxTagContents t;
    t.entries = CharEntries({"A", "B", "C", "D", "E"}, 10);
    t.fill = 2;
    s.tags.push_back(t);
    Bytes file = BuildMdx(s).bytes;
    char key[11];
    int32_t rec = 0;
    int32_t tag = OpenMdxTag(file);
    EXPECT_EQ(0, MdxKeyPrev(tag, key, &rec));  // no position: the last key
    EXPECT_EQ(5, rec);
    EXPECT_EQ(kWarnNoMoreKeys, MdxKeyNext(tag, key, &rec));
    EXPECT_EQ(5, rec);
    EXPECT_EQ(kWarnNoMoreKeys, MdxKeyNext(tag, key, &rec));  // and again
    EXPECT_EQ(5, rec);
    EXPECT_EQ(0, MdxKeyPrev(tag, key, &rec));
    EXPECT_EQ(4, rec);
    // Closing the tag drops its position but leaves the file open, so the tag can be opened again
    // from the same file.
    EXPECT_EQ(0, MdxTagClose(tag));
    ASSERT_EQ(0, MdxTagOpen(&tag, tag & 0xFFFF, "TAG"));
    EXPECT_EQ(0, MdxKeyNext(tag, key, &rec));  // no position: the first key
    EXPECT_EQ(1, rec);
    EXPECT_EQ(kWarnNoMoreKeys, MdxKeyPrev(tag, key, &rec));
    EXPECT_EQ(1, rec);
    EXPECT_EQ("A         ", KeyText(key, 10));
    EXPECT_EQ(0, MdxKeyNext(tag, key, &rec));
    EXPECT_EQ(2, rec);
}

TEST_F(DbaseIndexSearch, TagsOfOneFileKeepTheirOwnPositions) {
    MdxContents s;
    for (const char *name : {"ONE", "TWO"}) {
        MdxTagContents t;
        t.name = name;
        t.entries = CharEntries({"A", "B", "C", "D", "E", "F"}, 10);
        t.fill = 2;
        s.tags.push_back(t);
    }
    int32_t file = OpenMdx(BuildMdx(s).bytes);
    int32_t one = -1, two = -1;
    ASSERT_EQ(0, MdxTagOpen(&one, file, "ONE"));
    ASSERT_EQ(0, MdxTagOpen(&two, file, "TWO"));
    char key[11];
    int32_t rec = 0;
    EXPECT_EQ(0, MdxKeyFirst(one, key, &rec));
    EXPECT_EQ(0, MdxKeySeek(two, strcpy(key, "E"), &rec, 1));
    // The search in the other tag has moved that one to E; this one must still go on from its own
    // A to B, record 2.
    EXPECT_EQ(0, MdxKeyNext(one, key, &rec));
    EXPECT_EQ(2, rec);
    EXPECT_EQ(0, MdxKeyNext(two, key, &rec));
    EXPECT_EQ(6, rec);
}

/* Searches inside a page halve its range once the page is known to hold
 * its keys in order (from the second search that meets it as loaded); a
 * page whose keys are out of order keeps the answer of the scan from its
 * first entry, search after search. */
TEST_F(DbaseIndexSearch, SearchesInsideAPageKeepTheScansAnswerWhereKeysAreOutOfOrder) {
    struct Case {
        const char *what;
        std::vector<std::string> keys;  // one leaf, in file order; records 1, 2, ...
        const char *search;
        int32_t record;  // of the first key the search key does not come after
    };
    const std::vector<std::string> sorted = {"B", "D", "F", "H", "J", "L", "N", "P", "R", "T"};
    // For G the scan stops at H, record 4, while halving the range would meet C in the middle, go
    // right and end at J, record 7. For C the scan stops at D, record 2, and never gets to the
    // equal key in sixth place.
    const std::vector<std::string> shuffled = {"B", "D", "F", "H", "A", "C", "J", "L", "N", "P"};
    const Case cases[] = {
        {"in order, an equal key", sorted, "J", 5},
        {"in order, between keys", sorted, "K", 6},
        {"in order, the first", sorted, "A", 1},
        {"in order, the last", sorted, "T", 10},
        {"out of order: the scan's first key after", shuffled, "G", 4},
        {"out of order: a key the scan passes by", shuffled, "C", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NdxContents s;
        s.key_length = 10;
        s.entries = CharEntries(c.keys, 10);
        // A new index for each case, so that its first round meets a page no earlier search has
        // looked at.
        int32_t h = OpenNdx(BuildNdx(s).bytes);
        // Repeated so that the same answer is demanded from the first search and from later ones,
        // which may take the other path.
        for (int round = 0; round < 4; ++round) {
            char key[64] = {0};
            // Padded with spaces to the full 10 bytes, so that a match is a whole equal key and
            // not just a key that begins with the letter.
            snprintf(key, sizeof key, "%-10s", c.search);  // the whole key
            int32_t rec = -5;
            EXPECT_EQ(0, NdxKeySeek(h, key, &rec, 3)) << round;
            EXPECT_EQ(c.record, rec) << round;
        }
        NdxClose(h);
    }
}
