"""Build step: turns protocol/<name>.def into a C++ header (namespace proto::<name>)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_def  # noqa: E402

if __name__ == "__main__":
    src, dst = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    name = os.path.basename(src).rsplit(".", 1)[0]
    text = protocol_def.to_header(src, name)
    old = open(dst, encoding="utf-8").read() if os.path.exists(dst) else None
    if old != text:
        with open(dst, "w", encoding="utf-8") as f:
            f.write(text)
