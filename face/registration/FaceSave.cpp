// What the registration keeps of an accepted face: its 128-value feature, the
// face photo cut around the face and fitted into the output box, and the
// files written into the save folder.
//
// Saved photos, feature files and debug dumps are biometric data: they are
// created with mode 0600. A saved face never replaces another file: its name
// is new (milliseconds since the library was loaded, then "-1", "-2"... when
// taken) and its files are created exclusively.
#include "face/api/Visagekit.h"

#include "face/modules/RecognizeFaceModule.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const auto kLoadTime = std::chrono::steady_clock::now();

// How many taken names a save tries before it gives up.
constexpr int kNameAttempts = 1000;

// Writes `size` bytes to `fd`; false (errno set) when a write fails.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

enum class WriteResult { kWritten, kTaken, kFailed };

// Creates `path` with mode 0600 and writes `data` into it. `exclusive`: a file
// already there is left alone (kTaken); otherwise it is truncated and
// rewritten. A failed write removes what it created. `error` receives the
// reason of kFailed.
WriteResult WriteFile(const std::string& path, const std::string& data, bool exclusive, std::string& error) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (exclusive && errno == EEXIST) return WriteResult::kTaken;
    error = std::strerror(errno);
    return WriteResult::kFailed;
  }
  int failure = 0;
  if (!exclusive && ::fchmod(fd, 0600) != 0) failure = errno;  // an older dump keeps no wider mode
  if (failure == 0 && !WriteAll(fd, data.data(), data.size())) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    error = std::strerror(failure);
    ::unlink(path.c_str());
    return WriteResult::kFailed;
  }
  return WriteResult::kWritten;
}

// The PNG bytes of an 8-bit BGR image; empty when it cannot be encoded.
std::string EncodePng(const cv::Mat& bgr) {
  std::vector<uchar> bytes;
  if (!cv::imencode(".png", bgr, bytes)) return {};
  return std::string(bytes.begin(), bytes.end());
}

// One line: the 128 values in %g form joined by ",".
std::string FeatureLine(const float* feature) {
  std::string line;
  char value[32];
  for (int i = 0; i < Visagekit::kFeatureSize; ++i) {
    std::snprintf(value, sizeof value, "%g", static_cast<double>(feature[i]));
    if (i > 0) line += ',';
    line += value;
  }
  line += '\n';
  return line;
}

}  // namespace

int Visagekit::__GetFaceFeature(const cv::Mat& photo, const FaceInfo& face, float* feature) {
  if (photo.data == nullptr || photo.total() == 0 || feature == nullptr) return -1;
  if (faceAlign == nullptr || recognizeFace == nullptr) return -1;
  cv::Mat aligned;
  // The recogniser is given nothing but the 112 x 112 aligned face.
  if (faceAlign->AlignFace(photo.clone(), face.keyPoints, aligned) != 0) return -1;
  Feature values{};
  if (recognizeFace->GetFaceFeature(aligned, values.data()) != 0) return -1;
  std::copy(values.begin(), values.end(), feature);
  return 0;
}

int Visagekit::__doImgCropWithSize(cv::Mat& photo, const FaceInfo& face, int outputWidth, int outputHeight) {
  static constexpr const char* kFunc = "Visagekit::__doImgCropWithSize";
  const float x = face.x, y = face.y;
  const float x1 = x + face.width;
  const float y1 = y + face.height;
  const int cols = photo.cols, rows = photo.rows;
  // Written so that NaN fails every test.
  if (photo.data == nullptr || photo.total() == 0 || !(x >= 0) || !(x1 <= static_cast<float>(cols)) || !(y >= 0) ||
      !(y1 <= static_cast<float>(rows))) {
    __Log(3, "%s: Img is empty or error loc: %f, %f, %f, %f!", kFunc, static_cast<double>(x), static_cast<double>(y),
          static_cast<double>(x1), static_cast<double>(y1));
    return -1;
  }
  const int cx = static_cast<int>((x1 + x) * 0.5f);
  const int cy = static_cast<int>((y1 + y) * 0.5f);
  const int side = static_cast<int>(static_cast<double>(std::max(x1 - x, y1 - y)) * kCropScale);
  const int cropWidth = std::min(side, cols);
  const int cropHeight = std::min(side, rows);
  int left = std::max(cx - cropWidth / 2, 0);
  int top = std::max(cy - cropHeight / 2, 0);
  left = std::min(left + cropWidth, cols) - cropWidth;
  top = std::min(top + cropHeight, rows) - cropHeight;
  photo = photo(cv::Rect(left, top, cropWidth, cropHeight));
  return __doImgResize(photo, outputWidth, outputHeight);
}

int Visagekit::__doImgResize(cv::Mat& photo, int outputWidth, int outputHeight) {
  static constexpr const char* kFunc = "Visagekit::__doImgResize";
  if (photo.data == nullptr || photo.total() == 0 || outputWidth < 1 || outputHeight < 1) {
    __Log(3, "%s: Img is empty !", kFunc);
    return -1;
  }
  const float scale = std::max(static_cast<float>(photo.rows) / static_cast<float>(outputHeight),
                               static_cast<float>(photo.cols) / static_cast<float>(outputWidth));
  const int width = static_cast<int>(static_cast<float>(photo.cols) / scale);
  const int height = static_cast<int>(static_cast<float>(photo.rows) / scale);
  if (width < 1 || height < 1) {  // a sliver that fits into no pixel
    __Log(3, "%s: Img is empty !", kFunc);
    return -1;
  }
  cv::Mat fitted;
  cv::resize(photo, fitted, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  photo = fitted;
  return 0;
}

int Visagekit::__SaveFaceInfo(cv::Mat& photo, const float* feature) {
  static constexpr const char* kFunc = "Visagekit::__SaveFaceInfo";
  if (photo.data == nullptr || photo.total() == 0) return -1;
  const bool withFeature = config->cfgFaceFeatureSave != 0;
  if (withFeature && feature == nullptr) return -1;

  cv::cvtColor(photo, photo, cv::COLOR_RGB2BGR);
  const std::string png = EncodePng(photo);
  if (png.empty()) {
    __Log(3, "%s: Cannot encode the face photo", kFunc);
    return -2;
  }
  const std::string line = withFeature ? FeatureLine(feature) : std::string();
  const long long stamp =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kLoadTime).count();
  std::string base, error;
  if (!__WriteFaceFiles(config->cfgFaceInfoSavePath, stamp, png, withFeature ? &line : nullptr, base, error)) {
    __Log(3, "%s: %s", kFunc, error.c_str());
    return -2;
  }
  __Notify(VISAGE_NOTIFY_FACE_SAVED, 1, base.c_str());
  return 0;
}

bool Visagekit::__WriteFaceFiles(const std::string& folder, long long stamp, const std::string& png,
                                 const std::string* featureLine, std::string& base, std::string& error) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    base = folder + "/" + std::to_string(stamp) + (attempt == 0 ? std::string() : "-" + std::to_string(attempt));
    std::string reason;
    const WriteResult photoWritten = WriteFile(base + ".png", png, true, reason);
    if (photoWritten == WriteResult::kTaken) continue;
    if (photoWritten == WriteResult::kFailed) {
      error = "Cannot write " + base + ".png: " + reason;
      return false;
    }
    if (featureLine != nullptr) {
      const WriteResult featureWritten = WriteFile(base + ".txt", *featureLine, true, reason);
      if (featureWritten != WriteResult::kWritten) {
        ::unlink((base + ".png").c_str());  // the name goes whole to another try
        if (featureWritten == WriteResult::kTaken) continue;
        error = "Cannot write " + base + ".txt: " + reason;
        return false;
      }
    }
    return true;
  }
  error = "No free file name in " + folder;
  return false;
}

void Visagekit::__DumpDebugPhoto(const cv::Mat& photo, const std::string& name) {
  // What the dump shows is a help to whoever looks; its failure changes nothing.
  cv::Mat bgr;
  cv::cvtColor(photo, bgr, cv::COLOR_RGB2BGR);
  const std::string png = EncodePng(bgr);
  if (png.empty()) return;
  std::string error;
  WriteFile(std::string(config->cfgFaceInfoSavePath) + "/" + name + ".png", png, false, error);
}
