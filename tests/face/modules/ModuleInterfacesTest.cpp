// The modules as the engine holds them: created by their own class, loaded,
// used and deleted through their abstract interfaces, also after a failed
// load (sanitizer builds show anything left behind).
#include "face/modules/FaceAlign.h"
#include "face/modules/FaceMaskSSD.h"
#include "face/modules/InsightFaceImpl.h"
#include "face/modules/ScrfdFaceMoudle.h"

#include "tests/face/support/DesignedModels.h"

#include <gtest/gtest.h>

#include <memory>

using namespace orvo::face::testing;

TEST(FaceRecord, DefaultAndDeepCopy) {
  const FaceInfo empty;
  EXPECT_EQ(cv::Vec4f(empty.x, empty.y, empty.width, empty.height), cv::Vec4f(0, 0, 0, 0));
  EXPECT_EQ(empty.score, 0.0f);
  EXPECT_EQ(empty.masked, 0);
  EXPECT_TRUE(empty.keyPoints.empty());
  EXPECT_TRUE(empty.landmarks.empty());

  FaceInfo source;
  source.keyPoints.assign(5, cv::Point2f(1, 2));
  source.landmarks.assign(106, cv::Point2f(3, 4));
  // Changing an element and shortening a list in the copy must both leave the source alone, which
  // holds as long as the lists are owned by value and not shared.
  FaceInfo copy = source;
  copy.keyPoints[0] = cv::Point2f(9, 9);
  copy.landmarks.pop_back();
  EXPECT_EQ(source.keyPoints[0], cv::Point2f(1, 2));
  EXPECT_EQ(source.landmarks.size(), 106u);
}

TEST(ModuleInterfaces, LoadUseAndDeleteThroughTheInterfaces) {
  TempModelFolder good;
  ASSERT_TRUE(WriteMarkerDetector(good.Path()));
  ASSERT_TRUE(WriteConstantRecognizer(good.Path(), std::vector<float>(128, 0.5f)));
  // The sizes follow from the 5972 priors that WriteConstantMask spreads over its five levels: 4 *
  // 5972 = 23888 location values and 2 * 5972 = 11944 scores.
  ASSERT_TRUE(WriteConstantMask(good.Path(), std::vector<float>(23888, 0.0f), std::vector<float>(11944, 0.0f)));

  // The pointers have the interface type, so deleting the modules relies on virtual destructors in
  // the interfaces.
  std::unique_ptr<DetectFaceModule> detector = std::make_unique<ScrfdFaceMoudle>();
  std::unique_ptr<DetectMaskModule> mask = std::make_unique<FaceMaskSSD>();
  std::unique_ptr<RecognizeFaceModule> recognizer = std::make_unique<InsightFaceImpl>();
  ASSERT_EQ(detector->LoadModel(good.Path().c_str()), 0) << detector->LoadError();
  ASSERT_EQ(mask->LoadModel(good.Path().c_str()), 0) << mask->LoadError();
  ASSERT_EQ(recognizer->LoadModel(good.Path().c_str()), 0) << recognizer->LoadError();
  EXPECT_TRUE(detector->LoadError().empty());

  const cv::Mat photo(300, 300, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<FaceInfo> found;
  // A black photo holds no marker, so its scores stay below the 0.4 threshold and 0 here means no
  // faces. GetMasks is therefore called with an empty list, which it must accept as a success.
  EXPECT_EQ(detector->DetectFaces(photo, &found, 0.4f, 2), 0);
  EXPECT_EQ(mask->GetMasks(photo, &found, 2), 0);
  float feature[128];
  EXPECT_EQ(recognizer->GetFaceFeature(cv::Mat(112, 112, CV_8UC3, cv::Scalar(1, 1, 1)), feature), 0);
  EXPECT_EQ(feature[127], 0.5f);
  // The loaded modules are deleted here, before the failing ones are created, so the two halves of
  // the test do not overlap.
  detector.reset();
  mask.reset();
  recognizer.reset();

  // A folder without models: each load fails with its file named, and the
  // module is deleted as the engine does after a failed start.
  TempModelFolder none;
  // These are deleted at the end of the test without a successful load, which must work just as
  // well. The folder is declared before them and so outlives them.
  const std::unique_ptr<DetectFaceModule> failedDetector = std::make_unique<ScrfdFaceMoudle>();
  const std::unique_ptr<DetectMaskModule> failedMask = std::make_unique<FaceMaskSSD>();
  const std::unique_ptr<RecognizeFaceModule> failedRecognizer = std::make_unique<InsightFaceImpl>();
  FaceAlign align;
  EXPECT_NE(failedDetector->LoadModel(none.Path().c_str()), 0);
  EXPECT_NE(failedMask->LoadModel(none.Path().c_str()), 0);
  EXPECT_NE(failedRecognizer->LoadModel(none.Path().c_str()), 0);
  EXPECT_NE(align.LoadModel(none.Path().c_str()), 0);
  EXPECT_EQ(failedDetector->LoadError(), none.File("face_detector.onnx") + ": file not found");
  // Here the message only has to contain the file's path, whereas the other modules' messages are
  // compared whole.
  EXPECT_NE(failedMask->LoadError().find(none.File("face_mask_detection.onnx")), std::string::npos);
  EXPECT_EQ(failedRecognizer->LoadError(), none.File("face_recognizer.onnx") + ": file not found");
  EXPECT_EQ(align.LoadError(), none.File("face_landmarks.onnx") + ": file not found");
}
