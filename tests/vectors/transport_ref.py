#!/usr/bin/env python3
"""Reference of the transport envelope: the self-checking header, the body checksum and the
read link's check of the fixed part.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++
tests (the envelope codec and the test broker) read the vectors this script writes and
compare byte for byte in both directions (build the bytes from the fields and compare;
parse the bytes and compare the fields). Standard library only; message bodies come from
container_ref.py and the handshake bytes of the hello replies from net_ref.py.

Envelope (integers little-endian):
    0       flags: bit 7 always 1 | bit 6 request | bit 5 returned | bits 0-4 version (1)
    1       header checksum
    2..3    H = header length = offset of the body = 26 + the five string lengths
    4       body checksum
    5..7    body length - 1 (24 bits: the body is 1 .. 16777216 bytes)
    8..11   message id (never 0; 0xFFFFFFFF on the transport's control messages)
    12..15  time-to-live in ms (lowered by every transport that queues the envelope)
    16..H-1 five counted strings [L][L characters][0]: source endpoint (never empty),
            source service, tag, destination endpoint, destination service
    H..     body: a message container's wire form
    header checksum: c = ((byte 0 with bit 5 cleared) - 84) mod 256; for i = 2 .. H - 1:
            c = (c + (0 if 12 <= i < 16 else byte[i]) + i) mod 256. Byte 1 is not covered,
            byte 4 is; the returned bit and the time-to-live are not, so a return or the
            ageing keeps it valid.
    body checksum: c = 238; for i = H, H + 16, H + 32, ... while i < body length (the body
            length, not H + body length): c = (c + byte[i] + i) mod 256. A body no longer
            than the header leaves 238.
    sealing: the body checksum first, then the header checksum (which covers it).
    A reader takes an envelope when bit 7 is set, the version bits are not 0, H >= 16,
    the id is not 0, both checksums match, each string's 0 byte lies before H and is the
    only 0 byte of the string (as a writer refuses one inside), and the buffer holds
    exactly H + body length bytes.
    Read link: the first 16 bytes are checked before anything is allocated: bit 7 set,
    version bits not 0, 21 < H <= 1301 (26 + 5 x 255, the most the format can give).

Hello replies of the test broker: "_KX_TRANSPORT_" handshakes (see net_ref.py) whose body
is [replier's role = 1 - hello direction] [result] [u16 interval ms] [u8 count]; the
header version is the one the broker answers with (at 3 and below byte 1 is a success
flag).

Vector files (tests/vectors/transport/<name>.hex), one "key value" per line, "#" lines are
comments:
    kind          envelope | transport_reply
    valid         1 when a reader takes the bytes
  envelope:
    fixed_part_ok 1 when the read link's check of the first 16 bytes passes
    (for valid ones, also:)
    flags         byte 0 in hex
    request       1 when bit 6 is set
    returned      1 when bit 5 is set
    envelope_kind 1 request, 2 reply, 3 returned (checked first)
    header_cs     header checksum, decimal
    header_len    H
    body_cs       body checksum, decimal
    body_len      body length
    id            message id, decimal
    ttl           time-to-live in ms, decimal
    src src_service tag dst dst_service   hex of the five strings (empty: nothing after
                  the key)
    body          hex of the body
    method        the body's "Method" string (hex), when it is a container with one
    (for refused ones:) reason   what a reader must refuse it for
  transport_reply:
    version role result interval_ms count   as in tests/vectors/net
  both:
    hex           the whole buffer

Commands:
    gen [DIR]   write the vectors (default: transport/ beside this script)
    check       run the self-checks and compare the written vectors with what gen writes
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import container_ref  # noqa: E402
import net_ref  # noqa: E402
from container_ref import Entry  # noqa: E402

FIXED_PART = 16
MIN_HEADER = 26
MAX_STRING = 255
MAX_HEADER = MIN_HEADER + 5 * MAX_STRING  # 1301
MAX_BODY = 16 * 1024 * 1024
CONTROL_ID = 0xFFFFFFFF

FLAG_ALWAYS = 0x80
FLAG_REQUEST = 0x40
FLAG_RETURNED = 0x20
VERSION = 1


def header_checksum(buf, header_len):
    c = ((buf[0] & ~FLAG_RETURNED) - 84) & 0xFF
    for i in range(2, header_len):
        c = (c + (0 if 12 <= i < 16 else buf[i]) + i) & 0xFF
    return c


def body_checksum(buf, header_len, body_len):
    c = 238
    i = header_len
    while i < body_len:
        c = (c + buf[i] + i) & 0xFF
        i += 16
    return c


def seal(buf):
    """Body checksum first, then the header checksum, from the fields the buffer holds."""
    header_len = buf[2] | (buf[3] << 8)
    body_len = (buf[5] | (buf[6] << 8) | (buf[7] << 16)) + 1
    buf[4] = body_checksum(buf, header_len, body_len)
    buf[1] = header_checksum(buf, header_len)


def counted(text):
    assert len(text) <= MAX_STRING and b"\0" not in text
    return bytes([len(text)]) + text + b"\0"


def envelope(src, src_service, tag, dst, dst_service, msg_id, ttl, body, request=True,
             returned=False, flags=None):
    """A sealed envelope. Unlike the engine's builder it keeps an empty destination as it is
    (hand-made buffers need that)."""
    assert 1 <= len(body) <= MAX_BODY
    strings = b"".join(counted(s) for s in (src, src_service, tag, dst, dst_service))
    header_len = FIXED_PART + len(strings)
    if flags is None:
        flags = FLAG_ALWAYS | VERSION | (FLAG_REQUEST if request else 0)
    buf = bytearray([flags, 0]) + struct.pack("<H", header_len) + bytes([0])
    buf += struct.pack("<I", len(body) - 1)[:3]
    buf += struct.pack("<II", msg_id, ttl) + strings + body
    # Seal with the returned bit clear, then set it: the checksums must not depend on it.
    keep = buf[0]
    buf[0] &= ~FLAG_RETURNED
    seal(buf)
    buf[0] = keep | (FLAG_RETURNED if returned else 0)
    return bytes(buf)


def fixed_part_ok(data):
    if len(data) < FIXED_PART:
        return False
    header_len = data[2] | (data[3] << 8)
    return bool(data[0] & FLAG_ALWAYS) and (data[0] & 0x1F) != 0 and \
        21 < header_len <= MAX_HEADER


def parse(data):
    """The fields of an envelope a reader takes, or (None, reason)."""
    if len(data) < FIXED_PART:
        return None, "shorter than the fixed part"
    flags = data[0]
    if not flags & FLAG_ALWAYS:
        return None, "bit 7 clear"
    if flags & 0x1F == 0:
        return None, "version 0"
    header_len = data[2] | (data[3] << 8)
    if header_len < FIXED_PART:
        return None, "header length below 16"
    body_len = (data[5] | (data[6] << 8) | (data[7] << 16)) + 1
    if header_len > len(data):
        return None, "header length past the buffer"
    if header_len + body_len != len(data):
        return None, "buffer is not header + body"
    msg_id, ttl = struct.unpack("<II", data[8:16])
    if msg_id == 0:
        return None, "message id 0"
    if header_checksum(data, header_len) != data[1]:
        return None, "header checksum"
    if body_checksum(data, header_len, body_len) != data[4]:
        return None, "body checksum"
    strings = []
    pos = FIXED_PART
    for _ in range(5):
        if pos >= header_len:
            return None, "string starts at or past H"
        n = data[pos]
        if pos + 1 + n >= header_len:
            return None, "string runs to or past H"
        text = data[pos + 1:pos + 1 + n]
        if data[pos + 1 + n] != 0:
            return None, "string without its 0 byte"
        if b"\0" in text:
            return None, "a 0 byte inside a string"
        strings.append(bytes(text))
        pos += n + 2
    fields = {
        "flags": flags, "header_cs": data[1], "header_len": header_len, "body_cs": data[4],
        "body_len": body_len, "id": msg_id, "ttl": ttl, "strings": strings,
        "body": bytes(data[header_len:]),
    }
    return fields, None


def kind_of(flags):
    if flags & FLAG_RETURNED:
        return 3
    return 1 if flags & FLAG_REQUEST else 2


def container(*entries):
    return container_ref.serialize(list(entries))


def method_of(body):
    try:
        entries = container_ref.deserialize(body)
    except container_ref.WireError:
        return None
    for e in entries:
        if e.kind == "string" and e.name.lower() == b"method":
            return e.value
    return None


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


CLIENT = b"(**):123456789"
BROKER = b"ABCD:1"

KEEP_ALIVE_BODY = container(Entry("int", b"Version", 1), Entry("int", b"Type", 1))
LOG_REQUEST_BODY = container(Entry("int", b"Version", 1), Entry("int", b"Type", 2))
LOGIN_STATUS_BODY = container(Entry("string", b"Method", b"CheckUserLoginStatus"))
PING_BODY = container(Entry("string", b"Method", b"Ping"))

# The examples the format was agreed with, worked out by hand from the formulas.
AGREED = {
    "keepalive_body": h("19 00 00 00 08 78 79 ff 21 64 0c fb 9c 98 14 d4 79 e3 01 90 3c d8 33"
                        " aa ba 6b f4 00"),
    "keepalive_header": h("c1 ef 2e 00 ee 1b 00 00 ff ff ff ff 88 13 00 00 0e 28 2a 2a 29 3a"
                          " 31 32 33 34 35 36 37 38 39 00 00 00 00 00 06 41 42 43 44 3a 31 00"
                          " 00 00"),
    "broker_keepalive_v2": h("c1 d4 2e 00 ee 00 00 00 ff ff ff ff 88 13 00 00 06 41 42 43 44"
                             " 3a 31 00 00 00 00 00 0e 28 2a 2a 29 3a 31 32 33 34 35 36 37 38"
                             " 39 00 00 00 00"),
    "minimal": h("c1 17 1b 00 ee 00 00 00 01 00 00 00 20 4e 00 00 01 41 00 00 00 00 00 00 00"
                 " 00 00 5a"),
    "login_body": h("22 00 00 00 07 71 46 d4 b2 b3 2d 5e bf d0 88 e9 fc c1 5f 8c b2 6b 4e 77"
                    " 8f 4d 03 94 50 aa 6e bf 1a 41 80 c1 72 b0 42 b5 00"),
    "login_header": h("c1 dc 3a 00 ee 28 00 00 02 00 00 00 20 4e 00 00 0e 28 2a 2a 29 3a 31"
                      " 32 33 34 35 36 37 38 39 00 05 4c 4f 47 49 4e 00 02 31 35 00 06 41 42"
                      " 43 44 3a 31 00 05 4c 4f 47 49 4e 00"),
}


def keepalive():
    return envelope(CLIENT, b"", b"", BROKER, b"", CONTROL_ID, 5000, KEEP_ALIVE_BODY)


def broker_keepalive_v2():
    return envelope(BROKER, b"", b"", CLIENT, b"", CONTROL_ID, 5000, b"\0")


def broker_keepalive_v3():
    return envelope(BROKER, b"", b"", CLIENT, b"", CONTROL_ID, 5000, KEEP_ALIVE_BODY)


def minimal(returned=False, ttl=20000):
    return envelope(b"A", b"", b"", b"", b"", 1, ttl, b"\x5a", returned=returned)


def sampling():
    return envelope(b"A", b"", b"", b"A", b"", 1, 20000, bytes(range(100)))


def login_status():
    return envelope(CLIENT, b"LOGIN", b"15", BROKER, b"LOGIN", 2, 20000, LOGIN_STATUS_BODY)


def self_check():
    assert KEEP_ALIVE_BODY == AGREED["keepalive_body"], KEEP_ALIVE_BODY.hex()
    ka = keepalive()
    assert len(ka) == 74 and ka == AGREED["keepalive_header"] + KEEP_ALIVE_BODY, ka.hex()
    assert ka[4] == 238  # the body (28 bytes) is shorter than H (46)
    assert broker_keepalive_v2() == AGREED["broker_keepalive_v2"]
    m = minimal()
    assert m == AGREED["minimal"] and (m[2] | m[3] << 8) == 27 and m[4] == 238
    # Returned bit and time-to-live leave both checksums as they were.
    r = minimal(returned=True, ttl=123)
    assert r[1] == m[1] and r[4] == m[4] and parse(r)[0] is not None
    flipped = bytearray(m)
    flipped[8] ^= 0x04
    assert parse(bytes(flipped)) == (None, "header checksum")
    s = sampling()
    assert (s[2] | s[3] << 8) == 28 and s[4] == 186
    assert s[4] == (238 + sum(s[i] + i for i in (28, 44, 60, 76, 92))) & 0xFF
    assert LOGIN_STATUS_BODY == AGREED["login_body"], LOGIN_STATUS_BODY.hex()
    login = login_status()
    assert login == AGREED["login_header"] + AGREED["login_body"], login.hex()
    # Whatever the body byte, a 1-byte body under a 27-byte header checks as 238.
    for b in (0, 0x5A, 0xFF):
        one = envelope(b"A", b"", b"", b"", b"", 1, 1, bytes([b]))
        assert one[4] == 238
    for agreed in (ka, broker_keepalive_v2(), m, s, login):
        assert parse(agreed)[0] is not None and fixed_part_ok(agreed)


def refused_forms():
    """(name, comment, bytes, reason): each fails exactly the check it names."""
    base = login_status()
    forms = []

    out = bytearray(base)
    out[0] &= ~FLAG_ALWAYS
    seal(out)
    forms.append(("refused_bit7_clear", "bit 7 clear, checksums right", bytes(out),
                  "bit 7 clear"))

    out = bytearray(base)
    out[0] &= ~0x1F
    seal(out)
    forms.append(("refused_version_0", "version bits 0, checksums right", bytes(out),
                  "version 0"))

    out = bytearray(base)
    out[2:4] = struct.pack("<H", 15)
    forms.append(("refused_header_len_15", "H = 15", bytes(out), "header length below 16"))

    out = bytearray(base)
    out[2:4] = struct.pack("<H", 21)
    seal(out)
    forms.append(("refused_header_len_21", "H = 21, which the read link refuses at once",
                  bytes(out), "buffer is not header + body"))

    out = bytearray(base)
    out[2:4] = struct.pack("<H", MAX_HEADER + 1)
    forms.append(("refused_header_len_1302", "H = 1302, more than five strings can give",
                  bytes(out), "header length past the buffer"))

    forms.append(("refused_header_len_past_buffer", "cut one byte before H",
                  base[:(base[2] | base[3] << 8) - 1], "header length past the buffer"))

    forms.append(("refused_truncated_body", "one body byte missing", base[:-1],
                  "buffer is not header + body"))

    out = bytearray(base)
    out[8:12] = b"\0\0\0\0"
    seal(out)
    forms.append(("refused_id_0", "message id 0, checksums right", bytes(out), "message id 0"))

    out = bytearray(base)
    out[1] ^= 0x01
    forms.append(("refused_header_checksum", "header checksum off by one", bytes(out),
                  "header checksum"))

    # The body is longer than H so that the body checksum samples something.
    long_one = long_body()
    out = bytearray(long_one)
    out[4] ^= 0x01
    out[1] = header_checksum(out, out[2] | out[3] << 8)
    forms.append(("refused_body_checksum", "body checksum off by one, header checksum right",
                  bytes(out),
                  "body checksum"))
    out = bytearray(long_one)
    out[(out[2] | out[3] << 8) + 16] ^= 0xFF  # a sampled body byte
    forms.append(("refused_body_byte", "a sampled body byte changed", bytes(out),
                  "body checksum"))

    # The fifth string's 0 byte at offset H: H one short, the 0 byte becomes body byte 0.
    header_len = base[2] | base[3] << 8
    body = b"\0" + base[header_len:]
    out = bytearray(base[:header_len - 1]) + body
    out[2:4] = struct.pack("<H", header_len - 1)
    out[5:8] = struct.pack("<I", len(body) - 1)[:3]
    seal(out)
    forms.append(("refused_fifth_nul_at_h", "the fifth string's 0 byte lies at offset H",
                  bytes(out), "string runs to or past H"))

    # The fourth string's length byte claims more than the header holds.
    out = bytearray(base)
    pos = FIXED_PART
    for _ in range(3):
        pos += out[pos] + 2
    out[pos] = 200
    seal(out)
    forms.append(("refused_string_past_h", "a string length running past H", bytes(out),
                  "string runs to or past H"))

    # A 0 byte inside the source service, its count and terminator as they were: "LO\0IN".
    out = bytearray(base)
    pos = FIXED_PART
    pos += out[pos] + 2
    assert bytes(out[pos + 1:pos + 1 + out[pos]]) == b"LOGIN"
    out[pos + 3] = 0
    seal(out)
    forms.append(("refused_nul_in_string", "a 0 byte inside a counted string (LO 00 IN)",
                  bytes(out), "a 0 byte inside a string"))

    return forms


def long_body():
    """A body of 600 bytes under a real header: about 36 sampled offsets."""
    body = container(Entry("string", b"Method", b"Echo"),
                     Entry("binary", b"Data", bytes((i * 37 + 11) & 0xFF for i in range(560))))
    return envelope(CLIENT, b"CHAT", b"", BROKER, b"CHAT", 0x01020304, 20000, body)


class Writer:
    def __init__(self):
        self.files = {}

    def envelope(self, name, comment, data, reason=None):
        fields, why = parse(data)
        assert (fields is None) == (reason is not None), (name, why)
        if reason is not None:
            assert why == reason, (name, why, reason)
        lines = ["# " + comment, "kind envelope", "valid " + ("0" if fields is None else "1"),
                 "fixed_part_ok " + ("1" if fixed_part_ok(data) else "0")]
        if fields is None:
            lines.append("reason " + reason)
        else:
            flags = fields["flags"]
            lines += ["flags %02x" % flags,
                      "request %d" % (1 if flags & FLAG_REQUEST else 0),
                      "returned %d" % (1 if flags & FLAG_RETURNED else 0),
                      "envelope_kind %d" % kind_of(flags),
                      "header_cs %d" % fields["header_cs"],
                      "header_len %d" % fields["header_len"],
                      "body_cs %d" % fields["body_cs"],
                      "body_len %d" % fields["body_len"],
                      "id %d" % fields["id"],
                      "ttl %d" % fields["ttl"]]
            for key, value in zip(("src", "src_service", "tag", "dst", "dst_service"),
                                  fields["strings"]):
                lines.append("%s %s" % (key, value.hex()))
            lines.append("body " + fields["body"].hex())
            method = method_of(fields["body"])
            if method is not None:
                lines.append("method " + method.hex())
        lines.append("hex " + data.hex())
        self.files[name + ".hex"] = "\n".join(lines) + "\n"

    def reply(self, name, comment, version, role, result, interval_ms, count):
        data = net_ref.handshake(net_ref.TRANSPORT, version,
                                 net_ref.transport_reply_body(role, result, interval_ms, count))
        assert net_ref.unpack(data) is not None
        lines = ["# " + comment, "kind transport_reply", "valid 1", "version %d" % version,
                 "role %d" % role, "result %d" % result, "interval_ms %d" % interval_ms,
                 "count %d" % count, "hex " + data.hex()]
        self.files[name + ".hex"] = "\n".join(lines) + "\n"


def vectors():
    self_check()
    w = Writer()
    w.envelope("keepalive_v3", "keep-alive of an idle write link to a version-3 peer, "
               "(**):123456789 -> ABCD:1", keepalive())
    w.envelope("broker_keepalive_v2", "the broker's keep-alive on a version-2 link, one 0 byte",
               broker_keepalive_v2())
    w.envelope("broker_keepalive_v3", "the broker's keep-alive on a version-3 link, "
               "{Version 1, Type 1}", broker_keepalive_v3())
    w.envelope("minimal", "strings A and four empty ones, H = 27, body 5a", minimal())
    w.envelope("minimal_returned_ttl123", "the minimal envelope returned with time-to-live 123:"
               " both checksums unchanged", minimal(returned=True, ttl=123))
    flipped = bytearray(minimal())
    flipped[8] ^= 0x04
    w.envelope("minimal_id_flipped", "the minimal envelope with one message id bit flipped",
               bytes(flipped), "header checksum")
    w.envelope("body_sampling", "body bytes 0..99 under H = 28: offsets 28, 44, 60, 76, 92 "
               "sampled, body checksum 186", sampling())
    w.envelope("login_check_status", "LOGIN CheckUserLoginStatus request, id 2, tag 15",
               login_status())
    w.envelope("login_check_status_returned", "the same request returned by a transport",
               envelope(CLIENT, b"LOGIN", b"15", BROKER, b"LOGIN", 2, 20000, LOGIN_STATUS_BODY,
                        returned=True))
    w.envelope("ping_request", "PING Ping request, id 7, (**):123456789 -> ABCD:1",
               envelope(CLIENT, b"PING", b"", BROKER, b"PING", 7, 20000, PING_BODY))
    w.envelope("ping_reply", "the broker's answer to ping_request: a reply with the same id "
               "and Method Ping, ABCD:1 PING -> (**):123456789 PING, 20000 ms",
               envelope(BROKER, b"PING", b"", CLIENT, b"PING", 7, 20000, PING_BODY,
                        request=False))
    w.envelope("log_request", "the broker asks for the transport log: control message Type 2, "
               "time-to-live 25000", envelope(BROKER, b"", b"", CLIENT, b"", CONTROL_ID, 25000,
                                              LOG_REQUEST_BODY))
    long_name = bytes(0x41 + (i % 26) for i in range(MAX_STRING))
    w.envelope("string_255", "a destination service of 255 characters",
               envelope(CLIENT, b"CHAT", b"", BROKER, long_name, 3, 20000, PING_BODY))
    all_long = envelope(long_name, long_name, long_name, long_name, long_name, 4, 1,
                        bytes(range(256)) * 6)
    assert (all_long[2] | all_long[3] << 8) == MAX_HEADER
    w.envelope("header_len_1301", "five strings of 255 characters: the largest H, 1301",
               all_long)
    w.envelope("long_body", "a 600-byte body under a real header: many sampled offsets",
               long_body())
    for name, comment, data, reason in refused_forms():
        w.envelope(name, comment, data, reason)

    w.reply("reply_v2_200x3", "broker reply of version 2, role 0, success flag 1, 200 ms x 3", 2,
            0, 1, 200, 3)
    w.reply("reply_v3_flag1", "broker reply of version 3, role 0, success flag 1", 3, 0, 1,
            2500, 4)
    w.reply("reply_v1_role1", "broker reply of version 1, role 1, flag 1, 0 ms x 0", 1, 1, 1,
            0, 0)
    w.files["README.txt"] = "Written by ../transport_ref.py gen; do not edit by hand.\n" + \
        __doc__
    return w.files


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    default_dir = os.path.join(here, "transport")
    if len(argv) >= 2 and argv[1] == "check":
        files = vectors()
        stale = []
        for name, text in sorted(files.items()):
            path = os.path.join(default_dir, name)
            try:
                with open(path) as f:
                    if f.read() != text:
                        stale.append(name)
            except OSError:
                stale.append(name)
        if stale:
            sys.stderr.write("out of date: %s\n" % " ".join(stale))
            return 1
        print("ok: %d files" % len(files))
        return 0
    if len(argv) >= 2 and argv[1] == "gen":
        out = argv[2] if len(argv) >= 3 else default_dir
        os.makedirs(out, exist_ok=True)
        files = vectors()
        for name, text in sorted(files.items()):
            with open(os.path.join(out, name), "w") as f:
                f.write(text)
        print("wrote %d files to %s" % (len(files), out))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
