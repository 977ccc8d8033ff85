#pragma once
// Stand-ins of the face engine's networks at the size of real ones, with
// random weights, for timing: a light SCRFD-style detector (depthwise body,
// three 64-channel heads), a MobileNet-style 106-point landmark network at
// 192 x 192, and the mobile face recogniser whose layout the engine's
// recogniser was built for (112 x 112, 128 values). Each file has the
// interface its module requires and is written into `folder`.
#include <string>

namespace orvo::face::bench {

// Light: about the cost of the small SCRFD variants at 480 x 480; heavy:
// twice the body's channels and two stacked head convolutions.
enum class DetectorClass { Light, Heavy };

// Each returns false when the file cannot be written; `gmacs` receives the
// network's multiply-adds per run, in billions.
bool WriteRealSizeDetector(const std::string& folder, DetectorClass size, double* gmacs = nullptr);
bool WriteRealSizeLandmarks(const std::string& folder, double* gmacs = nullptr);
bool WriteRealSizeRecognizer(const std::string& folder, double* gmacs = nullptr);

}  // namespace orvo::face::bench
