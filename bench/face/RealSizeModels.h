#pragma once
// Stand-ins of the face engine's networks at the size of real ones, with
// random weights, for timing: a light SCRFD-style detector (depthwise body,
// three 64-channel heads), a MobileNet-style 106-point landmark network at
// 192 x 192, and the mobile face recogniser whose layout the engine's
// recogniser was built for (112 x 112, 128 values). Each file has the
// interface its module requires and is written into `folder`.
#include <string>
#include <vector>

#include "tests/face/support/DesignedModels.h"

namespace orvo::face::bench {

// Light: about the cost of the small SCRFD variants at 480 x 480; heavy:
// twice the body's channels and two stacked head convolutions.
enum class DetectorClass { Light, Heavy };

// Each returns false when the file cannot be written; `gmacs` receives the
// network's multiply-adds per run, in billions.
bool WriteRealSizeDetector(const std::string& folder, DetectorClass size, double* gmacs = nullptr);
bool WriteRealSizeLandmarks(const std::string& folder, double* gmacs = nullptr);
bool WriteRealSizeRecognizer(const std::string& folder, double* gmacs = nullptr);

// The detector and landmark stand-ins with the outputs of the whole-engine
// test models (tests/face/support/EngineScenes.h) in place of their random
// ones, so that the engine's own enrolment accepts a designed photo while
// every layer of a real-size network runs: the detector's last convolutions
// have zero weights and the marker detector's outputs are added to them (at
// stride 8: a little more work than the real detector does); the landmark
// network's last layer has zero weights and the given 212 values as its
// bias. The recogniser needs no such change: a single photo's feature is
// only saved.
bool WriteRealSizeEngineDetector(const std::string& folder, DetectorClass size, const testing::MarkerShape& marker,
                                 double* gmacs = nullptr);
bool WriteRealSizeEngineLandmarks(const std::string& folder, const std::vector<float>& values,
                                  double* gmacs = nullptr);

}  // namespace orvo::face::bench
