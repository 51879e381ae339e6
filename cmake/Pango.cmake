# Text and drawing on a display: pango (with pangocairo and pangoft2 for
# its fontconfig font map), cairo and fontconfig, found with pkg-config.
# Debian ships them as shared libraries only; the core links them, and the
# display module (cmake/Yarl.cmake), not the program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(YARL_PANGO REQUIRED IMPORTED_TARGET pangocairo pangoft2 cairo fontconfig)
target_link_libraries(yarl_deps INTERFACE PkgConfig::YARL_PANGO)
target_link_libraries(yarl_display PRIVATE PkgConfig::YARL_PANGO)
