#pragma once
// The one door through which the face engine runs a neural network: a thin
// adapter over OpenCV's dnn module. It loads a model file from the model
// folder, proves at load time that the network gives every output the engine
// decodes in the size the decoder reads, runs one input and hands the outputs
// back by name. Every OpenCV exception becomes a failure result with a reason;
// nothing is thrown past this class.
//
// The adapter does no pre-processing: callers build the input blob themselves
// (MakeInputBlob) so that the arithmetic is exactly theirs.
//
// Not thread-safe: one object runs one input at a time. Each module serialises
// its own runs (a module lock or the engine lock).
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <string>
#include <vector>

namespace orvo::face {

// What one network output must look like.
struct OutputCheck {
  std::string name;          // output (layer) name in the model
  std::vector<int> shape;    // exact dimensions; empty: any shape
  size_t elements = 0;       // exact element count; 0: the product of `shape`
};

// What a model file must provide.
struct ModelSpec {
  // File name without extension: `<folder>/<baseName>.onnx`, or, when
  // `caffeAllowed` and no ONNX file exists, the pair `<baseName>.prototxt` +
  // `<baseName>.caffemodel`.
  std::string baseName;
  bool caffeAllowed = false;
  std::vector<int> inputShape;         // NCHW shape of the one input
  std::vector<OutputCheck> outputs;    // in the order Run returns them
};

class DnnNet {
 public:
  DnnNet() = default;
  DnnNet(const DnnNet&) = delete;
  DnnNet& operator=(const DnnNet&) = delete;

  // Loads the model `spec` names from `folder` (an absolute path), then runs a
  // probe pass on a zero input of the declared shape and checks every declared
  // output: present, with the declared shape and element count. 0 on success;
  // -1 with Error() saying which file and why (missing, unreadable, not a
  // network, an output absent or of another size). A failed load leaves the
  // object empty, as after Clear().
  int Load(const char* folder, const ModelSpec& spec);

  // Runs `input` (a float blob of the declared input shape; the first input of
  // the model, whatever its name) and fills `outputs` with the declared outputs
  // in declaration order, each checked again. The outputs are copies the
  // caller owns, untouched by later runs. 0, or -1 with Error().
  int Run(const cv::Mat& input, std::vector<cv::Mat>& outputs);

  bool IsLoaded() const { return loaded_; }
  // "<file>: <reason>" of the last failed Load or Run; empty after success.
  const std::string& Error() const { return error_; }
  // "<file>: <reason>" of the last Load when it failed; empty after a
  // successful one (later runs do not change it).
  const std::string& LoadError() const { return loadError_; }
  // The model file that was loaded (the .onnx or the .prototxt).
  const std::string& File() const { return file_; }
  const ModelSpec& Spec() const { return spec_; }

  void Clear();

 private:
  int Fail(const std::string& reason);
  int CheckOutputs(const std::vector<cv::Mat>& outputs);

  cv::dnn::Net net_;
  ModelSpec spec_;
  std::vector<cv::String> outputNames_;
  std::string file_;
  std::string error_;
  std::string loadError_;
  bool loaded_ = false;
};

// Builds a [1, 3, rows, cols] float blob from an 8-bit 3-channel image, keeping
// the stored channel order: plane c holds (pixel byte c - mean[c]) * norm[c],
// computed in single precision in that order. Rows are read through the
// image's row step, so a sub-matrix view serves. Returns an empty matrix for
// an image that is empty or not 8-bit 3-channel.
cv::Mat MakeInputBlob(const cv::Mat& image, const float mean[3], const float norm[3]);

// "[1,2,60,60]": a shape as text, for reasons and tests.
std::string ShapeText(const std::vector<int>& shape);
// The dimensions of a matrix (rows and columns for a 2-D one).
std::vector<int> ShapeOf(const cv::Mat& m);

}  // namespace orvo::face
