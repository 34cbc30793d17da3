/* A writer of dBASE level 7 tables: the 68-byte header with its language
 * driver name, 48-byte field descriptors with names of up to 32
 * characters, the terminator and a field-properties area, and the values
 * of the level 7 types as that format stores them (big-endian integers
 * with the top bit flipped, ordered doubles, timestamps in milliseconds).
 * Memo fields hold 10-digit block numbers of a DBT that Dbt4Writer writes
 * (its blocks start FF FF 08 00 and a length that counts those 8 bytes). */
#ifndef XB_TEST_DBF7_WRITER_H
#define XB_TEST_DBF7_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace xbtest {

struct Dbf7Field {
    std::string name;  // up to 32 characters, case and blanks as given
    uint8_t type;      // 'C', 'N', 'F', 'D', 'L', 'M', 'B', 'G', 'I', '+', 'O', '@', ...
    uint8_t length;
    uint8_t decimals = 0;
    uint32_t next_autoincrement = 0;  // descriptor bytes 42-45 ('+')
};

class Dbf7Writer {
public:
    Dbf7Writer &Field(const std::string &name, uint8_t type, uint8_t length, uint8_t decimals = 0);
    /* One record: each value is the field's bytes as stored (see the
     * encoders below), fitted to its length (text padded with blanks,
     * binary values with zeros). */
    Dbf7Writer &Record(const std::vector<std::string> &values, bool deleted = false);

    uint8_t version = 0x04;  // 0x8C with a DBT
    std::string language_name = "DB437US0";
    uint8_t language_byte = 0;     // header byte 29
    size_t properties_length = 0;  // bytes after the terminator that the header length covers
    std::vector<Dbf7Field> fields;

    std::vector<uint8_t> Build() const;
    void Write(const std::string &path) const;

    /* The stored forms of the level 7 binary types. */
    static std::string Integer(int32_t value);              // 'I', '+'
    static std::string Double(double value);                // 'O'
    static std::string Timestamp(int64_t day, int64_t ms);  // '@': day 1 is 0001-01-01
    static std::string Zeros(size_t n) { return std::string(n, '\0'); }

private:
    struct Row {
        std::vector<std::string> values;
        bool deleted;
    };
    std::vector<Row> rows_;
};

/* The day number a level 7 timestamp counts from 0001-01-01 (day 1). */
int64_t Level7Day(int year, int month, int day);

}  // namespace xbtest

#endif
