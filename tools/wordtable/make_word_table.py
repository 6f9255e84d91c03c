#!/usr/bin/env python3
"""Builds the chat word filter's table as C++ source.

Input: a UTF-8 text file, one entry a line, "word<TAB>replacement" (the replacement may be empty;
blank lines and lines starting with '#' are skipped). The entries keep the file's order, which is
part of their meaning: a replacement may hold the word of a later entry.

Every text is encoded in CP949 by Python's own codec. The table's rules are checked here, so a
bad table never reaches the client: words of 2 to 11 bytes, replacements of at most 8 bytes, and
no replacement holding its own word (that would make a filtering pass endless).

Usage: make_word_table.py INPUT OUTPUT [--name NAME]
The output defines `const ChatWordEntry NAME[]` and `const std::uint32_t NAME_count`.
"""
import argparse
import sys

MAX_WORD = 11
MAX_REPLACEMENT = 8


def c_bytes(data: bytes) -> str:
    # Octal escapes never swallow a following digit the way hex escapes do.
    return '"' + ''.join('\\%03o' % b for b in data) + '"'


def read_entries(path):
    entries = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            if '\t' not in line:
                raise ValueError('%s:%d: no tab between word and replacement' % (path, number))
            word, replacement = line.split('\t', 1)
            w = word.encode('cp949')
            r = replacement.encode('cp949')
            if not 2 <= len(w) <= MAX_WORD:
                raise ValueError('%s:%d: word of %d bytes' % (path, number, len(w)))
            if len(r) > MAX_REPLACEMENT:
                raise ValueError('%s:%d: replacement of %d bytes' % (path, number, len(r)))
            if w in r:
                raise ValueError('%s:%d: replacement holds its own word' % (path, number))
            entries.append((w, r))
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('input')
    parser.add_argument('output')
    parser.add_argument('--name', default='g_aChatWords')
    args = parser.parse_args()
    try:
        entries = read_entries(args.input)
    except (ValueError, UnicodeError) as e:
        print('make_word_table: %s' % e, file=sys.stderr)
        return 1
    lines = ['// Made by make_word_table.py from %s; do not edit.' % args.input.split('/')[-1],
             '#include "ChatWordFilter.h"', '',
             'extern const ChatWordEntry %s[];' % args.name,
             'extern const std::uint32_t %s_count;' % args.name,
             'const ChatWordEntry %s[] = {' % args.name]
    for w, r in entries:
        lines.append('    {%s, %s},' % (c_bytes(w), c_bytes(r)))
    if not entries:
        lines.append('    {nullptr, nullptr},')
    lines.append('};')
    lines.append('const std::uint32_t %s_count = %d;' % (args.name, len(entries)))
    with open(args.output, 'w', encoding='ascii') as f:
        f.write('\n'.join(lines) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
