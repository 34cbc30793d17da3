/* The steps the driver's files call in one another: opening and closing
 * (driver/open.cpp), the contexts the host holds (driver/contexts.cpp),
 * memo files (driver/memo.cpp), indexes (driver/index.cpp), ranges and
 * index order (driver/range.cpp) and host day numbers
 * (driver/daynumber.cpp). */
#ifndef XB_STEPS_H
#define XB_STEPS_H

#include <stdint.h>

#include "context.h"
#include "driver.h"

struct IndexFamily;

struct DbfTable;

/* Opening and closing (driver/open.cpp). */
/* Releases a reading state and everything it holds; the context forgets it. */
void ReleaseReadState(DataFileContext *context);

/* The contexts the host holds (driver/contexts.cpp). */
/* Counts a new context as handed out; false without memory. */
bool RememberContext(DataFileContext *context);
/* Whether the end of a session closed the context's files. */
bool ContextOrphaned(const DataFileContext *context);
/* Releases a context and everything it holds. */
void ReleaseContext(DataFileContext *context);
/* Takes the handles out of every context: the engine closes their files. */
void OrphanContexts(void);

/* Memo files (driver/memo.cpp). */
DriverResult AttachMemoFile(const char *table_path, DataFileContext *context, char *msg, uint8_t memo_flag);
int32_t CloseMemoFile(DataFileContext *context);
/* Reads the memo file's size and header again at the start of a read: the
 * memo file as it is now (another program may have packed it). */
int32_t RefreshMemoFile(DataFileContext *context);
/* Writes a memo field of the current record of table (the context's open
 * table) at the entry's host position; null_flag is set for an empty field.
 * 0, 1 (message in msg) or 7. */
/* A memo reference as the host receives it for memo host types 13 and 14:
 * the 16-bit host type, then the 32-bit block number. */
void PutMemoReference(uint8_t *out, uint16_t host_type, int32_t block);
DriverResult DeliverMemoField(DataFileContext *context, const DbfTable *table, const ReadListEntry *entry,
                              uint8_t *host_record, uint16_t *null_flag, char *msg);

/* Indexes (driver/index.cpp). */
DriverResult FindIndexByName(const char *table_path, DataFileContext *context, int32_t production_flag, char *msg);
DriverResult AttachNamedIndex(const char *index_path, const char *table_path, uint16_t *recognized,
                              DataFileContext *context, char *msg);
DriverResult CheckIndexChoice(const HostIndexEntry *entry);
DriverResult AttachChosenIndex(const char *index_name, const char *table_path, uint32_t kind, const char *tag_name,
                               DataFileContext *context, char *msg);
int32_t CloseIndex(DataFileContext *context);

/* Ranges and index order (driver/range.cpp). */
/* Builds the lower key and the upper bounds from the host's range requests
 * and positions the index; 0, 1 (message in msg), 2 or 7. */
DriverResult PrepareRange(DataFileContext *context, HostFileInfo *file_info, const HostIndexInfo *index_info,
                          void *const *requests, uint16_t count, uint16_t *range_used, char *msg);
/* Positions the reading state on the first key in index order. 0 or 7
 * (message in msg). */
DriverResult PositionAtFirstKey(DataFileContext *context, char *msg);
/* Moves the reading state to the next record in index order; *end is set
 * at the end of the data (no more keys). 0, 1 (a step failed; message in
 * msg) or 7. */
DriverResult AdvanceInIndex(DataFileContext *context, bool *end, char *msg);
/* The record numbers of the entry a walk in index order stands on and of
 * the entries after it, up to room of them, none past the range's upper
 * bound: the records the walk will ask for next, for reading them ahead.
 * The position stays. The family's status; *count: the records given. */
int32_t LookAheadInIndex(DataFileContext *context, int32_t *records, int32_t room, int32_t *count);
/* Positions the reading state on the first key after the key the current
 * record was reached by, in reading order, in the index as it is now: the
 * place of a walk found again by its key alone. 0, 1 or 7 (message in
 * msg). */
DriverResult PositionAfterCurrentKey(DataFileContext *context, char *msg);
/* Index order (driver/read.cpp): the pages the index had read from its
 * file after the walk's last step, for the walk to see a step that read
 * any. */
void NoteStepPages(DataFileContext *context, uint32_t pages_read);
/* Index order (driver/read.cpp): the walk's next entry, as the family's
 * next_counted gives it (key, record number, the pages the index read):
 * from the entries the step before gave out with its own (the rest of the
 * cached leaf it came to), or a step of the family's. */
int32_t NextInWalk(DataFileContext *context, const IndexFamily *family, int32_t handle, char *key, int32_t *record,
                   uint32_t *pages_read);
/* Positions the reading state at the start of the prepared range in the
 * index as it is now (the first key when the read has no lower bound):
 * the place of a walk found again before it delivered a record. 0, 1 or 7
 * (message in msg). */
DriverResult PositionAtRangeStart(DataFileContext *context, char *msg);
/* Whether the current record lies past the prepared range's upper bound:
 * the key of the index entry it was reached by, compared with the bound as
 * the index's searches compare keys. 0, or 1 (message in msg). */
DriverResult RecordPastBound(DataFileContext *context, bool *past, char *msg);

/* Reading (driver/read.cpp). */
/* Converts the fields of the reading state's lists from the table's
 * current record into the host's buffers; got is set. 0 or a result with
 * its message. */
DriverResult Deliver(DataFileContext *context, uint8_t *record, uint16_t *nulls, uint8_t *link,
                     uint16_t *link_nulls, uint16_t *got, char *msg);

/* Host day numbers: the Julian Day Number minus one, Julian calendar before
 * 15 October 1582 (driver/daynumber.cpp). */
/* The day number of a stored date of eight digits (YYYYMMDD) in a Gregorian
 * year from 1583 on that names a real day: what DbfGetField's text and
 * DateToDayNumber give it. False for any other text, which then takes that
 * way. */
bool StoredDateDayNumber(const uint8_t *text, int32_t *out_day_number);
int32_t DateToDayNumber(int32_t year, int32_t month, int32_t day);
void DayNumberToDate(int32_t day_number, int32_t *year, int32_t *month, int32_t *day);
/* Writes YYYYMMDD and a zero byte (9 bytes). */
void DayNumberToText(int32_t day_number, char *out_text);

#endif
