#pragma once
// The admin helper's role in a test executable.  The tests of the helper
// and of the wizard's client start their own executable again as
// "-helper", as the wizard starts the program, and as another user through
// the launch's set-uid step; their main() gives such a start to the helper
// before GoogleTest sees it.  Started as "-helper" the executable takes the
// folders it must use in place of root's own from the environment:
//   YARL_TEST_HELPER_HOME  root's home
//   YARL_TEST_HELPER_ROOT  the folder standing for "/"
//   YARL_TEST_HELPER_TMP   the folder of the local channels

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "libs/qoSetup/helper/AdminHelper.h"
#include "qocore/base/os/AppDirs.h"
#include "qocore/base/os/unix/SetuidHelper.h"
#include "qocore/base/qoutil/SystemPath.h"
#include "qocore/libs/product/Init.h"

namespace helper_test {

// The set-uid step's child ends inside; the helper's role answers its exit
// status; any other start answers nothing and goes on to the tests.
inline std::optional<int> runHelperRoleIfAsked(int argc, char** argv) {
  os::runSetuidHelperIfAsked(argc, argv);
  if (argc <= 1 || std::strcmp(argv[1], "-helper") != 0) return std::nullopt;
  const char* root = std::getenv("YARL_TEST_HELPER_ROOT");
  const char* tmp = std::getenv("YARL_TEST_HELPER_TMP");
  if (!std::getenv("YARL_TEST_HELPER_HOME") || !root || !tmp) {
    std::fputs("-helper needs YARL_TEST_HELPER_HOME, YARL_TEST_HELPER_ROOT and YARL_TEST_HELPER_TMP\n", stderr);
    return 2;
  }
  (void)product::setHomeLookup([](uid_t) { return plat::CharArray(std::getenv("YARL_TEST_HELPER_HOME")); });
  qoutil::setSystemRoot(root);
  os::setTempDir(tmp);
  return qoSetup::AdminHelper::main(argv);
}

}  // namespace helper_test
