/* FoxPro index keys built from dates (day numbers) and numbers: the exact
 * 8 bytes, their order, and refused dates. */
#include "cdx_fixture.h"

using namespace xbtest;

namespace {

// Turns dates and doubles into 8-byte keys and compares the exact bytes, printed as hex so that a
// mismatch can be read. A date becomes its day number, and that number is stored the way any other
// number is. Further checks prove that byte order follows value order and that a key built from a
// date finds the entry stored for that day in a written tag. The Cdx and Idx calls are used side
// by side and held to the same results.
std::string Hex(const uint8_t *k) {
    std::string out;
    char buf[4];
    for (int i = 0; i < 8; ++i) {
        // Four bytes are just enough for a blank, two digits and the terminator.
        snprintf(buf, sizeof buf, i ? " %02X" : "%02X", k[i]);
        out += buf;
    }
    return out;
}

class CdxKeys : public CdxTest {};

}  // namespace

TEST_F(CdxKeys, DatesBecomeDayNumbers) {
    // Day 2451545 is the double 41 42 B4 2C 80 00 00 00 with the high byte first; setting the top
    // bit turns 41 into C1. A blank date gets the key of 0.0 and so sorts before every dated key
    // here. Refused are 29 February of a common year, month 13, day 0 and a text of seven
    // characters.
    struct Case {
        const char *text;
        int32_t status;
        const char *key;
    } cases[] = {
        {"20000101", 0, "C1 42 B4 2C 80 00 00 00"},  // day 2451545
        {"20000229", 0, "C1 42 B4 4A 00 00 00 00"},  // 2451604
        {"20000301", 0, "C1 42 B4 4A 80 00 00 00"},
        // Julian Day Numbers as Python's datetime gives them (toordinal() +
        // 1721425), also before 1901 and after 2100.
        {"19000101", 0, "C1 42 6C D6 80 00 00 00"},  // 2415021
        {"18991231", 0, "C1 42 6C D6 00 00 00 00"},  // 2415020
        {"21010101", 0, "C1 42 FC 39 80 00 00 00"},  // 2488435
        {"00010101", 0, "C1 3A 44 52 00 00 00 00"},  // 1721426
        {"00000101", 0, "C1 3A 42 E4 00 00 00 00"},  // 1721060: year 0 is a leap year before year 1
        {"99991231", 0, "C1 54 7F 8B 00 00 00 00"},  // 5373484
        {"        ", 0, "80 00 00 00 00 00 00 00"},  // empty date
        {"19990229", kErrInvalidDate, nullptr},
        {"20001301", kErrInvalidDate, nullptr},
        {"20000100", kErrInvalidDate, nullptr},
        {"2000011", kErrInvalidDate, nullptr},
    };
    for (const Case &c : cases) {
        uint8_t key[8] = {0};
        EXPECT_EQ(c.status, CdxKeyFromDate(key, c.text, kDateDbase)) << c.text;
        // The engine's status must agree with the returned code, for success as well as for
        // refusal.
        EXPECT_EQ(c.status, EngineGetStatus()) << c.text;
        // Refused dates carry no expected key, and the buffer is not examined for them.
        if (c.key) {
            EXPECT_EQ(c.key, Hex(key)) << c.text;
        }
    }
    uint8_t key[8];
    EXPECT_EQ(0, IdxKeyFromDate(key, "20000101", kDateDbase));
    EXPECT_EQ("C1 42 B4 2C 80 00 00 00", Hex(key));
    EXPECT_EQ(kErrNullParameter, CdxKeyFromDate(nullptr, "20000101", kDateDbase));
    EXPECT_EQ(kErrNullParameter, IdxKeyFromDate(key, nullptr, kDateDbase));
    EngineSetStatus(0);
}

TEST_F(CdxKeys, NumbersCompareLikeTheirValues) {
    // Positive values get their top bit set: 1.0 is 3F F0 and becomes BF F0. Negative values have
    // all 64 bits inverted: -1.0 is BF F0 00 and becomes 40 0F FF. This puts negatives below
    // positives and larger magnitudes lower among them.
    struct Case {
        double value;
        const char *key;
    } cases[] = {
        {0.0, "80 00 00 00 00 00 00 00"},  {1.0, "BF F0 00 00 00 00 00 00"},  {100.0, "C0 59 00 00 00 00 00 00"},
        {2.5, "C0 04 00 00 00 00 00 00"},  {-1.0, "40 0F FF FF FF FF FF FF"}, {-2.5, "3F FB FF FF FF FF FF FF"},
        {-0.0, "7F FF FF FF FF FF FF FF"},  // just below the key of 0.0
    };
    for (const Case &c : cases) {
        uint8_t key[8] = {0};
        EXPECT_EQ(0, CdxKeyFromNumber(key, c.value)) << c.value;
        EXPECT_EQ(c.key, Hex(key)) << c.value;
    }
    double ordered[] = {-1e300, -2.5, -1.0, -0.0, 0.0, 1e-300, 1.0, 2.5, 100.0, 1e300};
    // Comparing neighbours is enough, since the order carries over from pair to pair. The strict
    // test also demands different keys for -0.0 and 0.0, which C++ itself treats as equal.
    for (size_t i = 1; i < sizeof ordered / sizeof ordered[0]; ++i) {
        uint8_t a[8], b[8];
        ASSERT_EQ(0, IdxKeyFromNumber(a, ordered[i - 1]));
        ASSERT_EQ(0, IdxKeyFromNumber(b, ordered[i]));
        EXPECT_LT(memcmp(a, b, 8), 0) << ordered[i - 1] << " " << ordered[i];
    }
    EXPECT_EQ(kErrNullParameter, CdxKeyFromNumber(nullptr, 1.0));
    EngineSetStatus(0);
}

TEST_F(CdxKeys, DateSearchFindsTheDayOtherProgramsStored) {
    // A date tag as other programs write it: the Julian Day Numbers of
    // 1899-12-31, 1900-01-01 and 2101-01-01 (Python: toordinal() + 1721425).
    CdxWriterTag t;
    t.name = "DATED";
    t.expression = "dated";
    t.key_length = 8;
    t.pad = '\0';
    // The stored keys come from FoxNumberKey and the searched ones from CdxKeyFromDate, so a seek
    // succeeds only if both agree on the bytes.
    t.keys = {{FoxNumberKey(2415020), 1}, {FoxNumberKey(2415021), 2}, {FoxNumberKey(2488435), 3}};
    int32_t tag = OpenTag(Open(Put(WriteCdx({t}))), "DATED");
    ASSERT_EQ(0, CdxSetKeyType(tag, 'D'));
    struct Case {
        const char *date;
        int32_t record;
    } cases[] = {{"18991231", 1}, {"19000101", 2}, {"21010101", 3}};
    for (const Case &c : cases) {
        // The key is binary and holds zero bytes, so it cannot be treated as text; the ninth byte
        // is spare.
        char key[9] = {0};
        ASSERT_EQ(0, CdxKeyFromDate((uint8_t *)key, c.date, kDateDbase)) << c.date;
        int32_t rec = 0;
        EXPECT_EQ(0, CdxKeySeek(tag, key, &rec, 1)) << c.date;
        EXPECT_EQ(c.record, rec) << c.date;
    }
}
