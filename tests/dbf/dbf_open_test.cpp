/* Opening DBF tables: every header and descriptor check with its status,
 * the terminator slot, dialects, read-block sizing and resizing, the
 * file-length warning, the descriptions handed to the driver interface,
 * and the record count of shared tables. */
#include "dbf.h"
#include "dbf_writer.h"
#include "memcalls.h"
#include "support.h"
#include "syscalls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

using namespace xbtest;

namespace {

/* The engine's allocations, each with its size; the one that fails. */
std::map<const void *, size_t> g_sizes;
int g_fail_in = 0;  // the allocation to fail, counting from 1; 0: none

bool FailsNow() { return g_fail_in > 0 && --g_fail_in == 0; }
void *TrackedCalloc(size_t n, size_t size) {
    void *p = FailsNow() ? nullptr : calloc(n, size);
    if (p) g_sizes[p] = n * size;
    return p;
}
void *TrackedRealloc(void *old, size_t size) {
    void *p = FailsNow() ? nullptr : realloc(old, size);
    if (p) {
        g_sizes.erase(old);
        g_sizes[p] = size;
    }
    return p;
}
void TrackedFree(void *p) {
    g_sizes.erase(p);
    free(p);
}
/* The bytes from q to the end of the allocation that holds it. */
size_t RoomAt(const void *q) {
    for (const auto &a : g_sizes) {
        const char *p = (const char *)a.first;
        if ((const char *)q >= p && (const char *)q < p + a.second) return a.second - (size_t)((const char *)q - p);
    }
    return 0;
}

class DbfOpenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override {
        g_file_syscalls = FileSyscallsDefault();
        EngineShutdown();
        g_memory_calls = MemoryCallsDefault();
        g_fail_in = 0;
    }
    /* Two fields, NAME C 10 and QTY N 5, and two records. */
    static DbfWriter TwoFields() {
        DbfWriter w;
        w.Field("NAME", 'C', 10).Field("QTY", 'N', 5);
        w.Record({"ALPHA", "1"}).Record({"BETA", "22"});
        return w;
    }
    /* Opens the table as the driver interface does; the status. */
    int32_t Open(const DbfWriter &w, uint32_t access = kDbfAccessDriver) {
        w.Write(path_);
        return OpenPath(access);
    }
    int32_t OpenPath(uint32_t access = kDbfAccessDriver) {
        handle_ = -5;
        memo_flag_ = 0xEE;
        return DbfOpen(&handle_, path_.c_str(), access, &memo_flag_);
    }
    int32_t PerBlock() {
        int32_t n = -1;
        EXPECT_EQ(0, DbfResizeBuffer(handle_, &n, 1));
        return n;
    }
    ScratchDir dir_;
    std::string path_ = dir_.File("T.DBF");
    int32_t handle_ = -5;
    uint8_t memo_flag_ = 0;
};

}  // namespace

TEST_F(DbfOpenTest, VersionBytesWithALowBitOpenAndTheMemoBitIsPassedBack) {
    struct Case {
        uint8_t version;
        int32_t status;
        uint8_t memo_flag;
    } cases[] = {
        {0x03, 0, 0},
        {0x83, 0, 0},
        {0x8B, 0, 8},
        {0xF5, 0, 0},
        // Visual FoxPro's three version bytes; 0x04 is a level 7 table,
        // whose longer header these bytes are not.
        {0x30, 0, 0},
        {0x31, 0, 0},
        {0x32, 0, 0},
        {0x04, kErrHeaderLength, 0},
        {0x00, kErrInvalidVersion, 0},
    };
    for (const Case &c : cases) {
        DbfWriter w = TwoFields();
        w.version = c.version;
        EXPECT_EQ(c.status, Open(w)) << std::hex << (int)c.version;
        EXPECT_EQ(c.memo_flag, memo_flag_) << std::hex << (int)c.version;
        if (c.status == 0) EXPECT_EQ(0, DbfClose(handle_));
        else
            EXPECT_EQ(-1, handle_);
        EXPECT_EQ(0, EngineOpenCount());
        EngineSetStatus(0);
    }
}

TEST_F(DbfOpenTest, HeaderLengthsAndTheTerminatorSlot) {
    struct Case {
        int header_length;
        DbfTerminator terminator;
        int32_t status;
        int32_t fields, dialect;
    } cases[] = {
        {96, DbfTerminator::kNone, 0, 2, 1},
        {97, DbfTerminator::kByte, 0, 2, 1},
        {98, DbfTerminator::kByte, 0, 2, 1},
        // A longer header is read up to its terminator; without one, only
        // the classic lengths are accepted.
        {99, DbfTerminator::kByte, 0, 2, 1},
        {99, DbfTerminator::kNone, kErrHeaderLength, 0, 0},
        {360, DbfTerminator::kByte, 0, 2, 1},
        {360, DbfTerminator::kNone, kErrHeaderLength, 0, 0},
        {128, DbfTerminator::kSlot, 0, 2, 9},
        {160, DbfTerminator::kSlot, 0, 2, 1},
        // Below 64 bytes no descriptor fits; negative lengths too.
        {63, DbfTerminator::kNone, kErrHeaderLength, 0, 0},
        {33, DbfTerminator::kNone, kErrHeaderLength, 0, 0},
        {32, DbfTerminator::kNone, kErrHeaderLength, 0, 0},
        {0, DbfTerminator::kNone, kErrHeaderLength, 0, 0},
        {0x8000, DbfTerminator::kNone, kErrHeaderLength, 0, 0},
        {0xFFE0, DbfTerminator::kNone, kErrHeaderLength, 0, 0},
    };
    for (const Case &c : cases) {
        DbfWriter w = TwoFields();
        w.terminator = c.terminator;
        w.header_length = c.header_length;
        EXPECT_EQ(c.status, Open(w)) << c.header_length;
        if (c.status != 0) {
            EXPECT_EQ(-1, handle_);
            EngineSetStatus(0);
            continue;
        }
        DbfTableInfo info = {};
        ASSERT_EQ(0, DbfGetTableInfo(handle_, &info));
        EXPECT_EQ(c.dialect, info.dialect) << c.header_length;
        DbfRecordInfo rec = {};
        ASSERT_EQ(0, DbfGetRecordInfo(handle_, &rec));
        EXPECT_EQ(c.fields, rec.field_count) << c.header_length;
        EXPECT_EQ(16, rec.record_length);
        // The records are found at the header length.
        ASSERT_EQ(0, DbfReadRecord(handle_, 2));
        char name[11];
        ASSERT_EQ(0, DbfGetField(handle_, 0, name));
        EXPECT_STREQ("BETA      ", name) << c.header_length;
        EXPECT_EQ(0, DbfClose(handle_));
    }
    EXPECT_EQ(0, EngineOpenCount());
}

TEST_F(DbfOpenTest, HeaderAndDescriptorChecksRefuseTheTable) {
    struct Case {
        const char *what;
        void (*damage)(DbfWriter &);
        int32_t status;
    } cases[] = {
        {"month 0", [](DbfWriter &w) { w.month = 0; }, kErrChangeDate},
        {"month 13", [](DbfWriter &w) { w.month = 13; }, kErrChangeDate},
        {"day 0", [](DbfWriter &w) { w.day = 0; }, kErrChangeDate},
        {"day 32", [](DbfWriter &w) { w.day = 32; }, kErrChangeDate},
        {"month 0x81 (negative)", [](DbfWriter &w) { w.month = 0x81; }, kErrChangeDate},
        {"year 255", [](DbfWriter &w) { w.year = 255; }, 0},
        {"record length one short", [](DbfWriter &w) { w.record_length = 15; }, kErrRecordLength},
        {"record length 0", [](DbfWriter &w) { w.record_length = 0; }, kErrRecordLength},
        {"record length negative", [](DbfWriter &w) { w.record_length = 0xFFF0; }, kErrRecordLength},
        {"C length high byte 0xFF with a matching record length",
         [](DbfWriter &w) {
             // 10 + 256 * 255 = -246 as a signed 16-bit length.
             w.fields[0].byte17 = 0xFF;
             w.record_length = 0x10000 + 1 - 246 + 5;
         },
         kErrFieldLength},
        {"type byte 0x07", [](DbfWriter &w) { w.fields[1].type = 0x07; }, kErrFieldType},
    };
    for (const Case &c : cases) {
        DbfWriter w = TwoFields();
        c.damage(w);
        EXPECT_EQ(c.status, Open(w)) << c.what;
        EXPECT_EQ(c.status, EngineGetStatus()) << c.what;
        if (c.status == 0) DbfClose(handle_);
        else
            EXPECT_EQ(-1, handle_) << c.what;
        EXPECT_EQ(0, EngineOpenCount()) << c.what;
        EngineSetStatus(0);
    }
}

TEST_F(DbfOpenTest, ShortAndMissingFilesFail) {
    std::string missing = dir_.File("NONE.DBF");
    int32_t h = 0;
    uint8_t flag = 0;
    EXPECT_EQ(kErrCannotOpen, DbfOpen(&h, missing.c_str(), kDbfAccessDriver, &flag));
    EXPECT_EQ(-1, h);
    EXPECT_EQ(kErrNullParameter, DbfOpen(nullptr, missing.c_str(), kDbfAccessDriver, &flag));
    EXPECT_EQ(kErrNullParameter, DbfOpen(&h, nullptr, kDbfAccessDriver, &flag));
    EXPECT_EQ(kErrNullParameter, DbfOpen(&h, missing.c_str(), kDbfAccessDriver, nullptr));

    Bytes whole = TwoFields().Build();
    WriteBytes(path_, Bytes(whole.begin(), whole.begin() + 20));  // inside the header
    EXPECT_EQ(kErrFileRead, OpenPath());
    WriteBytes(path_, Bytes(whole.begin(), whole.begin() + 70));  // inside the descriptors
    EXPECT_EQ(kErrFileRead, OpenPath());
    EXPECT_EQ(-1, handle_);
    EXPECT_EQ(0, EngineOpenCount());
    EngineSetStatus(0);
}

TEST_F(DbfOpenTest, DialectsFromTheAccessCode) {
    struct Case {
        uint32_t access;
        uint8_t version;
        int32_t status, dialect;
    } cases[] = {
        {0x500, 0x03, 0, 1},
        {0x501, 0x03, 0, 1},
        {0x507, 0x03, 0, 7},
        {0x50A, 0x03, kErrInvalidCommand, 0},
        {0x5FF, 0x03, kErrInvalidCommand, 0},
        {0x504, 0x83, kErrInvalidVersion, 0},
        {0x508, 0x83, kErrInvalidVersion, 0},
        {0x504, 0xF5, 0, 4},
        {0x503, 0x83, 0, 3},
    };
    for (const Case &c : cases) {
        DbfWriter w = TwoFields();
        w.version = c.version;
        w.Field("NOTES", 'M', 10);
        w.records.clear();
        w.Record({"A", "1", "1"});
        EXPECT_EQ(c.status, Open(w, c.access)) << std::hex << c.access;
        if (c.status != 0) {
            EngineSetStatus(0);
            continue;
        }
        DbfTableInfo info = {};
        ASSERT_EQ(0, DbfGetTableInfo(handle_, &info));
        EXPECT_EQ(c.dialect, info.dialect);
        EXPECT_EQ(1, info.has_memo);
        DbfClose(handle_);
    }
    EXPECT_EQ(0, EngineOpenCount());
}

TEST_F(DbfOpenTest, ReadBlockSizingAtOpenAndResize) {
    struct Case {
        uint16_t record_length;
        int32_t per_block;
    } cases[] = {{100, 8}, {50, 10}, {3000, 5}, {2048, 8}, {2049, 7}, {2, 256}, {16384, 1}, {20000, 1}, {32767, 1}};
    for (const Case &c : cases) {
        DbfWriter w;
        w.Field("TEXT", 'C', (uint16_t)(c.record_length - 1));
        w.Record({"first"}).Record({"second"});
        ASSERT_EQ(0, Open(w)) << c.record_length;
        EXPECT_EQ(c.per_block, PerBlock()) << c.record_length;
        // Every block holds a record: the last one reads back.
        ASSERT_EQ(0, DbfReadRecord(handle_, 2)) << c.record_length;
        DbfRecordInfo rec = {};
        ASSERT_EQ(0, DbfGetRecordInfo(handle_, &rec));
        const size_t n = c.record_length - 1 < 6 ? c.record_length - 1 : 6;
        EXPECT_EQ(0, memcmp(rec.record + 1, "second", n)) << c.record_length;
        DbfClose(handle_);
    }

    DbfWriter w;
    w.Field("TEXT", 'C', 99);
    for (int i = 0; i < 400; ++i) w.Record({std::to_string(i + 1)});
    ASSERT_EQ(0, Open(w));
    ASSERT_EQ(0, DbfReadRecord(handle_, 3));  // a block of 8 from record 3
    int32_t n = 32768 / 100;
    EXPECT_EQ(0, DbfResizeBuffer(handle_, &n, 0));
    EXPECT_EQ(327, PerBlock());
    ASSERT_EQ(0, DbfReadRecord(handle_, 5));  // still in the block that was kept
    ASSERT_EQ(0, DbfReadRecord(handle_, 400));
    DbfRecordInfo rec = {};
    ASSERT_EQ(0, DbfGetRecordInfo(handle_, &rec));
    EXPECT_EQ(0, memcmp(rec.record + 1, "400 ", 4));
    n = 0;
    EXPECT_EQ(0, DbfResizeBuffer(handle_, &n, 0));
    EXPECT_EQ(1, PerBlock());
    n = 5;
    EXPECT_EQ(kErrInvalidCommand, DbfResizeBuffer(handle_, &n, 2));
    EXPECT_EQ(kErrNullParameter, DbfResizeBuffer(handle_, nullptr, 0));
    // A block beyond what a 32-bit size holds is not had: the old one stays.
    n = 0x7FFFFFFF;
    EXPECT_EQ(kWarnPartialAlloc, DbfResizeBuffer(handle_, &n, 0));
    EXPECT_EQ(1, n);
    EXPECT_EQ(kErrInvalidHandle, DbfResizeBuffer(handle_ + 1, &n, 0));
    DbfClose(handle_);
    EngineSetStatus(0);
}

TEST_F(DbfOpenTest, AResizeThatRunsOutOfMemoryLeavesABlockThatHoldsItsRecords) {
    // Each allocation a resize makes fails in turn, for a smaller and a
    // larger block: the block, its offsets and the records per block stay
    // sized for one another, and every record still reads.
    for (int32_t wanted : {2, 600}) {
        for (int fail : {1, 2}) {
            SCOPED_TRACE("to " + std::to_string(wanted) + " records, allocation " + std::to_string(fail) +
                         " fails");
            g_memory_calls = {TrackedCalloc, TrackedRealloc, TrackedFree};
            DbfWriter w;
            w.Field("TEXT", 'C', 99);
            for (int i = 0; i < 400; ++i) w.Record({std::to_string(i + 1)});
            ASSERT_EQ(0, Open(w));
            int32_t n = 327;
            ASSERT_EQ(0, DbfResizeBuffer(handle_, &n, 0));
            ASSERT_EQ(0, DbfReadRecord(handle_, 3));
            n = wanted;
            g_fail_in = fail;
            EXPECT_NE(0, DbfResizeBuffer(handle_, &n, 0));
            g_fail_in = 0;
            EngineSetStatus(0);
            const DbfTable *t = (const DbfTable *)EngineSlotRecord(handle_, kSlotDbf);
            ASSERT_NE(nullptr, t);
            EXPECT_EQ(t->records_per_block * t->record_length, t->block_size);
            EXPECT_GE(RoomAt(t->block), (size_t)t->block_size);
            EXPECT_GE(RoomAt(t->record_offsets), sizeof(int32_t) * (size_t)t->records_per_block);
            for (int32_t r = 1; r <= 400; ++r) {
                ASSERT_EQ(0, DbfReadRecord(handle_, r));
                char text[100] = "";
                ASSERT_EQ(0, DbfGetField(handle_, 0, text));
                EXPECT_EQ(std::to_string(r), std::string(text, strcspn(text, " "))) << r;
            }
            DbfClose(handle_);
            g_memory_calls = MemoryCallsDefault();
            EngineSetStatus(0);
        }
    }
}

TEST_F(DbfOpenTest, ReadBlocksWhoseOffsetsNoAddressSizeHoldsAreRefusedBeforeAnythingIsSized) {
    // The block itself stays below 2 GiB, but four offset bytes a record
    // would pass 4 GiB (or wrap to a small size on a 32-bit build): the old
    // block stays, the table reads on.
    struct Case {
        uint16_t field_length;  // the record is one byte longer
        int32_t count;
    } cases[] = {{0, 0x40000000}, {0, 0x7FFFFFFF}, {1, 0x3FFFFFFF}};
    for (const Case &c : cases) {
        DbfWriter w;
        w.Field("TEXT", 'C', c.field_length);
        w.Record({"A"}).Record({"B"});
        ASSERT_EQ(0, Open(w)) << c.count;
        const int32_t before = PerBlock();
        int32_t n = c.count;
        EXPECT_EQ(kWarnPartialAlloc, DbfResizeBuffer(handle_, &n, 0)) << c.count;
        EXPECT_EQ(before, n);
        EXPECT_EQ(before, PerBlock());
        EXPECT_EQ(0, DbfReadRecord(handle_, 2)) << c.count;
        DbfClose(handle_);
        EngineSetStatus(0);
    }
}

TEST_F(DbfOpenTest, FileLengthAgainstTheHeader) {
    struct Case {
        size_t extra;
        int32_t status;
    } cases[] = {{0, 0}, {1, 0}, {16, 0}, {2, kWarnFileLength}, {15, kWarnFileLength}, {17, kWarnFileLength}};
    for (const Case &c : cases) {
        DbfWriter w = TwoFields();  // record length 16
        w.trailer.assign(c.extra, 0x1A);
        EXPECT_EQ(c.status, Open(w)) << c.extra;
        EXPECT_GE(handle_, 0);
        DbfClose(handle_);
    }
    DbfWriter w = TwoFields();
    w.record_count = 4;  // two records missing: the file was cut short
    EXPECT_EQ(kWarnFileLength, Open(w));
    ASSERT_EQ(0, DbfReadRecord(handle_, 1));
    ASSERT_EQ(0, DbfReadRecord(handle_, 2));
    char name[11];
    ASSERT_EQ(0, DbfGetField(handle_, 0, name));
    EXPECT_STREQ("BETA      ", name);
    EXPECT_EQ(kErrFileRead, DbfReadRecord(handle_, 3));
    EXPECT_EQ(kErrFileRead, DbfReadRecord(handle_, 4));
    EngineSetStatus(0);
    ASSERT_EQ(0, DbfReadRecord(handle_, 1));
    DbfClose(handle_);
    EngineSetStatus(0);
}

TEST_F(DbfOpenTest, AFileWhoseSizeCannotBeFoundIsNotLeftOpen) {
    TwoFields().Write(path_);
    g_file_syscalls.get_file_size = [](HANDLE, LPDWORD) WINAPI -> DWORD {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_SIZE;
    };
    EXPECT_EQ(kErrReposition, OpenPath());
    EXPECT_EQ(-1, handle_);
    EXPECT_EQ(0, EngineOpenCount());
    EngineSetStatus(0);
}

TEST_F(DbfOpenTest, NamesAndTypesAreUpperCasedAndDescribed) {
    DbfWriter w;
    w.Field("name", 'c', 20).Field("Amount", 'n', 10, 2).Field("hired", 'd', 8).Field("ok", 'l', 1);
    w.Field("LONGTEXT", 'C', 300).Field("NOTES", 'm', 10).Field("BIN", 0x02, 4);
    w.Record({"x", "1.00", "20000101", "T", "y", "", "\x01\x02\x03\x04"});
    ASSERT_EQ(0, Open(w));
    DbfFieldInfo info[8] = {};
    int32_t longest = 0;
    ASSERT_EQ(0, DbfGetFieldInfo(handle_, &longest, info));
    EXPECT_EQ(300, longest);
    struct Want {
        const char *name;
        int32_t type, length, decimals;
    } want[] = {{"NAME", 'C', 20, 0},      {"AMOUNT", 'N', 10, 2}, {"HIRED", 'D', 8, 0}, {"OK", 'L', 1, 0},
                {"LONGTEXT", 'C', 300, 1}, {"NOTES", 'M', 10, 0},  {"BIN", 2, 4, 0}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(want[i].name, info[i].name);
        EXPECT_EQ(want[i].type, info[i].type) << want[i].name;
        EXPECT_EQ(want[i].length, info[i].length) << want[i].name;
        EXPECT_EQ(want[i].decimals, info[i].decimals) << want[i].name;
    }
    DbfRecordInfo rec = {};
    ASSERT_EQ(0, DbfGetRecordInfo(handle_, &rec));
    EXPECT_EQ(354, rec.record_length);
    EXPECT_EQ(7, rec.field_count);
    // All blanks after the open.
    EXPECT_EQ(' ', rec.record[0]);
    EXPECT_EQ(' ', rec.record[353]);

    DbfTableInfo t = {};
    t.flags = 0xF0 | kDbfInfoAlwaysClear;
    ASSERT_EQ(0, DbfGetTableInfo(handle_, &t));
    EXPECT_EQ(0xF0u | kDbfInfoReadOnly | kDbfInfoShared, t.flags);
    EXPECT_STREQ(path_.c_str(), t.file_name);
    EXPECT_EQ(1, t.has_memo);

    EXPECT_EQ(0, DbfCheckFieldNumber(handle_, 0));
    EXPECT_EQ(0, DbfCheckFieldNumber(handle_, 6));
    EXPECT_EQ(kErrFieldCount, DbfCheckFieldNumber(handle_, -1));
    EXPECT_EQ(kErrFieldCount, DbfCheckFieldNumber(handle_, 7));
    EXPECT_EQ(kErrNullParameter, DbfGetFieldInfo(handle_, nullptr, info));
    EXPECT_EQ(kErrNullParameter, DbfGetFieldInfo(handle_, &longest, nullptr));
    EXPECT_EQ(kErrNullParameter, DbfGetRecordInfo(handle_, nullptr));
    EXPECT_EQ(kErrNullParameter, DbfGetTableInfo(handle_, nullptr));
    EXPECT_EQ(0, DbfClose(handle_));
    EXPECT_EQ(kErrInvalidHandle, DbfClose(handle_));
    EXPECT_EQ(kErrInvalidHandle, DbfGetRecordInfo(handle_, &rec));
    EngineSetStatus(0);
}

TEST_F(DbfOpenTest, HeaderFlagsAreReportedSignExtended) {
    DbfWriter w = TwoFields();
    w.transaction = 1;
    w.encryption = 0x80;
    w.production_index = 0xFF;
    ASSERT_EQ(0, Open(w));
    DbfTableInfo t = {};
    ASSERT_EQ(0, DbfGetTableInfo(handle_, &t));
    EXPECT_EQ(1, t.transaction);
    EXPECT_EQ(-128, t.encryption);
    EXPECT_EQ(-1, t.production_index);
    EXPECT_EQ(0, t.has_memo);
    EXPECT_EQ(0, t.lock_state);
    EXPECT_EQ(0, t.lock_count);
    DbfClose(handle_);
}

TEST_F(DbfOpenTest, SharedTablesSeeRecordsAppendedAfterTheOpen) {
    DbfWriter w = TwoFields();
    ASSERT_EQ(0, Open(w));
    int32_t count = 0;
    ASSERT_EQ(0, DbfGetRecordCount(handle_, &count));
    EXPECT_EQ(2, count);
    ASSERT_EQ(kErrReposition, DbfReadRecord(handle_, 3));
    EngineSetStatus(0);

    // Another program appends a record and updates the count.
    w.Record({"GAMMA", "333"});
    w.Write(path_);
    ASSERT_EQ(0, DbfGetRecordCount(handle_, &count));
    EXPECT_EQ(3, count);
    ASSERT_EQ(0, DbfReadRecord(handle_, 3));
    char name[11];
    ASSERT_EQ(0, DbfGetField(handle_, 0, name));
    EXPECT_STREQ("GAMMA     ", name);
    EXPECT_EQ(kErrNullParameter, DbfGetRecordCount(handle_, nullptr));
    DbfClose(handle_);

    // Not shared: the count of the open stays.
    w.records.pop_back();
    ASSERT_EQ(0, Open(w, 0x101));
    w.Record({"GAMMA", "333"});
    w.Write(path_);
    ASSERT_EQ(0, DbfGetRecordCount(handle_, &count));
    EXPECT_EQ(2, count);
    DbfClose(handle_);
    EngineSetStatus(0);
}

TEST_F(DbfOpenTest, DialectsFiveAndSixCountRecordsFromTheFileSize) {
    // The header is wrong, below and above what the file holds; the size is
    // right: three records and part of a fourth.
    for (int64_t header_count : {0, 5}) {
        DbfWriter w = TwoFields();
        w.record_count = header_count;
        w.trailer.assign(16 + 7, ' ');
        w.Write(path_);
        for (uint32_t access : {0x505u, 0x506u}) {
            SCOPED_TRACE(header_count);
            EXPECT_EQ(kWarnFileLength, OpenPath(access));
            // Records are read by the size's count, before it is asked for.
            EXPECT_EQ(0, DbfReadRecord(handle_, 3));
            EXPECT_EQ(kErrReposition, DbfReadRecord(handle_, 4));
            EngineSetStatus(0);
            int32_t count = 0;
            ASSERT_EQ(0, DbfGetRecordCount(handle_, &count));
            EXPECT_EQ(3, count);
            DbfClose(handle_);
        }
    }
    EngineSetStatus(0);
}

TEST_F(DbfOpenTest, AFailedOpenReportsOnceForEachLevel) {
    std::string log = "xbopen.log";
    ScopedChdir here(dir_.path());
    EngineSetErrorLog(1, log.c_str());
    std::string missing = dir_.File("NONE.DBF");
    int32_t h = 0;
    uint8_t flag = 0;
    EXPECT_EQ(kErrCannotOpen, DbfOpen(&h, missing.c_str(), kDbfAccessDriver, &flag));
    EngineSetErrorLog(0, nullptr);
    Bytes b = ReadBytes(dir_.File(log));
    std::string text(b.begin(), b.end());
    EXPECT_EQ("C_WIN32/INITW32", text.substr(0, text.find('\t')));
    size_t second = text.find('\n') + 1;
    EXPECT_EQ("C_ALL/DOPEN", text.substr(second, text.find('\t', second) - second));
    EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n'));
    EXPECT_NE(std::string::npos, text.find("\t-246"));
    EngineSetStatus(0);
}

/* Descriptors as other writers leave them: a name of 11 characters fills
 * its bytes without a terminator; a character field's decimals byte is the
 * high byte of its length unless only the one-byte lengths make the fields
 * fill the record (a writer that put a decimal count there). */
TEST_F(DbfOpenTest, ElevenCharacterNamesAndCharacterLengthsThatOnlyOneByteExplains) {
    struct Case {
        const char *what;
        std::string name;
        int byte17;
        int record_length;  // -1: the one the one-byte lengths give
        int32_t status;
        int32_t length;  // of the character field
    } cases[] = {
        {"11 characters", "CUSTOMERNAM", 0, -1, 0, 10},
        {"decimals byte 2 where the record holds 1 + 10 + 5", "NAME", 2, -1, 0, 10},
        // (the writer's records are shorter than the header says: 207)
        {"high byte 1 where the record holds 1 + 266 + 5", "NAME", 1, 1 + 266 + 5, kWarnFileLength, 266},
        {"neither length fills the record", "NAME", 2, 1 + 10 + 5 + 1, kErrRecordLength, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DbfWriter w;
        DbfWriterField name;
        name.name = c.name;
        name.raw_name = c.name.size() > 10;
        name.type = 'C';
        name.length = 10;
        name.byte17 = c.byte17;
        w.AddField(name).Field("QTY", 'N', 5);
        w.record_length = c.record_length;
        w.Record({"ALPHA", "1"});
        ASSERT_EQ(c.status, Open(w));
        EngineSetStatus(0);
        if (c.status < 0) continue;
        DbfFieldInfo fields[2] = {};
        int32_t longest = 0;
        ASSERT_EQ(0, DbfGetFieldInfo(handle_, &longest, fields));
        EXPECT_STREQ(c.name.c_str(), fields[0].name);
        EXPECT_EQ(c.length, fields[0].length);
        EXPECT_EQ(c.byte17, fields[0].decimals);
        int32_t number = -1;
        EXPECT_EQ(0, DbfFieldNumber(handle_, &number, c.name.c_str()));
        EXPECT_EQ(0, number);
        if (c.length == 10) {
            ASSERT_EQ(0, DbfReadRecord(handle_, 1));
            double qty = 0;
            EXPECT_EQ(0, DbfGetField(handle_, 1, &qty));
            EXPECT_EQ(1.0, qty);
        }
        EXPECT_EQ(0, DbfClose(handle_));
    }
}
