/* The driver frame through its export table: capability and version
 * answers, the unsupported exports, the database name, sessions, status
 * messages and the choice of the language resource library. */
#include "driver.h"
#include "engine.h"
#include "support.h"

#include <string.h>

#include <string>

using namespace xbtest;

// The driver is also linked into the test program. Declaring its entry point lets the Messages
// fixture call it by hand.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

// Calls go by export name to the loaded driver library, with msg as the host's message buffer,
// zeroed before each test.
class Frame : public ::testing::Test {
protected:
    DriverHost host;
    char msg[kHostMessageSize];
    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << DriverHost::DefaultPath();
        memset(msg, 0, sizeof msg);
    }
};

}  // namespace

TEST_F(Frame, AnswersCapabilityAndVersionQueries) {
    uint16_t major = 0, minor = 0;
    EXPECT_EQ(0u, host.Call("PhysDbVersionNumber", &major, &minor, msg));
    EXPECT_EQ(1, major);
    EXPECT_EQ(17, minor);
    // These two queries answer in 32 bits and the ones below in 16, so the variable's width has to
    // match the export or the driver would write past it.
    uint32_t answer32 = 99;
    EXPECT_EQ(0u, host.Call("CanFetchDataFileIndexInfo", &answer32, msg));
    EXPECT_EQ(2u, answer32);
    EXPECT_EQ(0u, host.Call("CanBuildIndex", &answer32, msg));
    // The variable still held 2 from the query before, so a 0 here was written by this call.
    EXPECT_EQ(0u, answer32);
    for (const char *name : {"CanFetchDataFileInfo", "CanFetchNRecurringRecords", "CanReadRangeOfValues",
                             "CanReadSortedOrder", "CanRecognizeDataFile"}) {
        uint16_t a = 0;
        EXPECT_EQ(0u, host.Call(name, &a, msg)) << name;
        EXPECT_EQ(1, a) << name;
    }
    for (const char *name : {"CanUseFileLocking", "CanUseRecordLocking"}) {
        // Preset to 9 because the expected answer is 0; an export that wrote nothing would
        // otherwise pass.
        uint16_t a = 9, b = 9;
        EXPECT_EQ(0u, host.Call(name, &a, &b, msg)) << name;
        EXPECT_EQ(0, a);
        EXPECT_EQ(0, b);
    }
    uint16_t a = 9, b = 9, c = 9;
    EXPECT_EQ(0u, host.Call("SQLCompatible", &a, &b, &c, msg));
    // The three unsigned values are added as int, so the sum is 0 only if each of them is 0.
    EXPECT_EQ(0, a + b + c);
    // Shared bodies are one function under several names.
    EXPECT_EQ(host.Export("CanFetchDataFileInfo"), host.Export("CanRecognizeDataFile"));
    // Equal addresses are expected here, so a change to the body behind one name changes the other
    // as well.
    EXPECT_EQ(host.Export("LogOffServer"), host.Export("UseRecordLocking"));
}

TEST_F(Frame, UnsupportedExportsReturnEightAndTouchNothing) {
    int dummy[4] = {1, 2, 3, 4};
    void *p = dummy;
    strcpy(msg, "untouched");
    // The exports are grouped by the number of pointers they take before msg: nine here, then one,
    // then three. All of them point at dummy, so a write through one can show up there.
    EXPECT_EQ(8u, host.Call("BuildAndExecSQLQuery", p, p, p, p, p, p, p, p, p, msg));
    for (const char *name : {"LogOffServer", "UseFileLocking", "UseRecordLocking"})
        EXPECT_EQ(8u, host.Call(name, p, msg)) << name;
    for (const char *name : {"LogOnServer", "ParseLogOnInfo", "RebuildConnectBuf"})
        EXPECT_EQ(8u, host.Call(name, p, p, p, msg)) << name;
    EXPECT_STREQ("untouched", msg);
    EXPECT_EQ(1, dummy[0]);
    EXPECT_EQ(4, dummy[3]);
}

TEST_F(Frame, DatabaseNameIsACopyTheHostReturns) {
    char *name = nullptr;
    // The driver hands out the string through the pointer, and the host gives it back by passing
    // the pointer's address to FreeDatabaseName.
    EXPECT_EQ(0u, host.Call("FetchDatabaseName", &name, msg));
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("xBase", name);
    EXPECT_EQ(0u, host.Call("FreeDatabaseName", &name, msg));
    // A null address is answered with result 1 and a message instead of being written through.
    EXPECT_EQ(1u, host.Call("FetchDatabaseName", (char **)nullptr, msg));
    EXPECT_STREQ("xBase error: Parameter address NULL.", msg);
}

// Sessions lie between InitPhysicalDatabase and TermPhysicalDatabase, and each OpenSession is
// paired with a TermSession. The second pair shows that ending a session leaves the engine able to
// start again.
TEST_F(Frame, SessionsStartAndEndTheEngine) {
    EXPECT_EQ(0u, host.Call("InitPhysicalDatabase", (void *)nullptr));
    EXPECT_EQ(0u, host.Call("OpenSession", msg));
    EXPECT_EQ(0u, host.Call("TermSession", (void *)nullptr));
    EXPECT_EQ(0u, host.Call("OpenSession", msg));  // a new session after the end of one
    EXPECT_EQ(0u, host.Call("TermSession", (void *)nullptr));
    EXPECT_EQ(0u, host.Call("TermPhysicalDatabase", (void *)nullptr));
}

/* The message routines, with texts from the loaded driver's own table. */
class Messages : public Frame {
protected:
    void SetUp() override {
        Frame::SetUp();
        // Gives the linked-in copy the loaded driver's module handle, from which its message
        // routines take their strings. Frame::SetUp must run first, since it checks that the
        // module is loaded.
        DllMain(host.module(), DLL_PROCESS_ATTACH, nullptr);
    }
    // The library goes with the fixture: the linked-in copy of the driver
    // must not keep its handle.
    void TearDown() override { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
};

// The two routines differ in what they leave behind: ReportEngineFailure writes the text and
// resets the status to 0, while LoadStatusMessage only writes the text and keeps the status.
TEST_F(Messages, StatusTextAndResetAfterAFailure) {
    EngineSetStatus(kErrCannotOpen);
    EXPECT_EQ(1u, ReportEngineFailure(msg));
    EXPECT_STREQ("xBase error: Could not open the file.", msg);
    EXPECT_EQ(0, EngineGetStatus());
    EngineSetStatus(kWarnFileLength);  // warnings have no text under 400 + w
    LoadStatusMessage(msg);
    EXPECT_STREQ("xBase error: Message resource not found.", msg);
    EXPECT_EQ(kWarnFileLength, EngineGetStatus());
    // The status belongs to the engine and not to the fixture, so it is cleared by hand before the
    // next test.
    EngineSetStatus(0);
}

TEST_F(Messages, EveryStatusHasItsText) {
    struct Case {
        int32_t status;
        const char *text;
    } cases[] = {
        {-285, "xBase error: DBLASTERROR."},
        {-213, "xBase error: Invalid handle number."},
        {-201, "xBase error: File write failure."},
        {-206, "xBase error: File corrupted."},
    };
    for (const Case &c : cases) {
        EngineSetStatus(c.status);
        LoadStatusMessage(msg);
        EXPECT_STREQ(c.text, msg);
    }
    char text[300];
    // Read from the string table by its id, without going through the engine status. The blank at
    // the end of the text belongs to the stored string.
    EXPECT_GT(LoadStringA(host.module(), 413, text, sizeof text), 0);
    EXPECT_STREQ("xBase warning: Empty fields in composite record. ", text);
    EXPECT_GT(LoadStringA(host.module(), 200, text, sizeof text), 0);
    EXPECT_STREQ("xBase no warning or error.", text);
    EngineSetStatus(0);
}

TEST_F(Messages, DriverMessagesFillTheirPlaceholders) {
    // The result is the length of the text without its terminator, here 65 characters.
    EXPECT_EQ(65, FormatDriverMessage(host.module(), kMsgMemoNotOpened, msg, "ORDERS.DBF"));
    EXPECT_STREQ("xBase warning: Memo file could not be opened for file ORDERS.DBF.", msg);
    FormatDriverMessage(host.module(), kMsgIndexTagNotOpened, msg, "ORDERS.MDX", "CUSTNO", "ORDERS.DBF");
    EXPECT_STREQ("xBase warning: Index file ORDERS.MDX (tag CUSTNO) could not be opened for file ORDERS.DBF.", msg);
    strcpy(msg, "kept");
    // An id without a template gives length 0 and leaves the buffer as it was.
    EXPECT_EQ(0, FormatDriverMessage(host.module(), 9999, msg, "x"));
    EXPECT_STREQ("kept", msg);
    // A result the host is given always comes with a message.
    EXPECT_EQ(kResultMessage, MessageResult(FormatDriverMessage(host.module(), 9999, msg, "x"), msg));
    // msg still held "kept" after the failed formatting, so this text was put in by MessageResult
    // on seeing length 0.
    EXPECT_STREQ("xBase error: Message resource not found.", msg);
}

TEST_F(Messages, DriverMessagesNeverOverrunTheHostBuffer) {
    std::string longname(600, 'N');
    // The 64 bytes beyond the host's size, filled with '#', make an overrun visible without
    // damaging other memory.
    char buf[kHostMessageSize + 64];
    memset(buf, '#', sizeof buf);
    int n = FormatDriverMessage(host.module(), kMsgNeedsVerify, buf, longname.c_str());
    // The length returned is that of the shortened text: 255 characters, with the terminator at
    // index 255 and the '#' at 256 untouched.
    EXPECT_EQ(255, n);
    EXPECT_EQ('\0', buf[255]);
    EXPECT_EQ('#', buf[256]);
}

/* The test library TQRESOLD carries templates made for the formatter. */
TEST_F(Messages, TemplatesWithPercentAndMalformedPlaceholders) {
    // The formatter takes the module as a parameter, so these templates are used without changing
    // where the driver finds its own.
    HMODULE lib = LoadLibraryA((ProgramDir() + DriverHost::LanguageFileName("OLD")).c_str());
    ASSERT_NE(nullptr, lib);
    struct Case {
        UINT id;
        const char *result;  // null: malformed, msg unchanged
    } cases[] = {
        {298, "A and %"}, {299, nullptr}, {300, nullptr}, {301, "B-A"},
        {115, nullptr},   {116, nullptr}, {118, nullptr}, {119, "no placeholders"},
    };
    for (const Case &c : cases) {
        strcpy(msg, "kept");
        // Each template gets the same two arguments. Id 301 yields "B-A", so placeholders pick
        // their argument by number and not by order of appearance; id 119 uses neither.
        int n = FormatDriverMessage(lib, c.id, msg, "A", "B");
        EXPECT_STREQ(c.result ? c.result : "kept", msg) << c.id;
        // A malformed template is answered like a missing one: length 0 and an unchanged buffer.
        EXPECT_EQ(c.result ? (int)strlen(c.result) : 0, n) << c.id;
    }
    // The arguments are variadic, so their types must agree with the placeholders of the template:
    // a character, an int, a long and a string.
    EXPECT_GT(FormatDriverMessage(lib, 117, msg, 'x', -42, 123456789L, "end"), 0);
    EXPECT_STREQ("x|-42|123456789|end", msg);
    FreeLibrary(lib);
}
