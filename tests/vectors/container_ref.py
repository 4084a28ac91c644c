#!/usr/bin/env python3
"""Reference of the message container wire form and its adaptive range coder.

Kept deliberately separate from the engine's C++ so that the two cannot share one
mistake: the C++ tests compare their bytes with what this script produces and
decodes. Standard library only.

Entry text (the line form shared with the C++ tests, one entry per line):
    <type> <name-hex> <value>
type is bool, int, u64, string or binary. Hex is lower case, "-" stands for empty.
bool: the raw byte in decimal; int: signed decimal; u64: unsigned decimal;
string: hex of the characters without the final NUL; binary: hex of the bytes.

Commands:
    gen [DIR]          write the golden vectors (<name>.hex and <name>.entries)
    encode             stdin: JSON list of containers, each a list of entries
                       {"type", "name" or "name_hex", "value" or "value_hex"};
                       stdout: one serialised container in hex per line
    decode             stdin: JSON list of hex strings; stdout: for each, "container",
                       its entry lines and "end", or "invalid"
    random N SEED      N random containers: "container", entry lines,
                       "hex <serialised>", "end"
"""

import bisect
import itertools
import json
import os
import random
import sys

MASK32 = 0xFFFFFFFF
MAX_RAW_BYTES = 16 * 1024 * 1024
MAX_NAME_CHARS = 254
TYPE_CODES = {"bool": 0, "int": 1, "u64": 2, "string": 3, "binary": 4}
TYPE_NAMES = {v: k for k, v in TYPE_CODES.items()}


class WireError(Exception):
    pass


# ---------------------------------------------------------------- the coder


class Model:
    """Adaptive order-0 counts: f(s) = 1 + x[s], c(s) = s + sum(x[:s])."""

    def __init__(self):
        self.x = [0] * 256
        self.total = 256

    def freq(self, s):
        return 1 + self.x[s]

    def cum(self, s):
        return s + sum(self.x[:s])

    def find(self, v):
        """The s with c(s) <= v < c(s) + f(s), with c(s) and f(s)."""
        # c(s) + f(s) = s + 1 + sum(x[:s+1]) rises strictly with s: the first s whose
        # interval ends beyond v is the one.
        acc = list(itertools.accumulate(self.x))
        s = bisect.bisect_right(range(256), v, key=lambda i: i + 1 + acc[i])
        if s > 255:
            raise WireError("symbol search ran off the table")
        c, f = self.cum(s), self.freq(s)
        assert c <= v < c + f
        return s, c, f

    def update(self, s):
        self.x[s] += 64
        self.total += 64
        if self.total > 65536:
            self.x = [v >> 1 for v in self.x]
            self.total = 256 + sum(self.x)


def range_encode(data):
    model = Model()
    low = 0
    rng = MASK32
    out = bytearray()
    for s in data:
        r = rng // model.total
        low = (low + r * model.cum(s)) & MASK32
        rng = (r * model.freq(s)) & MASK32
        while True:
            if (low ^ ((low + rng) & MASK32)) >= (1 << 24):
                if rng >= (1 << 16):
                    break
                rng = ((0 - low) & MASK32) & 0xFFFF
            out.append(low >> 24)
            low = (low << 8) & MASK32
            rng = (rng << 8) & MASK32
        model.update(s)
    out += bytes([(low >> 24) & 0xFF, (low >> 16) & 0xFF, (low >> 8) & 0xFF, low & 0xFF])
    return bytes(out)


def range_decode(coded, n):
    """Returns (decoded bytes, coded bytes consumed); raises WireError when invalid."""
    if len(coded) < 4:
        raise WireError("coded part shorter than 4 bytes")
    model = Model()
    code = int.from_bytes(coded[0:4], "big")
    p = 4
    low = 0
    rng = MASK32
    out = bytearray()
    for _ in range(n):
        r = rng // model.total
        if r == 0:
            raise WireError("range collapsed")
        v = ((code - low) & MASK32) // r
        if v >= model.total:
            raise WireError("value outside the model")
        s, c, f = model.find(v)
        out.append(s)
        low = (low + r * c) & MASK32
        rng = (r * f) & MASK32
        while True:
            if (low ^ ((low + rng) & MASK32)) >= (1 << 24):
                if rng >= (1 << 16):
                    break
                rng = ((0 - low) & MASK32) & 0xFFFF
            if p == len(coded):
                raise WireError("coded part ran out")
            code = ((code << 8) | coded[p]) & MASK32
            p += 1
            low = (low << 8) & MASK32
            rng = (rng << 8) & MASK32
        model.update(s)
    return bytes(out), p


# ---------------------------------------------------------- the entry list


class Entry:
    """One (name, type, value). name and string values are bytes without their NUL;
    bool keeps its raw byte; u64 is the two words as one unsigned number."""

    def __init__(self, kind, name, value):
        self.kind = kind
        self.name = bytes(name)
        self.value = value

    def __eq__(self, other):
        return (self.kind, self.name, self.value) == (other.kind, other.name, other.value)

    def __repr__(self):
        return "Entry(%s, %r, %r)" % (self.kind, self.name, self.value)


def u32le(n):
    return n.to_bytes(4, "little")


def raw_list(entries):
    out = bytearray()
    for e in entries:
        if len(e.name) > MAX_NAME_CHARS or b"\0" in e.name:
            raise ValueError("bad name %r" % e.name)
        out.append(len(e.name) + 1)
        out += e.name + b"\0"
        out.append(TYPE_CODES[e.kind])
        if e.kind == "bool":
            out.append(e.value)
        elif e.kind == "int":
            out += (e.value & MASK32).to_bytes(4, "little")
        elif e.kind == "u64":
            out += u32le(e.value & MASK32) + u32le(e.value >> 32)
        elif e.kind == "string":
            text = bytes(e.value) + b"\0"
            out += u32le(len(text)) + text
        elif e.kind == "binary":
            out += u32le(len(e.value)) + bytes(e.value)
    return bytes(out)


def serialize(entries):
    raw = raw_list(entries)
    if not raw:
        return u32le(0)
    return u32le(len(raw)) + range_encode(raw)


def parse_raw(raw):
    n = len(raw)
    pos = 0
    entries = []
    while pos < n:
        length = raw[pos]
        if length == 0:
            raise WireError("name length 0")
        if pos + length >= n:
            raise WireError("name runs past the list")
        if raw[pos + length] != 0:
            raise WireError("name lacks its NUL")
        name = raw[pos + 1:pos + length]
        tpos = pos + length + 1
        if tpos >= n:
            raise WireError("type byte missing")
        code = raw[tpos]
        if code > 4:
            raise WireError("unknown type %d" % code)
        kind = TYPE_NAMES[code]
        vpos = tpos + 1
        if kind == "bool":
            if vpos + 1 > n:
                raise WireError("bool truncated")
            value = raw[vpos]
            pos = vpos + 1
        elif kind == "int":
            if vpos + 4 > n:
                raise WireError("int truncated")
            value = int.from_bytes(raw[vpos:vpos + 4], "little", signed=True)
            pos = vpos + 4
        elif kind == "u64":
            if vpos + 8 > n:
                raise WireError("u64 truncated")
            lo = int.from_bytes(raw[vpos:vpos + 4], "little")
            hi = int.from_bytes(raw[vpos + 4:vpos + 8], "little")
            value = (hi << 32) | lo
            pos = vpos + 8
        else:
            if vpos + 4 > n:
                raise WireError("length field truncated")
            size = int.from_bytes(raw[vpos:vpos + 4], "little")
            end = vpos + 4 + size
            if end > n:
                raise WireError("value runs past the list")
            body = raw[vpos + 4:end]
            if kind == "string":
                if size == 0:
                    raise WireError("string without its NUL")
                if body[-1] != 0:
                    raise WireError("string lacks its NUL")
                value = body[:-1]
            else:
                value = body
            pos = end
        entries.append(Entry(kind, name, value))
    if pos != n:
        raise WireError("walk overran the list")
    return entries


def deserialize(wire):
    if len(wire) < 4:
        raise WireError("shorter than the size field")
    n = int.from_bytes(wire[0:4], "little")
    if n == 0:
        # An empty list has no coded part; whatever follows the size is not looked at.
        return []
    if n > MAX_RAW_BYTES:
        raise WireError("raw size above the cap")
    coded = wire[4:]
    raw, used = range_decode(coded, n)
    if used != len(coded):
        raise WireError("coded part not consumed exactly")
    return parse_raw(raw)


# ------------------------------------------------------------- entry text


def hex_or_dash(data):
    return data.hex() if data else "-"


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def entry_line(e):
    if e.kind in ("bool", "int", "u64"):
        value = str(e.value)
    else:
        value = hex_or_dash(e.value)
    return "%s %s %s" % (e.kind, hex_or_dash(e.name), value)


def entry_from_json(obj):
    kind = obj["type"]
    if kind not in TYPE_CODES:
        raise ValueError("unknown type %r" % kind)
    if "name_hex" in obj:
        name = bytes.fromhex(obj["name_hex"])
    else:
        name = obj["name"].encode("latin-1")
    if kind == "bool":
        value = int(obj["value"]) & 0xFF
    elif kind in ("int", "u64"):
        value = int(obj["value"])
    elif "value_hex" in obj:
        value = bytes.fromhex(obj["value_hex"])
    else:
        value = obj["value"].encode("latin-1")
    return Entry(kind, name, value)


# ------------------------------------------------------------ golden set


def golden_set():
    """(file name, description, entries)."""
    login = [
        Entry("string", b"Method", b"Login"),
        Entry("string", b"User", b"alice"),
        Entry("string", b"Password", b"0cc175b9c0f1b6a831c399e269772661"),
        Entry("int", b"Version", 0x0203),
        Entry("bool", b"AutoLogin", 1),
        Entry("int", b"NetType", 2),
        Entry("int", b"Port", 5050),
        Entry("string", b"Host", b"127.0.0.1"),
        Entry("binary", b"Caps", bytes(range(16))),
        Entry("u64", b"Stamp", 0x0123456789ABCDEF),
    ]
    big = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(64 * 1024))
    return [
        ("empty", "no entries: just the four zero bytes of the size", []),
        ("bool_true", "one bool a=true", [Entry("bool", b"a", 1)]),
        ("set_auto_login", "Method=SetAutoLogin (string), AutoLogin=1 (int)",
         [Entry("string", b"Method", b"SetAutoLogin"), Entry("int", b"AutoLogin", 1)]),
        ("each_type", "one entry of every type, with extreme values",
         [Entry("bool", b"Flag", 0), Entry("int", b"Min", -2147483648),
          Entry("int", b"Max", 2147483647), Entry("u64", b"Big", 0xFFFFFFFF00000001),
          Entry("string", b"Text", b"hello, world"),
          Entry("binary", b"Blob", b"\x00\xff\x00\x80")]),
        ("empty_values", "empty name, empty string (n=1) and empty binary (n=0, wire only)",
         [Entry("int", b"", 7), Entry("string", b"Empty", b""),
          Entry("binary", b"Nothing", b"")]),
        ("repeated_names", "the same name three times, two types, mixed case",
         [Entry("string", b"x", b"first"), Entry("int", b"X", 1), Entry("int", b"x", 2),
          Entry("string", b"X", b"second")]),
        ("bool_raw_byte", "a bool stored as byte 2: read as true, carried as 2",
         [Entry("bool", b"odd", 2)]),
        ("name_254", "a name of 254 characters, the longest there is",
         [Entry("int", b"n" * 254, 254)]),
        ("binary_64k", "a 64 KiB binary: long enough for many halvings",
         [Entry("binary", b"Data", big)]),
        ("repeated_byte", "a 3000-byte binary of one repeated byte",
         [Entry("binary", b"z", b"\x5a" * 3000)]),
        ("login_body", "a typical login body", login),
        ("keep_alive", "the transport's keep-alive body: Version=1, Type=1 (ints)",
         [Entry("int", b"Version", 1), Entry("int", b"Type", 1)]),
        ("check_login_status", "Method=CheckUserLoginStatus (string)",
         [Entry("string", b"Method", b"CheckUserLoginStatus")]),
    ]


def write_golden(directory):
    os.makedirs(directory, exist_ok=True)
    for name, description, entries in golden_set():
        wire = serialize(entries)
        assert deserialize(wire) == entries, name
        with open(os.path.join(directory, name + ".hex"), "w") as f:
            f.write(wire.hex() + "\n")
        with open(os.path.join(directory, name + ".entries"), "w") as f:
            f.write("# " + description + "\n")
            for e in entries:
                f.write(entry_line(e) + "\n")


# ------------------------------------------------------------------ random


def random_entries(rnd):
    entries = []
    for _ in range(rnd.randrange(0, 12)):
        kind = rnd.choice(["bool", "int", "u64", "string", "binary"])
        name_len = rnd.choice([0, 1, 2, 5, 12, 40, 254]) if rnd.random() < 0.2 \
            else rnd.randrange(1, 16)
        name = bytes(rnd.randrange(1, 256) for _ in range(name_len))
        if kind == "bool":
            value = rnd.randrange(0, 2)
        elif kind == "int":
            value = rnd.randrange(-2 ** 31, 2 ** 31)
        elif kind == "u64":
            value = rnd.randrange(0, 2 ** 64)
        else:
            size = rnd.choice([0, 1, 3, 64, 1500, 5000]) if rnd.random() < 0.2 \
                else rnd.randrange(0, 40)
            if kind == "binary" and size == 0:
                size = 1  # the adder refuses empty binaries; keep every case buildable
            if rnd.random() < 0.5:
                value = bytes([rnd.randrange(1, 256)]) * size
            else:
                low = 0 if kind == "binary" else 1
                value = bytes(rnd.randrange(low, 256) for _ in range(size))
        entries.append(Entry(kind, name, value))
    return entries


def cmd_random(count, seed):
    rnd = random.Random(seed)
    out = sys.stdout
    for _ in range(count):
        entries = random_entries(rnd)
        wire = serialize(entries)
        out.write("container\n")
        for e in entries:
            out.write(entry_line(e) + "\n")
        out.write("hex " + wire.hex() + "\n")
        out.write("end\n")


def cmd_encode():
    for container in json.load(sys.stdin):
        entries = [entry_from_json(obj) for obj in container]
        sys.stdout.write(serialize(entries).hex() + "\n")


def cmd_decode():
    for text in json.load(sys.stdin):
        try:
            entries = deserialize(bytes.fromhex(text))
        except WireError:
            sys.stdout.write("invalid\n")
            continue
        sys.stdout.write("container\n")
        for e in entries:
            sys.stdout.write(entry_line(e) + "\n")
        sys.stdout.write("end\n")


def self_check():
    # The hand-worked examples the format was agreed with.
    assert serialize([]) == bytes(4)
    assert serialize([Entry("bool", b"a", 1)]).hex() == "05000000" + "0280cc4efdb194"
    raw = raw_list([Entry("string", b"Method", b"SetAutoLogin"), Entry("int", b"AutoLogin", 1)])
    assert len(raw) == 42
    assert range_encode(raw).hex() == (
        "077146d4b2b32d5ebfd086d84f0c35d0ef6caf4807a9e7f6521c373906e9f86fe3f00f6b0000")
    assert range_encode(bytes.fromhex("01000000")).hex() == "00ffffff00000000"
    assert range_encode(bytes.fromhex("01000001")).hex() == "00ffffff0c6dcec9"
    # Two bodies worked out by hand when the transport and the session were planned.
    assert serialize([Entry("int", b"Version", 1), Entry("int", b"Type", 1)]).hex() == (
        "19000000087879ff21640cfb9c9814d479e301903cd833aaba6bf400")
    assert serialize([Entry("string", b"Method", b"CheckUserLoginStatus")]).hex() == (
        "22000000077146d4b2b32d5ebfd088e9fcc15f8cb26b4e778f4d039450aa6ebf1a4180c172b042b500")


def main(argv):
    self_check()
    if len(argv) >= 2 and argv[1] == "gen":
        here = os.path.dirname(os.path.abspath(__file__))
        write_golden(argv[2] if len(argv) > 2 else os.path.join(here, "container"))
    elif len(argv) == 2 and argv[1] == "encode":
        cmd_encode()
    elif len(argv) == 2 and argv[1] == "decode":
        cmd_decode()
    elif len(argv) == 4 and argv[1] == "random":
        cmd_random(int(argv[2]), int(argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
