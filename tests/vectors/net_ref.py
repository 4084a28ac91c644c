#!/usr/bin/env python3
"""Reference of the connection handshake header and the hello bodies that travel in it.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++
tests read the vectors this script writes and compare byte for byte in both directions
(build the bytes from the fields and compare; parse the bytes and compare the fields).
Standard library only.

Forms (integers little-endian):
    handshake:   16 bytes name (ASCII, at most 15 characters, padded with 0 bytes),
                 u32 word: bits 0-4 version, bits 5-12 header checksum,
                           bits 13-18 body checksum, bits 19-31 body length - 1,
                 then the body, 1 .. 8192 bytes.
    body checksum (6 bits): c = 202; for i = 20, 23, 26, ... while i < 20 + length
                 (i counted from the start of the header): c = (c + byte[i] - i) mod 256;
                 the result is c mod 64.
    header checksum (8 bits): (172 + version + body checksum + (length - 1)
                 + the sum of the 16 name bytes) mod 256.
    A header is sealed body checksum first, since the header checksum covers it.
    ping hello:  "_KX_PING_" version 1, body [L][name][0].
    transport hello: "_KX_TRANSPORT_" version 4, body [direction 0|1]
                 [L1][own endpoint][0] [L2][credential][0] [L3][target endpoint][0] [0]
                 (L1 + L2 + L3 + 8 bytes).
    transport reply: "_KX_TRANSPORT_" version 4, body [role = 1 - hello direction]
                 [result: 0 ok, 4 try again, other refused] [u16 keep-alive interval ms]
                 [u8 keep-alive count] (5 bytes).
    bandwidth hello: "BANDWIDTH_TEST" version 1, body [direction] [u32 duration ms]
                 [u32 packet bytes] [u32 interval ms] [L][server endpoint][0].
    bandwidth reply: "BANDWIDTH_TEST" version 1, body [result].
    stream hello: "_KX_STREAMS_" version 1, body [kind: 0 from a sending channel,
                 1 from a receiving one] [L1][conference][0] [L2][own user][0]
                 [L3][other user][0] [L4][own endpoint][0] (L4 1..255) [track count]
                 [32-byte bitmap: track t is bit t % 8 of byte t // 8] unless the count is
                 255 (all tracks); the body is exactly L1 + L2 + L3 + L4 + 10 bytes, + 32
                 with the bitmap. A reader ignores bit 0 of the bitmap and does not compare
                 the count with it.
    stream reply: "_KX_STREAMS_" version 1, body [1 accepted] [track count] [bitmap unless
                 the count is 255]; a reader needs a version above 0, bit 0 of byte 0 and
                 at least 34 bytes when the count is not 255 (2 when it is).

Vector files (tests/vectors/net/<name>.hex), one "key value" per line, "#" lines are
comments:
    kind         handshake | ping_hello | transport_hello | transport_reply |
                 bandwidth_hello | bandwidth_reply | stream_hello | stream_reply
    valid        1 when a reader accepts the header and body
    name         hex of the name characters (up to the first 0 byte)
    version      header version
    header_cs    header checksum, decimal
    body_cs      body checksum, decimal
    body         hex of the body
    ping_hello:      endpoint (hex)
    transport_hello: direction, own (hex), credential (hex), target (hex)
    transport_reply: role, result, interval_ms, count
    bandwidth_hello: direction, duration_ms, packet_bytes, interval_ms, server (hex)
    bandwidth_reply: result
    stream_hello:    accepted (1 when the stream reader takes the body), hello_kind,
                     conference, own, other, endpoint (hex), count, tracks
    stream_reply:    accepted, count, tracks
                 tracks: the tracks a reader finds, comma-separated ("-" for none)
    hex          the whole handshake (header and body)

Commands:
    gen [DIR]   write the vectors (default: net/ beside this script)
    check       run the self-checks only
"""

import os
import struct
import sys

NAME_BYTES = 16
HEADER_BYTES = 20
MAX_BODY = 8192

TRANSPORT = b"_KX_TRANSPORT_"
PING = b"_KX_PING_"
BANDWIDTH = b"BANDWIDTH_TEST"
STREAMS = b"_KX_STREAMS_"
BITMAP_BYTES = 32
ALL_TRACKS = 255


def body_checksum(body):
    c = 202
    for k in range(0, len(body), 3):
        i = HEADER_BYTES + k
        c = (c + body[k] - i) % 256
    return c % 64


def header_checksum(name16, version, body_cs, length):
    return (172 + version + body_cs + (length - 1) + sum(name16)) % 256


def padded_name(name):
    assert len(name) <= NAME_BYTES
    return name + b"\0" * (NAME_BYTES - len(name))


def handshake(name, version, body, name16=None):
    """The sealed header followed by the body. name16 overrides the 16 name bytes."""
    assert 1 <= len(body) <= MAX_BODY and 0 <= version < 32
    raw_name = name16 if name16 is not None else padded_name(name)
    if name16 is None:
        assert len(name) <= NAME_BYTES - 1
    bcs = body_checksum(body)
    hcs = header_checksum(raw_name, version, bcs, len(body))
    word = version | (hcs << 5) | (bcs << 13) | ((len(body) - 1) << 19)
    return raw_name + struct.pack("<I", word) + bytes(body)


def unpack(data):
    """(name, version, header_cs, body_cs, body) or None when a reader refuses it."""
    if len(data) < HEADER_BYTES:
        return None
    raw_name = data[:NAME_BYTES]
    (word,) = struct.unpack("<I", data[NAME_BYTES:HEADER_BYTES])
    version = word & 0x1F
    hcs = (word >> 5) & 0xFF
    bcs = (word >> 13) & 0x3F
    length = (word >> 19) + 1
    if header_checksum(raw_name, version, bcs, length) != hcs:
        return None
    if b"\0" not in raw_name or raw_name[0] == 0:
        return None
    body = data[HEADER_BYTES:]
    if len(body) != length or body_checksum(body) != bcs:
        return None
    return raw_name.split(b"\0", 1)[0], version, hcs, bcs, body


def counted(text):
    assert len(text) <= 255 and b"\0" not in text
    return bytes([len(text)]) + text + b"\0"


def ping_body(endpoint):
    return counted(endpoint)


def transport_hello_body(direction, own, credential, target):
    return bytes([direction]) + counted(own) + counted(credential) + counted(target) + b"\0"


def transport_reply_body(role, result, interval_ms, count):
    return bytes([role, result]) + struct.pack("<H", interval_ms) + bytes([count])


def bandwidth_hello_body(direction, duration_ms, packet_bytes, interval_ms, server):
    return bytes([direction]) + struct.pack("<III", duration_ms, packet_bytes,
                                             interval_ms) + counted(server)


def bitmap(tracks):
    bits = bytearray(BITMAP_BYTES)
    for t in tracks:
        bits[t // 8] |= 1 << (t % 8)
    return bytes(bits)


def packed_tracks(tracks):
    """tracks: a set of 1..255, or "all"."""
    if tracks == "all" or len(tracks) == ALL_TRACKS:
        return bytes([ALL_TRACKS])
    assert 0 not in tracks
    return bytes([len(tracks)]) + bitmap(tracks)


def stream_hello_body(kind, conference, own, other, endpoint, tracks):
    return (bytes([kind]) + counted(conference) + counted(own) + counted(other) +
            counted(endpoint) + packed_tracks(tracks))


def stream_reply_body(tracks, accepted=True):
    return bytes([1 if accepted else 0]) + packed_tracks(tracks)


def read_counted(body, pos):
    """(text, next position) or None."""
    if pos >= len(body):
        return None
    n = body[pos]
    if pos + n + 2 > len(body):
        return None
    text = body[pos + 1:pos + 1 + n]
    if 0 in text or body[pos + 1 + n] != 0:
        return None
    return text, pos + n + 2


def tracks_of_bitmap(bits):
    return [t for t in range(1, 256) if bits[t // 8] >> (t % 8) & 1]


def read_stream_hello(body):
    """(kind, conference, own, other, endpoint, count, tracks) or None."""
    if not body or body[0] > 1:
        return None
    texts = []
    pos = 1
    for _ in range(4):
        got = read_counted(body, pos)
        if got is None:
            return None
        texts.append(got[0])
        pos = got[1]
    if len(texts[3]) == 0 or pos >= len(body):
        return None
    count = body[pos]
    rest = body[pos + 1:]
    if count == ALL_TRACKS:
        if rest:
            return None
        tracks = list(range(1, 256))
    else:
        if len(rest) != BITMAP_BYTES:
            return None
        tracks = tracks_of_bitmap(rest)
    return (body[0], texts[0], texts[1], texts[2], texts[3], count, tracks)


def read_stream_reply(body, version):
    """(count, tracks) or None."""
    if version == 0 or len(body) < 2 or not body[0] & 1:
        return None
    if body[1] == ALL_TRACKS:
        return body[1], list(range(1, 256))
    if len(body) < 2 + BITMAP_BYTES:
        return None
    return body[1], tracks_of_bitmap(body[2:2 + BITMAP_BYTES])


def track_text(tracks):
    return ",".join(str(t) for t in tracks) if tracks else "-"


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


# The hand-checked examples the format was agreed with.
AGREED = {
    "ping": h("5f 4b 58 5f 50 49 4e 47 5f 00 00 00 00 00 00 00 e1 b4 38 00 06 41 42 43 44 3a"
              " 37 00"),
    "hello": h("5f 4b 58 5f 54 52 41 4e 53 50 4f 52 54 5f 00 00 44 f2 f2 01 01 0e 28 2a 2a 29"
               " 3a 31 32 33 34 35 36 37 38 39 00 23 30 31 32 33 34 35 36 37 38 39 41 42 43 44"
               " 45 46 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 6b 65 79 00 06 41 42 43"
               " 44 3a 31 00 00"),
    "reply0": h("5f 4b 58 5f 54 52 41 4e 53 50 4f 52 54 5f 00 00 24 0d 25 00 00 00 c4 09 04"),
    "reply1_tail": h("5f 00 00 44 2d 25 00 01 00 c4 09 04"),
    "bw_hello": h("42 41 4e 44 57 49 44 54 48 5f 54 45 53 54 00 00 e1 5e a0 00 01 40 1f 00 00"
                  " 00 05 00 00 01 00 00 00 06 41 42 43 44 3a 31 00"),
    "bw_reply": h("42 41 4e 44 57 49 44 54 48 5f 54 45 53 54 00 00 e1 c2 06 00 00"),
    "stream_hello": h("5f 4b 58 5f 53 54 52 45 41 4d 53 5f 00 00 00 00 c1 c0 e7 01"
                      " 00 05 63 6f 6e 66 31 00 05 61 6c 69 63 65 00 03 62 6f 62 00"
                      " 06 41 42 43 44 3a 37 00 03 06" + " 00" * 30 + " 80"),
    "stream_reply_tail": h("5f 00 00 00 00 41 b8 0a 01 01 03 06" + " 00" * 30 + " 80"),
    "stream_reply_all_tail": h("00 00 00 00 81 f8 0e 00 01 ff"),
}

OWN = b"(**):123456789"
CREDENTIAL = b"0123456789ABCDEF0123456789ABCDEF" + b"key"
BROKER = b"ABCD:1"


def self_check():
    ping = handshake(PING, 1, ping_body(b"ABCD:7"))
    assert ping == AGREED["ping"], ping.hex()
    assert unpack(ping)[2:4] == (167, 5)
    hello = handshake(TRANSPORT, 4, transport_hello_body(1, OWN, CREDENTIAL, BROKER))
    assert hello == AGREED["hello"], hello.hex()
    reply0 = handshake(TRANSPORT, 4, transport_reply_body(0, 0, 2500, 4))
    assert reply0 == AGREED["reply0"], reply0.hex()
    retry = handshake(TRANSPORT, 4, transport_reply_body(0, 4, 2500, 4))
    assert retry[16:20] == reply0[16:20], retry.hex()
    reply1 = handshake(TRANSPORT, 4, transport_reply_body(1, 0, 2500, 4))
    assert reply1.endswith(AGREED["reply1_tail"]), reply1.hex()
    bw = handshake(BANDWIDTH, 1, bandwidth_hello_body(1, 8000, 1280, 1, BROKER))
    assert bw == AGREED["bw_hello"], bw.hex()
    assert handshake(BANDWIDTH, 1, b"\0") == AGREED["bw_reply"]
    # Length field 0 is one byte; the largest field is 8192 bytes.
    assert (struct.unpack("<I", handshake(PING, 1, b"x")[16:20])[0] >> 19) == 0
    assert (struct.unpack("<I", handshake(PING, 1, b"x" * MAX_BODY)[16:20])[0] >> 19) == 8191
    # Only every third body byte counts.
    assert body_checksum(bytes([1, 2, 3, 4])) != body_checksum(bytes([1, 2, 3, 5]))
    assert body_checksum(bytes([1, 2, 3, 4])) == body_checksum(bytes([1, 9, 9, 4]))
    hello = handshake(STREAMS, 1, stream_hello_body(0, b"conf1", b"alice", b"bob", b"ABCD:7",
                                                    {1, 2, 255}))
    assert hello == AGREED["stream_hello"], hello.hex()
    assert len(hello) - HEADER_BYTES == 61
    reply = handshake(STREAMS, 1, stream_reply_body({1, 2, 255}))
    assert reply.endswith(AGREED["stream_reply_tail"]), reply.hex()
    reply_all = handshake(STREAMS, 1, stream_reply_body("all"))
    assert reply_all.endswith(AGREED["stream_reply_all_tail"]), reply_all.hex()
    parsed = read_stream_hello(hello[HEADER_BYTES:])
    assert parsed == (0, b"conf1", b"alice", b"bob", b"ABCD:7", 3, [1, 2, 255]), parsed
    assert read_stream_reply(reply[HEADER_BYTES:], 1) == (3, [1, 2, 255])
    assert read_stream_reply(reply[HEADER_BYTES:], 0) is None
    for name, vector in AGREED.items():
        if not name.endswith("_tail"):
            assert unpack(vector) is not None


class Writer:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.names = []

    def write(self, name, comment, kind, data, fields=(), valid=True):
        lines = ["# " + comment, "kind " + kind, "valid " + ("1" if valid else "0")]
        parsed = unpack(data)
        assert (parsed is not None) == valid, name
        if parsed is not None:
            hname, version, hcs, bcs, body = parsed
            lines += ["name " + hname.hex(), "version %d" % version, "header_cs %d" % hcs,
                      "body_cs %d" % bcs, "body " + body.hex()]
        for key, value in fields:
            lines.append("%s %s" % (key, value.hex() if isinstance(value, bytes) else value))
        lines.append("hex " + data.hex())
        with open(os.path.join(self.out_dir, name + ".hex"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.names.append(name)


def stream_hello_fields(body):
    parsed = read_stream_hello(body)
    if parsed is None:
        return [("accepted", "0")]
    kind, conference, own, other, endpoint, count, tracks = parsed
    return [("accepted", "1"), ("hello_kind", str(kind)), ("conference", conference),
            ("own", own), ("other", other), ("endpoint", endpoint), ("count", str(count)),
            ("tracks", track_text(tracks))]


def stream_reply_fields(body, version):
    parsed = read_stream_reply(body, version)
    if parsed is None:
        return [("accepted", "0")]
    count, tracks = parsed
    return [("accepted", "1"), ("count", str(count)), ("tracks", track_text(tracks))]


def write_stream_vectors(w):
    def hello(name, comment, body):
        w.write(name, comment, "stream_hello", handshake(STREAMS, 1, body),
                stream_hello_fields(body))

    def reply(name, comment, body, version=1):
        w.write(name, comment, "stream_reply", handshake(STREAMS, version, body),
                stream_reply_fields(body, version))

    session = {1, 2, 255}
    hello("stream_hello", "stream hello from a sending channel: conf1, alice to bob, ABCD:7, "
          "tracks 1, 2, 255",
          stream_hello_body(0, b"conf1", b"alice", b"bob", b"ABCD:7", session))
    hello("stream_hello_group", "stream hello from a group receiver: stream name, participant, "
          "tracks 255, 1, 2, 5",
          stream_hello_body(1, b"room@broker", b"stream-7", b"carol", b"EFGH:2", {255, 1, 2, 5}))
    hello("stream_hello_all", "stream hello for all tracks: count 255 and no bitmap",
          stream_hello_body(1, b"", b"", b"", b"E", "all"))
    longest = [bytes(65 + (i + k) % 26 for i in range(255)) for k in range(4)]
    hello("stream_hello_longest", "stream hello with four texts of 255 characters",
          stream_hello_body(0, longest[0], longest[1], longest[2], longest[3], {2}))
    # Accepted oddities: the count is not compared with the bitmap, and bit 0 is ignored.
    good = stream_hello_body(0, b"c", b"a", b"b", b"E", session)
    odd = bytearray(good)
    odd[-33] = 7
    odd[-32] |= 1
    hello("stream_hello_odd_count", "stream hello whose count (7) disagrees with its bitmap "
          "and whose bitmap sets bit 0", bytes(odd))
    # Refused forms: the handshake is sound, the stream reader refuses the body.
    hello("stream_hello_refused_no_bitmap", "refused: count 3 without bitmap",
          good[:-32])
    hello("stream_hello_refused_short", "refused: the bitmap one byte short", good[:-1])
    hello("stream_hello_refused_long", "refused: one byte after the bitmap", good + b"\0")
    all_body = stream_hello_body(1, b"c", b"a", b"b", b"E", "all")
    hello("stream_hello_refused_all_long", "refused: one byte after the count 255",
          all_body + b"\0")
    hello("stream_hello_refused_empty_endpoint", "refused: an empty own endpoint",
          stream_hello_body(0, b"c", b"a", b"b", b"", session))
    past = bytearray(good)
    past[1] = 200
    hello("stream_hello_refused_length_past_body", "refused: the conference length runs past "
          "the body", bytes(past))
    hello("stream_hello_refused_kind_2", "refused: kind 2", bytes([2]) + good[1:])

    reply("stream_reply", "stream reply with tracks 1, 2, 255", stream_reply_body(session))
    reply("stream_reply_all", "stream reply for all tracks", stream_reply_body("all"))
    reply("stream_reply_group", "stream reply with tracks 1, 2, 5, 255",
          stream_reply_body({1, 2, 5, 255}))
    reply("stream_reply_refused_not_accepted", "refused: byte 0 is 0",
          stream_reply_body(session, accepted=False))
    reply("stream_reply_refused_short", "refused: count 3 and a body of 33 bytes",
          stream_reply_body(session)[:-1])
    reply("stream_reply_refused_version_0", "refused: header version 0",
          stream_reply_body("all"), version=0)


def generate(out_dir):
    self_check()
    os.makedirs(out_dir, exist_ok=True)
    w = Writer(out_dir)

    w.write("ping_hello_abcd7", "ping hello for ABCD:7", "ping_hello",
            handshake(PING, 1, ping_body(b"ABCD:7")), [("endpoint", b"ABCD:7")])
    w.write("ping_hello_empty_name", "ping hello with an empty name (body 00 00)",
            "ping_hello", handshake(PING, 1, ping_body(b"")), [("endpoint", b"")])
    long_name = bytes(65 + (i % 26) for i in range(255))
    w.write("ping_hello_255", "ping hello with a 255-character name", "ping_hello",
            handshake(PING, 1, ping_body(long_name)), [("endpoint", long_name)])

    hello = [("direction", "1"), ("own", OWN), ("credential", CREDENTIAL), ("target", BROKER)]
    w.write("transport_hello", "transport hello, direction 1, to ABCD:1", "transport_hello",
            handshake(TRANSPORT, 4, transport_hello_body(1, OWN, CREDENTIAL, BROKER)), hello)
    bare = [("direction", "0"), ("own", b"A"), ("credential", b""), ("target", b"")]
    w.write("transport_hello_bare", "transport hello with empty credential and target",
            "transport_hello", handshake(TRANSPORT, 4, transport_hello_body(0, b"A", b"", b"")),
            bare)
    for name, role, result in (("transport_reply_dir0", 0, 0), ("transport_reply_dir1", 1, 0),
                               ("transport_reply_retry", 0, 4)):
        w.write(name, "transport reply, role %d, result %d, 2500 ms x 4" % (role, result),
                "transport_reply", handshake(TRANSPORT, 4, transport_reply_body(role, result,
                                                                                  2500, 4)),
                [("role", str(role)), ("result", str(result)), ("interval_ms", "2500"),
                 ("count", "4")])

    w.write("bandwidth_hello", "bandwidth test hello, upward, 8000 ms, 1280 bytes, 1 ms",
            "bandwidth_hello", handshake(BANDWIDTH, 1, bandwidth_hello_body(1, 8000, 1280, 1,
                                                                            BROKER)),
            [("direction", "1"), ("duration_ms", "8000"), ("packet_bytes", "1280"),
             ("interval_ms", "1"), ("server", BROKER)])
    w.write("bandwidth_reply", "bandwidth test reply, accepted", "bandwidth_reply",
            handshake(BANDWIDTH, 1, b"\0"), [("result", "0")])

    w.write("one_byte_body", "length field 0: one body byte", "handshake",
            handshake(b"_KX_STREAMS_", 1, b"\x7f"))
    w.write("max_body", "length field at its largest: 8192 body bytes", "handshake",
            handshake(b"_KX_STREAMS_", 31, bytes((i * 7 + 3) % 256 for i in range(MAX_BODY))))
    w.write("name_15", "a name of 15 characters", "handshake",
            handshake(b"ABCDEFGHIJKLMNO", 2, b"\1\2\3\4"))
    w.write("name_without_nul", "16 name characters and no 0 byte, checksums right",
            "handshake", handshake(None, 1, b"\0", name16=b"ABCDEFGHIJKLMNOP"), valid=False)
    w.write("name_empty", "name starting with a 0 byte, checksums right", "handshake",
            handshake(None, 1, b"\0", name16=b"\0" * NAME_BYTES), valid=False)

    write_stream_vectors(w)

    with open(os.path.join(out_dir, "README.txt"), "w") as f:
        f.write("Written by ../net_ref.py gen; do not edit by hand.\n" + __doc__)
    return w.names


def main(argv):
    if len(argv) >= 2 and argv[1] == "check":
        self_check()
        print("ok")
        return 0
    if len(argv) >= 2 and argv[1] == "gen":
        out = argv[2] if len(argv) >= 3 else os.path.join(os.path.dirname(
            os.path.abspath(__file__)), "net")
        names = generate(out)
        print("wrote %d vectors to %s" % (len(names), out))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
