#pragma once
// Whole-engine scenes: a model folder of designed networks that together make
// a working face engine, and synthetic photos whose face the engine finds,
// measures and encodes exactly as the test designs.
//
// The networks:
// - the marker detector (DesignedModels.h), boxes 1.25 times taller than
//   wide: a marker pixel of G = 255 on a canvas point (8j, 8i) is a face
//   centred there; its R sets the size;
// - constant landmarks for a chosen head pose;
// - the probe recogniser: the feature is the R, G, B of aligned pixels (0, 0)
//   and (row 5, column 7), which lie in the photo's "tone" colour, so a
//   photo's tone is its identity;
// - a constant mask model with chosen priors masked, or the real mask model.
#include "tests/face/support/DesignedModels.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace orvo::face::testing {

inline constexpr float kEngineHeightFactor = 1.25f;

// Where a head points: the landmarks' roll, yaw and pitch geometry.
struct PoseShape {
  int eyeDrop = 0;    // how far the right eye group lies below the left (roll)
  int noseShift = 0;  // nose tip (point 86) right of the face's middle (yaw)
  int noseDrop = 0;   // nose tip below the middle of eyes and mouth (pitch)
};
// The 212 network values of 106 landmark points for `pose`; the frontal
// pose gives roll, yaw and pitch 0.
std::vector<float> PoseLandmarks(const PoseShape& pose = {});

struct EngineModels {
  MarkerShape marker = DefaultMarker();
  std::vector<float> landmarks = PoseLandmarks();
  // Priors the constant mask model reports masked (with score 0.9); ignored
  // when `realMask`.
  std::vector<int> maskedPriors;
  bool realMask = false;
  // Leave out this model ("face_landmarks", "face_detector", ...).
  std::string leaveOut;

  static MarkerShape DefaultMarker();
};

// Writes the four models into `folder` (the real mask model is linked from
// RealMaskFolder()). False when a model cannot be written or the real mask
// model is absent.
bool WriteEngineModels(const std::string& folder, const EngineModels& models);
std::string RealMaskFolder();
bool RealMaskPresent();

// --- Photos (RGB) ---

struct FacePhotoSpec {
  int cols = 465;
  int rows = 465;
  cv::Point centre{232, 232};  // the marker: a canvas point (multiples of 8)
  int size = 255;              // R of the marker
  cv::Vec3b background{90, 90, 90};
  cv::Vec3b tone{150, 100, 50};  // the face's colour: what the recogniser reads
  bool texture = true;           // a sharp pattern in the middle of the face
};

// Half the width of the box a marker of R `size` makes, less the half pixel:
// 8 * (8 * Rn + 8).
float MarkerHalfWidth(int size);

// The face without its marker (so that a test may turn it first).
cv::Mat FaceWithoutMarker(const FacePhotoSpec& spec);
// Paints the marker of `spec` on `photo` at `at`, in a black 3 x 3 patch;
// `turned` also lights the pixel diagonally below right, which tells the
// marker detector the face is turned (MarkerShape).
void PaintMarker(cv::Mat& photo, cv::Point at, int size, bool turned = false);
// FaceWithoutMarker and PaintMarker at spec.centre.
cv::Mat FacePhoto(const FacePhotoSpec& spec = {});

// The face photo of the test data (256 x 256), RGB; empty when missing.
cv::Mat AstronautPhoto();
// The same with a light blue surgical mask drawn over nose and mouth.
cv::Mat MaskedAstronautPhoto();
// Lowers G to 170 on every canvas point (8j, 8i) of a natural photo, so that
// only a painted marker makes a face.
void QuietCanvasPoints(cv::Mat& photo);

}  // namespace orvo::face::testing
