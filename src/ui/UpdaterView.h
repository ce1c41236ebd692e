// The window as the user sees it: the dialog's controls, the two lists with their columns and
// progress cells, the combos, the status lines and the boxes. It shows what it is told and knows
// nothing of devices, files or runs; the controller (app/FirmwareUpdaterDlg.h) tells it. Each
// operation runs through Ui(), so a call from a worker has taken effect when it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialog/Dialog.h"

class CUpdaterView : public platform::CDialog {
public:
    using platform::CDialog::CDialog;

    // The columns of both lists and the header box of the device list (ui/ListViews.cpp).
    void SetUpLists();

    // ---- feedback operations (ui/Feedback.cpp)
    int ShowBox(const std::string& text, unsigned type);
    void ShowStatusText(const std::string& text);
    void SetFileStatusText(const std::string& text);
    void ClearListRows(int list);
    bool InsertListRow(int list, int row, const std::string& text);
    bool SetCellText(int list, int row, int column, const std::string& text);
    // text null: the cell's text stays unchanged.
    bool SetCellColors(int list, int row, int column, const std::string* text, platform::Rgb textColor,
                       platform::Rgb backColor);
    bool SetCellTickState(int list, int row, int column, int state);
    int GetCellTickState(int list, int row, int column);
    bool SetRowEnabled(int list, int row, bool enabled);
    bool StartCellProgress(int list, int row, int column);
    bool UpdateCellProgress(int list, int row, int column, int percent);
    bool EndCellProgress(int list, int row, int column);
    int GetListRowCount(int list);
    bool EnsureRowVisible(int list, int row);
    void ResetCombo(int combo);
    void AddComboItem(int combo, int index, const std::string& text, uint32_t data);
    void SelectComboItem(int combo, int index);
    int GetComboSelection(int combo);
    int ComboItemCount(int combo);
    // Enables or disables the given controls in one step.
    void EnableCommands(const std::vector<int>& commands, bool enable);
    void EnableCommand(int command, bool enable);
    void SetLoopButtonText(const std::string& text);
    void SetPassCounterText(const std::string& text);
};
