# X11, found with pkg-config: xcb (the connection), xcb-cursor (the
# pointer's shapes from the cursor theme), xcb-xkb and
# xkbcommon-x11 (the keyboard the server describes), xkbcommon (keysyms,
# the text keys produce, compose), xcb-xtest, through which the tests
# inject real input into a server of their own (testing/XClient.h), and
# xau, with which the display's opener (platform/x11/Xcb.h) finds the
# cookie a server may ask for.
# Each is an imported target of its own, PkgConfig::YARL_<NAME>.  The
# display host (platform/x11) is part of the core and of the display
# module (not of the program itself), so those two link the connection and
# the keyboard; XTEST stays with the tests.
find_package(PkgConfig REQUIRED)
foreach(module IN ITEMS xcb xcb-cursor xcb-xkb xcb-xtest xau xkbcommon xkbcommon-x11)
  string(TOUPPER "YARL_${module}" prefix)
  string(REPLACE "-" "_" prefix "${prefix}")
  pkg_check_modules(${prefix} IMPORTED_TARGET ${module})
  if(NOT ${prefix}_FOUND)
    message(FATAL_ERROR "${module} not found: run scripts/deps.sh (X11 development packages)")
  endif()
endforeach()
set(_yarl_x11 PkgConfig::YARL_XCB PkgConfig::YARL_XCB_CURSOR PkgConfig::YARL_XCB_XKB PkgConfig::YARL_XKBCOMMON
    PkgConfig::YARL_XKBCOMMON_X11 PkgConfig::YARL_XAU)
target_link_libraries(yarl_deps INTERFACE ${_yarl_x11})
target_link_libraries(yarl_display PRIVATE ${_yarl_x11})
