// The stream owner: closing is reported once, and a second close is harmless.
#include "unique_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

TEST(UniqueFile, ClosingTwiceIsHarmless) {
  TempDir dir;
  UniqueFile file(std::fopen((dir / "f").c_str(), "w"));
  ASSERT_TRUE(file);
  EXPECT_EQ(0, file.close());
  EXPECT_FALSE(file);
  EXPECT_EQ(0, file.close());
}

}  // namespace
