# The helper's tests run the fake installed server, and meet a squatter on
# the server's channel.
target_compile_definitions(${target}_tests PRIVATE YARL_FAKE_INSTALLED_SERVER="$<TARGET_FILE:fake_installed_server>")
add_dependencies(${target}_tests fake_installed_server)
target_link_libraries(${target}_tests PRIVATE testing_peers)
