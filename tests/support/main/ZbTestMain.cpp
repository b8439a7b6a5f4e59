// The main of every test program. Nothing a test does may touch the real
// user's folders or registry, so the whole process runs inside a temporary
// user environment that is removed when the program ends.
#include <gtest/gtest.h>

#include "TempUserEnvironment.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  zbtest::TempUserEnvironment environment;
  return RUN_ALL_TESTS();
}
