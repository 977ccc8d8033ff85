/*
 * Writes small ONNX models whose outputs are known beforehand, so that tests can state exact
 * results. Each writer describes a graph through OnnxBuilder, registers its outputs and saves it;
 * those for the face modules use a fixed file name inside the given folder, which a
 * TempModelFolder can provide and later remove. Constant models return the values passed in,
 * probes return chosen input pixels, and marker models turn painted pixels into faces by
 * convolution. The detector writers and DetectorMaps share the stride table and input side, so
 * their layouts have to change together.
 */
#include "tests/face/support/DesignedModels.h"

#include "tests/face/support/OnnxBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace orvo::face::testing {

namespace {

constexpr int kStrides[3] = {8, 16, 32};
constexpr int kDetectorSide = 480;

// Cells per side of stride k: 60, 30 and 15 for strides 8, 16 and 32.
int Grid(int k) { return kDetectorSide / kStrides[k]; }

// Template points of the 112 x 112 reference, x then y.
constexpr float kTemplate[10] = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                 71.7366f, 41.5493f, 92.3655f, 70.729904f, 92.2041f};

// Slices input pixel (row, col) over its three planes: [1, 3, 1, 1].
std::string PixelSlice(OnnxBuilder& b, int row, int col) {
  // The end indices are exclusive. Pixel (5, 7) becomes starts {0, 0, 5, 7} and ends {1, 3, 6, 8}.
  const std::string starts = b.IntConstant({4}, {0, 0, row, col});
  const std::string ends = b.IntConstant({4}, {1, 3, row + 1, col + 1});
  return b.Node("Slice", {b.Input(), starts, ends});
}

}  // namespace

TempModelFolder::TempModelFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvo-face-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and path_ can be
  // set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempModelFolder::~TempModelFolder() {
  // With an error code remove_all reports failure without throwing a filesystem error, which must
  // not escape from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

DetectorMaps DetectorMaps::Empty() {
  DetectorMaps maps;
  for (int k = 0; k < 3; ++k) {
    const size_t plane = size_t(Grid(k)) * Grid(k);
    // Two anchors per cell, each with 1 score, 4 distances and 5 points of x and y, make 2, 8 and
    // 20 planes.
    maps.score[k].assign(2 * plane, 0.0f);
    maps.bbox[k].assign(8 * plane, 0.0f);
    maps.kps[k].assign(20 * plane, 0.0f);
  }
  return maps;
}

// Values are stored plane by plane, with an anchor's channels next to each other. For k = 0, i =
// 2, j = 3, q = 1 the cell is 2 * 60 + 3 = 123 and a plane has 3600 values, so the score goes to
// 3723 and the first distance to 4 * 3600 + 123 = 14523. The indices are not checked and must lie
// inside the grid.
void DetectorMaps::SetAnchor(int k, int i, int j, int q, float prob, const std::array<float, 4>& distances,
                             const std::array<float, 10>& points) {
  const size_t plane = size_t(Grid(k)) * Grid(k);
  const size_t at = size_t(i) * Grid(k) + j;
  score[k][q * plane + at] = prob;
  for (int c = 0; c < 4; ++c) bbox[k][(4 * q + c) * plane + at] = distances[c];
  for (int c = 0; c < 10; ++c) kps[k][(10 * q + c) * plane + at] = points[c];
}

bool WriteConstantDetector(const std::string& folder, const DetectorMaps& maps, const DetectorFault& fault) {
  OnnxBuilder b("input", {1, 3, kDetectorSide, kDetectorSide});
  for (int k = 0; k < 3; ++k) {
    const int s = kStrides[k];
    const std::string names[3] = {"score_" + std::to_string(s), "bbox_" + std::to_string(s),
                                  "kps_" + std::to_string(s)};
    const std::vector<float>* values[3] = {&maps.score[k], &maps.bbox[k], &maps.kps[k]};
    const int channels[3] = {2, 8, 20};
    for (int o = 0; o < 3; ++o) {
      const std::string name = names[o] == fault.renameOutput ? names[o] + "_renamed" : names[o];
      // The chosen output gets one channel too many, filled with zeros: score_32 becomes 3 x 15 x
      // 15 instead of 2 x 15 x 15, and the loader has to refuse it.
      if (names[o] == fault.extraChannelOutput) {
        const int c = channels[o] + 1;
        b.ConstantMap(b.Input(), 3, kDetectorSide, c, Grid(k), std::vector<float>(size_t(c) * Grid(k) * Grid(k)), name);
      } else {
        b.ConstantMap(b.Input(), 3, kDetectorSide, channels[o], Grid(k), *values[o], name);
      }
      b.Output(name);
    }
  }
  return b.Save(folder + "/face_detector.onnx");
}

std::array<float, 10> TemplatePointFactors() {
  std::array<float, 10> factors{};
  // Maps 0..112 to -1..1 around the centre, so a point can be scaled with half the box side: x =
  // 38.2946 gives about -0.316.
  for (int c = 0; c < 10; ++c) factors[c] = (kTemplate[c] - 56.0f) / 56.0f;
  return factors;
}

std::array<float, 10> TurnedPointFactors(int quarterTurnsClockwise) {
  std::array<float, 10> factors = TemplatePointFactors();
  for (int turn = 0; turn < quarterTurnsClockwise; ++turn) {
    // A quarter turn clockwise in image coordinates (y down): (x, y) -> (-y, x).
    for (int p = 0; p < 5; ++p) {
      // x is kept because the next line overwrites it. The point (-0.5, 0.25) turns into (-0.25,
      // -0.5).
      const float x = factors[2 * p];
      factors[2 * p] = -factors[2 * p + 1];
      factors[2 * p + 1] = x;
    }
  }
  return factors;
}

bool WriteMarkerDetector(const std::string& folder, const std::array<float, 10>& pointFactors) {
  MarkerShape shape;
  shape.pointFactors = pointFactors;
  // Equal factors make the turn term zero, so the diagonal pixel has no influence on this model.
  shape.turnedFactors = pointFactors;
  return WriteMarkerDetector(folder, shape);
}

// Adds the convolutions for the first `strides` strides, at most three, but does not register them
// as graph outputs; the caller does that with the prefixed names. Only stride 8 gets weights, so
// the other strides answer 0 everywhere and one marker gives one face.
void AddMarkerOutputs(OnnxBuilder& b, const MarkerShape& shape, const std::string& prefix, int strides) {
  const std::array<float, 10>& pointFactors = shape.pointFactors;
  for (int k = 0; k < std::min(strides, 3); ++k) {
    const int s = kStrides[k];
    // A cell reads only its corner pixel and the one diagonally below right
    // of it: a 2 x 2 kernel moved by the stride.
    constexpr int kKernel = 2;
    const int taps = 3 * kKernel * kKernel;  // weights per output channel
    std::vector<float> score(2 * size_t(taps), 0.0f);
    std::vector<float> bbox(8 * size_t(taps), 0.0f), bboxBias(8, 0.0f);
    std::vector<float> kps(20 * size_t(taps), 0.0f), kpsBias(20, 0.0f);
    // Weight of input channel c at kernel position (0, 0) of output channel o.
    auto tap = [&](int o, int c) { return size_t(o) * taps + size_t(c) * kKernel * kKernel; };
    if (k == 0) {
      // Anchor 1 keeps zero weights and so a score of 0; otherwise each marker would yield two
      // boxes.
      score[tap(0, 1)] = 1.0f;  // anchor 0: G of the cell's corner
      for (int o = 0; o < 8; ++o) {
        // 8 * Rn + 8; channels 1 and 3 of an anchor are the top and bottom.
        const float factor = o % 2 == 1 ? shape.heightFactor : 1.0f;
        // The detector's tests fit Rn = (R - 127.5) / 128, so R = 255 gives 8 * 0.99609375 + 8 =
        // 15.96875 strides and R = 128 gives 8.03125.
        bbox[tap(o, 0)] = 8.0f * factor;
        bboxBias[o] = 8.0f * factor;
      }
      const size_t diagonal = size_t(kKernel) + 1;  // kernel position (1, 1)
      for (int q = 0; q < 2; ++q) {
        for (int c = 0; c < 10; ++c) {
          // The sum equals 8 * (point * (Rn + 1) + turn * (Dn + 1)), with Dn the red value of the
          // diagonal pixel. A black diagonal makes Dn + 1 almost 0 and leaves the upright points;
          // a diagonal as red as the corner gives the turned ones.
          const float turn = shape.turnedFactors[c] - pointFactors[c];
          kps[tap(10 * q + c, 0)] = 8.0f * pointFactors[c];
          kps[tap(10 * q + c, 0) + diagonal] = 8.0f * turn;
          kpsBias[10 * q + c] = 8.0f * (pointFactors[c] + turn);
        }
      }
    }
    // Without padding a 2 x 2 kernel still yields the full grid: (480 - 2) / 8 rounds down to 59,
    // plus 1 is 60.
    b.Conv(b.Input(), 3, 2, kKernel, s, 0, score, {0.0f, 0.0f}, 1, prefix + "score_" + std::to_string(s));
    b.Conv(b.Input(), 3, 8, kKernel, s, 0, bbox, bboxBias, 1, prefix + "bbox_" + std::to_string(s));
    b.Conv(b.Input(), 3, 20, kKernel, s, 0, kps, kpsBias, 1, prefix + "kps_" + std::to_string(s));
  }
}

bool WriteMarkerDetector(const std::string& folder, const MarkerShape& shape) {
  OnnxBuilder b("input", {1, 3, kDetectorSide, kDetectorSide});
  AddMarkerOutputs(b, shape, "");
  for (int s : kStrides) {
    b.Output("score_" + std::to_string(s));
    b.Output("bbox_" + std::to_string(s));
    b.Output("kps_" + std::to_string(s));
  }
  return b.Save(folder + "/face_detector.onnx");
}

bool WriteConstantLandmarks(const std::string& folder, const std::vector<float>& values,
                            const std::string& outputName) {
  OnnxBuilder b("input", {1, 3, 192, 192});
  b.ConstantVector(b.Input(), 3, values, outputName);
  b.Output(outputName);
  return b.Save(folder + "/face_landmarks.onnx");
}

// The number of values becomes the feature's length and is not checked here, which lets tests
// write models of 127 or 129 values for the loader to refuse.
bool WriteConstantRecognizer(const std::string& folder, const std::vector<float>& values) {
  OnnxBuilder b("input", {1, 3, 112, 112});
  b.ConstantVector(b.Input(), 3, values, "feature");
  b.Output("feature");
  return b.Save(folder + "/face_recognizer.onnx");
}

bool WriteProbeRecognizer(const std::string& folder) {
  OnnxBuilder b("data", {1, 3, 112, 112});
  const std::string first = PixelSlice(b, 0, 0);
  const std::string second = PixelSlice(b, 5, 7);
  const std::string both = b.Node("Concat", {first, second}, {OnnxBuilder::Int("axis", 1)});
  std::vector<float> weights(128 * 6, 0.0f);
  // An identity in the top six rows of a 128 x 6 matrix: outputs 0 to 5 copy the two pixels'
  // channels and the other 122 stay 0.
  for (int c = 0; c < 6; ++c) weights[size_t(c) * 6 + c] = 1.0f;
  const std::string spread = b.Conv(both, 6, 128, 1, 1, 0, weights, std::vector<float>(128, 0.0f));
  b.Node("Flatten", {spread}, {OnnxBuilder::Int("axis", 1)}, "feature");
  b.Output("feature");
  return b.Save(folder + "/face_recognizer.onnx");
}

// Cuts both lists into five consecutive levels. They must hold at least 23888 and 11944 values,
// because the ranges are taken without a check.
bool WriteConstantMask(const std::string& folder, const std::vector<float>& locations,
                       const std::vector<float>& scores, int dropScoreLevel) {
  static constexpr int kPriors[5] = {4356, 1156, 324, 100, 36};
  OnnxBuilder b("input", {1, 3, 260, 260});
  size_t locAt = 0, clsAt = 0;
  for (int k = 0; k < 5; ++k) {
    const size_t n = kPriors[k];
    std::vector<float> loc(locations.begin() + locAt, locations.begin() + locAt + 4 * n);
    std::vector<float> cls(scores.begin() + clsAt, scores.begin() + clsAt + 2 * n);
    locAt += 4 * n;
    clsAt += 2 * n;
    const std::string locName = "loc_" + std::to_string(k) + "_reshape";
    b.Reshape(b.ConstantVector(b.Input(), 3, loc), {1, int64_t(n), 4}, locName);
    b.Output(locName);
    // The offsets have already moved on, so leaving out one level's scores does not shift the
    // values of the levels after it.
    if (k == dropScoreLevel) continue;
    const std::string clsName = "cls_" + std::to_string(k) + "_activation";
    b.Reshape(b.ConstantVector(b.Input(), 3, cls), {1, int64_t(n), 2}, clsName);
    b.Output(clsName);
  }
  return b.Save(folder + "/face_mask_detection.onnx");
}

// Takes the full path of the file, not a folder, and returns the three channels of pixel (0, 0).
bool WritePixelProbe(const std::string& path) {
  OnnxBuilder b("pixels", {1, 3, 4, 4});
  b.Node("Flatten", {PixelSlice(b, 0, 0)}, {OnnxBuilder::Int("axis", 1)}, "probe");
  b.Output("probe");
  return b.Save(path);
}

}  // namespace orvo::face::testing
