#pragma once
// One face as it travels through the engine: the face detector creates the
// record, the landmark stage adds its 106 points, the mask detector reports
// masked faces in the same type. A plain value: copying it copies both point
// lists.
#include <opencv2/core/types.hpp>

#include <vector>

struct FaceInfo {
  // The box in pixels of the image given to the detector that made the
  // record: (x, y) is the top-left corner; width and height are right minus
  // left and bottom minus top (no +1).
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  // The detector's five points, in image pixels, in this order: the eye on the
  // image's left, the eye on the image's right, the nose tip, the mouth corner
  // on the image's left, the mouth corner on the image's right. Empty in
  // records of the mask detector.
  std::vector<cv::Point2f> keyPoints;
  // The 106 landmark points of FaceAlign::DetectFaceKps: whole numbers in the
  // pixel frame of its 192 x 192 face crop, not in image coordinates. Empty
  // until the landmark stage fills them.
  std::vector<cv::Point2f> landmarks;
  // The face detector's probability, or the mask detector's winning class score.
  float score = 0.0f;
  // 1 when the mask detector classed the face as wearing a mask, else 0.
  int masked = 0;
};
