# The admin helper's tests run the fake installed server.
target_compile_definitions(${target}_tests PRIVATE YARL_FAKE_INSTALLED_SERVER="$<TARGET_FILE:fake_installed_server>")
add_dependencies(${target}_tests fake_installed_server)
# The admin helper meets a squatter on the server's channel.
target_link_libraries(${target}_tests PRIVATE testing_peers)
