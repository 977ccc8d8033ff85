// Face enrolment of one 640 x 480 photo through the engine's own enrolment
// call, as the desktop program makes it: the photo file decoded (JPEG, to
// RGB), then VisageAPI_DoRegFaceSingle: detection, orientation, the size,
// pose (106 landmarks) and sharpness checks, the crop fitted to 480 x 480,
// the feature, the mask check with the real mask model, and the save of the
// face photo. On one thread. The desktop program does not save the feature
// file; the enrolment is also timed with it saved beside the photo.
//
// The detector, landmark and recogniser networks are stand-ins of real size
// (RealSizeModels.h) whose last layers give the designed outputs of the
// whole-engine tests, so that the engine accepts the photo (the astronaut
// face of the test data, with the detector's marker on its middle); the mask
// network is the real one, read where the face tests read it
// (ORVO_SHARED_MODELS_DIR/mask). Without it the enrolment is not timed and
// the goal line says so. The detector runs in two sizes: a light stand-in
// (the cost of the small SCRFD variants at 480 x 480) and a heavy one.
//
// Goal: an enrolment as the desktop program makes it (decode and call,
// median of the runs) < 100 ms with the light detector. The other figures
// and each module's share (its network run on the photo) are printed to
// show where the time goes.
//
//   bench_face [--runs N]   (default 30)
#include "bench/common/Goal.h"
#include "bench/face/RealSizeModels.h"
#include "face/api/VisageAPI.h"
#include "face/modules/FaceAlign.h"
#include "face/modules/FaceMaskSSD.h"
#include "face/modules/InsightFaceImpl.h"
#include "face/modules/ScrfdFaceMoudle.h"
#include "tests/face/support/DesignedModels.h"
#include "tests/face/support/EngineScenes.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using orvo::face::bench::DetectorClass;
namespace testing = orvo::face::testing;

constexpr double kGoalMs = 100;
constexpr int kMarkerSize = 136;  // R of the marker: a face box about 182 x 228 in the photo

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

// The size the detector shrinks a photo to for its 480 x 480 canvas.
cv::Size CanvasSize(const cv::Mat& photo) {
  const float side = ScrfdFaceMoudle::kCanvas;
  const float s = std::max(std::max(photo.rows / side, photo.cols / side), 1.0f);
  return cv::Size(static_cast<int>(photo.cols / s), static_cast<int>(photo.rows / s));
}

// The enrolment photo, written as a JPEG file (quality 95): the test face
// enlarged 1.8 times in a grey 640 x 480 frame. The marker detector finds a
// face where a point of its canvas (every 8th pixel of the shrunk photo)
// has G = 255: the photo's G is kept at 150 at most (light parts get a
// pinkish tint), and the marker, (size, 255, 0), is painted as a small block
// under the canvas point nearest the face's middle (as the engine tests
// mark it). False when the file cannot be written or, read back, does not
// show the detector exactly that one point, about as large as meant.
bool WriteEnrolmentPhoto(const std::string& file, cv::Mat* photo) {
  const cv::Mat face = testing::AstronautPhoto();
  if (face.empty()) return false;
  cv::Mat enlarged;
  cv::resize(face, enlarged, cv::Size(), 1.8, 1.8, cv::INTER_CUBIC);
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  const cv::Point at(90, 10);
  enlarged.copyTo(frame(cv::Rect(at, enlarged.size())));
  for (int r = 0; r < frame.rows; ++r) {
    for (int c = 0; c < frame.cols; ++c) {
      uchar& g = frame.at<cv::Vec3b>(r, c)[1];
      g = std::min<uchar>(g, 150);
    }
  }
  const cv::Size canvas = CanvasSize(frame);
  const double scaleX = static_cast<double>(frame.cols) / canvas.width;
  const double scaleY = static_cast<double>(frame.rows) / canvas.height;
  const cv::Point middle = at + cv::Point(224, 208);
  const cv::Point point(static_cast<int>(std::lround(middle.x / scaleX / 8)) * 8,
                        static_cast<int>(std::lround(middle.y / scaleY / 8)) * 8);
  // The first of the 2 x 2 photo pixels the canvas point is interpolated
  // from, with a pixel more on each side.
  const cv::Point from(static_cast<int>(std::floor((point.x + 0.5) * scaleX - 0.5)),
                       static_cast<int>(std::floor((point.y + 0.5) * scaleY - 0.5)));
  frame(cv::Rect(from - cv::Point(1, 1), cv::Size(4, 4))).setTo(cv::Scalar(kMarkerSize, 255, 0));

  cv::Mat bgr;
  cv::cvtColor(frame, bgr, cv::COLOR_RGB2BGR);
  if (!cv::imwrite(file, bgr, {cv::IMWRITE_JPEG_QUALITY, 95})) return false;
  // What the detector will see of the file.
  const cv::Mat read = cv::imread(file, cv::IMREAD_COLOR);
  if (read.size() != frame.size()) return false;
  cv::cvtColor(read, *photo, cv::COLOR_BGR2RGB);
  cv::Mat shrunk;
  cv::resize(*photo, shrunk, canvas, 0, 0, cv::INTER_LINEAR);
  int lit = 0;
  for (int y = 0; y < canvas.height; y += 8) {
    for (int x = 0; x < canvas.width; x += 8) lit += shrunk.at<cv::Vec3b>(y, x)[1] > 178;
  }
  const cv::Vec3b marker = shrunk.at<cv::Vec3b>(point);
  return lit == 1 && marker[1] > 178 && std::abs(marker[0] - kMarkerSize) <= 16;
}

// Records what the engine tells.
class Listener : public VisageCallBack {
 public:
  void OnNotify(int code, int value, int /*reserved*/, const char* text) override {
    if (code == VISAGE_NOTIFY_LOG) {
      last = text;
    } else if (code != VISAGE_NOTIFY_FACE_SAVED) {
      refusal = code;
      refusalValue = value;
    }
  }
  std::string last;
  int refusal = 0;
  int refusalValue = 0;
};

struct Enrolment {
  bool accepted = true;
  int result = 0;
  std::vector<double> totals, decode, cpu;
};

// The calling thread's processor time in milliseconds: what a run costs
// apart from the time other processes of a busy machine take from it.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Enrols the photo file `runs` times after three warm-up runs.
Enrolment Enrol(const std::string& photoFile, int runs) {
  Enrolment e;
  for (int run = -3; run < runs; ++run) {
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    cv::Mat rgb;
    cv::cvtColor(cv::imread(photoFile, cv::IMREAD_COLOR), rgb, cv::COLOR_BGR2RGB);
    if (!rgb.isContinuous()) rgb = rgb.clone();
    const double decoded = Ms(start);
    const int result = VisageAPI_DoRegFaceSingle(rgb.data, rgb.cols, rgb.rows);
    const double total = Ms(start);
    const double cpu = ThreadCpuMs() - cpuStart;
    if (result != 1) {
      e.accepted = false;
      e.result = result;
      return e;
    }
    if (run < 0) continue;
    e.decode.push_back(decoded);
    e.totals.push_back(total);
    e.cpu.push_back(cpu);
  }
  e.result = 1;
  return e;
}

// Each module's network run on the photo as the enrolment runs it, to show
// where the time goes: detection, the 106 landmarks, the five-point
// alignment, the feature and the mask check on the fitted crop.
void PrintStages(const std::string& folder, const cv::Mat& photo, int runs) {
  ScrfdFaceMoudle detector;
  FaceAlign align;
  InsightFaceImpl recognizer;
  FaceMaskSSD mask;
  if (detector.LoadModel(folder.c_str()) != 0 || align.LoadModel(folder.c_str()) != 0 ||
      recognizer.LoadModel(folder.c_str()) != 0 || mask.LoadModel(folder.c_str()) != 0) {
    std::printf("bench_face:   (stages not timed: a module did not load)\n");
    return;
  }
  std::vector<FaceInfo> faces;
  if (detector.DetectFaces(photo, &faces, 0.4f, 2) != 1) {
    std::printf("bench_face:   (stages not timed: the detector did not find the one face)\n");
    return;
  }
  const FaceInfo face = faces[0];
  const char* names[5] = {"detection", "landmarks", "alignment", "feature", "mask check"};
  std::vector<double> stages[5];
  for (int run = -3; run < runs; ++run) {
    double ms[5] = {};
    auto start = Clock::now();
    std::vector<FaceInfo> found;
    detector.DetectFaces(photo, &found, 0.4f, 2);
    ms[0] = Ms(start);

    start = Clock::now();
    cv::Mat work = photo.clone();
    FaceInfo withLandmarks = face;
    align.DetectFaceKps(work, withLandmarks);
    ms[1] = Ms(start);

    start = Clock::now();
    cv::Mat aligned;
    align.AlignFace(photo, face.keyPoints, aligned);
    ms[2] = Ms(start);

    start = Clock::now();
    float feature[128];
    recognizer.GetFaceFeature(aligned, feature);
    ms[3] = Ms(start);

    // The crop the mask check sees: a square 1.67 times the face's larger
    // side around its middle, inside the photo, fitted to 480 and padded
    // black to a square.
    start = Clock::now();
    const int side = static_cast<int>(1.67f * std::max(face.width, face.height));
    const cv::Rect square =
        cv::Rect(static_cast<int>(face.x + face.width / 2) - side / 2,
                 static_cast<int>(face.y + face.height / 2) - side / 2, side, side) &
        cv::Rect(0, 0, photo.cols, photo.rows);
    const float s = 480.0f / std::max(square.width, square.height);
    cv::Mat fitted;
    cv::resize(photo(square), fitted, cv::Size(int(square.width * s), int(square.height * s)), 0, 0,
               cv::INTER_LINEAR);
    const int n = std::max(fitted.cols, fitted.rows);
    cv::copyMakeBorder(fitted, fitted, 0, n - fitted.rows, 0, n - fitted.cols, cv::BORDER_CONSTANT, cv::Scalar(0));
    std::vector<FaceInfo> masks;
    mask.GetMasks(fitted, &masks, 2);
    ms[4] = Ms(start);
    if (run < 0) continue;
    for (int k = 0; k < 5; ++k) stages[k].push_back(ms[k]);
  }
  for (int k = 0; k < 5; ++k) {
    std::printf("bench_face:   %-10s median %6.2f ms, mean %6.2f ms\n", names[k], Median(stages[k]), Mean(stages[k]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  cv::setNumThreads(1);
  using orvo::bench::Goal;
  using orvo::bench::Text;
  const std::string goalName = "face enrolment of a 640 x 480 photo, light detector, one thread";

  if (!testing::RealMaskPresent()) {
    std::printf("bench_face: the real mask model is not in %s: the enrolment is not timed without it\n",
                testing::RealMaskFolder().c_str());
    Goal(goalName, "not measured (no mask model)", Text("< %.0f ms", kGoalMs), false);
    return orvo::bench::GoalExitCode();
  }
  testing::TempModelFolder saves, files;
  const std::string photoFile = files.File("enrolment.jpg");
  cv::Mat photo;
  if (!WriteEnrolmentPhoto(photoFile, &photo)) {
    std::fprintf(stderr, "bench_face: the test photo is missing, or its file does not show the detector one face\n");
    Goal(goalName, "not measured (no photo)", Text("< %.0f ms", kGoalMs), false);
    return orvo::bench::GoalExitCode();
  }

  Listener listener;
  const testing::EngineModels designed;
  int status = 0;
  for (DetectorClass size : {DetectorClass::Light, DetectorClass::Heavy}) {
    const char* label = size == DetectorClass::Light ? "light detector" : "heavy detector";
    testing::TempModelFolder models;
    double macs[4] = {};
    std::error_code ec;
    for (const char* file : {"face_mask_detection.prototxt", "face_mask_detection.caffemodel"}) {
      std::filesystem::create_symlink(testing::RealMaskFolder() + "/" + file, models.File(file), ec);
    }
    if (ec || !orvo::face::bench::WriteRealSizeEngineDetector(models.Path(), size, designed.marker, &macs[0]) ||
        !orvo::face::bench::WriteRealSizeEngineLandmarks(models.Path(), designed.landmarks, &macs[1]) ||
        !orvo::face::bench::WriteRealSizeRecognizer(models.Path(), &macs[2])) {
      std::fprintf(stderr, "bench_face: cannot write the models\n");
      return 1;
    }
    macs[3] = MaskGMacs(models.File("face_mask_detection.prototxt"), models.File("face_mask_detection.caffemodel"));
    std::printf("bench_face: [%s] multiply-adds per photo: detector %.2f G, landmarks %.2f G, recogniser %.2f G, "
                "mask %.2f G (real model)\n",
                label, macs[0], macs[1], macs[2], macs[3]);

    const auto start = Clock::now();
    if (VisageAPI_InitEngine(models.Path().c_str(), &listener) != 0) {
      std::fprintf(stderr, "bench_face: the engine did not start: %s", listener.last.c_str());
      return 1;
    }
    std::printf("bench_face: engine started (models loaded, with their probe runs) in %.1f ms\n", Ms(start));
    VisageConfig config = VisageDefaultConfig();
    std::snprintf(config.cfgFaceInfoSavePath, sizeof config.cfgFaceInfoSavePath, "%s", saves.Path().c_str());
    // As the desktop program enrols (the feature file is not saved), and,
    // with the light detector, also with the feature file saved beside the
    // photo.
    for (int featureSave : {0, 1}) {
      if (featureSave == 1 && size != DetectorClass::Light) break;
      config.cfgFaceFeatureSave = featureSave;
      VisageAPI_UpdateConfig(config);
      const char* how = featureSave ? ", feature saved too" : "";
      const Enrolment e = Enrol(photoFile, runs);
      const bool goal = size == DetectorClass::Light && featureSave == 0;
      if (!e.accepted) {
        std::printf("bench_face: [%s%s] the engine refused the photo: result %d (notice 0x%x, value %d)\n", label, how,
                    e.result, listener.refusal, listener.refusalValue);
        if (goal) Goal(goalName, Text("photo refused (%d)", e.result), Text("< %.0f ms", kGoalMs), false);
        status = 1;
        continue;
      }
      const double median = Median(e.totals);
      std::printf("bench_face: [%s%s] enrolment of %d photos: median %.2f ms, mean %.2f ms (of which the decode %.2f "
                  "ms); processor time median %.2f ms\n",
                  label, how, runs, median, Mean(e.totals), Median(e.decode), Median(e.cpu));
      if (goal) Goal(goalName, Text("%.1f ms", median), Text("< %.0f ms", kGoalMs), median < kGoalMs);
    }
    VisageAPI_DeinitEngine();
    std::printf("bench_face: [%s] where the time goes, each module's network on the photo:\n", label);
    PrintStages(models.Path(), photo, runs);
  }
  return status != 0 ? status : orvo::bench::GoalExitCode();
}
