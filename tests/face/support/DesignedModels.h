#pragma once
// Model files with designed outputs, written into a test's own model folder
// (never the program folder). Each fits the interface the face engine's
// module requires, unless a test asks for a fault.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::face::testing {

class OnnxBuilder;

// A fresh empty folder under the system's temporary folder; removed by the
// destructor.
class TempModelFolder {
 public:
  TempModelFolder();
  ~TempModelFolder();
  TempModelFolder(const TempModelFolder&) = delete;
  TempModelFolder& operator=(const TempModelFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// --- Face detector (face_detector.onnx) ---

// Per stride 8, 16, 32 (n = 60, 30, 15): the designed values of score
// [2, n, n], bbox [8, n, n] and kps [20, n, n], channel-major.
struct DetectorMaps {
  std::vector<float> score[3];
  std::vector<float> bbox[3];
  std::vector<float> kps[3];
  // All zero: no candidate anywhere.
  static DetectorMaps Empty();
  // Sets anchor q at stride index k, row i, column j.
  void SetAnchor(int k, int i, int j, int q, float prob, const std::array<float, 4>& distances,
                 const std::array<float, 10>& points);
};

// What a test may break in a detector model.
struct DetectorFault {
  std::string renameOutput;        // this output gets another name
  std::string extraChannelOutput;  // this output gets one channel more
};

// Writes face_detector.onnx whose nine outputs are the constants of `maps`.
bool WriteConstantDetector(const std::string& folder, const DetectorMaps& maps, const DetectorFault& fault = {});

// The "marker" detector: at stride 8 the face probability of anchor 0 of a
// cell is the normalised G value ((G - 127.5) / 128) of the cell's top-left
// canvas pixel, so painting G = 255 at canvas pixel (8j, 8i) makes a face of
// probability 0.99609375 there; the other anchor and strides never fire. All
// four box distances are 8 * Rn + 8 stride units (Rn the normalised R of the
// same pixel: R = 255 gives 15.96875, R = 128 gives 8.03125), and key point p
// lies at (pointFactors[2p], pointFactors[2p+1]) times that distance from the
// cell's corner. The default factors put the points at the five-point
// reference's proportions of the box.
std::array<float, 10> TemplatePointFactors();
bool WriteMarkerDetector(const std::string& folder, const std::array<float, 10>& pointFactors = TemplatePointFactors());

// The marker detector with two more degrees of freedom, for whole-engine
// tests:
// - `heightFactor` stretches the top and bottom distances (real faces are
//   taller than wide; the landmark stage wants a box at least 10 % taller);
// - the key points are pointFactors * (8 * Rn + 8) + (turnedFactors -
//   pointFactors) * (8 * Rd + 8), Rd the normalised R of the pixel diagonally
//   below right of the marker: with that pixel black (R = 0) the points are
//   pointFactors' within 0.004 stride units, with it equal to the marker's R
//   they are turnedFactors'. A photo can so show a turned face that, once the
//   engine has turned the photo back, is found upright.
struct MarkerShape {
  std::array<float, 10> pointFactors = TemplatePointFactors();
  std::array<float, 10> turnedFactors = TemplatePointFactors();
  float heightFactor = 1.0f;
};
bool WriteMarkerDetector(const std::string& folder, const MarkerShape& shape);
// The marker detector's outputs built on b's input (of 480 x 480), named
// `prefix` + "score_8", "bbox_8", "kps_8" ... "kps_32", for a model that
// adds them to outputs of its own; they are not declared outputs. Only the
// first `strides` strides are built (the others are all zero anyway).
void AddMarkerOutputs(OnnxBuilder& b, const MarkerShape& shape, const std::string& prefix, int strides = 3);
// TemplatePointFactors turned by quarter turns clockwise (1 to 3) in the image.
std::array<float, 10> TurnedPointFactors(int quarterTurnsClockwise);

// --- Landmarks (face_landmarks.onnx) ---

// `landmarks` = the given values (212 for a fitting model), whatever the input.
bool WriteConstantLandmarks(const std::string& folder, const std::vector<float>& values,
                            const std::string& outputName = "landmarks");

// --- Recogniser (face_recognizer.onnx) ---

// `feature` = the given values (128 for a fitting model), whatever the input.
bool WriteConstantRecognizer(const std::string& folder, const std::vector<float>& values);
// `feature` = the raw bytes of input pixel (0, 0) in planes 0, 1, 2, then
// those of pixel (row 5, column 7), then zeros: shows the channel order and
// that the recogniser hands raw values to the network.
bool WriteProbeRecognizer(const std::string& folder);

// --- Mask detector (face_mask_detection.onnx) ---

// The ten level outputs = the given joined rows (23888 location values and
// 11944 scores, prior by prior), cut into the levels; `dropLevel` >= 0 leaves
// that level's score output out of the model.
bool WriteConstantMask(const std::string& folder, const std::vector<float>& locations,
                       const std::vector<float>& scores, int dropScoreLevel = -1);

// --- Adapter checks ---

// A model of input [1, 3, 4, 4] whose output `probe` ([1, 3]) is the input's
// pixel (0, 0) in its three planes, read by Slice (exact).
bool WritePixelProbe(const std::string& path);

}  // namespace orvo::face::testing
