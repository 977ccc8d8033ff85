// libvisagekit.so as a caller meets it: loaded at run time from the program
// folder, through the shared interface header only. Its dynamic symbol table
// holds the six functions and nothing else; one photo is enrolled through it.
#include "face/api/VisageAPI.h"
#include "tests/face/support/EngineScenes.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace orvo::face::testing;

namespace {

// The names of the symbols a shared library defines for others: its dynamic
// symbol table without undefined, local and section entries.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  // The whole file is read into memory so that every offset below indexes one buffer. A file that
  // cannot be opened gives an empty buffer and so an empty set, which fails the comparison with
  // the expected names.
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // Headers are copied out with memcpy because the byte buffer does not promise the alignment the
  // ELF structures need. The step between entries is the header's own e_shentsize, not the size of
  // the structure.
  auto section = [&](size_t index) {
    Elf64_Shdr s;
    std::memcpy(&s, image.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol table, sh_link is the index of the string section its names live in;
    // st_name is an offset into that section.
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, image.data() + symbols.sh_offset + k * sizeof(Elf64_Sym), sizeof sym);
      const int binding = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are the library's own imports. Weak definitions pass this test as well
      // as global ones, so an inline or template function that escapes the export list shows up in
      // the result.
      if (sym.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
      if (ELF64_ST_TYPE(sym.st_info) == STT_SECTION) continue;
      names.insert(image.data() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

// Sorts notifications into saved paths, log lines and refusals. The text is copied into a string,
// so the lists stay valid after the call returns.
class Recorder : public VisageCallBack {
 public:
  void OnNotify(int code, int value, int, const char* text) override {
    if (code == VISAGE_NOTIFY_FACE_SAVED) saved.push_back(text);
    if (code == VISAGE_NOTIFY_LOG) lines.push_back(text);
    // Relies on the refusal codes lying between these two constants, both included; a refusal code
    // outside that range would be dropped here.
    if (code >= VISAGE_ERR_FACE_NUMBER && code <= VISAGE_ERR_FACE_MASK) refusals.push_back({code, value});
  }
  std::vector<std::string> saved;
  std::vector<std::string> lines;
  std::vector<std::pair<int, int>> refusals;
};

// Nothing compares Fn with the symbol's real signature, so the type and the name must be paired
// correctly by the caller. An absent symbol gives a null pointer.
template <class Fn>
Fn Find(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

TEST(VisagekitLibrary, ExportsTheSixFunctionsAndNothingElse) {
  const std::set<std::string> exported = DefinedDynamicSymbols(VISAGEKIT_LIBRARY);
  const std::set<std::string> expected(std::begin(kVisageExportNames), std::end(kVisageExportNames));
  EXPECT_EQ(exported, expected);
}

TEST(VisagekitLibrary, EnrolsAPhotoWhenLoadedAtRunTime) {
  ASSERT_EQ(std::filesystem::path(VISAGEKIT_LIBRARY).filename().string(), kVisageLibraryFile);
  // RTLD_NOW resolves every function reference at load, so an unmet dependency fails here and not
  // at a later call. RTLD_LOCAL keeps the symbols out of the global scope.
  void* library = dlopen(VISAGEKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto init = Find<VisageAPI_InitEngine_Fn>(library, "VisageAPI_InitEngine");
  const auto update = Find<VisageAPI_UpdateConfig_Fn>(library, "VisageAPI_UpdateConfig");
  const auto single = Find<VisageAPI_DoRegFaceSingle_Fn>(library, "VisageAPI_DoRegFaceSingle");
  const auto deinit = Find<VisageAPI_DeinitEngine_Fn>(library, "VisageAPI_DeinitEngine");
  for (const char* name : kVisageExportNames) EXPECT_NE(dlsym(library, name), nullptr) << name;
  ASSERT_TRUE(init && update && single && deinit);

  // Never deleted, so the pointer stays valid even while static objects are destroyed at process
  // exit.
  static Recorder* const recorder = new Recorder();  // the engine keeps its callback
  // No model files: the engine is not available, and says why.
  EXPECT_EQ(init("/NoNeedLocalModel/", recorder), -1);
  ASSERT_FALSE(recorder->lines.empty());
  EXPECT_NE(recorder->lines.back().find("/NoNeedLocalModel/face_landmarks.onnx"), std::string::npos);

  TempModelFolder models;
  TempModelFolder saves;
  ASSERT_TRUE(WriteEngineModels(models.Path(), {}));
  // The failed attempt above must not block a later one: the same process initialises again once
  // the models exist.
  ASSERT_EQ(init(models.Path().c_str(), recorder), 0);
  VisageConfig cfg = VisageDefaultConfig();
  std::strncpy(cfg.cfgFaceInfoSavePath, saves.Path().c_str(), sizeof cfg.cfgFaceInfoSavePath - 1);
  ASSERT_EQ(update(cfg), 0);

  cv::Mat twoFaces = FaceWithoutMarker({});
  PaintMarker(twoFaces, {120, 232}, 200);
  PaintMarker(twoFaces, {344, 232}, 200);
  EXPECT_EQ(single(twoFaces.data, twoFaces.cols, twoFaces.rows), VISAGE_ERR_FACE_NUMBER);
  // The list is compared whole, so the earlier failed initialisation must not have reported a
  // refusal either.
  EXPECT_EQ(recorder->refusals, (std::vector<std::pair<int, int>>{{VISAGE_ERR_FACE_NUMBER, 2}}));

  const cv::Mat photo = FacePhoto();
  ASSERT_EQ(single(photo.data, photo.cols, photo.rows), 1);
  ASSERT_EQ(recorder->saved.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(recorder->saved[0] + ".png"));
  EXPECT_EQ(deinit(), 0);
  // The photo that was just enrolled is now refused, so the result depends on the engine's state
  // and not on the picture.
  EXPECT_EQ(single(photo.data, photo.cols, photo.rows), -1);
  // The library stays loaded: its engine object lives until the process ends.
}
