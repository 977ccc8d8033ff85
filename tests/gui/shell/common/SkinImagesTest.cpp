// Every image file the windows' code and layouts name is in the built
// program folder's skin/, as a PNG of the size the windows draw it at.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size in a PNG's header; 0 x 0 when the file is missing or no PNG.
Size PngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return {};
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (int i = 0; i < 8; ++i) {
    if (head[i] != signature[i]) return {};
  }
  auto be32 = [&](int at) {
    return (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) | (uint32_t{head[at + 2]} << 8) | head[at + 3];
  };
  return Size{be32(16), be32(20)};
}

TEST(SkinImages, EveryNamedImageIsInTheProgramFolder) {
  const struct {
    const char* name;
    uint32_t width;
    uint32_t height;
  } images[] = {
      {"IconDeviceOn.png", 16, 16},           {"IconDeviceOff.png", 16, 16},
      {"Check_On.png", 20, 20},               {"Check_On_Disable.png", 20, 20},
      {"photo.png", 120, 150},                {"RecheckInBk.png", 24, 24},
      {"ButtonCheckboxOff.png", 14, 14},      {"ButtonCheckboxON.png", 14, 14},
      {"treeview_expand.png", 8, 8},          {"treeview_narrow.png", 8, 8},
      {"tree_edt_normal.png", 20, 20},        {"tree_edt_hot.png", 20, 20},
      {"tree_add_normal.png", 20, 20},        {"tree_add_hot.png", 20, 20},
      {"tree_delete_normal.png", 20, 20},     {"tree_delete_hot.png", 20, 20},
      {"AccessDoorViewBK.png", 372, 160},     {"Offline Devices_hover.png", 372, 160},
      {"AccessRealtimeInputOn.png", 30, 34},  {"AccessRealtimeInputOFF.png", 30, 34},
      {"btn_ok_normal.png", 102, 36},         {"btn_ok_hot.png", 102, 36},
      {"btn_cancel_hot.png", 102, 36},        {"ResetButtonNormal.png", 102, 36},
      {"Button_Hot.png", 24, 24},             {"Search bar.png", 24, 24},
  };
  for (const auto& image : images) {
    const Size size = PngSize(std::string(ORVO_PROGRAM_SKIN) + image.name);
    EXPECT_EQ(size.width, image.width) << image.name;
    EXPECT_EQ(size.height, image.height) << image.name;
  }
}

}  // namespace
