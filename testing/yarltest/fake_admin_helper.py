#!/usr/bin/env python3
"""fake_admin_helper.py CONFIG RECORD [the helper's own arguments...]

A stand-in for the wizard's elevated admin helper in the whole-program
tests: the fake elevation command execs it in place of "<program>
-helper".  It speaks the helper's side of the protocol over its standard
input (the launch pipe): first its process id and its parent's (64-bit
big-endian each), then framed named messages.  It runs nothing: it writes
every request to RECORD (JSON lines) and answers as CONFIG (JSON) says:

    {"haveCloudCreds": false,
     "commands": [{"match": "installer", "output": ["text", ...],
                   "status": 0, "error": ["message", "type"],
                   "hold": "<file>"}, ...],
     "features": ["SYSTEM_AUTH", ...],
     "settingsError": ["message", "type"]}

A "RunCmd" takes the first command whose "match" is in one of its
arguments (none matching: status 0, no output).  Its output is sent at
once; with "hold", the result waits until that file exists, or is dropped
when "RunCmdCancel" comes first.  A join's token file (the argument after
"-joincloud") is read into the record while it exists.  CONFIG is read
again for every request, so a test may change the answers meanwhile.

The record's entries: {"msg": "RunCmd", "args": [...], "token": ...},
{"msg": "RunCmdCancel"}, {"msg": "GetCapsFeatures"}, {"msg":
"SvrSettings", "settings": [[name, value], ...]}.

It ends when the pipe closes.

Its messages are read and written by the functions below, one for each
message the stand-in takes or sends; testing/tests/fake-admin-helper-test.py
holds them to the same wire examples as the program's own message types
(libs/qoSetup/helper/tests/data/admin-helper-wire.txt).
"""

import json
import os
import select
import socket
import struct
import sys
import time

FRAME_MAX = 32766
LAST = 0x8000
# A held command waits at most this long for its file.
HOLD_LIMIT = 60.0


class Channel:
    """The framed named messages over the pipe."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.message = b""

    def send(self, name, body=b""):
        message = bytes([len(name)]) + name.encode() + body
        frames = b""
        while True:
            part, message = message[:FRAME_MAX], message[FRAME_MAX:]
            frames += struct.pack(">H", (0 if message else LAST) | len(part)) + part
            if not message:
                break
        self.sock.sendall(frames)

    def pending(self):
        """The complete messages the buffer holds, as (name, body)."""
        out = []
        while len(self.buffer) >= 2:
            (header,) = struct.unpack(">H", self.buffer[:2])
            length = header & 0x7FFF
            if len(self.buffer) < 2 + length:
                break
            self.message += self.buffer[2:2 + length]
            self.buffer = self.buffer[2 + length:]
            if header & LAST:
                size = self.message[0]
                out.append((self.message[1:1 + size].decode(), self.message[1 + size:]))
                self.message = b""
        return out

    def read(self, timeout):
        """Reads what arrives within the time; False once the pipe closed."""
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return True
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buffer += data
        return True


class Reader:
    """The fields of one message's body, in order."""

    def __init__(self, body):
        self.body = body
        self.at = 0

    def done(self):
        """Refuses bytes left over: the fields did not say what came."""
        if self.at != len(self.body):
            raise ValueError("%d bytes after the message's fields" % (len(self.body) - self.at))

    def take(self, n):
        data = self.body[self.at:self.at + n]
        if len(data) != n:
            raise ValueError("short message")
        self.at += n
        return data

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def string32(self):
        (n,) = struct.unpack(">I", self.take(4))
        return self.take(n).decode("utf-8", "replace")


def string8(text):
    data = text.encode()[:255]
    return bytes([len(data)]) + data


def error_pair(error):
    """[message, type], either left out: the failure's pair; None: success."""
    message, kind = (list(error or []) + ["", ""])[:2]
    return string8(message) + string8(kind)


# ---- The requests the stand-in reads ----


def read_run_cmd(body):
    """"RunCmd": its arguments."""
    reader = Reader(body)
    args = [reader.string32() for _ in range(reader.u8())]
    reader.done()
    return args


def read_no_fields(body):
    """"RunCmdCancel" and "GetCapsFeatures"."""
    Reader(body).done()


def read_svr_settings(body):
    """"SvrSettings": [[name, value], ...] in the sender's order."""
    reader = Reader(body)
    settings = [[reader.string32(), reader.string32()] for _ in range(reader.u16())]
    reader.done()
    return settings


# ---- The replies and reports the stand-in writes ----


def have_cloud_creds_svr(have):
    return bytes([1 if have else 0])


def run_cmd_output(data):
    return struct.pack(">H", len(data)) + data


def run_cmd_result(status=0, error=None):
    """The command's exit status, or, with an error, its failure to run."""
    if error is not None:
        return b"\x00" + error_pair(error)
    return b"\x01" + struct.pack(">I", status & 0xFFFFFFFF)


def get_caps_features_result(features, error=None):
    return error_pair(error) + struct.pack(">H", len(features)) + b"".join(string8(f) for f in features)


def svr_settings_result(error=None):
    return error_pair(error)


class Helper:
    def __init__(self, config_path, record_path):
        self.config_path = config_path
        self.record_path = record_path
        self.sock = socket.socket(fileno=os.dup(0))
        self.channel = Channel(self.sock)
        # (hold file, result body, deadline) of the command that waits.
        self.held = None

    def config(self):
        with open(self.config_path) as f:
            return json.load(f)

    def record(self, entry):
        with open(self.record_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def run_cmd(self, body):
        args = read_run_cmd(body)
        entry = {"msg": "RunCmd", "args": args}
        if "-joincloud" in args[:-1]:
            token_file = args[args.index("-joincloud") + 1]
            try:
                with open(token_file) as f:
                    entry["token"] = f.read()
            except OSError as e:
                entry["token"] = "(unreadable: %s)" % e.strerror
        self.record(entry)
        rule = next((c for c in self.config().get("commands", []) if any(c["match"] in a for a in args)), {})
        for chunk in rule.get("output", []):
            self.channel.send("RunCmdOutput", run_cmd_output(chunk.encode()))
        result = run_cmd_result(rule.get("status", 0), rule.get("error"))
        if rule.get("hold"):
            self.held = (rule["hold"], result, time.monotonic() + HOLD_LIMIT)
        else:
            self.channel.send("RunCmdResult", result)

    def svr_settings(self, body):
        settings = read_svr_settings(body)
        self.record({"msg": "SvrSettings", "settings": settings})
        self.channel.send("SvrSettingsResult", svr_settings_result(self.config().get("settingsError")))

    def handle(self, name, body):
        if name == "RunCmd":
            self.run_cmd(body)
        elif name == "RunCmdCancel":
            read_no_fields(body)
            self.record({"msg": "RunCmdCancel"})
            self.held = None
        elif name == "GetCapsFeatures":
            read_no_fields(body)
            self.record({"msg": "GetCapsFeatures"})
            self.channel.send("GetCapsFeaturesResult", get_caps_features_result(self.config().get("features", [])))
        elif name == "SvrSettings":
            self.svr_settings(body)

    def release_held(self):
        if self.held and (os.path.exists(self.held[0]) or time.monotonic() > self.held[2]):
            self.channel.send("RunCmdResult", self.held[1])
            self.held = None

    def serve(self):
        self.sock.sendall(struct.pack(">qq", os.getpid(), os.getppid()))
        self.channel.send("HaveCloudCredsSvr", have_cloud_creds_svr(self.config().get("haveCloudCreds")))
        while self.channel.read(0.01 if self.held else None):
            for name, body in self.channel.pending():
                self.handle(name, body)
            self.release_held()
        return 0


if __name__ == "__main__":
    sys.exit(Helper(sys.argv[1], sys.argv[2]).serve())
