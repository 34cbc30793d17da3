/* Date library: parsing and writing every date format, leap years, blank
 * dates and the current format. */
#include "engine.h"
#include "support.h"

#include <string>

namespace {

// The year, month and day are compared when the status is 0 or kWarnEmpty. In the error rows they
// are not checked, so the 2000, 2, 30 beside "20000230" merely shows how the text splits.
struct ParseCase {
    int32_t code;
    const char *text;
    int32_t status;
    int32_t y, m, d;
};

// Two-digit years are taken in the 1900s, so "1/2/03" is 1903. Format 19 holds a year and a day of
// the year: day 60 is 1 March in 1999, with 31 + 28 = 59 days before it, but 29 February in 2000;
// day 366 exists in 2000 and not in 2001.
const ParseCase kParse[] = {
    {15, "20000229", 0, 2000, 2, 29},
    {15, "19000229", kErrInvalidDate, 1900, 2, 29},
    {15, "20011301", kErrInvalidDate, 2001, 13, 1},
    {15, "2001011", kErrInvalidDate, 0, 0, 0},
    {15, "        ", kWarnEmpty, 0, 0, 0},
    {15, "", kWarnEmpty, 0, 0, 0},
    {2, "12/31/99", 0, 1999, 12, 31},
    {2, "1/2/03", 0, 1903, 1, 2},
    {2, "12\\31\\99", 0, 1999, 12, 31},
    {2, "12/31", kErrInvalidDate, 0, 0, 0},
    {2, "  /  /  ", kWarnEmpty, 0, 0, 0},
    {2, "01/01/05", 0, 1905, 1, 1},
    {3, "12/31/1999", 0, 1999, 12, 31},
    {3, "02/29/1900", kErrInvalidDate, 1900, 2, 29},
    {4, "99.12.31", 0, 1999, 12, 31},
    {5, "1999.12.31", 0, 1999, 12, 31},
    {5, "    .  .  ", kWarnEmpty, 0, 0, 0},
    {6, "31.12.99", 0, 1999, 12, 31},
    {7, "31.12.1999", 0, 1999, 12, 31},
    {7, "31-12-1999", kErrInvalidDate, 0, 0, 0},
    {8, "31/12/99", 0, 1999, 12, 31},
    {8, "31\\12\\99", kErrInvalidDate, 0, 0, 0},  // only formats 2, 3, 19 take backslashes
    {9, "31/12/1999", 0, 1999, 12, 31},
    {10, "31/12/99", 0, 1999, 12, 31},
    {11, "31/12/1999", 0, 1999, 12, 31},
    {12, "31-12-99", 0, 1999, 12, 31},
    {13, "31-12-1999", 0, 1999, 12, 31},
    {13, "  -  -    ", kWarnEmpty, 0, 0, 0},
    {16, "311299", 0, 1999, 12, 31},
    {16, "31129", kErrInvalidDate, 0, 0, 0},
    {19, "2000/366", 0, 2000, 12, 31},
    {19, "2001/366", kErrInvalidDate, 2001, 13, 1},
    {19, "1999/060", 0, 1999, 3, 1},
    {19, "    /   ", kWarnEmpty, 0, 0, 0},
    {19, "2000\\060", 0, 2000, 2, 29},
    {14, "20000101", kErrInvalidCommand, 0, 0, 0},
    {1, "20000101", kErrInvalidCommand, 0, 0, 0},
    {20, "20000101", kErrInvalidCommand, 0, 0, 0},
    {15, "00000101", 0, 0, 1, 1},
    {15, "20000230", kErrInvalidDate, 2000, 2, 30},
    {15, "2000 1 5", 0, 2000, 1, 5},
};

}  // namespace

TEST(DateParse, EveryFormat) {
    for (const ParseCase &c : kParse) {
        // Starting at -1 shows that a blank date really stores zeros instead of leaving the
        // variables alone.
        int32_t y = -1, m = -1, d = -1;
        EXPECT_EQ(c.status, DateParse(&y, &m, &d, c.text, c.code)) << c.code << " '" << c.text << "'";
        // The status is not cleared between rows, so a row expecting 0 after a failing one proves
        // that a successful parse stores 0 too.
        EXPECT_EQ(c.status, EngineGetStatus());
        if (c.status == 0 || c.status == kWarnEmpty) {
            EXPECT_EQ(c.y, y) << c.text;
            EXPECT_EQ(c.m, m) << c.text;
            EXPECT_EQ(c.d, d) << c.text;
        }
    }
    int32_t y, m, d;
    EXPECT_EQ(kErrNullParameter, DateParse(nullptr, &m, &d, "20000101", 15));
    EXPECT_EQ(kErrNullParameter, DateParse(&y, &m, &d, nullptr, 15));
    EngineSetStatus(0);
}

TEST(DateFormat, EveryFormat) {
    struct Case {
        int32_t code;
        const char *text;
    } cases[] = {
        {2, "12/31/99"},   {3, "12/31/1999"},  {4, "99.12.31"},   {5, "1999.12.31"}, {6, "31.12.99"},
        {7, "31.12.1999"}, {8, "31/12/99"},    {9, "31/12/1999"}, {10, "31/12/99"},  {11, "31/12/1999"},
        {12, "31-12-99"},  {13, "31-12-1999"}, {15, "19991231"},  {16, "311299"},    {19, "1999/365"},
    };
    for (const Case &c : cases) {
        char out[16] = "unchanged";
        EXPECT_EQ(0, DateFormat(out, c.code, 1999, 12, 31)) << c.code;
        EXPECT_STREQ(c.text, out) << c.code;
        // What a format writes, it reads back.
        int32_t y, m, d;
        // Formats with a two-digit year come back as 1999 because the parser puts 99 in the 1900s.
        EXPECT_EQ(0, DateParse(&y, &m, &d, out, c.code)) << c.code;
        EXPECT_EQ(1999, y);
    }
    // Being below 20 is not enough: 14, 17 and 18 sit among the codes that work and are refused
    // like 0 and 20. The marker text shows that a refusal leaves the caller's buffer untouched.
    for (int32_t code : {1, 14, 17, 18, 0, 20}) {
        char out[16] = "unchanged";
        EXPECT_EQ(kErrInvalidCommand, DateFormat(out, code, 1999, 12, 31)) << code;
        EXPECT_STREQ("unchanged", out);
    }
    // One buffer serves the three refusals, so the marker still being there afterwards shows that
    // none of them wrote part of a date. Year 10000 would need a fifth digit.
    char out[16] = "unchanged";
    EXPECT_EQ(kErrInvalidDate, DateFormat(out, 15, 2001, 2, 29));
    EXPECT_EQ(kErrInvalidDate, DateFormat(out, 15, 10000, 1, 1));
    EXPECT_EQ(kErrInvalidDate, DateFormat(out, 15, 2000, 0, 1));
    EXPECT_STREQ("unchanged", out);
    EXPECT_EQ(kErrNullParameter, DateFormat(nullptr, 15, 2000, 1, 1));
    EXPECT_EQ(0, DateFormat(out, 19, 2000, 12, 31));
    EXPECT_STREQ("2000/366", out);
    EngineSetStatus(0);
}

TEST(DateLeapYear, RulesAndTheMonthTable) {
    struct Case {
        int32_t year, leap;
    } cases[] = {{2000, 1}, {1900, 0}, {2004, 1}, {2001, 0}, {1600, 1}, {0, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.leap, DateIsLeapYear(c.year)) << c.year;
        // DateDaysInMonth takes no year: its February follows the year last given to
        // DateIsLeapYear, so the two calls must stay in this order. 1900 divides by 100 but not by
        // 400 and gives 28; 2000 gives 29.
        EXPECT_EQ(c.leap ? 29 : 28, DateDaysInMonth(2));
    }
    EXPECT_EQ(31, DateDaysInMonth(12));
}

TEST(DateSetFormat, AcceptsOneToNineteen) {
    ASSERT_EQ(0, EngineInit(255, 256));
    EngineSetStatus(0);
    EXPECT_EQ(0, DateSetFormat(1));
    EXPECT_EQ(1, EngineCurrentDateFormat());
    EXPECT_EQ(0, DateSetFormat(19));
    EXPECT_EQ(19, EngineCurrentDateFormat());
    EXPECT_EQ(kErrInvalidCommand, DateSetFormat(0));
    EXPECT_EQ(kErrInvalidCommand, DateSetFormat(20));
    // The refused 0 and 20 leave the format set before them in force.
    EXPECT_EQ(19, EngineCurrentDateFormat());
    EXPECT_STREQ("dBASE (yyyymmdd)", DateFormatName(15));
    EXPECT_STREQ("", DateFormatName(14));
    EngineShutdown();
}
