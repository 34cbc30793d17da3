/* Shared reading while another program writes.
 *
 * A writer process appends records to a table, and their memos to its DBT
 * and to an FPT, the way xBase programs do (memo blocks first, then the
 * record, then the header's count), while this process reads the table in
 * record order through the engine with the record count re-read before
 * each pass. Every record delivered must carry exactly the values written
 * for it. (Linux only: the writer is a forked process.)
 *
 * Through the exports, a record and its memo are appended between every two
 * calls the host makes; every call must give what it would give had the
 * driver read the table's count and the memo file's end again at that call:
 * each record appended before a call is found by it, and the read ends
 * only after the last one.
 *
 * Through the engine, a table grows by half steps between every two calls:
 * a record's bytes, then the header count that makes it part of the table
 * (the dialects that read the count from the header), or half a record,
 * then the rest (the dialects that count records from the file size). Each
 * call must answer from the table as the file holds it at that call. Memo
 * files grow the same way: a memo's blocks, then the header's next free
 * block; a DBT's memos count by the file size, an FPT's by that block. */
#include "context.h"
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
#include <functional>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace xbtest;

namespace {

std::string Name(int i) { return "NAME " + std::to_string(i); }

/* Memo texts of different lengths, some spanning several blocks. */
std::string MemoText(int i, const char *which) {
    std::string t = std::string(which) + " memo of record " + std::to_string(i) + ":";
    const int extra = (i * 37) % 1300;
    for (int k = 0; k < extra; ++k) t += (char)('a' + (i + k) % 26);
    return t;
}

/* Writes bytes over the start of an existing file, as a program that
 * appends does: what was there stays, the file grows. */
bool Overwrite(const std::string &path, const Bytes &bytes) {
    FILE *f = fopen(path.c_str(), "r+b");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::string LeftAligned(const std::string &s, size_t width) {
    return s.size() >= width ? s.substr(0, width) : s + std::string(width - s.size(), ' ');
}

#ifndef _WIN32
enum { kRecords = 1500, kFptBlock = 64 };

std::string RightAligned(const std::string &s, size_t width) {
    return s.size() >= width ? s.substr(0, width) : std::string(width - s.size(), ' ') + s;
}

DbfWriter EmptyTable() {
    DbfWriter w;
    w.version = 0x83;
    w.Field("ID", 'N', 6).Field("NAME", 'C', 20).Field("NOTE", 'M', 10).Field("FNOTE", 'M', 10);
    return w;
}

bool PWrite(int fd, const void *data, size_t size, off_t at) { return pwrite(fd, data, size, at) == (ssize_t)size; }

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
    int fd_dbf = open(dbf.c_str(), O_WRONLY), fd_dbt = open(dbt.c_str(), O_WRONLY),
        fd_fpt = open(fpt.c_str(), O_WRONLY);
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
        if (!PWrite(fd_dbf, rec.data(), rec.size(), (off_t)header_length + (off_t)(i - 1) * record_length))
            return 5;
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
            // The block count of the shared DBT is refreshed before the
            // check: a memo the writer appended reads at once.
            int32_t st = DbtRead(memo, block, &text, &length);
            ASSERT_EQ(0, st) << "record " << next << " block " << block;
            EXPECT_EQ(MemoText(next, "DBT"), std::string(text, length)) << "record " << next;
            EngineFree(text);
            text = nullptr;
            ASSERT_EQ(0, FptRead(fox, fblock, &text, 0x7FFFFFFF, &length)) << "record " << next;
            EXPECT_EQ(MemoText(next, "FPT"), std::string(text, length)) << "record " << next;
            EngineFree(text);
        }
        if (writer_done && next > count) break;
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120))
            << "reader stuck at " << next;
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

TEST(ConcurrentWriter, ARecordAndMemoAppendedBetweenEveryTwoExportCallsIsDelivered) {
    struct Case {
        const char *what;
        uint8_t version;
        const char *memo_name;
    } cases[] = {
        {"dBASE III table, DBT", 0x83, "LIVE.DBT"},
        {"dBASE IV table, DBT of 64-byte blocks", 0x8B, "LIVE.DBT"},
        {"FoxPro table, FPT of 64-byte blocks", 0xF5, "LIVE.FPT"},
    };
    enum { kAtOpen = 2, kAppended = 60 };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string dbf = dir.File("LIVE.DBF"), memo_file = dir.File(c.memo_name);
        DbfWriter table;
        table.version = c.version;
        table.Field("ID", 'N', 6).Field("NAME", 'C', 20).Field("NOTES", 'M', 10);
        Dbt3Writer dbt3;
        Dbt4Writer dbt4(64);
        FptWriter fpt(64);
        // Every seventh record is deleted; every fifth has no memo.
        int written = 0;
        auto deleted = [](int i) { return i % 7 == 0; };
        auto has_memo = [](int i) { return i % 5 != 0; };
        auto append = [&]() {
            ++written;
            std::string block;
            if (has_memo(written)) {
                const Bytes text = BytesOf(MemoText(written, "live"));
                block = std::to_string(c.version == 0x83   ? dbt3.Add(text)
                                       : c.version == 0x8B ? dbt4.Add(text)
                                                           : fpt.Add(text));
            }
            table.Record({std::to_string(written), Name(written), block}, deleted(written));
            const Bytes memo_bytes = c.version == 0x83   ? dbt3.Build()
                                     : c.version == 0x8B ? dbt4.Build()
                                                         : fpt.Build();
            return Overwrite(memo_file, memo_bytes) && Overwrite(dbf, table.Build());
        };
        WriteBytes(dbf, Bytes());
        WriteBytes(memo_file, Bytes());
        for (int i = 0; i < kAtOpen; ++i) ASSERT_TRUE(append());

        DriverHost host;
        ASSERT_TRUE(host.loaded());
        char msg[kHostMessageSize] = "";
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
        // After every call, the next record and its memo, until all are there.
        auto between = [&]() {
            if (written < kAtOpen + kAppended) {
                ASSERT_TRUE(append());
            }
        };
        DataFileContext *ctx = (DataFileContext *)(uintptr_t)kOptionMemoOem;
        uint16_t recognized = 0;
        ASSERT_EQ(0u, host.Call("OpenDataFileIfRecognizedVer113", dbf.c_str(), (uint16_t)0, &recognized, &ctx,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, msg))
            << msg;
        ASSERT_EQ(1, recognized);
        between();
        HostFileInfo *info = nullptr;
        ASSERT_EQ(0u, host.Call("FetchDataFileInfo", ctx, nullptr, &info, msg)) << msg;
        between();
        ASSERT_EQ(3, info->field_count);
        uint16_t at = 0;
        for (int i = 0; i < 3; ++i) {
            info->fields[i].read_mark = 1;
            info->fields[i].host_position = at;
            at = (uint16_t)(at + info->fields[i].host_length);
        }
        info->fields[0].host_type = kHostInteger;
        ASSERT_EQ(kHostTextMemo, info->fields[2].host_type);
        info->read_count = 3;
        std::vector<uint8_t> record(at + 8u);
        uint16_t used = 0;
        ASSERT_EQ(0u, host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                                (void *const *)nullptr, (uint16_t)0, &used, msg))
            << msg;
        between();

        int expected = 1, calls = 0;
        for (;;) {
            ASSERT_LT(++calls, 1000) << "the read does not end";
            if (calls % 9 == 0) {
                // The count the host is told is the one in the file now.
                int32_t count = 0;
                ASSERT_EQ(0u, host.Call("NRecurringRecordsToRead", ctx, &count, msg)) << msg;
                EXPECT_EQ(written, count);
                between();
            }
            std::vector<uint16_t> nulls(4, 0);
            uint16_t got = 0;
            int32_t skipped = -1;
            ASSERT_EQ(0u, host.Call("ReadNextRecurringRecordVer15", ctx, record.data(), nulls.data(),
                                    (uint8_t *)nullptr, (uint16_t *)nullptr, &got, &skipped, msg))
                << msg;
            int skips = 0;
            while (expected <= written && deleted(expected)) ++expected, ++skips;
            if (expected > written) {
                // Only after the last record is the end of the data met.
                EXPECT_EQ(kAtOpen + kAppended, written);
                EXPECT_EQ(0, got);
                break;
            }
            ASSERT_EQ(1, got) << "record " << expected << " of " << written;
            EXPECT_EQ(skips, skipped) << "record " << expected;
            int32_t id = 0;
            memcpy(&id, record.data() + info->fields[0].host_position, 4);
            ASSERT_EQ(expected, id);
            EXPECT_EQ(Name(expected), std::string((const char *)record.data() + info->fields[1].host_position));
            between();
            const uint8_t *ref = record.data() + info->fields[2].host_position;
            if (has_memo(expected)) {
                EXPECT_EQ(0, nulls[2]) << "record " << expected;
                uintptr_t value = 0;
                ASSERT_EQ(0u, host.Call("FetchPersistentMemoField", ctx, (const void *)ref, &value, msg))
                    << "record " << expected << ": " << msg;
                between();
                ASSERT_NE(0u, value);
                EXPECT_EQ(MemoText(expected, "live"), std::string((const char *)value)) << "record " << expected;
                EXPECT_EQ(0u, host.Call("FreePersistentMemoField", nullptr, &value, msg));
                between();
            } else {
                EXPECT_EQ(1, nulls[2]) << "record " << expected;
            }
            ++expected;
        }
        // The reader met the table growing all through, not only its end.
        EXPECT_GT(calls, kAppended / 2);
        host.Call("TermDataFileForReading", ctx, msg);
        host.Call("FreeDataFileInfo", &info, msg);
        EXPECT_EQ(0u, host.Call("CloseDataFile", &ctx, msg)) << msg;
        host.Call("TermSession", nullptr);
    }
}

TEST(ConcurrentWriter, ATableGrowingBetweenEveryTwoEngineCallsIsAnsweredFromTheFileAtEachCall) {
    struct Case {
        const char *what;
        uint32_t access;
        bool counts_from_size;
    } cases[] = {
        {"header count (dialect 1)", 0x500, false},
        {"count from the file size (dialect 5)", 0x505, true},
        {"count from the file size (dialect 6)", 0x506, true},
    };
    enum { kAtOpen = 3, kAppended = 120 };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.File("GROW.DBF");
        DbfWriter table;
        table.Field("ID", 'N', 6).Field("NAME", 'C', 20);
        auto deleted = [](int i) { return i % 7 == 0; };
        for (int i = 1; i <= kAtOpen; ++i) table.Record({std::to_string(i), Name(i)}, deleted(i));
        // Dialects 5 and 6 are given a header count that stays 0: only the
        // size tells how many records there are.
        if (c.counts_from_size) table.record_count = 0;
        WriteBytes(path, table.Build());
        int in_table = kAtOpen;  // the count a re-read gives now
        bool half_written = false;
        // One half step of the writer: after the second, the record is part
        // of the table.
        auto grow = [&]() {
            if (!half_written) {
                const int next = (int)table.records.size() + 1;
                table.Record({std::to_string(next), Name(next)}, deleted(next));
                Bytes bytes;
                if (c.counts_from_size) {
                    bytes = table.Build();
                    bytes.resize(bytes.size() - (size_t)table.ComputedRecordLength() / 2);
                } else {
                    table.record_count = in_table;
                    bytes = table.Build();
                }
                half_written = true;
                return Overwrite(path, bytes);
            }
            if (!c.counts_from_size) table.record_count = -1;
            half_written = false;
            ++in_table;
            return Overwrite(path, table.Build());
        };

        ASSERT_EQ(0, EngineInit(255, 256));
        int32_t handle = -1;
        uint8_t memo_flag = 0;
        ASSERT_LE(0, DbfOpen(&handle, path.c_str(), c.access, &memo_flag));
        EngineSetStatus(0);
        int next = 1, current = 0;
        // Reads record n and checks it against what was written for it.
        auto read = [&](int n) {
            SCOPED_TRACE("record " + std::to_string(n) + " of " + std::to_string(in_table));
            const int32_t st = DbfReadRecord(handle, n);
            if (n > in_table) {
                EXPECT_EQ(kErrReposition, st);
                EngineSetStatus(0);
                current = 0;
                return;
            }
            ASSERT_EQ(deleted(n) ? kWarnDeleted : 0, st);
            EngineSetStatus(0);
            current = n;
            char id[kDbfNumberValueSize];
            ASSERT_EQ(0, DbfGetField(handle, 0, id));
            double value;
            memcpy(&value, id, sizeof value);
            EXPECT_EQ((double)n, value);
        };
        for (int call = 0; call < 2 * kAppended; ++call) {
            switch (call % 5) {
            case 0: {
                int32_t count = -1;
                ASSERT_EQ(0, DbfGetRecordCount(handle, &count));
                EXPECT_EQ(in_table, count) << "call " << call;
                break;
            }
            case 1:  // the first record not there yet
                read(in_table + 1);
                break;
            case 2:  // the next one in record order, once it is there
                read(next);
                if (next <= in_table) ++next;
                break;
            case 3:  // a jump back
                read(1 + (call * 13) % in_table);
                break;
            case 4:  // a field of the record read last
                if (current > 0) {
                    char name[21];
                    ASSERT_EQ(0, DbfGetField(handle, 1, name));
                    EXPECT_EQ(LeftAligned(Name(current), 20), std::string(name)) << "record " << current;
                }
                break;
            }
            if (::testing::Test::HasFatalFailure()) break;
            ASSERT_TRUE(grow());
        }
        EXPECT_EQ(kAtOpen + kAppended, in_table);
        EXPECT_EQ(0, DbfClose(handle));
        EngineShutdown();
    }
}

TEST(ConcurrentWriter, AMemoFileGrowingBetweenEveryTwoEngineCallsIsAnsweredFromTheFileAtEachCall) {
    enum Kind { kDbt3, kDbt4, kFpt };
    struct Case {
        const char *what;
        Kind kind;
        uint32_t access;
        int block_size;
    } cases[] = {
        {"dBASE III DBT", kDbt3, 0x501, 512},
        {"dBASE IV DBT of 64-byte blocks", kDbt4, 0x502, 64},
        {"FPT of 64-byte blocks", kFpt, 0x500, 64},
    };
    enum { kAtOpen = 2, kAppended = 100 };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.File(c.kind == kFpt ? "GROW.FPT" : "GROW.DBT");
        Dbt3Writer dbt3;
        Dbt4Writer dbt4((int16_t)c.block_size);
        FptWriter fpt((uint32_t)c.block_size);
        std::vector<uint32_t> blocks;  // of memo 1, 2, ...
        auto add = [&](const Bytes &text) {
            return c.kind == kDbt3 ? dbt3.Add(text) : c.kind == kDbt4 ? dbt4.Add(text) : fpt.Add(text);
        };
        auto build = [&]() {
            return c.kind == kDbt3 ? dbt3.Build() : c.kind == kDbt4 ? dbt4.Build() : fpt.Build();
        };
        Bytes file;
        for (int i = 1; i <= kAtOpen; ++i) blocks.push_back(add(BytesOf(MemoText(i, "grown"))));
        file = build();
        WriteBytes(path, file);
        int written = kAtOpen, in_header = kAtOpen;
        // One half step of the writer: a memo's blocks with the header as it
        // was, then the header's next free block.
        auto grow = [&]() {
            Bytes bytes;
            if (in_header == written) {
                ++written;
                blocks.push_back(add(BytesOf(MemoText(written, "grown"))));
                bytes = build();
                memcpy(bytes.data(), file.data(), 4);
            } else {
                ++in_header;
                bytes = build();
            }
            file = bytes;
            return Overwrite(path, bytes);
        };
        // The memos a re-read at this call finds: a DBT's by its size, an
        // FPT's by its next free block.
        auto there = [&]() { return c.kind == kFpt ? in_header : written; };

        ASSERT_EQ(0, EngineInit(255, 256));
        int32_t handle = -1;
        ASSERT_EQ(0, c.kind == kFpt ? FptOpen(&handle, path.c_str(), c.access)
                                    : DbtOpen(&handle, path.c_str(), c.access));
        // Reads memo k (0: the block just beyond the file) and checks it
        // against what was written for it.
        auto read = [&](int k, int32_t block) {
            SCOPED_TRACE("memo " + std::to_string(k) + " at block " + std::to_string(block) + ", " +
                         std::to_string(there()) + " there");
            char *text = nullptr;
            uint32_t length = 0;
            const int32_t st = c.kind == kFpt ? FptRead(handle, block, &text, 0x7FFFFFFF, &length)
                                              : DbtRead(handle, block, &text, &length);
            if (k == 0 || k > there()) {
                EXPECT_EQ(kErrReposition, st);
                EXPECT_EQ(nullptr, text);
            } else {
                EXPECT_EQ(0, st);
                if (text) {
                    EXPECT_EQ(MemoText(k, "grown"), std::string(text, length));
                }
            }
            EngineFree(text);
            EngineSetStatus(0);
        };
        int next = 1;
        for (int call = 0; call < 2 * kAppended; ++call) {
            switch (call % 3) {
            case 0:  // the memo written last, its header perhaps not yet
                read(written, (int32_t)blocks[(size_t)written - 1]);
                break;
            case 1:  // the next one in order, once it is there
                read(next, (int32_t)blocks[(size_t)next - 1]);
                if (next <= there() && next < written) ++next;
                break;
            case 2: {  // a jump back, and the block beyond the end of the file
                const int k = 1 + (call * 13) % written;
                read(k, (int32_t)blocks[(size_t)k - 1]);
                read(0, (int32_t)((file.size() + (size_t)c.block_size - 1) / (size_t)c.block_size) + 1);
                break;
            }
            }
            if (::testing::Test::HasFatalFailure()) break;
            ASSERT_TRUE(grow());
        }
        EXPECT_EQ(kAtOpen + kAppended, in_header);
        EXPECT_GE(next, kAppended / 2);
        EXPECT_EQ(0, c.kind == kFpt ? FptClose(handle) : DbtClose(handle));
        EngineShutdown();
    }
}
