/* Memo fields through the driver's exports, as the host calls them: the
 * DBT or FPT found beside the table when it is opened, memo references and
 * memo texts delivered with the records, texts cleaned up for display,
 * binary memos copied into global memory blocks, and every value the host
 * gives back released the way it was allocated. */
#include "context.h"
#include "dbf.h"
#include "dbf_writer.h"
#include "driver.h"
#include "engine.h"
#include "exports.h"
#include "memo.h"
#include "memo_writer.h"
#include "support.h"

#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace xbtest;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

void *const kNone = nullptr;

const char kMsgNoMemo[] = "xBase warning: Memo file could not be opened for file ";

/* A binary memo as the host stores it: marker word at offset 2, total
 * length at offset 4, data from offset 22. */
Bytes BinaryMemo(uint16_t marker, uint32_t total, const Bytes &data) {
    Bytes b(22, 0);
    b[2] = (uint8_t)marker;
    b[3] = (uint8_t)(marker >> 8);
    PutLE32(b, 4, total);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Cat(const Bytes &a, const Bytes &b) {
    Bytes c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

/* What a text memo looks like on the host's screen: soft line breaks gone,
 * tabs as blanks, up to the first zero byte. Character sets untouched. */
Bytes ForDisplay(const Bytes &stored) {
    Bytes out;
    for (size_t i = 0; i < stored.size() && stored[i] != 0; ++i) {
        uint8_t b = stored[i];
        if ((b == 0x8D || b == 0xEC) && i + 1 < stored.size() && stored[i + 1] == 0x0A) {
            ++i;
            continue;
        }
        out.push_back(b == 0x09 ? ' ' : b);
    }
    return out;
}

Bytes UpToZero(const Bytes &b) {
    Bytes out;
    for (uint8_t c : b) {
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

/* A table of one ID field and one memo field, one record per block number
 * (an empty text: an empty memo field). */
DbfWriter MemoTable(uint8_t version, const std::vector<std::string> &blocks) {
    DbfWriter w;
    w.version = version;
    w.Field("ID", 'N', 3).Field("NOTES", 'M', 10);
    int id = 0;
    for (const std::string &b : blocks) w.Record({std::to_string(++id), b});
    return w;
}

class MemoExports : public ::testing::Test {
protected:
    DriverHost host;
    char msg[kHostMessageSize];

    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << DriverHost::DefaultPath();
        memset(msg, 0, sizeof msg);
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
    }
    void TearDown() override { host.Call("TermSession", kNone); }

    uint32_t Open(const std::string &path, uint16_t options, DataFileContext **ctx, uint16_t *recognized,
                  uint16_t find_index = 0) {
        *ctx = (DataFileContext *)(uintptr_t)options;
        msg[0] = '\0';
        return host.Call("OpenDataFileIfRecognizedVer113", path.c_str(), find_index, recognized, ctx, kNone, kNone,
                         kNone, kNone, kNone, kNone, kNone, msg);
    }
    DataFileContext *OpenOk(const std::string &path, uint16_t options = 0) {
        uint16_t recognized = 0;
        DataFileContext *ctx = nullptr;
        EXPECT_EQ(0u, Open(path, options, &ctx, &recognized)) << path << ": " << msg;
        EXPECT_EQ(1, recognized) << path;
        return recognized == 1 ? ctx : nullptr;
    }
    void Close(DataFileContext *ctx) {
        EXPECT_EQ(0u, host.Call("CloseDataFile", &ctx, msg)) << msg;
        EXPECT_EQ(nullptr, ctx);
    }

    struct Slot {
        uint8_t bytes[6];
        uint16_t null;
    };
    /* Reads one field of every live record with the host value type given;
     * the result of the first read that fails ends the list. */
    std::vector<Slot> ReadField(DataFileContext *ctx, uint16_t field, uint16_t type, uint32_t *result) {
        std::vector<Slot> slots;
        HostFileInfo *info = nullptr;
        *result = host.Call("FetchDataFileInfo", ctx, kNone, &info, msg);
        if (*result != 0) return slots;
        info->fields[field].read_mark = 1;
        info->fields[field].host_position = 0;
        info->fields[field].host_type = type;
        info->read_count = 1;
        uint16_t used = 0;
        *result = host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                            (void *const *)nullptr, (uint16_t)0, &used, msg);
        for (int guard = 0; *result == 0 && guard < 100000; ++guard) {
            Slot s;
            memset(s.bytes, 0x55, sizeof s.bytes);
            s.null = 0;
            uint16_t got = 0;
            int32_t skipped = 0;
            *result = host.Call("ReadNextRecurringRecordVer15", ctx, s.bytes, &s.null, (uint8_t *)nullptr,
                                (uint16_t *)nullptr, &got, &skipped, msg);
            if (*result != 0 || !got) break;
            slots.push_back(s);
        }
        host.Call("TermDataFileForReading", ctx, msg);
        host.Call("FreeDataFileInfo", &info, msg);
        return slots;
    }

    uint32_t Fetch(DataFileContext *ctx, uint16_t type, int32_t block, uintptr_t *value) {
        uint8_t ref[6];
        memcpy(ref, &type, 2);
        memcpy(ref + 2, &block, 4);
        *value = 0x5A5A5A5A;
        msg[0] = '\0';
        return host.Call("FetchPersistentMemoField", ctx, (const void *)ref, value, msg);
    }
    void FreePersistent(uintptr_t *value) {
        EXPECT_EQ(0u, host.Call("FreePersistentMemoField", kNone, value, msg));
        EXPECT_EQ(0u, *value);
    }
    /* A text memo fetched and given back; *ok is false when none came. */
    Bytes FetchText(DataFileContext *ctx, int32_t block, bool *ok = nullptr) {
        uintptr_t value = 0;
        uint32_t r = Fetch(ctx, kHostTextMemo, block, &value);
        if (ok) *ok = r == 0 && value != 0;
        EXPECT_EQ(0u, r) << "block " << block << ": " << msg;
        if (r != 0 || !value) return Bytes();
        const char *text = (const char *)value;
        Bytes b(text, text + strlen(text));
        FreePersistent(&value);
        return b;
    }
    /* A binary memo's global block, copied and given back. */
    Bytes BlockBytes(uintptr_t *value) {
        HGLOBAL block = (HGLOBAL)*value;
        size_t n = GlobalSize(block);
        Bytes b;
        if (n > 0) {
            const uint8_t *p = (const uint8_t *)GlobalLock(block);
            EXPECT_NE(nullptr, p);
            if (p) b.assign(p, p + n);
            GlobalUnlock(block);
        }
        FreePersistent(value);
        return b;
    }
};

std::string Show(const Bytes &b) { return HexOf(b.data(), b.size()); }

}  // namespace

TEST_F(MemoExports, OpenFindsTheMemoFileBesideTheTable) {
    Dbt3Writer dbt3;
    const int32_t b3 = (int32_t)dbt3.Add(BytesOf("three"));
    Dbt4Writer dbt4(256);
    const int32_t b4 = (int32_t)dbt4.Add(BytesOf("four"));
    FptWriter fpt;
    const int32_t bf = (int32_t)fpt.Add(BytesOf("fox"));
    Bytes fpt_bad_size = fpt.Build();
    PutBE32(fpt_bad_size, 4, 0);  // no block size

    struct File {
        const char *name;
        Bytes bytes;
    };
    struct Case {
        const char *what;
        uint8_t version;
        const char *table;
        std::vector<File> files;
        uint32_t result;
        uint32_t kind;
        bool handle;  // a memo file that can be read
        int32_t block;
        const char *text;  // the memo at that block, when it can be read
    } cases[] = {
        {"dBASE III table and DBT",
         0x83,
         "ORDERS.DBF",
         {{"ORDERS.DBT", dbt3.Build()}},
         0,
         kMemoDbt,
         true,
         b3,
         "three"},
        {"dBASE IV table and DBT",
         0x8B,
         "ORDERS.DBF",
         {{"ORDERS.DBT", dbt4.Build()}},
         0,
         kMemoDbt,
         true,
         b4,
         "four"},
        // The dBASE IV layout is refused (no block size in the header), the
        // dBASE III layout reads it.
        {"dBASE IV table, DBT in dBASE III layout",
         0x8B,
         "ORDERS.DBF",
         {{"ORDERS.DBT", dbt3.Build()}},
         0,
         kMemoDbt,
         true,
         b3,
         "three"},
        {"FoxPro table and FPT", 0xF5, "ORDERS.DBF", {{"ORDERS.FPT", fpt.Build()}}, 0, kMemoFpt, true, bf, "fox"},
        {"DBT and FPT: the DBT",
         0x83,
         "ORDERS.DBF",
         {{"ORDERS.DBT", dbt3.Build()}, {"ORDERS.FPT", fpt.Build()}},
         0,
         kMemoDbt,
         true,
         b3,
         "three"},
        {"name of two dots", 0x83, "ORD.2024.DBF", {{"ORD.DBT", dbt3.Build()}}, 0, kMemoDbt, true, b3, "three"},
        {"lower-case names", 0x83, "orders.dbf", {{"orders.dbt", dbt3.Build()}}, 0, kMemoDbt, true, b3, "three"},
        // Too short to be a memo file (empty ones included): the open says
        // the memo file cannot be used, and its memos are empty.
        {"DBT of 300 bytes", 0x83, "ORDERS.DBF", {{"ORDERS.DBT", Bytes(300, 0)}}, 1, kMemoDbt, false, 1, nullptr},
        {"dBASE IV table, DBT of 20 bytes",
         0x8B,
         "ORDERS.DBF",
         {{"ORDERS.DBT", Bytes(20, 0)}},
         1,
         kMemoDbt,
         false,
         1,
         nullptr},
        {"FPT of 511 bytes", 0xF5, "ORDERS.DBF", {{"ORDERS.FPT", Bytes(511, 0)}}, 1, kMemoFpt, false, 1, nullptr},
        {"empty DBT", 0x83, "ORDERS.DBF", {{"ORDERS.DBT", Bytes()}}, 1, kMemoDbt, false, 1, nullptr},
        {"dBASE IV table, empty DBT",
         0x8B,
         "ORDERS.DBF",
         {{"ORDERS.DBT", Bytes()}},
         1,
         kMemoDbt,
         false,
         1,
         nullptr},
        {"empty FPT", 0xF5, "ORDERS.DBF", {{"ORDERS.FPT", Bytes()}}, 1, kMemoFpt, false, 1, nullptr},
        // Neither file can be opened.
        {"no memo file", 0x83, "ORDERS.DBF", {}, 1, kMemoNone, false, 1, nullptr},
        {"FPT with block size 0",
         0xF5,
         "ORDERS.DBF",
         {{"ORDERS.FPT", fpt_bad_size}},
         1,
         kMemoNone,
         false,
         1,
         nullptr},
        {"file name without '.'", 0x83, "ORDERS", {{"ORDERS.DBT", dbt3.Build()}}, 1, kMemoNone, false, 1, nullptr},
    };
    // The memo file comes with the table whether or not the open also looks
    // for an index named like the table.
    for (uint16_t find_index : {0, 1})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (find_index ? ", index found by name" : ""));
            ScratchDir dir;
            MemoTable(c.version, {"1", "2"}).Write(dir.File(c.table));
            for (const File &f : c.files) WriteBytes(dir.File(f.name), f.bytes);
            uint16_t recognized = 0;
            DataFileContext *ctx = nullptr;
            ASSERT_EQ(c.result, Open(dir.File(c.table), kOptionMemoOem, &ctx, &recognized, find_index)) << msg;
            // With a message too the context is open, and the host closes it.
            EXPECT_EQ(1, recognized);
            ASSERT_NE(nullptr, ctx);
            EXPECT_EQ(c.kind, ctx->memo_kind);
            EXPECT_EQ(c.handle, ctx->memo_handle != 0);
            if (c.result == 1) {
                EXPECT_EQ(std::string(kMsgNoMemo) + c.table + ".", msg);
            } else {
                EXPECT_STREQ("", msg);
            }
            if (c.text) {
                EXPECT_EQ(BytesOf(c.text), FetchText(ctx, c.block));
            } else if (c.kind != kMemoNone) {
                // Nothing can be read from an unusable memo file: every memo is
                // empty, read with the record or fetched.
                uintptr_t value = 0;
                EXPECT_EQ(0u, Fetch(ctx, kHostTextMemo, c.block, &value)) << msg;
                EXPECT_EQ(0u, value);
                for (uint16_t type : {(uint16_t)kHostTextMemo, (uint16_t)kHostText}) {
                    uint32_t result = 1;
                    std::vector<Slot> slots = ReadField(ctx, 1, type, &result);
                    EXPECT_EQ(0u, result) << msg;
                    ASSERT_EQ(2u, slots.size());
                    for (const Slot &s : slots) {
                        EXPECT_EQ(1, s.null);
                        int32_t block = -1;
                        memcpy(&block, s.bytes + (type == kHostText ? 0 : 2), 4);
                        EXPECT_EQ(0, block);
                    }
                }
            } else {
                uint32_t result = 0;
                ReadField(ctx, 1, kHostTextMemo, &result);
                EXPECT_EQ(7u, result);  // memo fields cannot be served without a memo file
            }
            Close(ctx);
        }
}

TEST_F(MemoExports, RecordsCarryMemoReferencesOrTheTextsThemselves) {
    ScratchDir dir;
    Dbt3Writer dbt;
    const uint32_t first = dbt.Add(BytesOf("first\x8d\nline\tend"));
    const uint32_t second = dbt.Add(
        BytesOf("\x81"
                "ber"));
    DbfWriter w;
    w.version = 0x83;
    w.Field("ID", 'N', 3).Field("NOTES", 'M', 10).Field("BLOB", 'B', 10);
    w.Record({"1", std::to_string(first), std::to_string(second)});
    w.Record({"2", "", ""});
    w.Record({"3", std::to_string(second), "0"});
    w.Write(dir.File("T.DBF"));
    WriteBytes(dir.File("T.DBT"), dbt.Build());
    DataFileContext *ctx = OpenOk(dir.File("T.DBF"));
    ASSERT_NE(nullptr, ctx);

    // References: the host value type, then the block number.
    struct Want {
        uint16_t field, type;
        int32_t blocks[3];
        uint16_t nulls[3];
    } refs[] = {
        {1, kHostTextMemo, {(int32_t)first, 0, (int32_t)second}, {0, 1, 0}},
        {2, kHostBinaryMemo, {(int32_t)second, 0, 0}, {0, 1, 0}},
    };
    for (const Want &x : refs) {
        uint32_t result = 9;
        std::vector<Slot> slots = ReadField(ctx, x.field, x.type, &result);
        EXPECT_EQ(0u, result) << msg;
        ASSERT_EQ(3u, slots.size());
        for (size_t i = 0; i < 3; ++i) {
            uint16_t type;
            int32_t block;
            memcpy(&type, slots[i].bytes, 2);
            memcpy(&block, slots[i].bytes + 2, 4);
            EXPECT_EQ(x.type, type) << "record " << i + 1;
            EXPECT_EQ(x.blocks[i], block) << "record " << i + 1;
            EXPECT_EQ(x.nulls[i], slots[i].null) << "record " << i + 1;
        }
    }

    // Any other host type: the text's address, read with the record, as
    // stored; the host takes it with FetchMemoField and gives it back with
    // FreeMemoField.
    uint32_t result = 9;
    std::vector<Slot> slots = ReadField(ctx, 1, kHostText, &result);
    EXPECT_EQ(0u, result) << msg;
    ASSERT_EQ(3u, slots.size());
    const char *want[] = {"first\x8d\nline\tend", nullptr,
                          "\x81"
                          "ber"};
    for (size_t i = 0; i < 3; ++i) {
        uintptr_t value = 0x5A5A5A5A;
        EXPECT_EQ(0u, host.Call("FetchMemoField", (const void *)slots[i].bytes, &value, msg));
        uint32_t stored;
        memcpy(&stored, slots[i].bytes, 4);
        EXPECT_EQ((uintptr_t)stored, value);
        if (want[i]) {
            ASSERT_NE(0u, value);
            EXPECT_STREQ(want[i], (const char *)value) << "record " << i + 1;
        } else {
            EXPECT_EQ(0u, value) << "record " << i + 1;
            EXPECT_EQ(1, slots[i].null);
        }
        EXPECT_EQ(0u, host.Call("FreeMemoField", &value, msg));
        EXPECT_EQ(0u, value);
    }
    EXPECT_EQ(1u, host.Call("FetchMemoField", (const void *)nullptr, (uintptr_t *)nullptr, msg));
    EXPECT_STREQ("xBase error: Parameter address NULL.", msg);
    EXPECT_EQ(0u, host.Call("FreeMemoField", (uintptr_t *)nullptr, msg));
    Close(ctx);
}

TEST_F(MemoExports, AMemoThatCannotBeReadFailsTheReadThatDeliversIt) {
    ScratchDir dir;
    Dbt3Writer dbt;
    dbt.Add(BytesOf("only"));
    dbt.AddRaw(BytesOf("no end marker"), false);  // the file ends inside the memo
    MemoTable(0x83, {"1", "9", "2"}).Write(dir.File("T.DBF"));
    WriteBytes(dir.File("T.DBT"), dbt.Build());
    DataFileContext *ctx = OpenOk(dir.File("T.DBF"));
    ASSERT_NE(nullptr, ctx);
    uint32_t result = 9;
    std::vector<Slot> slots = ReadField(ctx, 1, kHostText, &result);
    EXPECT_EQ(1u, result);  // record 2: block 9 lies beyond the file
    EXPECT_STREQ("xBase error: File pointer reposition failed.", msg);
    ASSERT_EQ(1u, slots.size());
    uintptr_t value = 0;
    host.Call("FetchMemoField", (const void *)slots[0].bytes, &value, msg);
    host.Call("FreeMemoField", &value, msg);

    // As references the records read; the memos fail when fetched.
    slots = ReadField(ctx, 1, kHostTextMemo, &result);
    EXPECT_EQ(0u, result) << msg;
    EXPECT_EQ(3u, slots.size());
    struct Case {
        int32_t block;
        const char *message;
    } cases[] = {
        {9, "xBase error: File pointer reposition failed."},
        {2, "xBase error: File corrupted."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(1u, Fetch(ctx, kHostTextMemo, c.block, &value)) << c.block;
        EXPECT_STREQ(c.message, msg) << c.block;
        EXPECT_EQ(0u, value);
    }
    // The status was reset: the next fetch succeeds.
    EXPECT_EQ(BytesOf("only"), FetchText(ctx, 1));
    Close(ctx);
}

TEST_F(MemoExports, PersistentTextsAreCleanedUpForDisplay) {
    ScratchDir dir;
    struct Case {
        const char *stored;
        const char *ansi;  // without option 8
        const char *oem;   // with option 8
    } cases[] = {
        {"Line one\x8d\nline two", "Line oneline two", "Line oneline two"},
        {"a\xec\nb", "ab", "ab"},
        {"A\tB\t", "A B ", "A B "},
        {"keep\r\nlines", "keep\r\nlines", "keep\r\nlines"},
        {"\x8d\x8d\n", "\xec", "\x8d"},  // only a break before a line feed goes
        {"end\x8d", "end\xec", "end\x8d"},
        {"\x81"
         "ber \x94l",
         "\xfc"
         "ber \xf6l",
         "\x81"
         "ber \x94l"},
        {"", "", ""},
    };
    Dbt3Writer dbt;
    std::vector<std::string> blocks;
    for (const Case &c : cases) blocks.push_back(std::to_string(dbt.Add(BytesOf(c.stored))));
    MemoTable(0x83, blocks).Write(dir.File("T.DBF"));
    WriteBytes(dir.File("T.DBT"), dbt.Build());
    for (uint16_t options : {(uint16_t)0, (uint16_t)kOptionMemoOem, (uint16_t)kOptionTextOem}) {
        DataFileContext *ctx = OpenOk(dir.File("T.DBF"), options);
        ASSERT_NE(nullptr, ctx);
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            const char *want = options == kOptionMemoOem ? cases[i].oem : cases[i].ansi;
            bool ok = false;
            EXPECT_EQ(Show(BytesOf(want)), Show(FetchText(ctx, atoi(blocks[i].c_str()), &ok)))
                << "case " << i << " options " << options;
            EXPECT_TRUE(ok);  // an empty text too comes as a text
        }
        // No block: no memo, and nothing to give back.
        for (int32_t block : {0, -1}) {
            uintptr_t value = 0;
            EXPECT_EQ(0u, Fetch(ctx, kHostTextMemo, block, &value));
            EXPECT_EQ(0u, value);
            EXPECT_EQ(0u, Fetch(ctx, kHostBinaryMemo, block, &value));
            EXPECT_EQ(0u, value);
        }
        Close(ctx);
    }
}

TEST_F(MemoExports, PersistentTextsOfAnFpt) {
    ScratchDir dir;
    FptWriter fpt;
    const uint32_t a = fpt.Add(BytesOf("one\x8d\ntwo\tthree"));
    const uint32_t b = fpt.Add(Bytes(70000, 'x'));
    const uint32_t c = fpt.Add(BytesOf(std::string("before\0after", 12)));
    MemoTable(0xF5, {std::to_string(a), std::to_string(b), std::to_string(c)}).Write(dir.File("T.DBF"));
    WriteBytes(dir.File("T.FPT"), fpt.Build());
    DataFileContext *ctx = OpenOk(dir.File("T.DBF"));
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(BytesOf("onetwo three"), FetchText(ctx, (int32_t)a));
    EXPECT_EQ(Bytes(70000, 'x'), FetchText(ctx, (int32_t)b));  // whole, past 64 KiB
    EXPECT_EQ(BytesOf("before"), FetchText(ctx, (int32_t)c));
    Close(ctx);
}

TEST_F(MemoExports, MemosPastSixtyFourKiBComeBackWholeInEveryLayout) {
    // 100,000 bytes in each layout: as a persistent text and as the text
    // delivered with the record. Only the memo file bounds a memo: a length
    // the file cannot hold is refused with its status.
    Bytes text;
    for (int i = 0; i < 100000; ++i) text.push_back((uint8_t)('a' + i % 26));
    Dbt3Writer dbt3;
    const uint32_t d3 = dbt3.Add(text), d3_unended = dbt3.AddRaw(BytesOf("runs off the end"));
    Dbt4Writer dbt4(512);
    const uint32_t d4 = dbt4.Add(text), d4_over = dbt4.AddRaw(8 + 200000, BytesOf("short"));
    FptWriter fpt;
    const uint32_t f = fpt.Add(text), f_over = fpt.AddRaw(200000, BytesOf("short"));
    struct Case {
        const char *what;
        uint8_t version;
        const char *memo_name;
        Bytes memo_file;
        uint32_t whole, broken;
        const char *broken_message;
    } cases[] = {
        {"dBASE III", 0x83, "T.DBT", dbt3.Build(), d3, d3_unended, "xBase error: File corrupted."},
        {"dBASE IV", 0x8B, "T.DBT", dbt4.Build(), d4, d4_over, "xBase error: File read failure."},
        {"FoxPro", 0xF5, "T.FPT", fpt.Build(), f, f_over, "xBase error: File read failure."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        MemoTable(c.version, {std::to_string(c.whole)}).Write(dir.File("T.DBF"));
        WriteBytes(dir.File(c.memo_name), c.memo_file);
        DataFileContext *ctx = OpenOk(dir.File("T.DBF"));
        ASSERT_NE(nullptr, ctx);
        EXPECT_EQ(text, FetchText(ctx, (int32_t)c.whole));

        uint32_t result = 9;
        std::vector<Slot> slots = ReadField(ctx, 1, kHostText, &result);
        EXPECT_EQ(0u, result) << msg;
        ASSERT_EQ(1u, slots.size());
        uintptr_t value = 0;
        EXPECT_EQ(0u, host.Call("FetchMemoField", (const void *)slots[0].bytes, &value, msg));
        ASSERT_NE(0u, value);
        EXPECT_EQ(text, Bytes((const char *)value, (const char *)value + strlen((const char *)value)));
        EXPECT_EQ(0u, host.Call("FreeMemoField", &value, msg));

        EXPECT_EQ(1u, Fetch(ctx, kHostTextMemo, (int32_t)c.broken, &value));
        EXPECT_STREQ(c.broken_message, msg);
        EXPECT_EQ(0u, value);
        Close(ctx);
    }
}

TEST_F(MemoExports, BinaryMemosComeAsGlobalMemoryBlocks) {
    Bytes data;
    for (int i = 0; i < 40; ++i) data.push_back((uint8_t)(i * 7));
    data[5] = 0x1A;
    data[6] = 0x00;
    Bytes big;
    for (int i = 0; i < 70000; ++i) big.push_back((uint8_t)(i % 251));

    struct Case {
        const char *what;
        Bytes stored;
        uint32_t result;
        bool block;  // a global block comes back
        Bytes want;
        const char *message;
    } cases[] = {
        {"40 bytes", BinaryMemo(256, 14 + 40, data), 0, true, data, ""},
        {"marker 255", BinaryMemo(255, 14 + 40, data), 0, false, {}, ""},
        {"total length 14", BinaryMemo(256, 14, data), 0, true, {}, ""},
        {"data shorter than the header says", BinaryMemo(256, 14 + 1000, data), 0, true, data, ""},
        {"total length 13", BinaryMemo(256, 13, data), 1, false, {}, "xBase error: File corrupted."},
        {"header cut after the marker", Bytes{0, 0, 0, 1, 9, 9}, 1, false, {}, "xBase error: File corrupted."},
        {"marker cut", Bytes{0, 0, 0}, 0, false, {}, ""},
        {"past 64 KiB", BinaryMemo(256, 14 + 70000, big), 0, true, big, ""},
    };
    ScratchDir dir;
    FptWriter fpt;
    std::vector<std::string> blocks;
    for (const Case &c : cases) blocks.push_back(std::to_string(fpt.Add(c.stored, FptWriter::kPicture)));
    MemoTable(0xF5, blocks).Write(dir.File("T.DBF"));
    WriteBytes(dir.File("T.FPT"), fpt.Build());
    DataFileContext *ctx = OpenOk(dir.File("T.DBF"));
    ASSERT_NE(nullptr, ctx);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        uintptr_t value = 0;
        ASSERT_EQ(c.result, Fetch(ctx, kHostBinaryMemo, atoi(blocks[i].c_str()), &value));
        EXPECT_STREQ(c.message, msg);
        if (!c.block) {
            EXPECT_EQ(0u, value);
            continue;
        }
        ASSERT_NE(0u, value);
        EXPECT_EQ(Show(c.want), Show(BlockBytes(&value)));
    }
    Close(ctx);
}

TEST_F(MemoExports, BinaryMemosOfDbtFilesGiveWhatTheReadDelivered) {
    Bytes data = BytesOf(
        "ab\x1a"
        "cdefgh");
    ScratchDir dir;
    // dBASE III: the memo ends at its first 0x1A, whatever the total length says.
    Dbt3Writer dbt3;
    const uint32_t b3 = dbt3.AddRaw(Cat(BinaryMemo(256, 14 + 9, data), Bytes{0x1A}));
    MemoTable(0x83, {std::to_string(b3)}).Write(dir.File("D3.DBF"));
    WriteBytes(dir.File("D3.DBT"), dbt3.Build());
    // dBASE IV: the length decides, 0x1A is data.
    Dbt4Writer dbt4(512);
    const uint32_t b4 = dbt4.Add(BinaryMemo(256, 14 + 9, data));
    MemoTable(0x8B, {std::to_string(b4)}).Write(dir.File("D4.DBF"));
    WriteBytes(dir.File("D4.DBT"), dbt4.Build());

    struct Case {
        const char *table;
        int32_t block;
        Bytes want;
    } cases[] = {
        {"D3.DBF", (int32_t)b3, BytesOf("ab")},
        {"D4.DBF", (int32_t)b4, data},
    };
    for (const Case &c : cases) {
        DataFileContext *ctx = OpenOk(dir.File(c.table));
        ASSERT_NE(nullptr, ctx);
        uintptr_t value = 0;
        ASSERT_EQ(0u, Fetch(ctx, kHostBinaryMemo, c.block, &value)) << c.table << ": " << msg;
        ASSERT_NE(0u, value);
        EXPECT_EQ(Show(c.want), Show(BlockBytes(&value))) << c.table;
        Close(ctx);
    }
}

TEST_F(MemoExports, EachValueGivenBackIsReleasedItsOwnWay) {
    ScratchDir dir;
    FptWriter fpt;
    const int32_t text = (int32_t)fpt.Add(BytesOf("a text memo"));
    const int32_t binary = (int32_t)fpt.Add(BinaryMemo(256, 14 + 3, BytesOf("xyz")), FptWriter::kPicture);
    MemoTable(0xF5, {std::to_string(text), std::to_string(binary)}).Write(dir.File("T.DBF"));
    WriteBytes(dir.File("T.FPT"), fpt.Build());
    DataFileContext *ctx = OpenOk(dir.File("T.DBF"));
    ASSERT_NE(nullptr, ctx);

    // Many values out at once, texts and blocks mixed, given back oldest
    // first; a wrong release would corrupt the heap or fail.
    std::vector<uintptr_t> values;
    for (int i = 0; i < 600; ++i) {
        uintptr_t v = 0;
        const bool bin = i % 2 == 1;
        ASSERT_EQ(0u, Fetch(ctx, bin ? kHostBinaryMemo : kHostTextMemo, bin ? binary : text, &v)) << msg;
        ASSERT_NE(0u, v);
        values.push_back(v);
    }
    EXPECT_STREQ("a text memo", (const char *)values[0]);
    EXPECT_EQ(3u, GlobalSize((HGLOBAL)values[1]));
    std::vector<uintptr_t> given = values;
    for (uintptr_t &v : values) FreePersistent(&v);
#ifdef _WIN32
    // The system's global memory no longer knows a block given back. (The
    // stand-in of the Linux target keeps no table of its blocks to ask.)
    for (size_t i = 1; i < given.size(); i += 2) {
        EXPECT_EQ(0u, GlobalSize((HGLOBAL)given[i])) << "block " << i;
    }
#endif
    // Values given back already, or never handed out, are left alone.
    for (size_t i = 0; i < 10; ++i) FreePersistent(&given[i]);
    uintptr_t none = 0;
    FreePersistent(&none);
    EXPECT_EQ(0u, host.Call("FreePersistentMemoField", kNone, (uintptr_t *)nullptr, msg));

    // A text given back through FreeMemoField is no longer out.
    uintptr_t v = 0;
    ASSERT_EQ(0u, Fetch(ctx, kHostTextMemo, text, &v));
    uintptr_t copy = v;
    EXPECT_EQ(0u, host.Call("FreeMemoField", &v, msg));
    FreePersistent(&copy);

    // One at a time, many times over.
    for (int i = 0; i < 2000; ++i) {
        const bool bin = i % 3 == 0;
        ASSERT_EQ(0u, Fetch(ctx, bin ? kHostBinaryMemo : kHostTextMemo, bin ? binary : text, &v));
        FreePersistent(&v);
    }
    EXPECT_EQ(1u, host.Call("FetchPersistentMemoField", ctx, (const void *)nullptr, &v, msg));
    EXPECT_STREQ("xBase error: Parameter address NULL.", msg);
    Close(ctx);
}

/* The driver's memo steps called in this program, where the engine's open
 * files can be counted. */
class MemoInProcess : public ::testing::Test {
protected:
    char msg[kHostMessageSize] = {};
    ScratchDir dir;
    DriverHost host;  // its module carries the message texts
    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        DllMain(host.module(), DLL_PROCESS_ATTACH, nullptr);
        ASSERT_EQ(0, EngineInit(255, 256));
        ASSERT_EQ(0, DateSetFormat(kDateDbase));
    }
    void TearDown() override {
        EngineShutdown();
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);  // no module of an unloaded library stays behind
    }
    uint32_t Open(const std::string &path, DataFileContext **ctx) {
        uint16_t recognized = 0;
        *ctx = nullptr;
        msg[0] = '\0';
        return OpenDataFileIfRecognizedVer113(path.c_str(), 0, &recognized, ctx, kNone, kNone, kNone, kNone, kNone,
                                              kNone, kNone, msg);
    }
};

TEST_F(MemoInProcess, TheMemoFileOpensAndClosesWithTheTable) {
    Dbt3Writer dbt3;
    dbt3.Add(BytesOf("x"));
    struct Case {
        uint8_t version;
        const char *memo;  // file name, or none
        Bytes bytes;
        uint32_t result;
        int32_t open_files;
    } cases[] = {
        {0x83, "T.DBT", dbt3.Build(), 0, 2},
        {0x8B, "T.DBT", dbt3.Build(), 0, 2},  // the failed dBASE IV attempt
                                              // left nothing open
        {0x83, "T.DBT", Bytes(300, 0), 1, 1},
        {0xF5, "T.FPT", Bytes(300, 0), 1, 1},
        {0x83, nullptr, {}, 1, 1},
    };
    for (const Case &c : cases) {
        ScratchDir d;
        MemoTable(c.version, {"1"}).Write(d.File("T.DBF"));
        if (c.memo) WriteBytes(d.File(c.memo), c.bytes);
        DataFileContext *ctx = nullptr;
        EXPECT_EQ(c.result, Open(d.File("T.DBF"), &ctx)) << msg;
        EXPECT_EQ(c.result == 1 ? std::string(kMsgNoMemo) + "T.DBF." : std::string(), msg);
        ASSERT_NE(nullptr, ctx);
        EXPECT_EQ(c.open_files, EngineOpenCount()) << (c.memo ? c.memo : "none");
        EXPECT_EQ(0, EngineGetStatus());
        EXPECT_EQ(0u, CloseDataFile(&ctx, msg)) << msg;
        EXPECT_EQ(0, EngineOpenCount());
    }
}

/* Memo files written by other programs, read through the exports: the
 * real files, and tables that Debian's python3-dbf writes here. */
class MemoPeerExports : public MemoExports {
protected:
    typedef std::map<int32_t, Bytes> Stored;  // block -> the memo's bytes as stored

    /* The memos a table references, by block: as python3-dbfread reads
     * them where it can run, else as this program's own engine reads them. */
    Stored StoredMemos(const std::string &table, const std::string &memo, bool fpt) {
        Stored stored;
        std::string out;
        if (RunMemoPeer("memos '" + table + "'", &out)) {
            std::istringstream in(out);
            for (std::string line; std::getline(in, line);) {
                size_t tab = line.find('\t');
                if (tab == std::string::npos) continue;
                Bytes b;
                for (size_t i = tab + 1; i + 1 < line.size(); i += 2)
                    b.push_back((uint8_t)strtol(line.substr(i, 2).c_str(), nullptr, 16));
                stored[atoi(line.substr(0, tab).c_str())] = b;
            }
            return stored;
        }
        EXPECT_EQ(0, EngineInit(255, 256));
        int32_t h = -1;
        EXPECT_EQ(0, fpt ? FptOpen(&h, memo.c_str(), 0x500) : DbtOpen(&h, memo.c_str(), 0x501));
        for (const MemoFieldRef &r : ReadMemoRefs(table)) {
            if (r.block < 1 || stored.count(r.block)) continue;
            char *data = nullptr;
            uint32_t n = 0;
            if ((fpt ? FptRead(h, r.block, &data, 65535, &n) : DbtRead(h, r.block, &data, &n)) == 0)
                stored[r.block] = Bytes(data, data + n);
            EngineFree(data);
        }
        EngineShutdown();
        return stored;
    }

    /* Reads every memo field of every live record both ways (texts with the
     * records, and references fetched afterwards) and compares them with
     * the stored memos. The number of memos compared. */
    int CompareMemos(const std::string &table, const Stored &stored) {
        DataFileContext *ctx = OpenOk(table, kOptionTextOem | kOptionMemoOem);
        if (!ctx) return 0;
        EXPECT_NE(0, ctx->memo_handle);
        HostFileInfo *info = nullptr;
        EXPECT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg));
        std::vector<uint16_t> memo_fields;
        for (uint16_t i = 0; i < info->field_count; ++i)
            if (info->fields[i].xbase_type == 'M') memo_fields.push_back(i);
        host.Call("FreeDataFileInfo", &info, msg);
        int compared = 0;
        for (uint16_t field : memo_fields) {
            uint32_t result = 9;
            std::vector<Slot> texts = ReadField(ctx, field, kHostText, &result);
            EXPECT_EQ(0u, result) << msg;
            std::vector<Slot> refs = ReadField(ctx, field, kHostTextMemo, &result);
            EXPECT_EQ(0u, result) << msg;
            EXPECT_EQ(texts.size(), refs.size());
            for (size_t i = 0; i < texts.size() && i < refs.size(); ++i) {
                int32_t block;
                memcpy(&block, refs[i].bytes + 2, 4);
                uintptr_t value = 0;
                host.Call("FetchMemoField", (const void *)texts[i].bytes, &value, msg);
                if (block < 1) {
                    EXPECT_EQ(0u, value);
                    continue;
                }
                auto it = stored.find(block);
                if (it == stored.end()) {
                    ADD_FAILURE() << "block " << block << " is not among the stored memos";
                    host.Call("FreeMemoField", &value, msg);
                    continue;
                }
                EXPECT_NE(0u, value) << "block " << block;
                if (!value) continue;
                const char *text = (const char *)value;
                EXPECT_EQ(Show(UpToZero(it->second)), Show(Bytes(text, text + strlen(text)))) << "block " << block;
                host.Call("FreeMemoField", &value, msg);
                EXPECT_EQ(Show(ForDisplay(it->second)), Show(FetchText(ctx, block))) << "block " << block;
                ++compared;
            }
        }
        Close(ctx);
        return compared;
    }
};

TEST_F(MemoPeerExports, RealMemoFilesReadBackAsStored) {
    XB_REAL_FIXTURE(root, "");
    struct Real {
        const char *table, *memo;
        bool fpt;
        int at_least;
    } files[] = {
        {"dbase3memo/PRODUCTS.DBF", "dbase3memo/PRODUCTS.DBT", false, 60},
        {"dbase3memo2/TEST.DBF", "dbase3memo2/TEST.DBT", false, 2},
        {"foxpro2/PEOPLE.DBF", "foxpro2/PEOPLE.FPT", true, 200},
        // Visual FoxPro tables: 4-byte binary block numbers.
        {"vfp-cdx/calls.dbf", "vfp-cdx/calls.FPT", true, 10},
        {"vfp-cdx/contacts.dbf", "vfp-cdx/contacts.FPT", true, 2},
        {"foxpro5/AFOX5.DBF", "foxpro5/AFOX5.FPT", true, 4},
        // Block size 1: block numbers are byte offsets.
        {"vfp9-bs1/BS1.DBF", "vfp9-bs1/BS1.FPT", true, 2},
    };
    for (const Real &f : files) {
        SCOPED_TRACE(f.table);
        Stored stored = StoredMemos(root + f.table, root + f.memo, f.fpt);
        EXPECT_FALSE(stored.empty());
        EXPECT_GE(CompareMemos(root + f.table, stored), f.at_least);
    }
}

TEST_F(MemoPeerExports, TablesWrittenByPython3DbfReadBack) {
    std::vector<Bytes> texts = {
        BytesOf("hello\r\nworld"),
        Bytes(600, 'x'),
        Bytes(),
        BytesOf("tab\there"),
        BytesOf("Line one\x8d\nline two"),
        BytesOf("\x81\x94\x9a\xe1"),
    };
    Bytes long_text;
    for (int i = 0; i < 1500; ++i) long_text.push_back((uint8_t)(0x20 + i % 95));
    texts.push_back(long_text);
    // FoxPro tables of python3-dbf carry a 263-byte area after their field
    // descriptors.
    for (const char *kind : {"db3", "clp", "fp"}) {
        SCOPED_TRACE(kind);
        ScratchDir dir;
        std::string hexes;
        for (const Bytes &t : texts) hexes += Show(t) + "\n";
        WriteText(dir.File("texts.hex"), hexes);
        const std::string table = dir.File(std::string("t_") + kind + ".dbf");
        std::string out;
        if (!RunMemoPeer(std::string("write ") + kind + " '" + table + "' '" + dir.File("texts.hex") + "'", &out))
            GTEST_SKIP() << "the Python peer (python3-dbf) cannot be run on this target";
        Stored stored;
        std::vector<MemoFieldRef> refs = ReadMemoRefs(table);
        ASSERT_EQ(texts.size(), refs.size());
        for (size_t i = 0; i < refs.size(); ++i)
            if (refs[i].block >= 1) stored[refs[i].block] = texts[i];
        EXPECT_EQ((int)stored.size(), CompareMemos(table, stored));
    }
}

/* The host gives back only what the driver handed out: any other value
 * given to the Free exports is left alone. */
TEST(MemoRelease, ValuesTheDriverNeverHandedOutAreLeftAlone) {
    DriverHost host;
    ASSERT_TRUE(host.loaded());
    char msg[256] = "";
    char local[32] = "not the driver's";
    for (const char *name : {"FreeMemoField", "FreePersistentMemoField"}) {
        uintptr_t value = (uintptr_t)local + 8;
        uint32_t r = std::string(name) == "FreeMemoField" ? host.Call(name, &value, msg)
                                                          : host.Call(name, (void *)nullptr, &value, msg);
        EXPECT_EQ(0u, r) << name;
        EXPECT_STREQ("not the driver's", local);
    }
}
