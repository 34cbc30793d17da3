/* A writer of DBF tables, byte by byte from field descriptors and records,
 * with a switch for every header variant the readers must cope with:
 * version byte, last-update date, counts and lengths that disagree with the
 * descriptors, the terminator byte or a whole terminator slot, trailing
 * bytes, and the transaction, encryption and production-index flags. */
#ifndef XB_TEST_DBF_WRITER_H
#define XB_TEST_DBF_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace xbtest {

struct DbfWriterField {
    std::string name;  // at most 10 characters; with raw_name up to 11, no zero byte
    uint8_t type;      // 'C', 'N', 'D', 'L', 'M', ... or a raw type byte
    uint16_t length;   // for 'C' above 255 the high byte goes to descriptor byte 17
    uint8_t decimals = 0;
    int byte17 = -1;  // when 0..255: descriptor byte 17 as given
    bool raw_name = false;
    uint8_t flags = 0;  // descriptor byte 18 (Visual FoxPro field flags)
    bool raw = false;   // the values are the field's bytes as given (binary fields)
};

struct DbfWriterRecord {
    std::vector<std::string> values;  // one per field; fitted to the field's length
    bool deleted = false;
};

enum class DbfTerminator {
    kByte,  // 0x0D right after the last descriptor (header length 32 n + 33)
    kSlot,  // a whole 32-byte slot that begins with 0x0D (header length 32 n + 64)
    kNone,  // no terminator (header length 32 n + 32)
};

class DbfWriter {
public:
    DbfWriter &Field(const std::string &name, uint8_t type, uint16_t length, uint8_t decimals = 0);
    DbfWriter &AddField(const DbfWriterField &field);
    DbfWriter &Record(const std::vector<std::string> &values, bool deleted = false);

    uint8_t version = 0x03;
    uint8_t year = 124, month = 6, day = 30;
    DbfTerminator terminator = DbfTerminator::kByte;
    int header_length = -1;     // when >= 0: written instead of the computed one
    int record_length = -1;     // when >= 0: written instead of the computed one
    int64_t record_count = -1;  // when >= 0: written instead of the number of records
    uint8_t transaction = 0, encryption = 0, production_index = 0;
    uint8_t language_driver = 0;   // header byte 29: the code page the texts are in
    std::vector<uint8_t> trailer;  // bytes after the last record (e.g. 0x1A)

    std::vector<DbfWriterField> fields;
    std::vector<DbfWriterRecord> records;

    /* The header with its descriptors, up to the header length. */
    std::vector<uint8_t> Header() const;
    /* One record as stored: deletion flag, then the fields. */
    std::vector<uint8_t> RecordBytes(const DbfWriterRecord &record) const;
    std::vector<uint8_t> Build() const;
    void Write(const std::string &path) const;

    int ComputedHeaderLength() const;
    int ComputedRecordLength() const;
};

/* Writes the table's header, then extends the file without writing (a
 * sparse file where the file system has them) up to offset, and appends
 * the record there. False when the file could not be made that long. */
bool WriteSparseTable(const std::string &path, const std::vector<uint8_t> &header, int64_t offset,
                      const std::vector<uint8_t> &record);

}  // namespace xbtest

#endif
