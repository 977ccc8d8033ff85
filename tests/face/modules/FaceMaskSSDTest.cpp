// The mask detector: the 5972 priors, decode, suppression, output joining,
// the mask picture, detections through designed models and, when the real
// mask model is present, the real network on a public-domain photo with and
// without a drawn mask.
#include "face/modules/FaceMaskSSD.h"

#include "tests/face/support/DesignedModels.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>

using orvo::face::testing::TempModelFolder;
using orvo::face::testing::WriteConstantMask;

namespace {

// Running sums of the priors per level: n x n cells with 4 anchors each. Grids of 33, 17, 9, 5 and
// 3 cells give 4356, 1156, 324, 100 and 36 priors, so level 1 starts at 4356, level 2 at 4356 +
// 1156 = 5512, and the last level ends at 5972. These starts must change together with the
// detector's level table.
constexpr int kFirstPrior[5] = {0, 4356, 5512, 5836, 5936};

FaceInfo Candidate(float x, float y, float w, float h, float score, int masked = 0) {
  FaceInfo f;
  f.x = x;
  f.y = y;
  f.width = w;
  f.height = h;
  f.score = score;
  f.masked = masked;
  return f;
}

// Joined network rows of a designed detection: all offsets 0, all scores 0.
struct Rows {
  // Four box offsets per prior, stored prior by prior, so prior p owns values 4p to 4p + 3. With
  // all offsets 0 the decoded box is the prior itself.
  std::vector<float> loc = std::vector<float>(5972 * 4, 0.0f);
  // Two scores per prior, masked first and unmasked second. Priors left at 0 stay below the score
  // threshold and yield no candidate.
  std::vector<float> cls = std::vector<float>(5972 * 2, 0.0f);
  void Set(int prior, float masked, float unmasked, std::array<float, 4> offsets = {0, 0, 0, 0}) {
    cls[2 * prior] = masked;
    cls[2 * prior + 1] = unmasked;
    for (int k = 0; k < 4; ++k) loc[4 * prior + k] = offsets[k];
  }
  // The matrix is a view on the vector's memory, not a copy. The Rows object must outlive it, and
  // a later Set() shows through it.
  cv::Mat Loc() { return cv::Mat(5972, 4, CV_32F, loc.data()); }
  cv::Mat Cls() { return cv::Mat(5972, 2, CV_32F, cls.data()); }
};

// A detector loaded with constant outputs.
struct DesignedMask {
  // Declared before the detector, so it is built first and destroyed last.
  TempModelFolder folder;
  FaceMaskSSD detector;
  // EXPECT is used because the ASSERT macros return from the enclosing function and cannot be used
  // in a constructor. A failed load therefore does not stop the test that builds this object.
  explicit DesignedMask(Rows rows) {
    EXPECT_TRUE(WriteConstantMask(folder.Path(), rows.loc, rows.cls));
    EXPECT_EQ(detector.LoadModel(folder.Path().c_str()), 0) << detector.LoadError();
  }
};

// The prior of level `level`, cell (row, col), anchor `anchor`.
int Prior(int level, int row, int col, int anchor) {
  return kFirstPrior[level] + (row * FaceMaskSSD::kLevelCells[level] + col) * 4 + anchor;
}

std::string RealMaskFolder() { return std::string(ORVO_SHARED_MODELS_DIR) + "/mask"; }

// Looks for the prototxt and caffemodel pair; a folder holding just an ONNX file counts as absent
// here, and the tests on the real model are skipped.
bool RealMaskPresent() {
  return std::filesystem::is_regular_file(RealMaskFolder() + "/face_mask_detection.prototxt") &&
         std::filesystem::is_regular_file(RealMaskFolder() + "/face_mask_detection.caffemodel");
}

// The public-domain test photo, RGB.
cv::Mat Photo() {
  cv::Mat bgr = cv::imread(std::string(ORVO_FACE_TEST_DATA) + "/astronaut_face.png", cv::IMREAD_COLOR);
  cv::Mat rgb;
  // imread gives an empty matrix for an unreadable file and cvtColor throws on one, hence the
  // check. The caller then receives an empty picture, which the RealMaskModel fixture turns into a
  // test failure.
  if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// The same photo with a light blue surgical mask drawn over nose and mouth.
cv::Mat MaskedPhoto() {
  cv::Mat photo = Photo();
  const std::vector<cv::Point> mask = {{83, 118}, {173, 118}, {170, 160}, {143, 185}, {113, 185}, {88, 160}};
  // The photo is already RGB, so the colour is given as red 200, green 215, blue 230. In BGR order
  // the same numbers would paint a beige mask.
  cv::fillPoly(photo, std::vector<std::vector<cv::Point>>{mask}, cv::Scalar(200, 215, 230));
  return photo;
}

// Around the face, 1.67 times its height, fitted to 480 x 480: what the
// engine hands the mask check.
cv::Mat FittedCrop(const cv::Mat& photo) {
  // Taking this region throws if the photo is smaller than 227 x 221 pixels. The rectangle and the
  // mask outline above are in pixels of this one photo and must be measured again if it is
  // replaced.
  const cv::Rect around(19, 13, 208, 208);
  cv::Mat fitted;
  cv::resize(photo(around), fitted, cv::Size(480, 480), 0, 0, cv::INTER_LINEAR);
  return fitted;
}

}  // namespace

// Checks the grid rule on the first prior of every level, then compares sample entries with fixed
// numbers, both as corners and in the detector's centre and size tables.
TEST(MaskPriors, CountsSizesAndSamples) {
  const auto boxes = FaceMaskSSD::MaskPriorBoxes();
  ASSERT_EQ(boxes.size(), 5972u);
  const double sizes[5] = {0.04, 0.08, 0.16, 0.32, 0.64};
  for (int level = 0; level < 5; ++level) {
    SCOPED_TRACE(level);
    const int n = FaceMaskSSD::kLevelCells[level];
    EXPECT_EQ(FaceMaskSSD::kLevelPriors[level], n * n * 4);
    const auto& first = boxes[kFirstPrior[level]];
    // The first cell's centre lies half a cell from the border: 0.5 / 33 = 0.01515 on level 0.
    // Anchor 0 is the square whose side is the level's base size.
    EXPECT_NEAR((first[0] + first[2]) / 2, 0.5 / n, 1e-7);
    EXPECT_NEAR(first[2] - first[0], sizes[level], 1e-7);
  }
  // Entries 0 to 3 are the anchors of one cell: the base square, one 1.4 times as wide, and two
  // upright boxes that keep the base square's area (0.031496 * 0.0508 = 0.04 * 0.04). Entry 4
  // moves one column right and entry 132 = 33 * 4 one row down, which pins the row-by-row order.
  // Corners below 0 or above 1 show that priors are not clipped to the picture.
  struct Sample {
    int entry;
    float x1, y1, x2, y2, cx, cy, w, h;
  } samples[] = {
      {0, -0.0048485f, -0.0048485f, 0.0351515f, 0.0351515f, 0.0151515f, 0.0151515f, 0.04f, 0.04f},
      {1, -0.0128485f, -0.0128485f, 0.0431515f, 0.0431515f, 0.0151515f, 0.0151515f, 0.056f, 0.056f},
      {2, -0.0005965f, -0.0102485f, 0.0308995f, 0.0405515f, 0.0151515f, 0.0151515f, 0.0314960f, 0.0508000f},
      {3, 0.0021900f, -0.0157092f, 0.0281130f, 0.0460122f, 0.0151515f, 0.0151515f, 0.0259230f, 0.0617213f},
      {4, 0.0254545f, -0.0048485f, 0.0654546f, 0.0351515f, 0.0454546f, 0.0151515f, 0.04f, 0.04f},
      {132, -0.0048485f, 0.0254545f, 0.0351515f, 0.0654546f, 0.0151515f, 0.0454546f, 0.04f, 0.04f},
      {4356, -0.0105882f, -0.0105882f, 0.0694118f, 0.0694118f, 0.0294118f, 0.0294118f, 0.08f, 0.08f},
      {5936, -0.1533333f, -0.1533333f, 0.4866667f, 0.4866667f, 0.1666667f, 0.1666667f, 0.64f, 0.64f},
      {5971, 0.6259496f, 0.3395626f, 1.0407170f, 1.3271041f, 0.8333333f, 0.8333333f, 0.4147674f, 0.9875414f},
  };
  // No model is loaded here: the prior tables must be filled by construction alone.
  FaceMaskSSD detector;
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.entry);
    const auto& b = boxes[s.entry];
    EXPECT_NEAR(b[0], s.x1, 1e-7);
    EXPECT_NEAR(b[1], s.y1, 1e-7);
    EXPECT_NEAR(b[2], s.x2, 1e-7);
    EXPECT_NEAR(b[3], s.y2, 1e-7);
    EXPECT_NEAR(detector.PriorCx()[s.entry], s.cx, 1e-7);
    EXPECT_NEAR(detector.PriorCy()[s.entry], s.cy, 1e-7);
    EXPECT_NEAR(detector.PriorW()[s.entry], s.w, 1e-7);
    EXPECT_NEAR(detector.PriorH()[s.entry], s.h, 1e-7);
  }
}

TEST(MaskDetector, FreshDetectorState) {
  FaceMaskSSD detector;
  EXPECT_FALSE(detector.IsLoaded());
  EXPECT_EQ(detector.NormValue(), 0.003921569f);
  EXPECT_EQ(detector.ExpBase(), 2.718282f);
  EXPECT_EQ(detector.ScaleX(), 0.0f);
  cv::Mat picture(2, 2, CV_8UC3);
  // Before a load the call still reports success but empties the caller's picture, so the return
  // value alone does not tell whether there is a picture.
  EXPECT_EQ(detector.GetMaskPicture(&picture), 0);
  EXPECT_TRUE(picture.empty());
  // First, middle and last prior stand for the whole tables, which must have their full length and
  // be zeroed before the first decode.
  for (int i : {0, 2986, 5971}) {
    EXPECT_EQ(detector.PriorDeltas()[i], (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(detector.BoxCx()[i] + detector.BoxCy()[i] + detector.BoxW()[i] + detector.BoxH()[i], 0.0f);
  }
  // The picture passed below is valid, yet an unloaded detector answers with the same message as
  // for an empty picture. The one old entry must survive the refused call.
  std::vector<FaceInfo> masks(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(detector.GetMasks(cv::Mat(260, 260, CV_8UC3, cv::Scalar(0)), &masks, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FaceMaskSSD::GetMasks: Data for mask detection is empty!");
  EXPECT_EQ(masks.size(), 1u);
}

// Feeds hand-made rows straight into the decoder, without a network. Candidates come out in prior
// order, so the three accepted priors 0, 2 and 4352 are candidates 0, 1 and 2.
TEST(MaskDecode, ScoresPickTheClassAndTheThresholdHolds) {
  Rows rows;
  rows.Set(0, 0.6f, 0.3f);                 // masked, at the threshold
  rows.Set(1, 0.59f, 0.3f);                // below: no candidate
  rows.Set(2, 0.7f, 0.7f, {1, 2, 0.5f, -0.5f});  // equal scores: unmasked
  rows.Set(4352, 0.9f, 0.1f);
  FaceMaskSSD detector;
  std::vector<FaceInfo> candidates;
  ASSERT_EQ(detector.DecodeCandidates(rows.Loc(), rows.Cls(), 260, 260, candidates), 0);
  ASSERT_EQ(candidates.size(), 3u);

  EXPECT_EQ(candidates[0].masked, 1);
  EXPECT_EQ(candidates[0].score, 0.6f);
  // Centre 0.5 / 33 minus half of 0.04, times 260, is about -1.26. The decoder leaves this
  // negative; limiting to the picture happens in MapToPicture.
  EXPECT_NEAR(candidates[0].x, (0.5 / 33 - 0.02) * 260, 1e-4);
  EXPECT_NEAR(candidates[0].y, (0.5 / 33 - 0.02) * 260, 1e-4);
  EXPECT_NEAR(candidates[0].width, 10.4f, 1e-4);
  EXPECT_NEAR(candidates[0].height, 10.4f, 1e-4);

  EXPECT_EQ(candidates[1].masked, 0);
  EXPECT_EQ(candidates[1].score, 0.7f);
  // Offsets are scaled by 0.1 for the centre and 0.2 for the size, so {1, 2, 0.5, -0.5} becomes
  // {0.1, 0.2, 0.1, -0.1}. The centre then moves by delta times prior size, and the size is
  // multiplied by e to the delta.
  EXPECT_EQ(detector.PriorDeltas()[2], (std::array<float, 4>{0.1f, 0.2f, 0.1f, -0.1f}));
  EXPECT_NEAR(detector.BoxW()[2], 0.0314960 * std::exp(0.1), 1e-6);
  EXPECT_NEAR(detector.BoxH()[2], 0.0508000 * std::exp(-0.1), 1e-6);
  EXPECT_NEAR(detector.BoxCx()[2], 0.0151515 + 0.1 * 0.0314960, 1e-6);

  // Prior 4352 is anchor 0 of the last level 0 cell, since 4352 / 4 = 1088 = 32 * 33 + 32. Its
  // left edge is (32.5 / 33 - 0.02) * 260 = 250.86.
  EXPECT_NEAR(candidates[2].x, 250.86f, 1e-2);
  EXPECT_NEAR(candidates[2].width, 10.4f, 1e-4);

  // One row short of 5972 must be refused, even though the score matrix is complete.
  Rows short5971;
  EXPECT_EQ(detector.DecodeCandidates(short5971.Loc().rowRange(0, 5971), short5971.Cls(), 260, 260, candidates), -1);
}

// Takes boxes from 260 x 260 network coordinates to whole picture pixels. The scaled width 10.4 *
// 2 = 20.8 is cut to 20, and a left edge of -2.52 is raised to 1 without shortening the box. At
// the far side 250.86 * 2 gives 501, and 501 + 20 passes 520, so the width shrinks to 19.
TEST(MaskDecode, BoxesMapOntoThePicture) {
  struct Case {
    FaceInfo box;
    int cols, rows;
    float x, y, w, h;
  } cases[] = {
      {Candidate(-1.26f, -1.26f, 10.4f, 10.4f, 1), 520, 520, 1, 1, 20, 20},
      {Candidate(-1.26f, -1.26f, 10.4f, 10.4f, 1), 520, 260, 1, 1, 20, 10},
      {Candidate(250.86f, 250.86f, 10.4f, 10.4f, 1), 520, 520, 501, 501, 19, 19},
      {Candidate(265, 10, 10, 10, 1), 520, 520, 530, 20, -10, 20},  // left edge beyond the right edge
  };
  for (const Case& c : cases) {
    FaceInfo face = c.box;
    FaceMaskSSD::MapToPicture(face, 0, 0, c.cols / 260.0f, c.rows / 260.0f, c.cols, c.rows);
    EXPECT_EQ(cv::Vec4f(face.x, face.y, face.width, face.height), cv::Vec4f(c.x, c.y, c.w, c.h))
        << c.box.x << " on " << c.cols << "x" << c.rows;
  }
}

// Candidates rank by score times area, not by score alone. The overlap counts both border pixels
// (right - left + 1) while the areas do not, which explains the odd results for tiny boxes. Any
// pair whose intersection over union reaches the threshold loses its lower-ranked box.
TEST(MaskNms, OverlapRulesAcrossBothClasses) {
  struct Case {
    const char* what;
    std::vector<FaceInfo> in;
    std::vector<float> keptScores;
  } cases[] = {
      {"one", {Candidate(0, 0, 5, 5, 0.9f)}, {0.9f}},
      {"width 0", {Candidate(0, 0, 0, 5, 0.9f)}, {}},
      {"identical 20x20", {Candidate(0, 0, 20, 20, 0.8f), Candidate(0, 0, 20, 20, 0.9f)}, {0.9f}},
      {"identical 2x2: union below 0", {Candidate(0, 0, 2, 2, 0.9f), Candidate(0, 0, 2, 2, 0.8f)}, {0.9f, 0.8f}},
      {"identical 2x3: union 0", {Candidate(0, 0, 2, 3, 0.9f), Candidate(0, 0, 2, 3, 0.8f)}, {0.9f}},
      {"ratio 0.406", {Candidate(0, 0, 20, 20, 0.9f), Candidate(10, 0, 20, 20, 0.8f)}, {0.9f}},
      {"ratio exactly 0.4", {Candidate(0, 0, 14, 14, 0.9f), Candidate(7, 0, 16, 14, 0.7f)}, {0.9f}},
      {"touching", {Candidate(0, 0, 20, 20, 0.9f), Candidate(20, 0, 20, 20, 0.8f)}, {0.9f, 0.8f}},
      {"1-pixel gap", {Candidate(0, 0, 20, 20, 0.9f), Candidate(21, 0, 20, 20, 0.8f)}, {0.9f, 0.8f}},
      {"larger first", {Candidate(5, 5, 20, 20, 0.95f), Candidate(0, 0, 30, 30, 0.7f)}, {0.7f}},
      {"keys 1, 1, 2",
       {Candidate(0, 0, 1, 1, 1.0f), Candidate(100, 0, 1, 1, 1.0f), Candidate(200, 0, 1, 2, 1.0f)},
       {1.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with three stale entries to prove that the output is replaced, not appended to.
    std::vector<FaceInfo> out(3);
    EXPECT_EQ(FaceMaskSSD::SortAndNms(c.in, &out, 0.4f), 0);
    std::vector<float> scores;
    for (const FaceInfo& f : out) scores.push_back(f.score);
    EXPECT_EQ(scores, c.keptScores);
  }
  // Order of equal keys: the 2, then the second 1, then the first 1.
  std::vector<FaceInfo> three = {Candidate(0, 0, 1, 1, 1.0f), Candidate(100, 0, 1, 1, 1.0f),
                                 Candidate(200, 0, 1, 2, 1.0f)};
  std::vector<FaceInfo> out;
  FaceMaskSSD::SortAndNms(three, &out, 0.4f);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].x, 200);
  EXPECT_EQ(out[1].x, 100);
  EXPECT_EQ(out[2].x, 0);
  EXPECT_EQ(three[0].x, 0);  // the caller's list keeps its order

  // The class of the better-ranked candidate wins.
  for (int masked : {0, 1}) {
    std::vector<FaceInfo> pair = {Candidate(0, 0, 20, 20, 0.9f, masked), Candidate(2, 2, 20, 20, 0.8f, 1 - masked)};
    FaceMaskSSD::SortAndNms(pair, &out, 0.4f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].masked, masked);
  }

  out.assign(2, FaceInfo());
  // An empty input list is reported as -1 and still clears the output, unlike a list whose boxes
  // are all dropped, which returns 0.
  EXPECT_EQ(FaceMaskSSD::SortAndNms({}, &out, 0.4f), -1);
  EXPECT_TRUE(out.empty());
}

// The network's outputs are expected as five offset pieces followed by five score pieces, both in
// level order.
TEST(MaskConcat, JoinsLevelByLevelAndRefusesMissingPieces) {
  std::vector<cv::Mat> net;
  for (int kind = 0; kind < 2; ++kind) {
    for (int k = 0; k < 5; ++k) {
      const int width = kind == 0 ? 4 : 2;
      cv::Mat piece(3, std::vector<int>{1, FaceMaskSSD::kLevelPriors[k], width}.data(), CV_32F);
      // Every value encodes its level and its position in the piece, so a swapped or shifted piece
      // shows up at once. The numbers stay small enough for a float to hold them exactly.
      for (size_t i = 0; i < piece.total(); ++i) piece.ptr<float>()[i] = float(k * 100000 + int(i));
      net.push_back(piece);
    }
  }
  int total = 0;
  std::vector<MaskOutputBlob> records;
  cv::Mat loc = FaceMaskSSD::ConcatOutputs(net, records, total, 0);
  EXPECT_EQ(total, 23888);
  ASSERT_EQ(loc.size(), cv::Size(23888, 1));
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1].blobName, "loc_1_reshape");
  EXPECT_EQ(records[1].valueCount, 4624);
  // Level 1 begins at prior 4356, and 4356 * 4 = 17424 is its first offset value.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(loc.at<float>(0, 17424 + c), 100000.0f + c);  // prior 4356
  EXPECT_EQ(loc.at<float>(0, 23887), 400000.0f + 143);                                // prior 5971

  // Any kind above 0 selects the scores, and 0 or below selects the offsets, as the call with -1
  // shows. The total is carried in from the previous call, so 11944 proves that it does not
  // accumulate.
  for (int kind : {1, 5}) {
    cv::Mat cls = FaceMaskSSD::ConcatOutputs(net, records, total, kind);
    EXPECT_EQ(total, 11944);  // reset on entry
    ASSERT_EQ(cls.total(), 11944u);
    EXPECT_EQ(cls.at<float>(0, 8712), 100000.0f);
    EXPECT_EQ(records[4].blobName, "cls_4_activation");
  }
  EXPECT_EQ(FaceMaskSSD::ConcatOutputs(net, records, total, -1).total(), 23888u);

  std::vector<cv::Mat> missing = net;
  // Index 7 is the score piece of level 2, as the scores start at index 5.
  missing[7] = cv::Mat();
  EXPECT_TRUE(FaceMaskSSD::ConcatOutputs(missing, records, total, 1).empty());
  std::vector<cv::Mat> shorter = net;
  // Level 3 has 100 priors; this keeps 99 of them. Copying the list copies just the matrix
  // headers, so the entry is replaced by a clone and the pieces in net stay whole.
  shorter[3] = net[3].reshape(1, 100).rowRange(0, 99).clone();
  EXPECT_TRUE(FaceMaskSSD::ConcatOutputs(shorter, records, total, 0).empty());
  EXPECT_TRUE(FaceMaskSSD::ConcatOutputs({}, records, total, 0).empty());
}

// White marks the transparent part of the picture. The overlay is placed at the bottom, centred
// horizontally.
TEST(MaskPicture, DrawnPictureAndOverlay) {
  const cv::Mat picture = FaceMaskSSD::DrawMaskPicture();
  ASSERT_EQ(picture.size(), cv::Size(84, 56));
  ASSERT_EQ(picture.type(), CV_8UC3);
  int white = 0;
  for (int r = 0; r < 56; ++r) {
    for (int c = 0; c < 84; ++c) {
      const cv::Vec3b p = picture.at<cv::Vec3b>(r, c);
      if (p == cv::Vec3b(255, 255, 255)) {
        ++white;
      } else {
        // A pixel is either white in all channels or in none. As transparency works per channel
        // value, a partly white pixel would let single channels of the photo shine through.
        EXPECT_TRUE(p[0] < 255 && p[1] < 255 && p[2] < 255) << r << "," << c;
      }
    }
  }
  EXPECT_GT(white, 0);
  EXPECT_LT(white, 56 * 84);

  FaceMaskSSD detector;
  cv::Mat image(100, 200, CV_8UC3, cv::Scalar(7, 8, 9));
  ASSERT_EQ(detector.OverlayPicture(&image, &picture), 0);
  for (int r = 0; r < 100; ++r) {
    for (int c = 0; c < 200; ++c) {
      // The top row is 100 - 56 = 44 and the left column (200 - 84) / 2 = 58, so the picture
      // covers columns 58 to 141.
      const bool inside = r >= 44 && c >= 58 && c <= 141;
      const cv::Vec3b expected = inside && picture.at<cv::Vec3b>(r - 44, c - 58) != cv::Vec3b(255, 255, 255)
                                     ? picture.at<cv::Vec3b>(r - 44, c - 58)
                                     : cv::Vec3b(7, 8, 9);
      ASSERT_EQ(image.at<cv::Vec3b>(r, c), expected) << r << "," << c;
    }
  }

  // Transparency is per channel value; odd widths leave the extra column right.
  cv::Mat dots(1, 2, CV_8UC3);
  dots.at<cv::Vec3b>(0, 0) = cv::Vec3b(254, 254, 255);
  dots.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 0, 255);
  cv::Mat strip(1, 3, CV_8UC3, cv::Scalar(1, 1, 1));
  // The left column is (3 - 2) / 2 = 0 in whole numbers, so column 2 stays as it was.
  ASSERT_EQ(detector.OverlayPicture(&strip, &dots), 0);
  EXPECT_EQ(strip.at<cv::Vec3b>(0, 0), cv::Vec3b(254, 254, 1));
  EXPECT_EQ(strip.at<cv::Vec3b>(0, 1), cv::Vec3b(1, 0, 1));
  EXPECT_EQ(strip.at<cv::Vec3b>(0, 2), cv::Vec3b(1, 1, 1));

  struct Refused {
    cv::Mat image;
    const char* what;
  } refused[] = {{cv::Mat(55, 84, CV_8UC3, cv::Scalar(3)), "55 rows"},
                 {cv::Mat(56, 83, CV_8UC3, cv::Scalar(3)), "83 columns"},
                 {cv::Mat(60, 90, CV_8UC1, cv::Scalar(3)), "grey"}};
  for (Refused& r : refused) {
    // A deep copy, so that the comparison below can show that a refused image was not partly drawn
    // on.
    const cv::Mat before = r.image.clone();
    EXPECT_EQ(detector.OverlayPicture(&r.image, &picture), -1) << r.what;
    EXPECT_EQ(cv::norm(r.image, before, cv::NORM_INF), 0) << r.what;
  }
  cv::Mat untouched(10, 10, CV_8UC3, cv::Scalar(3, 3, 3));
  const cv::Mat empty;
  // An empty picture means nothing to draw and counts as success, whereas a missing image is an
  // error.
  EXPECT_EQ(detector.OverlayPicture(&untouched, &empty), 0);
  EXPECT_EQ(untouched.at<cv::Vec3b>(9, 9), cv::Vec3b(3, 3, 3));
  EXPECT_EQ(detector.OverlayPicture(nullptr, &picture), -1);
}

TEST(MaskLoad, ModelFolderFailuresAndRepeatedLoads) {
  TempModelFolder empty;
  FaceMaskSSD missing;
  EXPECT_NE(missing.LoadModel(empty.Path().c_str()), 0);
  EXPECT_EQ(missing.LoadError(), empty.File("face_mask_detection.onnx") +
                                     ": file not found (nor face_mask_detection.prototxt + "
                                     "face_mask_detection.caffemodel)");

  Rows rows;
  TempModelFolder partial;
  // The last argument makes the model lack the level 2 outputs. The load must then fail as a whole
  // and name the missing output.
  ASSERT_TRUE(WriteConstantMask(partial.Path(), rows.loc, rows.cls, 2));
  FaceMaskSSD noLevel2;
  EXPECT_NE(noLevel2.LoadModel(partial.Path().c_str()), 0);
  EXPECT_EQ(noLevel2.LoadError(),
            partial.File("face_mask_detection.onnx") + ": the model has no output named 'cls_2_activation'");
  EXPECT_FALSE(noLevel2.IsLoaded());

  DesignedMask designed(rows);
  cv::Mat first, second;
  ASSERT_EQ(designed.detector.GetMaskPicture(&first), 0);
  EXPECT_EQ(first.size(), cv::Size(84, 56));
  // Blackens the caller's copy; the second request must still return the original picture, so the
  // detector may not hand out its own pixels.
  first.setTo(cv::Scalar(0, 0, 0));
  designed.detector.GetMaskPicture(&second);
  EXPECT_EQ(cv::norm(second, FaceMaskSSD::DrawMaskPicture(), cv::NORM_INF), 0);

  testing::internal::CaptureStdout();
  // A loaded detector returns success before looking at the folder, so even a null path is
  // accepted and the first model stays in use.
  EXPECT_EQ(designed.detector.LoadModel(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FaceMaskSSD::LoadModel: Already loaded before!");
}

// Runs the whole chain: resize, network, decode, suppression and mapping. The model's outputs are
// constant, so the photo's content does not matter and its size alone shapes the result.
TEST(MaskDetect, DesignedOutputsThroughTheNetwork) {
  // Level 2, cell (4, 4): centre (0.5, 0.5); anchor 0 is 0.16 wide, anchor 1 0.22.
  const int small = Prior(2, 4, 4, 0);
  const int large = Prior(2, 4, 4, 1);
  const int far = Prior(0, 2, 2, 0);
  struct Case {
    const char* what;
    // The prior number travels as a float, which is exact for values this small, and is turned
    // back into an int before use.
    std::vector<std::array<float, 3>> priors;  // prior, masked score, unmasked score
    int result;
  } cases[] = {
      {"one masked face", {{float(small), 0.9f, 0.1f}}, 1},
      {"one bare face", {{float(small), 0.1f, 0.9f}}, 0},
      {"masked candidate outranked by a larger bare one", {{float(small), 0.7f, 0.1f}, {float(large), 0.1f, 0.9f}}, 0},
      {"two masked faces far apart", {{float(small), 0.9f, 0.1f}, {float(far), 0.95f, 0.1f}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rows rows;
    for (const auto& p : c.priors) rows.Set(int(p[0]), p[1], p[2]);
    DesignedMask designed(rows);
    std::vector<FaceInfo> masks(4);
    const cv::Mat photo(520, 520, CV_8UC3, cv::Scalar(40, 50, 60));
    // The third argument does not influence the result. Repeating the call on the same list also
    // shows that earlier results are replaced.
    for (int reserved : {2, 0, -5}) EXPECT_EQ(designed.detector.GetMasks(photo, &masks, reserved), c.result);
    ASSERT_EQ(masks.size(), size_t(c.result));
    EXPECT_EQ(designed.detector.ScaleX(), 2.0f);
    if (c.result >= 1) {
      // (0.5 - 0.08) * 260 * 2 = 218.4; 0.16 * 260 * 2 = 83.2; larger key first.
      EXPECT_EQ(cv::Vec4f(masks[0].x, masks[0].y, masks[0].width, masks[0].height), cv::Vec4f(218, 218, 83, 83));
      EXPECT_EQ(masks[0].masked, 1);
      // In the case with two faces the far one scores 0.95 but is just 0.04 wide, so its key is
      // smaller and the 0.9 face still comes first.
      EXPECT_EQ(masks[0].score, 0.9f);
      EXPECT_TRUE(masks[0].keyPoints.empty());
    }
  }

  Rows rows;
  rows.Set(small, 0.9f, 0.1f);
  DesignedMask designed(rows);
  std::vector<FaceInfo> masks(3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(designed.detector.GetMasks(cv::Mat(), &masks, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FaceMaskSSD::GetMasks: Data for mask detection is empty!");
  testing::internal::CaptureStdout();
  EXPECT_EQ(designed.detector.GetMasks(cv::Mat(30, 30, CV_8UC4), &masks, 2), -1);
  // Ends the capture without comparing the text; what matters for a four-channel picture is the -1
  // and the untouched list.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(masks.size(), 3u);
  EXPECT_EQ(designed.detector.GetMasks(cv::Mat(30, 30, CV_8UC3), nullptr, 2), -1);
}

// Loads a fresh detector for each test. A skip or a failed ASSERT in SetUp keeps the test body
// from running, so the bodies may rely on a readable photo and a loaded model.
class RealMaskModel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RealMaskPresent()) GTEST_SKIP() << "real mask model not found in " << RealMaskFolder() << "; skipped";
    ASSERT_FALSE(Photo().empty()) << "test photo missing";
    ASSERT_EQ(detector.LoadModel(RealMaskFolder().c_str()), 0) << detector.LoadError();
  }
  FaceMaskSSD detector;
};

TEST_F(RealMaskModel, FindsTheBareFaceAndTheMaskedOne) {
  std::vector<FaceInfo> masks;
  // A result of 0 means no masked face, not that no face was found; the next test looks at the
  // stages before that filter.
  EXPECT_EQ(detector.GetMasks(Photo(), &masks, 2), 0);
  EXPECT_EQ(detector.GetMasks(FittedCrop(Photo()), &masks, 2), 0);
  EXPECT_EQ(detector.GetMasks(FittedCrop(MaskedPhoto()), &masks, 2), 1);
  ASSERT_EQ(detector.GetMasks(MaskedPhoto(), &masks, 2), 1);
  // The box lies on the face: its centre between the eyes and the chin.
  const FaceInfo& face = masks[0];
  EXPECT_GT(face.score, 0.9f);
  const float cx = face.x + face.width / 2, cy = face.y + face.height / 2;
  EXPECT_GT(cx, 100);
  EXPECT_LT(cx, 150);
  EXPECT_GT(cy, 90);
  EXPECT_LT(cy, 150);
  EXPECT_GT(face.width, 60);
  EXPECT_LT(face.width, 140);
}

// Asks the network for its own joined outputs as well and compares them with ConcatOutputs, then
// runs decode and suppression by hand to see the bare face that GetMasks filters out.
TEST_F(RealMaskModel, BareFaceIsFoundAsUnmaskedAndTheJoinMatchesTheNetworksOwn) {
  orvo::face::ModelSpec spec = FaceMaskSSD::Spec();
  // Appended after the regular ten outputs, so they arrive at indices 10 and 11 and leave the
  // positions ConcatOutputs reads unchanged.
  spec.outputs.push_back({"loc_branch_concat", {}, 23888});
  spec.outputs.push_back({"cls_branch_concat", {}, 11944});
  orvo::face::DnnNet net;
  ASSERT_EQ(net.Load(RealMaskFolder().c_str(), spec), 0) << net.Error();
  cv::Mat resized;
  cv::resize(Photo(), resized, cv::Size(260, 260), 0, 0, cv::INTER_LINEAR);
  const float mean[3] = {0, 0, 0};
  const float norm[3] = {1.0f / 255, 1.0f / 255, 1.0f / 255};
  std::vector<cv::Mat> outputs;
  ASSERT_EQ(net.Run(orvo::face::MakeInputBlob(resized, mean, norm), outputs), 0) << net.Error();

  int total = 0;
  std::vector<MaskOutputBlob> records;
  const cv::Mat loc = FaceMaskSSD::ConcatOutputs(outputs, records, total, 0);
  const cv::Mat cls = FaceMaskSSD::ConcatOutputs(outputs, records, total, 1);
  // Joining merely copies values, so the difference must be exactly 0, with no tolerance.
  EXPECT_EQ(cv::norm(loc, outputs[10].reshape(1, 1), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(cls, outputs[11].reshape(1, 1), cv::NORM_INF), 0);

  // Needs no model, because decoding uses just the prior tables and the rows passed in.
  FaceMaskSSD steps;
  std::vector<FaceInfo> candidates, retained;
  // The joined outputs are single rows; reshaping gives one row per prior, 5972 x 4 and 5972 x 2,
  // without copying.
  ASSERT_EQ(steps.DecodeCandidates(loc.reshape(1, 5972), cls.reshape(1, 5972), 260, 260, candidates), 0);
  ASSERT_EQ(FaceMaskSSD::SortAndNms(candidates, &retained, 0.4f), 0);
  ASSERT_FALSE(retained.empty());
  EXPECT_EQ(retained[0].masked, 0);
  EXPECT_GT(retained[0].score, 0.9f);
  // These boxes were never mapped back, so the limits are in pixels of the 260 x 260 input rather
  // than of the photo.
  const float cx = retained[0].x + retained[0].width / 2;
  EXPECT_GT(cx, 100);
  EXPECT_LT(cx, 150);
}
