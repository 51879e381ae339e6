#!/usr/bin/env python3
"""program-random-input-test.py --build <folder> --scratch <folder> --key-dir <folder> --cloud-fixture <tool> --pki <folder> --xinput <tool>

Seeded random real input over the running wizard on the staged road, on
an X server of the test's own (yarltest/driver.py says what it sends and
what it finds).

One seed of DEFAULT_INPUTS inputs unless the environment says otherwise:
    YARL_RANDOM_SEEDS=1,2,3 YARL_RANDOM_INPUTS=2000
"""

import contextlib
import os
import sys
import time
import unittest

from yarltest import arguments
from yarltest import program_fixture as pf
from yarltest import road_fixture
from yarltest import xdisplay
from yarltest.driver import Driver

pf.enter_private_namespace()
PATHS = arguments.parse("build", "scratch", "key_dir", "cloud_fixture", "pki", "xinput")
XINPUT = PATHS.xinput

# A seed whose thousand inputs, in the runs seen, went the whole road to
# the settings page (the wizard's timing can steer a run elsewhere).
DEFAULT_SEED = 5
DEFAULT_INPUTS = 1000


def seeds_and_inputs():
    """The seeds and the inputs per seed the environment asks for; a list
    that names no seed, or no input, would run nothing and pass."""
    named = os.environ.get("YARL_RANDOM_SEEDS", str(DEFAULT_SEED))
    seeds = [int(s) for s in named.split(",") if s.strip()]
    if not seeds:
        raise ValueError("YARL_RANDOM_SEEDS=%r names no seed" % named)
    inputs = int(os.environ.get("YARL_RANDOM_INPUTS", str(DEFAULT_INPUTS)))
    if inputs < 1:
        raise ValueError("YARL_RANDOM_INPUTS=%d asks for no input" % inputs)
    return seeds, inputs


class RandomInputTest(unittest.TestCase):
    def test_random_input_leaves_the_wizard_sound(self):
        seeds, inputs = seeds_and_inputs()
        for seed in seeds:
            with self.subTest(seed=seed), contextlib.ExitStack() as world:
                road = road_fixture.Road(PATHS, cloud_lifetime=max(600, inputs * 3), cloud_requests=50 + inputs)
                world.callback(road.close)
                server = road.start_display()
                x = world.enter_context(xdisplay.XInputSession(XINPUT, server.display))
                began = time.monotonic()
                driver = Driver(road, x, seed, lambda text: print(text, file=sys.stderr, flush=True))
                world.callback(driver.episode.close)
                driver.run(inputs)
                # Bursts are what finds the double activations: a run long
                # enough to meet every kind sends some.
                if inputs >= 200:
                    self.assertGreater(driver.counts.get("burst", 0), 0, driver.counts)
                print("seed %d: %d inputs in %.0f s, %d restarts, pages %s, inputs by kind %s" % (
                    seed, inputs, time.monotonic() - began, driver.restarts,
                    sorted(p for p in driver.pages_seen if p), driver.counts), file=sys.stderr, flush=True)


if __name__ == "__main__":
    unittest.main()
