// Linked into each face test program: OpenCV runs every network on one worker
// thread here. CTest runs many test programs side by side, and the tests need
// OpenCV's results, not its speed (speed is bench_face's business).
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

namespace {

class OneOpenCvThread : public ::testing::Environment {
 public:
  void SetUp() override { cv::setNumThreads(1); }
};

const ::testing::Environment* const kOneOpenCvThread =
    ::testing::AddGlobalTestEnvironment(new OneOpenCvThread);

}  // namespace
