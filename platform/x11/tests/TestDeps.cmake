# The tests start an X server of their own and drive it through XTEST.
target_link_libraries(${target}_tests PRIVATE testing_x11)
# An alert that waited for a person after the display went away would wait
# for ever: the suite then fails by its time-out, well before the default.
# It takes 7 s alone (pinned to four cores, taskset -c 0-3 ctest -j1) and
# 4 s in a full sanitized ctest -j6 run beside other builds.  A grab of
# 20 s and the clipboard's work around it: 20.4 s measured under the
# sanitizers, 25.3 to 27.3 s pinned to two cores.
set(yarl_suite_timeouts "XHostLostTest=120" "ClipboardGrabTest=120")
