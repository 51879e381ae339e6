#include <gtest/gtest.h>

#include <optional>

#include "libs/qoSetup/helper/tests/HelperRole.h"

// The helper's tests start this executable again as "-helper".
int main(int argc, char** argv) {
  if (const std::optional<int> status = helper_test::runHelperRoleIfAsked(argc, argv)) return *status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
