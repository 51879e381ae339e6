# The control client meets its server and a squatter on its channel in
# forked children.
target_link_libraries(${target}_tests PRIVATE testing_peers)
