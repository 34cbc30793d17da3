/* A Visual FoxPro table with a CDX of tags over its records, read through
 * the driver's exports as a host reads it: the set-up of the tests of the
 * keys Visual FoxPro writes. Each test writes its table and gives its tags
 * as the key of each record. */
#ifndef XB_TEST_VFP_TAG_TABLE_H
#define XB_TEST_VFP_TAG_TABLE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cdx_writer.h"
#include "driver/index_host.h"
#include "support.h"

namespace xbtest {

/* Record ids as the host's first field gives them. */
inline std::vector<std::string> Strings(const std::vector<int> &ids) {
    std::vector<std::string> s;
    for (int i : ids) s.push_back(std::to_string(i));
    return s;
}

/* A tag over records of type Record: its name, key expression (null: the
 * tag's name), key length, pad, each record's key, order. */
template <class Record>
struct VfpTagSpec {
    const char *name;
    const char *expression;
    int key_length;
    char pad;
    std::function<std::string(const Record &)> key;
    bool descending = false;
};

/* The fixture: a session of the loaded driver, and the table name.DBF with
 * its CDX name.CDX in a scratch directory, which WriteFiles writes. */
class VfpTagTable : public ::testing::Test {
protected:
    explicit VfpTagTable(const std::string &name) : table(dir.File(name + ".DBF")), cdx(name + ".CDX") {}

    /* The table and its tags (WriteTags). */
    virtual void WriteFiles() = 0;

    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
        WriteFiles();
    }
    void TearDown() override { host.Call("TermSession", (void *)nullptr); }

    /* Writes the CDX: record i + 1 holds the key of records[i] in every tag
     * (deleted records keep their keys). */
    template <class Record>
    void WriteTags(const std::vector<VfpTagSpec<Record>> &specs, const std::vector<Record> &records) {
        std::vector<CdxWriterTag> tags;
        for (const VfpTagSpec<Record> &t : specs) {
            CdxWriterTag tag;
            tag.name = t.name;
            tag.expression = t.expression ? t.expression : t.name;
            tag.descending = t.descending;
            tag.key_length = t.key_length;
            tag.pad = t.pad;
            for (size_t i = 0; i < records.size(); ++i) tag.keys.push_back({t.key(records[i]), (uint32_t)(i + 1)});
            tags.push_back(tag);
        }
        WriteBytes(dir.File(cdx), WriteCdx(tags).bytes);
    }

    /* The first fields of the records read through a tag with the given
     * ranges, and of those a lookup of a value finds. */
    std::vector<std::string> Ids(const std::string &tag, const std::vector<HostRange> &ranges,
                                 uint16_t *used = nullptr) {
        return ih.FirstFieldsRead(table, cdx, tag, ranges, used);
    }
    std::vector<std::string> Found(const std::string &tag, const HostValue &value, char type) {
        return ih.FirstFieldsFound(table, cdx, tag, value, type);
    }

    /* A range on a tag's key and the first fields of the records it gives. */
    struct RangeCase {
        const char *tag;
        HostRange range;
        std::vector<int> ids;
    };
    /* Each range gives its records, and is in force. */
    void ExpectRanges(const std::vector<RangeCase> &cases) {
        for (const RangeCase &c : cases) {
            SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.ids.size()));
            uint16_t used = 0;
            EXPECT_EQ(Strings(c.ids), Ids(c.tag, {c.range}, &used));
            EXPECT_EQ(1, used);
        }
    }
    /* A lookup of a value (the host's type letter) and the records it finds. */
    struct LookupCase {
        const char *tag;
        HostValue value;
        char type;
        std::vector<int> ids;
    };
    void ExpectLookups(const std::vector<LookupCase> &cases) {
        for (const LookupCase &c : cases) {
            SCOPED_TRACE(std::string(c.tag) + " " + c.type + " " + std::to_string(c.ids.size()));
            EXPECT_EQ(Strings(c.ids), Found(c.tag, c.value, c.type));
        }
    }

    DriverHost host;
    IndexHost ih{host};
    char msg[kHostMessageSize] = {};
    ScratchDir dir;
    std::string table, cdx;
};

}  // namespace xbtest

#endif
