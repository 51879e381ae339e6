"""The wizard's whole road as the whole-program tests stage it: the mock
cloud serving the server package over HTTPS, the admin helper's stand-in
(fake_admin_helper.py) that the elevation command (`_ElevateCommand`, with
`_ForceElevation` on, as the tests run as root) execs in place of
"<program> -helper", and a root of the test's own in which the program's
copies run (chroot): the machine's, writable in memory
(testing/yarltest/staging.py, `OverlayRoot`), with "/usr/sbin/installer" and
"/Library/yarl/yarlserver" added and the test's folders shown at their own
paths.

    road = road_fixture.Road(paths, config={"commands": [...]})
    wizard, ui = road.start_wizard()
    ...
    road.close()

The helper records every request and answers as the configuration says
(`set_config` changes it between two requests).
"""

import contextlib
import http.server
import json
import os
import shutil
import ssl
import sys
import threading

from yarltest import program_fixture as pf
from yarltest import staging
from yarltest.mui_client import shown

FAKE_HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_admin_helper.py")
INSTALLER = "/usr/sbin/installer"
SERVER = "/Library/yarl/yarlserver"
PACKAGE_PATH = "/dl/YarlServer.pkg"
TITLE = "Corvane Server Setup"


def helpers_running():
    """The fake helpers alive in this test's PID namespace."""
    running = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if b"fake_admin_helper.py" in f.read():
                    running.append(int(pid))
        except OSError:
            pass
    return running


@contextlib.contextmanager
def stalling_server(cloud, size=1000):
    """An HTTPS server with the mock's certificate that sends half of a
    package of `size` bytes and the rest once the event is set."""
    release = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(b"a" * (size // 2))
            self.wfile.flush()
            release.wait(pf.DEADLINE)
            with contextlib.suppress(OSError):
                self.wfile.write(b"a" * (size - size // 2))

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(cloud.folder, "server-chain.pem"), os.path.join(cloud.folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "https://127.0.0.1:%d%s" % (server.server_address[1], PACKAGE_PATH), release
    finally:
        release.set()
        server.shutdown()
        server.server_close()


class Road(pf.Setup):
    """One test's folders, its own root, the mock cloud, the helper's
    answers and record, and the program's copies run in that root."""

    def __init__(self, paths, config=None, routes=None, cloud_lifetime=600, cloud_requests=200):
        """`paths`: the named arguments of the tests that stage it
        (yarltest.arguments: build, scratch, key_dir, cloud_fixture,
        pki).  The cloud's lifetime only ends one that `close` could not
        stop: it outlasts the longest road test's CTest time-out, so that
        a passing test on a busy machine never loses its cloud."""
        super().__init__(paths.build, paths.scratch, paths.key_dir, True)
        self.root_fs = None
        self.cloud = None
        try:
            self.cloud = staging.MockCloud(os.path.join(self.root, "cloud"), paths.cloud_fixture, paths.pki,
                                           {"routes": routes or {}}, lifetime=cloud_lifetime,
                                           max_requests=cloud_requests)
            self.cloud.serve(PACKAGE_PATH, b"the server's installer\n")
            # The cloud configuration the program finds beside itself.
            shutil.copy(self.cloud.config_package(), self.bin)
            self.certs = staging.copy_file(os.path.join(paths.pki, "root.pem"), os.path.join(self.root, "root.pem"))
            self.config_path = os.path.join(self.root, "helper.json")
            self.record_path = os.path.join(self.root, "helper.jsonl")
            self.set_config(config or {})
            helper = staging.copy_file(FAKE_HELPER, os.path.join(self.root, "fake_admin_helper.py"))
            self.elevate = staging.write_file(os.path.join(self.root, "elevate"), "#!/bin/sh\nexec %s %s %s %s \"$@\"\n" % (
                sys.executable, helper, self.config_path, self.record_path), 0o755)
            # The root: the test's folders at their own paths, its /tmp, its
            # account database and name resolution; the installer and the
            # installed server where the system keeps them.
            self.root_fs = staging.OverlayRoot(staging.private_folder(paths.scratch, "root-"),
                                               os.path.join(self.root, "tmp"))
            self.root_fs.bind(self.root)
            self.root_fs.bind(self.build)
            self.root_fs.write("/etc/passwd", staging.read_text(self.passwd))
            self.root_fs.write("/etc/resolv.conf", staging.LOOPBACK_RESOLV)
            self.root_fs.write(INSTALLER, "#!/bin/sh\nexit 0\n", 0o755)
            self.root_fs.write(SERVER, "#!/bin/sh\nexit 0\n", 0o755)
            self.launcher = ("/usr/sbin/chroot", self.root_fs.path)
        except BaseException:
            self.close()
            raise

    def set_config(self, config):
        with open(self.config_path + ".tmp", "w") as f:
            json.dump(config, f)
        os.replace(self.config_path + ".tmp", self.config_path)

    def helper_record(self):
        return staging.read_json_lines(self.record_path)

    def requests(self, msg):
        return [entry for entry in self.helper_record() if entry["msg"] == msg]

    def wizard_args(self, *args, svr_uri=None):
        return ["_SvrUri=" + (svr_uri or self.cloud.base + PACKAGE_PATH), "_CertsPem=" + self.certs,
                "_ElevateCommand=" + self.elevate, "_ForceElevation=1"] + list(args)

    def start_wizard(self, *args, svr_uri=None, name="wizard", timeout=pf.DEADLINE):
        """A wizard on the road, once it shows its first page: (program,
        automation client whose replies take at most `timeout` seconds)."""
        wizard = self.start(*self.wizard_args(*args, svr_uri=svr_uri), name=name)
        ui = wizard.ui(timeout=timeout)
        ui.wait_for("state SetupDlg.initial", shown)
        return wizard, ui

    def close(self):
        for program in self._programs:
            program.stop()
        if self.root_fs:
            self.root_fs.close()
        if self.cloud:
            self.cloud.stop()
        super().close()
