#pragma once
// The engine's face recogniser: turns an aligned 112 x 112 face into a
// feature of 128 floats and scores how alike two features are.
//
// Model file: `face_recognizer.onnx` in the model folder. One input of
// [1, 3, 112, 112] floats, planes R, G, B, raw pixel values 0..255 (the model
// normalises them itself); one output `feature` of exactly 128 values in any
// shape.
#include "face/dnn/DnnNet.h"
#include "face/modules/RecognizeFaceModule.h"

#include <string>

class InsightFaceImpl : public RecognizeFaceModule {
 public:
  static constexpr const char* kModelName = "face_recognizer";
  static constexpr int kFaceSide = 112;
  static constexpr int kFeatureSize = 128;

  InsightFaceImpl() = default;
  ~InsightFaceImpl() override;

  // A second call prints "InsightFaceImpl::LoadModel: Already loaded before!".
  int LoadModel(const char* modelPath) override;
  int WarmUp() override;
  // Holds g_recognizeMutex for the whole call. Refuses (-1, "Bad parameters"
  // on standard output) an empty face, a null buffer, or a face that is not
  // 112 x 112 8-bit 3-channel; -1 as well before LoadModel or when the network
  // fails. Exactly 128 values are written, never more.
  int GetFaceFeature(cv::Mat face, float* feature) override;
  float Similarity(const float* a, const float* b) override;
  const std::string& LoadError() const override { return net.LoadError(); }

  bool IsLoaded() const { return loaded != 0; }
  static orvo::face::ModelSpec Spec();

  // The score itself: sums in float in index order, lengths as double square
  // roots rounded to float; 0 for a null pointer, an all-zero feature or a
  // result that is not a number.
  static float FeatureSimilarity(const float* a, const float* b);

 private:
  int loaded = 0;
  orvo::face::DnnNet net;
};
