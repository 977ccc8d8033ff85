#pragma once
// The abstract face recogniser through which the engine holds its recogniser
// (the one implementation is InsightFaceImpl).
#include <opencv2/core/mat.hpp>

#include <string>

class RecognizeFaceModule {
 public:
  virtual ~RecognizeFaceModule() = default;

  // Loads the recogniser's model from the model folder `modelPath` (absolute).
  // 0 on success, nonzero on failure, with LoadError() telling why.
  virtual int LoadModel(const char* modelPath) = 0;

  // Runs the network once on a uniform input. 0, or -1 before LoadModel or
  // when the network fails.
  virtual int WarmUp() = 0;

  // Writes the 128-value feature of `face` (the 112 x 112 aligned face, 8-bit,
  // 3 channels, RGB) into `feature` (at least 128 floats). 0, or -1 with the
  // buffer untouched.
  virtual int GetFaceFeature(cv::Mat face, float* feature) = 0;

  // How alike two 128-value features are: (cosine + 1) / 2, from 0 (opposite)
  // to 1 (same direction). 0 when a pointer is null or a feature is all zero.
  virtual float Similarity(const float* a, const float* b) = 0;

  // Why the last LoadModel failed: "<model file>: <reason>"; empty otherwise.
  virtual const std::string& LoadError() const = 0;
};
