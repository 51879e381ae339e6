"""The world of the whole-program test, built on the stage (testing/yarltest/stage.py).

Inside the stage it puts:

- the program with its Resources and the test-feature key beside it, at a
  path without any character a desktop entry's Exec key reserves;
- the mock cloud (testing/yarltest/mock_cloud.py) with the files of `cloud_fixture
  mock-cloud`: TLS by the test PKI, signed bootstrap documents, ticket
  redemption, its "CloudConfig.pkg" as "/etc/yarl/CloudConfig.pkg" (the
  first data folder), and the server package in its "www" folder;
- the fake installer as "/usr/sbin/installer" (testing/yarltest/fake_installer.py),
  which installs the fake installed server (testing/FakeInstalledServer.cpp)
  as "/Library/yarl/yarlserver";
- the fake browser (testing/yarltest/fake_browser.py), named by BROWSER;
- the test user, allowed to run the program as root through `sudo -n`;
- private XDG folders in the user's home, where the program registers its
  URL scheme and where both xdg-open calls look.

The program runs as that user in a session of its own from an environment
that holds exactly what `environment` gives, and is driven through its
automation socket (testing/yarltest/mui_client.py), or shown on an X display
(`show_on`): the display's one socket bound into the stage, the display's
cookie (when it asks for one) in a file of the user's, DISPLAY and
XAUTHORITY in its environment, "Display=x11" among its arguments.

`build_world` builds the world for every whole-program use of it: the
end-to-end tests (testing/tests/program-end-to-end-test.py) and the demo on
a person's display (testing/yarltest/demo_stage.py); `Road` and `prepare` choose
what the installer, the browser and the network do for one run.
"""

import collections
import json
import os
import re
import socket
import subprocess

from yarltest import bounds
from yarltest import stage as S
from yarltest import staging
from yarltest import mui_client

APP_DIR = S.STAGE_DIR + "/app"
PROGRAM = APP_DIR + "/vuzovuvivovevada"
APP_NAME = staging.APP
MOCK = S.STAGE_DIR + "/mock/mock_cloud.py"
CLOUD_DIR = S.STAGE_DIR + "/cloud"
PKI_DIR = S.STAGE_DIR + "/pki"
ROOT_PEM = PKI_DIR + "/root.pem"
FIXTURE = S.BIN_DIR + "/cloud_fixture"
FAKE_SERVER = S.BIN_DIR + "/fake_installed_server"
PASSWORD_CHECK = S.BIN_DIR + "/password_check"
BROWSER = S.BIN_DIR + "/browser"
REFUSE_ELEVATION = S.BIN_DIR + "/refuse-elevation"
INSTALLER = "/usr/sbin/installer"
INSTALLER_SETTINGS = S.STAGE_DIR + "/installer.json"
BROWSER_SETTINGS = S.STAGE_DIR + "/browser.json"
INSTALLER_RECORD = S.RECORDS_DIR + "/installer.json"
BROWSER_RECORD = S.RECORDS_DIR + "/browser.jsonl"
CLOUD_RECORD = S.RECORDS_DIR + "/cloud.jsonl"
CLOUD_OUTPUT = S.RECORDS_DIR + "/cloud.err"
SYSTEM_CLOUD_CONFIG = "/etc/yarl/CloudConfig.pkg"

# The served package: "<base>/download/<name>.pkg".
PACKAGE_PATH = "/download/yarl-server.pkg"
# Where the portal signs in and where it signs up (as the program opens
# them, without the query).
SIGN_IN_PORTAL = "/portal/auth/download_first"
SIGN_UP_PORTAL = "/portal/auth/sign_up/software_trial"
PACKAGE_SIZE = 64 * 1024
# As the fixture gives them (testing/MockCloudFixture.h).
CONFIG_COUNT = 2
AUTH_NODES = ("/node1", "/node2")
REDEEM_SUFFIX = "/authentication/1.1/tickets/redeem"

USER = "yarlwizard"
URL_SCHEME = staging.URL_SCHEME
TICKET = "ticket-of-the-stage"
# The installed server as root's admin helper sees it: its configuration
# base, where its settings, credentials and records lie.
SERVER_DIR = "/root/.yarl/config.d"
SERVER_SETTINGS = SERVER_DIR + "/yarlserver"
SERVER_TOKEN = SERVER_DIR + "/joincloud.token"
STATUS_MARKER = SERVER_DIR + "/showexistingstatus"
CREDENTIALS = SERVER_DIR + "/yarlserver.d/CloudCredentials.bed"

# Characters a desktop entry's Exec key reserves; the program's path holds
# none, or the registration would quote it.
EXEC_RESERVED = set(" \t\n\"'\\><~|&;$*?#()`")

# The bounds of a wait for the program's start (its automation socket, a
# proxy listening) and for one of its steps: only a hang reaches them.
START_DEADLINE = STEP_DEADLINE = bounds.STEP


read_json_lines = staging.read_json_lines
read_text = staging.read_text

# What the world does for one run of the wizard (`prepare`):
#   installer_exit  the fake installer's status (3: the error page with the
#                   installer's output)
#   join            whether the installed server's join leaves credentials
#   callback        the browser's answer: "state", "wrong-state" or "none"
#   sign_up         the browser answers the sign-up portal, not the sign-in
#   proxy           the wizard downloads through tinyproxy (https_proxy)
#   held            the installer and the browser wait at their steps until
#                   released (`release`), as the cloud does with
#                   `held_cloud_script`: a page that would pass in a moment
#                   stays until its step is released
Road = collections.namedtuple("Road", "installer_exit join callback sign_up proxy held",
                              defaults=(0, True, "state", False, False, False))

HOLD_DIR = S.STAGE_DIR + "/holds"
# The steps of a held road, in the order the road meets them: the package's
# answer (the download page stays), the installer (the install page), the
# browser's callback (the signing-in page) and the ticket's redemption (the
# apply-token page).
HOLDS = ("download", "install", "browser", "redeem")


def hold_file(step):
    return HOLD_DIR + "/" + step


def held_cloud_script():
    """The mock's script of a held road: the package and the redemption are
    answered once their steps are released."""
    redeemed = {"until": hold_file("redeem"), "json": {"type": "server-join", "value": "join-token:" + TICKET}}
    routes = {"GET " + PACKAGE_PATH: [{"until": hold_file("download"), "file": "www" + PACKAGE_PATH}]}
    routes.update({"POST " + node + REDEEM_SUFFIX: [redeemed] for node in AUTH_NODES})
    return {"routes": routes}


def build_world(stage, build, source, cloud_script=None, x11_socket=None, binds=(), tools=(),
                cloud_lifetime=300, program=True):
    """The world of the whole program on the stage: everything copied in,
    the stage entered, the mock cloud (with `cloud_script`, living
    `cloud_lifetime` seconds) started.  `x11_socket`, a display's socket
    that staging.open_display_socket checked, is the one socket of the
    stage's /tmp/.X11-unix, `binds` folders shown at their own paths (say,
    where screenshots go), both bound before the stage is entered; `tools`
    are programs of the build's "testing" folder copied to the stage's bin
    folder.  `program` false leaves the program out (for the world's own
    tests)."""
    world = WizardStage(stage, build, source, program, x11_socket, binds, tools)
    world.start_cloud(cloud_script, cloud_lifetime)
    return world


class WizardStage:
    """Copies everything in and enters the stage.  `program` false leaves
    the program out (for the stage's own tests)."""

    def __init__(self, stage, build, source, program=True, x11_socket=None, binds=(), tools=()):
        if program and EXEC_RESERVED & set(PROGRAM):
            raise S.StageError("the program's path %s holds a character the Exec key reserves" % PROGRAM)
        self.stage = stage
        if program:
            staging.place_program(build, os.path.join(source, "qocore/base/qoutil/tests/data", staging.KEY_NAME),
                                  lambda source, name: stage.copy(source, APP_DIR + "/" + name),
                                  lambda source, name: stage.copy_tree(source, APP_DIR + "/" + name))
        for name, path in (("cloud_fixture", FIXTURE), ("fake_installed_server", FAKE_SERVER),
                           ("password_check", PASSWORD_CHECK)) + tuple((t, S.BIN_DIR + "/" + t) for t in tools):
            stage.copy(os.path.join(build, "testing", name), path, 0o755)
        stage.copy(os.path.join(source, "testing/yarltest/mock_cloud.py"), MOCK, 0o644)
        stage.copy(os.path.join(source, "testing/yarltest/fake_installer.py"), INSTALLER, 0o755)
        stage.copy(os.path.join(source, "testing/yarltest/fake_browser.py"), BROWSER, 0o755)
        stage.copy_tree(os.path.join(source, "qocore/libs/ssl/tests/data"), PKI_DIR)
        # The stage's /tmp is its own: the display's socket alone is shown
        # in it (its network namespace reaches no abstract socket).
        if x11_socket:
            stage.overlay.bind_socket(x11_socket, staging.X_SOCKETS + "/" + x11_socket.name)
        for folder in binds:
            stage.overlay.bind(folder)
        stage.enter()
        stage.write(REFUSE_ELEVATION, "#!/bin/sh\nexit %d\n" % S.REFUSED_STATUS, 0o755)
        os.makedirs("/Library", exist_ok=True)
        # Names resolve on loopback only: nothing of the stage reaches out.
        if os.path.lexists("/etc/resolv.conf"):
            os.remove("/etc/resolv.conf")
        stage.write("/etc/resolv.conf", staging.LOOPBACK_RESOLV)
        self.account = stage.add_user(USER)
        if program:
            stage.allow_sudo(USER, PROGRAM)
        self.xdg = staging.xdg_folders(os.path.join(self.account.pw_dir, "xdg"))
        self._chown_tree(os.path.join(self.account.pw_dir, "xdg"))
        self.cloud = None
        self.port = None
        self.base = None
        self.proxy = None
        self.proxy_log = None
        self.display = {}

    # ---- The world ----

    def start_cloud(self, script=None, lifetime=300):
        """Starts the mock cloud with its files and the system's
        CloudConfig.pkg naming it; answers its base URL."""
        self.cloud = staging.MockCloud(CLOUD_DIR, FIXTURE, PKI_DIR, script, CLOUD_RECORD, CLOUD_OUTPUT, lifetime,
                                       start=self.stage.start, error=S.StageError)
        self.port = self.cloud.port
        self.base = self.cloud.base
        with open(self.cloud.config_package(), "rb") as f:
            config = f.read()
        os.makedirs(os.path.dirname(SYSTEM_CLOUD_CONFIG), exist_ok=True)
        with open(SYSTEM_CLOUD_CONFIG, "wb") as f:
            f.write(config)
        os.chmod(SYSTEM_CLOUD_CONFIG, 0o644)
        self.cloud.serve(PACKAGE_PATH, os.urandom(PACKAGE_SIZE))
        return self.base

    def package_file(self):
        return CLOUD_DIR + "/www" + PACKAGE_PATH

    def package_uri(self, path=PACKAGE_PATH):
        return self.base + path

    def set_installer(self, exit_code=0, join=True, hold=None):
        settings = {"package": self.package_file(), "exitCode": exit_code, "server": FAKE_SERVER,
                    "serverDir": SERVER_DIR, "join": join, "record": INSTALLER_RECORD}
        if hold:
            settings["hold"] = hold
        self.stage.write(INSTALLER_SETTINGS, json.dumps(settings))

    def set_browser(self, callback="state", sign_up=False, hold=None):
        staging.write_browser_settings(BROWSER_SETTINGS, BROWSER_RECORD, self.portal(sign_up), URL_SCHEME, TICKET,
                                       callback, hold)

    def portal(self, sign_up=False):
        """The portal URL the browser answers, without its query."""
        return self.base + (SIGN_UP_PORTAL if sign_up else SIGN_IN_PORTAL)

    def prepare(self, road=Road()):
        """Sets the installer and the browser for one run of the wizard,
        and starts the proxy when the road goes through one; answers the
        proxy's URL, or None."""
        os.makedirs(HOLD_DIR, exist_ok=True)
        self.set_installer(road.installer_exit, road.join, hold_file("install") if road.held else None)
        self.set_browser(road.callback, road.sign_up, hold_file("browser") if road.held else None)
        return self.start_proxy() if road.proxy else None

    def release(self, step):
        """Lets a held step of the road go on."""
        self.stage.write(hold_file(step), step + "\n")

    def join_before(self):
        """The installed server holds cloud credentials before the program
        starts."""
        os.makedirs(SERVER_DIR, exist_ok=True)
        token = S.STAGE_DIR + "/earlier.token"
        self.stage.write(token, "join-token:earlier", 0o600)
        subprocess.run([FAKE_SERVER, "-service", "-joincloud", token],
                       env=dict(os.environ, YARL_FAKE_SERVER_DIR=SERVER_DIR), check=True, timeout=STEP_DEADLINE)
        os.remove(SERVER_TOKEN)

    def start_proxy(self):
        """Starts tinyproxy on a free loopback port; answers its URL."""
        port = free_port()
        self.proxy_log = S.RECORDS_DIR + "/proxy.log"
        config = self.stage.write(S.STAGE_DIR + "/proxy.conf", (
            "Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Connect\nLogFile \"%s\"\n"
            % (port, self.proxy_log)))
        self.stage.start(["/usr/bin/tinyproxy", "-d", "-c", config], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        S.wait_until(lambda: accepts(port), START_DEADLINE, "tinyproxy on port %d" % port)
        self.proxy = "http://127.0.0.1:%d" % port
        return self.proxy

    # ---- The program ----

    def show_on(self, display, cookie):
        """Shows the wizard on the local X display (":N") whose socket the
        stage's /tmp/.X11-unix holds: its cookie goes to a new Xauthority
        file of the user's (mode 0600), which with DISPLAY is in the
        wizard's environment, and "Display=x11" among its arguments.  A
        display that asks for no cookie (`cookie` None) gets DISPLAY alone.
        Answers the file's path, or None."""
        self.display = {"DISPLAY": display}
        if cookie is None:
            return None
        path = os.path.join(self.account.pw_dir, ".Xauthority")
        staging.write_xauthority(path, display, cookie, self.account.pw_uid, self.account.pw_gid)
        self.display["XAUTHORITY"] = path
        return path

    def environment(self, proxy=None):
        """The wizard's whole environment."""
        env = {"HOME": self.account.pw_dir, "USER": USER, "LOGNAME": USER, "PATH": "/usr/local/bin:/usr/bin:/bin",
               "LANG": "en_US.UTF-8", "BROWSER": BROWSER,
               # glib allocates through malloc, so the leak checker sees
               # what the text renderer's libraries keep.
               "G_SLICE": "always-malloc"}
        env.update(self.stage.sanitizer_environment())
        if proxy:
            env["https_proxy"] = proxy
        env.update(self.xdg)
        env.update(self.display)
        return env

    def arguments(self, svr_uri=None, elevate="sudo -n", more=()):
        shown = ["Display=x11"] if self.display else []
        return ["_SvrUri=" + (svr_uri or self.package_uri()), "_CertsPem=" + ROOT_PEM, "_ElevateCommand=" + elevate,
                "Log=*:file:100,*:stderr:30"] + shown + list(more)

    def start_wizard(self, args, proxy=None, name="wizard"):
        """Starts the program as the user; its output goes to
        "<records>/<name>.out"."""
        out = open(os.path.join(S.RECORDS_DIR, name + ".out"), "w")
        try:
            return self.stage.start_as(self.account, [PROGRAM] + list(args), self.environment(proxy), stdout=out,
                                       stderr=subprocess.STDOUT)
        finally:
            out.close()

    def output(self, name="wizard"):
        return read_text(os.path.join(S.RECORDS_DIR, name + ".out"))

    def ui(self, pid, deadline=START_DEADLINE):
        """A connection to the program's automation socket."""
        folder = mui_client.channel_folder("yarl", "/tmp", self.account.pw_uid)
        client = mui_client.MuiClient.for_pid(pid, folder, deadline=deadline, prefix=APP_NAME, timeout=STEP_DEADLINE)
        client.wait_deadline = STEP_DEADLINE
        return client

    def log(self):
        """The wizard's log file."""
        return read_text(os.path.join(self.account.pw_dir, "Library/Logs/yarl", APP_NAME + ".log"))

    def wait_for_log(self, text, deadline=STEP_DEADLINE):
        S.wait_until(lambda: text in self.log(), deadline, "%r in the wizard's log" % text)

    def helpers(self):
        """The stage's processes that are the admin helper (or sudo running
        it)."""
        return [pid for pid in self.stage.stage_processes() if "-helper" in S.Stage.command_line(pid)]

    def wait_for_helpers_to_end(self, deadline=STEP_DEADLINE):
        S.wait_until(lambda: not self.helpers(), deadline, "the admin helper to end")

    def work_files(self):
        """Every file under the user's work folders."""
        root = os.path.join(mui_client.channel_folder("yarl", "/tmp", self.account.pw_uid), "installer")
        found = []
        for folder, _, files in os.walk(root):
            found += [os.path.join(folder, name) for name in files]
        return found

    def check_password(self, password):
        """password_check's status for the server's settings file."""
        return subprocess.run([PASSWORD_CHECK, SERVER_SETTINGS], input=password + "\n", text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=STEP_DEADLINE).returncode

    # ---- Records ----

    def cloud_record(self):
        return self.cloud.record()

    def browser_record(self):
        return read_json_lines(BROWSER_RECORD)

    def installer_record(self):
        text = read_text(INSTALLER_RECORD)
        return json.loads(text) if text else None

    def _chown_tree(self, top):
        for folder, dirs, files in os.walk(top):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.chown(name, self.account.pw_uid, self.account.pw_gid)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def process_status(pid):
    """The fields of /proc/<pid>/status."""
    fields = {}
    for line in read_text("/proc/%d/status" % pid).splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    return fields


def environment_of(pid):
    """A process's environment."""
    with open("/proc/%d/environ" % pid, "rb") as f:
        entries = f.read().decode("utf-8", "surrogateescape").split("\0")[:-1]
    return dict(entry.split("=", 1) for entry in entries)


def settings_of(path):
    """A Name=Value file's pairs."""
    pairs = {}
    for line in read_text(path).splitlines():
        name, sep, value = line.partition("=")
        if sep:
            pairs[name] = value
    return pairs


def bootstrap_index(path):
    match = re.fullmatch(r"/bootstrap/(\d+)", path)
    return int(match.group(1)) if match else None

