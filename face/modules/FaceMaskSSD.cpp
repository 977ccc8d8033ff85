/*
 * Finds masked faces by turning the network's raw rows into boxes, and also supplies a mask
 * picture that can be pasted onto an image. The constructor builds the prior table once; LoadModel
 * must succeed before GetMasks runs. GetMasks then resizes, runs the network, joins the level
 * outputs, decodes them against the priors, suppresses overlaps and maps the masked survivors back
 * to the photo. The prior index ties it together: table, joined rows and work arrays all use the
 * same order. GetMasks writes the scales and work arrays of the object, so calls on one object
 * must not overlap.
 */
#include "face/modules/FaceMaskSSD.h"

#include "face/modules/ModulePrint.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <utility>

using orvo::face::ModulePrint;

namespace {

// Prior sizes of each level: s0 and s1.
constexpr double kLevelSizes[FaceMaskSSD::kLevels][2] = {
    {0.04, 0.056}, {0.08, 0.11}, {0.16, 0.22}, {0.32, 0.45}, {0.64, 0.72}};

// Rounds at the eighth decimal, so 1/3 becomes 0.33333333 before it is narrowed to float.
double RoundTo8Decimals(double v) { return std::round(v * 1e8) / 1e8; }

}  // namespace

// The work arrays get their full size here, because DecodeCandidates indexes them by prior number
// without checking or growing them.
FaceMaskSSD::FaceMaskSSD()
    : priorCx(kPriorCount, 0.0f),
      priorCy(kPriorCount, 0.0f),
      priorW(kPriorCount, 0.0f),
      priorH(kPriorCount, 0.0f),
      priorDeltas(kPriorCount, std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}),
      boxCx(kPriorCount, 0.0f),
      boxCy(kPriorCount, 0.0f),
      boxW(kPriorCount, 0.0f),
      boxH(kPriorCount, 0.0f) {
  const std::vector<std::array<float, 4>> boxes = MaskPriorBoxes();
  for (int i = 0; i < kPriorCount; ++i) {
    const auto& [x1, y1, x2, y2] = boxes[i];
    // Corners become centre and size, the form the offsets apply to. The first prior runs from
    // -0.00484848 to 0.03515152 in x, giving centre 0.01515152 and width 0.04; priors may reach
    // outside 0..1.
    priorCx[i] = (x1 + x2) / 2;
    priorCy[i] = (y1 + y2) / 2;
    priorW[i] = x2 - x1;
    priorH[i] = y2 - y1;
  }
}

FaceMaskSSD::~FaceMaskSSD() {
  loaded = 0;
  maskPicture.release();
  net.Clear();
}

// Spec and ConcatOutputs both take their names from these two functions, which keeps requested and
// recorded names equal.
std::string FaceMaskSSD::LocationName(int level) { return "loc_" + std::to_string(level) + "_reshape"; }

std::string FaceMaskSSD::ScoreName(int level) { return "cls_" + std::to_string(level) + "_activation"; }

orvo::face::ModelSpec FaceMaskSSD::Spec() {
  orvo::face::ModelSpec spec;
  spec.baseName = kModelName;
  spec.caffeAllowed = true;
  spec.inputShape = {1, 3, kInputSide, kInputSide};
  // All locations come before all scores. ConcatOutputs finds its blobs by this position alone, so
  // cls_0_activation must be output 5.
  for (int k = 0; k < kLevels; ++k) spec.outputs.push_back({LocationName(k), {}, size_t(kLevelPriors[k]) * 4});
  for (int k = 0; k < kLevels; ++k) spec.outputs.push_back({ScoreName(k), {}, size_t(kLevelPriors[k]) * 2});
  return spec;
}

std::vector<std::array<float, 4>> FaceMaskSSD::MaskPriorBoxes() {
  std::vector<std::array<float, 4>> boxes;
  boxes.reserve(kPriorCount);
  for (int level = 0; level < kLevels; ++level) {
    const int n = kLevelCells[level];
    const double s0 = kLevelSizes[level][0];
    const double s1 = kLevelSizes[level][1];
    // Each cell has two square anchors of different size and two upright ones that reuse the
    // smaller size.
    const double anchors[4][2] = {{s0, 1.0}, {s1, 1.0}, {s0, 0.62}, {s0, 0.42}};
    // The loop order fixes the prior number and must match the network's output. Level 1, row 2,
    // column 3, anchor 1 is 4356 + (2 * 17 + 3) * 4 + 1 = 4505.
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        const double cx = (c + 0.5) / n;
        const double cy = (r + 0.5) / n;
        for (const auto& [size, ratio] : anchors) {
          // Multiplying and dividing by the root changes the shape but keeps the area: size 0.64
          // with ratio 0.62 gives about 0.504 x 0.813, still 0.41.
          const double w = size * std::sqrt(ratio);
          const double h = size / std::sqrt(ratio);
          boxes.push_back({static_cast<float>(RoundTo8Decimals(cx - w / 2)),
                           static_cast<float>(RoundTo8Decimals(cy - h / 2)),
                           static_cast<float>(RoundTo8Decimals(cx + w / 2)),
                           static_cast<float>(RoundTo8Decimals(cy + h / 2))});
        }
      }
    }
  }
  return boxes;
}

int FaceMaskSSD::LoadModel(const char* modelPath) {
  if (loaded != 0) {
    ModulePrint("%s: Already loaded before!", "FaceMaskSSD::LoadModel");
    return 0;
  }
  if (net.Load(modelPath, Spec()) != 0) return -1;
  // Drawn before loaded is set, so an object that reports itself loaded also has its picture.
  maskPicture = DrawMaskPicture();
  loaded = 1;
  return 0;
}

cv::Mat FaceMaskSSD::DrawMaskPicture() {
  const cv::Scalar loop(128, 146, 166);
  const cv::Scalar body(184, 204, 222);
  const cv::Scalar pleat(146, 168, 192);
  const cv::Scalar edge(120, 140, 164);
  // White is the transparent value for OverlayPicture, so no colour drawn here may contain 255.
  // LINE_8 avoids the blended edge pixels that anti-aliasing would leave as a pale fringe.
  cv::Mat picture(kPictureRows, kPictureCols, CV_8UC3, cv::Scalar(255, 255, 255));
  // Ear loops, reaching out to both sides.
  cv::ellipse(picture, cv::Point(17, 25), cv::Size(15, 17), 0, 90, 270, loop, 2, cv::LINE_8);
  cv::ellipse(picture, cv::Point(66, 25), cv::Size(15, 17), 0, -90, 90, loop, 2, cv::LINE_8);
  // The mask body, wider at the cheeks and pointed under the chin.
  const std::vector<cv::Point> outline = {{17, 10}, {30, 7},  {42, 6},  {53, 7},  {66, 10}, {69, 22},
                                          {67, 34}, {60, 44}, {50, 50}, {42, 52}, {33, 50}, {23, 44},
                                          {16, 34}, {14, 22}};
  // Filled after the loops so that the body covers their inner ends.
  cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{outline}, body, cv::LINE_8);
  // Three pleats across it.
  for (int y : {19, 28, 37}) cv::line(picture, cv::Point(17, y), cv::Point(66, y), pleat, 1, cv::LINE_8);
  // The outline comes last so that the pleats do not break it.
  cv::polylines(picture, std::vector<std::vector<cv::Point>>{outline}, true, edge, 1, cv::LINE_8);
  return picture;
}

int FaceMaskSSD::GetMaskPicture(cv::Mat* picture) {
  if (picture == nullptr) return -1;
  cv::Mat copy;
  // A deep copy, so the caller can draw on the result without changing the stored picture. Before
  // a successful LoadModel the copy is empty and the call still returns 0.
  maskPicture.copyTo(copy);
  *picture = copy;
  return 0;
}

int FaceMaskSSD::OverlayPicture(cv::Mat* image, const cv::Mat* picture) {
  if (image == nullptr || picture == nullptr) return -1;
  if (image->cols < picture->cols || image->rows < picture->rows) return -1;
  // Tested before the type check, because an empty picture need not have the type CV_8UC3.
  if (picture->empty()) return 0;
  if (image->type() != CV_8UC3 || picture->type() != CV_8UC3 || image->dims != 2 || picture->dims != 2) return -1;
  // Places the picture at the bottom, centred, without scaling. An 84-column picture on a
  // 101-column image starts at column 17 / 2 = 8.
  const int top = image->rows - picture->rows;
  const int left = (image->cols - picture->cols) / 2;
  for (int i = 0; i < picture->rows; ++i) {
    const uchar* src = picture->ptr<uchar>(i);
    uchar* dst = image->ptr<uchar>(top + i) + 3 * left;
    for (int b = 0; b < 3 * picture->cols; ++b) {
      // The test is made per byte, not per pixel: a picture pixel with a single channel at 255
      // keeps only that channel of the image.
      if (src[b] != 255) dst[b] = src[b];
    }
  }
  return 0;
}

cv::Mat FaceMaskSSD::ConcatOutputs(const std::vector<cv::Mat>& netOutputs, std::vector<MaskOutputBlob>& outputs,
                                   int& total, int kind) {
  total = 0;
  if (outputs.size() < kLevels) outputs.resize(kLevels);
  const bool scores = kind > 0;
  const int width = scores ? 2 : 4;
  bool complete = true;
  for (int k = 0; k < kLevels; ++k) {
    MaskOutputBlob& out = outputs[k];
    const size_t at = scores ? kLevels + k : k;
    out.blobName = scores ? ScoreName(k) : LocationName(k);
    // The record holds a reference to the blob, which keeps the pointer and the view below valid
    // as long as the record lives.
    out.blob = at < netOutputs.size() ? netOutputs[at] : cv::Mat();
    // The values are read through one flat pointer, so gaps between rows or another element type
    // would give wrong numbers.
    const bool usable = !out.blob.empty() && out.blob.type() == CV_32F && out.blob.isContinuous();
    out.values = usable ? out.blob.ptr<float>() : nullptr;
    out.valueCount = usable ? static_cast<int>(out.blob.total()) : 0;
    out.view = usable ? cv::Mat(1, out.valueCount, CV_32F, const_cast<float*>(out.values)) : cv::Mat();
    total += out.valueCount;
    // The loop goes on after a mismatch, so the records and the total are filled for all levels
    // even when the result is empty.
    if (out.valueCount != kLevelPriors[k] * width) complete = false;
  }
  if (!complete) return cv::Mat();

  cv::Mat joined(1, total, CV_32F);
  int start = 0;
  for (int k = 0; k < kLevels; ++k) {
    // The target slice already has the view's size and type, so copyTo writes into the joined row
    // instead of allocating. The locations add up to 23888 values, the scores to 11944.
    outputs[k].view.copyTo(joined(cv::Range::all(), cv::Range(start, start + outputs[k].valueCount)));
    start += outputs[k].valueCount;
  }
  return joined;
}

int FaceMaskSSD::DecodeCandidates(const cv::Mat& loc, const cv::Mat& cls, int W, int H,
                                  std::vector<FaceInfo>& candidates) {
  if (loc.type() != CV_32F || cls.type() != CV_32F || loc.total() != size_t(kPriorCount) * 4 ||
      cls.total() != size_t(kPriorCount) * 2 || !loc.isContinuous() || !cls.isContinuous()) {
    return -1;
  }
  const float* l = loc.ptr<float>();
  const float* c = cls.ptr<float>();
  const float width = static_cast<float>(W);
  const float height = static_cast<float>(H);
  for (int i = 0; i < kPriorCount; ++i) {
    const float c0 = c[2 * i];
    const float c1 = c[2 * i + 1];
    FaceInfo candidate;
    // Equal scores count as unmasked.
    if (c0 > c1) {
      candidate.masked = 1;
      candidate.score = c0;
    } else {
      candidate.masked = 0;
      candidate.score = c1;
    }
    // Written as a negated comparison so that a NaN score is dropped too.
    if (!(candidate.score >= scoreThreshold)) continue;
    std::array<float, 4>& d = priorDeltas[i];
    // From here on the work arrays are written, but only for priors that pass; the other entries
    // keep values from earlier calls.
    for (int k = 0; k < 4; ++k) d[k] = l[4 * i + k] * variances[k];
    // Centre offsets are fractions of the prior's own size. A raw offset of 1 on a prior 0.04 wide
    // shifts the centre by 0.1 * 0.04 = 0.004, about 1 pixel of 260.
    boxCx[i] = d[0] * priorW[i] + priorCx[i];
    boxCy[i] = d[1] * priorH[i] + priorCy[i];
    // Sizes grow exponentially and so stay positive. A raw value of 1 becomes 0.2 and a factor of
    // about 1.221, turning a width of 0.04 into 0.0489, or 12.7 pixels of 260.
    const float p2 = static_cast<float>(std::pow(static_cast<double>(expBase), static_cast<double>(d[2])));
    const float p3 = static_cast<float>(std::pow(static_cast<double>(expBase), static_cast<double>(d[3])));
    boxW[i] = priorW[i] * p2;
    boxH[i] = priorH[i] * p3;
    candidate.x = (boxCx[i] - boxW[i] * 0.5f) * width;
    candidate.y = (boxCy[i] - boxH[i] * 0.5f) * height;
    candidate.width = (boxW[i] * 0.5f + boxCx[i]) * width - candidate.x;
    candidate.height = (boxH[i] * 0.5f + boxCy[i]) * height - candidate.y;
    candidates.push_back(std::move(candidate));
  }
  return 0;
}

int FaceMaskSSD::SortAndNms(std::vector<FaceInfo> candidates, std::vector<FaceInfo>* out, float threshold) {
  out->clear();
  if (candidates.empty()) return -1;
  // Area counts as much as the score: a 50 x 50 box at 0.7 (1750) goes before a 40 x 40 box at
  // 0.95 (1520).
  auto key = [](const FaceInfo& f) { return (f.score * f.width) * f.height; };
  const size_t n = candidates.size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (key(candidates[j]) > key(candidates[i])) std::swap(candidates[i], candidates[j]);
    }
  }
  std::vector<char> removed(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (removed[i]) continue;
    const FaceInfo& a = candidates[i];
    if (!(a.width > 0) || !(a.height > 0)) {
      removed[i] = 1;
      continue;
    }
    out->push_back(a);
    const float areaA = a.width * a.height;
    for (size_t j = i + 1; j < n; ++j) {
      if (removed[j]) continue;
      const FaceInfo& b = candidates[j];
      if (!(b.width > 0) || !(b.height > 0)) {
        removed[j] = 1;
        continue;
      }
      // The extra 1 raises the ratio noticeably for small boxes. Two 10 x 10 boxes 5 apart in x
      // overlap by 6 x 11 = 66, the union is 134 and the ratio 0.49, so the second goes at
      // threshold 0.4; without the 1 it would be 0.33.
      const float overlapW = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x) + 1;
      const float overlapH = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y) + 1;
      if (overlapW <= 0 || overlapH <= 0) continue;
      const float inter = overlapW * overlapH;
      const float unionArea = areaA + b.width * b.height - inter;
      // A union of exactly 0 counts as an overlap above any threshold; it is
      // decided here without dividing by it.
      if (unionArea == 0.0f || inter / unionArea >= threshold) removed[j] = 1;
    }
  }
  return 0;
}

void FaceMaskSSD::MapToPicture(FaceInfo& face, int offsetX, int offsetY, float scaleX, float scaleY, int cols,
                               int rows) {
  auto atLeastOne = [](float v) { return v > 1 ? v : 1.0f; };
  auto smaller = [](float a, float b) { return a < b ? a : b; };
  face.x = std::trunc(atLeastOne((face.x + static_cast<float>(offsetX)) * scaleX));
  face.y = std::trunc(atLeastOne((face.y + static_cast<float>(offsetY)) * scaleY));
  // Uses the x already mapped and cut above, so the order matters. For 1000 columns, x 200 and
  // width 70 become 769 and min(231, 269.2) = 231, which ends at the picture's edge.
  face.width = std::trunc(smaller(static_cast<float>(cols) - face.x, face.width * scaleX));
  face.height = std::trunc(smaller(static_cast<float>(rows) - face.y, face.height * scaleY));
}

int FaceMaskSSD::GetMasks(cv::Mat image, std::vector<FaceInfo>* masks, int /*reserved*/) {
  static constexpr const char* kFunc = "FaceMaskSSD::GetMasks";
  if (image.data == nullptr || image.total() == 0 || loaded == 0) {
    ModulePrint("%s: Data for mask detection is empty!", kFunc);
    return -1;
  }
  if (masks == nullptr || image.type() != CV_8UC3 || image.dims != 2) {
    ModulePrint("%s: Bad parameters %p %p", kFunc, static_cast<void*>(image.data), static_cast<void*>(masks));
    return -1;
  }
  try {
    const int cols = image.cols;
    const int rows = image.rows;
    // Each axis has its own scale because the resize stretches the photo to a square without
    // keeping its proportions.
    scaleX = static_cast<float>(cols) / kInputSide;
    scaleY = static_cast<float>(rows) / kInputSide;
    cv::Mat resized;
    cv::resize(image, resized, cv::Size(kInputSide, kInputSide), 0, 0, cv::INTER_LINEAR);
    const cv::Mat input = orvo::face::MakeInputBlob(resized, meanVals, normVals);

    std::vector<cv::Mat> netOutputs;
    if (net.Run(input, netOutputs) != 0) {
      ModulePrint("%s: %s", kFunc, net.Error().c_str());
      return -1;
    }
    int total = 0;
    std::vector<MaskOutputBlob> locationBlobs(kLevels);
    std::vector<MaskOutputBlob> scoreBlobs(kLevels);
    const cv::Mat locationRow = ConcatOutputs(netOutputs, locationBlobs, total, 0);
    const cv::Mat scoreRow = ConcatOutputs(netOutputs, scoreBlobs, total, 1);
    if (locationRow.empty() || scoreRow.empty()) return -1;
    const cv::Mat loc = locationRow.reshape(1, static_cast<int>(locationRow.total() / 4));
    const cv::Mat cls = scoreRow.reshape(1, static_cast<int>(scoreRow.total() / 2));

    std::vector<FaceInfo> candidates;
    if (DecodeCandidates(loc, cls, resized.cols, resized.rows, candidates) != 0) return -1;
    // Cleared only now, so the earlier error returns leave the caller's list as it was.
    masks->clear();
    std::vector<FaceInfo> retained;
    // The return value is ignored on purpose of the flow: with no candidates it is -1, the
    // retained list is empty and GetMasks returns 0.
    SortAndNms(candidates, &retained, nmsThreshold);
    for (FaceInfo& face : retained) {
      // Filtered after suppression, so an unmasked box that ranks higher can remove an overlapping
      // masked one, and that face is then not reported.
      if (face.masked == 0) continue;
      MapToPicture(face, boxOffsetX, boxOffsetY, scaleX, scaleY, cols, rows);
      masks->push_back(face);
    }
    return static_cast<int>(masks->size());
  } catch (const cv::Exception& e) {
    ModulePrint("%s: %s", kFunc, e.what());
    return -1;
  }
}
