// The Load command: the file-open dialog, validation, and what a later run may use.
#include <gtest/gtest.h>

#include "engines/SampleFile.h"
#include "engines/SimUpdater.h"

namespace {

using cvtest::SimDevice;

// Drives the Load command against a simulated device and a scripted file dialog. Each test queues
// the dialog's answer, runs OnLoad, then checks the boxes shown, the Program Device button,
// Run.ImageLoaded and the image in Firmware. The fixture is built anew for each test, so an image
// carries over only between loads made within one test.
class LoadCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scenario goes in before BringUp, so the updater starts with this one device present.
        cvtest::LoadScenario(cvtest::ScenarioJson({SimDevice{"02.5C.A7.01.00.10"}}));
        ASSERT_TRUE(updater.BringUp());
    }
    CFirmwareUpdaterDlg& Dlg() { return updater.Dlg(); }
    bool ProgramEnabled() { return Dlg().GetDlgItem(IDC_PROGRAM_DEVICE)->enabled; }
    void Load(std::optional<std::string> path) {
        // The answer must be queued before OnLoad, which asks for the file while it runs; nullopt
        // stands for a cancelled dialog.
        updater.dialog.QueueFileOpen(std::move(path));
        Dlg().OnLoad();
    }
    std::string ValidSample(const std::string& name = "cv3090.rbt") {
        firmware::SampleRbtOptions options;
        // 3 * 2048 = 6144 bits, which the loader counts as 3 pages; the ImagePageCount check
        // relies on it.
        options.bitCount[0] = 3 * 2048;
        return folder.Write(name, firmware::MakeSampleRbt(options));
    }

    cvtest::SimUpdater updater;
    cvtest::SampleFolder folder;
};

TEST_F(LoadCommandTest, AsksForAnExistingRbtOrXlxFile) {
    Load(std::nullopt);
    const auto requests = updater.dialog.FileRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(
        requests[0].filter,
        "I2C & JTAG Firmware files (*.rbt;*.xlx)|*.rbt;*.xlx|I2C Firmware files (*.rbt)|*.rbt|JTAG Firmware "
        "files (*.xlx)|*.xlx||");
    EXPECT_EQ(requests[0].defaultExtension, "");
    EXPECT_EQ(requests[0].initialName, "");
    EXPECT_TRUE(requests[0].fileMustExist);
    EXPECT_TRUE(requests[0].readOnlyTicked);
}

TEST_F(LoadCommandTest, CancelChangesNothing) {
    Load(ValidSample());
    ASSERT_TRUE(Dlg().Run.ImageLoaded);
    // Kept only to compare addresses: an equal image loaded into a new buffer would not pass as
    // unchanged.
    const uint16_t* words = Dlg().Firmware.Bitstream[0].get();

    Load(std::nullopt);

    EXPECT_TRUE(ProgramEnabled());
    EXPECT_TRUE(Dlg().Run.ImageLoaded);
    EXPECT_EQ(Dlg().Firmware.Bitstream[0].get(), words);
    EXPECT_TRUE(updater.dialog.Boxes().empty());
}

TEST_F(LoadCommandTest, ValidFileIsLoadedAndEnablesProgramDevice) {
    const std::string path = ValidSample("sub.dir.rbt");
    Load(path);

    EXPECT_TRUE(updater.dialog.Boxes().empty());
    EXPECT_TRUE(ProgramEnabled());
    EXPECT_TRUE(Dlg().Run.ImageLoaded);
    EXPECT_EQ(Dlg().Firmware.FilePath, path);
    EXPECT_EQ(Dlg().Firmware.FileName, "sub.dir.rbt");
    EXPECT_EQ(Dlg().Firmware.ImagePageCount, 3);
    EXPECT_EQ(Dlg().GetList(kFileList)->GetCellText(0, 0), "sub.dir.rbt");
    EXPECT_EQ(Dlg().GetList(kFileList)->GetCellText(0, 3), "CV3090");
}

// An invalid file keeps the image that was in memory, but no run may use it any more: the
// identities now come from the rejected file.
TEST_F(LoadCommandTest, InvalidFileLeavesNothingARunMayUse) {
    // The order matters because both passes share one updater: with the valid load first,
    // Bitstream[0] would already be set in the "first load" pass.
    for (bool loadedBefore : {false, true}) {
        SCOPED_TRACE(loadedBefore ? "after a valid load" : "first load");
        if (loadedBefore) Load(ValidSample());
        // Drops the first pass's error box, or the second would count two.
        updater.dialog.ClearBoxes();

        Load(folder.Write("broken.rbt",
                          "Velmorin Corvalinta Firmware code\r\nFileVersion=1\r\nnot a key\r\n"));

        const auto boxes = updater.dialog.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "This Is Not a Valid \"RBT or XLX\" File");
        EXPECT_EQ(boxes[0].Icon(), platform::MB_ICONERROR);
        EXPECT_FALSE(ProgramEnabled());
        EXPECT_FALSE(Dlg().Run.ImageLoaded);
        // Null on the first pass, still the earlier image on the second.
        EXPECT_EQ(Dlg().Firmware.Bitstream[0] != nullptr, loadedBefore);
    }
}

}  // namespace
