"""The test tools in Python, one package: what the whole-program tests,
the stage's tests, the helpers' own tests and the benchmarks that run the
program share.  Every user imports it one way, `from yarltest import
staging`; CTest finds it on PYTHONPATH (cmake/Yarl.cmake,
`yarl_add_python_test`), a script run by hand puts this package's folder
on its path itself (bench/, scripts/demo.sh).

- arguments: the named arguments the test scripts take (--build, ...);
- bounds: how long a test waits, in one place;
- spawner: children that end with the test process, not with the thread
  that started them;
- staging: what the stagings share (namespaces, overlays, the mock
  cloud's process, the X display carried to another user);
- program_fixture, road_fixture: the program's copies in namespaces of
  the test's own, and the wizard's whole road around them;
- stage, wizard_stage, demo_stage: one chroot per run with a real user
  and the real sudo, the world of the end-to-end tests in it, and the
  demo on a person's display;
- mui_client: the client of the program's automation socket;
- xdisplay: Xvfb, the xinput tool and Xauthority files;
- driver, screenshot: the random-input test's driver and the end-to-end
  tests' screenshots;
- mock_cloud, fake_browser, fake_installer, fake_admin_helper: peers run
  as processes of their own (standard library only, started by path).
"""
