/* Keys built from records (C_ALL/KEXPR): for each index family, the key
 * bytes an expression gives on a record, against the key forms the
 * project's writers store (their own encoders) or bytes worked out by
 * hand; the one form two keys of one value are brought to; keys as text. */
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "cdx.h"
#include "cdx_writer.h"
#include "dbf.h"
#include "dbf_writer.h"
#include "engine.h"
#include "kexpr.h"
#include "mdx_writer.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "support.h"
#include "vfp_writer.h"

using namespace xbtest;

namespace {

Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
/* A VFP integer key: big-endian, the sign bit flipped. */
Bytes IntegerKey(int64_t v, int width) {
    const uint64_t key = (uint64_t)(v + ((int64_t)1 << (8 * width - 1)));
    Bytes b((size_t)width);
    for (int i = 0; i < width; ++i) b[(size_t)i] = (uint8_t)(key >> (8 * (width - 1 - i)));
    return b;
}

class KeyExpressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, EngineInit(255, 256));
        ASSERT_EQ(0, DateSetFormat(kDateDbase));
    }
    void TearDown() override { EngineShutdown(); }

    /* Opens a table and reads record n. */
    const DbfTable *Open(const std::string &path, int32_t n = 1) {
        uint8_t flag = 0;
        EXPECT_LE(0, DbfOpen(&table_, path.c_str(), kDbfAccessDriver, &flag));
        EXPECT_LE(0, DbfReadRecord(table_, n));
        return (const DbfTable *)EngineSlotRecord(table_, kSlotDbf);
    }

    struct Built {
        bool compiled;
        bool built;
        Bytes key;
        std::string text;
        KeyExpr expr;
    };
    Built Build(uint8_t kind, int32_t key_type, int32_t key_length, const char *expression, int32_t ntx = -1) {
        Built r{};
        KeyTarget target{kind, key_length, key_type, ntx};
        EXPECT_EQ(0, KeyExprCompile(table_, expression, target, &r.expr));
        r.compiled = r.expr.built != 0;
        const DbfTable *t = (const DbfTable *)EngineSlotRecord(table_, kSlotDbf);
        uint8_t key[kKeyMaxLength + 8] = {};
        r.built = r.compiled && KeyExprBuild(r.expr, t, key);
        if (r.built) {
            r.key.assign(key, key + key_length);
            char text[kKeyTextRoom];
            uint8_t as_text = 0;
            KeyExprText(r.expr, key, text, sizeof text, &as_text);
            r.text = text;
        }
        return r;
    }

    ScratchDir dir_;
    int32_t table_ = -1;
};

/* The dBASE, Clipper and FoxPro families on a dBASE III table. */
TEST_F(KeyExpressionTest, BuildsTheKeysEachFamilyStores) {
    DbfWriter w;
    w.Field("NAME", 'C', 10).Field("FIRST", 'C', 6).Field("AMOUNT", 'N', 8, 2).Field("QTY", 'N', 5);
    w.Field("BORN", 'D', 8).Field("OK", 'L', 1).Field("NOTE", 'M', 10).Field("NONE", 'D', 8);
    w.Record({"smith", "Jo", "1234.55", "-42", "20000101", "Y", "", ""});
    w.Write(dir_.File("t.dbf"));
    Open(dir_.File("t.dbf"));
    // A numeric NTX of key size 5 without decimals, for NTX number keys.
    NtxHeaderFields h;
    h.key_size = 5;
    h.expression = "QTY";
    WriteBytes(dir_.File("q.ntx"), NtxWriteKeys(h, {{NtxNumberKey(-42, 5), 1}}));
    int32_t ntx = -1;
    ASSERT_LE(0, NtxOpen(&ntx, dir_.File("q.ntx").c_str(), 1280));

    Bytes descended = B("smith     ");
    for (uint8_t &c : descended) c = (uint8_t)(256 - c);
    const struct {
        uint8_t kind;
        int32_t key_type, key_length;
        const char *expression;
        Bytes key;         // empty: not built
        const char *text;  // the key as text
    } cases[] = {
        {kKeyNtx, 0, 10, "NAME", B("smith     "), "smith     "},
        {kKeyNtx, 0, 10, "CUST->NAME", B("smith     "), "smith     "},
        {kKeyNtx, 0, 16, "UPPER(NAME)+FIRST", B("SMITH     Jo    "), "SMITH     Jo    "},
        {kKeyNtx, 0, 12, "NAME+FIRST", B("smith     Jo"), "smith     Jo"},  // cut at the key length
        {kKeyNtx, 0, 20, "NAME+FIRST", B("smith     Jo        "), "smith     Jo        "},
        {kKeyNtx, 0, 10, "DESCEND(NAME)", descended, "smith     "},
        {kKeyNtx, 0, 5, "QTY", B(NtxNumberKey(-42, 5)), "-00042"},
        {kKeyNtx, 0, 5, "-QTY", B(NtxNumberKey(42, 5)), "00042"},
        {kKeyNtx, 0, 5, "DESCEND(QTY)", B(NtxNumberKey(42, 5)), "00042"},
        {kKeyNtx, 0, 8, "BORN", B("20000101"), "20000101"},
        {kKeyNtx, 0, 1, "OK", B("T"), "T"},
        {kKeyNtx, 0, 18, "DTOS(BORN)+NAME", B("20000101smith     "), "20000101smith     "},
        {kKeyNtx, 0, 8, "DTOS(NONE)", B("        "), "        "},
        // STR(): right-aligned, rounded half away from zero, asterisks
        // when a whole number does not fit.
        {kKeyNtx, 0, 8, "STR(AMOUNT,8,1)", B("  1234.6"), "  1234.6"},
        {kKeyNtx, 0, 5, "STR(AMOUNT,5)", B(" 1235"), " 1235"},
        {kKeyNtx, 0, 10, "STR(QTY)", B("       -42"), "       -42"},
        {kKeyNtx, 0, 3, "STR(AMOUNT,3)", B("***"), "***"},
        {kKeyNtx, 0, 13, "STR(-QTY,3)+NAME", B(" 42smith     "), " 42smith     "},
        {kKeyNdx, 0, 10, "NAME", DbaseCharKey("smith", 10), "smith     "},
        {kKeyNdx, 1, 8, "AMOUNT", DbaseDoubleKey(1234.55), "1234.55"},
        {kKeyNdx, 1, 8, "-AMOUNT", DbaseDoubleKey(-1234.55), "-1234.55"},
        {kKeyNdx, 1, 8, "BORN", DbaseDoubleKey(2451545.0), "20000101"},
        {kKeyNdx, 1, 8, "NONE", DbaseDoubleKey(1.0e100), ""},
        {kKeyMdx, 'F', 12, "AMOUNT", DbasePackedKey(1234.55), "1234.55"},
        {kKeyMdx, 'F', 12, "-AMOUNT", DbasePackedKey(-1234.55), "-1234.55"},
        {kKeyMdx, 'D', 8, "BORN", DbaseDoubleKey(2451545.0), "20000101"},
        {kKeyCdx, 0, 10, "UPPER(NAME)", B("SMITH     "), "SMITH     "},
        {kKeyCdx, 0, 8, "AMOUNT", B(FoxNumberKey(1234.55)), "1234.55"},
        {kKeyCdx, 0, 8, "-AMOUNT", B(FoxNumberKey(-1234.55)), "-1234.55"},
        {kKeyCdx, 0, 8, "BORN", B(FoxNumberKey(2451545.0)), "20000101"},
        {kKeyIdx, 0, 1, "OK", B("T"), "T"},
        // Expressions no key is built for.
        {kKeyNtx, 0, 3, "SUBSTR(NAME,1,3)", {}, ""},
        {kKeyNtx, 0, 10, "NOTE", {}, ""},
        {kKeyNtx, 0, 15, "NAME+QTY", {}, ""},
        {kKeyNtx, 0, 10, "UPPER(QTY)", {}, ""},
        {kKeyNtx, 0, 10, "NOSUCH", {}, ""},
        {kKeyNdx, 0, 8, "AMOUNT", {}, ""},  // a number on a text NDX
        {kKeyMdx, 'F', 12, "NAME", {}, ""},
        {kKeyCdx, 0, 4, "AMOUNT", {}, ""},  // a key length no number key has
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        const Built r = Build(c.kind, c.key_type, c.key_length, c.expression, c.kind == kKeyNtx ? ntx : -1);
        EXPECT_EQ(!c.key.empty(), r.compiled);
        if (c.key.empty()) continue;
        ASSERT_TRUE(r.built);
        EXPECT_EQ(c.key, r.key);
        EXPECT_EQ(c.text, r.text);
    }
    NtxClose(ntx);
    // An NTX whose numeric keys keep decimals: their text is each
    // writer's own, and no key is built.
    h.key_size = 8;
    h.decimals = 2;
    h.expression = "AMOUNT";
    WriteBytes(dir_.File("a.ntx"), NtxWriteKeys(h, {}));
    ASSERT_LE(0, NtxOpen(&ntx, dir_.File("a.ntx").c_str(), 1280));
    EXPECT_FALSE(Build(kKeyNtx, 0, 8, "AMOUNT", ntx).compiled);
    EXPECT_TRUE(Build(kKeyNtx, 0, 8, "STR(AMOUNT,8,2)", ntx).compiled);
    NtxClose(ntx);
}

/* Visual FoxPro fields on a CDX: integer, currency, double and date-time
 * keys, BINTOC(), and the null byte of a nullable field. */
TEST_F(KeyExpressionTest, BuildsVisualFoxProKeys) {
    VfpWriter w;
    w.Field("ID", 'I', 4).Field("PRICE", 'Y', 8, 4).Field("RATE", 'B', 8, 2).Field("STAMP", 'T', 8);
    w.Field("CODE", 'C', 6, 0, true).Field("LONGNAMEFI", 'C', 4);
    typedef VfpValue V;
    const int64_t day = JulianDay(2000, 1, 1);
    const uint32_t ms = ((4 * 60 + 5) * 60 + 6) * 1000;
    w.Record({V::Int(-7), V::Int(123456), V::Real(2.5), V::DateTime(day, ms), V::Text("ab"), V::Text("xy")});
    w.Record({V::Int(1), V::Int(0), V::Real(0), V::DateTime(day, 0), V::Null(), V::Text("")});
    w.Record({V::Int(2), V::Int(0), V::Real(ldexp(1.0, 262)), V::DateTime(day, 0), V::Text("c"), V::Text("")});
    w.Write(dir_.File("v.dbf"));
    Open(dir_.File("v.dbf"));
    const Bytes value = {0x80};
    const struct {
        int32_t key_length;
        const char *expression;
        Bytes key;
        const char *text;
    } cases[] = {
        {4, "ID", IntegerKey(-7, 4), "-7"},
        {8, "-ID", B(FoxNumberKey(7)), "7"},
        {8, "PRICE", B(FoxNumberKey(12.3456)), "12.3456"},
        {8, "RATE", B(FoxNumberKey(2.5)), "2.5"},
        {8, "STAMP", B(FoxNumberKey((double)day + ms / 86400000.0)), "2000-01-01 04:05:06"},
        {2, "BINTOC(ID,2)", IntegerKey(-7, 2), "-7"},
        {4, "BINTOC(ID)", IntegerKey(-7, 4), "-7"},
        {7, "CODE", Cat(value, B("ab    ")), "ab    "},
        {7, "UPPER(CODE)", Cat(value, B("AB    ")), "AB    "},
        {6, "CODE", B("ab    "), "ab    "},       // a key without the null byte
        {4, "LONGNAMEFIELD", B("xy  "), "xy  "},  // a long name: its first 10 characters
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        const Built r = Build(kKeyCdx, 0, c.key_length, c.expression);
        ASSERT_TRUE(r.built);
        EXPECT_EQ(c.key, r.key);
        EXPECT_EQ(c.text, r.text);
    }
    // The second record's null CODE: a key of zero bytes with the null
    // byte, no key that can be told without it.
    ASSERT_LE(0, DbfReadRecord(table_, 2));
    EXPECT_EQ(Bytes(7, 0), Build(kKeyCdx, 0, 7, "CODE").key);
    EXPECT_FALSE(Build(kKeyCdx, 0, 6, "CODE").built);
    // STR() of a double of 79 integer digits (2^262, exact in binary).
    ASSERT_LE(0, DbfReadRecord(table_, 3));
    const std::string wide = " 7410693711188236507108543040556026102609279018600996098525285376506440296955904";
    EXPECT_EQ(B(wide), Build(kKeyCdx, 0, 80, "STR(RATE,80)").key);
    // A damaged header's binary fields shorter than their values: no key.
    VfpWriter s;
    s.Field("I", 'I', 2).Field("Y", 'Y', 4).Field("B", 'B', 4).Field("T", 'T', 4);
    s.Record({V::Int(1), V::Int(1), V::Real(1), V::DateTime(day, 0)});
    s.Write(dir_.File("s.dbf"));
    Open(dir_.File("s.dbf"));
    const struct {
        int32_t key_length;
        const char *expression;
    } short_fields[] = {{4, "I"}, {4, "BINTOC(I)"}, {8, "Y"}, {8, "B"}, {8, "T"}};
    for (const auto &c : short_fields) {
        SCOPED_TRACE(c.expression);
        EXPECT_FALSE(Build(kKeyCdx, 0, c.key_length, c.expression).compiled);
    }
}

/* Keys of one value in the bytes writers differ in compare equal after
 * KeyExprCanon; keys of other values do not. */
TEST_F(KeyExpressionTest, CanonicalFormsMatchWritersKeys) {
    DbfWriter w;
    w.Field("CITY", 'C', 6).Field("AMOUNT", 'N', 10).Field("OK", 'L', 1).Field("NAME", 'C', 8);
    w.Record({"\xE5rhus", "10", "y", "ab"});
    w.Write(dir_.File("c.dbf"));
    Open(dir_.File("c.dbf"));
    const struct {
        uint8_t kind;
        int32_t key_type, key_length;
        const char *expression;
        Bytes index_key;  // as a writer stored it
        bool same;
    } cases[] = {
        // A writer's UPPER() of a national letter: taken as the letter.
        {kKeyCdx, 0, 6, "UPPER(CITY)", B("\xC5RHUS "), true},
        {kKeyCdx, 0, 6, "UPPER(CITY)", B("\xC5RHAS "), false},
        // dBASE writes a count of digits beside the sign of a packed key.
        {kKeyMdx, 'F', 12, "AMOUNT", {0x36, 0x29, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {kKeyMdx, 'F', 12, "AMOUNT", {0x36, 0xA9, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        // Text keys padded with zero bytes.
        {kKeyNtx, 0, 8, "NAME", {'a', 'b', 0, 0, 0, 0, 0, 0}, true},
        {kKeyNtx, 0, 8, "NAME", {'a', 'c', 0, 0, 0, 0, 0, 0}, false},
        {kKeyCdx, 0, 1, "OK", B("T"), true},
        {kKeyCdx, 0, 1, "OK", B("F"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        Built r = Build(c.kind, c.key_type, c.key_length, c.expression);
        ASSERT_TRUE(r.built);
        Bytes index = c.index_key;
        KeyExprCanon(r.expr, r.key.data());
        KeyExprCanon(r.expr, index.data());
        EXPECT_EQ(c.same, index == r.key);
    }
}

/* DESCEND() of text: each byte's complement to 256, zero kept; it undoes
 * itself. */
TEST(KeyDescend, ComplementsEachByte) {
    uint8_t bytes[] = {'A', ' ', 0x00, 0xFF, 0x01};
    KeyDescend(bytes, 5);
    const uint8_t want[] = {0xBF, 0xE0, 0x00, 0x01, 0xFF};
    EXPECT_EQ(0, memcmp(bytes, want, 5));
    KeyDescend(bytes, 5);
    const uint8_t back[] = {'A', ' ', 0x00, 0xFF, 0x01};
    EXPECT_EQ(0, memcmp(bytes, back, 5));
}

}  // namespace
