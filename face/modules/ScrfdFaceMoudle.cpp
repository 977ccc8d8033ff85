/*
 * Finds faces in a photo with a three-stride anchor network. DetectFaces drives the steps:
 * CanvasScale fixes the shrink factor, GenerateProposals runs the network and has DecodeStride
 * turn each stride's maps into boxes, NmsSortedBoxes drops overlapping ones, and BuildFaceList
 * scales the rest back to the photo. LoadModel must come first, since it fills the strides,
 * anchors and normalisation values these steps read. The threshold and scale of the current call
 * are kept in members, so they are written under g_detectMutex.
 */
#include "face/modules/ScrfdFaceMoudle.h"

#include "face/api/Locks.h"
#include "face/modules/ModulePrint.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

using orvo::face::ModulePrint;

ScrfdFaceMoudle::~ScrfdFaceMoudle() {
  loaded = 0;
  net.Clear();
}

orvo::face::ModelSpec ScrfdFaceMoudle::Spec() {
  orvo::face::ModelSpec spec;
  spec.baseName = kModelName;
  spec.inputShape = {1, 3, kCanvas, kCanvas};
  // The order score, bbox, kps per stride is a contract with GenerateProposals, which reads
  // outputs 3k, 3k+1 and 3k+2. The grids are 60, 30 and 15 cells wide; the channel counts are 1, 4
  // and 10 values for each of two anchors.
  for (int s : {8, 16, 32}) {
    const int n = kCanvas / s;
    spec.outputs.push_back({"score_" + std::to_string(s), {1, 2, n, n}, 0});
    spec.outputs.push_back({"bbox_" + std::to_string(s), {1, 8, n, n}, 0});
    spec.outputs.push_back({"kps_" + std::to_string(s), {1, 20, n, n}, 0});
  }
  return spec;
}

int ScrfdFaceMoudle::LoadModel(const char* modelPath) {
  if (loaded == 1) {
    ModulePrint("Already loaded before!");
    return 0;
  }
  strides = {8, 16, 32};
  meanValues = {127.5f, 127.5f, 127.5f};
  normValues = {0.0078125f, 0.0078125f, 0.0078125f};
  // GenerateAnchors appends, so the lists are emptied here; otherwise a retry after a failed load
  // would add second tables.
  anchors.assign(3, {});
  const std::vector<float> ratios = {1.0f};
  // One ratio times two scales gives the two anchors per position that Spec's channel counts
  // assume. Another entry here would make DecodeStride refuse the maps.
  const std::vector<float> scales = {1.0f, 2.0f};
  // Base 16 yields boxes of 16 and 32 pixels for stride 8; the next two lines yield 64 and 128 for
  // stride 16, then 256 and 512 for stride 32.
  GenerateAnchors(16, ratios, scales, anchors[0]);
  GenerateAnchors(64, ratios, scales, anchors[1]);
  GenerateAnchors(256, ratios, scales, anchors[2]);
  scoreBlobs = {"score_8", "score_16", "score_32"};
  boxBlobs = {"bbox_8", "bbox_16", "bbox_32"};
  pointBlobs = {"kps_8", "kps_16", "kps_32"};

  if (net.Load(modelPath, Spec()) != 0) return -1;
  loaded = 1;
  return 0;
}

void ScrfdFaceMoudle::GenerateAnchors(int baseSize, const std::vector<float>& ratios,
                                      const std::vector<float>& scales, std::vector<cv::Mat>& list) {
  const int numRatio = static_cast<int>(ratios.size());
  const int numScale = static_cast<int>(scales.size());
  cv::Mat table(numRatio * numScale, 4, CV_32F);
  const float base = static_cast<float>(baseSize);
  for (int i = 0; i < numRatio; ++i) {
    const float ar = ratios[i];
    // The ratio is height over width, and dividing by its root keeps the area near base * base.
    // Base 16 with ratio 4 gives 8 x 32; with ratio 1 it gives 16 x 16, which scale 2 turns into
    // the row -16, -16, 16, 16.
    const int rw = static_cast<int>(std::round(base / static_cast<float>(std::sqrt(static_cast<double>(ar)))));
    const int rh = static_cast<int>(std::round(static_cast<float>(rw) * ar));
    for (int j = 0; j < numScale; ++j) {
      const float rsw = static_cast<float>(rw) * scales[j];
      const float rsh = static_cast<float>(rh) * scales[j];
      float* row = table.ptr<float>(i * numScale + j);
      row[0] = 0 - rsw * 0.5f;
      row[1] = 0 - rsh * 0.5f;
      row[2] = rsw * 0.5f + 0;
      row[3] = rsh * 0.5f + 0;
    }
  }
  list.push_back(table);
}

int ScrfdFaceMoudle::DecodeStride(const cv::Mat& score, const cv::Mat& box, const cv::Mat& points, int stride,
                                  const cv::Mat& anchorTable, float threshold,
                                  std::vector<FaceProposal>& proposals) {
  const int numAnchors = anchorTable.rows;
  // The loops below index the maps through raw float pointers, so type, dimensions and continuity
  // are settled before anything is read.
  if (score.dims != 4 || box.dims != 4 || points.dims != 4 || anchorTable.cols != 4 ||
      anchorTable.type() != CV_32F || score.type() != CV_32F || box.type() != CV_32F || points.type() != CV_32F ||
      !score.isContinuous() || !box.isContinuous() || !points.isContinuous()) {
    return -1;
  }
  const int gridH = score.size[2];
  const int gridW = score.size[3];
  // The score map sets the grid, and the other two must match it with 4 and 10 channels per
  // anchor.
  const std::vector<int> want[3] = {{1, numAnchors, gridH, gridW},
                                    {1, 4 * numAnchors, gridH, gridW},
                                    {1, 10 * numAnchors, gridH, gridW}};
  if (orvo::face::ShapeOf(score) != want[0] || orvo::face::ShapeOf(box) != want[1] ||
      orvo::face::ShapeOf(points) != want[2]) {
    return -1;
  }
  // Channels are stored one whole plane after another, so channel c of cell (i, j) lies at c *
  // plane + i * gridW + j. On the 60 x 60 grid, anchor 1's score at row 2, column 5 is element
  // 3600 + 125 = 3725.
  const size_t plane = static_cast<size_t>(gridH) * gridW;
  const float* scoreData = score.ptr<float>();
  const float* boxData = box.ptr<float>();
  const float* pointData = points.ptr<float>();
  const float s = static_cast<float>(stride);
  for (int i = 0; i < gridH; ++i) {
    for (int j = 0; j < gridW; ++j) {
      const size_t at = static_cast<size_t>(i) * gridW + j;
      for (int q = 0; q < numAnchors; ++q) {
        const float prob = scoreData[q * plane + at];
        // Written as a negated >= so that a NaN score is skipped too.
        if (!(prob >= threshold)) continue;
        const float* a = anchorTable.ptr<float>(q);
        // Half the width plus the left edge cancels out for a box centred on 0, leaving stride *
        // j. For stride 8, column 5 and an anchor from -8 to 8: 8 + (40 - 8) = 40.
        const float cx = (a[2] - a[0]) * 0.5f + (static_cast<float>(stride * j) + a[0]);
        const float cy = (a[3] - a[1]) * 0.5f + (static_cast<float>(stride * i) + a[1]);
        FaceProposal p;
        p.score = prob;
        // Distances are in strides and measured outwards from the centre. With cx = 40 and stride
        // 8, a left distance of 1.5 gives x0 = 28 and a right distance of 2 gives x1 = 16 + 40 + 1
        // = 57.
        p.x0 = cx - boxData[(4 * q + 0) * plane + at] * s;
        p.y0 = cy - boxData[(4 * q + 1) * plane + at] * s;
        p.x1 = boxData[(4 * q + 2) * plane + at] * s + cx + 1;
        p.y1 = boxData[(4 * q + 3) * plane + at] * s + cy + 1;
        for (int k = 0; k < 5; ++k) {
          p.pointX[k] = pointData[(10 * q + 2 * k) * plane + at] * s + cx;
          p.pointY[k] = pointData[(10 * q + 2 * k + 1) * plane + at] * s + cy;
        }
        proposals.push_back(p);
      }
    }
  }
  return 0;
}

// Greedy suppression: the best remaining box is picked and then removes the weaker boxes that
// overlap it too much. The caller's `proposals` is left sorted.
void ScrfdFaceMoudle::NmsSortedBoxes(std::vector<FaceProposal>& proposals, float threshold,
                                     std::vector<FaceProposal>& picked) {
  picked.clear();
  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const FaceProposal& a, const FaceProposal& b) { return a.score > b.score; });
  std::vector<char> suppressed(proposals.size(), 0);
  for (size_t a = 0; a < proposals.size(); ++a) {
    if (suppressed[a]) continue;
    const FaceProposal& pa = proposals[a];
    const float wa = pa.x1 - pa.x0 + 1;
    const float ha = pa.y1 - pa.y0 + 1;
    // The negated tests also discard boxes whose extent is NaN.
    if (!(wa > 0) || !(ha > 0)) {
      suppressed[a] = 1;
      continue;
    }
    picked.push_back(pa);
    const float areaA = ha * wa;
    for (size_t b = a + 1; b < proposals.size(); ++b) {
      if (suppressed[b]) continue;
      const FaceProposal& pb = proposals[b];
      const float wb = pb.x1 - pb.x0 + 1;
      const float hb = pb.y1 - pb.y0 + 1;
      if (!(wb > 0) || !(hb > 0)) {
        suppressed[b] = 1;
        continue;
      }
      // Two 10 x 10 boxes shifted by 4 share 6 * 10 = 60 of a union of 140, a ratio of 0.43, so
      // the weaker one goes at a threshold of 0.4. Shifted by 5 they share 50 of 150, or 0.33, and
      // both stay.
      const float ih = std::min(pa.y1, pb.y1) - std::max(pa.y0, pb.y0) + 1;
      const float iw = std::min(pa.x1, pb.x1) - std::max(pa.x0, pb.x0) + 1;
      if (ih <= 0 || iw <= 0) continue;
      const float inter = iw * ih;
      const float unionArea = hb * wb + areaA - inter;
      if (inter / unionArea > threshold) suppressed[b] = 1;
    }
  }
}

int ScrfdFaceMoudle::BuildFaceList(const std::vector<FaceProposal>& picked, float scale, int cols, int rows,
                                   int maxFaces, std::vector<FaceInfo>& faces) {
  const float maxX = static_cast<float>(cols - 1);
  const float maxY = static_cast<float>(rows - 1);
  auto clamp = [](float v, float hi) { return std::max(0.0f, std::min(hi, v)); };
  std::vector<FaceInfo> local;
  local.reserve(picked.size());
  for (const FaceProposal& p : picked) {
    FaceInfo face;
    face.x = clamp(p.x0 * scale, maxX);
    face.y = clamp(p.y0 * scale, maxY);
    // Both edges are clamped before subtracting, so a box reaching outside the photo is cut, not
    // moved. With scale 2 and a 1000-pixel-wide photo, x0 = -10 and x1 = 50 give x = 0 and width =
    // 100.
    face.width = clamp(p.x1 * scale, maxX) - face.x;
    face.height = clamp(p.y1 * scale, maxY) - face.y;
    face.score = p.score;
    for (int k = 0; k < 5; ++k) {
      face.keyPoints.emplace_back(clamp(p.pointX[k] * scale, maxX), clamp(p.pointY[k] * scale, maxY));
    }
    local.push_back(std::move(face));
  }
  auto key = [](const FaceInfo& f) { return (f.width * f.height) * f.score; };
  const size_t n = local.size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (key(local[j]) > key(local[i])) std::swap(local[i], local[j]);
    }
  }
  // As unsigned, a negative maxFaces becomes a huge number and keeps every face, while 0 keeps
  // none.
  const size_t count = std::min(static_cast<unsigned>(n), static_cast<unsigned>(maxFaces));
  local.resize(count);
  // Replaces whatever the caller's list held, and only once the new list is complete.
  faces = std::move(local);
  return static_cast<int>(count);
}

bool ScrfdFaceMoudle::CanvasScale(int cols, int rows, float* scale, cv::Size* shrunk) {
  *scale = 1.0f;
  *shrunk = cv::Size(cols, rows);
  if (cols <= kCanvas && rows <= kCanvas) return true;
  // The longer side decides, so proportions are kept: 1920 x 1080 gives max(2.25, 4) = 4 and a
  // size of 480 x 270.
  const float s = std::max(static_cast<float>(rows) / kCanvas, static_cast<float>(cols) / kCanvas);
  const int width = static_cast<int>(static_cast<float>(cols) / s);
  const int height = static_cast<int>(static_cast<float>(rows) / s);
  *scale = s;
  *shrunk = cv::Size(width, height);
  // A 5000 x 5 strip has a scale of about 10.4, which truncates its height to 0.
  return width > 0 && height > 0;
}

int ScrfdFaceMoudle::GenerateProposals(const cv::Mat& input, std::vector<FaceProposal>& proposals) {
  std::vector<cv::Mat> outputs;
  if (net.Run(input, outputs) != 0) return -1;
  // All strides append to one list, so suppression later also works between boxes found at
  // different strides.
  for (size_t k = 0; k < strides.size(); ++k) {
    if (DecodeStride(outputs[3 * k], outputs[3 * k + 1], outputs[3 * k + 2], strides[k], anchors[k][0],
                     scoreThreshold, proposals) != 0) {
      return -1;
    }
  }
  return 0;
}

// Returns the number of faces kept, where 0 is a valid answer, or -1 on failure.
int ScrfdFaceMoudle::DetectFaces(cv::Mat image, std::vector<FaceInfo>* faces, float threshold, int maxFaces) {
  static constexpr const char* kFunc = "ScrfdFaceMoudle::DetectFaces";
  if (loaded == 0 || image.data == nullptr || image.total() == 0) {
    ModulePrint("%s: Not init yet!", kFunc);
    return -1;
  }
  if (faces == nullptr || image.type() != CV_8UC3 || image.dims != 2) {
    ModulePrint("%s: Bad parameters %p %p", kFunc, static_cast<void*>(image.data), static_cast<void*>(faces));
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_detectMutex);
  // GenerateProposals reads the threshold from this member, so it has to be set inside the lock.
  scoreThreshold = threshold;
  try {
    // A plain cv::Mat copy shares its pixels; the clone keeps the caller's photo unchanged.
    cv::Mat canvas = image.clone();
    float scale = 1.0f;
    cv::Size shrunk;
    if (!CanvasScale(image.cols, image.rows, &scale, &shrunk)) {
      ModulePrint("%s: Image of %d x %d cannot be shrunk to fit %d x %d", kFunc, image.cols, image.rows, kCanvas,
                  kCanvas);
      return -1;
    }
    scaleX = scaleY = scale;
    if (scale != 1.0f) cv::resize(canvas, canvas, shrunk, 0, 0, cv::INTER_LINEAR);
    // Padding only at the right and bottom keeps the photo's origin at (0, 0), so mapping back is
    // one multiplication without an offset. A 480 x 270 image gets 210 black rows below it.
    cv::copyMakeBorder(canvas, canvas, 0, kCanvas - canvas.rows, 0, kCanvas - canvas.cols, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 0, 0));
    const cv::Mat input = orvo::face::MakeInputBlob(canvas, meanValues.data(), normValues.data());

    std::vector<FaceProposal> proposals;
    if (GenerateProposals(input, proposals) != 0) {
      ModulePrint("%s: %s", kFunc, net.Error().c_str());
      return -1;
    }
    std::vector<FaceProposal> picked;
    NmsSortedBoxes(proposals, nmsThreshold, picked);
    return BuildFaceList(picked, scaleX, image.cols, image.rows, maxFaces, *faces);
  } catch (const cv::Exception& e) {
    ModulePrint("%s: %s", kFunc, e.what());
    return -1;
  }
}
