#!/usr/bin/env python3
"""Reference of the session's message bodies, the capability record and its negotiation,
the broker's clock value and the machine identity.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++
tests read the vectors this script writes and compare both ways (build the bytes from the
fields and compare; read the fields from the bytes and compare). Standard library only;
the container form comes from container_ref.py (endpoint lists, which later bodies carry
as "IPConfig", from endpoint_ref.py).

Forms:
    body          a message container (container_ref.py) whose first key is "Method"
    ClientCaps    a message container with, in this order: "StrmDirC", "VideoRcv",
                  "VideoSnd", "AudioRcv", "AudioSnd" (int32), "MediaFmt" (binary, left out
                  when empty), "BandWRcv" (int32), "AudioCdc" (binary: u16 LE tags),
                  "VideoCdc" (binary: u32 LE FOURCCs); empty binaries left out
    MediaFmt      seven u32 LE: size, height, width, FOURCC, rate, tag, block. Kept only
                  when at least 24 bytes came and 24 <= size <= bytes that came; bytes past
                  28 are ignored (such a record is kept as a full one, size 28) and a 24-byte
                  record has no block of its own. Height and
                  width count only when both are 64..1024 and multiples of 16 (else the
                  video part is 0); a block counts only when the record is longer than 24,
                  the rate is 8000, 11025 or 22050 and the block is whole codec frames (640
                  GSM 6.10, 480 G.723.1) up to the block of a 360 ms duration; otherwise the
                  usual block of tag and rate. Without a record: 28 240 320 "xc02" 8000 49
                  1920.
    time          SYSTEMTIME: eight u16 LE (year, month, day of week, day, hour, minute,
                  second, ms); valid for years 1601-30827, a real day, hour < 24, minute and
                  second < 60, ms < 1000, exactly 16 bytes. Ticks are 100-ns units since
                  1601-01-01; the clock offset is local minus server, 0 when the value is
                  invalid or the offset passes 36525 days either way.
    requests      after "Method": "AddressBook" (every presence request but
                  "GetUserStatus"), then "Name", "CallId", "Query" where given; "LoginUser":
                  "Name", "Password" (binary: MD5 of the password in upper-case hex, no NUL),
                  "AutoLogin" (bool true, only when asked)
    user list     a body whose users each start with "UserName" (keys compared in either
                  case; a "UserName" that is no string is skipped, an empty one starts no
                  user); at most 99 users; texts cut to 259 bytes on a character boundary;
                  display name and call id fall back to a known user's, then to the user
                  name; status is "PubConfStatus" in list 7, else "UserPresStatus" (0 when
                  absent); "time" gives the time text only when it is a valid SYSTEMTIME
    NET_CONFIG    "UpdateConfiguration" from the client: "ClientVersion" before "Method",
                  "Name" (application), "SystemConfiguration", then one "IPConfig" per listen
                  address, each an accept blob (endpoint_ref.py); from a broker: "Name" and
                  "EpConfig" (a list blob of full endpoint records) pairs. "RedirectTo":
                  "Name", "EpConfig". "GetAppProps": "Name". The client's "SetProps":
                  "EpPropertyName", then "EpProperty" only for a non-empty value.
    identity      MD5 (upper-case hex) of the lower-case hex HMAC-SHA-256 of the machine id
                  (the file's first line without blanks), keyed with "morvelta endpoint
                  identity"; MD5 of "RegisterEndpoint" without an id.

Vector files (tests/vectors/session/):
    <name>.hex, <name>.entries   a body or a ClientCaps blob: the serialised container in
                                 hex, and its entry lines (container_ref.py's form)
    <name>.caps                  for a ClientCaps blob, what a reader keeps:
                                   fields <StrmDirC> <VideoRcv> <VideoSnd> <AudioRcv>
                                          <AudioSnd> <BandWRcv>
                                   media_fmt <kept MediaFmt bytes in hex|->
                                   audio_codecs <count> <tag>...
                                   video_codecs <count> <fourcc>...
                                 then "media_format" (MediaFormatOf), and against the own
                                 record own_caps_audio_send_7 "incoming" (the stream from
                                 this record's endpoint to the own one) and "outgoing" (the
                                 other way), each as seven decimal fields
    <name>.table                 for a user-list body, the table a reader hands out for one
                                 list kind, read by an empty cache with clock offset 0 under
                                 TZ=UTC: "kind <k>", then one line per user "<user name hex>
                                 <display name hex> <call id hex> <status> <time text|->"
    config_lists.cases           the ways (host:port) a client stores from the pushed
                                 "UpdateConfiguration" and "RedirectTo" bodies, per list, the
                                 redirect a client of server TEST takes nothing from, and
                                 the listen addresses in the client's "UpdateConfiguration"
    login_password.cases         "<name> <password hex> <auto_login> <MD5 hex>": each
                                 "LoginUser" body (<name>.hex) with the password it was
                                 built from and the digest it carries
    system_time.cases            "local <ticks>", then "<name> <hex|-> <valid> <ticks|-> <offset>"
    machine_identity.cases       "<name> <machine id file bytes in hex|-> <identity>"

Commands:
    gen [DIR]   write the vectors (default: session/ beside this script)
    check       run the self-checks only
"""

import calendar
import datetime
import hashlib
import hmac
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import container_ref  # noqa: E402
import endpoint_ref  # noqa: E402
from container_ref import Entry  # noqa: E402

# ------------------------------------------------------------------ formats


def fourcc(text):
    return struct.unpack("<I", text.encode("ascii"))[0]


XC02 = fourcc("xc02")
GSM = 49
G7231 = 66
ALAW = 6
MULAW = 7
RATES = (8000, 11025, 22050)
USUAL_BLOCK = {
    GSM: (1920, 2560, 5120),
    G7231: (1920, 2400, 5280),
    ALAW: (960, 1200, 2400),
    MULAW: (960, 1200, 2400),
}
FRAME_BYTES = {GSM: 640, G7231: 480}
DEFAULT_FORMAT = (28, 240, 320, XC02, 8000, GSM, 1920)


def usual_block(rate, tag):
    if tag not in USUAL_BLOCK or rate not in RATES:
        return 0
    return USUAL_BLOCK[tag][RATES.index(rate)]


def round_half_up(numerator, denominator):
    return (2 * numerator + denominator) // (2 * denominator)


def block_for_duration(rate, tag, ms):
    if tag == GSM:
        return max(640, 640 * round_half_up(rate * ms, 320000))
    if tag == G7231:
        return max(480, 480 * round_half_up(rate * ms, 240000))
    if tag in (ALAW, MULAW):
        return max(480, 100 * round_half_up(rate * ms, 50000))
    return 0


def media_record(size, height, width, four, rate, tag, block=None):
    fields = [size, height, width, four, rate, tag]
    if block is not None:
        fields.append(block)
    return struct.pack("<%dI" % len(fields), *fields)


def good_side(n):
    return 64 <= n <= 1024 and n % 16 == 0


def first_of(entries, name, kind):
    for e in entries:
        if e.kind == kind and e.name.lower() == name.lower():
            return e.value
    return None


class Caps:
    """A capability record as a reader keeps it."""

    def __init__(self, entries):
        def num(name, default):
            v = first_of(entries, name, "int")
            return default if v is None else v

        self.strm = num(b"StrmDirC", 0)
        self.video_rcv = num(b"VideoRcv", 1)
        self.video_snd = num(b"VideoSnd", 1)
        self.audio_rcv = num(b"AudioRcv", 1)
        self.audio_snd = num(b"AudioSnd", 1)
        self.bandwidth = num(b"BandWRcv", -1)
        fmt = first_of(entries, b"MediaFmt", "binary")
        self.fmt = None
        if fmt is not None and len(fmt) >= 24:
            declared = struct.unpack_from("<I", fmt)[0]
            if 24 <= declared <= len(fmt):
                self.fmt = fmt[:min(declared, 28)]
                if declared > 28:
                    self.fmt = struct.pack("<I", 28) + self.fmt[4:]
        audio = first_of(entries, b"AudioCdc", "binary") or b""
        video = first_of(entries, b"VideoCdc", "binary") or b""
        n = min(len(audio) // 2, 64)
        self.audio_codecs = list(struct.unpack_from("<%dH" % n, audio))
        n = min(len(video) // 4, 64)
        self.video_codecs = list(struct.unpack_from("<%dI" % n, video))

    def media_format(self):
        if self.fmt is None:
            return DEFAULT_FORMAT
        size, height, width, four, rate, tag, block = struct.unpack(
            "<7I", self.fmt + bytes(28 - len(self.fmt)))
        if not (good_side(height) and good_side(width)):
            height = width = four = 0
        own_block = usual_block(rate, tag)
        frame = FRAME_BYTES.get(tag)
        if (size > 24 and rate in RATES and frame is not None and block >= frame
                and block % frame == 0 and block <= block_for_duration(rate, tag, 360)):
            own_block = block
        return (28, height, width, four, rate, tag, own_block)


def negotiate(r, s):
    """The stream from the sender s to the receiver r."""
    r0 = r.media_format()
    s0 = s.media_format()
    _, r_h, r_w, r_four, r_rate, r_tag, r_block = r0
    _, s_h, s_w, s_four, s_rate, s_tag, s_block = s0
    rate = tag = block = 0
    if s_tag != 0 and s_rate in RATES and s_block != 0 and s.audio_snd != 0:
        if r.audio_rcv & 2:
            rate = s_rate
            if s_tag in r.audio_codecs:
                tag = s_tag
            elif s.audio_snd & 2:
                tag = r_tag if r_tag in s.audio_codecs else 0
            elif s.audio_snd & 1:
                tag = r_tag if r_tag == s_tag else 0
        elif r.audio_rcv & 1:
            if s.audio_snd & 2:
                rate = r_rate
                tag = r_tag if r_tag in s.audio_codecs else 0
            elif s.audio_snd & 1 and (r_rate, r_tag) == (s_rate, s_tag):
                rate, tag = r_rate, r_tag
        derived = usual_block(rate, tag)
        if r.audio_rcv & 4:
            block = s_block
        elif s.audio_snd & 4:
            block = derived
        else:
            block = derived if derived == r_block else 0
    height = width = four = 0
    if s_four != 0 and good_side(s_h) and good_side(s_w) and s.video_snd != 0:
        if r.video_rcv & 2:
            height, width = s_h, s_w
            if s_four in r.video_codecs:
                four = s_four
            elif s.video_snd & 2:
                four = r_four if r_four in s.video_codecs else 0
            elif s.video_snd & 1:
                four = r_four if r_four == s_four else 0
        elif r.video_rcv & 1:
            if s.video_snd & 2:
                height, width = r_h, r_w
                four = r_four if r_four in s.video_codecs else 0
            elif s.video_snd & 1 and (r_h, r_w, r_four) == (s_h, s_w, s_four):
                height, width, four = r_h, r_w, r_four
    return (28, height, width, four, rate, tag, block)


def caps_entries(strm, video_rcv, video_snd, audio_rcv, audio_snd, fmt, bandwidth,
                 audio_codecs, video_codecs):
    entries = [
        Entry("int", b"StrmDirC", strm),
        Entry("int", b"VideoRcv", video_rcv),
        Entry("int", b"VideoSnd", video_snd),
        Entry("int", b"AudioRcv", audio_rcv),
        Entry("int", b"AudioSnd", audio_snd),
    ]
    if fmt:
        entries.append(Entry("binary", b"MediaFmt", fmt))
    entries.append(Entry("int", b"BandWRcv", bandwidth))
    if audio_codecs:
        entries.append(Entry("binary", b"AudioCdc",
                             struct.pack("<%dH" % len(audio_codecs), *audio_codecs)))
    if video_codecs:
        entries.append(Entry("binary", b"VideoCdc",
                             struct.pack("<%dI" % len(video_codecs), *video_codecs)))
    return entries


# The sender's default format: 320x240, G.723.1 at 8000 Hz with its usual block.
DEFAULT_SEND_FORMAT = media_record(28, 240, 320, XC02, 8000, G7231, 1920)
DEFAULT_INPUT_BANDWIDTH = 512


def own_caps(audio_snd, fmt=DEFAULT_SEND_FORMAT):
    return caps_entries(0, 3, 1, 7, audio_snd, fmt, DEFAULT_INPUT_BANDWIDTH, [GSM, G7231],
                        [XC02])


# ------------------------------------------------------------------ time

TICKS_PER_SECOND = 10000000
TICKS_PER_DAY = 86400 * TICKS_PER_SECOND
MAX_OFFSET = 36525 * TICKS_PER_DAY


def days_in_month(year, month):
    if month == 2 and calendar.isleap(year):
        return 29
    return (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)[month - 1]


def system_time(year, month, day, hour=0, minute=0, second=0, ms=0, dow=0):
    return struct.pack("<8H", year, month, dow, day, hour, minute, second, ms)


def parse_system_time(data):
    if len(data) != 16:
        return None
    year, month, _, day, hour, minute, second, ms = struct.unpack("<8H", data)
    if not 1601 <= year <= 30827 or not 1 <= month <= 12:
        return None
    if not 1 <= day <= days_in_month(year, month):
        return None
    if hour >= 24 or minute >= 60 or second >= 60 or ms >= 1000:
        return None
    return (year, month, day, hour, minute, second, ms)


def ticks(year, month, day, hour, minute, second, ms):
    # datetime stops at year 9999; the Gregorian calendar repeats every 400 years.
    shift = 0
    while year > 9999:
        year -= 400
        shift += 146097
    days = (datetime.date(year, month, day).toordinal()
            - datetime.date(1601, 1, 1).toordinal() + shift)
    return ((days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + ms) * 10000


def clock_offset(local, data):
    parsed = parse_system_time(data)
    if parsed is None:
        return 0
    offset = local - ticks(*parsed)
    return offset if -MAX_OFFSET <= offset <= MAX_OFFSET else 0


LOCAL_NOW = ticks(2024, 5, 1, 12, 0, 0, 0)


def time_cases():
    """(name, bytes)."""
    hundred_years_before = LOCAL_NOW - MAX_OFFSET  # 1924-05-01 12:00
    assert hundred_years_before == ticks(1924, 5, 1, 12, 0, 0, 0)
    assert LOCAL_NOW + MAX_OFFSET == ticks(2124, 5, 2, 12, 0, 0, 0)
    return [
        ("same_time", system_time(2024, 5, 1, 12, 0, 0, 0, dow=3)),
        ("server_ahead", system_time(2024, 5, 1, 12, 0, 1, 500, dow=3)),
        ("server_behind", system_time(2024, 4, 30, 23, 59, 59, 999, dow=2)),
        ("day_of_week_ignored", system_time(2024, 5, 1, 11, 0, 0, 0, dow=9)),
        ("leap_day_2024", system_time(2024, 2, 29, 6, 30, 0, 0)),
        ("leap_day_2000", system_time(2000, 2, 29)),
        ("no_leap_day_2023", system_time(2023, 2, 29)),
        ("no_leap_day_1900", system_time(1900, 2, 29)),
        ("april_31", system_time(2024, 4, 31)),
        ("month_0", system_time(2024, 0, 1)),
        ("month_13", system_time(2024, 13, 1)),
        ("day_0", system_time(2024, 5, 0)),
        ("day_32", system_time(2024, 1, 32)),
        ("hour_24", system_time(2024, 5, 1, 24)),
        ("minute_60", system_time(2024, 5, 1, 12, 60)),
        ("second_60", system_time(2024, 5, 1, 12, 0, 60)),
        ("ms_1000", system_time(2024, 5, 1, 12, 0, 0, 1000)),
        ("year_1600", system_time(1600, 12, 31, 23, 59, 59, 999)),
        ("first_moment", system_time(1601, 1, 1)),
        ("last_moment", system_time(30827, 12, 31, 23, 59, 59, 999)),
        ("year_30828", system_time(30828, 1, 1)),
        ("hundred_years_before", system_time(1924, 5, 1, 12, 0, 0, 0)),
        ("just_over_hundred_years_before", system_time(1924, 5, 1, 11, 59, 59, 999)),
        ("hundred_years_after", system_time(2124, 5, 2, 12, 0, 0, 0)),
        ("just_over_hundred_years_after", system_time(2124, 5, 2, 12, 0, 0, 1)),
        ("fifteen_bytes", system_time(2024, 5, 1, 12)[:15]),
        ("seventeen_bytes", system_time(2024, 5, 1, 12) + b"\x00"),
        ("empty", b""),
        ("all_ff", b"\xff" * 16),
    ]


# ---------------------------------------------------------------- identity

IDENTITY_KEY = b"morvelta endpoint identity"


def md5_hex(data):
    return hashlib.md5(data).hexdigest().upper()


def identity(file_bytes):
    line = file_bytes.split(b"\n", 1)[0].split(b"\r", 1)[0].strip(b" \t")
    if not line:
        return md5_hex(b"RegisterEndpoint")
    mac = hmac.new(IDENTITY_KEY, line, hashlib.sha256).hexdigest()
    return md5_hex(mac.encode("ascii"))


def identity_cases():
    machine_id = b"4f1c0de2a9b84e6f9d3a7c5b1e2f8a90"
    return [
        ("machine_id", machine_id + b"\n"),
        ("machine_id_crlf_blanks", b" " + machine_id + b" \t\r\n"),
        ("machine_id_no_newline", machine_id),
        ("second_line_ignored", machine_id + b"\nother\n"),
        ("other_machine", b"00000000000000000000000000000001\n"),
        ("empty_file", b""),
        ("blank_line", b" \t\n" + machine_id + b"\n"),
    ]


# ------------------------------------------------------------------ bodies


def bodies():
    """(name, description, entries)."""
    login_time = system_time(2024, 5, 1, 11, 59, 58, 250, dow=3)
    return [
        ("user_loggedin_0", "UserLoggedin Result 0: an automatic login, with the broker's time",
         [Entry("string", b"Method", b"UserLoggedin"), Entry("int", b"Result", 0),
          Entry("string", b"UserName", b"alice"),
          Entry("string", b"DisplayName", "Alice Ångström".encode("utf-8")),
          Entry("string", b"CallId", b"1001"), Entry("int", b"Rights", 0x3F1),
          Entry("bool", b"AutoLogin", 1), Entry("binary", b"time", login_time)]),
        ("user_loggedin_2", "UserLoggedin Result 2: nobody logged in, with the broker's time",
         [Entry("string", b"Method", b"UserLoggedin"), Entry("int", b"Result", 2),
          Entry("binary", b"time", login_time)]),
        ("ping_reply", "the broker's answer to the keep-alive ping",
         [Entry("string", b"Method", b"Ping")]),
    ]


def caps_blobs():
    """(name, description, entries)."""
    peer_format = media_record(24, 144, 176, fourcc("xc00"), 11025, G7231)
    return [
        ("own_caps_audio_send_7",
         "own record with the default send format, AudioSnd 7 (one-to-one call)",
         own_caps(7)),
        ("own_caps_audio_send_1",
         "own record with the default send format, AudioSnd 1 (join)", own_caps(1)),
        ("own_caps_no_format", "own record before the sender starts: no MediaFmt",
         own_caps(1, fmt=b"")),
        ("peer_caps_short_format",
         "a peer sending any listed video codec, 24-byte MediaFmt 176x144 xc00 11025 Hz G.723.1",
         caps_entries(0, 3, 2, 7, 3, peer_format, 384, [G7231, GSM], [XC02])),
        ("peer_caps_lying_size",
         "a peer whose MediaFmt claims 64 bytes in 28, with an odd AudioCdc and 65 video codecs",
         [Entry("int", b"StrmDirC", 5), Entry("int", b"VideoRcv", 1), Entry("int", b"VideoSnd", 1),
          Entry("int", b"AudioRcv", 1), Entry("int", b"AudioSnd", 1),
          Entry("binary", b"MediaFmt", media_record(64, 240, 320, XC02, 8000, GSM, 1920)),
          Entry("int", b"BandWRcv", -7), Entry("binary", b"AudioCdc", b"\x31\x00\x42"),
          Entry("binary", b"VideoCdc", struct.pack("<65I", *range(1, 66)))]),
        ("peer_caps_huge_format",
         "a peer asking for 4096x4096 pictures and a 4 GiB audio block, with its record padded",
         caps_entries(0, 1, 1, 1, 1,
                      media_record(32, 4096, 4096, XC02, 8000, GSM, 0xFFFFFFFF) + b"\xee" * 4,
                      2048, [GSM], [XC02])),
    ]


# ------------------------------------------------------- login and presence bodies

LOGIN_PASSWORDS = [
    # (name, password, auto_login)
    ("login_user_md5", "s3cret", False),
    ("login_user_md5_auto", "pässwörd with blanks", True),
]


def login_user_entries(name, password, auto_login):
    entries = [Entry("string", b"Method", b"LoginUser"), Entry("string", b"Name", name),
               Entry("binary", b"Password", md5_hex(password.encode("utf-8")).encode("ascii"))]
    if auto_login:
        entries.append(Entry("bool", b"AutoLogin", 1))
    return entries


def login_bodies():
    """(name, description, entries)."""
    out = [
        ("register_endpoint", "RegisterEndpoint: the login name and the system text",
         [Entry("string", b"Method", b"RegisterEndpoint"), Entry("string", b"Registrar", b"alice"),
          Entry("string", b"SystemConfiguration", b"Debian GNU/Linux 12; 8 CPUs; 16 GiB")]),
        ("endpoint_registered_0", "EndpointRegistered Result 0 with the endpoint name and key",
         [Entry("string", b"Method", b"EndpointRegistered"), Entry("int", b"Result", 0),
          Entry("string", b"Name", b"DEMO:4711"),
          Entry("string", b"Password", b"k3y-0f-th3-3ndp01nt")]),
        ("endpoint_registered_no_name", "EndpointRegistered Result 0 without a name",
         [Entry("string", b"Method", b"EndpointRegistered"), Entry("int", b"Result", 0),
          Entry("string", b"Password", b"k3y")]),
        ("endpoint_registered_bad_name", "EndpointRegistered Result 0 with a name holding a "
         "backslash", [Entry("string", b"Method", b"EndpointRegistered"),
                       Entry("int", b"Result", 0), Entry("string", b"Name", b"A\\B"),
                       Entry("string", b"Password", b"k3y")]),
        ("logout_user", "LogoutUser with the own user name",
         [Entry("string", b"Method", b"LogoutUser"), Entry("string", b"UserName", b"alice")]),
        ("user_loggedout_elsewhere", "UserLoggedout Result 0 Cause 1: logged in elsewhere",
         [Entry("string", b"Method", b"UserLoggedout"), Entry("int", b"Result", 0),
          Entry("int", b"Cause", 1)]),
        ("set_auto_login", "SetAutoLogin on, as a bool",
         [Entry("string", b"Method", b"SetAutoLogin"), Entry("bool", b"AutoLogin", 1)]),
        ("kill_endpoint", "KillEndpoint pushed by the broker: the method alone",
         [Entry("string", b"Method", b"KillEndpoint")]),
        ("set_auto_login_answer", "SetAutoLogin answered by the broker: the user and the state",
         [Entry("string", b"Method", b"SetAutoLogin"), Entry("string", b"UserName", b"alice"),
          Entry("bool", b"AutoLogin", 1)]),
        ("add_to_address_book_duplicate", "AddToAddressBook answered: already in the book",
         [Entry("string", b"Method", b"AddToAddressBook"), Entry("int", b"Result", 0),
          Entry("int", b"Cause", 205)]),
    ]
    for name, password, auto in LOGIN_PASSWORDS:
        out.append((name, "LoginUser, the password as MD5 hex%s" % (
            ", automatic login asked" if auto else ""),
            login_user_entries(b"alice", password, auto)))
    return out


def user(name, display=None, call_id=None, presence=None, conf=None, time=None, extra=()):
    entries = [Entry("string", b"UserName", name)]
    if display is not None:
        entries.append(Entry("string", b"DisplayName", display))
    if call_id is not None:
        entries.append(Entry("string", b"CallId", call_id))
    if presence is not None:
        entries.append(Entry("int", b"UserPresStatus", presence))
    if conf is not None:
        entries.append(Entry("int", b"PubConfStatus", conf))
    if time is not None:
        entries.append(Entry("binary", b"time", time))
    return entries + list(extra)


LONG_NAME = ("Ж" * 200).encode("utf-8")  # 400 bytes; 259 would split a character


def user_list_users():
    return (
        user(b"bob", "Bob Brown".encode(), b"2001", 1, time=system_time(2024, 5, 1, 9, 30, 0, 5))
        + user(b"carol")
        + user(b"dave", b"Dave", b"2003", 0, time=system_time(2024, 2, 30))  # no such day
        + [Entry("int", b"UserName", 7)]  # not a string: no user
        + user(b"erin", LONG_NAME, None, -1, extra=[
            Entry("string", b"company", b"Erin & Co"), Entry("string", b"phone", b"+1 555"),
            Entry("string", b"firstname", b"Erin"), Entry("string", b"LastName", b"Ek"),
            Entry("int", b"Unknown", 9)])
        + [Entry("string", b"UserName", b"")]  # an empty name starts no user
        + [Entry("string", b"DisplayName", b"nobody's")]
        + user(b"bob", None, None, 2)  # listed again: names from the first
    )


def presence_bodies():
    """(name, description, entries, table kinds)."""
    head = [Entry("string", b"Method", b"SearchAddressBook"), Entry("int", b"AddressBook", 1)]
    return [
        ("search_address_book", "SearchAddressBook request: the directory, with a query",
         [Entry("string", b"Method", b"SearchAddressBook"), Entry("int", b"AddressBook", 6),
          Entry("string", b"Query", b"p.last_name LIKE N'O''Brien[%]%'")], ()),
        ("search_address_book_answer", "SearchAddressBook answer for the address book",
         head + user_list_users(), (1, 7)),
        ("add_to_address_book", "AddToAddressBook by name and call id, in its key order",
         [Entry("string", b"Method", b"AddToAddressBook"), Entry("int", b"AddressBook", 1),
          Entry("string", b"Name", b"bob"), Entry("string", b"CallId", b"2001")], ()),
        ("user_list_participants", "SendPartsList: users with their conference status",
         [Entry("string", b"Method", b"SendPartsList")]
         + user(b"alice", b"Alice", b"1001", 1, conf=3)
         + user(b"bob", None, None, None, conf=1), (7,)),
    ]


def cut_text(data, limit=259):
    if len(data) <= limit:
        return data
    n = limit
    while n > 0 and data[n] & 0xC0 == 0x80:
        n -= 1
    return data[:n]


def time_text_utc(data):
    parsed = parse_system_time(data)
    if parsed is None:
        return ""
    year, month, day, hour, minute, second, ms = parsed
    dow = (datetime.date(year, month, day).weekday() + 1) % 7  # Sunday 0
    return "%04X%04X%04X%04X%04X%04X%04X%04X" % (year, month, dow, day, hour, minute, second, ms)


def user_table(entries, kind):
    """The table an empty cache hands out for list `kind` of this body (TZ=UTC, offset 0)."""
    known = {}
    rows = []
    current = None

    def finish(u):
        k = known.setdefault(u["user"], dict(display=b"", call_id=b""))
        for field in ("display", "call_id"):
            if not k[field]:
                k[field] = u[field]
            if not u[field]:
                u[field] = k[field]
        rows.append((u["user"], u["display"] or u["user"], u["call_id"] or u["user"],
                     u["conf"] if kind == 7 else u["presence"], u["time"]))

    for e in entries:
        name = e.name.lower()
        if name == b"username":
            if e.kind != "string":
                continue
            if current is not None:
                finish(current)
                current = None
            if len(rows) == 99:
                break
            if e.value:
                current = dict(user=cut_text(e.value), display=b"", call_id=b"", presence=0,
                               conf=0, time="")
            continue
        if current is None:
            continue
        if name == b"displayname" and e.kind == "string":
            current["display"] = cut_text(e.value)
        elif name == b"callid" and e.kind == "string":
            current["call_id"] = cut_text(e.value)
        elif name == b"userpresstatus" and e.kind == "int":
            current["presence"] = e.value
        elif name == b"pubconfstatus" and e.kind == "int":
            current["conf"] = e.value
        elif name == b"time" and e.kind == "binary":
            current["time"] = time_text_utc(e.value)
    if current is not None:
        finish(current)
    return rows


def write_table(directory, name, entries, kind):
    with open(os.path.join(directory, "%s.kind%d.table" % (name, kind)), "w") as f:
        f.write("# the table of list %d an empty cache hands out, TZ=UTC, clock offset 0\n" % kind)
        f.write("kind %d\n" % kind)
        for u, display, call_id, status, time in user_table(entries, kind):
            f.write("%s %s %s %d %s\n" % (hex_or_dash(u), hex_or_dash(display),
                                          hex_or_dash(call_id), status, time or "-"))


def hex_or_dash(data):
    return data.hex() if data else "-"


def generate_login_presence(directory):
    names = []
    for name, description, entries in login_bodies():
        write_container(directory, name, description, entries)
        names.append(name)
    for name, description, entries, kinds in presence_bodies():
        write_container(directory, name, description, entries)
        for kind in kinds:
            write_table(directory, name, entries, kind)
        names.append(name)
    with open(os.path.join(directory, "login_password.cases"), "w") as f:
        f.write("# LoginUser bodies: name, password, auto-login, MD5 hex of the password\n")
        for name, password, auto in LOGIN_PASSWORDS:
            data = password.encode("utf-8")
            f.write("%s %s %d %s\n" % (name, data.hex(), 1 if auto else 0, md5_hex(data)))
    return names


def self_check_login_presence():
    # The worked example: Friday 2004-03-05 14:07:09.123.
    assert time_text_utc(system_time(2004, 3, 5, 14, 7, 9, 123)) == \
        "07D4000300050005000E00070009007B"
    assert len(cut_text(LONG_NAME)) == 258
    assert md5_hex(b"") == "D41D8CD98F00B204E9800998ECF8427E"
    rows = user_table(user_list_users(), 1)
    assert [r[0] for r in rows] == [b"bob", b"carol", b"dave", b"erin", b"bob"]
    assert rows[4][1] == b"Bob Brown" and rows[1][1] == b"carol"
    many = []
    for i in range(150):
        many += user(b"u%03d" % i)
    assert len(user_table(many, 1)) == 99


# ------------------------------------------------------------------ output


def format_line(label, fmt):
    return "%s %s\n" % (label, " ".join(str(v) for v in fmt))


def write_container(directory, name, description, entries):
    wire = container_ref.serialize(entries)
    assert container_ref.deserialize(wire) == entries, name
    with open(os.path.join(directory, name + ".hex"), "w") as f:
        f.write(wire.hex() + "\n")
    with open(os.path.join(directory, name + ".entries"), "w") as f:
        f.write("# " + description + "\n")
        for e in entries:
            f.write(container_ref.entry_line(e) + "\n")
    return wire


def generate(directory):
    os.makedirs(directory, exist_ok=True)
    names = []
    for name, description, entries in bodies():
        write_container(directory, name, description, entries)
        names.append(name)
    own = None
    for name, description, entries in caps_blobs():
        wire = write_container(directory, name, description, entries)
        caps = Caps(container_ref.deserialize(wire))
        if name == "own_caps_audio_send_7":
            own = caps
        with open(os.path.join(directory, name + ".caps"), "w") as f:
            f.write("# what a reader keeps; the streams to and from own_caps_audio_send_7\n")
            f.write(format_line("fields", (caps.strm, caps.video_rcv, caps.video_snd,
                                           caps.audio_rcv, caps.audio_snd, caps.bandwidth)))
            f.write("media_fmt %s\n" % (caps.fmt.hex() if caps.fmt else "-"))
            f.write(format_line("audio_codecs", [len(caps.audio_codecs)] + caps.audio_codecs))
            f.write(format_line("video_codecs", [len(caps.video_codecs)] + caps.video_codecs))
            f.write(format_line("media_format", caps.media_format()))
            f.write(format_line("incoming", negotiate(own, caps)))
            f.write(format_line("outgoing", negotiate(caps, own)))
        names.append(name)
    with open(os.path.join(directory, "system_time.cases"), "w") as f:
        f.write("# SYSTEMTIME values: name, bytes, valid, ticks since 1601, offset from local\n")
        f.write("local %d\n" % LOCAL_NOW)
        for name, data in time_cases():
            parsed = parse_system_time(data)
            f.write("%s %s %d %s %d\n" % (
                name, data.hex() if data else "-", 0 if parsed is None else 1,
                "-" if parsed is None else str(ticks(*parsed)), clock_offset(LOCAL_NOW, data)))
    with open(os.path.join(directory, "machine_identity.cases"), "w") as f:
        f.write("# machine id file bytes and the identity they give\n")
        for name, data in identity_cases():
            f.write("%s %s %s\n" % (name, data.hex() if data else "-", identity(data)))
    names += generate_login_presence(directory)
    names += generate_chat_config(directory)
    with open(os.path.join(directory, "README.txt"), "w") as f:
        f.write("Written by ../session_ref.py gen; do not edit by hand.\n")
        f.write(__doc__)
    return names

# ------------------------------------------------------------------ chat


def chat_bodies():
    """(name, description, entries) of the "CHAT" requests a client sends."""
    def head(method):
        return [Entry("string", b"Method", method), Entry("string", b"From", b"alice")]
    display = Entry("string", b"DisplayName", "Alice Ångström".encode("utf-8"))
    text = Entry("string", b"Message", "Grüße \u2603 to all".encode("utf-8"))
    to = Entry("string", b"To", b"bob")
    conference = Entry("string", b"Conference", b"c17@TEST:1")
    return [
        ("send_message_plain", "SendMessage without a recipient, outside a conference",
         head(b"SendMessage") + [display, text]),
        ("send_message_to", "SendMessage to bob, outside a conference",
         head(b"SendMessage") + [display, to, text]),
        ("send_message_conference", "SendMessage without a recipient in conference c17@TEST:1",
         head(b"SendMessage") + [display, conference, text]),
        ("send_message_to_conference", "SendMessage to bob in conference c17@TEST:1",
         head(b"SendMessage") + [display, to, conference, text]),
        ("send_command", "SendCommand EchoOn to bob",
         head(b"SendCommand") + [to, Entry("string", b"Message", b"EchoOn")]),
    ]


# ------------------------------------------------------- the service's configuration

APP_NAME = b"Morvelta Test"
CLIENT_VERSION = b"4.2.1 (build 77)"
SYSTEM_TEXT = b"Debian GNU/Linux 12; 8 CPUs; 16 GiB"
# The own listen addresses: each goes as its accept blob (host, port, protocol).
LISTEN_ADDRESSES = [("127.0.0.1", 4443), ("192.168.17.5", 4443)]


def way(host, port):
    return dict(host=host, port=port, protocol="TCP")


def ways_blob(ways):
    """An endpoint-list blob of full endpoint records, as the broker pushes it."""
    return endpoint_ref.build_list([endpoint_ref.build_endpoint(way(h, p)) for h, p in ways])


# The pushed lists, and the TCP ways a client stores from them, in order.
BROKER_LISTS = [
    (b"TEST:1", [("127.0.0.1", 6001), ("127.0.0.2", 6011)]),
    (b"TEST:2", [("127.0.0.1", 6002)]),
]
# A redirect among the brokers of the client's server, which it follows, and one to another
# server's broker, from which it takes nothing.
REDIRECT = (b"TEST:3", [("127.0.0.1", 7001)])
REDIRECT_OTHER = (b"ABCD:1", [("127.0.0.1", 7002)])


def config_bodies():
    """(name, description, entries) of the "NET_CONFIG" bodies."""
    update_pairs = []
    for name, ways in BROKER_LISTS:
        update_pairs += [Entry("string", b"Name", name),
                         Entry("binary", b"EpConfig", ways_blob(ways))]
    return [
        ("get_app_props", "GetAppProps with the application name",
         [Entry("string", b"Method", b"GetAppProps"), Entry("string", b"Name", APP_NAME)]),
        ("set_props_value", "the client's SetProps with a value in UTF-8",
         [Entry("string", b"Method", b"SetProps"),
          Entry("string", b"EpPropertyName", b"Hardware Config"),
          Entry("string", b"EpProperty", "Video Capture:   Caméra\n".encode("utf-8"))]),
        ("set_props_empty", "the client's SetProps of an empty value: no EpProperty",
         [Entry("string", b"Method", b"SetProps"),
          Entry("string", b"EpPropertyName", b"Audio Capture")]),
        ("update_configuration_client",
         "the client's UpdateConfiguration: ClientVersion first, two listen addresses",
         [Entry("string", b"ClientVersion", CLIENT_VERSION),
          Entry("string", b"Method", b"UpdateConfiguration"), Entry("string", b"Name", APP_NAME),
          Entry("string", b"SystemConfiguration", SYSTEM_TEXT)]
         + [Entry("binary", b"IPConfig", endpoint_ref.build_accept(way(h, p)))
            for h, p in LISTEN_ADDRESSES]),
        ("update_configuration_broker", "the broker's UpdateConfiguration with two lists",
         [Entry("string", b"Method", b"UpdateConfiguration")] + update_pairs),
        ("redirect_to", "RedirectTo TEST:3 with its list",
         [Entry("string", b"Method", b"RedirectTo"), Entry("string", b"Name", REDIRECT[0]),
          Entry("binary", b"EpConfig", ways_blob(REDIRECT[1]))]),
        ("redirect_to_other_server", "RedirectTo ABCD:1, another server's broker, with its list",
         [Entry("string", b"Method", b"RedirectTo"), Entry("string", b"Name", REDIRECT_OTHER[0]),
          Entry("binary", b"EpConfig", ways_blob(REDIRECT_OTHER[1]))]),
    ]


def stored_ways(blob):
    """The host:port of each endpoint a list blob gives, in order."""
    ok, records, _ = endpoint_ref.parse_list(blob)
    assert ok
    out = []
    for data in records:
        record = endpoint_ref.parse_endpoint(data)
        if record is not None:
            out.append("%s:%d" % (record["host"], record["port"]))
    return out


def generate_chat_config(directory):
    names = []
    for name, description, entries in chat_bodies():
        write_container(directory, name, description, entries)
        names.append(name)
    for name, description, entries in config_bodies():
        write_container(directory, name, description, entries)
        names.append(name)
    with open(os.path.join(directory, "config_lists.cases"), "w") as f:
        f.write("# <body> <list name> <host:port>...: the ways a client stores from a pushed body\n")
        for name, ways in BROKER_LISTS:
            f.write("update_configuration_broker %s %s\n" % (
                name.decode(), " ".join(stored_ways(ways_blob(ways)))))
        f.write("redirect_to %s %s\n" % (
            REDIRECT[0].decode(), " ".join(stored_ways(ways_blob(REDIRECT[1])))))
        f.write("# <body> <list name>: a pushed body a client of server TEST takes nothing from\n")
        f.write("redirect_to_other_server %s\n" % REDIRECT_OTHER[0].decode())
        f.write("# <body> <host:port>...: the listen addresses in IPConfig, in order\n")
        f.write("update_configuration_client %s\n" % " ".join(
            "%s:%d" % a for a in LISTEN_ADDRESSES))
    return names



def self_check():
    # Worked by hand: 1970-01-01 is 134774 days after 1601-01-01.
    assert ticks(1970, 1, 1, 0, 0, 0, 0) == 134774 * TICKS_PER_DAY == 116444736000000000
    assert ticks(1601, 1, 1, 0, 0, 0, 0) == 0
    # 400 Gregorian years are 146097 days, whatever the century.
    assert ticks(10001, 3, 1, 0, 0, 0, 0) - ticks(9601, 3, 1, 0, 0, 0, 0) == \
        146097 * TICKS_PER_DAY
    assert usual_block(11025, G7231) == 2400 and usual_block(44100, GSM) == 0
    assert block_for_duration(8000, GSM, 100) == 1920
    assert block_for_duration(8000, MULAW, 20) == 480
    assert block_for_duration(22050, G7231, 360) == 15840
    assert md5_hex(b"RegisterEndpoint") == hashlib.md5(b"RegisterEndpoint").hexdigest().upper()
    # Own record against the same record: 320x240 xc02 and the sender's audio.
    own = Caps(own_caps(7, fmt=b""))
    assert negotiate(own, own) == (28, 240, 320, XC02, 8000, GSM, 1920)


def main(argv):
    self_check()
    self_check_login_presence()
    if len(argv) >= 2 and argv[1] == "check":
        print("ok")
        return 0
    if len(argv) >= 2 and argv[1] == "gen":
        out_dir = argv[2] if len(argv) > 2 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "session")
        names = generate(out_dir)
        print("%d containers in %s" % (len(names), out_dir))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
