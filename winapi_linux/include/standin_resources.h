/* How a module carries its string table on Linux: every driver or language
 * library exports one array of entries under the name below, ended by an
 * entry whose text is null. LoadStringA looks it up in the module given. */
#ifndef XB_STANDIN_RESOURCES_H
#define XB_STANDIN_RESOURCES_H

struct StandInStringEntry {
    unsigned id;
    const char *text;
};

#define STANDIN_STRING_TABLE_SYMBOL "StandInStringTable"

#endif
