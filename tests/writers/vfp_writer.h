/* A writer of Visual FoxPro tables (version bytes 0x30, 0x31, 0x32): typed
 * values stored as that format stores them (integers, doubles, currency,
 * date-times, 4-byte memo block numbers, variable-length text), the hidden
 * _NullFlags field with a bit per nullable and per variable-length field,
 * and the 263-byte area after the field descriptors. Built on DbfWriter. */
#ifndef XB_TEST_VFP_WRITER_H
#define XB_TEST_VFP_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "dbf_writer.h"
#include "people_writer.h"  // JulianDay

namespace xbtest {

/* One value of a record, by what the field type stores. */
struct VfpValue {
    bool null = false;
    std::string text;     // 'C', 'N', 'F', 'D' (YYYYMMDD), 'L', 'V' and 'Q' bytes
    int64_t integer = 0;  // 'I'; 'Y' in ten-thousandths; 'M', 'G', 'W' block; 'T' Julian day
    double real = 0.0;    // 'B'
    uint32_t ms = 0;      // 'T': milliseconds since midnight

    static VfpValue Null();
    static VfpValue Text(const std::string &text);
    static VfpValue Int(int64_t value);
    static VfpValue Real(double value);
    static VfpValue DateTime(int64_t julian_day, uint32_t ms);
};

struct VfpField {
    std::string name;
    char type;
    int length;
    int decimals = 0;
    bool nullable = false;
    uint8_t extra_flags = 0;  // e.g. 0x0C for an autoincrement integer
};

class VfpWriter {
public:
    VfpWriter &Field(const std::string &name, char type, int length, int decimals = 0, bool nullable = false);
    VfpWriter &Record(const std::vector<VfpValue> &values, bool deleted = false);

    uint8_t version = 0x30;
    uint8_t production_index = 0;  // header byte 28 (0x01: a structural CDX)
    std::vector<VfpField> fields;

    /* The table as DbfWriter writes it; the _NullFlags field is appended
     * when some field needs a bit. */
    DbfWriter Table() const;
    void Write(const std::string &path) const;
    /* The bytes of one value as the record stores it (without null flags). */
    std::string Stored(const VfpField &f, const VfpValue &v) const;

private:
    int NullFlagBytes() const;
    std::vector<std::vector<VfpValue>> records_;
    std::vector<bool> deleted_;
};

/* FoxPro index keys of Visual FoxPro types: a 4-byte integer key
 * (big-endian, top bit flipped), an 8-byte date-time key (the Julian day
 * with the time as a fraction of the day, as a numeric key), and a key of
 * a nullable field (one leading byte: 0x00 null, 0x80 a value). */
std::string VfpIntegerKey(int32_t value);
std::string VfpDateTimeKey(int64_t julian_day, uint32_t ms);
std::string VfpNullableKey(const std::string &key, bool null, size_t key_length);

}  // namespace xbtest

#endif
