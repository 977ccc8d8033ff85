// The network adapter: loading, the probe that proves every output's size,
// runs, and the input blob the modules build.
#include "face/dnn/DnnNet.h"

#include "tests/face/support/DesignedModels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using orvo::face::DnnNet;
using orvo::face::MakeInputBlob;
using orvo::face::ModelSpec;
using orvo::face::testing::TempModelFolder;
using orvo::face::testing::WritePixelProbe;

namespace {

// Describes the small model the tests write: a 1 x 3 x 4 x 4 input and one output of three values.
// An output is declared either by its exact shape, as here with a count of 0, or by an empty shape
// and a number of values.
ModelSpec ProbeSpec() {
  ModelSpec spec;
  spec.baseName = "probe";
  spec.inputShape = {1, 3, 4, 4};
  spec.outputs.push_back({"probe", {1, 3}, 0});
  return spec;
}

void WriteText(const std::string& path, const std::string& text) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a test loads it.
  std::ofstream(path, std::ios::binary) << text;
}

// A 4 x 4 RGB image whose pixel (0, 0) is (r, g, b).
cv::Mat Pixels(uchar r, uchar g, uchar b) {
  // The filler value 9 differs from the values the tests put in pixel (0, 0), so a result taken
  // from a neighbouring pixel would stand out.
  cv::Mat image(4, 4, CV_8UC3, cv::Scalar(9, 9, 9));
  image.at<cv::Vec3b>(0, 0) = cv::Vec3b(r, g, b);
  return image;
}

}  // namespace

TEST(DnnNet, RunsTheFirstInputAndReturnsTheDeclaredOutputs) {
  TempModelFolder folder;
  ASSERT_TRUE(WritePixelProbe(folder.File("probe.onnx")));
  DnnNet net;
  ASSERT_EQ(net.Load(folder.Path().c_str(), ProbeSpec()), 0) << net.Error();
  EXPECT_TRUE(net.IsLoaded());
  EXPECT_EQ(net.File(), folder.File("probe.onnx"));

  const float mean[3] = {127.5f, 127.5f, 127.5f};
  const float norm[3] = {0.0078125f, 0.0078125f, 0.0078125f};
  std::vector<cv::Mat> first;
  ASSERT_EQ(net.Run(MakeInputBlob(Pixels(255, 128, 0), mean, norm), first), 0) << net.Error();
  ASSERT_EQ(first.size(), 1u);
  // Channel order kept, (v - 127.5) * 0.0078125 exactly.
  EXPECT_EQ(first[0].at<float>(0, 0), 0.99609375f);
  // 0.0078125 is 1/128, so these values have exact floats and can be compared with EXPECT_EQ: (255
  // - 127.5) / 128 = 0.99609375, (128 - 127.5) / 128 = 0.00390625 and (0 - 127.5) / 128 =
  // -0.99609375.
  EXPECT_EQ(first[0].at<float>(0, 1), 0.00390625f);
  EXPECT_EQ(first[0].at<float>(0, 2), -0.99609375f);

  // Outputs of one run are not changed by the next.
  std::vector<cv::Mat> second;
  ASSERT_EQ(net.Run(MakeInputBlob(Pixels(0, 0, 255), mean, norm), second), 0);
  EXPECT_EQ(second[0].at<float>(0, 2), 0.99609375f);
  // Copies of a cv::Mat share their pixels. Had Run handed out the network's own buffer, the
  // second run, with red at 0, would have turned this value into -0.99609375.
  EXPECT_EQ(first[0].at<float>(0, 0), 0.99609375f);
}

TEST(DnnNet, MakeInputBlobReadsRowsThroughTheStepAndRefusesOtherTypes) {
  cv::Mat wide(6, 8, CV_8UC3, cv::Scalar(0, 0, 0));
  wide.at<cv::Vec3b>(2, 3) = cv::Vec3b(10, 20, 30);
  // Rect takes x, y, width, height, so the view starts at row 1, column 2, and the pixel set at
  // row 2, column 3 is at row 1, column 1 of it. Rows of the view are still 8 pixels apart in
  // memory; reading them as if packed would miss it.
  const cv::Mat view = wide(cv::Rect(2, 1, 4, 4));  // not continuous
  const float mean[3] = {0, 0, 0};
  const float norm[3] = {1, 1, 1};
  const cv::Mat blob = MakeInputBlob(view, mean, norm);
  ASSERT_EQ(orvo::face::ShapeOf(blob), (std::vector<int>{1, 3, 4, 4}));
  // The blob holds one 4 x 4 plane per channel; ptr(0, c) is the start of plane c and 1 * 4 + 1 is
  // row 1, column 1.
  EXPECT_EQ(blob.ptr<float>(0, 0)[1 * 4 + 1], 10.0f);
  EXPECT_EQ(blob.ptr<float>(0, 1)[1 * 4 + 1], 20.0f);
  EXPECT_EQ(blob.ptr<float>(0, 2)[1 * 4 + 1], 30.0f);
  // A wrong pixel type or an empty image gives an empty blob, which the caller has to check for.
  EXPECT_TRUE(MakeInputBlob(cv::Mat(4, 4, CV_8UC1), mean, norm).empty());
  EXPECT_TRUE(MakeInputBlob(cv::Mat(), mean, norm).empty());
}

TEST(DnnNet, LoadFailuresSayWhichFileAndWhy) {
  TempModelFolder folder;
  ASSERT_TRUE(WritePixelProbe(folder.File("probe.onnx")));
  std::ifstream in(folder.File("probe.onnx"), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Half of a valid model, so the file starts correctly and breaks off later, unlike the garbage
  // file.
  WriteText(folder.File("truncated.onnx"), good.substr(0, good.size() / 2));
  WriteText(folder.File("garbage.onnx"), "this is not a network");
  WriteText(folder.File("lonely.prototxt"), "name: \"lonely\"\n");

  // The specs below start from the working one and change what their case needs, so the expected
  // message has a single cause.
  ModelSpec renamed = ProbeSpec();
  renamed.outputs[0].name = "feature";
  ModelSpec reshaped = ProbeSpec();
  reshaped.outputs[0].shape = {1, 4};
  ModelSpec counted = ProbeSpec();
  // The empty shape switches the check to the number of values: the model gives 1 * 3 = 3 where
  // 212 are asked for.
  counted.outputs[0] = {"probe", {}, 212};
  ModelSpec truncated = ProbeSpec();
  truncated.baseName = "truncated";
  ModelSpec garbage = ProbeSpec();
  garbage.baseName = "garbage";
  ModelSpec missing = ProbeSpec();
  missing.baseName = "absent";
  ModelSpec eitherMissing = missing;
  // Allowing Caffe changes the message too: with neither format present it names the ONNX file and
  // the Caffe pair.
  eitherMissing.caffeAllowed = true;
  ModelSpec lonely = ProbeSpec();
  // Just the description exists for this name, so the error must point at the missing weights
  // file.
  lonely.baseName = "lonely";
  lonely.caffeAllowed = true;

  const std::string dir = folder.Path();
  struct Case {
    const char* folder;
    ModelSpec spec;
    std::string error;
  } cases[] = {
      {nullptr, ProbeSpec(), "no model folder given"},
      {"", ProbeSpec(), "no model folder given"},
      {"models/face", ProbeSpec(), "models/face: the model folder is not an absolute path"},
      {dir.c_str(), missing, dir + "/absent.onnx: file not found"},
      {dir.c_str(), eitherMissing, dir + "/absent.onnx: file not found (nor absent.prototxt + absent.caffemodel)"},
      {dir.c_str(), lonely, dir + "/lonely.caffemodel: file not found"},
      {dir.c_str(), truncated, dir + "/truncated.onnx: cannot be read: "},
      {dir.c_str(), garbage, dir + "/garbage.onnx: cannot be read: "},
      {dir.c_str(), renamed, dir + "/probe.onnx: the model has no output named 'feature'"},
      {dir.c_str(), reshaped, dir + "/probe.onnx: output 'probe' has shape [1,3], expected [1,4]"},
      {dir.c_str(), counted, dir + "/probe.onnx: output 'probe' has shape [1,3], expected 212 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    DnnNet net;
    EXPECT_EQ(net.Load(c.folder, c.spec), -1);
    EXPECT_FALSE(net.IsLoaded());
    // Compared as a prefix, because after "cannot be read: " comes a reason whose wording isn't
    // fixed here.
    EXPECT_EQ(net.Error().substr(0, c.error.size()), c.error);
    std::vector<cv::Mat> outputs;
    // The input has the right shape, so the refusal comes from the net not being loaded. The
    // temporary vector lives until the end of the statement, long enough for cv::Mat to read the
    // sizes.
    EXPECT_EQ(net.Run(cv::Mat(4, std::vector<int>{1, 3, 4, 4}.data(), CV_32F, cv::Scalar(0)), outputs), -1);
  }
}

TEST(DnnNet, TheProbeCatchesWeightsThatFailOnlyWhenRun) {
  // A Caffe description with an empty weights file reads without complaint;
  // the network fails at its first run.
  TempModelFolder folder;
  // A 1 x 1 convolution with two outputs turns 1 x 3 x 4 x 4 into 1 x 2 x 4 x 4, just what the
  // spec below declares. The shapes agree, so the failure comes from the missing weights.
  WriteText(folder.File("tiny.prototxt"),
            "name: \"tiny\"\n"
            "input: \"data\"\n"
            "input_dim: 1\ninput_dim: 3\ninput_dim: 4\ninput_dim: 4\n"
            "layer { name: \"conv\" type: \"Convolution\" bottom: \"data\" top: \"conv\"\n"
            "  convolution_param { num_output: 2 kernel_size: 1 } }\n");
  WriteText(folder.File("tiny.caffemodel"), "");
  ModelSpec spec;
  spec.baseName = "tiny";
  spec.caffeAllowed = true;
  spec.inputShape = {1, 3, 4, 4};
  spec.outputs.push_back({"conv", {1, 2, 4, 4}, 0});
  DnnNet net;
  // Load makes a trial run before it reports success, so the fault shows here and not at the
  // caller's first Run.
  EXPECT_EQ(net.Load(folder.Path().c_str(), spec), -1);
  EXPECT_FALSE(net.IsLoaded());
  EXPECT_NE(net.Error().find(folder.File("tiny.prototxt")), std::string::npos) << net.Error();
}

TEST(DnnNet, RunRefusesAnInputOfAnotherShapeAndAFailedLoadEmptiesTheNet) {
  TempModelFolder folder;
  ASSERT_TRUE(WritePixelProbe(folder.File("probe.onnx")));
  DnnNet net;
  ASSERT_EQ(net.Load(folder.Path().c_str(), ProbeSpec()), 0);
  std::vector<cv::Mat> outputs;
  // Height 5 instead of 4: the shape is compared with the spec, and the error gives both shapes.
  EXPECT_EQ(net.Run(cv::Mat(4, std::vector<int>{1, 3, 5, 4}.data(), CV_32F, cv::Scalar(0)), outputs), -1);
  EXPECT_NE(net.Error().find("input of shape [1,3,5,4], expected [1,3,4,4]"), std::string::npos) << net.Error();
  EXPECT_TRUE(outputs.empty());

  ModelSpec missing = ProbeSpec();
  missing.baseName = "absent";
  // The same net held a working model until now. A failed Load doesn't fall back to it: the net
  // ends up unloaded and without a file name, so callers must load again before Run.
  EXPECT_EQ(net.Load(folder.Path().c_str(), missing), -1);
  EXPECT_FALSE(net.IsLoaded());
  EXPECT_TRUE(net.File().empty());
}
