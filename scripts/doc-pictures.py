#!/usr/bin/env python3
"""doc-pictures.py <build folder>

Takes the README's pictures anew from the wizard's own window:
doc/initial-page.png (the first page as the wizard opens) and
doc/settings-page.png (the settings page).  The program of the build
folder runs on the road of the whole-program tests
(testing/yarltest/road_fixture.py: the mock cloud, the admin helper's
stand-in, which reports system authentication as the installed helper
does) on an Xvfb of its own, at scale 1 in English; each picture is a
screenshot of the window (its content, no frame) once the page shows
whole.  The proposed password is random: the settings page gets a fixed
one first, so that a new picture differs only where the page does.

It runs as root, as the whole-program tests do (namespaces and mounts),
and needs the build's program, cloud_fixture and xinput (doc-pictures.sh
builds them).  Open the pictures before committing them.
"""

import os
import re
import sys
import time
import types

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "testing"))

from yarltest import program_fixture as pf  # noqa: E402
from yarltest import road_fixture  # noqa: E402
from yarltest import xdisplay  # noqa: E402
from yarltest.mui_client import shown  # noqa: E402

PAGES = os.path.join(SOURCE, "libs/qoSetup/tests/pages/data")
DOC = os.path.join(SOURCE, "doc")
PASSWORD = "Correct-Horse-Battery-Staple"


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    pf.enter_private_namespace()
    build = os.path.abspath(sys.argv[1])
    scratch = os.path.join(build, "doc-pictures")
    os.makedirs(scratch, exist_ok=True)
    paths = types.SimpleNamespace(build=build, scratch=scratch,
                                  key_dir=os.path.join(SOURCE, "qocore/base/qoutil/tests/data"),
                                  cloud_fixture=os.path.join(build, "testing/cloud_fixture"),
                                  pki=os.path.join(SOURCE, "qocore/libs/ssl/tests/data"))
    road = road_fixture.Road(paths, {"features": ["SYSTEM_AUTH"]})
    try:
        server = road.start_display()
        x = xdisplay.XInput(os.path.join(build, "testing/xinput"), server.display)
        wizard, ui = road.start_wizard()
        window = x.wait_window(road_fixture.TITLE)

        # The first page is its page image (drawn offscreen by the tests).
        x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                         os.path.join(scratch, "initial-shown.png"), deadline=pf.PAGE_DEADLINE)
        capture(x, window, "initial-page.png", scratch)

        # The road to the settings page, as the road test takes it.
        ui.command("click SetupDlg.initial.install")
        ui.wait_for("state SetupDlg.signInChoose", shown, deadline=pf.PAGE_DEADLINE)
        ui.command("click SetupDlg.signInChoose.signIn.btn")
        ui.wait_for("state SetupDlg.signingIn", shown)
        url = pf.wait_until(lambda: road.opened_urls(), what="the portal")[0]
        state = re.search(r"[?&]state=([^&]*)", url).group(1)
        status, out, err = road.run("-uri", pf.SCHEME + ":///install?state=%s&server=ticket-1" % state)
        if status != 0:
            raise RuntimeError("the callback ended with %d: %s" % (status, err))
        ui.wait_for("state SetupDlg.settings", shown, deadline=pf.PAGE_DEADLINE)
        ui.command("settext SetupDlg.settings.pwd.clear " + PASSWORD)
        capture(x, window, "settings-page.png", scratch)

        ui.command("close SetupDlg")
        wizard.wait()
    finally:
        road.close()
    return 0


def capture(x, window, name, scratch):
    """Writes the window's screenshot to doc/<name> once two screenshots
    taken one after the other agree: the page is drawn whole."""
    previous = None
    end = time.monotonic() + pf.PAGE_DEADLINE
    while time.monotonic() < end:
        shot = os.path.join(scratch, name)
        x.screenshot(window.id, shot)
        with open(shot, "rb") as f:
            pixels = f.read()
        if pixels == previous:
            os.replace(shot, os.path.join(DOC, name))
            print("wrote", os.path.join(DOC, name))
            return
        previous = pixels
        time.sleep(0.2)
    raise RuntimeError("the window did not settle for " + name)


if __name__ == "__main__":
    sys.exit(main())
