#!/usr/bin/env python3
"""Writes the CP949 bytes of every K("...") text of the chat tests, encoded by Python's cp949
codec, as a C++ header: the tests compare what the client shows against these bytes.

Usage: make_chat_texts.py OUTPUT SOURCE...
"""
import re
import sys

LITERAL = re.compile(r'\bK\("((?:[^"\\]|\\.)*)"\)')
ESCAPES = {'n': '\n', 't': '\t', '\\': '\\', '"': '"'}


def unescape(s):
    return re.sub(r'\\(.)', lambda m: ESCAPES[m.group(1)], s)


def c(b):
    return '"' + ''.join('\\%03o' % x for x in b) + '"'


def main():
    out, sources = sys.argv[1], sys.argv[2:]
    texts = set()
    for path in sources:
        with open(path, encoding='utf-8') as f:
            texts.update(unescape(m.group(1)) for m in LITERAL.finditer(f.read()))
    lines = ['// Made by make_chat_texts.py; do not edit.', '#pragma once', '#include <map>', '#include <string>', '',
             'inline const std::map<std::string, std::string> kCp949Texts = {']
    for t in sorted(texts):
        u, k = t.encode('utf-8'), t.encode('cp949')
        lines.append('    {std::string(%s, %d), std::string(%s, %d)},' % (c(u), len(u), c(k), len(k)))
    lines.append('};')
    with open(out, 'w', encoding='ascii') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
