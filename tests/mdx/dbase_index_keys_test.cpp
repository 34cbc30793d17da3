/* Search keys of dBASE indexes built from dates and numbers: date keys as
 * day numbers, the empty date, NDX numbers as doubles and MDX numbers in
 * packed decimal form. */
#include "engine.h"
#include "mdx.h"
#include "support.h"

#include <math.h>
#include <string.h>

using namespace xbtest;

namespace {

// These tests call the key builders directly, without any index file, and compare the resulting
// bytes. Date keys and NDX number keys are 8-byte doubles, and MDX number keys are 12 bytes of
// packed decimal digits. The engine is started for each test because failures are also checked
// through its status.
class DbaseIndexKeys : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }
};

// The cast through uint8_t matters where char is signed: without it a byte such as 0x80 would be
// widened to FFFFFF80. Four characters hold the blank, two digits and the terminator.
std::string Hex(const char *bytes, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", (unsigned)(uint8_t)bytes[i]);
        out += b;
    }
    return out;
}

// Copies the key into a double, so that tests can do arithmetic on days; this relies on the host
// storing doubles low byte first, as the key does.
double DateKeyValue(const char *text) {
    char key[8];
    EXPECT_EQ(0, MdxKeyFromDate(key, text, kDateDbase)) << text;
    double d;
    memcpy(&d, key, 8);
    return d;
}

}  // namespace

// 1 January 1900 has the ordinal 693596, and adding 1721425 gives the 2415021 in the table. Rows
// without hex text check the number alone.
TEST_F(DbaseIndexKeys, DateKeysAreDayNumbers) {
    struct Case {
        const char *date;
        double day;
        const char *hex;
    } cases[] = {
        {"20000101", 2451545, "00 00 00 80 2C B4 42 41"},
        // Julian Day Numbers as Python's datetime gives them (toordinal() +
        // 1721425), also before 1901 and after 2100.
        {"19000101", 2415021, "00 00 00 80 D6 6C 42 41"},
        {"18991231", 2415020, "00 00 00 00 D6 6C 42 41"},
        {"19010101", 2415386, nullptr},
        {"21001231", 2488434, nullptr},
        {"21010101", 2488435, nullptr},
        {"15821015", 2299161, nullptr},
        {"00010101", 1721426, nullptr},
        {"99991231", 5373484, nullptr},
        {"19991231", 2451544, nullptr},
        {"20240229", 2460370, nullptr},
    };
    for (const Case &c : cases) {
        char key[8];
        EXPECT_EQ(0, MdxKeyFromDate(key, c.date, kDateDbase)) << c.date;
        double d;
        memcpy(&d, key, 8);
        EXPECT_EQ(c.day, d) << c.date;
        if (c.hex) {
            EXPECT_EQ(c.hex, Hex(key, 8)) << c.date;
        }
    }
    // 2000 is divisible by 400 and does have a 29 February, unlike 1900 in the next line.
    EXPECT_EQ(DateKeyValue("20000229") + 1, DateKeyValue("20000301"));
    EXPECT_EQ(DateKeyValue("19000228") + 1, DateKeyValue("19000301"));  // 1900 has no 29 February
    EXPECT_EQ(DateKeyValue("19991231") + 1, DateKeyValue("20000101"));
}

TEST_F(DbaseIndexKeys, EmptyAndInvalidDates) {
    char key[8] = {0};
    EXPECT_EQ(0, MdxKeyFromDate(key, "        ", kDateDbase));
    EXPECT_EQ("7D C3 94 25 AD 49 B2 54", Hex(key, 8));
    EXPECT_EQ(0, EngineGetStatus());
    double d;
    memcpy(&d, key, 8);
    // The key of a blank date is far above the largest day number in the table, 5373484, so it
    // compares greater than those dates.
    EXPECT_EQ(1e100, d);
    EXPECT_EQ(0, NdxKeyFromDate(key, "20000101", kDateDbase));
    EXPECT_EQ("00 00 00 80 2C B4 42 41", Hex(key, 8));
    // Both dates fail on the calendar: 1999 is no leap year, and the second has month 13.
    EXPECT_EQ(kErrInvalidDate, MdxKeyFromDate(key, "19990229", kDateDbase));
    EXPECT_EQ(kErrInvalidDate, NdxKeyFromDate(key, "20001301", kDateDbase));
    EXPECT_EQ(kErrNullParameter, MdxKeyFromDate(nullptr, "20000101", kDateDbase));
    EXPECT_EQ(kErrNullParameter, MdxKeyFromDate(key, nullptr, kDateDbase));
    // Another date format of the date library.
    EXPECT_EQ(0, MdxKeyFromDate(key, "01/01/2000", 3));
    EXPECT_EQ("00 00 00 80 2C B4 42 41", Hex(key, 8));
}

TEST_F(DbaseIndexKeys, NdxNumbersAreDoubles) {
    char key[8];
    EXPECT_EQ(0, NdxKeyFromNumber(key, 1.0));
    EXPECT_EQ("00 00 00 00 00 00 F0 3F", Hex(key, 8));
    EXPECT_EQ(0, NdxKeyFromNumber(key, -1.0));
    // The sign is the top bit of the last byte, which turns 3F into BF.
    EXPECT_EQ("00 00 00 00 00 00 F0 BF", Hex(key, 8));
    EXPECT_EQ(kErrNullParameter, NdxKeyFromNumber(nullptr, 1.0));
}

// In these cases the first byte is 34 hex plus the position of the point: 123.45 has three digits
// before it and gives 37, while 0.05 has one zero after it and gives 33. The second byte is 01, or
// 81 for a negative value, even for -0.0. Ten bytes follow with two digits each, padded with
// zeros: 12 34 50 and so on.
TEST_F(DbaseIndexKeys, MdxNumbersArePackedDecimals) {
    struct Case {
        double value;
        const char *hex;
    } cases[] = {
        {123.45, "37 01 12 34 50 00 00 00 00 00 00 00"},
        {-123.45, "37 81 12 34 50 00 00 00 00 00 00 00"},
        {1.0, "35 01 10 00 00 00 00 00 00 00 00 00"},
        {10.0, "36 01 10 00 00 00 00 00 00 00 00 00"},
        {0.5, "34 01 50 00 00 00 00 00 00 00 00 00"},
        {0.05, "33 01 50 00 00 00 00 00 00 00 00 00"},
        {0.000001, "2F 01 10 00 00 00 00 00 00 00 00 00"},
        {0.0, "2E 01 00 00 00 00 00 00 00 00 00 00"},
        {-0.0, "2E 81 00 00 00 00 00 00 00 00 00 00"},
        {99.999, "36 01 99 99 90 00 00 00 00 00 00 00"},
        {0.0000004, "2E 01 00 00 00 00 00 00 00 00 00 00"},  // "%lf" gives 0.000000
        {0.0000006, "2F 01 10 00 00 00 00 00 00 00 00 00"},  // and 0.000001
        {1e19, "48 01 10 00 00 00 00 00 00 00 00 00"},       // 20 digits: no decimals fit
        {123456789012.125, "40 01 12 34 56 78 90 12 12 50 00 00"},
        {12345678901234.5, "42 01 12 34 56 78 90 12 34 50 00 00"},  // 20 digits
        {-7.25, "35 81 72 50 00 00 00 00 00 00 00 00"},
    };
    for (const Case &c : cases) {
        char key[12];
        // The filler shows that all twelve bytes are written, trailing zeros included.
        memset(key, 0x55, sizeof key);
        EXPECT_EQ(0, MdxKeyFromNumber(key, c.value)) << c.value;
        EXPECT_EQ(c.hex, Hex(key, 12)) << c.value;
    }
}

TEST_F(DbaseIndexKeys, MdxNumbersBeyondTwentyDigitsAreRefused) {
    // From 10^20 on the digits before the point do not fit the key.
    for (double v : {1e20, -1e20, 123456789012345678901234.0, 1e300, HUGE_VAL, -HUGE_VAL, (double)NAN}) {
        char key[12] = {0};
        EXPECT_EQ(kErrBadData, MdxKeyFromNumber(key, v)) << v;
        EXPECT_EQ(kErrBadData, EngineGetStatus());
    }
    char key[12];
    EXPECT_EQ(0, MdxKeyFromNumber(key, 99999999999999983616.0));  // the largest double below 10^20
    // All twenty digits are used by the whole part, so the first byte is 34 hex plus 20, or 48,
    // and no decimals remain.
    EXPECT_EQ("48 01 99 99 99 99 99 99 99 98 36 16", Hex(key, 12));
    EXPECT_EQ(kErrNullParameter, MdxKeyFromNumber(nullptr, 1.0));
}
