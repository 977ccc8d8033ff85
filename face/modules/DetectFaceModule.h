#pragma once
// The abstract face detector through which the engine holds its detector
// (the one implementation is ScrfdFaceMoudle).
#include "face/modules/FaceInfo.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

class DetectFaceModule {
 public:
  virtual ~DetectFaceModule() = default;

  // Loads the detector's model from the model folder `modelPath` (absolute).
  // 0 on success, nonzero on failure, with LoadError() telling why.
  virtual int LoadModel(const char* modelPath) = 0;

  // Finds the faces of `image` (8-bit, 3 channels, RGB; a header that shares
  // the caller's pixels, which are never written). On success `faces` is
  // emptied and refilled with the faces found, best first, and the number of
  // records is returned (0: no face). `scoreThreshold` is the least face
  // probability a candidate needs (the engine passes 0.4); `maxFaces` is
  // compared as an unsigned number, so 0 yields no record and a negative value
  // sets no limit. -1 when the detector is not loaded, the image is empty or
  // unusable, or the network fails; `faces` is then left as it was.
  virtual int DetectFaces(cv::Mat image, std::vector<FaceInfo>* faces, float scoreThreshold, int maxFaces) = 0;

  // Why the last LoadModel failed: "<model file>: <reason>"; empty otherwise.
  virtual const std::string& LoadError() const = 0;
};
