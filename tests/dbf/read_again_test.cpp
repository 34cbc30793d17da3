/* Reading a record again from the file (a record about to be delivered
 * with its memo, or delivered already and its memo fetched): how the file
 * changed it, what the read block keeps afterwards, and a read again that
 * fails. Another program rewrites the table in place between the reads. */
#include "dbf.h"
#include "dbf_writer.h"
#include "support.h"
#include "syscalls.h"

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

/* Reads of more than the 4 count bytes deliver half of what was asked for,
 * and blanks it with 'Z's. */
BOOL WINAPI ShortRead(HANDLE f, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov) {
    if (n <= 4) return ReadFile(f, buf, n, got, ov);
    memset(buf, 'Z', n);
    *got = n / 2;
    return TRUE;
}

struct Rec {
    std::string id, name;
    int memo;  // block number, 0 none
    bool deleted = false;
};

class ReadAgainTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override {
        g_file_syscalls = FileSyscallsDefault();
        EngineShutdown();
    }
    static std::vector<Rec> Twenty() {
        std::vector<Rec> recs;
        for (int i = 1; i <= 20; ++i) recs.push_back({std::to_string(i), "NAME" + std::to_string(i), 10 + i});
        return recs;
    }
    /* The table as the writer holds it; written over the file in place. */
    void Write(const std::vector<Rec> &recs) {
        DbfWriter w;
        w.version = 0x83;
        w.Field("ID", 'N', 4).Field("NAME", 'C', 8).Field("NOTES", 'M', 10);
        for (const Rec &r : recs) w.Record({r.id, r.name, r.memo ? std::to_string(r.memo) : ""}, r.deleted);
        const Bytes bytes = w.Build();
        FILE *f = fopen(path_.c_str(), "r+b");
        if (!f) f = fopen(path_.c_str(), "w+b");
        ASSERT_TRUE(f);
        ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
        fclose(f);
        if (ReadBytes(path_).size() > bytes.size()) WriteBytes(path_, bytes);
    }
    void Open(const std::vector<Rec> &recs) {
        Write(recs);
        uint8_t flag = 0;
        ASSERT_EQ(0, DbfOpen(&h_, path_.c_str(), kDbfAccessDriver, &flag));
    }
    std::string Name() {
        char text[9] = "";
        EXPECT_GE(DbfGetField(h_, 1, text), 0);
        return std::string(text, strcspn(text, " "));
    }
    int32_t Memo() {
        int32_t block = -1;
        EXPECT_GE(DbfGetField(h_, 2, &block), 0);
        return block;
    }
    ScratchDir dir_;
    std::string path_ = dir_.File("T.DBF");
    int32_t h_ = -1;
};

}  // namespace

TEST_F(ReadAgainTest, ARecordReadAgainSaysHowTheFileChangedItAndTheBlockKeepsNothingAfterAChange) {
    // Records 1 to 5 were read through the block (which holds all 20) when
    // another program rewrote the table; record 5 is read again.
    struct Case {
        const char *what;
        std::function<void(std::vector<Rec> &)> change;
        uint8_t expected;
    } cases[] = {
        {"nothing changed", [](std::vector<Rec> &) {}, kDbfAgainSame},
        {"its memo rewritten elsewhere", [](std::vector<Rec> &r) { r[4].memo = 90; }, kDbfAgainMemos},
        {"the memo file packed",
         [](std::vector<Rec> &r) {
             for (Rec &x : r) x.memo -= 5;
         },
         kDbfAgainMemos},
        {"a field changed in place",
         [](std::vector<Rec> &r) {
             r[4].name = "CHANGED";
             r[5].name = "ALSO";
         },
         kDbfAgainChanged},
        {"its deletion mark set", [](std::vector<Rec> &r) { r[4].deleted = true; }, kDbfAgainChanged},
        // Record 5 now holds what record 9 held, and record 9 is still there.
        {"made like a later record", [](std::vector<Rec> &r) { r[4] = r[8]; }, kDbfAgainChanged},
        // Records 2 to 4 removed, the memo file packed with the table, and
        // three records appended: the count rises, record 5 holds record 8.
        {"packed",
         [](std::vector<Rec> &r) {
             r.erase(r.begin() + 1, r.begin() + 4);
             for (Rec &x : r) x.memo -= 3;
             for (int i = 21; i <= 26; ++i) r.push_back({std::to_string(i), "NEW" + std::to_string(i), 40 + i});
         },
         kDbfAgainMoved},
        {"emptied and filled again in another order",
         [](std::vector<Rec> &r) {
             std::vector<Rec> refill(r.rbegin(), r.rend());
             r = refill;
         },
         kDbfAgainMoved},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Rec> recs = Twenty();
        Open(recs);
        for (int32_t n = 1; n <= 5; ++n) ASSERT_EQ(0, DbfReadRecord(h_, n));
        c.change(recs);
        Write(recs);
        uint8_t change = 0xEE;
        const int32_t status = DbfReadRecordAgain(h_, 5, &change);
        EXPECT_EQ(recs[4].deleted ? kWarnDeleted : 0, status);
        EXPECT_EQ(c.expected, change);
        // The record as the file holds it now, its memo block with it.
        EXPECT_EQ(recs[4].name, Name());
        EXPECT_EQ(recs[4].memo, Memo());
        // After a change the records after it come from the file as it is
        // now; without one, from the block.
        ASSERT_EQ(0, DbfReadRecord(h_, 6));
        EXPECT_EQ(c.expected == kDbfAgainSame ? "NAME6" : recs[5].name, Name());
        DbfClose(h_);
        EngineSetStatus(0);
    }
}

TEST_F(ReadAgainTest, AFieldReadAgainLeavesTheRecordAsItWasDelivered) {
    std::vector<Rec> recs = Twenty();
    Open(recs);
    ASSERT_EQ(0, DbfReadRecord(h_, 5));
    recs[4].memo = 90;
    recs[4].name = "CHANGED";
    Write(recs);
    int32_t block = 0;
    uint8_t change = 0;
    EXPECT_EQ(0, DbfReadFieldAgain(h_, 5, 2, &block, &change));
    EXPECT_EQ(90, block);
    EXPECT_EQ(kDbfAgainChanged, change);
    EXPECT_EQ("NAME5", Name());
    EXPECT_EQ(15, Memo());
    EngineSetStatus(0);
}

TEST_F(ReadAgainTest, AReadAgainThatFailsLeavesTheCurrentRecordWhole) {
    // The current record is the image itself (read again once already) and
    // when it lies in the block; a short read of it fails and leaves it.
    for (bool image : {true, false}) {
        SCOPED_TRACE(image ? "the image" : "in the block");
        Open(Twenty());
        ASSERT_EQ(0, DbfReadRecord(h_, 5));
        if (image) {
            ASSERT_EQ(0, DbfReadRecordAgain(h_, 5, nullptr));
        }
        g_file_syscalls.read_file = ShortRead;
        EXPECT_EQ(kErrFileRead, DbfReadRecordAgain(h_, 5, nullptr));
        g_file_syscalls = FileSyscallsDefault();
        EngineSetStatus(0);
        EXPECT_EQ("NAME5", Name());
        EXPECT_EQ(15, Memo());
        DbfClose(h_);
        EngineSetStatus(0);
    }
}
