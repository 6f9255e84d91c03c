#!/usr/bin/env python3
"""The CP949 oracle of the edit-control tests: for each text given (UTF-8 arguments) prints
one line: the CP949 bytes in hex, ';', and the byte offsets at which its characters start,
comma-separated, ending with the total length."""
import sys

for text in sys.argv[1:]:
    data = text.encode("cp949")
    offsets, at = [], 0
    for ch in text:
        offsets.append(at)
        at += len(ch.encode("cp949"))
    offsets.append(at)
    print(data.hex() + ";" + ",".join(map(str, offsets)))
