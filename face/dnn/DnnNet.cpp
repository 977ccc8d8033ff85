/*
 * Loads a network through OpenCV and runs it, turning exceptions from reading or running it into
 * -1 and a reason text. Load empties the object, picks an ONNX file or a Caffe pair, reads it,
 * looks up the declared outputs and then sends a zero input through Run as a probe. Run compares
 * the input with the declared shape, copies the results and passes them to CheckOutputs before the
 * caller sees them. The specification, output names, file name and loaded flag describe one model:
 * Load fills them and Clear empties them together, so Load must succeed before Run can.
 */
#include "face/dnn/DnnNet.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace orvo::face {

namespace {

// The first line of an OpenCV error text: the rest is a source location.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line.empty() ? "unknown error" : line;
}

// In an OpenCV exception `err` is the bare description, while `msg` is the formatted text with the
// source location, used only when `err` is empty.
std::string Describe(const cv::Exception& e) { return FirstLine(e.err.empty() ? e.msg : e.err); }

bool IsFile(const std::filesystem::path& p) {
  std::error_code ec;
  // The overload with an error code returns false instead of throwing, so a path that cannot be
  // examined counts as no file.
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::string ShapeText(const std::vector<int>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

std::vector<int> ShapeOf(const cv::Mat& m) {
  // A matrix without dimensions gives an empty list, while a 2-D one gives {rows, cols}.
  if (m.dims <= 0) return {};
  return std::vector<int>(m.size.p, m.size.p + m.dims);
}

// Leaves both error texts alone, so Load can clear the object after a failed probe and still
// report why.
void DnnNet::Clear() {
  net_ = cv::dnn::Net();
  spec_ = ModelSpec();
  outputNames_.clear();
  file_.clear();
  loaded_ = false;
}

int DnnNet::Fail(const std::string& reason) {
  error_ = file_.empty() ? reason : file_ + ": " + reason;
  return -1;
}

int DnnNet::Load(const char* folder, const ModelSpec& spec) {
  // The earlier model goes first, so a failed reload does not leave it usable.
  Clear();
  error_.clear();
  // The failure lambda reads this by reference, so a reason names whichever file was being tried
  // at that moment.
  std::string file;
  // Every failure leaves the object empty, with the reason kept.
  auto fail = [&](const std::string& reason) {
    Clear();
    error_ = loadError_ = file.empty() ? reason : file + ": " + reason;
    return -1;
  };
  if (folder == nullptr || folder[0] == '\0') return fail("no model folder given");
  const std::filesystem::path dir(folder);
  if (!dir.is_absolute()) return fail(std::string(folder) + ": the model folder is not an absolute path");

  const std::filesystem::path onnx = dir / (spec.baseName + ".onnx");
  const std::filesystem::path proto = dir / (spec.baseName + ".prototxt");
  const std::filesystem::path weights = dir / (spec.baseName + ".caffemodel");
  bool caffe = false;
  if (IsFile(onnx)) {
    file = onnx.string();
  } else if (spec.caffeAllowed && IsFile(proto)) {
    // Set to the weights file just for the next test, so that a missing .caffemodel is reported
    // under its own name.
    file = weights.string();
    if (!IsFile(weights)) return fail("file not found");
    file = proto.string();
    caffe = true;
  } else {
    file = onnx.string();
    return fail(spec.caffeAllowed ? "file not found (nor " + spec.baseName + ".prototxt + " + spec.baseName +
                                        ".caffemodel)"
                                  : "file not found");
  }

  try {
    net_ = caffe ? cv::dnn::readNetFromCaffe(proto.string(), weights.string())
                 : cv::dnn::readNetFromONNX(onnx.string());
  } catch (const cv::Exception& e) {
    return fail("cannot be read: " + Describe(e));
  } catch (const std::exception& e) {
    return fail(std::string("cannot be read: ") + e.what());
  }
  if (net_.empty()) return fail("not a network");
  if (spec.inputShape.empty()) return fail("no input shape declared");

  for (const OutputCheck& out : spec.outputs) {
    // OpenCV gives a negative id for an unknown layer name. The names are collected in declaration
    // order, which is the order in which CheckOutputs compares results.
    if (net_.getLayerId(out.name) < 0) return fail("the model has no output named '" + out.name + "'");
    outputNames_.push_back(out.name);
  }
  // These three are set before the probe because Run refuses while loaded_ is false, compares with
  // spec_ and prefixes its reasons with file_.
  spec_ = spec;
  file_ = file;
  loaded_ = true;

  // The probe: an empty weights file, a layer OpenCV cannot run or an output of
  // another size shows only when the network runs.
  std::vector<cv::Mat> outputs;
  const cv::Mat zero(static_cast<int>(spec.inputShape.size()), spec.inputShape.data(), CV_32F, cv::Scalar(0));
  if (Run(zero, outputs) != 0) {
    Clear();
    loadError_ = error_;
    return -1;
  }
  loadError_.clear();
  return 0;
}

int DnnNet::CheckOutputs(const std::vector<cv::Mat>& outputs) {
  if (outputs.size() != spec_.outputs.size()) return Fail("the network gave " + std::to_string(outputs.size()) +
                                                          " outputs, expected " +
                                                          std::to_string(spec_.outputs.size()));
  for (size_t i = 0; i < outputs.size(); ++i) {
    const OutputCheck& want = spec_.outputs[i];
    const std::vector<int> shape = ShapeOf(outputs[i]);
    size_t elements = want.elements;
    // Without an explicit count the product of the shape is used: {1,2,60,60} asks for 7200
    // values. If neither is declared, no output can pass, because empty ones are refused too.
    if (elements == 0) {
      elements = want.shape.empty() ? 0 : 1;
      for (int d : want.shape) elements *= static_cast<size_t>(d);
    }
    if (outputs[i].type() != CV_32F || (!want.shape.empty() && shape != want.shape) ||
        outputs[i].total() != elements || outputs[i].empty()) {
      return Fail("output '" + want.name + "' has shape " + ShapeText(shape) + ", expected " +
                  (want.shape.empty() ? std::to_string(elements) + " values" : ShapeText(want.shape)));
    }
  }
  return 0;
}

int DnnNet::Run(const cv::Mat& input, std::vector<cv::Mat>& outputs) {
  if (!loaded_) return Fail("no model loaded");
  if (input.type() != CV_32F || ShapeOf(input) != spec_.inputShape) {
    return Fail("input of shape " + ShapeText(ShapeOf(input)) + ", expected " + ShapeText(spec_.inputShape));
  }
  // Results are gathered in a local list, so the caller's `outputs` stays unchanged when a run or
  // check fails.
  std::vector<cv::Mat> produced;
  try {
    net_.setInput(input);
    net_.forward(produced, outputNames_);
    // The network may reuse its buffers on the next run: the caller gets its own copy.
    for (cv::Mat& m : produced) m = m.clone();
  } catch (const cv::Exception& e) {
    return Fail("the network failed to run: " + Describe(e));
  } catch (const std::exception& e) {
    return Fail(std::string("the network failed to run: ") + e.what());
  }
  if (CheckOutputs(produced) != 0) return -1;
  outputs = std::move(produced);
  error_.clear();
  return 0;
}

cv::Mat MakeInputBlob(const cv::Mat& image, const float mean[3], const float norm[3]) {
  if (image.empty() || image.type() != CV_8UC3) return cv::Mat();
  const int rows = image.rows;
  const int cols = image.cols;
  const int shape[4] = {1, 3, rows, cols};
  cv::Mat blob(4, shape, CV_32F);
  float* planes[3];
  for (int c = 0; c < 3; ++c) planes[c] = blob.ptr<float>(0, c);
  for (int r = 0; r < rows; ++r) {
    const uchar* px = image.ptr<uchar>(r);
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Pixel (r 2, x 3) of a 480-wide image goes to index 963 of each plane. A byte of 255 with
        // mean 127.5 and norm 0.0078125 becomes 0.99609375.
        planes[c][static_cast<size_t>(r) * cols + x] = (static_cast<float>(px[3 * x + c]) - mean[c]) * norm[c];
      }
    }
  }
  return blob;
}

}  // namespace orvo::face
