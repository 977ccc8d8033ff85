// The recogniser: the similarity score, and features through designed models
// (a constant feature, and a probe that returns raw input pixels).
#include "face/modules/InsightFaceImpl.h"

#include "face/api/Locks.h"
#include "tests/face/support/DesignedModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

using orvo::face::testing::TempModelFolder;
using orvo::face::testing::WriteConstantRecognizer;
using orvo::face::testing::WriteProbeRecognizer;

namespace {

// Builds a repeatable 128-value vector from a sine wave. Two seeds give vectors of different
// direction unless they differ by a multiple of pi, so 0.1 and 2.3 are not scaled copies of each
// other.
std::vector<float> Feature(float seed) {
  std::vector<float> v(128);
  for (int i = 0; i < 128; ++i) v[i] = std::sin(seed + 0.37f * i);
  return v;
}

// try_lock returns at once, so a lock that is still held is reported as false instead of blocking
// the test. A lock gained by the probe is released again, because the next recogniser call needs
// it.
bool RecognizeMutexFree() {
  if (!g_recognizeMutex.try_lock()) return false;
  g_recognizeMutex.unlock();
  return true;
}

}  // namespace

// The expected scores fit (cosine + 1) / 2: the same direction gives 1, the opposite 0 and a right
// angle 0.5. Cases that involve rounding are compared with a tolerance, the others exactly.
TEST(RecognizerSimilarity, DesignedFeatures) {
  const std::vector<float> a = Feature(0.1f);
  const std::vector<float> b = Feature(2.3f);
  std::vector<float> negated(128), scaled(128), zero(128, 0.0f), notANumber = a;
  for (int i = 0; i < 128; ++i) {
    negated[i] = -a[i];
    scaled[i] = 3.5f * a[i];
  }
  // One NaN is enough to turn the dot product and the length into NaN, and NaN slips through
  // ordinary less-than checks. The score must still come out as 0.
  notANumber[7] = NAN;
  std::vector<float> e0(128, 0.0f), e1(128, 0.0f);
  e0[0] = 1;
  e1[1] = 1;

  InsightFaceImpl recognizer;  // no model needed
  EXPECT_NEAR(recognizer.Similarity(a.data(), a.data()), 1.0f, 1e-6);
  EXPECT_NEAR(recognizer.Similarity(a.data(), negated.data()), 0.0f, 1e-6);
  EXPECT_EQ(recognizer.Similarity(e0.data(), e1.data()), 0.5f);
  EXPECT_NEAR(recognizer.Similarity(a.data(), scaled.data()), 1.0f, 1e-6);
  // Swapping the arguments must not change even the last bit, hence the exact comparison.
  EXPECT_EQ(recognizer.Similarity(a.data(), b.data()), recognizer.Similarity(b.data(), a.data()));
  EXPECT_NEAR(recognizer.Similarity(scaled.data(), b.data()), recognizer.Similarity(a.data(), b.data()), 1e-6);
  // A feature without a direction matches nothing: never a score that could pass a threshold.
  EXPECT_EQ(recognizer.Similarity(zero.data(), zero.data()), 0.0f);
  EXPECT_EQ(recognizer.Similarity(a.data(), zero.data()), 0.0f);
  EXPECT_EQ(recognizer.Similarity(notANumber.data(), a.data()), 0.0f);
  EXPECT_EQ(recognizer.Similarity(nullptr, a.data()), 0.0f);
  EXPECT_EQ(recognizer.Similarity(a.data(), nullptr), 0.0f);
}

TEST(RecognizerFeature, WritesExactly128ValuesAndNothingBeyond) {
  TempModelFolder folder;
  std::vector<float> designed(128);
  // The ramp runs from -64 to 63, so each position has its own value and a shifted or shortened
  // copy shows. Whole numbers of this size are exact in float.
  std::iota(designed.begin(), designed.end(), -64.0f);
  ASSERT_TRUE(WriteConstantRecognizer(folder.Path(), designed));
  InsightFaceImpl recognizer;
  ASSERT_EQ(recognizer.LoadModel(folder.Path().c_str()), 0) << recognizer.LoadError();

  // 128 values for the feature and 8 guard values of 42 behind them, a number that the ramp also
  // contains but not at its end.
  std::vector<float> buffer(136, 42.0f);
  ASSERT_EQ(recognizer.GetFaceFeature(cv::Mat(112, 112, CV_8UC3, cv::Scalar(1, 2, 3)), buffer.data()), 0);
  // Exact equality also shows that the feature is handed over as the network gave it, without
  // scaling it to unit length.
  EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + 128), designed);
  EXPECT_EQ(std::vector<float>(buffer.begin() + 128, buffer.end()), std::vector<float>(8, 42.0f));

  EXPECT_EQ(recognizer.WarmUp(), 0);
  testing::internal::CaptureStdout();
  // Once a model is loaded the path no longer matters: even a null one returns 0 and keeps the
  // network.
  EXPECT_EQ(recognizer.LoadModel(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "InsightFaceImpl::LoadModel: Already loaded before!");
}

TEST(RecognizerFeature, TheNetworkSeesRawPixelsInStoredOrder) {
  TempModelFolder folder;
  ASSERT_TRUE(WriteProbeRecognizer(folder.Path()));
  InsightFaceImpl recognizer;
  ASSERT_EQ(recognizer.LoadModel(folder.Path().c_str()), 0) << recognizer.LoadError();
  cv::Mat face(112, 112, CV_8UC3, cv::Scalar(0, 0, 0));
  face.at<cv::Vec3b>(0, 0) = cv::Vec3b(10, 20, 30);
  // Row 5, column 7: unequal indices, so swapped rows and columns would be noticed.
  face.at<cv::Vec3b>(5, 7) = cv::Vec3b(200, 150, 100);
  // A view into a larger image: rows are read through its step.
  cv::Mat wide(120, 130, CV_8UC3, cv::Scalar(9, 9, 9));
  // The view's rows are 130 * 3 = 390 bytes apart, not 336. Pixel (5, 7) lies 5 * 390 + 21 = 1971
  // bytes from the view's start; reading the rows as packed would give byte 1701, a black pixel in
  // row 4.
  face.copyTo(wide(cv::Rect(4, 3, 112, 112)));
  float feature[128] = {};
  ASSERT_EQ(recognizer.GetFaceFeature(wide(cv::Rect(4, 3, 112, 112)), feature), 0);
  // The first six values are the two probed pixels with no channel swap, mean or scale applied;
  // the seventh is one of the unused outputs, which stay 0.
  EXPECT_EQ(std::vector<float>(feature, feature + 7), (std::vector<float>{10, 20, 30, 200, 150, 100, 0}));
}

TEST(RecognizerFeature, BadCallsLeaveTheBufferAndTheLock) {
  TempModelFolder folder;
  ASSERT_TRUE(WriteConstantRecognizer(folder.Path(), std::vector<float>(128, 1.0f)));
  InsightFaceImpl unloaded;
  InsightFaceImpl recognizer;
  ASSERT_EQ(recognizer.LoadModel(folder.Path().c_str()), 0);
  float buffer[128];
  // The model would write 1, so a 5 that survives at both ends shows that the refused call did not
  // store a feature.
  std::fill(std::begin(buffer), std::end(buffer), 5.0f);
  struct Case {
    const char* what;
    InsightFaceImpl* recognizer;
    cv::Mat face;
    float* buffer;
    std::string message;
  } cases[] = {
      {"empty", &recognizer, cv::Mat(), buffer, "InsightFaceImpl::GetFaceFeature: Bad parameters"},
      {"no rows", &recognizer, cv::Mat(0, 112, CV_8UC3), buffer, "InsightFaceImpl::GetFaceFeature: Bad parameters"},
      {"null buffer", &recognizer, cv::Mat(112, 112, CV_8UC3), nullptr,
       "InsightFaceImpl::GetFaceFeature: Bad parameters"},
      {"100 x 100", &recognizer, cv::Mat(100, 100, CV_8UC3), buffer,
       "InsightFaceImpl::GetFaceFeature: Bad parameters"},
      {"grey", &recognizer, cv::Mat(112, 112, CV_8UC1), buffer, "InsightFaceImpl::GetFaceFeature: Bad parameters"},
      {"not loaded", &unloaded, cv::Mat(112, 112, CV_8UC3), buffer,
       "InsightFaceImpl::GetFaceFeature: Bad Call, not init yet!"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.recognizer->GetFaceFeature(c.face, c.buffer), -1);
    // Only the start of the output is compared, so further detail may follow the message.
    EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, c.message.size()), c.message);
    EXPECT_EQ(buffer[0], 5.0f);
    EXPECT_EQ(buffer[127], 5.0f);
    EXPECT_TRUE(RecognizeMutexFree());
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(unloaded.WarmUp(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "InsightFaceImpl::WarmUp: Bad Call, not init yet!");
}

TEST(RecognizerLoad, AFeatureOfAnotherSizeIsRefused) {
  // One value too few and one too many. The refusal has to come at load time, since callers of
  // GetFaceFeature provide room for just 128 floats.
  for (int size : {127, 129}) {
    TempModelFolder folder;
    ASSERT_TRUE(WriteConstantRecognizer(folder.Path(), std::vector<float>(size, 1.0f)));
    InsightFaceImpl recognizer;
    EXPECT_EQ(recognizer.LoadModel(folder.Path().c_str()), -1);
    EXPECT_EQ(recognizer.LoadError(), folder.File("face_recognizer.onnx") + ": output 'feature' has shape [1," +
                                          std::to_string(size) + "], expected 128 values");
  }
  InsightFaceImpl missing;
  EXPECT_EQ(missing.LoadModel("/nonexistent/models"), -1);
  EXPECT_EQ(missing.LoadError(), "/nonexistent/models/face_recognizer.onnx: file not found");
}

TEST(RecognizerFeature, ConcurrentCallsAreSerialised) {
  TempModelFolder folder;
  ASSERT_TRUE(WriteProbeRecognizer(folder.Path()));
  InsightFaceImpl recognizer;
  ASSERT_EQ(recognizer.LoadModel(folder.Path().c_str()), 0);
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of good, so the counters need no lock.
    threads.emplace_back([&, t] {
      const cv::Mat face(112, 112, CV_8UC3, cv::Scalar(t, t + 1, t + 2));
      for (int n = 0; n < 5; ++n) {
        float feature[128];
        // Each thread paints its own colour, so a feature computed from another thread's pixels
        // fails the check: thread 2 must read back 2 and 4. The buffer is read only after a
        // successful call, as it starts uninitialised.
        if (recognizer.GetFaceFeature(face, feature) == 0 && feature[0] == t && feature[2] == t + 2) ++good[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(4, 5));
}
