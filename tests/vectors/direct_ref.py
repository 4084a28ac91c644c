#!/usr/bin/env python3
"""Reference of the bodies two clients exchange while they look for a direct path for a
call's media, and of what a client keeps of a peer's addresses.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++ tests
read the vectors this script writes and compare both ways (build the bytes from the fields
and compare; read the fields from the bytes and compare). Standard library only; the
container form comes from container_ref.py, the endpoint and accept blobs from
endpoint_ref.py.

Bodies (a message container whose first key is "Method"):
    UserAccessibleOn      "Name" (a user), "EndPoint" (that user's endpoint), from a broker
    UserRegistrationInfo  "UserName", "DisplayName", "CallId" (strings), peer to peer
    ConfigurationUpdated  "Name" (the sender's endpoint), then one binary "IPConfig" per
                          listen address: the accept blob (host, port, protocol)
    TryAcceptDirect       "Name" (the conference), on "CLIENT"; as a caller sends it, then
                          one binary "IPConfig" per own listen address (the accept blob): the
                          callee lets the caller's streams in only from those addresses

What a client keeps of a peer's "IPConfig" values: it looks at the first 20 binary
"IPConfig" entries only (in the body's order; entries of another type or name are passed
over without counting), reads each as an endpoint blob and keeps those that parse, whose
protocol is "Tcp" in any case, whose port is not 0 and which carry no SOCKS or HTTP-proxy
field at all.

Vector files (tests/vectors/direct/):
    <name>.hex, <name>.entries   the serialised body in hex, and its entry lines
                                 (container_ref.py's form)
    <name>.addresses             for a body with "IPConfig": "count <n>", then one line
                                 "<host hex> <port> <protocol hex>" per kept address

Commands:
    gen [DIR]   write the vectors (default: direct/ beside this script)
    check       run the self-checks only
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import container_ref  # noqa: E402
import endpoint_ref  # noqa: E402
import session_ref  # noqa: E402
from container_ref import Entry  # noqa: E402

MAX_ADDRESSES = 20
PROXY_FIELDS = ("socks_host", "socks_port", "socks_user", "socks_password", "socks_version",
                "http_proxy", "http_proxy_port", "http_proxy_user", "http_proxy_password")


def method(name):
    return Entry("string", b"Method", name)


def string(name, value):
    return Entry("string", name, value.encode("utf-8") if isinstance(value, str) else value)


def accept(host, port, protocol="TCP"):
    return endpoint_ref.build_accept({"host": host, "port": port, "protocol": protocol})


def ipconfig(blob):
    return Entry("binary", b"IPConfig", blob)


def kept_addresses(entries):
    kept = []
    seen = 0
    for e in entries:
        if e.kind != "binary" or e.name.lower() != b"ipconfig":
            continue
        if seen == MAX_ADDRESSES:
            break
        seen += 1
        record = endpoint_ref.parse_endpoint(e.value)
        if record is None or record["port"] == 0 or record["protocol"].lower() != "tcp":
            continue
        if any(record[f] for f in PROXY_FIELDS):
            continue
        kept.append(record)
    return kept


def proxy_way(**extra):
    record = {"host": "10.1.1.1", "port": 1080, "protocol": "Tcp"}
    record.update(extra)
    return endpoint_ref.build_endpoint(record)


def damaged(blob):
    return blob[:4] + bytes([blob[4] ^ 0x01]) + blob[5:]


def bodies():
    """(name, description, entries)."""
    mixed = [
        ipconfig(accept("127.0.0.1", 4443, "Tcp")),
        ipconfig(accept("10.0.0.7", 5000, "UDP")),
        Entry("string", b"IPConfig", b"not a blob"),
        ipconfig(proxy_way(socks_host="10.9.9.9", socks_port=1080, socks_version=5)),
        ipconfig(proxy_way(http_proxy="proxy.example", http_proxy_port=3128)),
        ipconfig(proxy_way(socks_user="u")),
        ipconfig(accept("10.0.0.8", 0, "TCP")),
        ipconfig(damaged(accept("10.0.0.9", 4443, "TCP"))),
        ipconfig(b"\x01\x02"),
        ipconfig(accept("192.168.7.3", 6001, "tcp")),
        ipconfig(endpoint_ref.build_endpoint({"host": "10.0.0.10", "port": 7000,
                                              "protocol": "TCP"})),
    ]
    many = [ipconfig(accept("10.2.0.%d" % i, 4000 + i)) for i in range(1, 26)]
    return [
        ("user_accessible_on", "the broker names the callee and its endpoint",
         [method(b"UserAccessibleOn"), string(b"Name", "bob"),
          string(b"EndPoint", "bob-endpoint")]),
        ("user_registration_info", "the own user sent to the peer",
         [method(b"UserRegistrationInfo"), string(b"UserName", "bob"),
          string(b"DisplayName", "Bob \u00d8rsted"), string(b"CallId", "bob-callid")]),
        ("peer_configuration_two", "the own endpoint and its two listen addresses",
         [method(b"ConfigurationUpdated"), string(b"Name", "bob-endpoint"),
          ipconfig(accept("127.0.0.1", 4443, "TCP")),
          ipconfig(accept("192.168.1.20", 4443, "TCP"))]),
        ("peer_configuration_none", "the own endpoint without a listen address",
         [method(b"ConfigurationUpdated"), string(b"Name", "bob-endpoint")]),
        ("peer_configuration_mixed",
         "a peer's addresses: plain TCP kept, other protocols, proxies, port 0 and damaged "
         "blobs dropped",
         [method(b"ConfigurationUpdated"), string(b"Name", "bob-endpoint")] + mixed),
        ("peer_configuration_many", "25 addresses: only the first 20 are looked at",
         [method(b"ConfigurationUpdated"), string(b"Name", "bob-endpoint")] + many),
        ("try_accept_direct", "the caller proves the direct path",
         [method(b"TryAcceptDirect"), string(b"Name", "c17@TEST:1")]),
        ("try_accept_direct_addresses",
         "the caller proves the direct path and says where it connects from",
         [method(b"TryAcceptDirect"), string(b"Name", "c17@TEST:1"),
          ipconfig(accept("127.0.0.1", 45001, "TCP")),
          ipconfig(accept("127.0.0.2", 45002, "TCP"))]),
    ]


def generate(directory):
    os.makedirs(directory, exist_ok=True)
    names = []
    for name, description, entries in bodies():
        session_ref.write_container(directory, name, description, entries)
        if any(e.name == b"IPConfig" for e in entries):
            kept = kept_addresses(entries)
            with open(os.path.join(directory, name + ".addresses"), "w") as f:
                f.write("# the addresses a client keeps of this body, in order\n")
                f.write("count %d\n" % len(kept))
                for r in kept:
                    f.write("%s %d %s\n" % (r["host"].encode("latin-1").hex(), r["port"],
                                            r["protocol"].encode("latin-1").hex()))
        names.append(name)
    with open(os.path.join(directory, "README.txt"), "w") as f:
        f.write("Written by ../direct_ref.py gen; do not edit by hand.\n")
        f.write(__doc__)
    return names


def self_check():
    entries = dict((n, e) for n, _, e in bodies())
    hosts = [r["host"] for r in kept_addresses(entries["peer_configuration_mixed"])]
    assert hosts == ["127.0.0.1", "192.168.7.3", "10.0.0.10"], hosts
    assert len(kept_addresses(entries["peer_configuration_many"])) == 20
    assert kept_addresses(entries["peer_configuration_none"]) == []
    # The accept blob is the short endpoint blob: a peer reads it as a way in.
    blob = accept("127.0.0.1", 4443)
    assert blob == endpoint_ref.build_endpoint(
        {"host": "127.0.0.1", "port": 4443, "protocol": "TCP"}, short=True)


def main(argv):
    self_check()
    if len(argv) >= 2 and argv[1] == "check":
        print("ok")
        return 0
    if len(argv) >= 2 and argv[1] == "gen":
        out_dir = argv[2] if len(argv) > 2 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "direct")
        names = generate(out_dir)
        print("%d containers in %s" % (len(names), out_dir))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
