/*
 * Calls mossling::ignore_sigpipe() before GoogleTest reads its flags and runs the tests.
 */
#include <gtest/gtest.h>

#include "core/child_process.hpp"

int main(int argc, char** argv) {
  mossling::ignore_sigpipe();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
