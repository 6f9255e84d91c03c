"""Prints Python's cp949 codec as the outside reference for the platform's text conversion.

"decode": every two-byte sequence (lead 0x81-0xFE, trail 0x41-0xFE) that the codec decodes to a
single character, as "<lead><trail> <utf16 hex>" lines.
"encode <utf8 hex>...": each argument's cp949 bytes in hex, one line each.
"replace <cp949 hex>...": each argument decoded with U+FFFD for what the codec does not define,
as UTF-16 units in hex ("" for none), one line each.
"""
import sys

mode = sys.argv[1]
if mode == "decode":
    out = []
    for lead in range(0x81, 0xFF):
        for trail in range(0x41, 0xFF):
            try:
                ch = bytes([lead, trail]).decode("cp949")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1:
                out.append("%02X%02X %04X" % (lead, trail, ord(ch)))
    print("\n".join(out))
elif mode == "encode":
    for arg in sys.argv[2:]:
        print(bytes.fromhex(arg).decode("utf-8").encode("cp949").hex().upper())
elif mode == "replace":
    for arg in sys.argv[2:]:
        text = bytes.fromhex(arg).decode("cp949", "replace")
        print(" ".join("%04X" % u for u in memoryview(text.encode("utf-16-le")).cast("H")) or '""')
