# The tests start an X server of their own and drive it through XTEST.
target_link_libraries(${target}_tests PRIVATE testing_x11)
