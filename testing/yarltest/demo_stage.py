#!/usr/bin/env python3
"""The whole road of the setup wizard on a person's X display, in the world
of the end-to-end tests (scripts/demo.sh runs it, as root):

    demo_stage.py check
    demo_stage.py run <build folder> <source folder> [--installer-fails] [--sign-up] [--proxy]

"check" says whether the caller's display can be carried into the stage,
whose network namespace is its own: DISPLAY names a display of this
machine (":N"), not one over TCP; its socket in /tmp/.X11-unix is the X
server's own (staging.open_display_socket), its server that of root or of
the caller; and the caller's X authority file ($XAUTHORITY, else
~/.Xauthority of the user who ran sudo) holds its cookie, unless the server
asks for none.  It ends with 0, or with 1 saying what is missing.

"run" builds the world on the stage (wizard_stage.build_world, as the tests
do): the display's one socket is bound, read-only, into the stage's own
/tmp before the stage is entered, the cookie goes to a file of the stage's
user (mode 0600), and the wizard starts as that user with DISPLAY,
XAUTHORITY (without a cookie, DISPLAY alone) and "Display=x11".  Its
output follows the pages and says what to click.  The wizard's end ends
the run with its status; Ctrl-C ends it with 130; either way every process
of the stage has gone, and with them its mounts, before this returns.
The options choose the road: the installer failing (the error page with
its output), the sign-up portal instead of the sign-in one, the download
through a proxy of the stage's.
"""

import os
import pwd
import re
import socket
import string
import sys
import time

from yarltest import stage as S
from yarltest import staging
from yarltest import wizard_stage as W
from yarltest import mui_client

# The pages in the order of the road, with what a person sees and does
# there; "{name}" is the label of the page's element "name", as the wizard
# shows it in its language ("{sign}" that of the button of the road's
# choice), but for "{proxy}" and "{portal}".
PAGES = (
    ("initial", "The first page: the licence links, the language list and \"{install}\". "
                "Click \"{install}\" to accept the licence and install."),
    ("download", "Downloading the server package from the mock cloud{proxy}."),
    ("install", "Installing: the wizard's admin helper runs as root through sudo and starts the stage's "
                "installer."),
    ("signInChoose", "The server is installed.  Click \"{sign}\": the stage's browser answers the {kind} "
                     "portal and calls the wizard back; it refuses the other button's portal.  (\"{noSignIn}\" "
                     "skips signing in and launches.)"),
    ("signingIn", "The wizard opened a portal in the stage's browser and waits for the browser to call it back."),
    ("applyToken", "Signed in: the wizard redeems the ticket and the installed server joins the cloud."),
    ("settings", "The settings page: keep the proposed password or type (or paste) your own, choose "
                 "analytics and update checks, then click \"{launch}\"."),
    ("error", "The error page: {detail}.  \"{cmdOutBtn}\" shows the installer's output, \"{retry}\" goes back "
              "to the first page; closing the window ends the demo."),
)
# Which element names the button of a choice, and which portal it opens.
SIGN_BUTTON = {False: "signIn.btn", True: "trial.btn"}
PORTAL_KIND = {False: "sign-in", True: "sign-up"}
# Short enough that a page the wizard passes through quickly (applying
# the ticket) is seen.
POLL_INTERVAL = 0.1
# The mock cloud lives as long as a person may take.
CLOUD_LIFETIME = 24 * 3600
OPTIONS = {"--installer-fails": "installer_exit", "--sign-up": "sign_up", "--proxy": "proxy"}
INSTALLER_FAILURE = 3


def say(text=""):
    print(text, flush=True)


def caller_home():
    """The home of the user who ran sudo, else of this process's user."""
    name = os.environ.get("SUDO_USER")
    try:
        return pwd.getpwnam(name).pw_dir if name else pwd.getpwuid(os.geteuid()).pw_dir
    except KeyError:
        return "/nonexistent"


def caller_uid():
    """The user who ran sudo, else this process's user."""
    name = os.environ.get("SUDO_USER")
    try:
        return pwd.getpwnam(name).pw_uid if name else os.geteuid()
    except KeyError:
        return os.geteuid()


def caller_display():
    """(DISPLAY, its staging.DisplaySocket, the cookie or None when the
    server asks for none); raises staging.DisplayError saying what is
    missing."""
    display = os.environ.get("DISPLAY", "")
    if not display:
        raise staging.DisplayError("no X display: DISPLAY is not set (run it from a desktop session, with "
                                   "sudo --preserve-env=DISPLAY,XAUTHORITY)")
    server = staging.open_display_socket(display, caller_uid())
    try:
        path = staging.caller_xauthority(os.environ, caller_home())
        try:
            cookie = staging.display_cookie(display, path, socket.gethostname())
        except staging.NoCookieError:
            if staging.asks_for_cookie(server):
                raise
            cookie = None
        return display, server, cookie
    except BaseException:
        server.close()
        raise


def road_of(options):
    values = {}
    for option in options:
        if option not in OPTIONS:
            raise SystemExit("demo_stage.py: unknown option %s (known: %s)" % (option, ", ".join(OPTIONS)))
        values[OPTIONS[option]] = INSTALLER_FAILURE if option == "--installer-fails" else True
    return W.Road(**values)


def state(ui, path):
    """The state lines of an element, or None when it is not there."""
    try:
        return ui.command("state SetupDlg." + path)
    except mui_client.ReplyError:
        return None


def text_of(lines):
    """An element's label on one line, without the markup of a text
    element."""
    return re.sub(r"<[^>]*>", "", mui_client.label(lines or []).replace("\n", " ")).strip()


def shown_page(ui, last):
    """The page the wizard shows (the last one first), or None."""
    for page in ([last] if last else []) + [p for p, _ in PAGES if p != last]:
        lines = state(ui, page)
        if lines and mui_client.shown(lines):
            return page
    return None


def describe(world, ui, page, road, proxy):
    """The page's text with its fields filled in: only the elements it
    names are asked for."""

    def field(name):
        if name == "proxy":
            return " through the stage's proxy " + proxy if proxy else ""
        if name == "kind":
            return PORTAL_KIND[road.sign_up]
        # "sign" is the button of the road's choice.
        element = SIGN_BUTTON[road.sign_up] if name == "sign" else name
        return text_of(state(ui, "%s.%s" % (page, element)))

    text = dict(PAGES)[page]
    names = {name for _, name, _, _ in string.Formatter().parse(text) if name}
    return text.format(**{name: field(name) for name in names})


def browser_entries(world):
    """What the stage's browser has written down so far (a line it is
    still writing waits for the next look)."""
    try:
        return world.browser_record()
    except ValueError:
        return None


def browser_line(world, ui, road, entry, previous):
    """What the stage's browser did, from one entry of its record (and the
    entry before it); None when that is no news."""
    if entry.get("refused") and entry == previous:
        # xdg-open asks its list of browsers, which names this one too, once
        # more after a refusal.
        return "The stage's browser was given the same address again by xdg-open and refused it again."
    if "calling" in entry:
        return "The stage's browser calls the wizard back (%s)." % entry["calling"]
    if "callback" in entry:
        # The callback's xdg-open has ended, by when the wizard has long
        # gone on: only its failure is news.
        if entry.get("xdgOpen") == 0:
            return None
        return "The stage's browser could not call the wizard back (xdg-open: %s)." % entry.get("xdgOpen")
    url = entry.get("url", "")
    base = url.partition("?")[0]
    portal = next((up for up in (True, False) if base == world.portal(up)), None)
    given = url if portal is None else "the %s portal (%s)" % (PORTAL_KIND[portal], base)
    if not entry.get("refused"):
        return "The stage's browser was given %s and answers it at once, as if you had signed %s there." % (
            given, "up" if road.sign_up else "in")
    refused = ("The stage's browser was given %s and refused it: it answers only the %s portal.  The wizard says "
               "in a box that it could not open the address" % (given, PORTAL_KIND[road.sign_up]))
    if portal is None:
        # A link of a page (the licence, the privacy policy, a help text):
        # the page goes on under the box.
        return refused + "; \"OK\" closes it, and the page is as it was."
    # Only the signing-in page opens a portal, and its own link leads back.
    return refused + "; after \"OK\", \"%s\" leads back." % text_of(state(ui, "signingIn.goback"))


def in_order(entries, told, page_changed):
    """The browser's entries from `told` on, each with the one before it,
    split in two: what it did before the page a look found changed, and
    what it did after.  A page opens an address only once it shows, and a
    callback comes before the page it brings: so the new page came before
    the first address given since the last look."""
    fresh = [(entries[i], entries[i - 1] if i else None) for i in range(told, len(entries))]
    at = next((i for i, (entry, _) in enumerate(fresh) if "url" in entry), len(fresh)) if page_changed else len(fresh)
    return fresh[:at], fresh[at:]


def follow(world, wizard, road, proxy):
    """Says what each page is as it comes, until the wizard ends; answers
    its status."""
    try:
        ui = world.ui(wizard.pid)
    except OSError:
        # TimeoutError among them: no socket in time.
        if wizard.poll() is None:
            raise
        # It ended before it listened: its last lines say why.
        return wizard.wait()
    last = None
    told = 0

    def tell(pairs):
        for entry, previous in pairs:
            try:
                line = browser_line(world, ui, road, entry, previous)
            except (OSError, mui_client.ReplyError):
                # The wizard is ending: its socket has gone.
                continue
            if line:
                say("  " + line)

    try:
        while wizard.poll() is None:
            page = text = None
            try:
                page = shown_page(ui, last)
                if page and page != last:
                    text = describe(world, ui, page, road, proxy)
            except (OSError, mui_client.ReplyError):
                # The wizard is ending: its socket has gone.
                pass
            entries = browser_entries(world)
            if entries is None:
                # A line still being written: the next look takes the page
                # and the line together.
                time.sleep(POLL_INTERVAL)
                continue
            before, after = in_order(entries, told, text is not None)
            told = max(told, len(entries))
            tell(before)
            if text is not None:
                say("\n[%s] %s" % (page, text))
                last = page
            tell(after)
            time.sleep(POLL_INTERVAL)
    finally:
        ui.close()
    return wizard.wait()


def report(world, status):
    say("\nThe wizard ended with status %d." % status)
    token = W.read_text(W.SERVER_TOKEN)
    if token:
        say("The installed server joined the cloud with the token \"%s\"." % token)
    settings = W.settings_of(W.SERVER_SETTINGS)
    if settings:
        say("Its settings (%s): %s" % (W.SERVER_SETTINGS, ", ".join(
            "%s=%s" % (name, "<salted hash>" if name == "Password" else value)
            for name, value in sorted(settings.items()))))
    if os.path.isfile(W.STATUS_MARKER):
        say("The wizard launched the installed server's status display (the stand-in server writes %s)."
            % W.STATUS_MARKER)
    if status != 0:
        say("The wizard's last lines:\n" + "\n".join(world.output().splitlines()[-20:]))


def run(build, source, road):
    def inner(stage):
        try:
            # Read before the stage is entered: the file may lie on a mount
            # that the stage does not show.
            display, server, cookie = caller_display()
            try:
                world = W.build_world(stage, build, source, x11_socket=server, cloud_lifetime=CLOUD_LIFETIME)
            finally:
                server.close()
            world.show_on(display, cookie)
            proxy = world.prepare(road)
            say("The stage is ready: a throw-away copy of this machine (nothing of it reaches the machine)")
            say("  the mock cloud at %s, its TLS by the test PKI" % world.base)
            say("  the user %s, who may run the wizard as root through sudo" % W.USER)
            say("  the stage's installer (%s)%s" % (W.INSTALLER, ", failing with status %d" % road.installer_exit
                                                    if road.installer_exit else ""))
            say("  the stage's browser, which answers the %s portal at once and refuses any other address" %
                PORTAL_KIND[road.sign_up])
            if proxy:
                say("  a proxy, %s, for the download" % proxy)
            wizard = world.start_wizard(world.arguments(), proxy)
            say("The wizard opens its window \"Corvane Server Setup\" on display %s.  Close it, or press Ctrl-C "
                "here, to end everything." % display)
            status = follow(world, wizard, road, proxy)
            report(world, status)
            return status
        except staging.DisplayError as e:
            print("demo: %s" % e, file=sys.stderr)
            return 1
        finally:
            stage.close()

    status = S.main(inner, None, attached=True)
    if not os.environ.get(S.MOUNT_VARIABLE):
        say("The stage has gone: nothing of it is left running or mounted.")
    return status


def main(args):
    if args[:1] == ["check"] and len(args) == 1:
        try:
            caller_display()[1].close()
        except staging.DisplayError as e:
            print("demo: %s" % e, file=sys.stderr)
            return 1
        return 0
    if args[:1] == ["run"] and len(args) >= 3:
        return run(args[1], args[2], road_of(args[3:]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
