/*
 * Builds a DBF image from public settings, field descriptors and records, all of which may be
 * changed until Build is called. Header writes the fixed part and the descriptors, RecordBytes
 * fits one record to the fields, and Build joins them and adds the trailer. Overrides change only
 * what the header claims about counts and record length, while the records keep the layout their
 * fields give. WriteSparseTable works apart from the class on bytes already made.
 */
#include "dbf_writer.h"

#include <string.h>

#include <filesystem>
#include <fstream>

namespace xbtest {

namespace {

void Put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

bool IsTextType(uint8_t type) {
    switch (type) {
    case 'C':
    case 'N':
    case 'F':
    case 'D':
    case 'L':
    case 'M':
    case 'B':
    case 'G':
    case 'c':
    case 'n':
    case 'f':
    case 'd':
    case 'l':
    case 'm':
    case 'b':
    case 'g': return true;
    default: return false;
    }
}

}  // namespace

DbfWriter &DbfWriter::Field(const std::string &name, uint8_t type, uint16_t length, uint8_t decimals) {
    DbfWriterField f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    return AddField(f);
}

DbfWriter &DbfWriter::AddField(const DbfWriterField &field) {
    fields.push_back(field);
    return *this;
}

DbfWriter &DbfWriter::Record(const std::vector<std::string> &values, bool deleted) {
    records.push_back(DbfWriterRecord{values, deleted});
    return *this;
}

int DbfWriter::ComputedHeaderLength() const {
    int n = 32 + 32 * (int)fields.size();
    if (terminator == DbfTerminator::kByte) n += 1;
    if (terminator == DbfTerminator::kSlot) n += 32;
    return n;
}

int DbfWriter::ComputedRecordLength() const {
    int n = 1;
    for (const DbfWriterField &f : fields) n += f.length;
    return n;
}

std::vector<uint8_t> DbfWriter::Header() const {
    const int hlen = header_length >= 0 ? header_length : ComputedHeaderLength();
    const int natural = ComputedHeaderLength();
    // The buffer takes the larger of the claimed and the natural length, so the descriptor writes
    // below stay inside it even when a test claims a header of, say, 10 bytes.
    std::vector<uint8_t> b((size_t)(hlen > natural ? hlen : natural), 0);
    b[0] = version;
    b[1] = year;
    b[2] = month;
    b[3] = day;
    Put32(b, 4, (uint32_t)(record_count >= 0 ? record_count : (int64_t)records.size()));
    Put16(b, 8, (uint32_t)hlen);
    Put16(b, 10, (uint32_t)(record_length >= 0 ? record_length : ComputedRecordLength()));
    b[14] = transaction;
    b[15] = encryption;
    b[28] = production_index;
    b[29] = language_driver;
    size_t at = 32;
    for (const DbfWriterField &f : fields) {
        size_t n = f.name.size() > 11 ? 11 : f.name.size();
        memcpy(&b[at], f.name.data(), n);
        b[at + 11] = f.type;
        b[at + 16] = (uint8_t)f.length;
        uint8_t b17 = f.decimals;
        // Byte 16 keeps the low eight bits of the length and byte 17 the rest: a character field
        // of 300 stores 0x2C and 0x01. An explicit byte17 then replaces either value.
        if ((f.type == 'C' || f.type == 'c') && f.length > 255) b17 = (uint8_t)(f.length >> 8);
        if (f.byte17 >= 0) b17 = (uint8_t)f.byte17;
        b[at + 17] = b17;
        b[at + 18] = f.flags;
        at += 32;
    }
    // Here at stands just past the last descriptor. Without a terminator that position can be the
    // end of the buffer, so nothing may be written.
    if (terminator != DbfTerminator::kNone) b[at] = 0x0D;
    // A header length shorter than the descriptors keeps them in the file.
    if (hlen > natural) b.resize((size_t)hlen);
    return b;
}

std::vector<uint8_t> DbfWriter::RecordBytes(const DbfWriterRecord &r) const {
    std::vector<uint8_t> b;
    b.push_back(r.deleted ? '*' : ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
        const DbfWriterField &f = fields[i];
        std::string v = i < r.values.size() ? r.values[i] : std::string();
        const size_t len = f.length;
        // The cut must come before the padding, because len - v.size() below is unsigned and would
        // wrap for a longer value.
        if (v.size() > len) v.resize(len);
        const uint8_t t = f.type;
        if (f.raw || !IsTextType(t)) {
            v.resize(len, '\0');  // raw bytes as given
        } else if (t == 'N' || t == 'F' || t == 'M' || t == 'B' || t == 'n' || t == 'f') {
            // Numbers and memo references are right-aligned: "42" in a field of 5 becomes three
            // blanks and 42.
            v.insert(0, len - v.size(), ' ');
        } else {
            v.resize(len, ' ');
        }
        b.insert(b.end(), v.begin(), v.end());
    }
    return b;
}

std::vector<uint8_t> DbfWriter::Build() const {
    std::vector<uint8_t> b = Header();
    for (const DbfWriterRecord &r : records) {
        std::vector<uint8_t> rb = RecordBytes(r);
        b.insert(b.end(), rb.begin(), rb.end());
    }
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

void DbfWriter::Write(const std::string &path) const {
    std::vector<uint8_t> b = Build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)b.data(), (std::streamsize)b.size());
}

bool WriteSparseTable(const std::string &path, const std::vector<uint8_t> &header, int64_t offset,
                      const std::vector<uint8_t> &record) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write((const char *)header.data(), (std::streamsize)header.size());
        if (!out.good()) return false;
    }
    std::error_code ec;
    // The stream above is closed by its scope first, so the header has reached the file before its
    // length changes. An offset below the header size would cut the header.
    std::filesystem::resize_file(path, (uintmax_t)offset, ec);
    if (ec) return false;
    {
        // Append mode writes at the end of the file, which the resize has just placed at offset.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write((const char *)record.data(), (std::streamsize)record.size());
        if (!out.good()) return false;
    }
    // Checked after the stream is closed, so a write that failed only on the final flush still
    // shows up as a wrong size.
    uintmax_t size = std::filesystem::file_size(path, ec);
    return !ec && size == (uintmax_t)offset + record.size();
}

}  // namespace xbtest
