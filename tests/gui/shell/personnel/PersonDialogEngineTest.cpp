// The person dialog with the real face engine library: libvisagekit.so in
// the program folder, started on a model folder of designed networks
// (tests/face/support/EngineScenes.h) on which the whole engine runs, and
// synthetic face photos it accepts or refuses as the scene designs.
#include <opencv2/imgproc.hpp>

#include "tests/face/support/EngineScenes.h"
#include "tests/gui/shell/personnel/PersonDialogTestSupport.h"

namespace person_dialog_test {
namespace {

namespace fs = std::filesystem;
namespace scenes = orvo::face::testing;

class PersonDialogEngineTest : public PersonDialogTest {
 protected:
  void SetUp() override {
    PersonDialogTest::SetUp();
    // The real library in place of the stand-in (not loaded yet: the first
    // registration starts the engine).
    fs::copy_file(VISAGEKIT_LIBRARY, dir_ / "libvisagekit.so", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(scenes::WriteEngineModels((dir_ / "models" / "face").string(), scenes::EngineModels{}));
  }
  // An RGB scene photo as a PNG file.
  CString ScenePhoto(const std::string& name, const cv::Mat& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    EXPECT_TRUE(cv::imwrite((dir_ / name).string(), bgr));
    return CString::FromUtf8((dir_ / name).string());
  }
};

TEST_F(PersonDialogEngineTest, APhotoIsEnrolledAndStoredWithThePerson) {
  cv::Mat two = scenes::FaceWithoutMarker({});
  scenes::PaintMarker(two, {120, 232}, 200);
  scenes::PaintMarker(two, {344, 232}, 200);
  // A 480 x 480 photo whose face box, enlarged for the crop, covers it all:
  // its face picture is the photo itself, so the check of the saved picture
  // finds the same face again.
  scenes::FacePhotoSpec whole;
  whole.cols = whole.rows = 480;
  whole.centre = {240, 240};
  MessageSeen refused;
  const int result = Run(0, 0, 2, [&](UIDriver& ui) {
    ui.TypeText(kAddpersonEditId, L"F1");
    ui.TypeText(kAddpersonEditName, L"Face");
    ImportPhoto(ui, ScenePhoto("two.png", two), &refused);
    ImportPhoto(ui, ScenePhoto("face.png", scenes::FacePhoto(whole)));
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(refused.text, L"Failed to add the face! More than one face were detected in this photo.");
  const std::wstring avatar = Scalar(L"SELECT Avatar FROM User WHERE PersonnelID='F1'");
  const cv::Mat stored = cv::imread(Avatar(avatar).string());
  EXPECT_EQ(stored.cols, 480);
  EXPECT_EQ(stored.rows, 480);
  EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE PersonnelID='F1'"), 1);
  EXPECT_TRUE(fs::is_empty(dir_ / "Temp")) << "the engine's pictures were moved out";
}

}  // namespace
}  // namespace person_dialog_test
