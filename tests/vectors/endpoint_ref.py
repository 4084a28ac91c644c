#!/usr/bin/env python3
"""Reference of the endpoint blob, the accept blob, the list blob and their checksum.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++
tests read the vectors this script writes and compare byte for byte in both directions
(parse the bytes and compare the fields; build the bytes from the fields and compare).
Standard library only.

Forms (little-endian; a text is u8 length L (0..255), L characters, a 0 byte):
    endpoint blob: u32 checksum of all following bytes,
                   text host, u16 port, text protocol,
                   text socks host, u16 socks port, text socks user, text socks password,
                   u8 socks version,
                   text http proxy, u16 http proxy port, text http proxy user,
                   text http proxy password
                   (27 + sum of L bytes). A blob may end right after the protocol (the
                   short form); otherwise every group must be there. Bytes after the
                   last text are ignored. Port 0 is rejected.
    accept blob:   u32 checksum, text host, u16 port, text protocol; port 0 allowed;
                   bytes after the protocol ignored.
    list blob:     u32 checksum, u32 count (> 0), count x (u32 n (> 0), n bytes of an
                   endpoint or accept blob). 12 bytes or less is rejected. A record length
                   must leave at least one byte after it and the record must end inside
                   the blob; otherwise the walk stops, the answer is false and the
                   records before stay.
    checksum:      s = 0x3D141592; s += w + 1 for every whole LE u32 word w; then
                   s += b + 1 for each remaining byte b; modulo 2^32.
Both blobs must be longer than 5 bytes. An empty text is an absent field. A text's
characters end at their first 0 byte, as a C string does.

Vector files (tests/vectors/endpoint/<name>.hex), one "key value" per line, "#" lines
are comments:
    kind        endpoint | accept | list
    valid       1 when the reader accepts the bytes (for a list: the header is good)
    canonical   1 when building from the fields gives exactly these bytes
    <field>     endpoint/accept fields: texts as hex of their characters ("-" = absent),
                numbers in decimal; only for valid endpoint/accept vectors
    record      (list) hex of each record the walk finds, in order
    complete    (list) 1 when the walk reached every record
    import      (list) connect | accept: the kind an import uses
    imported    (list) entries an import into an empty list appends
    import_ok   (list) what the import answers
    hex         the bytes

Commands:
    gen [DIR]   write the vectors (default: endpoint/ beside this script)
    check       run the self-checks only
"""

import os
import random
import struct
import sys

SEED = 0x3D141592
MASK32 = 0xFFFFFFFF
MAX_TEXT = 255

ENDPOINT_FIELDS = [
    ("host", "text"),
    ("port", "u16"),
    ("protocol", "text"),
    ("socks_host", "text"),
    ("socks_port", "u16"),
    ("socks_user", "text"),
    ("socks_password", "text"),
    ("socks_version", "u8"),
    ("http_proxy", "text"),
    ("http_proxy_port", "u16"),
    ("http_proxy_user", "text"),
    ("http_proxy_password", "text"),
]
ACCEPT_FIELDS = ENDPOINT_FIELDS[:3]


def checksum(data):
    s = SEED
    whole = len(data) - len(data) % 4
    for i in range(0, whole, 4):
        (w,) = struct.unpack_from("<I", data, i)
        s = (s + w + 1) & MASK32
    for b in data[whole:]:
        s = (s + b + 1) & MASK32
    return s


def with_checksum(body):
    return struct.pack("<I", checksum(body)) + body


# ---------------------------------------------------------------- building


def text_bytes(value):
    raw = value.encode("latin-1") if isinstance(value, str) else bytes(value)
    if len(raw) > MAX_TEXT:
        raise ValueError("text over 255 characters")
    return bytes([len(raw)]) + raw + b"\x00"


def build_fields(fields, record):
    body = b""
    for name, kind in fields:
        value = record.get(name, "" if kind == "text" else 0)
        if kind == "text":
            body += text_bytes(value)
        elif kind == "u16":
            body += struct.pack("<H", value)
        else:
            body += struct.pack("<B", value)
    return body


def build_endpoint(record, short=False):
    fields = ENDPOINT_FIELDS[:3] if short else ENDPOINT_FIELDS
    return with_checksum(build_fields(fields, record))


def build_accept(record):
    return with_checksum(build_fields(ACCEPT_FIELDS, record))


def build_list(records, count=None):
    body = struct.pack("<I", len(records) if count is None else count)
    for r in records:
        body += struct.pack("<I", len(r)) + r
    return with_checksum(body)


# ---------------------------------------------------------------- reading


class Cursor:
    def __init__(self, data, pos):
        self.data = data
        self.pos = pos

    def left(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n > self.left():
            raise ValueError("past the end")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def text(self):
        n = self.u8()
        chars = self.take(n)
        if self.u8() != 0:
            raise ValueError("text not terminated")
        cut = chars.find(b"\x00")
        return (chars if cut < 0 else chars[:cut]).decode("latin-1")


def read_group(cur, fields, record):
    for name, kind in fields:
        record[name] = getattr(cur, kind)()


def parse_endpoint(data):
    """The record as a dict, or None when rejected."""
    if len(data) <= 5 or struct.unpack_from("<I", data, 0)[0] != checksum(data[4:]):
        return None
    cur = Cursor(data, 4)
    record = {}
    try:
        read_group(cur, ENDPOINT_FIELDS[:3], record)
        if record["port"] == 0:
            return None
        if cur.left() == 0:
            for name, kind in ENDPOINT_FIELDS[3:]:
                record[name] = "" if kind == "text" else 0
            return record
        read_group(cur, ENDPOINT_FIELDS[3:], record)
    except ValueError:
        return None
    return record


def parse_accept(data):
    if len(data) <= 5 or struct.unpack_from("<I", data, 0)[0] != checksum(data[4:]):
        return None
    cur = Cursor(data, 4)
    record = {}
    try:
        read_group(cur, ACCEPT_FIELDS, record)
    except ValueError:
        return None
    return record


def parse_list(data):
    """(header_ok, records found, walk complete)."""
    if len(data) <= 12 or struct.unpack_from("<I", data, 0)[0] != checksum(data[4:]):
        return False, [], False
    count = struct.unpack_from("<I", data, 4)[0]
    if count == 0:
        return False, [], False
    records = []
    pos = 8
    for _ in range(count):
        # The length must end before the blob's end.
        if pos + 4 >= len(data):
            return True, records, False
        (n,) = struct.unpack_from("<I", data, pos)
        if n == 0 or pos + 4 + n > len(data):
            return True, records, False
        records.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return True, records, True


def import_list(data, kind):
    """(entries appended to an empty list, answer)."""
    ok, records, complete = parse_list(data)
    if not ok:
        return 0, False
    parse = parse_endpoint if kind == "connect" else parse_accept
    added = sum(1 for r in records if parse(r) is not None)
    return added, complete and added != 0


# ---------------------------------------------------------------- vectors

BASIC = {"host": "127.0.0.1", "port": 5050, "protocol": "TCP"}
# As the protocol gives them.
REQUIRED_BASIC_HEX = "65abc8a1" "09" "3132372e302e302e31" "00" "ba13" "03" "544350" "00" + "00" * 17
REQUIRED_LIST_PREFIX = "f55691430100000027000000"


def self_check():
    assert checksum(b"") == SEED
    basic = build_endpoint(BASIC)
    assert len(basic) == 39 and basic.hex() == REQUIRED_BASIC_HEX, basic.hex()
    one = build_list([basic])
    assert len(one) == 51 and one.hex().startswith(REQUIRED_LIST_PREFIX), one.hex()
    assert parse_endpoint(basic)["host"] == "127.0.0.1"
    short = build_endpoint(BASIC, short=True)
    assert parse_endpoint(short) is not None
    assert parse_endpoint(with_checksum(short[4:] + b"\x00")) is None
    assert parse_list(one[:12])[0] is False


def field_lines(fields, record):
    lines = []
    for name, kind in fields:
        value = record.get(name, "" if kind == "text" else 0)
        if kind == "text":
            raw = value.encode("latin-1")
            lines.append("%s %s" % (name, raw.hex() if raw else "-"))
        else:
            lines.append("%s %d" % (name, value))
    return lines


def describe(record):
    parts = []
    for name, kind in ENDPOINT_FIELDS:
        if name not in record:
            continue
        value = record[name]
        if kind == "text":
            if value:
                shown = value if len(value) <= 24 and value.isprintable() else "<%d chars>" % len(value)
                parts.append("%s=%s" % (name, shown))
        elif value:
            parts.append("%s=%d" % (name, value))
    return ", ".join(parts)


class Writer:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.names = []

    def write(self, name, comment, lines, data):
        body = ["# " + c for c in comment.split("\n")] + lines + ["hex " + data.hex()]
        with open(os.path.join(self.out_dir, name + ".hex"), "w") as f:
            f.write("\n".join(body) + "\n")
        self.names.append(name)

    def endpoint(self, name, comment, data, canonical_record=None):
        record = parse_endpoint(data)
        lines = ["kind endpoint", "valid %d" % (record is not None)]
        if record is not None:
            canonical = canonical_record is not None and build_endpoint(canonical_record) == data
            lines.append("canonical %d" % canonical)
            lines += field_lines(ENDPOINT_FIELDS, record)
            comment += "\nfields: " + describe(record)
        else:
            lines.append("canonical 0")
        self.write(name, comment, lines, data)

    def accept(self, name, comment, data, canonical=False):
        record = parse_accept(data)
        lines = ["kind accept", "valid %d" % (record is not None)]
        lines.append("canonical %d" % (record is not None and canonical and build_accept(record) == data))
        if record is not None:
            lines += field_lines(ACCEPT_FIELDS, record)
        self.write(name, comment, lines, data)

    def list(self, name, comment, data, kind, canonical_records=None):
        ok, records, complete = parse_list(data)
        added, answer = import_list(data, kind)
        canonical = canonical_records is not None and build_list(canonical_records) == data
        lines = ["kind list", "valid %d" % ok, "canonical %d" % canonical]
        lines += ["record " + r.hex() for r in records]
        lines += ["complete %d" % complete, "import " + kind, "imported %d" % added,
                  "import_ok %d" % answer]
        self.write(name, comment, lines, data)


def generate(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for old in os.listdir(out_dir):
        if old.endswith(".hex"):
            os.remove(os.path.join(out_dir, old))
    with open(os.path.join(out_dir, "README.txt"), "w") as f:
        f.write("Written by ../endpoint_ref.py gen; do not edit by hand.\n" + __doc__)
    w = Writer(out_dir)

    basic = build_endpoint(BASIC)
    w.endpoint("ep_full_basic", "Endpoint blob, full form of the required vector (39 bytes).",
               basic, BASIC)
    short = build_endpoint(BASIC, short=True)
    w.endpoint("ep_short_form", "Endpoint blob ending right after the protocol's NUL: valid, "
               "no proxy settings.", short)
    w.endpoint("ep_short_plus_one", "Short form plus one byte (checksum recomputed): rejected.",
               with_checksum(short[4:] + b"\x00"))
    w.endpoint("ep_port_zero", "Full form with port 0: the endpoint reader rejects it.",
               build_endpoint(dict(BASIC, port=0)))
    flipped = bytearray(basic)
    flipped[0] ^= 0x01
    w.endpoint("ep_checksum_flipped", "Full basic form with one checksum bit flipped: rejected.",
               bytes(flipped))
    w.endpoint("ep_five_bytes", "Five bytes with a good checksum: too short.",
               with_checksum(b"\x00"))
    socks = {"host": "broker.example", "port": 443, "protocol": "Socks",
             "socks_host": "10.0.0.9", "socks_port": 1080, "socks_user": "alice",
             "socks_password": "s3cret", "socks_version": 5}
    w.endpoint("ep_socks5", "Full form through a SOCKS 5 proxy with user and password.",
               build_endpoint(socks), socks)
    http = {"host": "198.51.100.7", "port": 80, "protocol": "HttpTnl",
            "http_proxy": "proxy.lan", "http_proxy_port": 3128, "http_proxy_user": "bob",
            "http_proxy_password": "pw"}
    w.endpoint("ep_http_proxy", "Full form through an HTTP proxy.", build_endpoint(http), http)
    longest = {name: (chr(ord("a") + i) * 255 if kind == "text" else 0xFFFF if kind == "u16"
                      else 0xFF) for i, (name, kind) in enumerate(ENDPOINT_FIELDS)}
    w.endpoint("ep_longest_texts", "Every text 255 characters, every number at its maximum "
               "(27 + 8 x 255 bytes).", build_endpoint(longest), longest)
    w.endpoint("ep_trailing_bytes", "Full basic form plus three bytes after the last NUL: "
               "valid, the bytes are ignored.", with_checksum(basic[4:] + b"xyz"))
    w.endpoint("ep_cut_in_last_text", "Full socks form without its final NUL: rejected.",
               with_checksum(build_endpoint(socks)[4:-1]))
    w.endpoint("ep_cut_in_socks_group", "Blob ending inside the SOCKS group: rejected.",
               with_checksum(build_endpoint(socks)[4:20]))
    bad_host = bytearray(basic[4:])
    bad_host[10] = 0x41  # the host's NUL
    w.endpoint("ep_host_not_terminated", "Host text whose terminating byte is not 0: rejected.",
               with_checksum(bytes(bad_host)))
    w.endpoint("ep_host_length_past_end", "Host length 200 in a short blob: rejected.",
               with_checksum(b"\xc8abc\x00"))
    embedded = with_checksum(text_bytes(b"ab\x00cd") + struct.pack("<H", 7) + text_bytes("TCP"))
    w.endpoint("ep_embedded_nul", "Host characters 'ab', 0, 'cd': the host reads as 'ab'.",
               embedded)
    w.endpoint("ep_absent_texts", "Port 1 and every text absent: valid.",
               build_endpoint({"port": 1}), {"port": 1})

    rng = random.Random(20240611)
    for i in range(40):
        record = {}
        for name, kind in ENDPOINT_FIELDS:
            if kind == "text":
                if rng.random() < 0.3:
                    record[name] = ""
                else:
                    n = rng.choice([1, 3, 9, 40, rng.randint(1, 255)])
                    record[name] = "".join(chr(rng.randint(0x21, 0x7e)) for _ in range(n))
            elif kind == "u16":
                record[name] = rng.randint(1, 0xFFFF) if name == "port" else rng.choice(
                    [0, rng.randint(1, 0xFFFF)])
            else:
                record[name] = rng.choice([0, 4, 5])
        w.endpoint("ep_random_%02d" % i, "Random full-form record %d (seeded)." % i,
                   build_endpoint(record), record)

    listen = {"host": "0.0.0.0", "port": 5050, "protocol": "TCP"}
    w.accept("acc_basic", "Accept blob 0.0.0.0:5050 TCP.", build_accept(listen), True)
    w.accept("acc_port_zero", "Accept blob with port 0: the accept reader allows it.",
             build_accept(dict(listen, port=0)), True)
    w.accept("acc_from_endpoint_blob", "A full endpoint blob read as an accept blob: the "
             "bytes after the protocol are ignored.", build_endpoint(socks))
    flipped = bytearray(build_accept(listen))
    flipped[3] ^= 0x80
    w.accept("acc_checksum_flipped", "Accept blob with a checksum bit flipped: rejected.",
             bytes(flipped))
    w.accept("acc_cut_protocol", "Accept blob cut before the protocol's NUL: rejected.",
             with_checksum(build_accept(listen)[4:-1]))

    second = build_endpoint(socks)
    port0 = build_endpoint(dict(BASIC, port=0))
    w.list("list_one_record", "List blob with the required endpoint (51 bytes).",
           build_list([basic]), "connect", [basic])
    w.list("list_two_connect", "Two endpoint records.", build_list([basic, second]), "connect",
           [basic, second])
    w.list("list_twelve_bytes", "Exactly 12 bytes (checksum, count 1, one length): rejected.",
           with_checksum(struct.pack("<II", 1, 5)), "connect")
    w.list("list_count_zero", "Count 0 with a record behind it: rejected.",
           build_list([basic], count=0), "connect")
    flipped = bytearray(build_list([basic]))
    flipped[1] ^= 0x10
    w.list("list_checksum_flipped", "One-record list with a checksum bit flipped: rejected.",
           bytes(flipped), "connect")
    overrun = build_list([basic, second])[4:] + struct.pack("<I", 1000) + b"abc"
    overrun = with_checksum(struct.pack("<I", 3) + overrun[4:])
    w.list("list_length_overrun", "Three records, the third's length runs past the end: "
           "false, the first two stay.", overrun, "connect")
    w.list("list_invalid_record_skipped", "Valid, port-0 and valid records: the invalid one "
           "is skipped, two imported.", build_list([basic, port0, second]), "connect",
           [basic, port0, second])
    w.list("list_only_invalid", "One port-0 record: nothing imported, false.",
           build_list([port0]), "connect", [port0])
    accept_a = build_accept(listen)
    accept_b = build_accept({"host": "192.168.1.20", "port": 0, "protocol": "TCP"})
    w.list("list_accept", "Two accept records imported as accept entries.",
           build_list([accept_a, accept_b]), "accept", [accept_a, accept_b])
    zero_len = with_checksum(struct.pack("<II", 2, len(basic)) + basic + struct.pack("<I", 0)
                             + b"\x00")
    w.list("list_zero_length_record", "Second record length 0: false, the first stays.",
           zero_len, "connect")
    bare_len = with_checksum(struct.pack("<II", 2, len(basic)) + basic + struct.pack("<I", 1))
    w.list("list_length_at_end", "Second record length as the last four bytes: false, "
           "the first stays.", bare_len, "connect")
    w.list("list_trailing_bytes", "One record and two bytes after it: ignored.",
           with_checksum(build_list([basic])[4:] + b"\x01\x02"), "connect")
    w.list("list_huge_count", "Count 0xFFFFFFFF with one record: the walk stops at the end.",
           build_list([basic], count=0xFFFFFFFF), "connect")
    w.list("list_accept_records_as_connect", "Accept blobs imported as connect entries: an "
           "accept blob is an endpoint blob in the short form; the port-0 one is skipped.", build_list([accept_a, accept_b]), "connect",
           [accept_a, accept_b])
    return w.names


def main(argv):
    self_check()
    if len(argv) >= 2 and argv[1] == "check":
        print("ok")
        return 0
    if len(argv) >= 2 and argv[1] == "gen":
        out_dir = argv[2] if len(argv) > 2 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "endpoint")
        names = generate(out_dir)
        print("%d vectors in %s" % (len(names), out_dir))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
