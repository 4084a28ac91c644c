#!/usr/bin/env python3
"""Reference of the bytes a client sends to SOCKS 4, SOCKS 5 and HTTP proxies.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++
tests build each request from the fields below and compare byte for byte. Standard
library only (base64 from the library, not a table of our own).

Forms (ports and addresses in network order):
    socks4_request:  04 01 PP PP AA AA AA AA 00 (empty user id)
    socks5_greeting: 05 01 M, M = 02 with a user name, else 00
    socks5_auth:     01 UL user PL password (RFC 1929)
    socks5_connect:  05 01 00 03 HL host PP PP (the host always as a domain name)
    http_connect:    "CONNECT host:port HTTP/1.0" CR LF
                     ["Proxy-authorization: Basic " base64(user ":" password) CR LF]
                     CR LF
    base64:          RFC 4648 with '=' padding

Vector files (tests/vectors/proxy/<name>.hex), one "key value" per line, "#" lines are
comments:
    kind         one of the forms above
    address      socks4_request: dotted IPv4 address
    port         decimal
    host         hex of the host name
    credentials  socks5_greeting: 1 when a user name is given
    user         hex of the user name (absent: none)
    password     hex of the password
    data         base64: hex of the input
    text         base64: the encoded text
    hex          the bytes sent

Commands:
    gen [DIR]   write the vectors (default: proxy/ beside this script)
    check       run the self-checks only
"""

import base64
import os
import struct
import sys


def socks4_request(address, port):
    parts = bytes(int(p) for p in address.split("."))
    assert len(parts) == 4
    return bytes([4, 1]) + struct.pack(">H", port) + parts + b"\0"


def socks5_greeting(with_user):
    return bytes([5, 1, 2 if with_user else 0])


def socks5_auth(user, password):
    assert len(user) <= 255 and len(password) <= 255
    return bytes([1, len(user)]) + user + bytes([len(password)]) + password


def socks5_connect(host, port):
    assert 0 < len(host) <= 255
    return bytes([5, 1, 0, 3, len(host)]) + host + struct.pack(">H", port)


def http_connect(host, port, user=None, password=b""):
    out = b"CONNECT " + host + b":" + str(port).encode() + b" HTTP/1.0\r\n"
    if user:
        out += b"Proxy-authorization: Basic " + base64.b64encode(user + b":" + password) + b"\r\n"
    return out + b"\r\n"


def vectors():
    v = {}
    v["socks4_loopback"] = dict(kind="socks4_request", address="127.0.0.1", port=4443,
                                hex=socks4_request("127.0.0.1", 4443))
    v["socks4_high_port"] = dict(kind="socks4_request", address="192.168.200.1", port=65535,
                                 hex=socks4_request("192.168.200.1", 65535))
    v["socks5_greeting_none"] = dict(kind="socks5_greeting", credentials=0,
                                     hex=socks5_greeting(False))
    v["socks5_greeting_user"] = dict(kind="socks5_greeting", credentials=1,
                                     hex=socks5_greeting(True))
    v["socks5_auth"] = dict(kind="socks5_auth", user=b"kxsocks", password=b"s3cret:pw",
                            hex=socks5_auth(b"kxsocks", b"s3cret:pw"))
    v["socks5_auth_empty_password"] = dict(kind="socks5_auth", user=b"a", password=b"",
                                           hex=socks5_auth(b"a", b""))
    v["socks5_auth_255"] = dict(kind="socks5_auth", user=b"u" * 255, password=b"p" * 255,
                                hex=socks5_auth(b"u" * 255, b"p" * 255))
    v["socks5_connect_name"] = dict(kind="socks5_connect", host=b"conf.example-host.net",
                                    port=4443, hex=socks5_connect(b"conf.example-host.net", 4443))
    v["socks5_connect_dotted"] = dict(kind="socks5_connect", host=b"10.0.0.7", port=1,
                                      hex=socks5_connect(b"10.0.0.7", 1))
    v["socks5_connect_255"] = dict(kind="socks5_connect", host=b"h" * 255, port=8080,
                                   hex=socks5_connect(b"h" * 255, 8080))
    v["http_connect_plain"] = dict(kind="http_connect", host=b"media.example.org", port=443,
                                   hex=http_connect(b"media.example.org", 443))
    v["http_connect_basic"] = dict(kind="http_connect", host=b"127.0.0.1", port=4443,
                                   user=b"kxuser", password=b"pa ss:word",
                                   hex=http_connect(b"127.0.0.1", 4443, b"kxuser", b"pa ss:word"))
    v["http_connect_empty_password"] = dict(kind="http_connect", host=b"a-b.c", port=65535,
                                            user=b"alice", password=b"",
                                            hex=http_connect(b"a-b.c", 65535, b"alice", b""))
    v["http_connect_122"] = dict(kind="http_connect", host=b"x" * 122, port=80,
                                 user=b"u" * 255, password=b"p" * 255,
                                 hex=http_connect(b"x" * 122, 80, b"u" * 255, b"p" * 255))
    for name, data in [("a_b", b"a:b"), ("a_bc", b"a:bc"), ("empty", b""),
                       ("all_bytes", bytes(range(256)))]:
        v["base64_" + name] = dict(kind="base64", data=data,
                                   text=base64.b64encode(data).decode(), hex=b"")
    return v


def self_check():
    assert socks4_request("127.0.0.1", 4443) == bytes.fromhex("0401115b7f00000100")
    assert socks5_greeting(False) == b"\x05\x01\x00"
    assert socks5_connect(b"ab", 258) == bytes.fromhex("0501000302616201" "02")
    assert base64.b64encode(b"a:b") == b"YTpi"
    assert base64.b64encode(b"a:bc") == b"YTpiYw=="
    assert http_connect(b"h", 1, b"a", b"b") == (
        b"CONNECT h:1 HTTP/1.0\r\nProxy-authorization: Basic YTpi\r\n\r\n")


def write_vectors(folder):
    os.makedirs(folder, exist_ok=True)
    for name, fields in sorted(vectors().items()):
        lines = ["# Written by proxy_ref.py gen; do not edit by hand."]
        for key, value in fields.items():
            if isinstance(value, bytes):
                value = value.hex()
            lines.append("%s %s" % (key, value))
        with open(os.path.join(folder, name + ".hex"), "w") as out:
            out.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "README.txt"), "w") as out:
        out.write("Written by ../proxy_ref.py gen; do not edit by hand.\n" + __doc__)


def main(argv):
    self_check()
    if len(argv) >= 2 and argv[1] == "check":
        return 0
    if len(argv) >= 2 and argv[1] == "gen":
        here = os.path.dirname(os.path.abspath(__file__))
        write_vectors(argv[2] if len(argv) > 2 else os.path.join(here, "proxy"))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
