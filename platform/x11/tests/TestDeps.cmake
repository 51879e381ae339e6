# The tests start an X server of their own and drive it through XTEST.
target_link_libraries(${target}_tests PRIVATE testing_x11)
# An alert that waited for a person after the display went away would wait
# for ever: the suite then fails by its time-out, well before the default.
# It takes 7 s alone (pinned to four cores, taskset -c 0-3 ctest -j1) and
# 4 s in a full sanitized ctest -j6 run beside other builds.  A grab of
# 20 s and the clipboard's work around it: 20.4 s measured under the
# sanitizers, 25.3 to 27.3 s pinned to two cores.  A flood of requests
# for the copy under a grab held until the loop turns, at most 20 s: on a
# host whose loop waits for the server, 20.9 s alone and 21.0 s pinned to
# two cores (taskset -c 0-1 ctest -j1), its longest.  The same flood under
# a grab of 6 s, twice a reply bound of 3 s: 6.9 s alone with the grab's
# full length.  The server stopped at each request of a tour of the run-time
# waits (73 points, a keymap's reading lost after a bound of 2 s at a
# dozen of them): 68 s alone under the sanitizers.
set(yarl_suite_timeouts "XHostLostTest=120" "ClipboardGrabTest=120" "ClipboardFloodTest=90"
    "ClipboardLongGrabTest=60" "ClipboardQueueBoundTest=120" "XHostRunTimeStopTest=600")
