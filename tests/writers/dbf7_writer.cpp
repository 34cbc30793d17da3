/*
 * Collects fields and rows in memory, then lays them out as one level 7 table image. Callers
 * encode binary values with the static helpers and pass the strings to Record; Build writes
 * header, descriptors and rows, and Write saves what Build returns. Values meet their fields by
 * position only in Build, so fields may still be added after records.
 */
#include "dbf7_writer.h"

#include <string.h>

#include <fstream>

#include "people_writer.h"  // JulianDay

namespace xbtest {

namespace {

std::string BigEndian(uint64_t v, int bytes) {
    std::string s((size_t)bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) s[(size_t)i] = (char)(uint8_t)v;
    return s;
}

bool IsBinary(uint8_t type) { return type == 'I' || type == '+' || type == 'O' || type == '@'; }

}  // namespace

Dbf7Writer &Dbf7Writer::Field(const std::string &name, uint8_t type, uint8_t length, uint8_t decimals) {
    Dbf7Field f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    fields.push_back(f);
    return *this;
}

Dbf7Writer &Dbf7Writer::Record(const std::vector<std::string> &values, bool deleted) {
    rows_.push_back(Row{values, deleted});
    return *this;
}

// Flipping the sign bit makes the stored bytes sort like the numbers: -1 becomes 7F FF FF FF and 0
// becomes 80 00 00 00.
std::string Dbf7Writer::Integer(int32_t value) { return BigEndian((uint32_t)value ^ 0x80000000U, 4); }

std::string Dbf7Writer::Double(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    // A negative value has all its bits inverted so that larger magnitudes sort lower; others just
    // gain the top bit. 1.0 then begins BF F0 and -1.0 begins 40 0F.
    bits = (bits & 0x8000000000000000ULL) ? ~bits : bits | 0x8000000000000000ULL;
    return BigEndian(bits, 8);
}

std::string Dbf7Writer::Timestamp(int64_t day, int64_t ms) {
    // Milliseconds are counted as a double, and its bits are stored without the reordering that
    // Double applies.
    const double v = (double)day * 86400000.0 + (double)ms;
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    return BigEndian(bits, 8);
}

int64_t Level7Day(int year, int month, int day) { return JulianDay(year, month, day) - 1721425; }

std::vector<uint8_t> Dbf7Writer::Build() const {
    const size_t header = 68 + 48 * fields.size() + 1 + properties_length;
    size_t record = 1;
    for (const Dbf7Field &f : fields) record += f.length;
    std::vector<uint8_t> b(header, 0);
    b[0] = version;
    b[1] = 124;
    b[2] = 6;
    b[3] = 30;
    const uint32_t count = (uint32_t)rows_.size();
    for (int i = 0; i < 4; ++i) b[4 + (size_t)i] = (uint8_t)(count >> (8 * i));
    b[8] = (uint8_t)header;
    b[9] = (uint8_t)(header >> 8);
    b[10] = (uint8_t)record;
    b[11] = (uint8_t)(record >> 8);
    b[29] = language_byte;
    memcpy(&b[32], language_name.data(), language_name.size() < 32 ? language_name.size() : 32);
    size_t at = 68;
    for (const Dbf7Field &f : fields) {
        memcpy(&b[at], f.name.data(), f.name.size() < 32 ? f.name.size() : 32);
        b[at + 32] = f.type;
        b[at + 33] = f.length;
        b[at + 34] = f.decimals;
        for (int i = 0; i < 4; ++i) b[at + 42 + (size_t)i] = (uint8_t)(f.next_autoincrement >> (8 * i));
        at += 48;
    }
    b[at] = 0x0D;
    for (const Row &r : rows_) {
        b.push_back(r.deleted ? '*' : ' ');
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string v = i < r.values.size() ? r.values[i] : std::string();
            // Cuts a long value as well as padding a short or absent one, so each row keeps the
            // record length stated in the header.
            v.resize(fields[i].length, IsBinary(fields[i].type) ? '\0' : ' ');
            b.insert(b.end(), v.begin(), v.end());
        }
    }
    b.push_back(0x1A);
    return b;
}

void Dbf7Writer::Write(const std::string &path) const {
    const std::vector<uint8_t> bytes = Build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

}  // namespace xbtest
