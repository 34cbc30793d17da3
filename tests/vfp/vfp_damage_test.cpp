/* Visual FoxPro tables that do not hold together, read by the engine: every
 * value stays inside its field and its record, and what cannot be shown is
 * a status. */
#include "dbf.h"
#include "dbf_writer.h"
#include "support.h"
#include "vfp_writer.h"

#include <string.h>

#include <string>

using namespace xbtest;

namespace {

// Writes small Visual FoxPro tables with deliberate damage to a scratch directory and checks what
// the engine returns for them. A test builds a writer from Vfp() and Raw() and passes it to Open,
// which writes the file and keeps the result in the shared handle. Record 1 is then read before
// its fields are fetched by zero-based index. Every table goes to the same path, so a loop has to
// close one before it opens the next. In the last test the open itself has to fail.
class VfpDamage : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string path = dir.File("D.DBF");
    int32_t handle = -1;
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }

    int32_t Open(const DbfWriter &w) {
        w.Write(path);
        uint8_t memo = 0;
        return DbfOpen(&handle, path.c_str(), kDbfAccessDriver, &memo);
    }
    static DbfWriterField Raw(const std::string &name, uint8_t type, uint16_t length, uint8_t flags = 0) {
        DbfWriterField f;
        f.name = name;
        f.type = type;
        f.length = length;
        f.flags = flags;
        f.raw = true;
        return f;
    }
    static DbfWriter Vfp() {
        DbfWriter w;
        w.version = 0x30;
        return w;
    }
    // Call it after the last AddField, since the computed length has to cover the descriptors.
    void LongHeader(DbfWriter &w) { w.header_length = w.ComputedHeaderLength() + 263; }
};

TEST_F(VfpDamage, ValuesStayInsideTheirFields) {
    DbfWriter w = Vfp();
    // A varchar whose length byte claims more than the field holds; an
    // integer and a date-time shorter than their values; then the flags.
    w.AddField(Raw("NOTE", 'V', 5)).AddField(Raw("N", 'I', 2)).AddField(Raw("T", 'T', 4));
    w.AddField(Raw("_NullFlags", '0', 1, 0x05));
    LongHeader(w);
    // The last byte of NOTE is its length: 200 is more than the 4 bytes before it, so the text
    // stops at "abcd". Bit 0 of the flags makes that byte a length and not text. The day is
    // little-endian 0x256859, or 2451545, and needs an explicit size because it contains a zero
    // byte.
    w.Record({std::string("abcd") + (char)200, "\x01\x02", std::string("\x59\x68\x25\x00", 4), "\x01"});
    ASSERT_EQ(0, Open(w));
    ASSERT_EQ(0, DbfReadRecord(handle, 1));
    char text[32];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(0, DbfGetField(handle, 0, text));
    EXPECT_STREQ("abcd", text);
    int32_t n = 0;
    EXPECT_EQ(0, DbfGetField(handle, 1, &n));
    EXPECT_EQ(0x0201, n);
    // The day without its milliseconds: midnight.
    EXPECT_EQ(0, DbfGetField(handle, 2, text));
    EXPECT_STREQ("2000-01-01 00:00:00", text);
    EXPECT_EQ(0, DbfClose(handle));
}

TEST_F(VfpDamage, WhatCannotBeShownIsAStatus) {
    // Both numbers are little-endian. 00 5C 26 05 is 86400000 ms, one past the last valid value.
    // 0B 5A 26 05 is 86399499 ms, which gives 23:59:59 whether it is cut or rounded.
    struct Case {
        const char *what;
        std::string stamp;  // 8 bytes: day, milliseconds
        int32_t status;
        const char *text;
    } cases[] = {
        {"a whole day of milliseconds", std::string("\x59\x68\x25\x00\x00\x5C\x26\x05", 8), kErrInvalidDate, ""},
        {"negative milliseconds", std::string("\x59\x68\x25\x00\xFF\xFF\xFF\xFF", 8), kErrInvalidDate, ""},
        {"a day before the year 1", std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8), kErrInvalidDate, ""},
        {"a day after 9999", std::string("\xFF\xFF\xFF\x7F\x00\x00\x00\x00", 8), kErrInvalidDate, ""},
        {"blanks", std::string(8, ' '), kWarnFieldEmpty, ""},
        {"the last second of 9999", std::string("\x2C\xFE\x51\x00\x0B\x5A\x26\x05", 8), 0, "9999-12-31 23:59:59"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DbfWriter w = Vfp();
        w.AddField(Raw("T", 'T', 8));
        LongHeader(w);
        w.Record({c.stamp});
        ASSERT_EQ(0, Open(w));
        ASSERT_EQ(0, DbfReadRecord(handle, 1));
        char text[32];
        // The fill makes the empty text a real check: a refused value must still write its
        // terminator.
        memset(text, 'x', sizeof text);
        EXPECT_EQ(c.status, DbfGetField(handle, 0, text));
        EXPECT_STREQ(c.text, text);
        // Five of the six cases expect a non-zero status, so it is reset before the close and the
        // next case.
        EngineSetStatus(0);
        EXPECT_EQ(0, DbfClose(handle));
    }
}

TEST_F(VfpDamage, NullFlagsTooShortForTheirFieldsMarkOnlyWhatTheyHold) {
    // Nine nullable fields and one byte of flags, every bit set: the ninth
    // field has no bit and keeps its value.
    DbfWriter w = Vfp();
    std::vector<std::string> values;
    for (int i = 0; i < 9; ++i) {
        w.AddField(Raw("F" + std::to_string(i), 'I', 4, 0x02));
        values.push_back(std::string(1, (char)(i + 1)));
    }
    w.AddField(Raw("_NullFlags", '0', 1, 0x05));
    values.push_back("\xFF");
    LongHeader(w);
    w.Record(values);
    ASSERT_EQ(0, Open(w));
    DbfRecordInfo info = {};
    ASSERT_EQ(0, DbfGetRecordInfo(handle, &info));
    // Ten descriptors are written, but the hidden flags field is not counted.
    EXPECT_EQ(9, info.field_count);
    ASSERT_EQ(0, DbfReadRecord(handle, 1));
    for (int i = 0; i < 9; ++i) {
        // Starting from -1 shows that a null really stores 0. Index 7 uses the last bit and gives
        // 0; index 8 has none and gives 9.
        int32_t v = -1;
        EXPECT_EQ(i < 8 ? kWarnFieldEmpty : 0, DbfGetField(handle, i, &v)) << i;
        EXPECT_EQ(i < 8 ? 0 : 9, v) << i;
    }
    EXPECT_EQ(0, DbfClose(handle));
}

TEST_F(VfpDamage, HeadersAndDescriptorsThatStillRefuseTheTable) {
    struct Case {
        const char *what;
        DbfWriter (*make)();
        int32_t status;
    } cases[] = {
        {"a control byte as a type",
         [] {
             DbfWriter w = Vfp();
             w.AddField(Raw("F", 'I', 4)).AddField(Raw("X", 0x10, 1));
             return w;
         },
         kErrFieldType},
        {"a long header whose first slot is the terminator",
         [] {
             DbfWriter w = Vfp();
             // 360 is 32 + 2 * 32 + 1 + 263, room for two descriptors, though none is added.
             w.header_length = 360;
             w.record_length = 1;
             return w;
         },
         kErrHeaderLength},
        {"a record length without the hidden field",
         [] {
             DbfWriter w = Vfp();
             w.AddField(Raw("F", 'I', 4, 0x02)).AddField(Raw("_NullFlags", '0', 1, 0x05));
             // One deletion byte and four for F make 5; the flags byte would make 6.
             w.record_length = 5;
             return w;
         },
         kErrRecordLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DbfWriter w = c.make();
        // A negative length means the case set none. The makers are plain function pointers and
        // cannot call the fixture's LongHeader, so the same sum is done here.
        if (w.header_length < 0) w.header_length = w.ComputedHeaderLength() + 263;
        EXPECT_EQ(c.status, Open(w));
        EXPECT_EQ(-1, handle);
        EngineSetStatus(0);
        // Keeps a handle from an unexpected open out of the next case's check.
        handle = -1;
    }
    // A refused open must not leave its table counted as open.
    EXPECT_EQ(0, EngineOpenCount());
}

}  // namespace
