/* Texts between the table's character set and the host's: the OEM/ANSI
 * conversions as Windows makes them (best-fit characters included), and
 * tables whose header names a Windows (ANSI) code page, whose texts, memos
 * and index keys are delivered and searched as stored. */
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbf_writer.h"
#include "index_host.h"
#include "memo_writer.h"
#include "ntx_writer.h"
#include "support.h"

using namespace xbtest;

namespace {

class CharsetExports : public ::testing::Test {
protected:
    DriverHost host;
    IndexHost ix{host};
    ScratchDir dir;

    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", ix.msg));
    }
    void TearDown() override { host.Call("TermSession", (void *)nullptr); }

    /* NAME (C 10) and NOTES (M), one record per name, a memo holding the
     * name, and an NTX on NAME. */
    std::string Write(const std::vector<std::string> &names, uint8_t language_driver) {
        DbfWriter w;
        w.version = 0xF5;  // FoxPro with memo
        w.language_driver = language_driver;
        w.Field("NAME", 'C', 10).Field("NOTES", 'M', 10);
        FptWriter fpt;
        std::vector<NtxKey> keys;
        for (size_t i = 0; i < names.size(); ++i) {
            w.Record({names[i], std::to_string(fpt.Add(BytesOf(names[i])))});
            keys.push_back({names[i] + std::string(10 - names[i].size(), ' '), (uint32_t)(i + 1)});
        }
        std::sort(keys.begin(), keys.end(), [](const NtxKey &a, const NtxKey &b) { return a.key < b.key; });
        w.Write(dir.File("T.DBF"));
        WriteBytes(dir.File("T.FPT"), fpt.Build());
        NtxHeaderFields h;
        WriteBytes(dir.File("T.NTX"), NtxWriteKeys(h, keys));
        return dir.File("T.DBF");
    }

    /* The names a range from low to high (both included) delivers, and the
     * memo text of each. */
    std::vector<std::string> Range(const std::string &table, const std::string &low, const std::string &high,
                                   std::vector<std::string> *memos) {
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = ix.OpenThrough(table, dir.File("T.NTX"), "T.NTX", &fields, &indexes);
        std::vector<std::string> names;
        if (!ctx) return names;
        std::vector<HostRow> rows;
        HostRange r;
        r.low = HostText(low);
        r.high = HostText(high);
        fields->fields[1].host_type = kHostTextMemo;  // the host asks for memo references
        EXPECT_EQ(0u, ix.ReadAll(ctx, fields, indexes, {r}, &rows)) << ix.msg;
        for (const HostRow &row : rows) names.push_back(row[0]);
        // The memo of each name delivered, fetched through its reference.
        for (size_t i = 0; memos && i < names.size(); ++i) {
            uint8_t ref[6] = {kHostTextMemo, 0};
            for (int block = 1; block < 64; ++block) {
                memcpy(ref + 2, &block, 4);
                char *text = nullptr;
                if (host.Call("FetchPersistentMemoField", ctx, (const void *)ref, (void *)&text, ix.msg) != 0 ||
                    !text)
                    continue;
                if (std::string(text) == names[i]) memos->push_back(text);
                host.Call("FreePersistentMemoField", (void *)nullptr, (void *)&text, ix.msg);
            }
        }
        ix.FreeIndexes(indexes);
        ix.FreeFields(fields);
        ix.Close(ctx);
        return names;
    }
};

/* CharToOemBuffA fits ANSI characters the OEM page lacks: the right single
 * quote (0x92) becomes an apostrophe, so a bound typed with it finds the
 * names stored with an apostrophe. */
TEST_F(CharsetExports, RangeBoundsAreConvertedWithWindowsBestFit) {
    std::string table = Write({"OAKS", "O'BRIEN", "O'BRYAN", "ORTIZ"}, 0x01);
    EXPECT_EQ((std::vector<std::string>{"O'BRIEN", "O'BRYAN"}), Range(table,
                                                                      "O\x92"
                                                                      "B",
                                                                      "O\x92"
                                                                      "B",
                                                                      nullptr));
}

/* The same name, e with acute, stored in the table's own page: 0x82 in the
 * DOS pages (437, 850, 852), 0xE9 in the Windows pages (1250, 1252). The
 * host receives 0xE9 (ANSI 1252) for every table, searches with it, and
 * gets the memo in the same form. */
TEST_F(CharsetExports, TablesInAWindowsPageAreDeliveredAndSearchedAsStored) {
    struct Case {
        uint8_t language_driver;
        const char *stored;
    } cases[] = {
        {0x00, "REN\x82"}, {0x01, "REN\x82"}, {0x02, "REN\x82"}, {0x64, "REN\x82"},  // OEM
        {0x03, "REN\xE9"}, {0x57, "REN\xE9"}, {0x58, "REN\xE9"}, {0xC8, "REN\xE9"},  // ANSI
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "language driver 0x" << std::hex << (int)c.language_driver);
        std::string table = Write({"ADAMS", c.stored, "ZOLA"}, c.language_driver);
        std::vector<std::string> memos;
        EXPECT_EQ((std::vector<std::string>{"REN\xE9"}), Range(table, "REN\xE9", "REN\xE9", &memos));
        EXPECT_EQ((std::vector<std::string>{"REN\xE9"}), memos);
    }
}

}  // namespace
