#pragma once
// The engine's face aligner and landmark stage.
//
// Alignment: AlignFace warps a face onto the 112 x 112 five-point reference
// with the least-squares similarity transform of SimilarTransform (Umeyama's
// method, computed in the four matrix steps below). It needs no model.
//
// Landmarks: DetectFaceKps cuts a square around a detected face, runs the
// 106-point landmark network on it and fills the face's `landmarks` in the
// frame of the 192 x 192 crop; GetRollAngle, GetYawAngle and GetPitchAngle
// turn landmark geometry into whole degrees for the pose check.
//
// Model file: `face_landmarks.onnx` in the model folder. One input of
// [1, 3, 192, 192] floats, planes R, G, B, raw pixel values 0..255 (the model
// normalises them itself); one output `landmarks` of exactly 212 values in any
// shape: 106 (x, y) pairs, -1 at the crop's left or top edge, +1 at its right
// or bottom edge.
#include "face/dnn/DnnNet.h"
#include "face/modules/FaceInfo.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

class FaceAlign {
 public:
  static constexpr const char* kModelName = "face_landmarks";
  static constexpr int kAlignedSide = 112;
  static constexpr int kCropSide = 192;
  static constexpr int kLandmarkValues = 212;

  // Writes the reference points; the landmark model is not loaded yet.
  FaceAlign();
  ~FaceAlign();
  FaceAlign(const FaceAlign&) = delete;
  FaceAlign& operator=(const FaceAlign&) = delete;

  // --- Alignment ---

  // Warps `image` (8-bit, 3 channels) onto the reference: `aligned` receives
  // the 112 x 112 face (bilinear, black outside the image). 0 when warped; -1
  // when the image is empty or `keyPoints` does not hold exactly five points,
  // or the warp fails, `aligned` then left as it was. Holds g_alignMutex.
  int AlignFace(cv::Mat image, const std::vector<cv::Point2f>& keyPoints, cv::Mat& aligned);

  // The (dim+1) x (dim+1) float matrix that carries the N x dim points `src`
  // onto `dst` (scaled rotation and translation, least squares).
  static cv::Mat SimilarTransform(const cv::Mat& src, const cv::Mat& dst);
  // 1 x cols: each column's sum, added in float in row order, / rows.
  static cv::Mat ColumnMean(const cv::Mat& m);
  // m with the row vector v subtracted from every row.
  static cv::Mat SubtractRowVector(const cv::Mat& m, const cv::Mat& v);
  // 1 x cols: each column's population variance.
  static cv::Mat ColumnVariance(const cv::Mat& m);
  // The number of singular values of m strictly greater than 0.0001.
  static int RankBySvd(cv::Mat m);

  // The reference points: x then y of each of the five points.
  const float* TemplateKps() const { return templateKps; }

  // --- Landmarks ---

  // Loads the landmark model from the model folder `modelPath` (absolute).
  // 0, or -1 with LoadError() telling why. A second call prints "Already
  // loaded before!" and keeps the loaded network.
  int LoadModel(const char* modelPath);
  const std::string& LoadError() const { return net.LoadError(); }
  bool IsLoaded() const { return loaded != 0; }

  // Crops `image` (replaced by the 192 x 192 crop whenever the crop succeeds,
  // so pass a copy) around `face`'s box and fills `face.landmarks` with the
  // 106 points. 0, or -1 (message on standard output; `landmarks` unchanged)
  // when the model is not loaded, the image is empty, the box is refused or
  // the network fails. The caller serialises calls (the engine lock).
  int DetectFaceKps(cv::Mat& image, FaceInfo& face);

  // Replaces `image` by the 192 x 192 square crop around the face's box (black
  // where the square leaves the image). -1, `image` untouched, when the box is
  // not at least 10 % taller than wide (1.1 * w > h), or unusable.
  static int CropFaceForKps(cv::Mat& image, const FaceInfo& face);

  // Decodes the network's 212 values into 106 points of the crop frame:
  // x = trunc((out + 1) * 192 * 0.5). -1, `points` untouched, for any other count.
  static int DecodeLandmarks(const float* values, size_t count, std::vector<cv::Point2f>& points);

  // The inclination of the line between two points, whole degrees, 0..90.
  static int GetRollAngle(float x1, float y1, float x2, float y2);
  // The position of v between lo and hi as an angle: 0 at the midpoint,
  // negative on the lo side, 90 at or beyond either end.
  static int GetYawAngle(float v, float lo, float hi);
  static int GetPitchAngle(float v, float lo, float hi);

  static orvo::face::ModelSpec Spec();

 private:
  int loaded = 0;
  orvo::face::DnnNet net;
  std::vector<float> meanValues;
  std::vector<float> normValues;
  float templateKps[10];
};
