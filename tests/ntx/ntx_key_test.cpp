/* NTX search keys from dates and numbers: the stored text of a date, the
 * zero-padded digits of a number rounded to the key's decimals, the mapping
 * of negative numbers, and the values and key sizes that cannot be keys. */
#include "ntx_test_util.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

using namespace xbtest;

namespace {

// Checks that dates and numbers become search keys with the text an index stores. The form of a
// number key depends on the key size and decimals of an index, so those tests open a generated
// index and pass its handle to NtxKeyFromNumber, while date keys need no handle. Negative supplies
// the expected text for values below zero. The last test seeks with the produced keys, which shows
// that they match stored keys and sort among them correctly.
class NtxKeyEncoding : public NtxFixture {
protected:
    // The index has no keys, because building a key takes just the size and decimals from it. The
    // caller closes the returned handle.
    int32_t Index(int key_size, int decimals) {
        NtxHeaderFields fields;
        fields.key_size = key_size;
        fields.decimals = decimals;
        fields.expression = "AMOUNT";
        return OpenBytes(NtxWriteKeys(fields, {}));
    }
};

/* The mapping of the characters of a negative key. */
std::string Negative(std::string digits) {
    // Subtracting from 92 turns '0' into ',' and '9' into '#'. Larger digits give smaller
    // characters and all of them lie below '0', so "005" for -5 becomes ",,'" and sorts after -12,
    // which is ",+*", but before zero. The point stays, as it has the same position in each key of
    // an index.
    for (char &c : digits)
        if (c != '.') c = (char)(92 - c);
    return digits;
}

}  // namespace

TEST_F(NtxKeyEncoding, DatesAreWrittenAsTheIndexStoresThem) {
    struct Case {
        const char *text;
        // Code 15 reads year, month and day without separators, and code 3 reads month/day/year. A
        // blank date is a valid key of eight blanks, but 29 February 1999 and a text of seven
        // characters are refused.
        int32_t code, status;
        const char *key;
    } cases[] = {
        {"20000229", 15, 0, "20000229"},
        {"        ", 15, 0, "        "},
        {"19990229", 15, kErrInvalidDate, nullptr},
        {"2000022", 15, kErrInvalidDate, nullptr},
        {"12/31/1999", 3, 0, "19991231"},
    };
    for (const Case &c : cases) {
        char key[16];
        // The filling would show up in the string comparison if the terminator were not written.
        memset(key, 'x', sizeof key);
        EXPECT_EQ(c.status, NtxKeyFromDate(key, c.text, c.code)) << c.text;
        if (c.key) {
            EXPECT_STREQ(c.key, key) << c.text;
        }
        EngineSetStatus(0);
    }
    char key[16];
    EXPECT_EQ(kErrNullParameter, NtxKeyFromDate(nullptr, "20000229", 15));
    EXPECT_EQ(kErrNullParameter, NtxKeyFromDate(key, nullptr, 15));
}

TEST_F(NtxKeyEncoding, NumbersWithoutDecimalsRoundToTheKeyDigits) {
    struct Case {
        int key_size;
        double value;
        const char *key;
        // The warning marks a carry out of the key: 99999.7 rounds to 100000, whose last five
        // digits are "00000". 123456 is too long before rounding and loses its first digit with
        // status 0.
        int32_t status;
    } cases[] = {
        {5, 5, "00005", 0},
        {5, 123.4, "00123", 0},
        {5, 123.5, "00123", 0},  // an exact half rounds down
        {5, 123.51, "00124", 0},
        {5, 123.500001, "00124", 0},
        {5, 99999.7, "00000", kWarnRounded},
        {5, 0.0, "00000", 0},
        {5, -0.0, "00000", 0},
        {5, -0.4, ",,,,,", 0},    // rounds to no digits, still below zero
        {5, 123456, "23456", 0},  // the last key-size digits
        {3, -5, ",,'", 0},
        {3, -12, ",+*", 0},
        {3, -12.7, ",+)", 0},
        {21, 123456789012345678.0, "000123456789012345680", 0},
        {1, 9.6, "0", kWarnRounded},
    };
    for (const Case &c : cases) {
        int32_t h = Index(c.key_size, 0);
        char key[32];
        EXPECT_EQ(c.status, NtxKeyFromNumber(h, key, c.value)) << c.value;
        EXPECT_STREQ(c.key, key) << c.value;
        EXPECT_EQ(0, NtxClose(h));
    }
}

// The step of 977 passes from -383 to 594 without touching zero, so both signs and the change
// between them are covered. With no decimals, -383 gives ",,,,,,,)$)", below "0000000594".
TEST_F(NtxKeyEncoding, NegativeKeysSortBelowPositiveOnesAndByValue) {
    for (int decimals : {0, 2}) {
        int32_t h = Index(10, decimals);
        std::string previous;
        for (int cents = -100037; cents <= 100037; cents += 977) {
            double value = decimals ? cents / 100.0 : (double)cents;
            char key[16];
            ASSERT_EQ(0, NtxKeyFromNumber(h, key, value)) << value;
            if (!previous.empty()) {
                // The comparison is strict: two different values must not share a key.
                EXPECT_LT(previous, std::string(key)) << value;
            }
            previous = key;
        }
        EXPECT_EQ(0, NtxClose(h));
    }
}

TEST_F(NtxKeyEncoding, NumbersWithDecimalsHoldThePointAndTheDecimals) {
    struct Case {
        // The key size counts the point: size 10 with 2 decimals leaves seven whole digits, and
        // size 3 with 2 decimals leaves none, so 0.25 is ".25". 9999999.996 rounds up to an eighth
        // whole digit, which is lost with a warning, while 999.999 becomes 1000.00 and fits.
        int key_size, decimals;
        double value;
        std::string key;
        int32_t status;
    } cases[] = {
        {10, 2, 1234.5, "0001234.50", 0},
        {10, 2, 0.07, "0000000.07", 0},
        {10, 2, 1234.567, "0001234.57", 0},
        {10, 2, 1234.564, "0001234.56", 0},
        {10, 2, 0.0, "0000000.00", 0},
        {10, 2, -0.0, "0000000.00", 0},
        {10, 2, 7777777.77, "7777777.77", 0},
        {10, 2, 9999999.996, "0000000.00", kWarnRounded},
        {10, 2, 999.999, "0001000.00", 0},
        {6, 4, 3.14159, "3.1416", 0},
        {3, 2, 0.25, ".25", 0},
        {12, 3, -1.5, Negative("00000001.500"), 0},
    };
    for (const Case &c : cases) {
        int32_t h = Index(c.key_size, c.decimals);
        char key[32];
        EXPECT_EQ(c.status, NtxKeyFromNumber(h, key, c.value)) << c.value;
        EXPECT_EQ(c.key, key) << c.value;
        EXPECT_EQ(0, NtxClose(h));
    }
    // Every value in cents agrees with the text the standard formatting
    // writes for it, zero-padded to the field width.
    int32_t h = Index(10, 2);
    for (int cents = -999999; cents <= 999999; cents += 7919) {
        double value = cents / 100.0;
        char want[32], key[16];
        // The width 10 and precision 2 equal the index's key size and decimals. For -9999.99 the
        // text is "0009999.99", which Negative turns into ",,,####.##".
        snprintf(want, sizeof want, "%010.2f", fabs(value));
        ASSERT_EQ(0, NtxKeyFromNumber(h, key, value)) << value;
        EXPECT_EQ(value < 0 ? Negative(want) : std::string(want), key) << value;
    }
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxKeyEncoding, ValuesAndKeySizesThatCannotMakeAKeyAreRefused) {
    struct Case {
        // The key size is checked before the decimals: 25 with 18 decimals reports the length, 20
        // with 18 the decimals. The limit on the value does not depend on the key size: 1e21 is
        // refused for a 10-digit key, while 9.99e20, with 21 digits, still passes in a key of 21.
        int key_size, decimals;
        double value;
        int32_t status;
    } cases[] = {
        {22, 0, 1, kErrKeyLength},                                  // would take the sign
        {40, 0, 1, kErrKeyLength},                                  // would start before the text
        {5, 5, 1, kErrDecimals},                                    // no room for the point
        {25, 18, 1, kErrKeyLength},     {20, 18, 1, kErrDecimals},  // more decimals than are written
        {10, 0, 1e21, kErrBadData},     {10, 0, -1e21, kErrBadData}, {10, 0, NAN, kErrBadData},
        {10, 0, INFINITY, kErrBadData}, {21, 0, 9.99e20, 0},
    };
    for (const Case &c : cases) {
        int32_t h = Index(c.key_size, c.decimals);
        char key[64];
        EXPECT_EQ(c.status, NtxKeyFromNumber(h, key, c.value)) << c.key_size << " " << c.value;
        EngineSetStatus(0);
        EXPECT_EQ(0, NtxClose(h));
    }
    char key[16];
    EXPECT_EQ(kErrInvalidHandle, NtxKeyFromNumber(0, key, 1));
    EXPECT_EQ(kErrInvalidHandle, NtxKeyFromNumber(0, nullptr, 1));  // the handle is checked first
    int32_t h = Index(5, 0);
    EXPECT_EQ(kErrNullParameter, NtxKeyFromNumber(h, nullptr, 1));
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxKeyEncoding, NumericKeysFindTheirRecordsInAnIndexWithDecimals) {
    // An index on an N(10,2) field, as the keys are stored: zero-padded,
    // point and decimals, negatives mapped.
    const double values[] = {-250.25, -0.5, 0.0, 0.07, 0.5, 5, 12.3, 42, 99.99, 250.25, 1234.5, 1234.5, 1234.56};
    std::vector<NtxKey> keys;
    uint32_t rec = 1;
    for (double v : values) {
        char text[16];
        snprintf(text, sizeof text, "%010.2f", fabs(v));
        keys.push_back({v < 0 ? Negative(text) : std::string(text), rec++});
    }
    NtxHeaderFields fields;
    fields.key_size = 10;
    fields.decimals = 2;
    int32_t h = OpenBytes(NtxWriteKeys(fields, keys, 4));
    struct Case {
        double value;
        // An exact search stops at the first of equal keys, record 11 for 1234.5. Below the
        // smallest key, -1000 gives kWarnNoMoreKeys with the first record; above the largest, 5000
        // gives kWarnKeyNotFound with the last.
        int32_t status, record;
    } cases[] = {
        {1234.5, 0, 11},
        {1234.56, 0, 13},
        {-0.5, 0, 2},
        {-250.25, 0, 1},
        {0.07, 0, 4},
        {100, kWarnKeyNotFound, 9},  // between 99.99 and 250.25: the smaller one
        {-1000, kWarnNoMoreKeys, 1},
        {5000, kWarnKeyNotFound, 13},
    };
    for (const Case &c : cases) {
        char key[16];
        int32_t found = 0;
        ASSERT_EQ(0, NtxKeyFromNumber(h, key, c.value)) << c.value;
        EXPECT_EQ(c.status, NtxKeySeek(h, key, &found, 1)) << c.value;
        EXPECT_EQ(c.record, found) << c.value;
    }
    EXPECT_EQ(0, NtxClose(h));
}
