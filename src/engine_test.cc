#include "engine.h"

#include <gtest/gtest.h>

#include "readers.h"

namespace fdpreserve {
namespace {

TEST(Engine, EmptyProblemIsPreserved) {
  EXPECT_TRUE(preserves(interned_input{}));
}

}  // namespace
}  // namespace fdpreserve
