/* A small personnel table, PEOPLE.DBF, and index files of every kind on its
 * name, quantity and hiring date, written with the format writers: the
 * common ground of the driver's index-order, range and lookup tests. */
#ifndef XB_TEST_PEOPLE_WRITER_H
#define XB_TEST_PEOPLE_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace xbtest {

/* ID N 3, NAME C 10, QTY N 5, HIRED D, ACTIVE L. */
struct Person {
    int id;  // also the record number
    std::string name;
    int qty;
    int y, m, d;
    bool active;
    bool deleted;
};

const std::vector<Person> &People();
void WritePeople(const std::string &path);

/* The index kinds as the driver numbers them. */
enum PeopleIndexKind : uint32_t { kPeopleNdx = 1, kPeopleMdx = 2, kPeopleNtx = 3, kPeopleIdx = 4, kPeopleCdx = 5 };

/* Writes into dir the index files of one kind: for NDX, NTX and IDX the
 * files NAME, QTY, HIRED and NAMED (names descending; no NDX of it, the
 * format has no descending order) with the kind's extension; for MDX and CDX
 * the file PEOPLE with the tags NAME, QTY, HIRED and NAMED, and for CDX also
 * ACTIVE on the logical field. keys_per_page
 * small makes trees of several levels. */
void WritePeopleIndexes(const std::string &dir, uint32_t kind, int keys_per_page = 3);

/* The Julian Day Number of a Gregorian date. */
int32_t JulianDay(int y, int m, int d);

}  // namespace xbtest

#endif
