# The X helpers under test (with xcb and xkbcommon, whose keysym names
# the input test prints).
target_link_libraries(${target}_tests PRIVATE testing_x11)
# Each suite starts X servers of its own and runs in a few seconds, under
# the sanitizers too; a hang fails well before the default time-out.
# Alone (pinned to four cores, taskset -c 0-3 ctest -j1): Xvfb 9 s,
# XClientTest and XClientBounds 3 s; in a full sanitized ctest -j6 run
# beside other builds at most 14 s.
set(yarl_suite_timeouts "Xvfb=120" "XClientTest=120" "XClientBounds=120")
