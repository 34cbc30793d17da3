"""Tables in given code pages written by another program's writer (the dbf
module, Debian's python3-dbf), and what its reader decodes from them.

  codepage_peer.py DIR CODEC HEXNAME HEXMEMO [CODEC HEXNAME HEXMEMO ...]

For each CODEC (a python3-dbf code page name, cp866) writes DIR/CODEC.dbf, a
dBASE III table with NAME C(20) and NOTES M (its .dbt) holding one record,
the texts given as hex of their UTF-8; then reads each table back and
writes DIR/result.txt, one line per table: CODEC, the header's language
driver byte, the NAME and the NOTES it decodes (hex of UTF-8), separated by
tabs; then END. The file appears whole when the run is done.
"""
import os
import sys


def run(folder, triples):
    import dbf

    lines = []
    for codec, name, memo in triples:
        path = os.path.join(folder, codec + '.dbf')
        t = dbf.Table(path, 'name C(20); notes M', dbf_type='db3', codepage=codec)
        t.open(dbf.READ_WRITE)
        t.append((bytes.fromhex(name).decode('utf-8'), bytes.fromhex(memo).decode('utf-8')))
        t.close()
        with open(path, 'rb') as f:
            language_driver = f.read(32)[29]
        t = dbf.Table(path)
        t.open()
        record = t[0]
        lines.append('%s\t%02x\t%s\t%s' % (codec, language_driver, record.name.rstrip(' ').encode('utf-8').hex(),
                                           record.notes.encode('utf-8').hex()))
        t.close()
    return lines + ['END']


def main():
    folder = sys.argv[1]
    words = sys.argv[2:]
    triples = [words[i:i + 3] for i in range(0, len(words) - 2, 3)]
    try:
        lines = run(folder, triples)
    except ImportError:
        lines = ['NOMODULE']
    except Exception as e:
        lines = ['ERROR ' + repr(e)]
    result = os.path.join(folder, 'result.txt')
    with open(result + '.part', 'w') as out:
        out.write('\n'.join(lines) + '\n')
    os.replace(result + '.part', result)


main()
