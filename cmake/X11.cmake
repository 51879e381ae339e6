# X11, found with pkg-config: xcb (the connection), xcb-xkb and
# xkbcommon-x11 (the keyboard the server describes), xkbcommon (keysyms,
# the text keys produce, compose), and xcb-xtest, through which the tests
# inject real input into a server of their own (testing/XClient.h).
# Each is an imported target of its own, PkgConfig::YARL_<NAME>, so that
# a target takes only what it calls: the core would make every start of
# the program map a library it links, so nothing is added to yarl_deps or
# yarl_program_deps here; the code that opens a display links what it
# uses (as cmake/Pango.cmake does for the text renderer), and XTEST stays
# with the tests.
find_package(PkgConfig REQUIRED)
foreach(module IN ITEMS xcb xcb-xkb xcb-xtest xkbcommon xkbcommon-x11)
  string(TOUPPER "YARL_${module}" prefix)
  string(REPLACE "-" "_" prefix "${prefix}")
  pkg_check_modules(${prefix} IMPORTED_TARGET ${module})
  if(NOT ${prefix}_FOUND)
    message(FATAL_ERROR "${module} not found: run scripts/deps.sh (X11 development packages)")
  endif()
endforeach()
