// The aligner: the similarity transform and its four matrix steps, the warp
// onto the 112 x 112 reference, the landmark crop, decode and model, and the
// head-pose angles.
#include "face/modules/FaceAlign.h"

#include "face/api/Locks.h"
#include "tests/face/support/DesignedModels.h"

#include <gtest/gtest.h>

#include <cmath>

using orvo::face::testing::TempModelFolder;
using orvo::face::testing::WriteConstantLandmarks;

namespace {

// The reference points as a 5 x 2 matrix.
cv::Mat Reference() {
  // The matrix header only wraps the pointer it is given. The clone gives the result storage of
  // its own, independent of the local aligner, and lets tests change it freely.
  FaceAlign align;
  return cv::Mat(5, 2, CV_32F, const_cast<float*>(align.TemplateKps())).clone();
}

// Applies T (3 x 3) to the points of `src` (N x 2).
cv::Mat Apply(const cv::Mat& T, const cv::Mat& src) {
  // Uses only the first two rows and never divides by a third coordinate, which is right as long
  // as the last row is 0, 0, 1; ExpectBlock checks that row exactly.
  cv::Mat out(src.rows, 2, CV_32F);
  for (int i = 0; i < src.rows; ++i) {
    const float x = src.at<float>(i, 0), y = src.at<float>(i, 1);
    out.at<float>(i, 0) = T.at<float>(0, 0) * x + T.at<float>(0, 1) * y + T.at<float>(0, 2);
    out.at<float>(i, 1) = T.at<float>(1, 0) * x + T.at<float>(1, 1) * y + T.at<float>(1, 2);
  }
  return out;
}

// Takes the 2 x 2 block row by row, then the translation. The translation may be off a hundred
// times more, 1e-3 for a tolerance of 1e-5, because it is built from coordinates and carries their
// larger rounding error.
void ExpectBlock(const cv::Mat& T, float a, float b, float c, float d, float tx, float ty, float tolerance) {
  EXPECT_NEAR(T.at<float>(0, 0), a, tolerance);
  EXPECT_NEAR(T.at<float>(0, 1), b, tolerance);
  EXPECT_NEAR(T.at<float>(1, 0), c, tolerance);
  EXPECT_NEAR(T.at<float>(1, 1), d, tolerance);
  EXPECT_NEAR(T.at<float>(0, 2), tx, tolerance * 100);
  EXPECT_NEAR(T.at<float>(1, 2), ty, tolerance * 100);
  EXPECT_EQ(T.at<float>(2, 0), 0.0f);
  EXPECT_EQ(T.at<float>(2, 1), 0.0f);
  EXPECT_EQ(T.at<float>(2, 2), 1.0f);
}

std::vector<cv::Point2f> Points(const cv::Mat& m) {
  std::vector<cv::Point2f> points;
  for (int i = 0; i < m.rows; ++i) points.emplace_back(m.at<float>(i, 0), m.at<float>(i, 1));
  return points;
}

// Unlocks at once after a successful try, so the probe leaves the mutex as it found it.
bool AlignMutexFree() {
  if (!g_alignMutex.try_lock()) return false;
  g_alignMutex.unlock();
  return true;
}

// x and y are the top left corner. Only the box is set; the remaining fields keep their defaults.
FaceInfo BoxFace(float x, float y, float w, float h) {
  FaceInfo face;
  face.x = x;
  face.y = y;
  face.width = w;
  face.height = h;
  return face;
}

}  // namespace

TEST(FaceAlignSteps, MeanSubtractVarianceAndRank) {
  // The columns are 1, 2, 6 and 10, 20, 30, with means 3 and 20. The squared distances sum to 4 +
  // 1 + 9 = 14 and 100 + 0 + 100 = 200, divided by 3 rows; dividing by 2, as for a sample, would
  // give 7 and 100.
  const float values[6] = {1, 10, 2, 20, 6, 30};
  const cv::Mat m(3, 2, CV_32F, const_cast<float*>(values));
  const cv::Mat mean = FaceAlign::ColumnMean(m);
  EXPECT_EQ(mean.at<float>(0, 0), 3.0f);
  EXPECT_EQ(mean.at<float>(0, 1), 20.0f);
  const cv::Mat demeaned = FaceAlign::SubtractRowVector(m, mean);
  EXPECT_EQ(demeaned.at<float>(2, 0), 3.0f);
  EXPECT_EQ(demeaned.at<float>(0, 1), -10.0f);
  const cv::Mat variance = FaceAlign::ColumnVariance(m);  // population variance
  EXPECT_FLOAT_EQ(variance.at<float>(0, 0), 14.0f / 3);
  EXPECT_FLOAT_EQ(variance.at<float>(0, 1), 200.0f / 3);

  // A diagonal matrix with positive entries has them as its singular values, so these two cases
  // sit on either side of the limit: 0.0001 does not count towards the rank, 0.00011 does.
  const float tiny[4] = {1, 0, 0, 0.0001f};
  const float small[4] = {1, 0, 0, 0.00011f};
  EXPECT_EQ(FaceAlign::RankBySvd(cv::Mat(2, 2, CV_32F, const_cast<float*>(tiny))), 1);
  EXPECT_EQ(FaceAlign::RankBySvd(cv::Mat(2, 2, CV_32F, const_cast<float*>(small))), 2);
  EXPECT_EQ(FaceAlign::RankBySvd(cv::Mat::zeros(2, 2, CV_32F)), 0);
}

TEST(FaceAlignTransform, KnownPointSets) {
  const cv::Mat reference = Reference();
  {
    SCOPED_TRACE("the reference itself");
    ExpectBlock(FaceAlign::SimilarTransform(reference, reference), 1, 0, 0, 1, 0, 0, 1e-5f);
  }
  {
    SCOPED_TRACE("shifted by (7, -3)");
    cv::Mat shifted = reference.clone();
    shifted.col(0) += 7.0f;
    shifted.col(1) -= 3.0f;
    // The transform maps the first argument onto the second, so it undoes the shift and carries
    // the opposite signs.
    ExpectBlock(FaceAlign::SimilarTransform(shifted, reference), 1, 0, 0, 1, -7, 3, 1e-5f);
  }
  {
    SCOPED_TRACE("scaled by 2 about the origin");
    const cv::Mat doubled = reference * 2.0f;
    // Halving 2p gives p for every point, so no translation is left over. Scaling about the
    // centroid would have needed one.
    ExpectBlock(FaceAlign::SimilarTransform(doubled, reference), 0.5f, 0, 0, 0.5f, 0, 0, 1e-5f);
  }
  {
    SCOPED_TRACE("rotated 10 degrees about the centroid, scaled by 2, shifted");
    const cv::Mat centroid = FaceAlign::ColumnMean(reference);
    const float cx = centroid.at<float>(0, 0), cy = centroid.at<float>(0, 1);
    const double a = 10.0 * CV_PI / 180.0;
    // Each point becomes 2R(p - c) + c + (40, 25), with R the turn by 10 degrees and c the
    // centroid of the reference.
    cv::Mat moved(5, 2, CV_32F);
    for (int i = 0; i < 5; ++i) {
      const double x = reference.at<float>(i, 0) - cx, y = reference.at<float>(i, 1) - cy;
      moved.at<float>(i, 0) = static_cast<float>(2 * (std::cos(a) * x - std::sin(a) * y) + cx + 40);
      moved.at<float>(i, 1) = static_cast<float>(2 * (std::sin(a) * x + std::cos(a) * y) + cy + 25);
    }
    // The decomposition this case relies on: both factors are rotations.
    const cv::Mat src = FaceAlign::SubtractRowVector(moved, FaceAlign::ColumnMean(moved));
    const cv::Mat dst = FaceAlign::SubtractRowVector(reference, centroid);
    cv::Mat S, U, Vt;
    // This is the 2 x 2 covariance of the centred reference and source points over the 5 points.
    // The signs of singular vectors are not unique, so the determinants are checked before the
    // expected matrix is trusted: a reflection in either factor would be another case.
    cv::SVD::compute(cv::Mat((dst.t() * src) / 5.0), S, U, Vt, 0);
    ASSERT_GT(cv::determinant(U), 0);
    ASSERT_GT(cv::determinant(Vt), 0);

    const cv::Mat T = FaceAlign::SimilarTransform(moved, reference);
    // The inverse of doubling and turning by 10 degrees is halving and turning back: c is about
    // 0.492 and s about 0.087, with the minus sign in the lower row.
    const float c = static_cast<float>(0.5 * std::cos(a)), s = static_cast<float>(0.5 * std::sin(a));
    EXPECT_NEAR(T.at<float>(0, 0), c, 1e-5);
    EXPECT_NEAR(T.at<float>(0, 1), s, 1e-5);
    EXPECT_NEAR(T.at<float>(1, 0), -s, 1e-5);
    EXPECT_NEAR(T.at<float>(1, 1), c, 1e-5);
    // The translation is not compared directly; mapping the moved points back onto the reference
    // covers it, to a thousandth of a pixel in the worst coordinate.
    const cv::Mat back = Apply(T, moved);
    EXPECT_LT(cv::norm(back, reference, cv::NORM_INF), 1e-3);
  }
}

TEST(FaceAlignTransform, IdenticalPointsGiveNotANumberAndTheWarpStillRuns) {
  // Five equal points vanish once their mean is subtracted: the variance is zero and no turn or
  // scale can be derived. The first two rows become NaN while the last row keeps its fixed values.
  cv::Mat same(5, 2, CV_32F);
  for (int i = 0; i < 5; ++i) {
    same.at<float>(i, 0) = 10;
    same.at<float>(i, 1) = 20;
  }
  const cv::Mat T = FaceAlign::SimilarTransform(same, Reference());
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isnan(T.at<float>(r, c))) << r << "," << c;
  }
  EXPECT_EQ(T.at<float>(2, 0), 0.0f);
  EXPECT_EQ(T.at<float>(2, 1), 0.0f);
  EXPECT_EQ(T.at<float>(2, 2), 1.0f);

  FaceAlign align;
  cv::Mat aligned;
  // A result of 0 means here that the warp ran and produced an image of the right size; it says
  // nothing about the pixels.
  EXPECT_EQ(align.AlignFace(cv::Mat(50, 50, CV_8UC3, cv::Scalar(1, 2, 3)), Points(same), aligned), 0);
  EXPECT_EQ(aligned.size(), cv::Size(112, 112));
}

TEST(FaceAlignWarp, ReferencePointsKeepTheTopLeftOfTheImage) {
  cv::Mat image(200, 200, CV_8UC3);
  for (int r = 0; r < 200; ++r) {
    // The first channel holds the row and the second the column, so swapped axes or a shift of two
    // pixels would exceed the tolerance of 1 below. Both stay under 200 and fit a byte.
    for (int c = 0; c < 200; ++c) image.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(r), uchar(c), uchar((r + c) / 2));
  }
  FaceAlign align;
  cv::Mat aligned;
  ASSERT_EQ(align.AlignFace(image, Points(Reference()), aligned), 0);
  ASSERT_EQ(aligned.size(), cv::Size(112, 112));
  ASSERT_EQ(aligned.type(), CV_8UC3);
  // With the points already at the reference the transform is the identity up to float rounding;
  // one grey level is left for interpolation.
  EXPECT_LE(cv::norm(aligned, image(cv::Rect(0, 0, 112, 112)), cv::NORM_INF), 1);

  // Points near the edge: the part outside the image is black.
  cv::Mat shifted = Reference();
  // Output column x now reads source column x + 150, so column 111 would come from 261, past the
  // 200 columns of the image.
  shifted.col(0) += 150.0f;
  ASSERT_EQ(align.AlignFace(image, Points(shifted), aligned), 0);
  EXPECT_EQ(aligned.at<cv::Vec3b>(56, 111), cv::Vec3b(0, 0, 0));
}

TEST(FaceAlignWarp, WrongPointCountOrEmptyImageLeavesAlignedAlone) {
  FaceAlign align;
  const cv::Mat image(120, 120, CV_8UC3, cv::Scalar(5, 5, 5));
  std::vector<cv::Point2f> five = Points(Reference());
  std::vector<cv::Point2f> four(five.begin(), five.begin() + 4);
  std::vector<cv::Point2f> six = five;
  six.push_back(five[0]);
  // A 3 x 3 single-channel image of sevens resembles no output of the aligner, so any write by a
  // refused call would show.
  cv::Mat aligned(3, 3, CV_8UC1, cv::Scalar(7));
  EXPECT_EQ(align.AlignFace(image, four, aligned), -1);
  EXPECT_EQ(align.AlignFace(image, six, aligned), -1);
  EXPECT_EQ(align.AlignFace(image, {}, aligned), -1);
  EXPECT_EQ(align.AlignFace(cv::Mat(), five, aligned), -1);
  EXPECT_EQ(aligned.size(), cv::Size(3, 3));
  EXPECT_EQ(aligned.at<uchar>(1, 1), 7);
  // The refusals return early, and none of those paths may leave the mutex held.
  EXPECT_TRUE(AlignMutexFree());
}

TEST(FaceAlignCrop, SquareAroundTheBoxPaddedBlack) {
  // w 100.6, h 130.2 at (40.3, 20.9): iw 100, ih 130, centre (90, 85),
  // half 97: a 194 square from (-7, -12), 7 black columns and 12 black rows.
  cv::Mat image(480, 640, CV_8UC3, cv::Scalar(200, 200, 200));
  ASSERT_EQ(FaceAlign::CropFaceForKps(image, BoxFace(40.3f, 20.9f, 100.6f, 130.2f)), 0);
  ASSERT_EQ(image.size(), cv::Size(192, 192));
  // Positions in the 194-pixel square are scaled to the 192-pixel result. The borders end at about
  // 11.9 rows and 6.9 columns; the probes land at 4 inside them and at row 13, column 8 beyond
  // them, clear of the blended edge.
  const double f = 192.0 / 194.0;
  EXPECT_EQ(image.at<cv::Vec3b>(int(5 * f), 100), cv::Vec3b(0, 0, 0));   // top border
  EXPECT_EQ(image.at<cv::Vec3b>(100, int(5 * f)), cv::Vec3b(0, 0, 0));   // left border
  EXPECT_EQ(image.at<cv::Vec3b>(int(14 * f), int(9 * f)), cv::Vec3b(200, 200, 200));
  EXPECT_EQ(image.at<cv::Vec3b>(191, 191), cv::Vec3b(200, 200, 200));

  // A box reaching past the right and bottom edges is padded there.
  cv::Mat corner(200, 200, CV_8UC3, cv::Scalar(90, 90, 90));
  // The box ends at x 210 and y 220 in a 200-pixel image, so the far corner of the crop lies
  // outside while (10, 10) still falls on the photo.
  ASSERT_EQ(FaceAlign::CropFaceForKps(corner, BoxFace(150, 140, 60, 80)), 0);
  EXPECT_EQ(corner.at<cv::Vec3b>(191, 191), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(corner.at<cv::Vec3b>(10, 10), cv::Vec3b(90, 90, 90));
}

TEST(FaceAlignCrop, BoxesNotTallEnoughAreRefused) {
  // Without this equality, rounding would decide the first case below. 5.5 is also exact as a
  // float, so the box height really equals the limit, which is accepted.
  ASSERT_EQ(1.1 * 5.0, 5.5);  // the accepted case is exact in double
  const cv::Mat original(100, 100, CV_8UC3, cv::Scalar(3, 4, 5));
  // The last three boxes are not refused for their proportions: 0 x 0 satisfies h = 1.1 w, and 20
  // x 30 is tall enough. They must fail on their size, position or NaN coordinate instead.
  struct Case {
    FaceInfo face;
    int result;
  } cases[] = {
      {BoxFace(40, 40, 5, 5.5f), 0},                       // h = 1.1 w
      {BoxFace(40, 40, 20, 21), -1},                       // h = 1.05 w
      {BoxFace(40, 40, 0, 0), -1},                         // nothing to crop
      {BoxFace(500, 500, 20, 30), -1},                     // wholly outside
      {BoxFace(NAN, 40, 20, 30), -1},
  };
  for (const Case& c : cases) {
    // An accepted call replaces the image with its crop, so each case starts from a fresh copy.
    cv::Mat image = original.clone();
    EXPECT_EQ(FaceAlign::CropFaceForKps(image, c.face), c.result) << c.face.width << "x" << c.face.height;
    if (c.result != 0) {
      EXPECT_EQ(image.size(), original.size());
    }
  }
}

TEST(FaceAlignLandmarks, DecodeTruncatesTowardZero) {
  std::vector<float> values(212, 0.0f);
  // A value v becomes (v + 1) * 96, cut to a whole number. -1.004 gives -0.384 and so 0, where
  // rounding down would give -1; 0.999 gives 191.904 and so 191; 0.5 gives 144.
  const float designed[6] = {-1.0f, 0.0f, 1.0f, -1.004f, 0.999f, 0.5f};
  std::copy(std::begin(designed), std::end(designed), values.begin());
  std::vector<cv::Point2f> points;
  ASSERT_EQ(FaceAlign::DecodeLandmarks(values.data(), values.size(), points), 0);
  ASSERT_EQ(points.size(), 106u);
  EXPECT_EQ(points[0], cv::Point2f(0, 96));
  // A value of exactly 1 decodes to 192, one past the last pixel index of a 192-pixel crop, so
  // landmarks need a bounds check before they are used as pixel indices.
  EXPECT_EQ(points[1], cv::Point2f(192, 0));
  EXPECT_EQ(points[2], cv::Point2f(191, 144));
  EXPECT_EQ(points[105], cv::Point2f(96, 96));

  std::vector<cv::Point2f> kept = {cv::Point2f(1, 2)};
  // Exactly 212 values, 106 pairs of x and y, are required. A longer array is refused too, and a
  // refusal leaves the caller's points untouched.
  EXPECT_EQ(FaceAlign::DecodeLandmarks(values.data(), 211, kept), -1);
  EXPECT_EQ(FaceAlign::DecodeLandmarks(values.data(), 214, kept), -1);
  EXPECT_EQ(kept.size(), 1u);
}

TEST(FaceAlignLandmarks, ModelFillsTheFaceAndTheImageBecomesTheCrop) {
  TempModelFolder folder;
  std::vector<float> values(212, 0.0f);
  // Even positions are x and odd ones y: the first two values set point 0 to (0, 144) and the last
  // one sets the y of point 105 to 191.
  values[0] = -1.0f;
  values[1] = 0.5f;
  values[211] = 0.999f;
  ASSERT_TRUE(WriteConstantLandmarks(folder.Path(), values));
  FaceAlign align;
  FaceInfo face = BoxFace(100, 80, 100, 130);
  cv::Mat image(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));

  // Called before any model is loaded: the call fails and the photo keeps its size. The reason
  // goes to standard output, hence the capture.
  testing::internal::CaptureStdout();
  EXPECT_EQ(align.DetectFaceKps(image, face), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FaceAlign::DetectFaceKps: #AI# qnqn detectfacekps fail!\n");
  EXPECT_EQ(image.size(), cv::Size(640, 480));

  ASSERT_EQ(align.LoadModel(folder.Path().c_str()), 0) << align.LoadError();
  ASSERT_EQ(align.DetectFaceKps(image, face), 0);
  // The landmarks below are coordinates in this crop, not in the original photo. The caller's
  // image is replaced along with them, so a caller that still needs the photo must keep a copy.
  EXPECT_EQ(image.size(), cv::Size(192, 192));
  ASSERT_EQ(face.landmarks.size(), 106u);
  EXPECT_EQ(face.landmarks[0], cv::Point2f(0, 144));
  EXPECT_EQ(face.landmarks[1], cv::Point2f(96, 96));
  EXPECT_EQ(face.landmarks[105], cv::Point2f(96, 191));

  // A refused box leaves the landmarks and the image as they were.
  cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  // The height is 1.05 times the width, under the 1.1 the crop demands, so the call stops with the
  // model loaded and the landmark set beforehand survives.
  FaceInfo wide = BoxFace(100, 80, 100, 105);
  wide.landmarks = {cv::Point2f(7, 7)};
  testing::internal::CaptureStdout();
  EXPECT_EQ(align.DetectFaceKps(photo, wide), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "FaceAlign::DetectFaceKps: #AI# qnqn Bad face area in detectfacekps!\n");
  EXPECT_EQ(wide.landmarks.size(), 1u);
  EXPECT_EQ(photo.size(), cv::Size(640, 480));

  testing::internal::CaptureStdout();
  // A loaded aligner answers success before it looks at the path, so even a null path is accepted
  // and the first model stays in use.
  EXPECT_EQ(align.LoadModel(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Already loaded before!");
}

TEST(FaceAlignLandmarks, ModelsOfAnotherInterfaceAreRefused) {
  // Each model breaks one rule only: the first has the right output name with one value too few,
  // the second the right count under another name.
  struct Case {
    const char* what;
    std::vector<float> values;
    std::string output;
    std::string reason;
  } cases[] = {
      {"211 values", std::vector<float>(211, 0.0f), "landmarks", ": output 'landmarks' has shape [1,211], expected 212 values"},
      {"renamed", std::vector<float>(212, 0.0f), "points", ": the model has no output named 'landmarks'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempModelFolder folder;
    ASSERT_TRUE(WriteConstantLandmarks(folder.Path(), c.values, c.output));
    FaceAlign align;
    EXPECT_EQ(align.LoadModel(folder.Path().c_str()), -1);
    EXPECT_FALSE(align.IsLoaded());
    // The message starts with the full path of the model file, followed by what was expected of
    // it.
    EXPECT_EQ(align.LoadError(), folder.File("face_landmarks.onnx") + c.reason);
  }
}

TEST(FaceAlignAngles, RollYawPitch) {
  // The roll carries no sign: a slope down and a slope up both give 45. When the first and third
  // arguments are equal the answer is 0, not 90.
  EXPECT_EQ(FaceAlign::GetRollAngle(0, 0, 10, 10), 45);
  EXPECT_EQ(FaceAlign::GetRollAngle(0, 0, 0, 5), 0);
  EXPECT_EQ(FaceAlign::GetRollAngle(0, 0, 10, -10), 45);
  // The angles match the arcsine of the distance from the middle over half the range: 75 lies 25
  // of 50 away, 0.5, hence 30. Inside the range the sign tells the side, but both ends give plain
  // 90, and so does NaN, which puts an unmeasurable pose beyond a limit such as 25.
  struct Case {
    float v, lo, hi;
    int angle;
  } cases[] = {{50, 0, 100, 0}, {75, 0, 100, 30}, {25, 0, 100, -30}, {0, 0, 100, 90}, {100, 0, 100, 90},
               {NAN, 0, 100, 90}};
  for (const Case& c : cases) {
    EXPECT_EQ(FaceAlign::GetYawAngle(c.v, c.lo, c.hi), c.angle) << c.v;
    EXPECT_EQ(FaceAlign::GetPitchAngle(c.v, c.lo, c.hi), c.angle) << c.v;
  }
}
