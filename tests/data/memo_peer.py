"""Independent memo readers and writers for the memo tests, from Debian's
python3-dbfread and python3-dbf.

  memos TABLE             every memo that the table's records reference
                          (deleted records included), read with dbfread:
                          one line per block, "BLOCK<TAB>HEX", by block number
  write KIND TABLE HEXES  writes TABLE with python3-dbf as a KIND table
                          (db3, clp or fp) with fields NAME C(10) and NOTES M;
                          one record per line of the file HEXES, whose line
                          is the memo's bytes in hex (empty: an empty memo)
"""
import struct
import sys


def memos(path):
    from dbfread import DBF
    from dbfread.memo import find_memofile, open_memofile

    table = DBF(path, raw=True, load=True)
    memo_fields = [f for f in table.fields if f.type in 'MBG']
    blocks = set()
    for record in list(table.records) + list(table.deleted):
        for f in memo_fields:
            raw = record[f.name]
            if f.length == 4 and table.header.dbversion == 0x30:
                block = struct.unpack('<I', raw)[0]
            else:
                text = raw.strip(b' \x00')
                block = int(text) if text else 0
            if block > 0:
                blocks.add(block)
    memo = open_memofile(find_memofile(path), table.header.dbversion)
    for block in sorted(blocks):
        print('%d\t%s' % (block, bytes(memo[block]).hex()))


def write(kind, path, hexes):
    import dbf

    table = dbf.Table(path, 'name C(10); notes M', dbf_type=kind, codepage='cp437')
    table.open(dbf.READ_WRITE)
    with open(hexes) as f:
        for n, line in enumerate(f.read().splitlines()):
            # cp437 maps every byte to a character and back, so the memo file
            # receives exactly these bytes.
            table.append(('r%d' % n, bytes.fromhex(line).decode('cp437')))
    table.close()


if __name__ == '__main__':
    if sys.argv[1] == 'memos':
        memos(sys.argv[2])
    elif sys.argv[1] == 'write':
        write(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit('unknown command ' + sys.argv[1])
