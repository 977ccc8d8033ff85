// The SCRFD face detector: anchors, the per-stride decode, the suppression,
// the map back onto the photo, and whole detections through OpenCV with
// designed models (constant outputs, and the "marker" model that finds a face
// where a test paints one).
#include "face/modules/ScrfdFaceMoudle.h"

#include "face/api/Locks.h"
#include "tests/face/support/DesignedModels.h"

#include <gtest/gtest.h>

#include <thread>

using orvo::face::testing::DetectorFault;
using orvo::face::testing::DetectorMaps;
using orvo::face::testing::TempModelFolder;
using orvo::face::testing::TemplatePointFactors;
using orvo::face::testing::WriteConstantDetector;
using orvo::face::testing::WriteMarkerDetector;

namespace {

cv::Mat Map4(int channels, int side, const std::vector<float>& values) {
  cv::Mat m(4, std::vector<int>{1, channels, side, side}.data(), CV_32F, cv::Scalar(0));
  std::copy(values.begin(), values.end(), m.ptr<float>());
  return m;
}

FaceProposal Box(float score, float x0, float y0, float x1, float y1) {
  FaceProposal p;
  p.score = score;
  p.x0 = x0;
  p.y0 = y0;
  p.x1 = x1;
  p.y1 = y1;
  return p;
}

// Paints a marker (G = 255 makes the face, R sets its size) on the canvas
// pixel (8 * col, 8 * row), as a block of `block` pixels scaled by `scale`.
void PaintMarker(cv::Mat& image, int row, int col, uchar r, uchar g, int scale = 1, int block = 1) {
  const cv::Rect area(8 * col * scale, 8 * row * scale, block, block);
  image(area & cv::Rect(0, 0, image.cols, image.rows)).setTo(cv::Scalar(r, g, 0));
}

bool DetectMutexFree() {
  if (!g_detectMutex.try_lock()) return false;
  g_detectMutex.unlock();
  return true;
}

// A detector loaded with the marker model from its own folder.
struct MarkerDetector {
  TempModelFolder folder;
  ScrfdFaceMoudle detector;
  MarkerDetector() {
    EXPECT_TRUE(WriteMarkerDetector(folder.Path()));
    EXPECT_EQ(detector.LoadModel(folder.Path().c_str()), 0) << detector.LoadError();
  }
};

}  // namespace

TEST(ScrfdAnchors, TablesPerStride) {
  std::vector<cv::Mat> tables;
  for (int base : {16, 64, 256}) ScrfdFaceMoudle::GenerateAnchors(base, {1.0f}, {1.0f, 2.0f}, tables);
  const float expected[3][2] = {{8, 16}, {32, 64}, {128, 256}};
  ASSERT_EQ(tables.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(tables[k].rows, 2);
    for (int q = 0; q < 2; ++q) {
      const float h = expected[k][q];
      EXPECT_EQ(cv::Vec4f(tables[k].ptr<float>(q)), cv::Vec4f(-h, -h, h, h)) << "stride " << k << " anchor " << q;
    }
  }
}

TEST(ScrfdDecode, DistancesAndPointsBecomeCanvasBoxesInStrideUnits) {
  std::vector<cv::Mat> anchors;
  ScrfdFaceMoudle::GenerateAnchors(16, {1.0f}, {1.0f, 2.0f}, anchors);
  ScrfdFaceMoudle::GenerateAnchors(256, {1.0f}, {1.0f, 2.0f}, anchors);
  DetectorMaps maps = DetectorMaps::Empty();
  // Stride 8, row 2, column 3, anchor 0: centre (24, 16).
  maps.SetAnchor(0, 2, 3, 0, 0.9f, {1, 2, 3, 4}, {0.5f, -0.5f, 1, 1, 0, 0, -1, 2, 0.25f, 0.75f});
  // Same cell, anchor 1, exactly at the threshold: kept.
  maps.SetAnchor(0, 2, 3, 1, 0.4f, {0, 0, 0, 0}, {});
  // Just below the threshold: not a candidate.
  maps.SetAnchor(0, 0, 0, 0, 0.39999998f, {1, 1, 1, 1}, {});
  // Stride 32, row 1, column 2, anchor 1: centre (64, 32).
  maps.SetAnchor(2, 1, 2, 1, 0.7f, {0.5f, 0.25f, 0.5f, 0.75f}, {});

  std::vector<FaceProposal> proposals;
  ASSERT_EQ(ScrfdFaceMoudle::DecodeStride(Map4(2, 60, maps.score[0]), Map4(8, 60, maps.bbox[0]),
                                          Map4(20, 60, maps.kps[0]), 8, anchors[0], 0.4f, proposals),
            0);
  ASSERT_EQ(ScrfdFaceMoudle::DecodeStride(Map4(2, 15, maps.score[2]), Map4(8, 15, maps.bbox[2]),
                                          Map4(20, 15, maps.kps[2]), 32, anchors[1], 0.4f, proposals),
            0);
  ASSERT_EQ(proposals.size(), 3u);

  struct Row {
    float score, x0, y0, x1, y1;
  } rows[] = {
      {0.9f, 24 - 8, 16 - 16, 24 + 24 + 1, 16 + 32 + 1},
      {0.4f, 24, 16, 25, 17},
      {0.7f, 64 - 16, 32 - 8, 64 + 16 + 1, 32 + 24 + 1},
  };
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(proposals[n].score, rows[n].score);
    EXPECT_EQ(proposals[n].x0, rows[n].x0);
    EXPECT_EQ(proposals[n].y0, rows[n].y0);
    EXPECT_EQ(proposals[n].x1, rows[n].x1);
    EXPECT_EQ(proposals[n].y1, rows[n].y1);
  }
  const float px[5] = {28, 32, 24, 16, 26};
  const float py[5] = {12, 24, 16, 32, 22};
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(proposals[0].pointX[p], px[p]) << p;
    EXPECT_EQ(proposals[0].pointY[p], py[p]) << p;
  }
}

TEST(ScrfdDecode, MapsOfDifferentGridsAreRefused) {
  std::vector<cv::Mat> anchors;
  ScrfdFaceMoudle::GenerateAnchors(16, {1.0f}, {1.0f, 2.0f}, anchors);
  std::vector<FaceProposal> proposals;
  const cv::Mat score = Map4(2, 60, std::vector<float>(2 * 3600, 1.0f));
  const cv::Mat box = Map4(8, 60, {});
  EXPECT_EQ(ScrfdFaceMoudle::DecodeStride(score, box, Map4(20, 30, {}), 8, anchors[0], 0.4f, proposals), -1);
  EXPECT_EQ(ScrfdFaceMoudle::DecodeStride(score, Map4(4, 60, {}), Map4(20, 60, {}), 8, anchors[0], 0.4f, proposals),
            -1);
  EXPECT_TRUE(proposals.empty());
}

TEST(ScrfdNms, SuppressesOnlyAboveTheThresholdAndKeepsEqualScoresInOrder) {
  // Boxes as (x0, y0, x1, y1); extents carry +1. a and b: 14 x 10 each with an
  // overlap of 8 x 10 -> 80 / (140 + 140 - 80) = 0.4 exactly: both kept.
  // c overlaps a by 9 x 10 -> 90 / 190 > 0.4: suppressed.
  std::vector<FaceProposal> proposals = {
      Box(0.5f, 6, 0, 19, 9),     // b
      Box(0.9f, 0, 0, 13, 9),     // a
      Box(0.8f, 5, 0, 18, 9),     // c
      Box(0.95f, 50, 50, 48, 60), // empty box: never picked
      Box(0.5f, 100, 0, 113, 9),  // same score as b, later: keeps its place after b
  };
  std::vector<FaceProposal> picked;
  ScrfdFaceMoudle::NmsSortedBoxes(proposals, 0.4f, picked);
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0].x0, 0);
  EXPECT_EQ(picked[1].x0, 6);
  EXPECT_EQ(picked[2].x0, 100);
  // The list itself is left sorted by score.
  EXPECT_EQ(proposals[0].score, 0.95f);
  EXPECT_EQ(proposals[4].x0, 100);
}

TEST(ScrfdFaceList, MapsBackClampsOrdersAndCuts) {
  // Canvas boxes of an image shrunk by 2 (a 800 x 600 photo).
  FaceProposal small = Box(0.9f, 10, 20, 30, 40);
  FaceProposal large = Box(0.6f, 100, 100, 200, 200);
  FaceProposal edge = Box(0.8f, -5, 250, 420, 330);  // beyond left and right edges
  for (int p = 0; p < 5; ++p) {
    small.pointX[p] = 20;
    small.pointY[p] = 30;
    edge.pointX[p] = 500;  // beyond the right edge
    edge.pointY[p] = -1;
  }
  std::vector<FaceInfo> faces(7);
  ASSERT_EQ(ScrfdFaceMoudle::BuildFaceList({small, large, edge}, 2.0f, 800, 600, -1, faces), 3);
  // Keys: edge 799 * 99 * 0.8 > large 200 * 200 * 0.6 > small 40 * 40 * 0.9:
  // the larger face comes first even with the lower score.
  EXPECT_EQ(faces[0].x, 0);
  EXPECT_EQ(faces[0].width, 799);
  EXPECT_EQ(faces[0].y, 500);
  EXPECT_EQ(faces[0].height, 99);
  EXPECT_EQ(faces[0].keyPoints[0], cv::Point2f(799, 0));
  EXPECT_EQ(faces[1].x, 200);
  EXPECT_EQ(faces[1].width, 200);
  EXPECT_EQ(faces[1].score, 0.6f);
  EXPECT_EQ(faces[2].x, 20);
  EXPECT_EQ(faces[2].y, 40);
  EXPECT_EQ(faces[2].width, 40);
  EXPECT_EQ(faces[2].height, 40);
  EXPECT_EQ(faces[2].score, 0.9f);
  EXPECT_EQ(faces[2].keyPoints.size(), 5u);
  EXPECT_EQ(faces[2].keyPoints[4], cv::Point2f(40, 60));
  EXPECT_TRUE(faces[2].landmarks.empty());
  EXPECT_EQ(faces[2].masked, 0);

  EXPECT_EQ(ScrfdFaceMoudle::BuildFaceList({small, large, edge}, 2.0f, 800, 600, 1, faces), 1);
  EXPECT_EQ(faces[0].y, 500);
  EXPECT_EQ(ScrfdFaceMoudle::BuildFaceList({small, large, edge}, 2.0f, 800, 600, 0, faces), 0);
  EXPECT_TRUE(faces.empty());
}

TEST(ScrfdCanvas, ShrinksOnlyWhatDoesNotFit) {
  struct Case {
    int cols, rows;
    bool ok;
    float scale;
    int width, height;
  } cases[] = {
      {480, 480, true, 1.0f, 480, 480},        {300, 200, true, 1.0f, 300, 200},
      {640, 480, true, 1.3333334f, 480, 360},  {1920, 1080, true, 4.0f, 480, 270},
      {481, 100, true, 1.0020833f, 480, 99},   {1, 1000, false, 2.0833333f, 0, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    float scale = 0;
    cv::Size size;
    EXPECT_EQ(ScrfdFaceMoudle::CanvasScale(c.cols, c.rows, &scale, &size), c.ok);
    EXPECT_FLOAT_EQ(scale, c.scale);
    EXPECT_EQ(size, cv::Size(c.width, c.height));
  }
}

TEST(ScrfdLoad, MissingOrMisshapenModelsFailWithTheReason) {
  TempModelFolder folder;
  const std::string file = folder.File("face_detector.onnx");
  struct Case {
    const char* what;
    DetectorFault fault;
    std::string reason;
  } cases[] = {
      {"missing", {}, file + ": file not found"},
      {"renamed", {"bbox_16", ""}, file + ": the model has no output named 'bbox_16'"},
      {"misshapen", {"", "score_32"}, file + ": output 'score_32' has shape [1,3,15,15], expected [1,2,15,15]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) != "missing") {
      ASSERT_TRUE(WriteConstantDetector(folder.Path(), DetectorMaps::Empty(), c.fault));
    }
    ScrfdFaceMoudle detector;
    EXPECT_NE(detector.LoadModel(folder.Path().c_str()), 0);
    EXPECT_FALSE(detector.IsLoaded());
    EXPECT_EQ(detector.LoadError(), c.reason);
    std::vector<FaceInfo> faces(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(detector.DetectFaces(cv::Mat(480, 480, CV_8UC3, cv::Scalar(0)), &faces, 0.4f, -1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ScrfdFaceMoudle::DetectFaces: Not init yet!");
    EXPECT_EQ(faces.size(), 1u);
  }
}

TEST(ScrfdLoad, SecondLoadKeepsTheNetwork) {
  MarkerDetector m;
  testing::internal::CaptureStdout();
  EXPECT_EQ(m.detector.LoadModel("/nonexistent"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Already loaded before!");
  EXPECT_TRUE(m.detector.IsLoaded());
}

TEST(ScrfdDetect, ConstantModelFaceComesBackInPhotoPixels) {
  TempModelFolder folder;
  DetectorMaps maps = DetectorMaps::Empty();
  // Stride 16, row 5, column 10, anchor 0: centre (160, 80), box 2 x 3 strides each way.
  maps.SetAnchor(1, 5, 10, 0, 0.75f, {2, 3, 2, 3}, {-1, -1, 1, -1, 0, 0, -1, 1, 1, 1});
  ASSERT_TRUE(WriteConstantDetector(folder.Path(), maps));
  ScrfdFaceMoudle detector;
  ASSERT_EQ(detector.LoadModel(folder.Path().c_str()), 0) << detector.LoadError();

  std::vector<FaceInfo> faces;
  // Not shrunk: canvas pixels are photo pixels.
  ASSERT_EQ(detector.DetectFaces(cv::Mat(200, 300, CV_8UC3, cv::Scalar(9, 9, 9)), &faces, 0.4f, 2), 1);
  EXPECT_EQ(detector.ScaleX(), 1.0f);
  EXPECT_EQ(faces[0].x, 128);
  EXPECT_EQ(faces[0].y, 32);
  EXPECT_EQ(faces[0].width, 193 - 128);
  EXPECT_EQ(faces[0].height, 129 - 32);
  EXPECT_EQ(faces[0].score, 0.75f);
  EXPECT_EQ(faces[0].keyPoints[0], cv::Point2f(144, 64));
  EXPECT_EQ(faces[0].keyPoints[4], cv::Point2f(176, 96));

  // Shrunk by 2: everything doubles.
  ASSERT_EQ(detector.DetectFaces(cv::Mat(800, 960, CV_8UC3, cv::Scalar(9, 9, 9)), &faces, 0.4f, 2), 1);
  EXPECT_EQ(detector.ScaleX(), 2.0f);
  EXPECT_EQ(faces[0].x, 256);
  EXPECT_EQ(faces[0].width, 386 - 256);
  EXPECT_EQ(faces[0].keyPoints[4], cv::Point2f(352, 192));

  // A threshold above the probability finds nothing and empties the list.
  EXPECT_EQ(detector.DetectFaces(cv::Mat(200, 300, CV_8UC3), &faces, 0.8f, 2), 0);
  EXPECT_TRUE(faces.empty());
}

TEST(ScrfdDetect, MarkerModelFindsPaintedFacesLargestFirst) {
  MarkerDetector m;
  std::vector<FaceInfo> faces(3);
  // The engine's warm-up image of (1, 0, 0) pixels holds no face.
  const cv::Mat warmUp = cv::Mat::ones(480, 480, CV_8UC3);
  EXPECT_EQ(m.detector.DetectFaces(warmUp, &faces, 0.4f, 2), 0);
  EXPECT_TRUE(faces.empty());

  // A large face (R = 255: 15.96875 strides) with the lower score (G = 200)
  // and a small one (R = 128: 8.03125 strides) with the higher score.
  cv::Mat photo(480, 480, CV_8UC3, cv::Scalar(0, 0, 0));
  PaintMarker(photo, 20, 20, 255, 200);
  PaintMarker(photo, 50, 50, 128, 255);
  const cv::Mat before = photo.clone();
  ASSERT_EQ(m.detector.DetectFaces(photo, &faces, 0.4f, -1), 2);
  EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0) << "the caller's pixels were written";
  EXPECT_EQ(faces[0].score, 0.56640625f);
  EXPECT_EQ(faces[0].x, 160 - 127.75f);
  EXPECT_EQ(faces[0].width, 2 * 127.75f + 1);
  EXPECT_EQ(faces[1].score, 0.99609375f);
  EXPECT_EQ(faces[1].x, 400 - 64.25f);
  EXPECT_EQ(faces[1].width, 2 * 64.25f + 1);
  // Key points at the reference's proportions of the box.
  const auto factors = TemplatePointFactors();
  for (int p = 0; p < 5; ++p) {
    EXPECT_NEAR(faces[0].keyPoints[p].x, 160 + factors[2 * p] * 127.75f, 1e-3) << p;
    EXPECT_NEAR(faces[0].keyPoints[p].y, 160 + factors[2 * p + 1] * 127.75f, 1e-3) << p;
  }

  EXPECT_EQ(m.detector.DetectFaces(photo, &faces, 0.4f, 1), 1);
  EXPECT_EQ(faces[0].score, 0.56640625f);
  EXPECT_EQ(m.detector.DetectFaces(photo, &faces, 0.4f, 0), 0);
  EXPECT_TRUE(faces.empty());
}

TEST(ScrfdDetect, ShrunkPhotoAndClampedBoxes) {
  MarkerDetector m;
  std::vector<FaceInfo> faces;
  // 960 x 720 shrinks by 2; the marker is a block that survives the resize.
  cv::Mat large(720, 960, CV_8UC3, cv::Scalar(0, 0, 0));
  PaintMarker(large, 20, 30, 255, 255, 2, 16);
  ASSERT_EQ(m.detector.DetectFaces(large, &faces, 0.4f, -1), 1);
  EXPECT_EQ(m.detector.ScaleX(), 2.0f);
  EXPECT_EQ(faces[0].x, 2 * (240 - 127.75f));
  EXPECT_EQ(faces[0].y, 2 * (160 - 127.75f));
  EXPECT_EQ(faces[0].width, 2 * (2 * 127.75f + 1));

  // A face reaching past the right and bottom edges of a 300 x 200 photo.
  cv::Mat small(200, 300, CV_8UC3, cv::Scalar(0, 0, 0));
  PaintMarker(small, 20, 35, 255, 255);
  ASSERT_EQ(m.detector.DetectFaces(small, &faces, 0.4f, -1), 1);
  EXPECT_EQ(faces[0].x, 280 - 127.75f);
  EXPECT_EQ(faces[0].x + faces[0].width, 299);
  EXPECT_EQ(faces[0].y + faces[0].height, 199);
  for (const cv::Point2f& p : faces[0].keyPoints) {
    EXPECT_LE(p.x, 299);
    EXPECT_LE(p.y, 199);
  }
}

TEST(ScrfdDetect, RefusedImagesLeaveTheListAndTheLock) {
  MarkerDetector m;
  std::vector<FaceInfo> faces(2);
  struct Case {
    const char* what;
    cv::Mat image;
    std::string message;
  } cases[] = {
      {"empty", cv::Mat(), "ScrfdFaceMoudle::DetectFaces: Not init yet!"},
      {"1 x 1000", cv::Mat(1000, 1, CV_8UC3, cv::Scalar(0)),
       "ScrfdFaceMoudle::DetectFaces: Image of 1 x 1000 cannot be shrunk to fit 480 x 480"},
      {"grey", cv::Mat(100, 100, CV_8UC1, cv::Scalar(0)), "ScrfdFaceMoudle::DetectFaces: Bad parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.detector.DetectFaces(c.image, &faces, 0.4f, -1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, c.message.size()), c.message);
    EXPECT_EQ(faces.size(), 2u);
    EXPECT_TRUE(DetectMutexFree());
  }
  EXPECT_EQ(m.detector.DetectFaces(cv::Mat(10, 10, CV_8UC3, cv::Scalar(0)), nullptr, 0.4f, -1), -1);
}

TEST(ScrfdDetect, ConcurrentDetectionsAreSerialised) {
  MarkerDetector m;
  cv::Mat photo(480, 480, CV_8UC3, cv::Scalar(0, 0, 0));
  PaintMarker(photo, 30, 30, 255, 255);
  std::vector<std::thread> threads;
  std::vector<int> found(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<FaceInfo> faces;
      for (int n = 0; n < 3; ++n) found[t] += m.detector.DetectFaces(photo, &faces, 0.4f, -1);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(found, std::vector<int>(4, 3));
}
