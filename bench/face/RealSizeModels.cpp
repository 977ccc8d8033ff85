#include "bench/face/RealSizeModels.h"

#include "tests/face/support/DesignedModels.h"
#include "tests/face/support/OnnxBuilder.h"

#include <cmath>
#include <map>
#include <random>

namespace orvo::face::bench {

namespace {

using orvo::face::testing::OnnxBuilder;

// Random weights for a network whose outputs nobody reads: what matters is
// the work each layer does. He-style scales keep activations in range (no
// infinities or subnormals slowing the arithmetic down).
class Layers {
 public:
  Layers(OnnxBuilder& b, unsigned seed, int inputSide) : b_(b), random_(seed) { side_[b.Input()] = inputSide; }

  // Multiply-adds of the convolutions and dense layers made so far.
  double Macs() const { return macs_; }
  int Side(const std::string& x) const { return side_.at(x); }

  // `zero`: all weights 0, so the output is the bias whatever the input
  // (the work is the same).
  std::string Conv(const std::string& x, int cin, int cout, int k, int stride, int pad, int group = 1,
                   const std::string& output = "", float bias = 0.0f, bool zero = false) {
    const int fanIn = (cin / group) * k * k;
    std::normal_distribution<float> normal(0.0f, std::sqrt(2.0f / fanIn));
    std::vector<float> w(size_t(cout) * fanIn);
    if (!zero) {
      for (float& v : w) v = normal(random_);
    }
    const int out = (side_.at(x) + 2 * pad - k) / stride + 1;
    macs_ += double(cout) * fanIn * out * out;
    const std::string y =
        b_.Conv(x, cin, cout, k, stride, pad, std::move(w), std::vector<float>(cout, bias), group, output);
    side_[y] = out;
    return y;
  }
  // The model's own input normalisation, (v - 127.5) / 128, as an exact 1x1
  // convolution.
  std::string Normalise(const std::string& x) {
    std::vector<float> scale(9, 0.0f);
    for (int c = 0; c < 3; ++c) scale[c * 3 + c] = 0.0078125f;
    return Keep(x, b_.Conv(x, 3, 3, 1, 1, 0, scale, std::vector<float>(3, -127.5f * 0.0078125f)));
  }
  std::string Relu(const std::string& x) { return Keep(x, b_.Node("Relu", {x})); }
  std::string PRelu(const std::string& x, int channels) {
    return Keep(x, b_.Node("PRelu", {x, b_.Constant({channels, 1, 1}, std::vector<float>(channels, 0.25f))}));
  }
  std::string Add(const std::string& a, const std::string& b) { return Keep(a, b_.Add(a, b)); }
  // Depthwise 3x3 then pointwise 1x1, each followed by ReLU.
  std::string DwPw(const std::string& x, int cin, int cout, int stride) {
    const std::string dw = Relu(Conv(x, cin, cin, 3, stride, 1, cin));
    return Relu(Conv(dw, cin, cout, 1, 1, 0));
  }
  // `fixed` (of `out` values): all weights 0 and these values as the bias,
  // so they are the output whatever the input.
  std::string Dense(const std::string& x, int in, int out, const std::string& output,
                    const std::vector<float>* fixed = nullptr) {
    std::normal_distribution<float> normal(0.0f, std::sqrt(1.0f / in));
    std::vector<float> w(size_t(out) * in);
    if (!fixed) {
      for (float& v : w) v = normal(random_);
    }
    macs_ += double(in) * out;
    const std::string flat = b_.Node("Flatten", {x}, {OnnxBuilder::Int("axis", 1)});
    return b_.Node("Gemm",
                   {flat, b_.Constant({out, in}, std::move(w)),
                    b_.Constant({out}, fixed ? *fixed : std::vector<float>(out, 0.0f))},
                   {OnnxBuilder::Int("transB", 1)}, output);
  }

 private:
  std::string Keep(const std::string& from, const std::string& to) {
    side_[to] = side_.at(from);
    return to;
  }

  OnnxBuilder& b_;
  std::mt19937 random_;
  std::map<std::string, int> side_;
  double macs_ = 0;
};

}  // namespace

namespace {

bool WriteDetector(const std::string& folder, DetectorClass size, const testing::MarkerShape* marker, double* gmacs) {
  // The heavy body has twice the light one's channels and two stacked head
  // convolutions instead of one.
  const int w = size == DetectorClass::Heavy ? 2 : 1;
  const int stacked = size == DetectorClass::Heavy ? 2 : 1;
  OnnxBuilder b("input", {1, 3, 480, 480});
  Layers l(b, 1, 480);
  // The marker's outputs at stride 8 (at the others they are all zero).
  if (marker) testing::AddMarkerOutputs(b, *marker, "marker_", 1);
  std::string x = l.Relu(l.Conv(b.Input(), 3, 8 * w, 3, 2, 1));  // 240
  x = l.DwPw(x, 8 * w, 16 * w, 1);
  x = l.DwPw(x, 16 * w, 32 * w, 2);   // 120
  x = l.DwPw(x, 32 * w, 32 * w, 1);
  x = l.DwPw(x, 32 * w, 64 * w, 2);   // 60: stride 8
  x = l.DwPw(x, 64 * w, 64 * w, 1);
  const std::string c8 = x;
  x = l.DwPw(x, 64 * w, 128 * w, 2);  // 30: stride 16
  x = l.DwPw(x, 128 * w, 128 * w, 1);
  const std::string c16 = x;
  x = l.DwPw(x, 128 * w, 128 * w, 2);  // 15: stride 32
  x = l.DwPw(x, 128 * w, 128 * w, 1);
  const std::string c32 = x;
  const std::string levels[3] = {c8, c16, c32};
  const int channels[3] = {64 * w, 128 * w, 128 * w};
  const int strides[3] = {8, 16, 32};
  for (int k = 0; k < 3; ++k) {
    const std::string s = std::to_string(strides[k]);
    std::string feature = l.Relu(l.Conv(levels[k], channels[k], 64, 1, 1, 0));
    for (int i = 0; i < stacked; ++i) feature = l.Relu(l.Conv(feature, 64, 64, 3, 1, 1));
    if (marker && k == 0) {
      // The marker detector's outputs, plus the heads' (all zero).
      b.Add("marker_score_" + s, l.Conv(feature, 64, 2, 3, 1, 1, 1, "", 0.0f, true), "score_" + s);
      b.Add("marker_bbox_" + s, l.Conv(feature, 64, 8, 3, 1, 1, 1, "", 0.0f, true), "bbox_" + s);
      b.Add("marker_kps_" + s, l.Conv(feature, 64, 20, 3, 1, 1, 1, "", 0.0f, true), "kps_" + s);
    } else if (marker) {
      // The heads' outputs, all zero like the marker detector's here.
      l.Conv(feature, 64, 2, 3, 1, 1, 1, "score_" + s, 0.0f, true);
      l.Conv(feature, 64, 8, 3, 1, 1, 1, "bbox_" + s, 0.0f, true);
      l.Conv(feature, 64, 20, 3, 1, 1, 1, "kps_" + s, 0.0f, true);
    } else {
      // A strongly negative score bias: the random network proposes no face.
      b.Node("Sigmoid", {l.Conv(feature, 64, 2, 3, 1, 1, 1, "", -8.0f)}, {}, "score_" + s);
      l.Conv(feature, 64, 8, 3, 1, 1, 1, "bbox_" + s);
      l.Conv(feature, 64, 20, 3, 1, 1, 1, "kps_" + s);
    }
    b.Output("score_" + s);
    b.Output("bbox_" + s);
    b.Output("kps_" + s);
  }
  if (gmacs) *gmacs = l.Macs() / 1e9;
  return b.Save(folder + "/face_detector.onnx");
}

bool WriteLandmarks(const std::string& folder, const std::vector<float>* values, double* gmacs) {
  OnnxBuilder b("input", {1, 3, 192, 192});
  Layers l(b, 2, 192);
  std::string x = l.Normalise(b.Input());
  x = l.Relu(l.Conv(x, 3, 16, 3, 2, 1));  // 96
  x = l.DwPw(x, 16, 32, 1);
  x = l.DwPw(x, 32, 64, 2);    // 48
  x = l.DwPw(x, 64, 64, 1);
  x = l.DwPw(x, 64, 128, 2);   // 24
  x = l.DwPw(x, 128, 128, 1);
  x = l.DwPw(x, 128, 256, 2);  // 12
  for (int i = 0; i < 5; ++i) x = l.DwPw(x, 256, 256, 1);
  x = l.DwPw(x, 256, 512, 2);  // 6
  x = l.DwPw(x, 512, 512, 1);
  x = l.Relu(l.Conv(x, 512, 64, 1, 1, 0));
  l.Dense(x, 64 * 6 * 6, 212, "landmarks", values);
  b.Output("landmarks");
  if (gmacs) *gmacs = l.Macs() / 1e9;
  return b.Save(folder + "/face_landmarks.onnx");
}

}  // namespace

bool WriteRealSizeDetector(const std::string& folder, DetectorClass size, double* gmacs) {
  return WriteDetector(folder, size, nullptr, gmacs);
}

bool WriteRealSizeLandmarks(const std::string& folder, double* gmacs) { return WriteLandmarks(folder, nullptr, gmacs); }

bool WriteRealSizeEngineDetector(const std::string& folder, DetectorClass size, const testing::MarkerShape& marker,
                                 double* gmacs) {
  return WriteDetector(folder, size, &marker, gmacs);
}

bool WriteRealSizeEngineLandmarks(const std::string& folder, const std::vector<float>& values, double* gmacs) {
  return values.size() == 212 && WriteLandmarks(folder, &values, gmacs);
}

bool WriteRealSizeRecognizer(const std::string& folder, double* gmacs) {
  OnnxBuilder b("input", {1, 3, 112, 112});
  Layers l(b, 3, 112);
  std::string x = l.Normalise(b.Input());
  x = l.PRelu(l.Conv(x, 3, 64, 3, 2, 1), 64);      // 56
  x = l.PRelu(l.Conv(x, 64, 64, 3, 1, 1, 64), 64);
  auto bottleneck = [&](const std::string& in, int outer, int inner, int stride) {
    std::string y = l.PRelu(l.Conv(in, outer, inner, 1, 1, 0), inner);
    y = l.PRelu(l.Conv(y, inner, inner, 3, stride, 1, inner), inner);
    return y;
  };
  auto reduction = [&](const std::string& in, int cin, int inner, int cout) {
    return l.Conv(bottleneck(in, cin, inner, 2), inner, cout, 1, 1, 0);
  };
  auto residual = [&](const std::string& in, int outer, int inner) {
    return l.Add(l.Conv(bottleneck(in, outer, inner, 1), inner, outer, 1, 1, 0), in);
  };
  x = reduction(x, 64, 128, 64);  // 28
  for (int i = 0; i < 4; ++i) x = residual(x, 64, 128);
  x = reduction(x, 64, 256, 128);  // 14
  for (int i = 0; i < 6; ++i) x = residual(x, 128, 256);
  x = reduction(x, 128, 512, 128);  // 7
  for (int i = 0; i < 2; ++i) x = residual(x, 128, 256);
  x = l.PRelu(l.Conv(x, 128, 512, 1, 1, 0), 512);
  x = l.Conv(x, 512, 512, 7, 1, 0, 512);  // 1 x 1
  l.Dense(x, 512, 128, "feature");
  b.Output("feature");
  if (gmacs) *gmacs = l.Macs() / 1e9;
  return b.Save(folder + "/face_recognizer.onnx");
}

}  // namespace orvo::face::bench
