#!/usr/bin/env python3
"""Reference of the network test's stored record and of its result table.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++
tests read the files this script writes and compare in both directions (build the bytes
from the fields, parse the bytes into the fields) and byte for byte for the table.
Standard library only.

Stored record (312 bytes, little-endian):
    0    text, 256 bytes (NUL-terminated; for the stored result the date in ctime form)
    256  u32 up response ms        260  u32 down response ms
    264  f64 bytes sent            272  f64 bytes received
    280  f32 send rate (B/s)       284  f32 receive rate (B/s)
    288  i32 min send delay ms     292  i32 min receive delay ms
    296  i32 max send delay ms     300  i32 max receive delay ms
    304  i32 progress percent      308  i32 reserved (0)

Result table (each line ends with a line feed; the date line with the date's own):
    " %-16s |     IN  |     OUT   |"  Parameter
    " ---------------------------------------|"
    " %-16s |  %5d  |   %5d   |"      Bitrate, kBit: receive rate / 128, send rate / 128
    " %-16s |   %4d  |    %4d   |"    Total, kB: bytes received / 1024, bytes sent / 1024
                                       Jitter Max, ms: max receive, max send delay
                                       Jitter Min, ms: min receive, min send delay
                                       Response, ms: down, up response
    " ---------------------------------------|"
    " %-16s%s"                          Date:, the date text
    Divisions truncate toward zero. IN is what the client received, OUT what it sent.

Files (tests/vectors/nettest/<name>.hex), one "key value" per line, "#" lines are comments:
    text             hex of the text characters (up to the first 0 byte)
    up_ms, down_ms, min_send, min_receive, max_send, max_receive, progress, reserved
                     decimal
    bytes_sent, bytes_received   hex of the f64's IEEE bits, big-endian digits
    send_rate, receive_rate      hex of the f32's IEEE bits, big-endian digits
    hex              the 312 stored bytes
<name>.table holds the table for the record's result and text (the date).

Commands:
    gen [DIR]   write the files (default: nettest/ beside this script)
    check       run the self-checks only
"""

import os
import struct
import sys

TEXT_BYTES = 256
RECORD_BYTES = 312
RULE = " ---------------------------------------|\n"


def f32(value):
    """The value as the float the record holds."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def record_bytes(r):
    text = r["text"] + b"\0" * (TEXT_BYTES - len(r["text"]))
    assert len(text) == TEXT_BYTES and b"\0" in text
    out = text + struct.pack("<IIddffiiiiii", r["up_ms"], r["down_ms"], r["bytes_sent"],
                             r["bytes_received"], r["send_rate"], r["receive_rate"],
                             r["min_send"], r["min_receive"], r["max_send"], r["max_receive"],
                             r["progress"], r["reserved"])
    assert len(out) == RECORD_BYTES
    return out


def trunc(value):
    return int(value)  # toward zero, like the C conversion


def table(r):
    row = " %-16s |   %4d  |    %4d   |\n"
    out = " %-16s |     IN  |     OUT   |\n" % "Parameter"
    out += RULE
    out += " %-16s |  %5d  |   %5d   |\n" % ("Bitrate, kBit", trunc(f32(r["receive_rate"]) / 128),
                                             trunc(f32(r["send_rate"]) / 128))
    out += row % ("Total, kB", trunc(r["bytes_received"] / 1024), trunc(r["bytes_sent"] / 1024))
    out += row % ("Jitter Max, ms", r["max_receive"], r["max_send"])
    out += row % ("Jitter Min, ms", r["min_receive"], r["min_send"])
    out += row % ("Response, ms", r["down_ms"], r["up_ms"])
    out += RULE
    out += " %-16s%s" % ("Date:", r["text"].decode("ascii"))
    return out


def record(text, up_ms=0, down_ms=0, bytes_sent=0.0, bytes_received=0.0, send_rate=0.0,
           receive_rate=0.0, min_send=0, min_receive=0, max_send=0, max_receive=0, progress=0,
           reserved=0):
    return dict(text=text, up_ms=up_ms, down_ms=down_ms, bytes_sent=bytes_sent,
                bytes_received=bytes_received, send_rate=send_rate, receive_rate=receive_rate,
                min_send=min_send, min_receive=min_receive, max_send=max_send,
                max_receive=max_receive, progress=progress, reserved=reserved)


RECORDS = {
    "finished": ("a finished test as stored: the date and the final result",
                 record(b"Wed Jun 30 21:49:08 1993\n", up_ms=12, down_ms=9,
                        bytes_sent=10287584.0, bytes_received=10240000.0,
                        send_rate=1281234.5, receive_rate=1279999.75, min_send=-3,
                        min_receive=-7, max_send=41, max_receive=126)),
    "failed": ("a failed test as stored: the date and a zero result",
               record(b"Thu Jan  1 00:00:00 1970\n")),
    "progress_line": ("a progress line: text, snapshot and percent",
                      record(b"Test in progress", up_ms=3, down_ms=4, bytes_sent=5150.5,
                             bytes_received=2576.0, send_rate=1.5e9, receive_rate=0.25,
                             min_send=-2147483648, max_receive=2147483647, progress=137)),
}


def self_check():
    finished = RECORDS["finished"][1]
    data = record_bytes(finished)
    assert data[256:260] == b"\x0c\0\0\0"
    assert struct.unpack("<d", data[264:272])[0] == 10287584.0
    assert struct.unpack("<i", data[288:292])[0] == -3
    t = table(finished)
    assert t.count("\n") == 9 and t.endswith("1993\n"), t
    assert " Bitrate, kBit    |   9999  |   10009   |\n" in t, t
    assert " Total, kB        |   10000  |    10046   |\n" in t, t
    assert " Jitter Min, ms   |     -7  |      -3   |\n" in t, t
    assert " Response, ms     |      9  |      12   |\n" in t, t


def generate(out_dir):
    self_check()
    os.makedirs(out_dir, exist_ok=True)
    for name, (comment, r) in RECORDS.items():
        lines = ["# " + comment, "text " + r["text"].hex()]
        for key in ("up_ms", "down_ms", "min_send", "min_receive", "max_send", "max_receive",
                    "progress", "reserved"):
            lines.append("%s %d" % (key, r[key]))
        for key in ("bytes_sent", "bytes_received"):
            lines.append("%s %s" % (key, struct.pack(">d", r[key]).hex()))
        for key in ("send_rate", "receive_rate"):
            lines.append("%s %s" % (key, struct.pack(">f", r[key]).hex()))
        lines.append("hex " + record_bytes(r).hex())
        with open(os.path.join(out_dir, name + ".hex"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(out_dir, name + ".table"), "w", newline="") as f:
            f.write(table(r))
    with open(os.path.join(out_dir, "README.txt"), "w") as f:
        f.write("Written by ../nettest_ref.py gen; do not edit by hand.\n" + __doc__)
    return list(RECORDS)


def main(argv):
    if len(argv) >= 2 and argv[1] == "check":
        self_check()
        print("ok")
        return 0
    if len(argv) >= 2 and argv[1] == "gen":
        out = argv[2] if len(argv) >= 3 else os.path.join(os.path.dirname(
            os.path.abspath(__file__)), "nettest")
        names = generate(out)
        print("wrote %d records to %s" % (len(names), out))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
