/* Numbers in field texts and index keys, read and written by the rules of
 * the C locale whatever locale the process runs in: the doubles of decimal
 * and hexadecimal texts (correctly rounded, at the edges of the double
 * range too), memo block numbers of ten digits, and the numeric keys of the
 * dBASE and Clipper indexes in a locale with a decimal comma. */
#include "dbf.h"
#include "dbf_writer.h"
#include "engine.h"
#include "mdx.h"
#include "mdx_writer.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "support.h"

#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

bool SameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0 || (isnan(a) && isnan(b)); }

}  // namespace

TEST(NumberText, TextsGiveTheCorrectlyRoundedDoubleAndTheLengthTheyUse) {
    // The values are the compiler's own readings of the same literals.
    struct Case {
        const char *text;
        double value;
        size_t used;
    } cases[] = {
        {"1234.5678", 1234.5678, 9},
        {"  +1.5E+3x", 1.5E+3, 9},
        {"\t\n-0.000125", -0.000125, 11},
        {"0.1", 0.1, 3},
        {"1e23", 1e23, 4},
        {"8.589973e9", 8.589973e9, 10},
        {"9007199254740993", 9007199254740992.0, 16},             // a tie: to even
        {"9007199254740993.0000000001", 9007199254740994.0, 27},  // just past the tie
        {"123456789012345678901234567890", 123456789012345678901234567890.0, 30},
        {"2.2250738585072011e-308", 2.2250738585072011e-308, 23},  // the last subnormal
        {"2.2250738585072014e-308", 2.2250738585072014e-308, 23},  // the first normal
        {"4.9406564584124654e-324", 4.9406564584124654e-324, 23},  // the smallest subnormal
        {"2.4703282292062327e-324", 0.0, 23},                      // below half of it
        {"2.4703282292062328e-324", 4.9406564584124654e-324, 23},  // above half of it
        {"1.7976931348623157e308", 1.7976931348623157e308, 22},
        {"1.7976931348623159e308", HUGE_VAL, 22},
        {"-1e400", -HUGE_VAL, 6},
        {"1e-400", 0.0, 6},
        {"0x1A", 26.0, 4},
        {"0x1.8p3", 12.0, 7},
        {"0x1p-1074", 4.9406564584124654e-324, 9},
        {"0x", 0.0, 1},
        {"-inf", -HUGE_VAL, 4},
        {"Infinity", HUGE_VAL, 8},
        {"nan", NAN, 3},
        {"12.5e", 12.5, 4},
        {"12.5e+", 12.5, 4},
        {"5.", 5.0, 2},
        {".5", 0.5, 2},
        {"-0", -0.0, 2},
        {"1,5", 1.0, 1},
        {"1d5", 1.0, 1},
        {"", 0.0, 0},
        {"-.e3", 0.0, 0},
        {"\xa0"
         "5",
         0.0, 0},  // only the C locale's white space is skipped
    };
    for (const Case &c : cases) {
        size_t used = 99;
        const double v = EngineTextToDouble(c.text, strlen(c.text), &used);
        EXPECT_TRUE(SameBits(c.value, v)) << c.text << " gave " << v;
        EXPECT_EQ(c.used, used) << c.text;
    }
    // The text ends at its length or at a zero byte.
    EXPECT_EQ(12.0, EngineTextToDouble("12345", 2, nullptr));
    EXPECT_EQ(12.0, EngineTextToDouble("12\0"
                                       "345",
                                       6, nullptr));
    // 800 digits, and a 1 far behind 790 zeros: only the first 768 or so
    // digits can matter, the rest only says "a little more".
    const std::string nines(800, '9');
    EXPECT_TRUE(SameBits(HUGE_VAL, EngineTextToDouble(nines.c_str(), nines.size(), nullptr)));
    const std::string tie = "9007199254740993." + std::string(790, '0') + "1";
    EXPECT_TRUE(SameBits(9007199254740994.0, EngineTextToDouble(tie.c_str(), tie.size(), nullptr)));
}

TEST(NumberText, RandomTextsReadAsTheCLibraryReadsThemInTheCLocale) {
#ifndef __linux__
    GTEST_SKIP() << "compared with the GNU C library's strtod, which rounds correctly: Linux only";
#else
    std::mt19937_64 rng(20261224);
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 10; ++i) {
        std::string s;
        if (rng() % 4 == 0) s += rng() % 2 ? '-' : '+';
        const int digits = 1 + (int)(rng() % 24), point = (int)(rng() % (digits + 1));
        for (int k = 0; k < digits; ++k) {
            if (k == point) s += '.';
            s += (char)('0' + rng() % 10);
        }
        if (rng() % 2) s += "e" + std::to_string((int)(rng() % 660) - 330);
        if (rng() % 3 == 0) {
            // A double written with 15 to 20 digits: close to the roundings.
            uint64_t bits = rng();
            double d;
            memcpy(&d, &bits, sizeof d);
            if (!isfinite(d)) continue;
            char text[64];
            snprintf(text, sizeof text, "%.*g", 15 + (int)(rng() % 6), d);
            s = text;
        }
        char *end = nullptr;
        const double want = strtod(s.c_str(), &end);
        size_t used = 0;
        const double got = EngineTextToDouble(s.c_str(), s.size(), &used);
        if (!SameBits(want, got) || used != (size_t)(end - s.c_str())) {
            ++mismatches;
            ADD_FAILURE() << s << ": " << got << " (" << used << " used), the C library " << want;
        }
    }
#endif
}

TEST(NumberText, LongsSaturateAtThirtyTwoBits) {
    struct Case {
        const char *text;
        int32_t value;
        size_t used;
    } cases[] = {
        {"  17", 17, 4},
        {"+42x", 42, 3},
        {"2147483647", 2147483647, 10},
        {"2147483648", INT32_MAX, 10},
        {"9999999999", INT32_MAX, 10},
        {"-2147483648", INT32_MIN, 11},
        {"-99999999999999999999", INT32_MIN, 21},
        {"0x10", 0, 1},
        {"", 0, 0},
        {"-", 0, 0},
        {"\xa0"
         "7",
         0, 0},
    };
    for (const Case &c : cases) {
        size_t used = 99;
        EXPECT_EQ(c.value, EngineTextToLong(c.text, strlen(c.text), &used)) << c.text;
        EXPECT_EQ(c.used, used) << c.text;
    }
}

TEST(NumberText, MemoBlockNumbersOfTenDigitsReadAsTheCLibraryReadsThem) {
    ASSERT_EQ(0, EngineInit(255, 256));
    ScratchDir dir;
    DbfWriter w;
    w.Field("NOTES", 'M', 10);
    const char *stored[] = {"2147483647", "2147483648", "9999999999", "-214748364", "1234567890", " 123456789"};
    const int32_t want[] = {2147483647, INT32_MAX, INT32_MAX, -214748364, 1234567890, 123456789};
    for (const char *s : stored) w.Record({s});
    const std::string path = dir.File("M.DBF");
    w.Write(path);
    int32_t h = -1;
    uint8_t memo_flag = 0;
    ASSERT_EQ(0, DbfOpen(&h, path.c_str(), kDbfAccessDriver, &memo_flag));
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(0, DbfReadRecord(h, i + 1));
        int32_t block = 0;
        EXPECT_EQ(0, DbfGetField(h, 0, &block)) << stored[i];
        EXPECT_EQ(want[i], block) << stored[i];
    }
    DbfClose(h);
    EngineShutdown();
}

TEST(NumberText, FieldsAndIndexKeysAreTheSameInALocaleWithADecimalComma) {
    ASSERT_EQ(0, EngineInit(255, 256));
    ScratchDir dir;
    // The index writers' keys, made in the C locale the tests run in.
    // (Whole numbers for the Clipper key, which holds no decimals here.)
    const std::vector<double> numbers = {42.5, -0.125, 1234.5678, -7}, whole = {42, -7, 1234, 0};
    std::vector<Bytes> dbase_keys;
    std::vector<std::string> clipper_keys;
    for (double x : numbers) dbase_keys.push_back(DbasePackedKey(x));
    for (double x : whole) clipper_keys.push_back(NtxNumberKey(x, 10));
    NtxHeaderFields header;
    header.expression = "AMOUNT";
    const std::string ntx_path = dir.File("N.NTX");
    WriteBytes(ntx_path, NtxWriteKeys(header, {{clipper_keys[0], 1}}));

    CommaLocale comma;
    if (!comma.ok()) {
        EngineShutdown();
        GTEST_SKIP()
            << "no locale with a decimal comma (de_DE, German, fr_FR) installed; scripts/setup installs them";
    }
    DbfWriter w;
    w.Field("AMOUNT", 'N', 12, 4);
    w.Record({"1234.5678"}).Record({"1,5"});
    const std::string path = dir.File("N.DBF");
    w.Write(path);
    int32_t h = -1;
    uint8_t memo_flag = 0;
    ASSERT_EQ(0, DbfOpen(&h, path.c_str(), kDbfAccessDriver, &memo_flag));
    double v = 0;
    ASSERT_EQ(0, DbfReadRecord(h, 1));
    ASSERT_EQ(0, DbfGetField(h, 0, &v));
    EXPECT_TRUE(SameBits(1234.5678, v)) << v;
    ASSERT_EQ(0, DbfReadRecord(h, 2));
    ASSERT_EQ(0, DbfGetField(h, 0, &v));
    EXPECT_EQ(1.0, v);  // the C locale stops at the comma
    DbfClose(h);

    int32_t ntx = -1;
    ASSERT_EQ(0, NtxOpen(&ntx, ntx_path.c_str(), 0x500));
    for (size_t i = 0; i < numbers.size(); ++i) {
        char key[64] = {};
        ASSERT_EQ(0, MdxKeyFromNumber(key, numbers[i])) << numbers[i];
        EXPECT_EQ(0, memcmp(dbase_keys[i].data(), key, dbase_keys[i].size())) << numbers[i];
        memset(key, 0, sizeof key);
        ASSERT_EQ(0, NtxKeyFromNumber(ntx, key, whole[i])) << whole[i];
        EXPECT_EQ(clipper_keys[i], std::string(key)) << whole[i];
    }
    NtxClose(ntx);
    EngineShutdown();
}
