/* Shared reading while another process writes: a writer process appends
 * records to a table, and their memos to its DBT and to an FPT, the way
 * xBase programs do (memo blocks first, then the record, then the header's
 * count), while this process reads the table in record order through the
 * engine with the record count re-read before each pass. Every record
 * delivered must carry exactly the values written for it.
 *
 * Linux only: the writer is a forked process. */
#include "dbf.h"
#include "dbf_writer.h"
#include "engine.h"
#include "memo.h"
#include "memo_writer.h"
#include "support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace xbtest;

namespace {

#ifndef _WIN32
enum { kRecords = 1500, kFptBlock = 64 };

std::string Name(int i) { return "NAME " + std::to_string(i); }

/* Memo texts of different lengths, some spanning several blocks. */
std::string MemoText(int i, const char *which) {
    std::string t = std::string(which) + " memo of record " + std::to_string(i) + ":";
    const int extra = (i * 37) % 1300;
    for (int k = 0; k < extra; ++k) t += (char)('a' + (i + k) % 26);
    return t;
}

std::string RightAligned(const std::string &s, size_t width) {
    return s.size() >= width ? s.substr(0, width) : std::string(width - s.size(), ' ') + s;
}
std::string LeftAligned(const std::string &s, size_t width) {
    return s.size() >= width ? s.substr(0, width) : s + std::string(width - s.size(), ' ');
}

DbfWriter EmptyTable() {
    DbfWriter w;
    w.version = 0x83;
    w.Field("ID", 'N', 6).Field("NAME", 'C', 20).Field("NOTE", 'M', 10).Field("FNOTE", 'M', 10);
    return w;
}

bool PWrite(int fd, const void *data, size_t size, off_t at) {
    return pwrite(fd, data, size, at) == (ssize_t)size;
}

void PutLE32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
void PutBE32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (24 - 8 * i));
}

/* The writer process: appends kRecords records with their memos. */
int Writer(const std::string &dbf, const std::string &dbt, const std::string &fpt) {
    const DbfWriter w = EmptyTable();
    const int header_length = w.ComputedHeaderLength(), record_length = w.ComputedRecordLength();
    int fd_dbf = open(dbf.c_str(), O_WRONLY), fd_dbt = open(dbt.c_str(), O_WRONLY), fd_fpt = open(fpt.c_str(), O_WRONLY);
    if (fd_dbf < 0 || fd_dbt < 0 || fd_fpt < 0) return 2;
    uint32_t next_dbt = 1, next_fpt = 512 / kFptBlock;
    for (int i = 1; i <= kRecords; ++i) {
        // dBASE III memo: the text and two end markers in 512-byte blocks.
        std::string text = MemoText(i, "DBT") + "\x1A\x1A";
        const uint32_t dbt_block = next_dbt;
        if (!PWrite(fd_dbt, text.data(), text.size(), (off_t)dbt_block * 512)) return 3;
        next_dbt += (uint32_t)((text.size() + 511) / 512);
        uint8_t head[8];
        PutLE32(head, next_dbt);
        if (!PWrite(fd_dbt, head, 4, 0)) return 3;
        // FoxPro memo: type 1, length, the bytes.
        const std::string data = MemoText(i, "FPT");
        const uint32_t fpt_block = next_fpt;
        PutBE32(head, 1);
        PutBE32(head + 4, (uint32_t)data.size());
        if (!PWrite(fd_fpt, head, 8, (off_t)fpt_block * kFptBlock) ||
            !PWrite(fd_fpt, data.data(), data.size(), (off_t)fpt_block * kFptBlock + 8))
            return 4;
        next_fpt += (uint32_t)((8 + data.size() + kFptBlock - 1) / kFptBlock);
        PutBE32(head, next_fpt);
        if (!PWrite(fd_fpt, head, 4, 0)) return 4;
        // The record, then the count that makes it part of the table.
        std::string rec = " " + RightAligned(std::to_string(i), 6) + LeftAligned(Name(i), 20) +
                          RightAligned(std::to_string(dbt_block), 10) + RightAligned(std::to_string(fpt_block), 10);
        if ((int)rec.size() != record_length) return 5;
        if (!PWrite(fd_dbf, rec.data(), rec.size(), (off_t)header_length + (off_t)(i - 1) * record_length)) return 5;
        uint8_t count[4];
        PutLE32(count, (uint32_t)i);
        if (!PWrite(fd_dbf, count, 4, 4)) return 5;
        if (i % 50 == 0) usleep(2000);
    }
    close(fd_dbf);
    close(fd_dbt);
    close(fd_fpt);
    return 0;
}
#endif

}  // namespace

TEST(ConcurrentWriter, ReaderSeesAppendedRecordsAndMemosAndNoTornValue) {
#ifdef _WIN32
    GTEST_SKIP() << "the writer is a forked process: Linux only";
#else
    ScratchDir dir;
    const std::string dbf = dir.File("LIVE.DBF"), dbt = dir.File("LIVE.DBT"), fpt = dir.File("LIVE.FPT");
    EmptyTable().Write(dbf);
    WriteBytes(dbt, Dbt3Writer().Build());
    WriteBytes(fpt, FptWriter(kFptBlock).Build());

    ASSERT_EQ(0, EngineInit(255, 256));
    int32_t table = -1, memo = -1, fox = -1;
    uint8_t memo_flag = 0;
    ASSERT_EQ(0, DbfOpen(&table, dbf.c_str(), kDbfAccessDriver, &memo_flag));
    ASSERT_EQ(0, DbtOpen(&memo, dbt.c_str(), 0x501));
    ASSERT_EQ(0, FptOpen(&fox, fpt.c_str(), 0x500));

    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(Writer(dbf, dbt, fpt));

    int32_t next = 1, passes_with_news = 0, last_count = 0;
    bool writer_done = false;
    int writer_status = -1;
    const auto start = std::chrono::steady_clock::now();
    char id[kDbfNumberValueSize], name[21], block_text[kDbfMemoValueSize], fblock_text[kDbfMemoValueSize];
    while (!::testing::Test::HasFailure()) {
        if (!writer_done) {
            int st = 0;
            if (waitpid(child, &st, WNOHANG) == child) {
                writer_done = true;
                writer_status = WIFEXITED(st) ? WEXITSTATUS(st) : 99;
            }
        }
        int32_t count = 0;
        ASSERT_EQ(0, DbfGetRecordCount(table, &count));
        ASSERT_GE(count, last_count) << "the record count went back";
        ASSERT_LE(count, kRecords);
        if (count > last_count) ++passes_with_news;
        last_count = count;
        for (; next <= count; ++next) {
            ASSERT_EQ(0, DbfReadRecord(table, next)) << "record " << next;
            ASSERT_EQ(0, DbfGetField(table, 0, id));
            double value;
            memcpy(&value, id, sizeof value);
            ASSERT_EQ((double)next, value) << "record " << next;
            ASSERT_EQ(0, DbfGetField(table, 1, name));
            ASSERT_EQ(LeftAligned(Name(next), 20), std::string(name)) << "record " << next;
            ASSERT_EQ(0, DbfGetField(table, 2, block_text));
            ASSERT_EQ(0, DbfGetField(table, 3, fblock_text));
            int32_t block, fblock;
            memcpy(&block, block_text, 4);
            memcpy(&fblock, fblock_text, 4);
            char *text = nullptr;
            uint32_t length = 0;
            // A DBT block past the end the reader last saw is checked
            // against that end, then the end is refreshed: the first read
            // of a block the writer appended may give -204, the next
            // succeeds.
            int32_t st = DbtRead(memo, block, &text, &length);
            if (st == kErrReposition) {
                EngineSetStatus(0);
                st = DbtRead(memo, block, &text, &length);
            }
            ASSERT_EQ(0, st) << "record " << next << " block " << block;
            EXPECT_EQ(MemoText(next, "DBT"), std::string(text, length)) << "record " << next;
            EngineFree(text);
            text = nullptr;
            ASSERT_EQ(0, FptRead(fox, fblock, &text, 0x7FFFFFFF, &length)) << "record " << next;
            EXPECT_EQ(MemoText(next, "FPT"), std::string(text, length)) << "record " << next;
            EngineFree(text);
        }
        if (writer_done && next > count) break;
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << "reader stuck at " << next;
    }
    if (!writer_done) {
        int st = 0;
        waitpid(child, &st, 0);
        writer_status = WIFEXITED(st) ? WEXITSTATUS(st) : 99;
    }
    EXPECT_EQ(0, writer_status);
    EXPECT_EQ(kRecords + 1, next);
    // The reader met the table growing, not only its final state.
    EXPECT_GT(passes_with_news, 3);
    EXPECT_EQ(0, DbfClose(table));
    EXPECT_EQ(0, DbtClose(memo));
    EXPECT_EQ(0, FptClose(fox));
    EngineShutdown();
#endif
}
