#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "ui/Resource.h"

using cvtest::UpdaterHarness;
using platform::ListCtrlModel;

namespace {

// A window whose two lists have their nine columns and the device list three rows.
class Feedback : public ::testing::Test {
protected:
    void SetUp() override {
        dlg.Ui([&] {
            for (int list : {kDeviceList, kFileList})
                for (int c = 0; c < 9; ++c)
                    dlg.GetList(list)->InsertColumn(c, "C", 50, platform::ColumnAlign::Centre);
            // The header box starts unticked; TicksAndTheHeaderBox later expects it to change.
            dlg.GetList(kDeviceList)->SetHeaderImage(0, platform::kHeaderUnticked);
        });
        for (int r = 0; r < 3; ++r) ASSERT_TRUE(dlg.InsertListRow(kDeviceList, r, "row" + std::to_string(r)));
    }
    // Runs fn inside dlg.Ui and hands back its result. value is captured by reference, so this
    // relies on Ui returning after the callable has run. The result type must be
    // default-constructible and not void, which is why callers that merely check things return 0.
    template <typename Fn>
    auto Read(Fn fn) {
        decltype(fn()) value{};
        dlg.Ui([&] { value = fn(); });
        return value;
    }
    // The reference is to the live model, so use it inside Read.
    const ListCtrlModel& DeviceList() { return *dlg.GetList(kDeviceList); }
    bool Enabled(int id) {
        return Read([&] { return dlg.GetDlgItem(id)->enabled; });
    }

    // Must stay declared before dlg: members are initialised in declaration order, and dlg is
    // bound to the dialog that h provides.
    UpdaterHarness h{false};
    CFirmwareUpdaterDlg& dlg = h.Dlg();
};

// The controls that EnableControls is expected to switch; the two status lines are deliberately
// checked apart from them.
const int kCommands[] = {IDC_LOAD,          IDC_QUIT,          IDC_PROGRAM_DEVICE, IDC_VERIFY_DEVICE,
                         IDC_ADAPTER_COMBO, IDC_NETWORK_COMBO, IDC_DEVICE_COMBO,   IDC_DEVICE_LIST,
                         IDC_FILE_LIST,     IDC_PROGRAM_LOOP};

}  // namespace

TEST_F(Feedback, EnableControlsSparesVerifyForXlxAndTheLoopButtonWhileLooping) {
    struct Case {
        uint32_t isXlx, loopMode;
    };
    for (Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
        for (bool enable : {true, false}) {
            SCOPED_TRACE(platform::Format("IsXlx %u LoopMode %u enable %d", c.isXlx, c.loopMode, enable));
            dlg.File().Image().IsXlx = 0;
            dlg.Runs().SetLoopMode(0);
            dlg.EnableControls(!enable);
            dlg.File().Image().IsXlx = c.isXlx;
            dlg.Runs().SetLoopMode(c.loopMode);
            dlg.EnableControls(enable);
            for (int id : kCommands) {
                bool spared = (id == IDC_VERIFY_DEVICE && c.isXlx) || (id == IDC_PROGRAM_LOOP && c.loopMode);
                EXPECT_EQ(Enabled(id), spared ? !enable : enable) << id;
            }
        }
    }
    // The status lines are not commands.
    EXPECT_TRUE(Enabled(IDC_STATUS_LINE));
    EXPECT_TRUE(Enabled(IDC_FILE_STATUS_LINE));
}

TEST_F(Feedback, EnableCommandTouchesOneButton) {
    dlg.EnableControls(false);
    dlg.EnableCommand(IDC_QUIT, true);
    for (int id : kCommands) EXPECT_EQ(Enabled(id), id == IDC_QUIT) << id;
}

TEST_F(Feedback, ListOperationsIgnoreMissingRowsColumnsAndLists) {
    // Valid rows are 0 to 2 and columns 0 to 8, so 3 and 9 are the first past the end. The
    // unchanged revision shows that refused calls leave the model untouched.
    uint64_t revision = Read([&] { return DeviceList().Revision(); });
    EXPECT_FALSE(dlg.SetCellTickState(kDeviceList, 3, 0, 1));
    EXPECT_FALSE(dlg.SetCellTickState(kDeviceList, -1, 0, 1));
    EXPECT_FALSE(dlg.SetCellText(kDeviceList, 0, 9, "x"));
    EXPECT_FALSE(dlg.SetRowEnabled(kDeviceList, 3, false));
    EXPECT_FALSE(dlg.StartCellProgress(kDeviceList, 0, 9));
    EXPECT_FALSE(dlg.EnsureRowVisible(kDeviceList, 3));
    EXPECT_EQ(dlg.GetCellTickState(kDeviceList, 7, 0), -1);
    EXPECT_EQ(Read([&] { return DeviceList().Revision(); }), revision);
    // Not a list at all.
    EXPECT_FALSE(dlg.SetCellText(IDC_STATUS_LINE, 0, 0, "x"));
    EXPECT_FALSE(dlg.InsertListRow(12345, 0, "x"));
    EXPECT_EQ(dlg.GetCellTickState(IDC_LOAD, 0, 0), -1);
    EXPECT_EQ(dlg.GetListRowCount(IDC_LOAD), 0);
    EXPECT_EQ(dlg.GetListRowCount(kDeviceList), 3);
    EXPECT_EQ(dlg.GetListRowCount(kFileList), 0);
}

TEST_F(Feedback, InsertedRowsAreEnabledWithDefaultColoursAndNoBox) {
    // Inserting at 1 moves the old row1 down to index 2, and the given text goes into column 0.
    ASSERT_TRUE(dlg.InsertListRow(kDeviceList, 1, "new"));
    EXPECT_EQ(dlg.GetListRowCount(kDeviceList), 4);
    Read([&] {
        const ListCtrlModel& m = DeviceList();
        EXPECT_EQ(m.GetCellText(1, 0), "new");
        EXPECT_EQ(m.GetCellText(2, 0), "row1");
        EXPECT_TRUE(m.IsRowEnabled(1));
        for (int c = 0; c < 9; ++c) {
            const ListCtrlModel::Cell* cell = m.GetCell(1, c);
            EXPECT_EQ(cell->textColor, platform::kDefaultColor);
            EXPECT_EQ(cell->backColor, platform::kDefaultColor);
            EXPECT_EQ(cell->check, -1);
            EXPECT_FALSE(cell->progressActive);
        }
        return 0;
    });
    dlg.ClearListRows(kDeviceList);
    EXPECT_EQ(dlg.GetListRowCount(kDeviceList), 0);
}

TEST_F(Feedback, ColoursWithoutTextKeepTheText) {
    const platform::Rgb green = platform::MakeRgb(0, 255, 0), black = platform::MakeRgb(0, 0, 0);
    ASSERT_TRUE(dlg.SetCellColors(kDeviceList, 0, 3, nullptr, black, green));
    EXPECT_EQ(Read([&] { return DeviceList().GetCellText(0, 0); }), "row0");
    std::string text = "CV3090";
    // With a string given, one call sets the text and both colours of the cell.
    ASSERT_TRUE(dlg.SetCellColors(kDeviceList, 0, 3, &text, black, green));
    Read([&] {
        const ListCtrlModel::Cell* cell = DeviceList().GetCell(0, 3);
        EXPECT_EQ(cell->text, "CV3090");
        EXPECT_EQ(cell->textColor, black);
        EXPECT_EQ(cell->backColor, green);
        return 0;
    });
}

TEST_F(Feedback, TicksAndTheHeaderBox) {
    // Inserted cells have check -1, so each row first gets an unticked box.
    for (int r = 0; r < 3; ++r) ASSERT_TRUE(dlg.SetCellTickState(kDeviceList, r, 0, 0));
    ASSERT_TRUE(dlg.SetRowEnabled(kDeviceList, 1, false));
    EXPECT_FALSE(dlg.SetCellTickState(kDeviceList, 0, 0, 2));
    // With row 0 ticked, enabled row 2 still holds the header back. Ticking row 2 completes it
    // although row 1 stays at 0, because row 1 is disabled.
    dlg.SetCellTickState(kDeviceList, 0, 0, 1);
    EXPECT_EQ(Read([&] { return DeviceList().GetHeaderImage(0); }), platform::kHeaderUnticked);
    dlg.SetCellTickState(kDeviceList, 2, 0, 1);
    // Every enabled row is ticked; the disabled one counts as done.
    EXPECT_EQ(Read([&] { return DeviceList().GetHeaderImage(0); }), platform::kHeaderTicked);
    EXPECT_EQ(dlg.GetCellTickState(kDeviceList, 1, 0), 0);
    EXPECT_EQ(dlg.GetCellTickState(kDeviceList, 2, 0), 1);
    // The user cannot tick the disabled row.
    EXPECT_FALSE(Read([&] { return dlg.GetList(kDeviceList)->ClickCell(1, 0); }));
    EXPECT_EQ(dlg.GetCellTickState(kDeviceList, 1, 0), 0);
}

TEST_F(Feedback, ProgressAtZeroThenEndShowsTheText) {
    // The text is set before the progress starts, to show that it survives until the progress
    // ends.
    ASSERT_TRUE(dlg.SetCellText(kDeviceList, 0, 6, "12"));
    ASSERT_TRUE(dlg.StartCellProgress(kDeviceList, 0, 6));
    EXPECT_TRUE(Read([&] { return DeviceList().GetCell(0, 6)->progressActive; }));
    ASSERT_TRUE(dlg.EndCellProgress(kDeviceList, 0, 6));
    Read([&] {
        const ListCtrlModel::Cell* cell = DeviceList().GetCell(0, 6);
        EXPECT_FALSE(cell->progressActive);
        EXPECT_EQ(cell->text, "12");
        return 0;
    });
    // Without a display there is nothing to update.
    EXPECT_FALSE(dlg.UpdateCellProgress(kDeviceList, 0, 6, 50));
}

TEST_F(Feedback, CombosKeepIndexDataAndSelection) {
    // The second insert at 0 pushes Ethernet 2 to index 1, so the order becomes Ethernet 1, 2, 3
    // with data 1, 0, 2. Data therefore travels with its item and is not the index.
    dlg.AddComboItem(kAdapterCombo, 0, "Ethernet 2", 0);
    dlg.AddComboItem(kAdapterCombo, 0, "Ethernet 1", 1);
    dlg.AddComboItem(kAdapterCombo, 9, "Ethernet 3", 2);  // past the end: appended
    EXPECT_EQ(dlg.GetComboSelection(kAdapterCombo), -1);
    dlg.SelectComboItem(kAdapterCombo, 2);
    EXPECT_EQ(dlg.GetComboSelection(kAdapterCombo), 2);
    Read([&] {
        const auto& items = dlg.GetDlgItem(kAdapterCombo)->items;
        EXPECT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].text, "Ethernet 1");
        EXPECT_EQ(items[2].text, "Ethernet 3");
        EXPECT_EQ(items[2].data, 2u);
        return 0;
    });
    // Three items end at index 2; selecting 3 clears the selection instead of keeping the old one.
    dlg.SelectComboItem(kAdapterCombo, 3);
    EXPECT_EQ(dlg.GetComboSelection(kAdapterCombo), -1);
    // A valid selection is made first, so the -1 afterwards comes from the reset.
    dlg.SelectComboItem(kAdapterCombo, 1);
    dlg.ResetCombo(kAdapterCombo);
    EXPECT_EQ(dlg.GetComboSelection(kAdapterCombo), -1);
    EXPECT_EQ(Read([&] { return dlg.GetDlgItem(kAdapterCombo)->items.size(); }), 0u);
    EXPECT_EQ(dlg.GetComboSelection(12345), -1);
}

TEST_F(Feedback, TextsReplaceTheWholeLine) {
    dlg.SetStatusText("Erasing 02.5C.A7.01.00.10");
    dlg.SetFileStatusText("Waiting For a \"RBT or XLX\" File To Be Loaded.");
    dlg.SetLoopButtonText("Stop");
    dlg.SetPassCounterText("0007");
    EXPECT_EQ(Read([&] { return dlg.GetDlgItem(IDC_STATUS_LINE)->text; }), "Erasing 02.5C.A7.01.00.10");
    EXPECT_EQ(Read([&] { return dlg.GetDlgItem(IDC_FILE_STATUS_LINE)->text; }),
              "Waiting For a \"RBT or XLX\" File To Be Loaded.");
    EXPECT_EQ(Read([&] { return dlg.GetDlgItem(IDC_PROGRAM_LOOP)->text; }), "Stop");
    EXPECT_EQ(Read([&] { return dlg.GetDlgItem(IDC_PASS_COUNTER)->text; }), "0007");
}

TEST_F(Feedback, WorkerCallsHaveTakenEffectWhenTheyReturnInOrder) {
    constexpr int kCalls = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    // Progress must be active for the worker's updates to count. Asserting before the thread
    // exists also matters: returning with an unjoined std::thread would terminate the process.
    ASSERT_TRUE(dlg.StartCellProgress(kDeviceList, 0, 6));
    std::thread worker([&] {
        for (int i = 1; i <= kCalls; ++i) {
            dlg.SetStatusText(std::to_string(i));
            // The remainder keeps the percentage within 0 to 100: call 100 gives 100, call 101
            // gives 0.
            dlg.UpdateCellProgress(kDeviceList, 0, 6, i % 101);
            // Read back straight after the call returns.
            dlg.Ui([&] {
                if (dlg.GetDlgItem(IDC_STATUS_LINE)->text != std::to_string(i)) ++wrong;
                if (dlg.GetList(kDeviceList)->GetCell(0, 6)->progress != i % 101) ++wrong;
            });
        }
        done = true;
    });
    // The window's thread never sees the texts go backwards.
    int last = 0, backwards = 0;
    while (!done) {
        std::string text = Read([&] { return dlg.GetDlgItem(IDC_STATUS_LINE)->text; });
        // Until the worker's first call the line may hold no number, which counts as 0 and keeps
        // stoi from throwing.
        int value = text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ? 0 : std::stoi(text);
        if (value < last) ++backwards;
        last = std::max(last, value);
    }
    // Joining comes before the final checks, since the loop may end without having read the last
    // text, 2000.
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(Read([&] { return dlg.GetDlgItem(IDC_STATUS_LINE)->text; }), std::to_string(kCalls));
}
