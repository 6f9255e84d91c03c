#!/usr/bin/env python3
"""Writes the word filter's test table and cases as a C++ header.

Texts are written here in Unicode and turned into CP949 bytes by Python's codec, so the byte
forms the filter sees come from an outside encoder. Cases that need bytes no Unicode text
gives (a word starting in the middle of a double-byte character) are written as bytes.
"""
import sys

# (word, replacement), in order: entry 2's replacement holds entry 3's word.
TABLE = [
    ('바보', '**'),
    ('ab', ''),
    ('나쁜말', '착한말'),
    ('착한', '좋은'),
    ('Bad', 'b*d'),
    ('\uc2dc\ub9c8', '?'),        # 시마
    (b'\xa1\xb0', 'X'),           # bytes: the tail of one character and the lead of the next
]

CASES = [
    # (input, expected, what it shows)
    ('', '', 'empty text'),
    ('너 바보', '너 **', 'word at the end'),
    ('바보바보', '****', 'two words in a row'),
    ('너 바', '너 바', 'word cut short by the end'),
    ('bad Bad BAD', 'bad b*d BAD', 'letter case matters'),
    ('aabb', 'ab', 'deletion brings a word to the position, not before it'),
    ('abab', '', 'deletion brings the next word to the same position'),
    ('나쁜말 해', '좋은말 해', 'a replacement holding a later word is replaced again'),
    ('가나다', '가나다', 'no word'),
    ('시마시마', '??', 'replacement shorter than the word'),
    (b'\xb0\xa1\xb0\xa1', b'\xb0\xa1\xb0\xa1', 'word on the second byte of a character is left'),
    (b'a\xa1\xb0', b'aX', 'the same bytes at a character boundary are replaced'),
]


def enc(t):
    return t if isinstance(t, bytes) else t.encode('cp949')


def c(b):
    return '"' + ''.join('\\%03o' % x for x in b) + '"'


def main():
    out = ['// Made by make_word_cases.py; do not edit.', '#pragma once', '#include <string>',
           '#include "ChatWordFilter.h"', '',
           'inline const ChatWordEntry kTestWords[] = {']
    for w, r in TABLE:
        out.append('    {%s, %s},' % (c(enc(w)), c(enc(r))))
    out.append('};')
    out.append('struct WordCase { std::string input; std::string expected; const char* what; };')
    out.append('inline const WordCase kWordCases[] = {')
    for i, e, what in CASES:
        bi, be = enc(i), enc(e)
        out.append('    {std::string(%s, %d), std::string(%s, %d), "%s"},' % (c(bi), len(bi), c(be), len(be), what))
    out.append('};')
    with open(sys.argv[1], 'w', encoding='ascii') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
