# Text and drawing on a display: pango (with pangocairo and pangoft2 for
# its fontconfig font map), cairo and fontconfig, found with pkg-config.
# Debian ships them as shared libraries only, so the program links them as
# the core does.
find_package(PkgConfig REQUIRED)
pkg_check_modules(YARL_PANGO REQUIRED IMPORTED_TARGET pangocairo pangoft2 cairo fontconfig)
foreach(deps yarl_deps yarl_program_deps)
  target_link_libraries(${deps} INTERFACE PkgConfig::YARL_PANGO)
endforeach()
