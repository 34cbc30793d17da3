/*
 * Builds the three kinds of memo file, and reads back the references a table holds into such a
 * file. Each writer collects its memos in data_, without the file header, and returns the block
 * number a table must store; Build puts the header in front. Block numbers therefore count the
 * header blocks from the start. The Add methods write well-formed memos through AddRaw, which also
 * accepts lengths and padding that do not match the data. RunMemoPeer runs a Python script on the
 * side and collects its output.
 */
#include "memo_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace xbtest {

namespace {

// Adds nothing when the size is already a multiple, so an empty buffer stays empty and a full
// block gets no extra one.
void PadTo(Bytes &b, size_t unit) {
    if (b.size() % unit) b.resize(b.size() + unit - b.size() % unit, 0);
}
// Rounds up: 513 bytes in units of 512 take 2 blocks, and 0 bytes take none.
uint32_t Blocks(size_t bytes, size_t unit) { return (uint32_t)((bytes + unit - 1) / unit); }

}  // namespace

Bytes BytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

std::string HexOf(const uint8_t *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// --- dBASE III -----------------------------------------------------------

uint32_t Dbt3Writer::AddRaw(const Bytes &bytes, bool pad) {
    // The previous memo may have been added without padding, and a block number can only address a
    // block boundary.
    PadTo(data_, 512);
    uint32_t block = 1 + (uint32_t)(data_.size() / 512);
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    if (pad) PadTo(data_, 512);
    return block;
}

// The two end marks count towards the space: 510 bytes of text fill one block, 511 need two.
uint32_t Dbt3Writer::Add(const Bytes &text) {
    Bytes b = text;
    b.push_back(0x1A);
    b.push_back(0x1A);
    return AddRaw(b);
}

Bytes Dbt3Writer::Build() const {
    Bytes file(512, 0);
    // Block 0 is the header, so after a single memo of 600 bytes, which takes two blocks, the next
    // free block is 3.
    PutLE32(file, 0, 1 + Blocks(data_.size(), 512));
    file.insert(file.end(), data_.begin(), data_.end());
    return file;
}

// --- dBASE IV ------------------------------------------------------------

uint32_t Dbt4Writer::FirstBlock() const { return block_size_ > 0 ? Blocks(512, (size_t)block_size_) : 1; }

uint32_t Dbt4Writer::AddRaw(int32_t length_field, const Bytes &data, bool pad) {
    size_t unit = block_size_ > 0 ? (size_t)block_size_ : 512;
    PadTo(data_, unit);
    // The header occupies at least 512 bytes, so the first memo's number depends on the block
    // size: 8 for blocks of 64 bytes, 1 for blocks of 1024.
    uint32_t block = FirstBlock() + (uint32_t)(data_.size() / unit);
    size_t at = data_.size();
    data_.resize(at + 8, 0);
    data_[at] = 0xFF;
    data_[at + 1] = 0xFF;
    data_[at + 2] = 0x08;
    data_[at + 3] = 0x00;
    PutLE32(data_, at + 4, (uint32_t)length_field);
    data_.insert(data_.end(), data.begin(), data.end());
    if (pad) PadTo(data_, unit);
    return block;
}

// The length counts the 8 bytes before the text: 5 characters are stored with length 13.
uint32_t Dbt4Writer::Add(const Bytes &text) { return AddRaw((int32_t)text.size() + 8, text); }

Bytes Dbt4Writer::Build() const {
    size_t unit = block_size_ > 0 ? (size_t)block_size_ : 512;
    Bytes file(FirstBlock() * unit, 0);
    PutLE32(file, 0, FirstBlock() + Blocks(data_.size(), unit));
    // Stores the low 16 bits of the block size as set, even where the layout uses 512 in place of
    // a size that is not positive.
    file[20] = (uint8_t)block_size_;
    file[21] = (uint8_t)((uint16_t)block_size_ >> 8);
    file.insert(file.end(), data_.begin(), data_.end());
    return file;
}

// --- FoxPro --------------------------------------------------------------

uint32_t FptWriter::FirstBlock() const { return Blocks(512, block_size_); }

uint32_t FptWriter::AddRaw(uint32_t length_field, const Bytes &data, uint32_t type, bool pad) {
    PadTo(data_, block_size_);
    uint32_t block = FirstBlock() + (uint32_t)(data_.size() / block_size_);
    size_t at = data_.size();
    data_.resize(at + 8, 0);
    PutBE32(data_, at, type);
    PutBE32(data_, at + 4, length_field);
    data_.insert(data_.end(), data.begin(), data.end());
    if (pad) PadTo(data_, block_size_);
    return block;
}

// Unlike the dBASE IV form, the length counts the data alone, without the 8 bytes of type and
// length.
uint32_t FptWriter::Add(const Bytes &data, uint32_t type) { return AddRaw((uint32_t)data.size(), data, type); }

Bytes FptWriter::Build() const {
    Bytes file(FirstBlock() * block_size_, 0);
    // A nonzero next_free_ replaces the computed block, so a test can store a header that
    // disagrees with the data.
    uint32_t next = next_free_ ? next_free_ : FirstBlock() + Blocks(data_.size(), block_size_);
    PutBE32(file, 0, next);
    PutBE32(file, 4, block_size_);
    file.insert(file.end(), data_.begin(), data_.end());
    return file;
}

// --- memo references in a table --------------------------------------------

std::vector<MemoFieldRef> ReadMemoRefs(const std::string &dbf_path) {
    std::vector<MemoFieldRef> refs;
    Bytes b = ReadBytes(dbf_path);
    if (b.size() < 32) {
        ADD_FAILURE() << dbf_path << ": no table header";
        return refs;
    }
    uint32_t records = b[4] | (b[5] << 8) | (b[6] << 16) | ((uint32_t)b[7] << 24);
    uint32_t header = b[8] | (b[9] << 8), record_length = b[10] | (b[11] << 8);
    struct Field {
        std::string name;
        char type;
        uint32_t offset, length;
    };
    std::vector<Field> fields;
    // Field offsets start at 1 because the deletion flag comes first in each record.
    uint32_t offset = 1;
    for (size_t at = 32; at + 32 <= header && at + 32 <= b.size() && b[at] != 0x0D; at += 32) {
        Field f;
        // A name that fills all 11 bytes has no closing zero, so the search for one is bounded.
        f.name.assign((const char *)&b[at], strnlen((const char *)&b[at], 11));
        f.type = (char)b[at + 11];
        f.offset = offset;
        f.length = b[at + 16];
        offset += f.length;
        fields.push_back(f);
    }
    for (uint32_t r = 0; r < records; ++r) {
        size_t base = header + (size_t)r * record_length;
        // A file shorter than its record count ends the scan; references from the complete records
        // are kept.
        if (base + record_length > b.size()) break;
        for (const Field &f : fields) {
            if (f.type != 'M' && f.type != 'B' && f.type != 'G') continue;
            const uint8_t *p = &b[base + f.offset];
            int32_t block = 0;
            if (f.length == 4 && b[0] == 0x30) {
                block = (int32_t)(p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24));
            } else {
                std::string text((const char *)p, f.length);
                // A blank field converts to 0, so a record without a memo is still listed, with
                // block 0.
                block = atoi(text.c_str());
            }
            refs.push_back({r + 1, f.name, block});
        }
    }
    return refs;
}

// --- the peer --------------------------------------------------------------

bool RunMemoPeer(const std::string &args, std::string *out) {
    out->clear();
#ifdef _WIN32
    // The system's Python is a Linux program, which a Windows test program
    // cannot start.
    (void)args;
    return false;
#else
    const char *python = "/usr/bin/python3";
    FILE *probe = fopen(python, "rb");
    // A machine without this interpreter gives false without a test failure, unlike a peer that
    // runs and reports an error.
    if (!probe) return false;
    fclose(probe);
    // The arguments go through the shell as given, so the caller must quote paths with blanks.
    // Error output is merged into the text returned, which lets the failure message below show it.
    std::string command = std::string(python) + " " + XB_SOURCE_DIR + "/tests/data/memo_peer.py " + args + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out->append(chunk, n);
    int rc = pclose(pipe);
    if (rc != 0) {
        ADD_FAILURE() << "peer failed (" << rc << "): " << *out;
        return false;
    }
    return true;
#endif
}

}  // namespace xbtest
