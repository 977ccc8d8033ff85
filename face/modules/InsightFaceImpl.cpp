/*
 * Turns an aligned face into a feature vector and compares two such vectors. LoadModel passes the
 * shapes from Spec to the network and has to succeed before WarmUp or GetFaceFeature will run it.
 * GetFaceFeature builds the input blob, runs the network and copies its single output to the
 * caller. Similarity needs no model: it forwards to the static FeatureSimilarity, which works on
 * the two arrays alone.
 */
#include "face/modules/InsightFaceImpl.h"

#include "face/api/Locks.h"
#include "face/modules/ModulePrint.h"

#include <cmath>
#include <mutex>

using orvo::face::ModulePrint;

namespace {
// Mean 0 and factor 1 leave the pixels at 0..255, because this model normalises them itself.
const float kRawMean[3] = {0.0f, 0.0f, 0.0f};
const float kRawNorm[3] = {1.0f, 1.0f, 1.0f};
}  // namespace

InsightFaceImpl::~InsightFaceImpl() { net.Clear(); }

// The output's shape stays empty and only its count of 128 is given, so the values may come in any
// shape.
orvo::face::ModelSpec InsightFaceImpl::Spec() {
  orvo::face::ModelSpec spec;
  spec.baseName = kModelName;
  spec.inputShape = {1, 3, kFaceSide, kFaceSide};
  spec.outputs.push_back({"feature", {}, static_cast<size_t>(kFeatureSize)});
  return spec;
}

int InsightFaceImpl::LoadModel(const char* modelPath) {
  if (loaded != 0) {
    ModulePrint("%s: Already loaded before!", "InsightFaceImpl::LoadModel");
    return 0;
  }
  if (net.Load(modelPath, Spec()) != 0) return -1;
  // Set only after a successful load, so a failed LoadModel can be tried again.
  loaded = 1;
  return 0;
}

int InsightFaceImpl::WarmUp() {
  if (loaded == 0) {
    ModulePrint("%s: Bad Call, not init yet!", "InsightFaceImpl::WarmUp");
    return -1;
  }
  const int shape[4] = {1, 3, kFaceSide, kFaceSide};
  const cv::Mat input(4, shape, CV_32F, cv::Scalar(0.01f));
  std::vector<cv::Mat> outputs;
  if (net.Run(input, outputs) != 0) {
    ModulePrint("%s: %s", "InsightFaceImpl::WarmUp", net.Error().c_str());
    return -1;
  }
  return 0;
}

int InsightFaceImpl::GetFaceFeature(cv::Mat face, float* feature) {
  static constexpr const char* kFunc = "InsightFaceImpl::GetFaceFeature";
  std::lock_guard<std::mutex> lock(g_recognizeMutex);
  if (face.data == nullptr || face.total() == 0 || feature == nullptr || face.dims != 2 ||
      face.rows != kFaceSide || face.cols != kFaceSide || face.type() != CV_8UC3) {
    ModulePrint("%s: Bad parameters %p %p", kFunc, static_cast<void*>(face.data), static_cast<void*>(feature));
    return -1;
  }
  if (loaded == 0) {
    ModulePrint("%s: Bad Call, not init yet!", kFunc);
    return -1;
  }
  // OpenCV reports errors by throwing; the catch below turns them into the -1 that callers test
  // for.
  try {
    const cv::Mat input = orvo::face::MakeInputBlob(face, kRawMean, kRawNorm);
    std::vector<cv::Mat> outputs;
    if (net.Run(input, outputs) != 0) {
      ModulePrint("%s: %s", kFunc, net.Error().c_str());
      return -1;
    }
    const float* values = outputs[0].ptr<float>();
    // Copying is the last step, so every failure path above leaves the caller's buffer untouched.
    for (int i = 0; i < kFeatureSize; ++i) feature[i] = values[i];
  } catch (const cv::Exception& e) {
    ModulePrint("%s: %s", kFunc, e.what());
    return -1;
  }
  return 0;
}

float InsightFaceImpl::Similarity(const float* a, const float* b) { return FeatureSimilarity(a, b); }

float InsightFaceImpl::FeatureSimilarity(const float* a, const float* b) {
  if (a == nullptr || b == nullptr) return 0.0f;
  float dot = 0.0f;
  float squaresA = 0.0f;
  float squaresB = 0.0f;
  for (int i = 0; i < kFeatureSize; ++i) {
    dot += a[i] * b[i];
    squaresA += a[i] * a[i];
    squaresB += b[i] * b[i];
  }
  const float lengthA = static_cast<float>(std::sqrt(static_cast<double>(squaresA)));
  const float lengthB = static_cast<float>(std::sqrt(static_cast<double>(squaresB)));
  const float lengths = lengthB * lengthA;
  // A zero feature has no direction: it matches nothing.
  if (!(lengths > 0.0f)) return 0.0f;
  // Moves the cosine from -1..1 to 0..1, so unrelated (orthogonal) features score 0.5, not 0. With
  // a = (3, 4, 0...) and b = (4, 3, 0...), dot is 24 and lengths 25, giving (0.96 + 1) * 0.5 =
  // 0.98.
  const float score = (dot / lengths + 1) * 0.5f;
  // Sums that overflow to infinity pass the test above, and infinity / infinity is NaN.
  return std::isfinite(score) ? score : 0.0f;
}
