// The acceptance checks of a registration photo: the face's size, the head's
// pose, the sharpness of the face, and no mask. Each answers 0 to accept or
// -1 to refuse; a refusal of a face it could judge is logged and notified to
// the caller with the check's own code before the check returns.
#include "face/api/Visagekit.h"

#include "face/modules/DetectMaskModule.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>

namespace {

// The common first step of the size, pose and quality checks.
bool HasFace(const cv::Mat& image, const FaceInfo* face) {
  // Requiring exactly five key points lets the checks index them without further tests.
  return image.data != nullptr && image.total() != 0 && face != nullptr && face->keyPoints.size() == 5;
}

constexpr size_t kLandmarkCount = 106;

}  // namespace

// Shared gate of the pose and quality checks, which both need faceAlign. A refusal here is logged
// under the calling check's name in `func` but sends no notification.
bool Visagekit::__CanJudgeFace(const cv::Mat& image, const FaceInfo* face, const char* func) {
  if (!HasFace(image, face)) {
    __Log(3, "%s: Img is empty or keypoints is not existed!", func);
    return false;
  }
  if (faceAlign == nullptr) {
    __Log(3, "%s: Not init yet or parameter is NULL (%p)", func, static_cast<void*>(faceAlign.get()));
    return false;
  }
  return true;
}

// Tests the lower limits in pixels first, then the upper limits as shares of the photo. The
// notification's second argument tells the two apart: -1 for too small, 1 for too big.
int Visagekit::__FaceSizeCheck(const cv::Mat& image, const FaceInfo* face) {
  static constexpr const char* kFunc = "Visagekit::__FaceSizeCheck";
  if (!HasFace(image, face)) {
    __Log(3, "%s: Img is empty or keypoints is not existed!", kFunc);
    return -1;
  }
  const float w = face->width;
  const float h = face->height;
  const float area = w * h;
  // Only the horizontal distance counts, so a turned or strongly tilted head can fail here
  // although its box is large enough.
  const float eyeSpan = std::fabs(face->keyPoints[1].x - face->keyPoints[0].x);
  if (area < kLimitArea || eyeSpan < kLimitEyeSpan) {
    __Log(3, "%s: Face is too small! Face area: %f, Face eyespan: %f", kFunc, static_cast<double>(area),
          static_cast<double>(eyeSpan));
    __Notify(VISAGE_ERR_FACE_SIZE, -1, "");
    return -1;
  }
  // Either side alone can refuse the face: 300 pixels in a photo 400 wide is a width share of
  // 0.75, whatever the height share.
  const float widthShare = w / static_cast<float>(image.cols);
  const float heightShare = h / static_cast<float>(image.rows);
  if (widthShare > kLimitScale || heightShare > kLimitScale) {
    __Log(3, "%s: Face is too Big! sH: %f sW: %f", kFunc, static_cast<double>(widthShare),
          static_cast<double>(heightShare));
    __Notify(VISAGE_ERR_FACE_SIZE, 1, "");
    return -1;
  }
  return 0;
}

// `face` is not const because DetectFaceKps is handed it to fill in the landmarks, which remain
// there for the caller afterwards.
int Visagekit::__FacePoseCheck(const cv::Mat& image, FaceInfo* face) {
  static constexpr const char* kFunc = "Visagekit::__FacePoseCheck";
  if (!__CanJudgeFace(image, face, kFunc)) return -1;
  cv::Mat crop = image.clone();
  // The rules below read landmarks up to point 96 of the 106.
  if (faceAlign->DetectFaceKps(crop, *face) != 0 || face->landmarks.size() != kLandmarkCount) {
    __Log(3, "%s Maybe face scale is not std!\n", kFunc);
    __Notify(VISAGE_ERR_FACE_POSE, -1, "");
    return -1;
  }
  const std::vector<cv::Point2f>& points = face->landmarks;
  // The extremes start at the opposite ends of the crop, so landmarks inside it pull minX down and
  // maxX up.
  float minX = static_cast<float>(FaceAlign::kCropSide);
  float maxX = 0.0f;
  float sumAx = 0.0f, sumAy = 0.0f, sumBx = 0.0f, sumBy = 0.0f, sumMy = 0.0f;
  for (size_t k = 0; k < points.size(); ++k) {
    const cv::Point2f& p = points[k];
    if (p.x < minX) minX = p.x;
    if (p.x > maxX) maxX = p.x;
    // The index ranges here and below are inclusive and hold 10, 10 and 20 points, matching the
    // divisors after the loop. Changing a range means changing its divisor.
    if (k >= 33 && k <= 42) {
      sumAx += p.x;
      sumAy += p.y;
    }
    if (k >= 87 && k <= 96) {
      sumBx += p.x;
      sumBy += p.y;
    }
    if (k >= 52 && k <= 71) sumMy += p.y;
  }
  const float ax = sumAx / 10, ay = sumAy / 10;
  const float bx = sumBx / 10, by = sumBy / 10;
  const float m = sumMy / 20;
  float ref = points[86].y;
  // Point 86 gives the height reference only while it lies below the middle of points 74 and 80, y
  // growing downwards. With those at 60 and 64 the middle is 62: a y of 70 is used, while 61 falls
  // back to the mean of five other points.
  if (!(points[86].y > (points[74].y + points[80].y) * 0.5f)) {
    ref = (points[82].y + points[76].y + points[73].y + points[77].y + points[83].y) / 5;
  }
  // The sign is dropped for all three angles, so one limit serves both directions.
  const int roll = std::abs(FaceAlign::GetRollAngle(ax, ay, bx, by));
  const int yaw = std::abs(FaceAlign::GetYawAngle(points[86].x, minX, maxX));
  const int pitch = std::abs(FaceAlign::GetPitchAngle(ref, (ay + by) * 0.5f, m));
  if (roll > kLimitRoll || yaw > kLimitYaw || pitch > kLimitPitch) {
    __Log(3, "%s Face pose is not std: %d, %d, %d\n", kFunc, roll, yaw, pitch);
    __Notify(VISAGE_ERR_FACE_POSE, -1, "");
    return -1;
  }
  return 0;
}

// Scores sharpness as the variance of the Laplacian: strong edges spread its values widely, while
// a blurred or flat face keeps them near 0.
int Visagekit::__FaceQualityCheck(const cv::Mat& image, const FaceInfo* face) {
  static constexpr const char* kFunc = "Visagekit::__FaceQualityCheck";
  if (!__CanJudgeFace(image, face, kFunc)) return -1;
  cv::Mat aligned;
  // Measuring the aligned face rather than the photo gives every score the same pixel size to work
  // on. A failure here is logged without a notification.
  if (faceAlign->AlignFace(image.clone(), face->keyPoints, aligned) != 0) {
    __Log(3, "%s: Img is empty or keypoints is not existed!", kFunc);
    return -1;
  }
  cv::Mat grey;
  cv::cvtColor(aligned, grey, cv::COLOR_RGB2GRAY);
  cv::Mat laplacian;
  // The Laplacian has negative values as well; an 8-bit result would cut them off and falsify the
  // spread.
  cv::Laplacian(grey, laplacian, CV_64F, 1, 1.0, 0.0, cv::BORDER_DEFAULT);
  cv::Scalar mean, deviation;
  cv::meanStdDev(laplacian, mean, deviation);
  // meanStdDev yields the standard deviation, so it is squared: a deviation of 10 scores 100.
  const float score = static_cast<float>(deviation[0] * deviation[0]);
  if (score < kLimitQuality) {
    __Log(3, "%s: Bad face qulity TH: %d, q_score = %f", kFunc, static_cast<int>(kLimitQuality),
          static_cast<double>(score));
    __Notify(VISAGE_ERR_FACE_QUALITY, -1, "");
    return -1;
  }
  return 0;
}

// Judges the whole photo and takes no FaceInfo, so it does not depend on the landmarks or
// alignment of the other checks.
int Visagekit::__FaceMaskCheck(const cv::Mat& image) {
  static constexpr const char* kFunc = "Visagekit::__FaceMaskCheck";
  if (inited.load() == 0 || detectMask == nullptr) {
    __Log(3, "%s: Not init yet or parameter is NULL (%p)", kFunc, static_cast<void*>(detectMask.get()));
    return -1;
  }
  // The photo in the top-left corner of a black square.
  const int side = std::max(image.cols, image.rows);
  cv::Mat square;  // an empty photo stays empty: the detector refuses it
  // A 300 x 400 photo gets 100 black columns at the right; its pixels keep their coordinates and
  // are not stretched.
  if (!image.empty())
    cv::copyMakeBorder(image, square, 0, side - image.rows, 0, side - image.cols, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 0, 0));
  std::vector<FaceInfo> masks;
  const int masked = detectMask->GetMasks(square, &masks, 2);
  // Only 0 accepts. Any other answer refuses the photo and is passed on in the notification, so
  // the caller can tell the answers apart.
  if (masked != 0) {
    __Notify(VISAGE_ERR_FACE_MASK, masked, "");
    return -1;
  }
  return 0;
}
