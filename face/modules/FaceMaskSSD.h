#pragma once
// The engine's mask detector: a single-shot detector (SSD) that scores 5972
// fixed prior boxes on a 260 x 260 copy of the photo. For each prior the
// network gives four box offsets and two independent class scores, the first
// for a masked face and the second for a face without a mask. GetMasks
// decodes the priors, suppresses overlapping candidates across both classes
// and reports the faces whose best candidate is masked.
//
// Model: in the model folder, `face_mask_detection.onnx` or the Caffe pair
// `face_mask_detection.prototxt` + `face_mask_detection.caffemodel`. One input
// of [1, 3, 260, 260] floats, planes R, G, B, pixel * (1/255) (done by the
// detector). Per level k = 0..4 (33, 17, 9, 5 and 3 cells a side, 4 anchors a
// cell, n_k = 4356, 1156, 324, 100, 36 priors):
//   loc_k_reshape     n_k x 4 values: centre x, centre y, width, height offsets
//   cls_k_activation  n_k x 2 values after the sigmoid: masked, unmasked
// each in the order of the prior table (cell rows from the top, cells from the
// left, the four anchors of a cell).
#include "face/dnn/DnnNet.h"
#include "face/modules/DetectMaskModule.h"

#include <array>
#include <string>
#include <vector>

// One output of the mask network with a flat one-row view of it.
struct MaskOutputBlob {
  cv::Mat blob;                   // the output as the network gave it
  std::string blobName;           // its name in the network
  const float* values = nullptr;  // its first element
  int valueCount = 0;             // its element count
  cv::Mat view;                   // 1 x valueCount float header over `values`
};

class FaceMaskSSD : public DetectMaskModule {
 public:
  static constexpr const char* kModelName = "face_mask_detection";
  static constexpr int kInputSide = 260;
  static constexpr int kPriorCount = 5972;
  static constexpr int kLevels = 5;
  // Cells a side and prior count of each level.
  static constexpr int kLevelCells[kLevels] = {33, 17, 9, 5, 3};
  static constexpr int kLevelPriors[kLevels] = {4356, 1156, 324, 100, 36};
  static constexpr int kPictureRows = 56;
  static constexpr int kPictureCols = 84;

  // Builds the prior table in centre-and-size form; not loaded yet.
  FaceMaskSSD();
  ~FaceMaskSSD() override;
  FaceMaskSSD(const FaceMaskSSD&) = delete;
  FaceMaskSSD& operator=(const FaceMaskSSD&) = delete;

  // A second call prints "FaceMaskSSD::LoadModel: Already loaded before!".
  int LoadModel(const char* modelPath) override;
  int GetMasks(cv::Mat image, std::vector<FaceInfo>* masks, int reserved) override;
  int GetMaskPicture(cv::Mat* picture) override;
  int OverlayPicture(cv::Mat* image, const cv::Mat* picture) override;
  const std::string& LoadError() const override { return net.LoadError(); }

  bool IsLoaded() const { return loaded != 0; }
  static orvo::face::ModelSpec Spec();
  // The names of the level outputs: loc_k_reshape and cls_k_activation.
  static std::string LocationName(int level);
  static std::string ScoreName(int level);

  // --- The detector's steps, public so that each can be checked on its own ---

  // The 5972 prior corners (x1, y1, x2, y2) in units of the input side: the
  // SSD rule evaluated in double, rounded to 8 decimals, stored as float.
  static std::vector<std::array<float, 4>> MaskPriorBoxes();

  // Joins five level outputs into one 1 x total float row, level by level:
  // the score outputs when `kind` > 0, else the location outputs.
  // `netOutputs` holds the network's outputs in Spec() order (the five
  // locations, then the five scores); `outputs` receives one record per level
  // (resized to five when shorter). `total` receives the summed element count.
  // The result is empty when a level is missing, empty, or not of its level's
  // size (n_k x 4, or n_k x 2), so that no row can slip onto another prior.
  static cv::Mat ConcatOutputs(const std::vector<cv::Mat>& netOutputs, std::vector<MaskOutputBlob>& outputs,
                               int& total, int kind);

  // Decodes the 5972 priors of a location matrix (5972 x 4) and a score
  // matrix (5972 x 2) into candidates in pixels of a W x H picture, appended
  // in prior order; writes the work arrays of the priors that pass. -1 when a
  // matrix has another size.
  int DecodeCandidates(const cv::Mat& loc, const cv::Mat& cls, int W, int H, std::vector<FaceInfo>& candidates);

  // Orders a copy of `candidates` by score * width * height (largest first)
  // and keeps one per cluster: a later candidate is dropped when its overlap
  // ratio with a kept one reaches `threshold` (extents +1, areas without), or
  // when its box is empty. -1 for an empty list, else 0; `out` is emptied first.
  static int SortAndNms(std::vector<FaceInfo> candidates, std::vector<FaceInfo>* out, float threshold);

  // Maps a kept box from the 260 x 260 input onto a `cols` x `rows` picture:
  // x = trunc(max((x + offsetX) * scaleX, 1)), w = trunc(min(cols - x, w * scaleX)),
  // likewise y and h.
  static void MapToPicture(FaceInfo& face, int offsetX, int offsetY, float scaleX, float scaleY, int cols,
                           int rows);

  // The built-in mask picture: a light blue-grey pleated face mask with its
  // ear loops on a white background, 56 x 84, RGB; every channel of a mask
  // pixel is below 255.
  static cv::Mat DrawMaskPicture();

  // Read access to the fixed and the work arrays (index = prior number).
  const std::vector<float>& PriorCx() const { return priorCx; }
  const std::vector<float>& PriorCy() const { return priorCy; }
  const std::vector<float>& PriorW() const { return priorW; }
  const std::vector<float>& PriorH() const { return priorH; }
  const std::vector<std::array<float, 4>>& PriorDeltas() const { return priorDeltas; }
  const std::vector<float>& BoxCx() const { return boxCx; }
  const std::vector<float>& BoxCy() const { return boxCy; }
  const std::vector<float>& BoxW() const { return boxW; }
  const std::vector<float>& BoxH() const { return boxH; }
  float ScaleX() const { return scaleX; }
  float ScaleY() const { return scaleY; }
  float NormValue() const { return normVals[0]; }
  float ExpBase() const { return expBase; }

 private:
  int loaded = 0;
  orvo::face::DnnNet net;
  float meanVals[3] = {0.0f, 0.0f, 0.0f};
  float normVals[3] = {1.0f / 255, 1.0f / 255, 1.0f / 255};
  int boxOffsetX = 0;
  int boxOffsetY = 0;
  float scaleX = 0.0f;
  float scaleY = 0.0f;
  float nmsThreshold = 0.4f;
  float scoreThreshold = 0.6f;
  float expBase = 2.718282f;
  float variances[4] = {0.1f, 0.1f, 0.2f, 0.2f};
  std::vector<float> priorCx;
  std::vector<float> priorCy;
  std::vector<float> priorW;
  std::vector<float> priorH;
  std::vector<std::array<float, 4>> priorDeltas;
  std::vector<float> boxCx;
  std::vector<float> boxCy;
  std::vector<float> boxW;
  std::vector<float> boxH;
  cv::Mat maskPicture;
};
