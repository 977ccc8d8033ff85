#pragma once
// The engine's face detector: an SCRFD network (three strides, two anchors per
// position, a face probability, four box distances and five key points per
// anchor) run on a fixed 480 x 480 canvas. The photo is shrunk to fit when
// larger and padded black at the right and bottom; candidates are decoded,
// overlaps suppressed and the faces returned in the photo's own pixels, the
// largest and most certain first.
//
// Model file: `face_detector.onnx` in the model folder. One input of
// [1, 3, 480, 480] floats, planes R, G, B, normalised (v - 127.5) * 0.0078125
// by the detector. Per stride s of 8, 16 and 32, with n = 480 / s:
//   score_s [1, 2, n, n]   channel q: probability (0..1) that anchor q is a face
//   bbox_s  [1, 8, n, n]   channels 4q..4q+3: left, top, right, bottom distance
//                          from the anchor centre, in stride units
//   kps_s   [1, 20, n, n]  channels 10q+2p, 10q+2p+1: x, y offset of key point
//                          p from the anchor centre, in stride units
// A uniform image must give no candidate at 0.4 (the engine's warm-up).
#include "face/dnn/DnnNet.h"
#include "face/modules/DetectFaceModule.h"

#include <string>
#include <vector>

// One candidate in canvas coordinates.
struct FaceProposal {
  float score = 0.0f;
  float x0 = 0.0f;  // left edge
  float y0 = 0.0f;  // top edge
  float x1 = 0.0f;  // right edge, one beyond
  float y1 = 0.0f;  // bottom edge, one beyond
  float pointX[5] = {};
  float pointY[5] = {};
};

class ScrfdFaceMoudle : public DetectFaceModule {
 public:
  static constexpr const char* kModelName = "face_detector";
  static constexpr int kCanvas = 480;

  ScrfdFaceMoudle() = default;
  ~ScrfdFaceMoudle() override;

  // A second call prints "Already loaded before!" and keeps the loaded network.
  int LoadModel(const char* modelPath) override;
  int DetectFaces(cv::Mat image, std::vector<FaceInfo>* faces, float scoreThreshold, int maxFaces) override;
  const std::string& LoadError() const override { return net.LoadError(); }

  bool IsLoaded() const { return loaded != 0; }
  // The factor by which the last detection shrank its image (1 when it did not).
  float ScaleX() const { return scaleX; }

  // The model interface the detector requires (file name, input, the nine outputs).
  static orvo::face::ModelSpec Spec();

  // --- The detector's steps, public so that each can be checked on its own ---

  // Appends one anchor table (a 4-column float matrix, one row per ratio and
  // scale: left, top, right, bottom of a box centred on (0, 0)) to `list`.
  static void GenerateAnchors(int baseSize, const std::vector<float>& ratios, const std::vector<float>& scales,
                              std::vector<cv::Mat>& list);

  // Decodes one stride's outputs (score [1,A,n,n], box [1,4A,n,n], points
  // [1,10A,n,n], A = rows of `anchorTable`) into canvas proposals, appended in
  // row-major order of positions, anchors in table order. A candidate needs a
  // probability of at least `threshold`. -1 (nothing appended) when the three
  // maps do not have these shapes on one grid.
  static int DecodeStride(const cv::Mat& score, const cv::Mat& box, const cv::Mat& points, int stride,
                          const cv::Mat& anchorTable, float threshold, std::vector<FaceProposal>& proposals);

  // Sorts `proposals` by score, highest first (equal scores keep their order),
  // and fills `picked` with the survivors: a proposal is dropped when its
  // overlap ratio with a picked one is strictly above `threshold` (extents
  // +1), or when its own box is empty.
  static void NmsSortedBoxes(std::vector<FaceProposal>& proposals, float threshold, std::vector<FaceProposal>& picked);

  // Maps the picked proposals back onto a `cols` x `rows` image shrunk by
  // `scale`, clamping to [0, cols - 1] and [0, rows - 1], orders the records by
  // width * height * score (largest first) and keeps the first `maxFaces`
  // (compared unsigned). Returns the number kept.
  static int BuildFaceList(const std::vector<FaceProposal>& picked, float scale, int cols, int rows, int maxFaces,
                           std::vector<FaceInfo>& faces);

  // The canvas scale of a `cols` x `rows` image: 1 when it fits in 480 x 480,
  // else max(rows, cols) / 480; `shrunk` receives the size it is resized to.
  // false when a side would shrink to zero.
  static bool CanvasScale(int cols, int rows, float* scale, cv::Size* shrunk);

 private:
  // Runs the network on the normalised canvas and appends the candidates of
  // all three strides. -1 when the network fails.
  int GenerateProposals(const cv::Mat& input, std::vector<FaceProposal>& proposals);

  int loaded = 0;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  orvo::face::DnnNet net;
  float scoreThreshold = 0.4f;
  float nmsThreshold = 0.4f;
  // Made by LoadModel; index k describes stride k.
  std::vector<float> meanValues;
  std::vector<float> normValues;
  std::vector<std::string> scoreBlobs;
  std::vector<std::string> boxBlobs;
  std::vector<std::string> pointBlobs;
  std::vector<std::vector<cv::Mat>> anchors;
  std::vector<int> strides;
};
