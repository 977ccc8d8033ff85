// One 640 x 480 enrolment photo through the face engine's networks, as a
// registration runs them: face detection, the 106 landmarks, the five-point
// alignment, the 128-value feature and the mask check on the fitted crop.
// The detector, landmark and recogniser networks are stand-ins of real size
// with random weights; the mask network is the real one (from
// ORVO_SHARED_MODELS_DIR/mask; the stage is left out when it is absent).
// The detector runs twice over: a light stand-in (the cost of the small SCRFD
// variants at 480 x 480) and a heavy one. Prints each stage's median and mean
// over the runs and the median total.
//   bench_face [--threads N] [--runs N]   (default: 1 thread, 30 runs)
#include "bench/face/RealSizeModels.h"
#include "face/modules/FaceAlign.h"
#include "face/modules/FaceMaskSSD.h"
#include "face/modules/InsightFaceImpl.h"
#include "face/modules/ScrfdFaceMoudle.h"
#include "tests/face/support/DesignedModels.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size();
}

// OpenCV counts two operations per multiply-add of a convolution; right for
// the mask network, which has no grouped convolution.
double MaskGMacs(const std::string& prototxt, const std::string& weights) {
  try {
    cv::dnn::Net net = cv::dnn::readNetFromCaffe(prototxt, weights);
    return static_cast<double>(net.getFLOPS(cv::dnn::MatShape{1, 3, 260, 260})) / 2e9;
  } catch (const cv::Exception&) {
    return 0;
  }
}

// The test photo scaled into a grey 640 x 480 frame, with the face box and
// five points of the face it holds.
cv::Mat Photo(FaceInfo& face) {
  cv::Mat bgr = cv::imread(std::string(ORVO_FACE_TEST_DATA) + "/astronaut_face.png", cv::IMREAD_COLOR);
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  if (bgr.empty()) return frame;
  cv::Mat rgb, scaled;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  const float f = 460.0f / 256.0f;
  cv::resize(rgb, scaled, cv::Size(460, 460), 0, 0, cv::INTER_LINEAR);
  scaled.copyTo(frame(cv::Rect(90, 10, 460, 460)));
  auto at = [&](float x, float y) { return cv::Point2f(90 + x * f, 10 + y * f); };
  face.x = 90 + 80 * f;
  face.y = 10 + 50 * f;
  face.width = 90 * f;
  face.height = 125 * f;
  face.keyPoints = {at(100, 100), at(145, 100), at(122, 125), at(105, 148), at(140, 148)};
  return frame;
}

// The crop the mask check sees: a square 1.67 times the face's larger side
// around its centre, clipped to the photo, fitted to 480 and padded black to a
// square.
cv::Mat FittedCrop(const cv::Mat& photo, const FaceInfo& face) {
  const int side = static_cast<int>(1.67f * std::max(face.width, face.height));
  const int cx = static_cast<int>(face.x + face.width / 2), cy = static_cast<int>(face.y + face.height / 2);
  const cv::Rect square = cv::Rect(cx - side / 2, cy - side / 2, side, side) & cv::Rect(0, 0, photo.cols, photo.rows);
  const float s = 480.0f / std::max(square.width, square.height);
  cv::Mat fitted;
  cv::resize(photo(square), fitted, cv::Size(int(square.width * s), int(square.height * s)), 0, 0, cv::INTER_LINEAR);
  const int n = std::max(fitted.cols, fitted.rows);
  cv::copyMakeBorder(fitted, fitted, 0, n - fitted.rows, 0, n - fitted.cols, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
  return fitted;
}

struct Modules {
  ScrfdFaceMoudle detector;
  FaceAlign align;
  InsightFaceImpl recognizer;
  FaceMaskSSD* mask = nullptr;  // null: no mask stage
};

// Runs the photo through every stage `runs` times after three warm-up runs;
// prints each stage's median and mean and returns the median total.
double RunPipeline(Modules& m, const char* label, int runs) {
  FaceInfo face;
  const cv::Mat photo = Photo(face);
  const char* names[5] = {"detection", "landmarks", "alignment", "feature", "mask check"};
  std::vector<double> stages[5];
  std::vector<double> totals;
  for (int run = -3; run < runs; ++run) {
    double ms[5] = {};
    std::vector<FaceInfo> faces;
    auto start = Clock::now();
    m.detector.DetectFaces(photo, &faces, 0.4f, 2);
    ms[0] = Ms(start);

    start = Clock::now();
    cv::Mat work = photo.clone();
    FaceInfo withLandmarks = face;
    m.align.DetectFaceKps(work, withLandmarks);
    ms[1] = Ms(start);

    start = Clock::now();
    cv::Mat aligned;
    m.align.AlignFace(photo, face.keyPoints, aligned);
    ms[2] = Ms(start);

    start = Clock::now();
    float feature[128];
    m.recognizer.GetFaceFeature(aligned, feature);
    ms[3] = Ms(start);

    if (m.mask != nullptr) {
      start = Clock::now();
      std::vector<FaceInfo> masks;
      m.mask->GetMasks(FittedCrop(photo, face), &masks, 2);
      ms[4] = Ms(start);
    }
    if (run < 0) continue;
    double total = 0;
    for (int s = 0; s < 5; ++s) {
      stages[s].push_back(ms[s]);
      total += ms[s];
    }
    totals.push_back(total);
  }
  std::printf("bench_face: [%s]\n", label);
  for (int s = 0; s < 5; ++s) {
    if (s == 4 && m.mask == nullptr) continue;
    std::printf("bench_face:   %-10s median %6.2f ms, mean %6.2f ms\n", names[s], Median(stages[s]), Mean(stages[s]));
  }
  std::printf("bench_face:   whole photo median %.2f ms (goal: under 100 ms)\n", Median(totals));
  return Median(totals);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  int runs = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  cv::setNumThreads(threads);

  using orvo::face::bench::DetectorClass;
  orvo::face::testing::TempModelFolder light, heavy;
  double macs[4] = {};
  if (!orvo::face::bench::WriteRealSizeDetector(light.Path(), DetectorClass::Light, &macs[0]) ||
      !orvo::face::bench::WriteRealSizeDetector(heavy.Path(), DetectorClass::Heavy, &macs[1]) ||
      !orvo::face::bench::WriteRealSizeLandmarks(light.Path(), &macs[2]) ||
      !orvo::face::bench::WriteRealSizeRecognizer(light.Path(), &macs[3])) {
    std::fprintf(stderr, "bench_face: cannot write the models\n");
    return 1;
  }
  const std::string maskFolder = std::string(ORVO_SHARED_MODELS_DIR) + "/mask";
  const std::string maskProto = maskFolder + "/face_mask_detection.prototxt";
  const std::string maskWeights = maskFolder + "/face_mask_detection.caffemodel";
  const bool haveMask = std::filesystem::is_regular_file(maskProto) && std::filesystem::is_regular_file(maskWeights);

  std::printf("bench_face: %d thread(s), %d runs; multiply-adds per run: detector %.2f G (light) / %.2f G (heavy), "
              "landmarks %.2f G, recogniser %.2f G",
              threads, runs, macs[0], macs[1], macs[2], macs[3]);
  if (haveMask) std::printf(", mask %.2f G (real model)", MaskGMacs(maskProto, maskWeights));
  std::printf("\n");

  FaceMaskSSD mask;
  if (haveMask) {
    const auto start = Clock::now();
    if (mask.LoadModel(maskFolder.c_str()) != 0) {
      std::fprintf(stderr, "bench_face: %s\n", mask.LoadError().c_str());
      return 1;
    }
    std::printf("bench_face: mask model load (with its probe run) %.1f ms\n", Ms(start));
  } else {
    std::printf("bench_face: real mask model not found in %s; the mask stage is left out\n", maskFolder.c_str());
  }

  for (DetectorClass size : {DetectorClass::Light, DetectorClass::Heavy}) {
    Modules m;
    m.mask = haveMask ? &mask : nullptr;
    const std::string detectorFolder = size == DetectorClass::Light ? light.Path() : heavy.Path();
    const auto start = Clock::now();
    if (m.detector.LoadModel(detectorFolder.c_str()) != 0 || m.align.LoadModel(light.Path().c_str()) != 0 ||
        m.recognizer.LoadModel(light.Path().c_str()) != 0) {
      std::fprintf(stderr, "bench_face: load failed: %s%s%s\n", m.detector.LoadError().c_str(),
                   m.align.LoadError().c_str(), m.recognizer.LoadError().c_str());
      return 1;
    }
    std::printf("bench_face: detector, landmark and recogniser load (with probe runs) %.1f ms\n", Ms(start));
    RunPipeline(m, size == DetectorClass::Light ? "light detector" : "heavy detector", runs);
  }
  return 0;
}
