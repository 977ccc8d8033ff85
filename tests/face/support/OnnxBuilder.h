#pragma once
// Builds small ONNX models in C++ for the face engine's tests and benchmarks
// (libonnx's protobuf classes), so that every decode can be driven through
// the real OpenCV runtime with outputs the test designs.
//
// Facts of OpenCV 4.6's ONNX import these helpers respect: every Conv carries
// an explicit kernel_shape; an Add gets two operands of identical shape
// (broadcasting adds are fused or mis-computed); opset 11.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace onnx {
class ModelProto;
}

namespace orvo::face::testing {

class OnnxBuilder {
 public:
  // A graph with one float input named `inputName` of `inputShape`.
  OnnxBuilder(const std::string& inputName, std::vector<int64_t> inputShape);
  ~OnnxBuilder();
  OnnxBuilder(const OnnxBuilder&) = delete;
  OnnxBuilder& operator=(const OnnxBuilder&) = delete;

  const std::string& Input() const { return input_; }

  // A float constant of `dims`; returns its name.
  std::string Constant(std::vector<int64_t> dims, std::vector<float> values);
  std::string IntConstant(std::vector<int64_t> dims, std::vector<int64_t> values);

  struct Attr {
    std::string name;
    std::vector<int64_t> ints;  // used when `isFloat` is false
    float f = 0.0f;
    bool isFloat = false;
    bool single = false;        // one INT rather than INTS
  };
  static Attr Ints(const std::string& name, std::vector<int64_t> v) { return {name, std::move(v), 0.0f, false, false}; }
  static Attr Int(const std::string& name, int64_t v) { return {name, {v}, 0.0f, false, true}; }
  static Attr Float(const std::string& name, float v) { return {name, {}, v, true, true}; }

  // Any node with one output; `output` names it (generated when empty).
  std::string Node(const std::string& op, std::vector<std::string> inputs, std::vector<Attr> attrs = {},
                   const std::string& output = "");

  // Conv with explicit weights [cout, cin / group, k, k] and bias [cout].
  std::string Conv(const std::string& x, int cin, int cout, int kernel, int stride, int pad,
                   std::vector<float> weights, std::vector<float> bias, int group = 1,
                   const std::string& output = "");
  std::string Add(const std::string& a, const std::string& b, const std::string& output = "");
  std::string Reshape(const std::string& x, std::vector<int64_t> shape, const std::string& output = "");

  // A constant tensor tied to the input: zero-weight Conv (kernel = stride =
  // input side / map side) plus an Add of the values, [1, C, H, W] exactly.
  std::string ConstantMap(const std::string& x, int inputChannels, int inputSide, int channels, int side,
                          std::vector<float> values, const std::string& output = "");
  // A constant vector of `values.size()` tied to the input: GlobalMaxPool, a
  // 1x1 zero Conv, an Add of [1, n, 1, 1] and a Flatten: [1, n].
  std::string ConstantVector(const std::string& x, int inputChannels, std::vector<float> values,
                             const std::string& output = "");

  // Declares `tensor` a graph output.
  void Output(const std::string& tensor);

  // The serialised model; Save writes it to `path` (false on failure).
  std::string Serialize() const;
  bool Save(const std::string& path) const;

 private:
  std::string Fresh();

  std::unique_ptr<onnx::ModelProto> model_;
  std::string input_;
  int next_ = 0;
};

}  // namespace orvo::face::testing
