#!/usr/bin/env python3
"""Reference of the media stream's byte layouts: the stream frame header, the video frame
prefix, the video piece trailer and the cutting of a frame into pieces.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++ tests
read the vectors this script writes and compare both ways (build the bytes from the fields
and compare; read the fields from the bytes and compare). Standard library only.

Forms (integers little-endian):
    stream frame:  u16 payload length (0..65500, 0 = keep-alive) | u32 sender clock ms |
                   u8 track (1 audio, 2 video, 255 control) | u8 checksum | payload
    checksum:      (172 + p[0] + p[234] + p[468] + ...) mod 256; empty payload -> 172
    video frame:   u8 key flag (1 = key) | u32 interval ms (0..1000) | compressed frame,
                   whose first u16 holds the frame kind in bits 13..15 (0 = intra)
    video piece:   data | u8 still to come | u8 pieces - 1 | u8 frame number
                   (the first piece has still to come == pieces - 1)
    split, fragment size S, F free slots:
                   count = max(1, (len + S // 2) // S);
                   when F - count < 5: count = min(max(F - 5, 2), count);
                   at most 256 pieces; pieces 0..count-2 carry S bytes, the last the rest;
                   refused when count > F or the last piece (with trailer) passes 65500.

Vector files (tests/vectors/media/<name>.hex), one "key value" per line, "#" lines are
comments:
    kind         stream_frame | video_frame | piece | split
    valid        1 when a reader accepts the bytes (split: 1 when the frame can be sent)
    stream_frame: length, clock_ms, track, checksum, payload (hex), hex (header and payload)
    video_frame:  key, interval_ms, frame_kind, compressed (hex), hex
    piece:        still, last_index, number, first, data (hex), hex
    split:        fragment_bytes, free_slots, number, count, length; when valid also frame
                  (hex; a refused frame is the pattern() filler and not written out) and piece
                  (hex, one line per piece in order)
    "-" stands for an empty hex field.

Commands:
    gen [DIR]   write the vectors (default: media/ beside this script)
    check       run the self-checks only
"""

import os
import struct
import sys

MAX_PAYLOAD = 65500
CHECKSUM_SEED = 172
CHECKSUM_STRIDE = 234
RESERVED_SLOTS = 5
MAX_PIECES = 256
TRAILER = 3


def checksum(payload):
    total = CHECKSUM_SEED
    for i in range(0, len(payload), CHECKSUM_STRIDE):
        total += payload[i]
    return total % 256


def stream_frame(payload, clock_ms, track, check=None):
    if check is None:
        check = checksum(payload)
    return struct.pack("<HIBB", len(payload), clock_ms, track, check) + payload


def read_stream_header(data):
    if len(data) < 8:
        return None
    length, clock_ms, track, check = struct.unpack("<HIBB", data[:8])
    if length > MAX_PAYLOAD:
        return None
    return length, clock_ms, track, check


def video_frame(key, interval_ms, compressed):
    assert 0 <= interval_ms <= 1000
    return bytes([1 if key else 0]) + struct.pack("<I", interval_ms) + compressed


def frame_kind(compressed):
    return struct.unpack("<H", compressed[:2])[0] >> 13


def piece(data, still, last_index, number):
    return data + bytes([still, last_index, number])


def split_count(length, size, free):
    count = max(1, (length + size // 2) // size)
    if free - count < RESERVED_SLOTS:
        count = min(max(free - RESERVED_SLOTS, 2), count)
    return min(count, MAX_PIECES)


def split(frame, size, free, number):
    """The pieces, or None when the frame cannot be sent."""
    count = split_count(len(frame), size, free)
    last = len(frame) - (count - 1) * size
    if count > free or last + TRAILER > MAX_PAYLOAD:
        return None
    pieces = []
    for i in range(count):
        data = frame[i * size:(i + 1) * size] if i < count - 1 else frame[i * size:]
        pieces.append(piece(data, count - 1 - i, count - 1, number))
    return pieces


def pattern(length, seed):
    """Deterministic filler: a 32-bit linear congruential sequence, top byte of each step."""
    out = bytearray(length)
    x = seed & 0xFFFFFFFF
    for i in range(length):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


# The agreed keep-alive: length 0, clock 99, track 1.
AGREED_KEEP_ALIVE = h("00 00 63 00 00 00 01 ac")


def self_check():
    assert stream_frame(b"", 99, 1) == AGREED_KEEP_ALIVE
    assert checksum(b"") == 172
    # Only offsets 0, 234, 468, ... count.
    p = bytearray(500)
    p[0], p[233], p[234], p[468], p[499] = 1, 50, 2, 3, 60
    assert checksum(bytes(p)) == (172 + 1 + 2 + 3) % 256
    assert checksum(bytes([200, 200])) == (172 + 200) % 256
    # The table the split rule was agreed with.
    assert [len(x) - TRAILER for x in split(bytes(1000), 1200, 100, 7)] == [1000]
    assert split(bytes(1000), 1200, 100, 7)[0][-3:] == bytes([0, 0, 7])
    assert [len(x) - TRAILER for x in split(bytes(1900), 1200, 100, 0)] == [1200, 700]
    assert [len(x) - TRAILER for x in split(bytes(1700), 1200, 100, 0)] == [1700]
    assert [len(x) - TRAILER for x in split(bytes(10000), 1200, 10, 0)] == [1200] * 4 + [5200]
    assert split_count(1000, 1200, 1) == 1
    assert split(bytes(3000), 1200, 1, 0) is None
    assert [len(x) - TRAILER for x in split(bytes(5000), 1200, 3, 0)] == [1200, 3800]
    assert frame_kind(h("00 20")) == 1 and frame_kind(h("ff 1f")) == 0
    assert read_stream_header(struct.pack("<HIBB", 65501, 0, 2, 0)) is None


class Writer:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.names = []

    def write(self, name, comment, kind, valid, fields):
        lines = ["# " + comment, "kind " + kind, "valid " + ("1" if valid else "0")]
        for key, value in fields:
            if isinstance(value, (bytes, bytearray)):
                value = value.hex() if value else "-"
            lines.append("%s %s" % (key, value))
        with open(os.path.join(self.out_dir, name + ".hex"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.names.append(name)

    def stream(self, name, comment, payload, clock_ms, track, check=None, valid=True):
        data = stream_frame(payload, clock_ms, track, check)
        assert (read_stream_header(data) is not None) == valid or len(payload) > MAX_PAYLOAD
        fields = [("length", len(payload)), ("clock_ms", clock_ms), ("track", track),
                  ("checksum", data[7]), ("checksum_ok", 1 if data[7] == checksum(payload) else 0),
                  ("payload", payload), ("hex", data)]
        self.write(name, comment, "stream_frame", valid, fields)

    def video(self, name, comment, key, interval_ms, compressed):
        data = video_frame(key, interval_ms, compressed)
        self.write(name, comment, "video_frame", True,
                   [("key", 1 if key else 0), ("interval_ms", interval_ms),
                    ("frame_kind", frame_kind(compressed)), ("compressed", compressed),
                    ("hex", data)])

    def piece(self, name, comment, data, still, last_index, number):
        self.write(name, comment, "piece", True,
                   [("still", still), ("last_index", last_index), ("number", number),
                    ("first", 1 if still == last_index else 0), ("data", data),
                    ("hex", piece(data, still, last_index, number))])

    def split(self, name, comment, frame, size, free, number):
        pieces = split(frame, size, free, number)
        fields = [("fragment_bytes", size), ("free_slots", free), ("number", number),
                  ("count", len(pieces) if pieces else 0), ("length", len(frame))]
        if pieces is not None:
            fields.append(("frame", frame))
            fields += [("piece", p) for p in pieces]
        self.write(name, comment, "split", pieces is not None, fields)


def generate(out_dir):
    self_check()
    os.makedirs(out_dir, exist_ok=True)
    w = Writer(out_dir)

    w.stream("keep_alive_agreed", "keep-alive, clock 99, track 1 (the agreed vector)", b"", 99, 1)
    w.stream("keep_alive_control", "keep-alive on the control track", b"", 0xFFFFFFFF, 255)
    w.stream("key_request", "key-frame request: one byte 00 on track 255", b"\0", 1234, 255)
    w.stream("receiver_report", "receiver report A = 0x1234, one extra byte", h("34 12 99"),
             5000, 255)
    w.stream("audio_block", "a 65-byte audio block", pattern(65, 1), 20, 1)
    w.stream("stride_233", "233 bytes: only byte 0 is summed", pattern(233, 2), 7, 2)
    w.stream("stride_235", "235 bytes: bytes 0 and 234 are summed", pattern(235, 3), 7, 2)
    w.stream("stride_469", "469 bytes: bytes 0, 234, 468 are summed", pattern(469, 4), 7, 2)
    w.stream("checksum_wraps", "large sampled bytes make the sum wrap", b"\xff" * 1000, 1, 2)
    w.stream("max_payload", "the largest payload, 65500 bytes", pattern(MAX_PAYLOAD, 5),
             0x01020304, 2)
    w.stream("bad_checksum", "a header whose checksum does not match its payload",
             pattern(10, 6), 3, 2, check=(checksum(pattern(10, 6)) + 1) % 256)
    # Header only: a length above the bound is refused before any payload is read.
    data = struct.pack("<HIBB", MAX_PAYLOAD + 1, 0, 2, CHECKSUM_SEED)
    w.write("length_above_bound", "length 65501 is refused", "stream_frame", False,
            [("hex", data)])
    data = struct.pack("<HIBB", 0xFFFF, 0, 2, CHECKSUM_SEED)
    w.write("length_ffff", "length 65535 is refused", "stream_frame", False, [("hex", data)])

    w.video("video_key", "key frame, interval 0, intra kind", True, 0, h("01 00") + pattern(20, 7))
    w.video("video_delta", "delta frame, interval 143 ms, kind 1", False, 143,
            h("01 20") + pattern(30, 8))
    w.video("video_max_interval", "interval 1000 ms, kind 7", False, 1000, h("ff ff 00"))
    w.video("video_header_only", "just the codec's 2-byte header", True, 1, h("01 00"))

    w.piece("piece_single", "the only piece of frame 9", pattern(8, 9), 0, 0, 9)
    w.piece("piece_first_of_3", "first of three pieces, frame 255", pattern(12, 10), 2, 2, 255)
    w.piece("piece_middle", "middle piece, frame 0", pattern(12, 11), 1, 2, 0)
    w.piece("piece_last", "last of 256 pieces", pattern(4, 12), 0, 255, 17)
    w.piece("piece_empty_data", "a trailer alone", b"", 0, 1, 3)

    w.split("split_1000", "1000 bytes: one piece {0, 0, n}", pattern(1000, 13), 1200, 100, 42)
    w.split("split_1900", "1900 bytes: 1200 + 700", pattern(1900, 14), 1200, 100, 255)
    w.split("split_1700", "1700 bytes: one piece", pattern(1700, 15), 1200, 100, 0)
    w.split("split_10000_f10", "10,000 bytes with 10 free slots: 4 x 1200 + 5200",
            pattern(10000, 16), 1200, 10, 3)
    w.split("split_10000_f100", "10,000 bytes with plenty of slots: 7 x 1200 + 1600",
            pattern(10000, 17), 1200, 100, 4)
    w.split("split_two_forced", "3 slots: at least 2 pieces, 1200 + rest", pattern(5000, 18),
            1200, 3, 5)
    w.split("split_1800_rounds_up", "1800 bytes round to 2 pieces", pattern(1800, 19), 1200,
            100, 6)
    w.split("split_empty", "an empty frame is one trailer", b"", 1200, 100, 7)
    w.split("split_too_few_slots", "2 pieces wanted, 1 slot free", pattern(3000, 20), 1200, 1, 8)
    w.split("split_last_too_big", "the last piece would pass 65500 bytes", pattern(80000, 21),
            1200, 7, 9)

    with open(os.path.join(out_dir, "README.txt"), "w") as f:
        f.write("Written by ../media_ref.py gen; do not edit by hand.\n" + __doc__)
    return w.names


def main(argv):
    command = argv[1] if len(argv) > 1 else "gen"
    if command == "check":
        self_check()
        print("media_ref: self-checks pass")
        return 0
    if command == "gen":
        here = os.path.dirname(os.path.abspath(__file__))
        out_dir = argv[2] if len(argv) > 2 else os.path.join(here, "media")
        names = generate(out_dir)
        print("media_ref: wrote %d vectors to %s" % (len(names), out_dir))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
