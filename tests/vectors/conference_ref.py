#!/usr/bin/env python3
"""Reference of the bodies of calls and conferences ("CONFERENCE"): what a client sends to
create, invite, accept, reject, hang up, delete, kick, ignore and ping, and what a broker
sends back.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++ tests
build each request in the session and compare its bytes with the vector, and hand each
broker body to the session and compare what it took. Standard library only; the container
form comes from container_ref.py, the own capability record ("ClientCaps") from
session_ref.py.

Forms (every body a message container whose first key is "Method"):
    CreateConference   "MaxPartisipants", "Duration", "Type" (int32), "Name" and "Password"
                       (strings, only when given), "ClientCaps" (binary)
    ConferenceCreated  "Result" (int32), "Name"
    Invite (out)       "Conference", "CallId", "DirectConnect" (int32), "ClientCaps"
    Invite (in)        "Conference", "Name", "DirectConnect", "NeedConnectInfo" (bool),
                       "ClientCaps"
    Accept (out)       "Conference", "Name" (the inviter), "UserName" (own), "DirectConnect",
                       "ClientCaps"
    Accept (in)        "Conference", "Name", "ClientCaps", "DirectConnect"
    Reject (out)       "Conference", "Name" (the other user), "UserName" (own)
    Reject (in)        "Conference", "CallId", "Cause" (int32)
    Hangup             "Conference", "Name" (own user)
    DeleteConference   "Name" (the conference)
    ConferenceDeleted  "Result" (int32), "Name"
    Kick, Ignore       "Conference", "Name" (the user)
    Ping               "Conference", "UserName" (own user)
The own "ClientCaps" is session_ref.py's own record before the sender gave its format (no
"MediaFmt"), with "AudioSnd" 7 for the one-to-one create, "Invite" and "Accept", and 1 for
the other creates.

Vector files (tests/vectors/conference/): <name>.hex (the serialised body) and
<name>.entries (its entry lines, container_ref.py's form, after a comment line).

Commands:
    gen [DIR]    write the vectors
    check        run the self-check
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import container_ref  # noqa: E402
import session_ref  # noqa: E402
from container_ref import Entry  # noqa: E402

CONFERENCE = b"c17@TEST:1"
CALLER = b"alice"
CALLEE = b"bob"
CALLEE_CALL_ID = b"bob-callid"


def s(name, value):
    return Entry("string", name, value)


def i(name, value):
    return Entry("int", name, value)


def b(name, value):
    return Entry("bool", name, 1 if value else 0)


def caps(audio_send):
    wire = container_ref.serialize(session_ref.own_caps(audio_send, fmt=b""))
    return Entry("binary", b"ClientCaps", wire)


def method(name):
    return s(b"Method", name)


def bodies():
    """(name, description, entries)."""
    return [
        ("create_private", "CreateConference of a one-to-one call",
         [method(b"CreateConference"), i(b"MaxPartisipants", 2), i(b"Duration", 30),
          i(b"Type", 0), caps(7)]),
        ("create_broadcast", "CreateConference of a broadcast",
         [method(b"CreateConference"), i(b"MaxPartisipants", 20), i(b"Duration", 864000),
          i(b"Type", 4), caps(1)]),
        ("create_hot", "CreateConference of a hot conference with name and password",
         [method(b"CreateConference"), i(b"MaxPartisipants", 6), i(b"Duration", 36000),
          i(b"Type", 5), s(b"Name", b"@c_lobby"), s(b"Password", b"s3cret"), caps(1)]),
        ("conference_created", "the broker created c17@TEST:1",
         [method(b"ConferenceCreated"), i(b"Result", 1), s(b"Name", CONFERENCE)]),
        ("invite_out", "alice invites bob's call id, the path undecided",
         [method(b"Invite"), s(b"Conference", CONFERENCE), s(b"CallId", CALLEE_CALL_ID),
          i(b"DirectConnect", 4), caps(7)]),
        ("invite_in", "bob is invited by alice, connect information asked for",
         [method(b"Invite"), s(b"Conference", CONFERENCE), s(b"Name", CALLER),
          i(b"DirectConnect", 4), b(b"NeedConnectInfo", True), caps(7)]),
        ("accept_out", "bob accepts alice's call, relayed",
         [method(b"Accept"), s(b"Conference", CONFERENCE), s(b"Name", CALLER),
          s(b"UserName", CALLEE), i(b"DirectConnect", 0), caps(7)]),
        ("accept_in", "the broker tells alice bob accepted, bob reached by the probe",
         [method(b"Accept"), s(b"Conference", CONFERENCE), s(b"Name", CALLEE), caps(7),
          i(b"DirectConnect", 1)]),
        ("reject_out", "bob rejects alice's call",
         [method(b"Reject"), s(b"Conference", CONFERENCE), s(b"Name", CALLER),
          s(b"UserName", CALLEE)]),
        ("reject_in", "the broker tells alice bob is busy",
         [method(b"Reject"), s(b"Conference", CONFERENCE), s(b"CallId", CALLEE_CALL_ID),
          i(b"Cause", 2)]),
        ("hangup", "alice hangs up",
         [method(b"Hangup"), s(b"Conference", CONFERENCE), s(b"Name", CALLER)]),
        ("delete_conference", "alice deletes the conference",
         [method(b"DeleteConference"), s(b"Name", CONFERENCE)]),
        ("conference_deleted", "the broker deleted the conference",
         [method(b"ConferenceDeleted"), i(b"Result", 0), s(b"Name", CONFERENCE)]),
        ("kick", "alice removes carol from the conference",
         [method(b"Kick"), s(b"Conference", CONFERENCE), s(b"Name", b"carol")]),
        ("ignore", "alice ignores carol in the conference",
         [method(b"Ignore"), s(b"Conference", CONFERENCE), s(b"Name", b"carol")]),
        ("conference_ping", "alice's conference ping",
         [method(b"Ping"), s(b"Conference", CONFERENCE), s(b"UserName", CALLER)]),
    ]


def self_check():
    names = [name for name, _, _ in bodies()]
    assert len(names) == len(set(names))
    for name, _, entries in bodies():
        assert entries[0].name == b"Method", name
    # The capability blob differs only in "AudioSnd" between the two forms.
    seven = container_ref.deserialize(caps(7).value)
    one = container_ref.deserialize(caps(1).value)
    diff = [(x, y) for x, y in zip(seven, one) if x != y]
    assert len(diff) == 1 and diff[0][0].name == b"AudioSnd", diff


def main(argv):
    self_check()
    if len(argv) >= 2 and argv[1] == "check":
        print("ok")
        return 0
    if len(argv) >= 2 and argv[1] == "gen":
        out_dir = argv[2] if len(argv) > 2 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "conference")
        os.makedirs(out_dir, exist_ok=True)
        for name, description, entries in bodies():
            session_ref.write_container(out_dir, name, description, entries)
        with open(os.path.join(out_dir, "README.txt"), "w") as f:
            f.write("Written by ../conference_ref.py gen; do not edit by hand.\n")
            f.write(__doc__)
        print("%d containers in %s" % (len(bodies()), out_dir))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
