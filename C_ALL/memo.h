/* Memo files: dBASE DBT (the dBASE III layout of 512-byte blocks and
 * 0x1A-terminated texts, the dBASE IV layout of length-prefixed blocks) and
 * FoxPro FPT (big-endian headers, length-prefixed memos of any bytes).
 * A table's memo field holds a block number; these operations turn it into
 * the memo's bytes.
 *
 * Other programs add memos to a shared memo file, so within a read a value
 * read from its header or size is taken as true for everything below it:
 * the block count (DBT), the next free block (FPT) and the file size are
 * read again when a read asks for a block or a byte beyond the value last
 * read. A program that packs the memo file makes them smaller: DbtRefresh
 * and FptRefresh read them again whatever they were, at the start of a
 * read. */
#ifndef XB_MEMO_H
#define XB_MEMO_H

#include "engine.h"

/* The record behind a DBT handle (kind 3). */
struct DbtFile {
    uint32_t state_flags;
    FileHandle file;
    int32_t block_count;  // file size / block size
    int32_t block_size;   // 512 (dBASE III) or the header's value (dBASE IV)
    int8_t layout_code;   // 2: dBASE IV layout; 1, 3, 5, 6, 7: dBASE III layout
    int64_t file_size;    // as last found: at open, or when a read needed more
};

/* The record behind an FPT handle (kind 4). */
struct FptFile {
    uint32_t state_flags;
    FileHandle file;
    int32_t next_free_block;
    int32_t block_size;
    int64_t file_size;  // as last found: at open, or when a read needed more
};

enum DbtLayoutCode : int8_t { kDbtLayoutDbase3 = 1, kDbtLayoutDbase4 = 2 };

/* dBASE III memos are read a 512-byte block first, then in pieces that
 * double up to 32 KiB (the count a short read reports is 16 bits). */
enum { kDbt3ChunkSize = 512, kDbt3MaxPiece = 32768 };

/* Opens a DBT; the access code's low byte is the layout code (0 or 1, 3, 5,
 * 6, 7: dBASE III; 2: dBASE IV). On failure other than a missing pointer the
 * handle is -1. */
int32_t DbtOpen(int32_t *out_handle, const char *name, uint32_t access);
int32_t DbtClose(int32_t handle);
/* Reads the memo starting at a block into a new zero-terminated buffer from
 * EngineAlloc, which the caller releases with EngineFree. out_length, when
 * given, receives the number of text bytes delivered (the terminator not
 * counted); it is 0 whenever out_text is null. */
int32_t DbtRead(int32_t handle, int32_t block, char **out_text, uint32_t *out_length);
/* Reads a shared DBT's size and block count again, lower or higher. */
int32_t DbtRefresh(int32_t handle);

/* Opens an FPT; the access code's low byte must be 0, 4 or 8. */
int32_t FptOpen(int32_t *out_handle, const char *name, uint32_t access);
int32_t FptClose(int32_t handle);
/* Reads at most max_length bytes of the memo stored at a block into a new
 * buffer from EngineAlloc with a zero byte after them. out_length, when
 * given, receives the number of bytes delivered; it is 0 whenever out_data
 * is null. */
int32_t FptRead(int32_t handle, int32_t block, char **out_data, int32_t max_length, uint32_t *out_length);
/* Reads a shared FPT's next free block and size again, lower or higher. */
int32_t FptRefresh(int32_t handle);

#endif
