/* Reading records through the read block and converting fields: which file
 * reads a sequence of records costs (the block, jumps, records read ahead),
 * deleted records, record numbers out of
 * range, failed block reads, every field type with its empty case, blank
 * dates per date format, field lookup by name, and records beyond 2 GiB. */
#include "dbf.h"
#include "cache_budget.h"
#include "dbf7_writer.h"
#include "dbf_writer.h"
#include "support.h"
#include "syscalls.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

std::vector<DWORD> g_reads;  // sizes of the record reads that reached the system

BOOL WINAPI CountingRead(HANDLE f, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov) {
    if (n > 4) g_reads.push_back(n);  // the count refresh reads 4 bytes
    return ReadFile(f, buf, n, got, ov);
}

BOOL WINAPI FailingRead(HANDLE f, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov) {
    if (n <= 4) return ReadFile(f, buf, n, got, ov);
    memset(buf, 'Z', n / 2);
    *got = n / 2;
    return TRUE;
}

class DbfReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, EngineInit(255, 256));
        ASSERT_EQ(0, DateSetFormat(kDateDbase));
    }
    void TearDown() override {
        g_file_syscalls = FileSyscallsDefault();
        EngineShutdown();
    }
    void Open(const DbfWriter &w) {
        w.Write(path_);
        uint8_t flag = 0;
        ASSERT_EQ(0, DbfOpen(&h_, path_.c_str(), kDbfAccessDriver, &flag));
    }
    /* A table of n records with one field C 9 holding the record number. */
    void OpenNumbered(int n) {
        DbfWriter w;
        w.Field("N", 'C', 9);
        for (int i = 1; i <= n; ++i) w.Record({std::to_string(i)});
        Open(w);
        // Fewer records per block than the opening rule gives, as a caller
        // that sets its own block does.
        int32_t per_block = 8;
        ASSERT_EQ(0, DbfResizeBuffer(h_, &per_block, 0));
    }
    std::string Text(int32_t field) {
        char buf[400];
        EXPECT_GE(DbfGetField(h_, field, buf), 0);
        return buf;
    }
    ScratchDir dir_;
    std::string path_ = dir_.File("T.DBF");
    int32_t h_ = -1;
};

}  // namespace

/* Jumps in a table smaller than a run of the table block cache for jumps
 * (10 records of 10 bytes) read the one record. */
TEST_F(DbfReadTest, RunsFillBlocksFromTheRecordAskedForAndJumpsInASmallTableReadOneRecord) {
    OpenNumbered(10);
    g_file_syscalls.read_file = CountingRead;
    g_reads.clear();
    for (int n = 1; n <= 10; ++n) {
        ASSERT_EQ(0, DbfReadRecord(h_, n));
        EXPECT_EQ(std::to_string(n), Text(0).substr(0, std::to_string(n).size()));
    }
    EXPECT_EQ((std::vector<DWORD>{80, 20}), g_reads);  // records 1-8, then 9-10

    g_reads.clear();
    ASSERT_EQ(0, DbfReadRecord(h_, 9));  // still in the block of 9-10
    ASSERT_EQ(0, DbfReadRecord(h_, 1));  // a jump: record 1 alone
    EXPECT_EQ("1", Text(0).substr(0, 1));
    ASSERT_EQ(0, DbfReadRecord(h_, 2));  // a run goes on: records 2-9
    EXPECT_EQ("2", Text(0).substr(0, 1));
    ASSERT_EQ(0, DbfReadRecord(h_, 8));  // in that block
    EXPECT_EQ("8", Text(0).substr(0, 1));
    EXPECT_EQ((std::vector<DWORD>{10, 80}), g_reads);

    g_reads.clear();
    ASSERT_EQ(0, DbfReadRecord(h_, 10));  // follows the block: a run, cut at the end
    ASSERT_EQ(0, DbfReadRecord(h_, 9));   // backwards: one record per read
    ASSERT_EQ(0, DbfReadRecord(h_, 8));
    ASSERT_EQ(0, DbfReadRecord(h_, 3));
    EXPECT_EQ("3", Text(0).substr(0, 1));
    EXPECT_EQ((std::vector<DWORD>{10, 10, 10, 10}), g_reads);
}

/* The table block cache for jumps: a jump reads the aligned run of
 * records around it (4 KiB: 40 records of 100 bytes) once, and later jumps
 * into that run read nothing, while the run lies whole within the record
 * count last read; records another program appends are read when asked
 * for, and rewritten ones once the cache is dropped (at each prepare). */
TEST_F(DbfReadTest, JumpsReadTheirRunOnceUntilTheBlocksAreDropped) {
    const int records = 1010;  // runs of 40: the last one, 1001-1040, not whole
    DbfWriter w;
    w.Field("N", 'C', 99);
    for (int i = 1; i <= records; ++i) w.Record({std::to_string(i)});
    struct Case {
        const char *what;
        std::vector<int> reads;     // record numbers in order
        std::vector<DWORD> system;  // the reads that reached the file
        bool alone = false;         // jumps asked to read their record alone (lookups)
    };
    const Case cases[] = {
        {"a run fills the read block (8 records); a jump reads its aligned run",
         {1, 500, 510, 481, 520, 2},
         {800, 4000}},
        {"backwards jumps: one read a run", {900, 899, 881, 880, 841}, {800, 4000, 4000}},
        {"a run the count does not cover whole: the record alone", {1005, 1006, 1003, 1002}, {600, 100, 100}},
        {"jumps read alone: each its record", {1, 500, 510, 481, 500}, {800, 100, 100, 100, 100}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Open(w);
        if (c.alone) {
            ASSERT_EQ(0, DbfReadJumpsAlone(h_));
        }
        g_file_syscalls.read_file = CountingRead;
        g_reads.clear();
        for (int n : c.reads) {
            ASSERT_EQ(0, DbfReadRecord(h_, n)) << n;
            EXPECT_EQ(std::to_string(n), Text(0).substr(0, std::to_string(n).size())) << n;
        }
        EXPECT_EQ(c.system, g_reads);
        if (c.alone) {
            // The next drop of the read block (a prepare, a new lookup)
            // ends it: a jump reads its run again.
            ASSERT_EQ(0, DbfDropReadBlock(h_));
            g_reads.clear();
            ASSERT_EQ(0, DbfReadRecord(h_, 700));
            EXPECT_EQ((std::vector<DWORD>{4000}), g_reads);
        }
        g_file_syscalls = FileSyscallsDefault();
        DbfClose(h_);
    }

    // A full cache that reads for more jumps than it serves is passed by:
    // with room for two runs, jumps from run to run read records alone once
    // a round of 4096 jumps showed it.
    {
        CacheBudgetScope budget(4000);
        Open(w);
        g_file_syscalls.read_file = CountingRead;
        int runs = 0, alone = 0;
        ASSERT_EQ(0, DbfReadRecord(h_, 1));  // the read block: 1-8
        for (int k = 0; k < 6000; ++k) {
            const int n = 201 + (k % 3) * 320 + k % 7;  // three runs taken in turn: 201-240, 521-560, 841-880
            ASSERT_EQ(0, DbfReadRecord(h_, n));
            ASSERT_EQ(std::to_string(n), Text(0).substr(0, std::to_string(n).size()));
        }
        for (DWORD r : g_reads) (r == 4000 ? runs : alone) += r == 4000 || r == 100;
        EXPECT_GT(runs, 4000);
        EXPECT_GT(alone, 1500);
        g_file_syscalls = FileSyscallsDefault();
        ASSERT_EQ(0, DbfDropJumpBlocks(h_));  // and used again after a drop
        g_reads.clear();
        g_file_syscalls.read_file = CountingRead;
        ASSERT_EQ(0, DbfReadRecord(h_, 441));
        EXPECT_EQ((std::vector<DWORD>{4000}), g_reads);
        g_file_syscalls = FileSyscallsDefault();
        DbfClose(h_);
    }

    // Appended and rewritten records, as another program writes them.
    Open(w);
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    const long header = 32 + 32 + 1;
    auto put = [&](int n, const std::string &text) {
        std::string bytes = " " + text;
        bytes.resize(100, ' ');
        file.seekp(header + (long)(n - 1) * 100);
        file.write(bytes.data(), (std::streamsize)bytes.size());
        file.flush();
    };
    ASSERT_EQ(0, DbfReadRecord(h_, 1));    // the read block: 1-8
    ASSERT_EQ(0, DbfReadRecord(h_, 500));  // a jump: the run 481-520
    put(505, "rewritten");
    ASSERT_EQ(0, DbfReadRecord(h_, 505));
    EXPECT_EQ("505", Text(0).substr(0, 3));  // as the read found it
    ASSERT_EQ(0, DbfDropJumpBlocks(h_));
    ASSERT_EQ(0, DbfReadRecord(h_, 505));
    EXPECT_EQ("rewritten", Text(0).substr(0, 9));
    ASSERT_EQ(0, DbfReadRecord(h_, 1005));  // alone: 1001-1040 is not whole
    for (int n = 1011; n <= 1040; ++n) put(n, "new " + std::to_string(n));
    const uint32_t count = 1040;
    file.seekp(4);
    file.write((const char *)&count, 4);
    file.flush();
    ASSERT_EQ(0, DbfReadRecord(h_, 1006));  // within the count last read
    EXPECT_EQ("1006", Text(0).substr(0, 4));
    ASSERT_EQ(0, DbfReadRecord(h_, 1035));  // beyond it: the count again, then the whole run
    EXPECT_EQ("new 1035", Text(0).substr(0, 8));
    g_file_syscalls.read_file = CountingRead;
    g_reads.clear();
    ASSERT_EQ(0, DbfReadRecord(h_, 1001));
    EXPECT_EQ("1001", Text(0).substr(0, 4));
    ASSERT_EQ(0, DbfReadRecord(h_, 1040));
    EXPECT_EQ("new 1040", Text(0).substr(0, 8));
    EXPECT_TRUE(g_reads.empty());
    // A drop keeps the current record as it was read.
    ASSERT_EQ(0, DbfDropJumpBlocks(h_));
    EXPECT_EQ("new 1040", Text(0).substr(0, 8));
}

/* A walk that reads ahead: the records of the numbers it gives, fetched in
 * file order (records near one another in one read), delivered in the order
 * given as they were read, a few passed over; records beyond the runs the
 * count covers whole read when asked for; nothing read ahead until the
 * cache for jumps stands aside, and all of it gone where its runs go (a
 * drop, a count that went down). */
TEST_F(DbfReadTest, RecordsReadAheadComeInTheOrderGivenAsTheyWereRead) {
    const int records = 1010;  // runs of 40: the last one, 1001-1040, not whole
    DbfWriter w;
    w.Field("N", 'C', 99);
    for (int i = 1; i <= records; ++i) w.Record({std::to_string(i)});
    Open(w);
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    const long header = 32 + 32 + 1;
    auto put = [&](int n, const std::string &text) {
        std::string bytes = " " + text;
        bytes.resize(100, ' ');
        file.seekp(header + (long)(n - 1) * 100);
        file.write(bytes.data(), (std::streamsize)bytes.size());
        file.flush();
    };
    auto place = [&](const std::vector<int32_t> &numbers) {
        int32_t *at = nullptr, room = 0;
        EXPECT_EQ(0, DbfReadAheadPlace(h_, (int32_t)numbers.size(), &at, &room));
        if (room < (int32_t)numbers.size()) return false;
        for (size_t k = 0; k < numbers.size(); ++k) at[k] = numbers[k];
        EXPECT_EQ(0, DbfReadAhead(h_, (int32_t)numbers.size()));
        return true;
    };
    auto read = [&](int n) {
        EXPECT_EQ(0, DbfReadRecord(h_, n)) << n;
        return Text(0).substr(0, Text(0).find(' '));
    };
    g_file_syscalls.read_file = CountingRead;
    EXPECT_FALSE(place({500, 3}));        // the cache for jumps serves jumps first
    ASSERT_EQ(0, DbfReadJumpsAlone(h_));  // it stands aside
    g_reads.clear();
    ASSERT_TRUE(place({500, 3, 999, 4, 250, 1005, 251, 252, 700}));
    // 3-4, 250-252, 500, 700 and 999 (further apart than 16 KiB), 1005 not.
    EXPECT_EQ((std::vector<DWORD>{200, 300, 100, 100, 100}), g_reads);
    put(251, "rewritten");
    g_reads.clear();
    for (int n : {500, 3, 999, 4, 250, 1005, 252}) EXPECT_EQ(std::to_string(n), read(n));
    EXPECT_EQ((std::vector<DWORD>{600}), g_reads);  // 1005 through the read block; 251 passed over
    EXPECT_EQ("700", read(700));
    EXPECT_EQ("rewritten", read(251));  // no longer among the next ones: read again, alone
    EXPECT_EQ((std::vector<DWORD>{600, 100}), g_reads);

    // Dropped with the runs for jumps, and when the count goes down.
    ASSERT_TRUE(place({600, 601, 602}));
    ASSERT_EQ(0, DbfDropJumpBlocks(h_));
    g_reads.clear();
    EXPECT_EQ("600", read(600));
    EXPECT_EQ((std::vector<DWORD>{4000}), g_reads);  // the cache for jumps again
    ASSERT_EQ(0, DbfReadJumpsAlone(h_));
    ASSERT_TRUE(place({600, 601, 602}));
    const uint32_t fewer = 900;
    file.seekp(4);
    file.write((const char *)&fewer, 4);
    file.flush();
    int32_t count = 0;
    ASSERT_EQ(0, DbfGetRecordCount(h_, &count));
    ASSERT_EQ(900, count);
    put(601, "after the drop");
    g_reads.clear();
    EXPECT_EQ("after", read(601));
    EXPECT_EQ((std::vector<DWORD>{4000}), g_reads);  // its run, read under the new count
}

TEST_F(DbfReadTest, RecordNumbersOutsideTheTableAndDeletedRecords) {
    DbfWriter w;
    w.Field("N", 'C', 3);
    w.Record({"one"}).Record({"two"}, true).Record({"thr"});
    Open(w);
    EXPECT_EQ(kErrReposition, DbfReadRecord(h_, 0));
    EXPECT_EQ(kErrReposition, DbfReadRecord(h_, -1));
    EXPECT_EQ(kErrReposition, DbfReadRecord(h_, 4));
    EXPECT_EQ(kErrInvalidHandle, DbfReadRecord(h_ + 1, 1));
    char blank[4];
    EXPECT_EQ(kWarnFieldEmpty, DbfGetField(h_, 0, blank));  // blank image before any read
    ASSERT_EQ(0, DbfReadRecord(h_, 1));
    EXPECT_EQ(kErrReposition, DbfReadRecord(h_, 4));
    EXPECT_EQ("one", Text(0));  // the image keeps the record last read
    EXPECT_EQ(kWarnDeleted, DbfReadRecord(h_, 2));
    EXPECT_EQ("two", Text(0));
    EXPECT_EQ(0, DbfReadRecord(h_, 3));
    EngineSetStatus(0);
}

TEST_F(DbfReadTest, ABlockThatFailedPartWayIsNotUsedAgain) {
    OpenNumbered(20);
    ASSERT_EQ(0, DbfReadRecord(h_, 1));  // block 1-8
    g_file_syscalls.read_file = FailingRead;
    EXPECT_EQ(kErrFileRead, DbfReadRecord(h_, 12));
    g_file_syscalls = FileSyscallsDefault();
    EngineSetStatus(0);
    // Record 2 lay in the old block, which the failed read overwrote.
    ASSERT_EQ(0, DbfReadRecord(h_, 2));
    EXPECT_EQ("2        ", Text(0));
    ASSERT_EQ(0, DbfReadRecord(h_, 12));
    EXPECT_EQ("12       ", Text(0));
}

TEST_F(DbfReadTest, FieldsByType) {
    DbfWriter w;
    w.Field("C5", 'C', 5).Field("N", 'N', 8, 2).Field("F", 'F', 6).Field("D", 'D', 8);
    w.Field("L", 'L', 1).Field("M", 'M', 10).Field("R8", 0x01, 8).Field("R4", 0x03, 4);
    w.Field("R2", 0x05, 2).Field("G", 'G', 10).Field("R0", 0x0C, 3);
    w.Record(
        {"AB", "   12.50", "    -3", "20000229", "t", "        17", "ABCDEFGH", "wxyz", "pq", "         5", "abc"});
    w.Record({"", "", "", "", "", "", "        ", "    ", "  ", "", ""});
    w.Record({"ABCDE", "1.5e2", "abc", "20010229", "?", "-4x", std::string("\0\0\0\0\0\0\xF0\x3F", 8),
              std::string("\1\0\0\0", 4), "\xFF\x7F", "", ""});
    Open(w);

    ASSERT_EQ(0, DbfReadRecord(h_, 1));
    char c[6];
    EXPECT_EQ(0, DbfGetField(h_, 0, c));
    EXPECT_EQ(0, memcmp(c, "AB   \0", 6));
    double d = -1;
    EXPECT_EQ(0, DbfGetField(h_, 1, &d));
    EXPECT_EQ(12.5, d);
    EXPECT_EQ(0, DbfGetField(h_, 2, &d));
    EXPECT_EQ(-3.0, d);
    char date[11];
    EXPECT_EQ(0, DbfGetField(h_, 3, date));
    EXPECT_STREQ("20000229", date);
    uint8_t l = 0x55;
    EXPECT_EQ(0, DbfGetField(h_, 4, &l));
    EXPECT_EQ(1, l);
    int32_t block = -1;
    EXPECT_EQ(0, DbfGetField(h_, 5, &block));
    EXPECT_EQ(17, block);
    uint8_t raw[8] = {};
    EXPECT_EQ(0, DbfGetField(h_, 6, raw));
    EXPECT_EQ(0, memcmp(raw, "ABCDEFGH", 8));
    memset(raw, 0x55, sizeof raw);
    EXPECT_EQ(0, DbfGetField(h_, 7, raw));
    EXPECT_EQ(0, memcmp(raw, "wxyz\x55", 5));
    EXPECT_EQ(0, DbfGetField(h_, 8, raw));
    EXPECT_EQ(0, memcmp(raw, "pq", 2));
    memset(raw, 0x55, sizeof raw);
    EXPECT_EQ(0, DbfGetField(h_, 9, raw));  // 'G' writes nothing
    EXPECT_EQ(0, DbfGetField(h_, 10, raw));
    EXPECT_EQ(0x55, raw[0]);

    ASSERT_EQ(0, DbfReadRecord(h_, 2));  // every field blank
    EXPECT_EQ(kWarnFieldEmpty, DbfGetField(h_, 0, c));
    EXPECT_EQ(0, memcmp(c, "     \0", 6));
    d = -1;
    EXPECT_EQ(kWarnFieldEmpty, DbfGetField(h_, 1, &d));
    EXPECT_EQ(0.0, d);
    EXPECT_EQ(kWarnFieldEmpty, DbfGetField(h_, 3, date));
    EXPECT_STREQ("        ", date);
    EXPECT_EQ(kWarnFieldEmpty, DbfGetField(h_, 4, &l));
    EXPECT_EQ('?', l);
    block = -1;
    EXPECT_EQ(kWarnFieldEmpty, DbfGetField(h_, 5, &block));
    EXPECT_EQ(0, block);
    memset(raw, 0x55, sizeof raw);
    EXPECT_EQ(kWarnFieldEmpty, DbfGetField(h_, 6, raw));
    EXPECT_EQ(0, memcmp(raw, "\0\0\0\0\0\0\0\0", 8));

    ASSERT_EQ(0, DbfReadRecord(h_, 3));
    EXPECT_EQ(0, DbfGetField(h_, 0, c));
    EXPECT_STREQ("ABCDE", c);
    EXPECT_EQ(0, DbfGetField(h_, 1, &d));
    EXPECT_EQ(150.0, d);
    EXPECT_EQ(0, DbfGetField(h_, 2, &d));  // no number in the text
    EXPECT_EQ(0.0, d);
    EXPECT_EQ(kErrInvalidDate, DbfGetField(h_, 3, date));  // 2001 is no leap year
    EXPECT_EQ(0, memcmp(date, "20010229", 8));
    l = 0x55;
    EXPECT_EQ(0, DbfGetField(h_, 4, &l));  // '?' is no logical value: nothing written
    EXPECT_EQ(0x55, l);
    EXPECT_EQ(0, DbfGetField(h_, 5, &block));
    EXPECT_EQ(-4, block);
    EXPECT_EQ(0, DbfGetField(h_, 6, &d));
    EXPECT_EQ(1.0, d);
    int32_t i4 = 0;
    EXPECT_EQ(0, DbfGetField(h_, 7, &i4));
    EXPECT_EQ(1, i4);
    int16_t i2 = 0;
    EXPECT_EQ(0, DbfGetField(h_, 8, &i2));
    EXPECT_EQ(0x7FFF, i2);

    EXPECT_EQ(kErrFieldCount, DbfGetField(h_, 11, c));
    EXPECT_EQ(kErrFieldCount, DbfGetField(h_, -1, c));
    EXPECT_EQ(kErrNullParameter, DbfGetField(h_, 0, nullptr));
    EngineSetStatus(0);
}

/* Numbers and memo block numbers are the values the C library reads from
 * the field text, to the bit (a minus zero included), whatever the text. */
TEST_F(DbfReadTest, ASizedFieldValueIsRefusedByTheRoomItsFormTakes) {
    // The binary forms whose letter alone says nothing of their value: level
    // 7 integers, doubles and timestamps, and date-times and currency of a
    // table that is not Visual FoxPro. One byte less than the value takes
    // is refused before anything is written; the exact room takes the
    // value and nothing after it.
    struct Case {
        const char *what;
        bool level7;
        uint8_t type;
        uint8_t length;
        std::string value;
        int32_t room;
    } cases[] = {
        {"level 7 '+'", true, '+', 4, Dbf7Writer::Integer(7), 4},
        {"level 7 'I'", true, 'I', 4, Dbf7Writer::Integer(-7), 4},
        {"level 7 'O'", true, 'O', 8, Dbf7Writer::Double(2.5), 8},
        {"level 7 '@'", true, '@', 8, Dbf7Writer::Timestamp(Level7Day(2001, 2, 3), 0), kDbfDateTimeTextSize},
        {"dBASE 'T'", false, 'T', 8, std::string("\x8c\x7c\x25\x00\x00\x00\x00\x00", 8), kDbfDateTimeTextSize},
        {"dBASE 'Y'", false, 'Y', 8, std::string("\x10\x27\x00\x00\x00\x00\x00\x00", 8), 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.level7) {
            Dbf7Writer w;
            w.Field("V", c.type, c.length);
            w.Record({c.value});
            w.Write(path_);
        } else {
            DbfWriterField f;
            f.name = "V";
            f.type = c.type;
            f.length = c.length;
            f.raw = true;
            DbfWriter w;
            w.AddField(f);
            w.Record({c.value});
            w.Write(path_);
        }
        uint8_t flag = 0;
        ASSERT_EQ(0, DbfOpen(&h_, path_.c_str(), kDbfAccessDriver, &flag));
        ASSERT_EQ(0, DbfReadRecord(h_, 1));
        std::vector<uint8_t> out((size_t)c.room + 8, 0xA5);
        EXPECT_EQ(kErrFieldLength, DbfGetFieldSized(h_, 0, out.data(), c.room - 1));
        EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xA5), out);
        EXPECT_EQ(0, DbfGetFieldSized(h_, 0, out.data(), c.room));
        EXPECT_EQ(std::vector<uint8_t>(8, 0xA5), std::vector<uint8_t>(out.begin() + c.room, out.end()));
        DbfClose(h_);
        EngineSetStatus(0);
    }
}

TEST_F(DbfReadTest, NumberTextsGiveTheValuesTheLibraryReads) {
    const char *numbers[] = {"12",
                             "  -7",
                             "-0",
                             "0",
                             "12.00",
                             "12.",
                             "12.50",
                             "-3.25",
                             "0.10",
                             "1.2345",
                             ".5",
                             "-.0",
                             "+5",
                             " 1e3",
                             "1 2",
                             "12-",
                             "00000000000042",
                             "999999999999999",
                             "9999999999999999",
                             "123456789012345678",
                             "-",
                             ".",
                             "1.0000000000001",
                             "4.2e-1",
                             "\t5",
                             "0x1A",
                             "--1"};
    const char *blocks[] = {"12",  "  7",       "0",          "+5",          "-3",  "12a",
                            "1 2", "999999999", "1234567890", "99999999999", "007", "x"};
    DbfWriter w;
    w.Field("N", 'N', 18, 2).Field("M", 'M', 11);
    const size_t rows = sizeof numbers / sizeof *numbers > sizeof blocks / sizeof *blocks
                            ? sizeof numbers / sizeof *numbers
                            : sizeof blocks / sizeof *blocks;
    auto at = [](const char *const *list, size_t count, size_t i) { return i < count ? list[i] : "1"; };
    for (size_t i = 0; i < rows; ++i)
        w.Record({at(numbers, sizeof numbers / sizeof *numbers, i), at(blocks, sizeof blocks / sizeof *blocks, i)});
    Open(w);
    for (size_t i = 0; i < rows; ++i) {
        ASSERT_EQ(0, DbfReadRecord(h_, (int32_t)i + 1));
        const DbfTable *t = DbfSelected();
        std::string n((const char *)t->current + t->fields[0].offset, 18);
        std::string m((const char *)t->current + t->fields[1].offset, 11);
        double value = -1;
        int32_t block = -1;
        ASSERT_GE(DbfGetField(h_, 0, &value), 0);
        ASSERT_GE(DbfGetField(h_, 1, &block), 0);
        // A text without a number gives 0.0 (some libraries keep a sign
        // they read before finding no digits).
        char *end = nullptr;
        double want = strtod(n.c_str(), &end);
        if (end == n.c_str()) want = 0.0;
        EXPECT_EQ(0, memcmp(&want, &value, sizeof want)) << "'" << n << "' gives " << value << ", not " << want;
        EXPECT_EQ((int32_t)strtol(m.c_str(), nullptr, 10), block) << "'" << m << "'";
        // The same from the field's bytes, as record delivery takes them.
        double in_place = -1;
        int32_t block_in_place = -1;
        DbfNumberAt((const uint8_t *)n.data(), 18, &in_place);
        DbfBlockNumberAt((const uint8_t *)m.data(), 11, &block_in_place);
        EXPECT_EQ(0, memcmp(&want, &in_place, sizeof want)) << "'" << n << "' in place gives " << in_place;
        EXPECT_EQ(block, block_in_place) << "'" << m << "'";
    }
}

/* A numeric field filled with asterisks held a value too wide for it: the
 * value is unknown, delivered empty. Asterisks among other characters are
 * read as any other text. */
TEST_F(DbfReadTest, NumbersFilledWithAsterisksAreEmpty) {
    struct Case {
        const char *text;
        int32_t status;
        double value;
    } cases[] = {{"********", kWarnFieldEmpty, 0.0},
                 {"   *****", kWarnFieldEmpty, 0.0},
                 {"*****   ", kWarnFieldEmpty, 0.0},
                 {"       *", kWarnFieldEmpty, 0.0},
                 {"   12.50", 0, 12.5},
                 {"  *12.5", 0, 0.0},
                 {"   12**", 0, 12.0}};
    DbfWriter w;
    w.Field("N", 'N', 8, 2).Field("F", 'F', 8, 2);
    for (const Case &c : cases) w.Record({c.text, c.text});
    Open(w);
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        ASSERT_EQ(0, DbfReadRecord(h_, (int32_t)i + 1));
        for (int32_t field : {0, 1}) {
            double value = -1;
            EXPECT_EQ(cases[i].status, DbfGetField(h_, field, &value)) << "'" << cases[i].text << "'";
            EXPECT_EQ(cases[i].value, value) << "'" << cases[i].text << "'";
            double in_place = -1;
            const uint8_t *bytes = DbfSelected()->current + DbfSelected()->fields[field].offset;
            EXPECT_EQ(cases[i].status == kWarnFieldEmpty, DbfNumberAt(bytes, 8, &in_place)) << cases[i].text;
            EXPECT_EQ(cases[i].value, in_place) << "'" << cases[i].text << "'";
        }
    }
    EngineSetStatus(0);
}

/* Decimal texts of every width and scale a numeric field holds, halfway
 * cases and long mantissas included, read to the bit as the C library reads
 * them. */
TEST_F(DbfReadTest, DecimalTextsOfEveryScaleGiveTheValuesTheLibraryReads) {
    std::vector<std::string> texts = {"0.005",
                                      "0.015",
                                      "2.675",
                                      "1.005",
                                      "999999999999.999",
                                      "123456789012.345",
                                      "-0.001",
                                      "0.1",
                                      "0.3",
                                      "4503599627370.497",
                                      "9007199254740.993",
                                      "1125899906842.625"};
    unsigned seed = 2024;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int digits = 1 + (int)((seed >> 8) % 15), decimals = (int)((seed >> 4) % 4);
        std::string t;
        for (int k = 0; k < digits; ++k) {
            seed = seed * 1103515245u + 12345u;
            t += (char)('0' + (seed >> 16) % 10);
        }
        if (decimals > 0 && decimals < digits) t.insert(t.size() - (size_t)decimals, ".");
        if ((seed >> 12) % 3 == 0) t = "-" + t;
        texts.push_back(t);
    }
    DbfWriter w;
    w.Field("N", 'N', 20, 3);
    for (const std::string &t : texts) w.Record({t});
    Open(w);
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(0, DbfReadRecord(h_, (int32_t)i + 1));
        const DbfTable *t = DbfSelected();
        std::string n((const char *)t->current + t->fields[0].offset, 20);
        double value = -1;
        ASSERT_GE(DbfGetField(h_, 0, &value), 0);
        // A text without a number gives 0.0 (some libraries keep a sign
        // they read before finding no digits).
        char *end = nullptr;
        double want = strtod(n.c_str(), &end);
        if (end == n.c_str()) want = 0.0;
        ASSERT_EQ(0, memcmp(&want, &value, sizeof want)) << "'" << n << "' gives " << value << ", not " << want;
        double in_place = -1;
        DbfNumberAt((const uint8_t *)n.data(), 20, &in_place);
        ASSERT_EQ(0, memcmp(&want, &in_place, sizeof want)) << "'" << n << "' in place gives " << in_place;
    }
}

TEST_F(DbfReadTest, RawFieldsShorterThanTheirValueGiveWhatTheyHold) {
    DbfWriter w;
    w.Field("C", 'C', 3).Field("R8", 0x01, 2);  // the last bytes of the record
    w.Record({"abc", "\x11\x22"});
    Open(w);
    ASSERT_EQ(0, DbfReadRecord(h_, 1));
    uint8_t raw[8];
    memset(raw, 0x55, sizeof raw);
    EXPECT_EQ(0, DbfGetField(h_, 1, raw));
    EXPECT_EQ(0, memcmp(raw, "\x11\x22\0\0\0\0\0\0", 8));
}

TEST_F(DbfReadTest, LogicalBytes) {
    DbfWriter w;
    w.Field("L", 'L', 1);
    const char *bytes = "TtYyFfNn";
    for (const char *p = bytes; *p; ++p) w.Record({std::string(1, *p)});
    w.Record({std::string(1, '\x01')}).Record({std::string(1, '\0')}).Record({"X"});
    Open(w);
    const int want[] = {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0x55};
    for (int n = 1; n <= 11; ++n) {
        ASSERT_EQ(0, DbfReadRecord(h_, n));
        uint8_t l = 0x55;
        EXPECT_EQ(0, DbfGetField(h_, 0, &l)) << n;
        EXPECT_EQ(want[n - 1], l) << n;
    }
}

TEST_F(DbfReadTest, ALogicalFieldOfLengthZeroWritesNothing) {
    // The field ends the record: it has no byte of its own, and the byte
    // after the record image is not read ('T' lies in the file there).
    DbfWriter w;
    w.Field("C", 'C', 2).Field("L", 'L', 0);
    w.Record({"AB"}).Record({"CD"});
    w.trailer = {'T'};
    Open(w);
    for (int n = 1; n <= 2; ++n) {
        ASSERT_EQ(0, DbfReadRecord(h_, n));
        uint8_t l = 0x55;
        EXPECT_EQ(0, DbfGetField(h_, 1, &l)) << n;
        EXPECT_EQ(0x55, l) << n;
    }
}

TEST_F(DbfReadTest, DatesInTheCurrentFormatAndBlankDates) {
    DbfWriter w;
    w.Field("D", 'D', 8);
    w.Record({"20000229"}).Record({""});
    Open(w);
    struct Case {
        int32_t format;
        const char *date, *blank;
    } cases[] = {
        {2, "02/29/00", "  /  /  "},      {3, "02/29/2000", "  /  /    "}, {4, "00.02.29", "  .  .  "},
        {5, "2000.02.29", "    .  .  "},  {6, "29.02.00", "  .  .  "},     {7, "29.02.2000", "  .  .    "},
        {8, "29/02/00", "  /  /  "},      {9, "29/02/2000", "  /  /    "}, {10, "29/02/00", "  /  /  "},
        {11, "29/02/2000", "  /  /    "}, {12, "29-02-00", "  -  -  "},    {13, "29-02-2000", "  -  -    "},
        {15, "20000229", "        "},     {16, "290200", "      "},        {19, "2000/060", "    /   "},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, DateSetFormat(c.format));
        char out[11] = "unchanged";
        ASSERT_EQ(0, DbfReadRecord(h_, 1));
        EXPECT_EQ(0, DbfGetField(h_, 0, out)) << c.format;
        EXPECT_STREQ(c.date, out) << c.format;
        ASSERT_EQ(0, DbfReadRecord(h_, 2));
        EXPECT_EQ(kWarnFieldEmpty, DbfGetField(h_, 0, out)) << c.format;
        EXPECT_STREQ(c.blank, out) << c.format;
    }
    for (int32_t format : {1, 14, 17, 18}) {
        ASSERT_EQ(0, DateSetFormat(format));
        char out[11] = "unchanged";
        ASSERT_EQ(0, DbfReadRecord(h_, 2));
        EXPECT_EQ(kWarnFieldEmpty, DbfGetField(h_, 0, out)) << format;
        EXPECT_STREQ("unchanged", out) << format;
        ASSERT_EQ(0, DbfReadRecord(h_, 1));
        EXPECT_EQ(kErrInvalidCommand, DbfGetField(h_, 0, out)) << format;
    }
    EngineSetStatus(0);
}

TEST_F(DbfReadTest, StoredDatesInTheDbaseFormat) {
    // In table order, so that each date meets the leap-year table the one
    // before it left.
    struct Case {
        const char *stored;
        int32_t status;
        const char *delivered;
    } cases[] = {
        {"20000229", 0, "20000229"},
        {"20010229", kErrInvalidDate, "20010229"},
        {"19960229", 0, "19960229"},
        {"19000229", kErrInvalidDate, "19000229"},
        {"00000101", 0, "00000101"},
        {"99991231", 0, "99991231"},
        {"20011301", kErrInvalidDate, "20011301"},
        {"20010100", kErrInvalidDate, "20010100"},
        {"20010431", kErrInvalidDate, "20010431"},
        {"20011231", 0, "20011231"},
        {" 2001010", 0, "02001010"},  // read as the parser reads the pieces
        {"2001-1-1", kErrInvalidDate, "2001-1-1"},
    };
    DbfWriter w;
    w.Field("D", 'D', 8);
    for (const Case &c : cases) w.Record({c.stored});
    Open(w);
    ASSERT_EQ(0, DateSetFormat(kDateDbase));
    int32_t n = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(0, DbfReadRecord(h_, ++n));
        char out[kDbfDateValueSize] = {};
        EXPECT_EQ(c.status, DbfGetField(h_, 0, out)) << c.stored;
        EXPECT_EQ(0, memcmp(c.delivered, out, 8)) << c.stored;
        EngineSetStatus(0);
    }
}

TEST_F(DbfReadTest, DateFieldsOfAnotherLengthStayWithinTheValue) {
    DbfWriter w;
    w.Field("D6", 'D', 6).Field("D20", 'D', 20).Field("D0", 'D', 0);
    w.Record({"200001", "20000101999999999999"});
    Open(w);
    ASSERT_EQ(0, DbfReadRecord(h_, 1));
    char out[kDbfDateValueSize + 4];
    memset(out, '#', sizeof out);
    EXPECT_EQ(kErrInvalidDate, DbfGetField(h_, 0, out));
    EXPECT_STREQ("200001", out);
    memset(out, '#', sizeof out);
    EXPECT_EQ(0, DbfGetField(h_, 1, out));  // the first 8 characters
    EXPECT_STREQ("20000101", out);
    EXPECT_EQ('#', out[kDbfDateValueSize]);  // nothing beyond the 11-byte value
    EXPECT_EQ(kErrInvalidDate, DbfGetField(h_, 2, out));
    EngineSetStatus(0);
}

TEST_F(DbfReadTest, FieldNumbersByName) {
    DbfWriter w;
    w.Field("NAME", 'C', 5).Field("qty", 'N', 3).Field("NAME", 'C', 2);
    w.Record({"a", "1", "b"});
    Open(w);
    struct Case {
        const char *name;
        int32_t status, number;
    } cases[] = {{"NAME", 0, 0},
                 {"name", 0, 0},
                 {"Qty", 0, 1},
                 {"NAME ", kErrFieldName, 3},
                 {" NAME", kErrFieldName, 3},
                 {"NAM", kErrFieldName, 3},
                 {"", kErrFieldName, 3}};
    for (const Case &c : cases) {
        int32_t n = -9;
        EXPECT_EQ(c.status, DbfFieldNumber(h_, &n, c.name)) << c.name;
        EXPECT_EQ(c.number, n) << c.name;
    }
    int32_t n = 0;
    EXPECT_EQ(kErrNullParameter, DbfFieldNumber(h_, nullptr, "NAME"));
    EXPECT_EQ(kErrNullParameter, DbfFieldNumber(h_, &n, nullptr));
    EXPECT_EQ(kErrInvalidHandle, DbfFieldNumber(h_ + 1, &n, "NAME"));
    EngineSetStatus(0);
}

TEST_F(DbfReadTest, RecordsBeyondTwoGibibytesAreReadWhereTheyLie) {
    DbfWriter w;
    w.Field("TEXT", 'C', 91).Field("NUM", 'N', 8);  // record length 100
    const int32_t count = 25000000;                 // the last record starts near 2.5 GB
    w.record_count = count;
    const int64_t last = w.ComputedHeaderLength() + (int64_t)(count - 1) * 100;
    ASSERT_GT(last, (int64_t)1 << 31);
    DbfWriterRecord r{{"far away", "12345678"}, false};
    // A record that a 32-bit offset would look for at last - 4 GiB.
    if (!WriteSparseTable(path_, w.Header(), last, w.RecordBytes(r)))
        GTEST_SKIP() << "the file system here cannot hold a sparse file of 2.5 GB";
    uint8_t flag = 0;
    ASSERT_EQ(0, DbfOpen(&h_, path_.c_str(), kDbfAccessDriver, &flag));
    ASSERT_EQ(0, DbfReadRecord(h_, count));
    EXPECT_EQ(std::string("far away") + std::string(83, ' '), Text(0));
    double d = 0;
    EXPECT_EQ(0, DbfGetField(h_, 1, &d));
    EXPECT_EQ(12345678.0, d);
    // The hole reads as zero bytes: not a live record.
    EXPECT_EQ(kWarnDeleted, DbfReadRecord(h_, count - 1));
    EXPECT_EQ(kErrReposition, DbfReadRecord(h_, count + 1));
    DbfClose(h_);
    EngineSetStatus(0);
}
