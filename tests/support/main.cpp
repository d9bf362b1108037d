// One application object for the whole test process, as the panel has.
#include <gtest/gtest.h>

#include <memory>

#include "platform/vcl/application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<tarnwick::Application> app;
  if (!GTEST_FLAG_GET(list_tests)) app = std::make_unique<tarnwick::Application>(argc, argv);
  return RUN_ALL_TESTS();
}
