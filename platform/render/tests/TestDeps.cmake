# The tests measure and draw against pango itself, and glib must allocate
# through malloc for the leak checker to see what it keeps.
target_link_libraries(${target}_tests PRIVATE PkgConfig::YARL_PANGO)
set(yarl_test_environment "G_SLICE=always-malloc")
