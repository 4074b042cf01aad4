#include "engine.h"

#include <gtest/gtest.h>

#include "problem.h"

namespace fdpreserve {
namespace {

TEST(Engine, EmptyProblemIsPreserved) { EXPECT_TRUE(preserves(problem{})); }

}  // namespace
}  // namespace fdpreserve
