/*
 * Assembles an ONNX graph piece by piece in a protobuf model and serialises it. Each helper
 * appends constants or nodes and returns the name of the resulting tensor, which the caller passes
 * to the next helper; those names are the only links between the parts. Nodes are stored in call
 * order, and ONNX wants them sorted so that inputs come before their users, so build a tensor
 * before using it. Finish by declaring the results with Output and then calling Save or Serialize.
 */
#include "tests/face/support/OnnxBuilder.h"

#include <onnx/onnx_pb.h>

#include <fstream>

namespace orvo::face::testing {

// The empty domain is the standard ONNX operator set, so every op name given to Node is read as
// its opset 11 definition.
OnnxBuilder::OnnxBuilder(const std::string& inputName, std::vector<int64_t> inputShape)
    : model_(std::make_unique<onnx::ModelProto>()), input_(inputName) {
  model_->set_ir_version(7);
  model_->set_producer_name("orvo-tests");
  auto* opset = model_->add_opset_import();
  opset->set_domain("");
  opset->set_version(11);
  auto* graph = model_->mutable_graph();
  graph->set_name("designed");
  auto* in = graph->add_input();
  in->set_name(inputName);
  auto* type = in->mutable_type()->mutable_tensor_type();
  type->set_elem_type(onnx::TensorProto::FLOAT);
  for (int64_t d : inputShape) type->mutable_shape()->add_dim()->set_dim_value(d);
}

// Defined here because the header only forward-declares ModelProto, and unique_ptr needs the
// complete type to delete it.
OnnxBuilder::~OnnxBuilder() = default;

// Yields t0, t1, t2 and so on. Names a caller picks must not take this form, or two tensors could
// share one name.
std::string OnnxBuilder::Fresh() {
  std::string name = std::to_string(next_++);
  return name.insert(0, 1, 't');
}

// The floats are copied as raw bytes in host order, while ONNX defines raw_data as little-endian,
// so this relies on a little-endian host. The product of dims must equal the number of values.
std::string OnnxBuilder::Constant(std::vector<int64_t> dims, std::vector<float> values) {
  const std::string name = Fresh();
  auto* t = model_->mutable_graph()->add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto::FLOAT);
  for (int64_t d : dims) t->add_dims(d);
  t->set_raw_data(std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
  return name;
}

std::string OnnxBuilder::IntConstant(std::vector<int64_t> dims, std::vector<int64_t> values) {
  const std::string name = Fresh();
  auto* t = model_->mutable_graph()->add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto::INT64);
  for (int64_t d : dims) t->add_dims(d);
  for (int64_t v : values) t->add_int64_data(v);
  return name;
}

// The output name also serves as the node name, so it must be unique in the graph.
std::string OnnxBuilder::Node(const std::string& op, std::vector<std::string> inputs, std::vector<Attr> attrs,
                              const std::string& output) {
  const std::string out = output.empty() ? Fresh() : output;
  auto* node = model_->mutable_graph()->add_node();
  node->set_op_type(op);
  node->set_name(out);
  for (const std::string& in : inputs) node->add_input(in);
  node->add_output(out);
  for (const Attr& a : attrs) {
    auto* attr = node->add_attribute();
    attr->set_name(a.name);
    // isFloat is tested first because Float sets single too, with an empty ints that at(0) would
    // throw on.
    if (a.isFloat) {
      attr->set_type(onnx::AttributeProto::FLOAT);
      attr->set_f(a.f);
    } else if (a.single) {
      attr->set_type(onnx::AttributeProto::INT);
      attr->set_i(a.ints.at(0));
    } else {
      attr->set_type(onnx::AttributeProto::INTS);
      for (int64_t v : a.ints) attr->add_ints(v);
    }
  }
  return out;
}

// Weights hold cout * (cin / group) * kernel * kernel values, output channel first, and group must
// divide cin. The same pad goes on all four sides.
std::string OnnxBuilder::Conv(const std::string& x, int cin, int cout, int kernel, int stride, int pad,
                              std::vector<float> weights, std::vector<float> bias, int group,
                              const std::string& output) {
  const std::string w = Constant({cout, cin / group, kernel, kernel}, std::move(weights));
  const std::string b = Constant({cout}, std::move(bias));
  return Node("Conv", {x, w, b},
              {Ints("kernel_shape", {kernel, kernel}), Ints("strides", {stride, stride}),
               Ints("pads", {pad, pad, pad, pad}), Int("group", group)},
              output);
}

std::string OnnxBuilder::Add(const std::string& a, const std::string& b, const std::string& output) {
  return Node("Add", {a, b}, {}, output);
}

std::string OnnxBuilder::Reshape(const std::string& x, std::vector<int64_t> shape, const std::string& output) {
  // The rank is taken before shape is moved from; inside the call, the order in which the
  // arguments are evaluated is unspecified.
  const int64_t n = static_cast<int64_t>(shape.size());
  return Node("Reshape", {x, IntConstant({n}, std::move(shape))}, {}, output);
}

// The kernel tiles the input without overlap: 480 to 60 gives k = 8 and (480 - 8) / 8 + 1 = 60
// cells. inputSide must be a multiple of side, or the zero map and the values would differ in
// shape and break the Add.
std::string OnnxBuilder::ConstantMap(const std::string& x, int inputChannels, int inputSide, int channels, int side,
                                     std::vector<float> values, const std::string& output) {
  const int k = inputSide / side;
  const std::string zero =
      Conv(x, inputChannels, channels, k, k, 0, std::vector<float>(size_t(channels) * inputChannels * k * k, 0.0f),
           std::vector<float>(channels, 0.0f));
  return Add(zero, Constant({1, channels, side, side}, std::move(values)), output);
}

// Pooling reduces an input of any size to 1 x 1, so no side is needed here. The Add comes before
// the Flatten so that both its operands are [1, n, 1, 1].
std::string OnnxBuilder::ConstantVector(const std::string& x, int inputChannels, std::vector<float> values,
                                        const std::string& output) {
  const int n = static_cast<int>(values.size());
  const std::string pooled = Node("GlobalMaxPool", {x});
  const std::string zero = Conv(pooled, inputChannels, n, 1, 1, 0, std::vector<float>(size_t(n) * inputChannels, 0.0f),
                                std::vector<float>(n, 0.0f));
  const std::string sum = Add(zero, Constant({1, n, 1, 1}, std::move(values)));
  return Node("Flatten", {sum}, {Int("axis", 1)}, output);
}

// The tensor must be one a node produces; the helpers do not declare their results as outputs
// themselves.
void OnnxBuilder::Output(const std::string& tensor) {
  auto* out = model_->mutable_graph()->add_output();
  out->set_name(tensor);
  auto* type = out->mutable_type()->mutable_tensor_type();
  type->set_elem_type(onnx::TensorProto::FLOAT);
  type->mutable_shape();  // OpenCV requires a shape record, even one without dimensions
}

std::string OnnxBuilder::Serialize() const { return model_->SerializeAsString(); }

// Replaces an existing file. A failed open leaves the stream in its failed state and the write
// then does nothing, so the single test at the end covers both.
bool OnnxBuilder::Save(const std::string& path) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = Serialize();
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace orvo::face::testing
