/*
 * Serves one face at a time along two separate paths. AlignFace fits a matrix to five points with
 * SimilarTransform, which builds on the small mean, variance and rank helpers, and warps the image
 * with it under g_alignMutex. DetectFaceKps needs a successful LoadModel first, then crops, runs
 * the network and decodes, and takes no lock itself. Results are built in local variables and
 * handed over last, so a failing step leaves the output as it was. The angle functions are pure
 * arithmetic and touch no member.
 */
#include "face/modules/FaceAlign.h"

#include "face/api/Locks.h"
#include "face/modules/ModulePrint.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

using orvo::face::ModulePrint;

namespace {

// The widely published five-point reference of 112 x 112 face crops, x then y
// per point, in the order of FaceInfo::keyPoints. The last x is one float step
// above the float nearest to 70.7299.
constexpr float kTemplate[10] = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                 71.7366f, 41.5493f, 92.3655f, 70.729904f, 92.2041f};

// One float step below the float nearest to pi, so quotients come out slightly high before they
// are cut to whole degrees: a diagonal gives about 45.000003 and stays 45.
constexpr float kPiForDegrees = 3.1415925f;

}  // namespace

// The reference is copied into a member because a cv::Mat header can only be put over non-const
// data, as AlignFace does.
FaceAlign::FaceAlign() { std::copy(std::begin(kTemplate), std::end(kTemplate), templateKps); }

FaceAlign::~FaceAlign() {
  loaded = 0;
  net.Clear();
}

orvo::face::ModelSpec FaceAlign::Spec() {
  orvo::face::ModelSpec spec;
  spec.baseName = kModelName;
  spec.inputShape = {1, 3, kCropSide, kCropSide};
  spec.outputs.push_back({"landmarks", {}, static_cast<size_t>(kLandmarkValues)});
  return spec;
}

// --- Alignment ---

cv::Mat FaceAlign::ColumnMean(const cv::Mat& m) {
  // The matrix must be CV_32F, since at<float> reads the raw elements without conversion. With
  // zero rows the division is 0 / 0 and each mean is NaN.
  cv::Mat mean(1, m.cols, CV_32F);
  for (int c = 0; c < m.cols; ++c) {
    float sum = 0.0f;
    for (int r = 0; r < m.rows; ++r) sum += m.at<float>(r, c);
    mean.at<float>(0, c) = sum / static_cast<float>(m.rows);
  }
  return mean;
}

cv::Mat FaceAlign::SubtractRowVector(const cv::Mat& m, const cv::Mat& v) {
  cv::Mat out(m.rows, m.cols, m.type());
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) out.at<float>(r, c) = m.at<float>(r, c) - v.at<float>(0, c);
  }
  return out;
}

cv::Mat FaceAlign::ColumnVariance(const cv::Mat& m) {
  // Centring here makes the result independent of the caller: SimilarTransform passes points that
  // are already centred, and the second pass changes them by no more than rounding.
  const cv::Mat demeaned = SubtractRowVector(m, ColumnMean(m));
  cv::Mat squares;
  cv::multiply(demeaned, demeaned, squares, 1);
  return ColumnMean(squares);
}

int FaceAlign::RankBySvd(cv::Mat m) {
  cv::Mat w;
  // Asks for the singular values only. Flag 0 leaves the input intact, which matters because a
  // cv::Mat passed by value still shares its pixels with the caller's.
  cv::SVD::compute(m, w, 0);
  int rank = 0;
  for (int i = 0; i < static_cast<int>(w.total()); ++i) {
    // The limit is absolute, not relative to the largest value: singular values 500 and 0.00005
    // count as rank 1.
    if (w.at<float>(i) > 0.0001f) ++rank;
  }
  return rank;
}

cv::Mat FaceAlign::SimilarTransform(const cv::Mat& src, const cv::Mat& dst) {
  const int num = src.rows;
  const int dim = src.cols;
  const cv::Mat srcMean = ColumnMean(src);
  const cv::Mat dstMean = ColumnMean(dst);
  const cv::Mat srcDemean = SubtractRowVector(src, srcMean);
  const cv::Mat dstDemean = SubtractRowVector(dst, dstMean);

  // The dim x dim covariance of the two centred point sets, destination first. Its singular values
  // feed the scale below.
  const cv::Mat A = (dstDemean.t() * srcDemean) / static_cast<double>(static_cast<float>(num));
  cv::Mat d(dim, 1, CV_32F, cv::Scalar(1.0f));
  // A negative determinant means the best orthogonal fit would mirror the face. Singular values
  // come in descending order, so the sign goes to the weakest direction, and it lowers the scale
  // as well.
  if (cv::determinant(A) < 0) d.at<float>(dim - 1) = -1.0f;

  cv::Mat T = cv::Mat::eye(dim + 1, dim + 1, CV_32F);
  // B is a view into T, not a copy. Writes that keep its size and type, as the copyTo calls below
  // do, land in T directly.
  cv::Mat B = T(cv::Rect(0, 0, dim, dim));
  cv::Mat S, U, Vt;
  cv::SVD::compute(A, S, U, Vt, 0);
  const int rank = RankBySvd(A);
  if (rank == 0) {
    // B stays the identity.
  } else if (rank == dim - 1) {
    if (cv::determinant(U) * cv::determinant(Vt) > 0) {
      cv::Mat(U * Vt).copyTo(B);
    } else {
      d.at<float>(dim - 1) = -1.0f;
      cv::Mat(U * cv::Mat::diag(d) * Vt).copyTo(B);
    }
  } else {
    cv::Mat(-U.t() * cv::Mat::diag(d) * Vt.t()).copyTo(B);
  }

  // Scale is the signed sum of the singular values divided by the total variance of the source
  // points.
  const cv::Mat variance = ColumnVariance(srcDemean);
  const float varSum = static_cast<float>(cv::sum(variance)[0]);
  cv::Mat dS;
  cv::multiply(d, S, dS);
  const float scale = static_cast<float>((1.0 / static_cast<double>(varSum)) * cv::sum(dS)[0]);

  cv::Mat transposed;
  cv::transpose(B, transposed);
  transposed = -transposed;
  transposed.copyTo(B);

  // Chosen so that the source mean lands exactly on the destination mean. It multiplies the still
  // unscaled B by the scale, so it has to be computed before B itself is scaled in place.
  const cv::Mat translation = dstMean.t() - scale * (B * srcMean.t());
  translation.copyTo(T(cv::Rect(dim, 0, 1, dim)));
  B.convertTo(B, CV_32F, scale);
  return T;
}

int FaceAlign::AlignFace(cv::Mat image, const std::vector<cv::Point2f>& keyPoints, cv::Mat& aligned) {
  std::lock_guard<std::mutex> lock(g_alignMutex);
  if (image.data == nullptr || image.total() == 0) return -1;
  if (keyPoints.size() != 5) return -1;
  float points[10];
  for (int i = 0; i < 5; ++i) {
    points[2 * i] = keyPoints[i].x;
    points[2 * i + 1] = keyPoints[i].y;
  }
  // Both headers use the arrays without copying, so the arrays must outlive them. Each row is one
  // (x, y) point.
  const cv::Mat S(5, 2, CV_32F, points);
  const cv::Mat D(5, 2, CV_32F, templateKps);
  try {
    const cv::Mat T = SimilarTransform(S, D);
    // warpAffine takes the top two rows of the 3 x 3 matrix. Without WARP_INVERSE_MAP it expects
    // the source-to-destination direction, which is what S to D gives.
    const cv::Mat M = T(cv::Rect(0, 0, 3, 2));
    cv::Mat warped;
    cv::warpAffine(image, warped, M, cv::Size(kAlignedSide, kAlignedSide), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0));
    // Assigning the header replaces the caller's buffer instead of writing into it, and happens
    // only after the warp succeeded.
    aligned = warped;
  } catch (const cv::Exception& e) {
    ModulePrint("FaceAlign::AlignFace: %s", e.what());
    return -1;
  }
  return 0;
}

// --- Landmarks ---

int FaceAlign::LoadModel(const char* modelPath) {
  if (loaded == 1) {
    ModulePrint("Already loaded before!");
    return 0;
  }
  // Mean 0 and factor 1 pass pixels on unchanged. DetectFaceKps hands out pointers into these
  // vectors, which are empty until this point; its check of loaded covers that.
  meanValues = {0.0f, 0.0f, 0.0f};
  normValues = {1.0f, 1.0f, 1.0f};
  if (net.Load(modelPath, Spec()) != 0) return -1;
  // Set last, so a failed load can be tried again.
  loaded = 1;
  return 0;
}

int FaceAlign::CropFaceForKps(cv::Mat& image, const FaceInfo& face) {
  const float x = face.x, y = face.y, w = face.width, h = face.height;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return -1;
  if (1.1 * static_cast<double>(w) > static_cast<double>(h)) return -1;
  // Boxes beyond any image the engine handles are refused before int conversion.
  constexpr float kLimit = 1e6f;
  if (std::fabs(x) > kLimit || std::fabs(y) > kLimit || w > kLimit || h > kLimit) return -1;
  const int iw = static_cast<int>(w);
  const int ih = static_cast<int>(h);
  const int cx = static_cast<int>(x + static_cast<float>(iw / 2));
  const int cy = static_cast<int>(y + static_cast<float>(ih / 2));
  // The square's side is 1.5 times the longer box side. A longer side of 1 gives half 0 and is
  // refused below.
  const int half = static_cast<int>(0.75 * std::max(iw, ih));
  if (half <= 0) return -1;
  const int x0 = std::max(cx - half, 0);
  const int x1 = std::min(cx + half, image.cols);
  const int y0 = std::max(cy - half, 0);
  const int y1 = std::min(cy + half, image.rows);
  if (x0 >= x1 || y0 >= y1) return -1;  // the square lies wholly outside the image

  cv::Mat square;
  // A real copy, because copyMakeBorder on a view may take the parent's pixels for the border
  // instead of black.
  image(cv::Range(y0, y1), cv::Range(x0, x1)).copyTo(square);
  // The padding restores what clamping cut off, keeping the face centred. Box (10, 20, 100, 120)
  // in a 640 x 480 image has centre (60, 80) and half 90: the cut is 150 x 170, left 30 and top 10
  // make it 180 x 180.
  const int top = half - (cy - y0);
  const int bottom = (cy + half) - y1;
  const int left = half - (cx - x0);
  const int right = (cx + half) - x1;
  cv::copyMakeBorder(square, square, top, bottom, left, right, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
  cv::Mat crop;
  cv::resize(square, crop, cv::Size(kCropSide, kCropSide), 0, 0, cv::INTER_LINEAR);
  image = crop;
  return 0;
}

int FaceAlign::DecodeLandmarks(const float* values, size_t count, std::vector<cv::Point2f>& points) {
  if (values == nullptr || count != static_cast<size_t>(kLandmarkValues)) return -1;
  std::vector<cv::Point2f> decoded;
  decoded.reserve(count / 2);
  for (size_t i = 0; i + 1 < count; i += 2) {
    // Maps -1..1 to 0..192: 0 gives 96, 0.25 gives 120, and +1 gives 192, one past the last
    // column.
    const float x = std::trunc((values[i] + 1) * static_cast<float>(kCropSide) * 0.5f);
    const float y = std::trunc((values[i + 1] + 1) * static_cast<float>(kCropSide) * 0.5f);
    decoded.emplace_back(x, y);
  }
  points = std::move(decoded);
  return 0;
}

int FaceAlign::DetectFaceKps(cv::Mat& image, FaceInfo& face) {
  static constexpr const char* kFunc = "FaceAlign::DetectFaceKps";
  if (image.data == nullptr || image.total() == 0 || loaded == 0 || image.type() != CV_8UC3) {
    ModulePrint("%s: #AI# qnqn detectfacekps fail!\n", kFunc);
    return -1;
  }
  try {
    // From here on the caller's image is the crop, even if the network or the decoding fails
    // afterwards.
    if (CropFaceForKps(image, face) != 0) {
      ModulePrint("%s: #AI# qnqn Bad face area in detectfacekps!\n", kFunc);
      return -1;
    }
    const cv::Mat input = orvo::face::MakeInputBlob(image, meanValues.data(), normValues.data());
    std::vector<cv::Mat> outputs;
    if (net.Run(input, outputs) != 0) {
      ModulePrint("%s: #AI# qnqn detectfacekps fail! %s\n", kFunc, net.Error().c_str());
      return -1;
    }
    if (DecodeLandmarks(outputs[0].ptr<float>(), outputs[0].total(), face.landmarks) != 0) {
      ModulePrint("%s: #AI# qnqn detectfacekps fail!\n", kFunc);
      return -1;
    }
  } catch (const cv::Exception& e) {
    ModulePrint("%s: #AI# qnqn detectfacekps fail! %s\n", kFunc, e.what());
    return -1;
  }
  return 0;
}

int FaceAlign::GetRollAngle(float x1, float y1, float x2, float y2) {
  // Absolute differences drop the direction of the tilt: dx 100 with dy 20 or -20 both give 11
  // degrees.
  const float dx = std::fabs(x2 - x1);
  const float dy = std::fabs(y2 - y1);
  if (dx < 0.001f) return 0;
  const float angle = static_cast<float>(std::atan(static_cast<double>(dy / dx)));
  if (!std::isfinite(angle)) return 90;
  return static_cast<int>(angle * 180.0 / kPiForDegrees);
}

namespace {

int PositionAngle(float v, float lo, float hi) {
  // This also covers lo >= hi, where each number meets one of the two tests, so the division below
  // never sees a zero span.
  if (v <= lo || v >= hi) return 90;  // NaN input falls through to the range test below
  // Rescales the position to -1 at lo, 0 at the midpoint and +1 at hi. With lo 0 and hi 100, v =
  // 80 gives 0.6 and 36 degrees, v = 20 gives -36.
  const float r = std::fabs(v - lo) / std::fabs((hi - lo) * 0.5f) - 1.0f;
  if (!(r >= -1.0f && r <= 1.0f)) return 90;
  const float angle = static_cast<float>(std::asin(static_cast<double>(r)));
  return static_cast<int>(angle * 180.0 / kPiForDegrees);
}

}  // namespace

int FaceAlign::GetYawAngle(float v, float lo, float hi) { return PositionAngle(v, lo, hi); }

int FaceAlign::GetPitchAngle(float v, float lo, float hi) { return PositionAngle(v, lo, hi); }
