"""Reader of the protocol/*.def files: the constants that this client and its peers must share.

Format, one constant a line ('#' starts a comment):
    <type> NAME = value
types: u8 u16 u32 u64 i32 i64 str, and arrays u8[] u16[] u32[] whose value is a
comma-separated list that may continue on following lines ending with a comma.
Integers may be written in decimal or hex (0x...). Strings are written in double quotes.
"""
import re
import sys

_INT_TYPES = {"u8", "u16", "u32", "u64", "i32", "i64"}
_LINE = re.compile(r"^(?P<type>[a-z0-9]+(\[\])?)\s+(?P<name>[A-Za-z_][A-Za-z0-9_]*)\s*=\s*(?P<value>.*)$")


def _int(text):
    return int(text.strip(), 0)


def load_entries(path):
    """Returns [(type, name, value)] in file order."""
    entries = []
    pending = None
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip() if '"' not in raw else raw.strip()
            if not line:
                continue
            if pending is not None:
                pending[2] += " " + line
                if not line.endswith(","):
                    entries.append(tuple(pending))
                    pending = None
                continue
            m = _LINE.match(line)
            if not m:
                raise ValueError(f"{path}:{lineno}: cannot parse {line!r}")
            item = [m.group("type"), m.group("name"), m.group("value")]
            if item[0].endswith("[]") and item[2].endswith(","):
                pending = item
                continue
            entries.append(tuple(item))
    if pending is not None:
        raise ValueError(f"{path}: array {pending[1]} not closed")
    result = []
    for typ, name, value in entries:
        if typ == "str":
            if not (value.startswith('"') and value.endswith('"')):
                raise ValueError(f"{path}: {name}: string must be quoted")
            result.append((typ, name, value[1:-1]))
        elif typ.endswith("[]"):
            base = typ[:-2]
            if base not in _INT_TYPES:
                raise ValueError(f"{path}: {name}: bad array type {typ}")
            result.append((typ, name, [_int(v) for v in value.split(",") if v.strip()]))
        elif typ in _INT_TYPES:
            result.append((typ, name, _int(value)))
        else:
            raise ValueError(f"{path}: {name}: unknown type {typ}")
    return result


def load(path):
    """Returns {NAME: value} (ints, strings or lists of ints)."""
    return {name: value for _, name, value in load_entries(path)}


_CXX = {"u8": "std::uint8_t", "u16": "std::uint16_t", "u32": "std::uint32_t",
        "u64": "std::uint64_t", "i32": "std::int32_t", "i64": "std::int64_t"}


def to_header(path, namespace):
    out = ["// Generated from " + path.split("/")[-1] + "; edit that file, not this one.",
           "#pragma once", "#include <array>", "#include <cstdint>", "",
           f"namespace proto::{namespace} {{", ""]
    for typ, name, value in load_entries(path):
        if typ == "str":
            esc = value.replace("\\", "\\\\").replace('"', '\\"')
            out.append(f'inline constexpr const char {name}[] = "{esc}";')
        elif typ.endswith("[]"):
            ct = _CXX[typ[:-2]]
            body = ", ".join(hex(v) for v in value)
            out.append(f"inline constexpr std::array<{ct}, {len(value)}> {name} = {{{body}}};")
        else:
            suffix = "ull" if typ in ("u64",) else ("ll" if typ == "i64" else ("u" if typ.startswith("u") else ""))
            out.append(f"inline constexpr {_CXX[typ]} {name} = {value}{suffix};")
    out += ["", f"}}  // namespace proto::{namespace}", ""]
    return "\n".join(out)


if __name__ == "__main__":
    src, dst = sys.argv[1], sys.argv[2]
    ns = src.split("/")[-1].rsplit(".", 1)[0]
    text = to_header(src, ns)
    with open(dst, "w", encoding="utf-8") as f:
        f.write(text)
