#pragma once
// The abstract mask detector through which the engine holds its mask detector
// (the one implementation is FaceMaskSSD).
#include "face/modules/FaceInfo.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

class DetectMaskModule {
 public:
  virtual ~DetectMaskModule() = default;

  // Loads the mask model from the model folder `modelPath` (absolute) and
  // builds the mask picture. 0 on success, nonzero on failure, with
  // LoadError() telling why.
  virtual int LoadModel(const char* modelPath) = 0;

  // Counts the faces of `image` (8-bit, 3 channels, RGB; never written) that
  // wear a mask. `masks` is emptied and refilled with one record per masked
  // face (box in the image's pixels, whole numbers, score, masked 1); the
  // result is their number, 0 when no face wears a mask. -1 when the detector
  // is not loaded, the image is empty or unusable, or the network fails;
  // `masks` is then left as it was. `reserved` is not read.
  virtual int GetMasks(cv::Mat image, std::vector<FaceInfo>* masks, int reserved) = 0;

  // `*picture` becomes an independent copy of the mask picture (56 x 84,
  // 8-bit, RGB, white background); empty before LoadModel. 0, or -1 for a
  // null pointer.
  virtual int GetMaskPicture(cv::Mat* picture) = 0;

  // Draws `picture` into `image`, centred across it and resting on its bottom
  // edge, leaving the image's value wherever a picture channel is 255. -1 when
  // the picture is wider or taller than the image, or either is not 8-bit
  // 3-channel; 0 otherwise (an empty picture draws nothing).
  virtual int OverlayPicture(cv::Mat* image, const cv::Mat* picture) = 0;

  // Why the last LoadModel failed: "<model file>: <reason>"; empty otherwise.
  virtual const std::string& LoadError() const = 0;
};
