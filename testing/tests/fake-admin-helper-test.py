#!/usr/bin/env python3
"""fake-admin-helper-test.py --source <folder>

The whole-program tests' stand-in of the admin helper
(yarltest/fake_admin_helper.py) reads the wizard's requests and writes the
helper's replies as the wire examples say
(libs/qoSetup/helper/tests/data/admin-helper-wire.txt), the examples the
program's own message types are held to as well: what the wizard sends
the stand-in reads, and what the stand-in sends the wizard reads.
"""

import os
import unittest

from yarltest import arguments
from yarltest import fake_admin_helper as fake

SOURCE = arguments.parse("source").source
EXAMPLES = os.path.join(SOURCE, "libs", "qoSetup", "helper", "tests", "data", "admin-helper-wire.txt")

# The wizard never sends "CopyApp" (the helper serves it for other
# clients), so the stand-in neither reads it nor answers it.
NOT_THE_STAND_INS = {"CopyApp", "CopyAppResponse"}


def unescape(value):
    """"\\n" and "\\\\" in a field's value."""
    out, at = "", 0
    while at < len(value):
        if value[at] == "\\" and at + 1 < len(value):
            out += "\n" if value[at + 1] == "n" else value[at + 1]
            at += 2
        else:
            out += value[at]
            at += 1
    return out


def load_examples():
    """[(line, name, [(field, value)], bytes)] in the file's order."""
    examples = []
    with open(EXAMPLES, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            text = text.rstrip("\n")
            if not text or text.startswith("#"):
                continue
            key, _, value = text.partition(" ")
            if key == "message":
                examples.append((number, value, [], bytearray()))
            elif key == "bytes":
                examples[-1][3].extend(bytes.fromhex(value))
            else:
                examples[-1][2].append((key, unescape(value)))
    return examples


def values(fields, key):
    return [value for k, value in fields if k == key]


def value(fields, key, default=""):
    found = values(fields, key)
    return found[0] if found else default


def error_of(fields):
    """The stand-in's error argument: [message, type], or None for none."""
    if not values(fields, "error") and not values(fields, "type"):
        return None
    return [value(fields, "error"), value(fields, "type")]


def settings_of(fields):
    return [list(setting.partition("=")[::2]) for setting in values(fields, "setting")]


# What the stand-in makes of each request's bytes, as the example's fields
# would show it.
READS = {
    "RunCmd": lambda body: [("arg", arg) for arg in fake.read_run_cmd(body)],
    "RunCmdCancel": lambda body: fake.read_no_fields(body) or [],
    "GetCapsFeatures": lambda body: fake.read_no_fields(body) or [],
    "SvrSettings": lambda body: [("setting", f"{n}={v}") for n, v in fake.read_svr_settings(body)],
}

# The bytes the stand-in writes for each reply, from the example's fields.
WRITES = {
    "HaveCloudCredsSvr": lambda f: fake.have_cloud_creds_svr(value(f, "have") == "1"),
    "RunCmdOutput": lambda f: fake.run_cmd_output(value(f, "output").encode()),
    "RunCmdResult": lambda f: fake.run_cmd_result(int(value(f, "status", "0")), error_of(f)),
    "GetCapsFeaturesResult": lambda f: fake.get_caps_features_result(values(f, "feature"), error_of(f)),
    "SvrSettingsResult": lambda f: fake.svr_settings_result(error_of(f)),
}


class WireExamplesTest(unittest.TestCase):
    def setUp(self):
        self.examples = load_examples()
        self.assertTrue(self.examples)

    def test_the_stand_in_takes_part_in_every_message_but_copy_app(self):
        names = {name for _, name, _, _ in self.examples}
        self.assertEqual(set(READS) | set(WRITES) | NOT_THE_STAND_INS, names)

    def test_it_reads_each_request_as_its_example_says(self):
        for line, name, fields, data in self.examples:
            if name in READS:
                with self.subTest(line=line, message=name):
                    self.assertEqual(READS[name](bytes(data)), fields)

    def test_it_writes_each_reply_as_its_example_says(self):
        for line, name, fields, data in self.examples:
            if name in WRITES:
                with self.subTest(line=line, message=name):
                    self.assertEqual(WRITES[name](fields).hex(), bytes(data).hex())

    def test_it_refuses_a_request_with_bytes_its_fields_do_not_account_for(self):
        for line, name, _, data in self.examples:
            if name in READS:
                with self.subTest(line=line, message=name):
                    with self.assertRaises(ValueError):
                        READS[name](bytes(data) + b"\x00")


if __name__ == "__main__":
    unittest.main()
