#!/usr/bin/env python3
"""Reference of the bodies of group conferences ("CONFERENCE" requests, answered in
"MULTI_CONFERENCE"): what a client sends to join, to ask an owner for an invitation, to invite
a user into its own conference and to ask for a participant's media with a filter, and
what a broker sends back: the answer to a join, a user's request, an invitation, the
participants' announcements, the intercom sender's go-ahead and the participants list.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++ tests
build each request in the session and compare its bytes with the vector, and hand each
broker body to the session and compare what it took. Standard library only; the container
form comes from container_ref.py, the own capability record ("ClientCaps") from
session_ref.py.

Forms (every body a message container whose first key is "Method"):
    Join (out)            "Type" (int32), "Password", "Name" (the conference to join),
                          "UserName" (own), "ClientCaps"
    Join (in)             "Result" (int32), then with Result 6: "Conference", "UserName" (the
                          owner, or the creator itself), "DisplayName", "ClientCaps"
    ReqInvite (out)       "Type" 5, "CallId" (the owner), "ClientCaps"
    ReqInvite (in)        "CallId" (the user asking), "DisplayName", "ClientCaps"
    Invite (group, out)   "Conference", "Type" 5, "CallId" (the invited user), "Name" and
                          "Password" (the conference's, to join with)
    InviteToMulti         "Conference", "UserName" (the owner), "Name", "Password",
                          "DisplayName", "CallId" (the owner's), "EndPoint" (the owner's
                          endpoint), "Type" (int32), "NeedConnectInfo" (bool), "ClientCaps"
    ConnectReceiver       "Name" (the participant), "UserName" (own), "MediaFiltr" (int32)
    ReceiverConnected     "Result" (int32: 2 new, 3 left, 4 changed), "UserName"; new through
                          the broker: "Name" (its stream), "Type" 1, "MediaFiltr", "ClientCaps";
                          new direct: "Host", "Port", "Type" 0, "MediaFiltr", "ClientCaps";
                          changed: "MediaFiltr"
    SenderConnected       "Result" 2, "Host", "Port"
    SendPartsList         per participant "UserName", "DisplayName", "PubConfStatus" (int32);
                          a broker that knows them adds "CallId" after "DisplayName" and
                          "UserPresStatus" (int32) after "PubConfStatus"
    Reject (in)           the owner refused a request to be invited: "Conference" (the owner's
                          conference), "CallId" (the owner's), "Cause" (int32) 0
The own "ClientCaps" is session_ref.py's own record before the sender gave its format (no
"MediaFmt") with "AudioSnd" 1; the owner's and participants' records are the same form.
"MediaFiltr" holds a participant's flags: 0x100 audio, 0x200 video; a participant who set none
is announced with both (0x300). "PubConfStatus" is 2 for the conference's owner and 1 for any
other participant in the broker's lists (send_parts_list_owner); the client keeps whatever
number comes (send_parts_list).

Vector files (tests/vectors/group/): <name>.hex (the serialised body) and <name>.entries (its
entry lines, container_ref.py's form, after a comment line).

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

CONFERENCE = b"room@TEST:1"
ROOM_NAME = b"@c_room"
ROOM_PASSWORD = b"pw"
OWN = b"alice"
OWNER = b"olga"
OWNER_CALL_ID = b"olga-callid"
PARTICIPANT = b"bob"
# A participant's media flags ("MediaFiltr").
AUDIO_ON = 0x100
VIDEO_ON = 0x200


def s(name, value):
    return Entry("string", name, value)


def i(name, value):
    return Entry("int", name, value)


def b(name, value):
    return Entry("bool", name, 1 if value else 0)


def caps():
    wire = container_ref.serialize(session_ref.own_caps(1, fmt=b""))
    return Entry("binary", b"ClientCaps", wire)


def method(name):
    return s(b"Method", name)


def bodies():
    """(name, description, entries)."""
    return [
        ("join_out", "alice joins the multi conference @c_room with its password",
         [method(b"Join"), i(b"Type", 5), s(b"Password", ROOM_PASSWORD), s(b"Name", ROOM_NAME),
          s(b"UserName", OWN), caps()]),
        ("join_joined", "the broker lets alice into olga's conference",
         [method(b"Join"), i(b"Result", 6), s(b"Conference", CONFERENCE), s(b"UserName", OWNER),
          s(b"DisplayName", b"Olga"), caps()]),
        ("join_owner", "the broker lets alice into the conference she created",
         [method(b"Join"), i(b"Result", 6), s(b"Conference", CONFERENCE), s(b"UserName", OWN),
          s(b"DisplayName", b"Alice"), caps()]),
        ("join_refused", "the broker refuses the join: a wrong password",
         [method(b"Join"), i(b"Result", 405)]),
        ("reqinvite_out", "alice asks olga to invite her",
         [method(b"ReqInvite"), i(b"Type", 5), s(b"CallId", OWNER_CALL_ID), caps()]),
        ("reqinvite_in", "quentin asks alice, the owner, to invite him",
         [method(b"ReqInvite"), s(b"CallId", b"quentin-callid"), s(b"DisplayName", b"Quentin"),
          caps()]),
        ("group_invite_out", "alice, the owner, invites q-callid into her conference",
         [method(b"Invite"), s(b"Conference", CONFERENCE), i(b"Type", 5),
          s(b"CallId", b"q-callid"), s(b"Name", ROOM_NAME), s(b"Password", ROOM_PASSWORD)]),
        ("invite_to_multi", "olga invites alice into her conference",
         [method(b"InviteToMulti"), s(b"Conference", CONFERENCE), s(b"UserName", OWNER),
          s(b"Name", ROOM_NAME), s(b"Password", ROOM_PASSWORD), s(b"DisplayName", b"Olga"),
          s(b"CallId", OWNER_CALL_ID), s(b"EndPoint", b"olga-endpoint"), i(b"Type", 5),
          b(b"NeedConnectInfo", False), caps()]),
        ("connect_receiver_out", "alice asks for bob's media with her filter",
         [method(b"ConnectReceiver"), s(b"Name", PARTICIPANT), s(b"UserName", OWN),
          i(b"MediaFiltr", 3)]),
        ("receiver_connected_relayed", "bob joined; his stream comes through the broker",
         [method(b"ReceiverConnected"), i(b"Result", 2), s(b"UserName", PARTICIPANT),
          s(b"Name", b"strm-bob"), i(b"Type", 1), i(b"MediaFiltr", 7), caps()]),
        ("receiver_connected_direct", "carol joined; her stream comes by direct UDP",
         [method(b"ReceiverConnected"), i(b"Result", 2), s(b"UserName", b"carol"),
          s(b"Host", b"127.0.0.1"), i(b"Port", 6000), i(b"Type", 0), i(b"MediaFiltr", 7),
          caps()]),
        ("receiver_connected_changed", "bob changed his media filter",
         [method(b"ReceiverConnected"), i(b"Result", 4), s(b"UserName", PARTICIPANT),
          i(b"MediaFiltr", 1)]),
        ("receiver_connected_left", "bob left the conference",
         [method(b"ReceiverConnected"), i(b"Result", 3), s(b"UserName", PARTICIPANT)]),
        ("sender_connected", "the intercom's sender may start",
         [method(b"SenderConnected"), i(b"Result", 2), s(b"Host", b"127.0.0.1"),
          i(b"Port", 5000)]),
        ("send_parts_list", "the conference's participants: olga and bob",
         [method(b"SendPartsList"), s(b"UserName", OWNER), s(b"DisplayName", b"Olga"),
          i(b"PubConfStatus", 1), s(b"UserName", PARTICIPANT), s(b"DisplayName", b"Bob"),
          i(b"PubConfStatus", 1)]),
        ("send_parts_list_owner", "olga's conference as the broker lists it: olga, its owner "
         "(and so a hot owner by presence), and bob",
         [method(b"SendPartsList"), s(b"UserName", OWNER), s(b"DisplayName", b"Olga"),
          s(b"CallId", OWNER_CALL_ID), i(b"PubConfStatus", 2), i(b"UserPresStatus", 5),
          s(b"UserName", PARTICIPANT), s(b"DisplayName", b"Bob"), s(b"CallId", b"bob-callid"),
          i(b"PubConfStatus", 1), i(b"UserPresStatus", 1)]),
        ("receiver_connected_default", "bob joined and set no filter yet: audio and video",
         [method(b"ReceiverConnected"), i(b"Result", 2), s(b"UserName", PARTICIPANT),
          s(b"Name", b"strm-bob"), i(b"Type", 1), i(b"MediaFiltr", AUDIO_ON | VIDEO_ON),
          caps()]),
        ("reject_request_in", "olga, the owner, refused alice's request to be invited",
         [method(b"Reject"), s(b"Conference", CONFERENCE), s(b"CallId", OWNER_CALL_ID),
          i(b"Cause", 0)]),
    ]


def self_check():
    names = [name for name, _, _ in bodies()]
    assert len(names) == len(set(names))
    for name, _, entries in bodies():
        assert entries[0].name == b"Method", name
        wire = container_ref.serialize(entries)
        assert container_ref.deserialize(wire) == entries, name
    # The own capability record joins with "AudioSnd" 1.
    inner = container_ref.deserialize(caps().value)
    assert [e.value for e in inner if e.name == b"AudioSnd"] == [1]


def main(argv):
    self_check()
    if len(argv) >= 2 and argv[1] == "check":
        print("ok")
        return 0
    if len(argv) >= 2 and argv[1] == "gen":
        out_dir = argv[2] if len(argv) > 2 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "group")
        os.makedirs(out_dir, exist_ok=True)
        for name, description, entries in bodies():
            session_ref.write_container(out_dir, name, description, entries)
        with open(os.path.join(out_dir, "README.txt"), "w") as f:
            f.write("Written by ../group_ref.py gen; do not edit by hand.\n")
            f.write(__doc__)
        print("%d containers in %s" % (len(bodies()), out_dir))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
