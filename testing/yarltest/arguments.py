"""The named arguments of the test scripts: CTest passes each by name
(`yarl_add_python_test ... ARGS --build <folder> ...`), and a script asks
for the ones it needs:

    ARGS = arguments.parse("build", "scratch", "key_dir")
    ARGS.build

Whatever is not one of them (a test's name, unittest's own options) is left
in sys.argv for unittest.  Call it after anything that starts the script
again with its own arguments (program_fixture.enter_private_namespace).
"""

import argparse
import sys

HELP = {
    "build": "the build folder (its Resources and testing/ tools)",
    "scratch": "a folder for the test's own files, outside /tmp",
    "key_dir": "the folder that holds the test-feature key",
    "cloud_fixture": "the cloud_fixture tool",
    "pki": "the test PKI's folder (qocore/libs/ssl/tests/data)",
    "xinput": "the xinput tool",
    "pages": "the folder of the pages' golden images",
    "source": "the source tree",
    "fixture": "the fixture program the test drives",
    "tool": "the tool under test",
}


def parse(*names, argv=None):
    """The arguments `names` (each required, "--key-dir" for "key_dir"),
    taken off sys.argv; answers them as attributes, and as `named` the
    words that give them again (for a script that starts itself anew)."""
    parser = argparse.ArgumentParser(allow_abbrev=False, add_help=False)
    for name in names:
        parser.add_argument("--" + name.replace("_", "-"), dest=name, required=True, help=HELP[name])
    args, rest = parser.parse_known_args(sys.argv[1:] if argv is None else argv)
    if argv is None:
        sys.argv[1:] = rest
    args.named = [word for name in names for word in ("--" + name.replace("_", "-"), getattr(args, name))]
    return args
