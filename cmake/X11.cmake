# The display: the X connection (xcb, with its XKB extension) and the
# keyboard (xkbcommon and its X11 keymap loader), found with pkg-config.
# Debian ships them as shared libraries; the program links them as the
# core does.
pkg_check_modules(YARL_X11 REQUIRED IMPORTED_TARGET xcb xcb-xkb xkbcommon xkbcommon-x11)
foreach(deps yarl_deps yarl_program_deps)
  target_link_libraries(${deps} INTERFACE PkgConfig::YARL_X11)
endforeach()
