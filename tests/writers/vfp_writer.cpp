/*
 * Turns typed values into the record bytes of a Visual FoxPro table and passes them to a DbfWriter
 * as raw fields. Field and Record just collect; the conversion happens in Table, which Write
 * calls. There Stored lays out each value at its field's width, and the null and length bits are
 * gathered into one extra field at the end of the record. The key functions at the end of the code
 * give index keys for the same kinds of value.
 */
#include "vfp_writer.h"

#include <string.h>

#include "cdx_writer.h"

namespace xbtest {

namespace {

// Takes the low bytes of v, lowest first, whatever the host's byte order. A negative integer cast
// to unsigned keeps its two's complement form: -1 in 4 bytes is FF FF FF FF.
std::string LittleEndian(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += (char)(uint8_t)(v >> (8 * i));
    return s;
}

bool IsVariable(char type) { return type == 'V' || type == 'Q'; }

}  // namespace

VfpValue VfpValue::Null() {
    VfpValue v;
    v.null = true;
    return v;
}
// Each of these makers sets its own members and leaves the others at their defaults. Stored
// chooses the member by field type, so an Int given to a 'B' field would be stored as 0.0.
VfpValue VfpValue::Text(const std::string &text) {
    VfpValue v;
    v.text = text;
    return v;
}
VfpValue VfpValue::Int(int64_t value) {
    VfpValue v;
    v.integer = value;
    return v;
}
VfpValue VfpValue::Real(double value) {
    VfpValue v;
    v.real = value;
    return v;
}
VfpValue VfpValue::DateTime(int64_t julian_day, uint32_t ms) {
    VfpValue v;
    v.integer = julian_day;
    v.ms = ms;
    return v;
}

VfpWriter &VfpWriter::Field(const std::string &name, char type, int length, int decimals, bool nullable) {
    VfpField f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    f.nullable = nullable;
    fields.push_back(f);
    return *this;
}

VfpWriter &VfpWriter::Record(const std::vector<VfpValue> &values, bool deleted) {
    records_.push_back(values);
    deleted_.push_back(deleted);
    return *this;
}

// Table hands out the bits by the same rule, so the two must change together. A nullable 'V' takes
// two bits; nine bits need two bytes.
int VfpWriter::NullFlagBytes() const {
    int bits = 0;
    for (const VfpField &f : fields) bits += (IsVariable(f.type) ? 1 : 0) + (f.nullable ? 1 : 0);
    return bits == 0 ? 0 : (bits + 7) / 8;
}

std::string VfpWriter::Stored(const VfpField &f, const VfpValue &v) const {
    const size_t length = (size_t)f.length;
    std::string s;
    switch (f.type) {
    case 'I':
    case 'M':
    case 'G':
    case 'W': s = v.null ? std::string(4, '\0') : LittleEndian((uint64_t)v.integer, 4); break;
    case 'Y': s = v.null ? std::string(8, '\0') : LittleEndian((uint64_t)v.integer, 8); break;
    case 'B': {
        uint64_t bits = 0;
        if (!v.null) memcpy(&bits, &v.real, 8);
        s = LittleEndian(bits, 8);
        break;
    }
    case 'T':
        s = v.null ? std::string(8, '\0') : LittleEndian((uint64_t)v.integer, 4) + LittleEndian(v.ms, 4);
        break;
    case 'V':
    case 'Q':
        // A shorter value keeps its length in the last byte.
        s = v.null ? std::string() : v.text.substr(0, length);
        // "short" in a field of 10 becomes five letters, four zero bytes and the byte 5. A value
        // that fills the field has no room for a length, which is why Table sets a bit to tell the
        // two apart.
        if (s.size() < length) {
            const uint8_t n = (uint8_t)s.size();
            s.resize(length, '\0');
            s[length - 1] = (char)n;
        }
        break;
    case 'N':
    case 'F':
        s = v.null ? std::string() : v.text;
        if (s.size() < length) s.insert(0, length - s.size(), ' ');
        break;
    default:
        s = v.null ? std::string() : v.text;
        s.resize(length, ' ');
        break;
    }
    // Brings every case to exactly the field's width, cutting a number text that is too long, so
    // that the fields after it keep their offsets.
    s.resize(length, '\0');
    return s;
}

DbfWriter VfpWriter::Table() const {
    DbfWriter w;
    w.version = version;
    w.production_index = production_index;
    for (const VfpField &f : fields) {
        DbfWriterField d;
        d.name = f.name;
        d.type = (uint8_t)f.type;
        d.length = (uint16_t)f.length;
        d.decimals = (uint8_t)f.decimals;
        d.flags = (uint8_t)((f.nullable ? 0x02 : 0) | f.extra_flags);
        d.raw = true;
        w.AddField(d);
    }
    const int flag_bytes = NullFlagBytes();
    if (flag_bytes > 0) {
        DbfWriterField d;
        d.name = "_NullFlags";
        d.type = '0';
        d.length = (uint16_t)flag_bytes;
        d.flags = 0x05;
        d.raw = true;
        w.AddField(d);
    }
    // The descriptors, the terminator, then the 263-byte area.
    w.header_length = w.ComputedHeaderLength() + 263;
    for (size_t r = 0; r < records_.size(); ++r) {
        std::vector<std::string> values;
        std::string flags((size_t)flag_bytes, '\0');
        // Bits run in field order, the length bit of a field before its null bit. With a nullable
        // 'V' followed by a nullable 'D', a short text and a date give 0x01, and two nulls give
        // 0x07, since a null 'V' sets its length bit as well.
        int bit = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
            const VfpField &f = fields[i];
            // A record given fewer values than fields is filled up with empty, non-null ones.
            const VfpValue v = i < records_[r].size() ? records_[r][i] : VfpValue();
            const std::string stored = Stored(f, v);
            values.push_back(stored);
            if (IsVariable(f.type)) {
                if (v.null || v.text.size() < (size_t)f.length) flags[bit / 8] |= (char)(1 << (bit % 8));
                ++bit;
            }
            if (f.nullable) {
                if (v.null) flags[bit / 8] |= (char)(1 << (bit % 8));
                ++bit;
            }
        }
        if (flag_bytes > 0) values.push_back(flags);
        w.Record(values, deleted_[r]);
    }
    w.trailer = {0x1A};
    return w;
}

void VfpWriter::Write(const std::string &path) const { Table().Write(path); }

std::string VfpIntegerKey(int32_t value) {
    // Flipping the sign bit makes plain byte comparison follow signed order: -1 becomes 7F FF FF
    // FF, 0 becomes 80 00 00 00 and 7 becomes 80 00 00 07.
    const uint32_t v = (uint32_t)value ^ 0x80000000u;
    std::string s;
    for (int i = 3; i >= 0; --i) s += (char)(uint8_t)(v >> (8 * i));
    return s;
}

// 06:00 on 2000-01-01 is day 2451545 and 21600000 ms, so the number behind the key is 2451545.25.
std::string VfpDateTimeKey(int64_t julian_day, uint32_t ms) {
    return FoxNumberKey((double)julian_day + (double)ms / 86400000.0);
}

// key_length counts the leading byte and must be at least 1: a 10-byte text needs 11, or its last
// byte is cut off. Nulls sort before all values, as 0x00 is below 0x80.
std::string VfpNullableKey(const std::string &key, bool null, size_t key_length) {
    std::string s(1, null ? '\0' : (char)0x80);
    s += null ? std::string(key_length - 1, '\0') : key;
    s.resize(key_length, '\0');
    return s;
}

}  // namespace xbtest
