// Registration of enrolment photos: one photo at a time, or three photos of
// one person of which the one most like the other two is kept.
//
// Both modes run the same road for each photo: the engine's own copy of the
// caller's pixels (the caller's buffer is only read), the image test, one
// face found, the photo turned upright from the face's key points, the size,
// pose and sharpness checks, the feature, the crop fitted into the output
// box, and the mask check.
#include "face/api/Visagekit.h"

#include "face/api/Locks.h"
#include "face/modules/DetectFaceModule.h"
#include "face/modules/RecognizeFaceModule.h"

#include <opencv2/core.hpp>

#include <climits>
#include <mutex>
#include <string>

bool Visagekit::__CopyPhoto(const unsigned char* rgbData, int width, int height, cv::Mat& photo) {
  if (rgbData == nullptr || width <= 0 || height <= 0 || width > INT_MAX / 3) return false;
  const cv::Mat wrapped(height, width, CV_8UC3, const_cast<unsigned char*>(rgbData));
  photo = wrapped.clone();
  return true;
}

int Visagekit::__DetectOneFace(const cv::Mat& photo, std::vector<FaceInfo>& faces, const char* func) {
  const int found = detectFace.load()->DetectFaces(photo, &faces, kDetectThreshold, config->cfgFaceLimitNum);
  if (found <= 0) return 0;
  if (found >= 2) {
    __Log(4, "%s: Ret: %d, Find more than two faces in img!", func, found);
    __Notify(VISAGE_ERR_FACE_NUMBER, found, "");
    return VISAGE_ERR_FACE_NUMBER;
  }
  return 1;
}

Visagekit::PhotoResult Visagekit::__RunPipeline(cv::Mat& photo, int width, int height, const char* func) {
  PhotoResult out;
  const VisageConfig& cfg = *config;
  if (photo.empty() || photo.channels() != cfg.cfgDims || photo.cols < cfg.cfgInputMinWidth ||
      photo.rows < cfg.cfgInputMinHeight) {
    __Log(3, "%s: img is empty or chs: %d is not std RGB or img size %d * %d is too small", func, photo.channels(),
          width, height);
    out.result = -1;
    return out;
  }
  auto noFace = [&]() {
    __Log(4, "%s: Find no faces in img!", func);
    out.result = 0;
    return out;
  };

  std::vector<FaceInfo> faces;
  int found = __DetectOneFace(photo, faces, func);
  if (found == 0) return noFace();
  if (found != 1) {
    out.result = found;
    return out;
  }

  // Upright, the eye on the image's left (point 0) lies left of and above the
  // mouth corner on the image's right (point 4).
  if (faces[0].keyPoints.size() == 5) {
    const cv::Point2f p0 = faces[0].keyPoints[0];
    const cv::Point2f p4 = faces[0].keyPoints[4];
    const bool rightOf = p0.x > p4.x;
    const bool below = p0.y > p4.y;
    if (rightOf || below) {
      if (rightOf && below) {
        cv::flip(photo, photo, -1);  // upside down: half a turn
      } else {
        cv::Mat transposed;
        cv::transpose(photo, transposed);
        // Turned clockwise: a quarter turn back anticlockwise; turned
        // anticlockwise: a quarter turn clockwise.
        cv::flip(transposed, photo, rightOf ? 0 : 1);
      }
      faces.clear();
      faces.shrink_to_fit();
      found = __DetectOneFace(photo, faces, func);
      if (found == 0) return noFace();
      if (found != 1) {
        out.result = found;
        return out;
      }
    }
  }

  FaceInfo& face = faces[0];
  if (__FaceSizeCheck(photo, &face) != 0) {
    __Log(4, "%s: Face size is not std!", func);
    out.result = VISAGE_ERR_FACE_SIZE;
    return out;
  }
  if (__FacePoseCheck(photo, &face) != 0) {
    __Log(4, "%s: Face pose is not std!", func);
    out.result = VISAGE_ERR_FACE_POSE;
    return out;
  }
  if (__FaceQualityCheck(photo, &face) != 0) {
    __Log(4, "%s: Face quality is not std!", func);
    out.result = VISAGE_ERR_FACE_QUALITY;
    return out;
  }
  if (__GetFaceFeature(photo, face, out.feature.data()) != 0) return noFace();
  if (__doImgCropWithSize(photo, face, cfg.cfgOutputWidth, cfg.cfgOutputHeight) != 0) return noFace();
  if (__FaceMaskCheck(photo.clone()) != 0) {
    __Log(4, "%s: Plz don't wear mask!", func);
    out.result = VISAGE_ERR_FACE_MASK;
    return out;
  }
  out.passed = true;
  out.crop = photo;
  return out;
}

int Visagekit::__SaveAccepted(cv::Mat& photo, const float* feature, const char* func) {
  const int saved = __SaveFaceInfo(photo, feature);
  if (saved == -1) {
    __Log(4, "%s: img is empty!", func);
    return 0;
  }
  if (saved != 0) {
    __Log(4, "%s: Face save failed!", func);
    return 0;
  }
  return 1;
}

int Visagekit::DoRegFaceSingle(unsigned char* rgbData, int width, int height) {
  static constexpr const char* kFunc = "Visagekit::DoRegFaceSingle";
  if (inited.load() == 0 || rgbData == nullptr) {
    __Log(3, "%s: Not init yet or model/img is NULL (%p/%p)", kFunc, static_cast<void*>(detectFace.load()),
          static_cast<void*>(rgbData));
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_engineMutex);
  if (inited.load() == 0) {  // de-initialised while this call waited
    __Log(3, "%s: Not init yet or model/img is NULL (%p/%p)", kFunc, static_cast<void*>(detectFace.load()),
          static_cast<void*>(rgbData));
    return -1;
  }
  cv::Mat photo;
  if (__CopyPhoto(rgbData, width, height, photo) && config->cfgFaceDebug != 0) {
    __DumpDebugPhoto(photo, "debug_single_input");
  }
  PhotoResult face = __RunPipeline(photo, width, height, kFunc);
  if (!face.passed) return face.result;
  return __SaveAccepted(face.crop, face.feature.data(), kFunc);
}

int Visagekit::DoRegFaceLoop(unsigned char* rgbData, int width, int height, bool restart) {
  static constexpr const char* kFunc = "Visagekit::DoRegFaceLoop";
  if (inited.load() == 0 || rgbData == nullptr) {
    __Log(3, "%s: Not init yet or model/img is NULL (%p/%p)", kFunc, static_cast<void*>(detectFace.load()),
          static_cast<void*>(rgbData));
    return -1;
  }
  if (lastIndex.load() == 2 && !restart) return 2;
  std::lock_guard<std::mutex> lock(g_engineMutex);
  if (inited.load() == 0) {
    __Log(3, "%s: Not init yet or model/img is NULL (%p/%p)", kFunc, static_cast<void*>(detectFace.load()),
          static_cast<void*>(rgbData));
    return -1;
  }
  // Another call may have completed the list while this one waited.
  if (lastIndex.load() == 2 && !restart) return 2;
  if (restart) __ResetRegFaceList();

  cv::Mat photo;
  if (__CopyPhoto(rgbData, width, height, photo) && config->cfgFaceDebug != 0) {
    __DumpDebugPhoto(photo, "debug_loop_input_" + std::to_string(lastIndex.load()));
  }
  PhotoResult face = __RunPipeline(photo, width, height, kFunc);
  if (!face.passed) return face.result;

  const int last = lastIndex.load();
  if (last >= 0) {
    const float score = recognizeFace->Similarity(regFaceFeatures[last]->data(), face.feature.data());
    // Written so that a score that is not a number fails.
    if (!(static_cast<double>(score) >= kSimilarityThreshold)) {
      __Log(3, "%s: Bad score: %f vs TH: %f\n", kFunc, static_cast<double>(score), kSimilarityThreshold);
      return -2;
    }
  }
  // Both vectors have room for three (reserved): these appends do not throw.
  regFaceImages.push_back(face.crop.clone());
  regFaceFeatures.push_back(std::make_unique<Feature>(face.feature));
  lastIndex.store(last + 1);
  return last + 1 == 2 ? 2 : 1;
}

int Visagekit::DoCheckRegFace() {
  static constexpr const char* kFunc = "Visagekit::DoCheckRegFace";
  constexpr int kHeld = 3;
  if (lastIndex.load() + 1 != kHeld) {
    __Log(3, "%s: RegFaceList.size() is %d, But should be %d\n", kFunc, lastIndex.load() + 1, kHeld);
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_engineMutex);
  // Held photos outlive a de-initialisation, the recogniser and the
  // configuration do not.
  if (inited.load() == 0) {
    __Log(3, "%s: Not init yet or parameter is NULL (%p)", kFunc, static_cast<void*>(recognizeFace.get()));
    return -1;
  }
  if (lastIndex.load() + 1 != kHeld) {
    __Log(3, "%s: RegFaceList.size() is %d, But should be %d\n", kFunc, lastIndex.load() + 1, kHeld);
    return -1;
  }

  float scores[kHeld][kHeld] = {};
  float bestMean = 0.0f;
  int best = kHeld - 1;
  for (int d = 0; d < kHeld; ++d) {
    for (int i = d + 1; i < kHeld; ++i) {
      const float score = recognizeFace->Similarity(regFaceFeatures[d]->data(), regFaceFeatures[i]->data());
      scores[d][i] = scores[i][d] = score;
      if (!(static_cast<double>(score) >= kSimilarityThreshold)) {
        __Log(3, "%s: Bad score: %f vs TH: %f\n", kFunc, static_cast<double>(score), kSimilarityThreshold);
        __ResetRegFaceList();
        return 0;
      }
    }
    float sum = 0.0f;
    for (int c = 0; c < kHeld; ++c) sum += scores[d][c];
    const float mean = sum / static_cast<float>(kHeld - 1);
    if (mean > bestMean) {
      bestMean = mean;
      best = d;
    }
  }

  // The save turns its photo to BGR: a copy keeps the held one intact for a
  // later attempt when the save fails.
  Feature feature = *regFaceFeatures[best];
  cv::Mat photo = regFaceImages[best].clone();
  if (__SaveAccepted(photo, feature.data(), kFunc) != 1) return 0;
  __ResetRegFaceList();
  return 1;
}

void Visagekit::__ResetRegFaceList() {
  regFaceImages.clear();
  regFaceFeatures.clear();
  lastIndex.store(-1);
}
