/*
 * Builds the files and images a whole-engine test runs on. PoseLandmarks turns a head pose into
 * network values, and WriteEngineModels puts those, a marker detector, a probe recogniser and a
 * mask model into one folder. The photo functions paint what these networks respond to: FacePhoto
 * lays down the face colour and texture first and the marker last, so that nothing covers it.
 * MarkerHalfWidth and kEngineHeightFactor size the painted face from the same figures as the
 * detector's box, so the two must change together.
 */
#include "tests/face/support/EngineScenes.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>

namespace orvo::face::testing {

namespace {

// With 4 location values and 2 scores each, this gives the 23888 and 11944 values
// WriteConstantMask takes.
constexpr int kPriors = 5972;

// The network value that decodes to landmark coordinate `p` of the 192 crop.
float LandmarkValue(int p) { return (static_cast<float>(p) + 0.5f) / 96.0f - 1.0f; }

}  // namespace

// Points without a role stay at (96, 96), inside the edges at x = 40 and 152, so they never become
// the extremes. The eye groups lie 30 pixels either side of the middle, and a drop is split
// between them to hold their mean height: eyeDrop = 10 gives y = 75 and 85, mean 80. With the
// mouth at 140, the frontal nose height is (80 + 140) / 2 = 110.
std::vector<float> PoseLandmarks(const PoseShape& pose) {
  std::vector<cv::Point> points(106, cv::Point(96, 96));
  points[0] = {40, 96};    // the face's left edge (smallest x)
  points[32] = {152, 96};  // its right edge (largest x)
  const int leftEyeY = 80 - pose.eyeDrop / 2;
  for (int k = 33; k <= 42; ++k) points[k] = {66, leftEyeY};
  for (int k = 87; k <= 96; ++k) points[k] = {126, leftEyeY + pose.eyeDrop};
  for (int k = 52; k <= 71; ++k) points[k] = {96, 140};
  // The nose tip: halfway across the face, halfway between eyes and mouth.
  points[86] = {96 + pose.noseShift, 110 + pose.noseDrop};
  std::vector<float> values;
  values.reserve(212);
  for (const cv::Point& p : points) {
    values.push_back(LandmarkValue(p.x));
    values.push_back(LandmarkValue(p.y));
  }
  return values;
}

MarkerShape EngineModels::DefaultMarker() {
  MarkerShape shape;
  shape.heightFactor = kEngineHeightFactor;
  return shape;
}

std::string RealMaskFolder() { return std::string(ORVO_SHARED_MODELS_DIR) + "/mask"; }

bool RealMaskPresent() {
  return std::filesystem::is_regular_file(RealMaskFolder() + "/face_mask_detection.prototxt") &&
         std::filesystem::is_regular_file(RealMaskFolder() + "/face_mask_detection.caffemodel");
}

// An empty or unknown leaveOut writes all the models, and leaving out the mask model wins over
// realMask. A failure returns at once and keeps the files already written. Linking also fails when
// the folder already holds a file of that name, so each engine folder should start empty.
bool WriteEngineModels(const std::string& folder, const EngineModels& models) {
  if (models.leaveOut != "face_detector" && !WriteMarkerDetector(folder, models.marker)) return false;
  if (models.leaveOut != "face_landmarks" && !WriteConstantLandmarks(folder, models.landmarks)) return false;
  if (models.leaveOut != "face_recognizer" && !WriteProbeRecognizer(folder)) return false;
  if (models.leaveOut == "face_mask_detection") return true;
  if (models.realMask) {
    if (!RealMaskPresent()) return false;
    std::error_code ec;
    for (const char* file : {"face_mask_detection.prototxt", "face_mask_detection.caffemodel"}) {
      std::filesystem::create_symlink(RealMaskFolder() + "/" + file, folder + "/" + file, ec);
      if (ec) return false;
    }
    return true;
  }
  std::vector<float> locations(size_t(kPriors) * 4, 0.0f);
  std::vector<float> scores(size_t(kPriors) * 2, 0.0f);
  // Scores are stored as pairs, so prior 10 fills entries 20 and 21. Each index must be from 0 to
  // kPriors - 1. Priors not listed keep 0 in both entries.
  for (int prior : models.maskedPriors) {
    scores[2 * size_t(prior)] = 0.9f;
    scores[2 * size_t(prior) + 1] = 0.1f;
  }
  return WriteConstantMask(folder, locations, scores);
}

// R = 255 gives rn = 0.99609375, hence 15.96875 stride units and 127.75 pixels; R = 128 gives
// 64.25.
float MarkerHalfWidth(int size) {
  const float rn = (static_cast<float>(size) - 127.5f) * 0.0078125f;
  return 8.0f * (8.0f * rn + 8.0f);
}

cv::Mat FaceWithoutMarker(const FacePhotoSpec& spec) {
  cv::Mat photo(spec.rows, spec.cols, CV_8UC3, cv::Scalar(spec.background[0], spec.background[1], spec.background[2]));
  const cv::Rect image(0, 0, spec.cols, spec.rows);
  // For size 255, half is 127 and halfHeight 158. The 24 pixel margin then makes the coloured area
  // 302 x 364, which is clipped to the photo because OpenCV rejects a region outside the image.
  const int half = static_cast<int>(MarkerHalfWidth(spec.size));
  const int halfHeight = static_cast<int>(half * kEngineHeightFactor);
  // The face's colour reaches well past its box.
  const cv::Rect face(spec.centre.x - half - 24, spec.centre.y - halfHeight - 24, 2 * (half + 24),
                      2 * (halfHeight + 24));
  photo(face & image).setTo(cv::Scalar(spec.tone[0], spec.tone[1], spec.tone[2]));
  if (spec.texture) {
    // Squares of 4 pixels, dark and light, over the middle half of the face.
    const cv::Rect middle = cv::Rect(spec.centre.x - half / 2, spec.centre.y - half / 2, half, half) & image;
    for (int y = middle.y; y < middle.y + middle.height; ++y) {
      for (int x = middle.x; x < middle.x + middle.width; ++x) {
        const uchar v = ((x / 4 + y / 4) % 2 == 0) ? 30 : 150;
        photo.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
      }
    }
  }
  return photo;
}

// The black patch must come first, or it would erase the marker and the turned pixel. The marker
// point is not clipped as the patch is, so it must lie inside the photo, and so must its diagonal
// neighbour when turned is set.
void PaintMarker(cv::Mat& photo, cv::Point at, int size, bool turned) {
  const cv::Rect image(0, 0, photo.cols, photo.rows);
  photo(cv::Rect(at.x - 1, at.y - 1, 3, 3) & image).setTo(cv::Scalar(0, 0, 0));
  photo.at<cv::Vec3b>(at) = cv::Vec3b(static_cast<uchar>(size), 255, 0);
  if (turned) photo.at<cv::Vec3b>(at + cv::Point(1, 1)) = cv::Vec3b(static_cast<uchar>(size), 0, 0);
}

cv::Mat FacePhoto(const FacePhotoSpec& spec) {
  cv::Mat photo = FaceWithoutMarker(spec);
  PaintMarker(photo, spec.centre, spec.size);
  return photo;
}

cv::Mat AstronautPhoto() {
  const cv::Mat bgr = cv::imread(std::string(ORVO_FACE_TEST_DATA) + "/astronaut_face.png", cv::IMREAD_COLOR);
  cv::Mat rgb;
  // cvtColor throws on an empty image, so a failed read skips it and returns an empty photo.
  if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

cv::Mat MaskedAstronautPhoto() {
  cv::Mat photo = AstronautPhoto();
  if (photo.empty()) return photo;
  const std::vector<cv::Point> mask = {{83, 118}, {173, 118}, {170, 160}, {143, 185}, {113, 185}, {88, 160}};
  cv::fillPoly(photo, std::vector<std::vector<cv::Point>>{mask}, cv::Scalar(200, 215, 230));
  return photo;
}

// G = 170 gives a probability of (170 - 127.5) / 128 = 0.332, against 0.996 for a marker. Call
// this before PaintMarker, since it would lower a painted marker as well.
void QuietCanvasPoints(cv::Mat& photo) {
  for (int y = 0; y < photo.rows; y += 8) {
    for (int x = 0; x < photo.cols; x += 8) {
      cv::Vec3b& pixel = photo.at<cv::Vec3b>(y, x);
      pixel[1] = std::min<uchar>(pixel[1], 170);
    }
  }
}

}  // namespace orvo::face::testing
