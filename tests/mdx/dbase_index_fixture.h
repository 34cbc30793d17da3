/* Shared set-up of the dBASE index tests: a started engine, a scratch
 * directory, and files written there from index images. */
#ifndef XB_TEST_DBASE_INDEX_FIXTURE_H
#define XB_TEST_DBASE_INDEX_FIXTURE_H

#include "engine.h"
#include "mdx.h"
#include "mdx_writer.h"
#include "support.h"
#include "syscalls.h"

#include <string>
#include <vector>

namespace xbtest {

class DbaseIndexTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override {
        g_file_syscalls = FileSyscallsDefault();
        EngineShutdown();
    }
    std::string Write(const std::string &name, const Bytes &bytes) {
        std::string path = dir_.File(name);
        WriteBytes(path, bytes);
        return path;
    }
    /* Opens an NDX written from the image; the handle, or -1. */
    int32_t OpenNdx(const Bytes &bytes, int32_t expect = 0, const char *name = "T.NDX") {
        int32_t h = -1;
        EXPECT_EQ(expect, NdxOpen(&h, Write(name, bytes).c_str(), 0x500));
        return h;
    }
    int32_t OpenMdx(const Bytes &bytes, int32_t expect = 0, const char *name = "T.MDX") {
        int32_t h = -1;
        EXPECT_EQ(expect, MdxOpen(&h, Write(name, bytes).c_str(), 0x500));
        return h;
    }
    /* Opens an MDX and its tag number n. */
    int32_t OpenMdxTag(const Bytes &bytes, int32_t n = 1, int32_t expect = 0) {
        int32_t file = OpenMdx(bytes);
        int32_t tag = -1;
        EXPECT_EQ(expect, MdxTagOpenByNumber(&tag, file, n));
        return tag;
    }
    ScratchDir dir_;
};

/* Entries of a character index in the order given, records 1, 2, ... */
inline std::vector<DbaseIndexEntry> CharEntries(const std::vector<std::string> &texts, size_t length) {
    std::vector<DbaseIndexEntry> out;
    for (size_t i = 0; i < texts.size(); ++i) out.push_back({DbaseCharKey(texts[i], length), (uint32_t)(i + 1)});
    return out;
}

inline std::string KeyText(const char *key, size_t length) { return std::string(key, length); }

}  // namespace xbtest

#endif
