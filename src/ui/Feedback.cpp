// The feedback operations: the logic's only way to show progress and read the user's choices.
// Each runs through Ui(), so a call from the worker has taken effect when it returns.
#include <atomic>

#include "app/FirmwareUpdaterDlg.h"
#include "ui/Resource.h"

using platform::ListCtrlModel;

namespace {

template <typename Fn>
auto WithList(CFirmwareUpdaterDlg& dlg, int list, Fn fn,
              decltype(fn(std::declval<ListCtrlModel&>())) otherwise) {
    decltype(fn(std::declval<ListCtrlModel&>())) result = otherwise;
    dlg.Ui([&] {
        if (ListCtrlModel* model = dlg.GetList(list)) {
            result = fn(*model);
            dlg.Changed(list);
        }
    });
    return result;
}

}  // namespace

int CFirmwareUpdaterDlg::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    const int answer = CDialog::MessageBox(text, caption, type);
    if (Services.observer) Services.observer->OnBox(nullptr, text, type, answer);
    return answer;
}

int CFirmwareUpdaterDlg::ShowBox(const std::string& text, unsigned type) {
    return CDialog::MessageBox(text, std::string(), type);
}

void CFirmwareUpdaterDlg::SetStatusText(const std::string& text) {
    if (Services.observer) Services.observer->OnStatus(nullptr, text);
    ShowStatusText(text);
}

void CFirmwareUpdaterDlg::ShowStatusText(const std::string& text) {
    Ui([&] {
        if (auto* c = GetDlgItem(IDC_STATUS_LINE)) c->text = text;
        Changed(IDC_STATUS_LINE);
    });
}

void CFirmwareUpdaterDlg::SetFileStatusText(const std::string& text) {
    Ui([&] {
        if (auto* c = GetDlgItem(IDC_FILE_STATUS_LINE)) c->text = text;
        Changed(IDC_FILE_STATUS_LINE);
    });
}

void CFirmwareUpdaterDlg::ClearListRows(int list) {
    WithList(
        *this, list,
        [](ListCtrlModel& m) {
            m.ClearRows();
            return true;
        },
        false);
}

bool CFirmwareUpdaterDlg::InsertListRow(int list, int row, const std::string& text) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.InsertRow(row, text); }, false);
}

bool CFirmwareUpdaterDlg::SetCellText(int list, int row, int column, const std::string& text) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.SetCellText(row, column, text); }, false);
}

bool CFirmwareUpdaterDlg::SetCellColors(int list, int row, int column, const std::string* text,
                                        platform::Rgb textColor, platform::Rgb backColor) {
    return WithList(
        *this, list,
        [&](ListCtrlModel& m) { return m.SetCellColors(row, column, text, textColor, backColor); }, false);
}

bool CFirmwareUpdaterDlg::SetCellTickState(int list, int row, int column, int state) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.SetCellTickState(row, column, state); }, false);
}

int CFirmwareUpdaterDlg::GetCellTickState(int list, int row, int column) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.GetCellTickState(row, column); }, -1);
}

bool CFirmwareUpdaterDlg::SetRowEnabled(int list, int row, bool enabled) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.SetRowEnabled(row, enabled); }, false);
}

bool CFirmwareUpdaterDlg::StartCellProgress(int list, int row, int column) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.StartCellProgress(row, column); }, false);
}

bool CFirmwareUpdaterDlg::UpdateCellProgress(int list, int row, int column, int percent) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.UpdateCellProgress(row, column, percent); }, false);
}

bool CFirmwareUpdaterDlg::EndCellProgress(int list, int row, int column) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.EndCellProgress(row, column); }, false);
}

int CFirmwareUpdaterDlg::GetListRowCount(int list) {
    return WithList(
        *this, list, [](ListCtrlModel& m) { return m.RowCount(); }, 0);
}

bool CFirmwareUpdaterDlg::EnsureRowVisible(int list, int row) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.EnsureRowVisible(row); }, false);
}

void CFirmwareUpdaterDlg::ResetCombo(int combo) {
    Ui([&] {
        if (auto* c = GetDlgItem(combo)) {
            c->items.clear();
            c->selection = -1;
            Changed(combo);
        }
    });
}

void CFirmwareUpdaterDlg::AddComboItem(int combo, int index, const std::string& text, uint32_t data) {
    Ui([&] {
        auto* c = GetDlgItem(combo);
        if (!c || index < 0) return;
        size_t at = std::min(static_cast<size_t>(index), c->items.size());
        c->items.insert(c->items.begin() + static_cast<std::ptrdiff_t>(at), platform::ComboItem{text, data});
        if (c->selection >= static_cast<int>(at)) ++c->selection;
        Changed(combo);
    });
}

void CFirmwareUpdaterDlg::SelectComboItem(int combo, int index) {
    Ui([&] {
        auto* c = GetDlgItem(combo);
        if (!c) return;
        c->selection = (index >= 0 && index < static_cast<int>(c->items.size())) ? index : -1;
        Changed(combo);
    });
}

int CFirmwareUpdaterDlg::GetComboSelection(int combo) {
    int selection = -1;
    Ui([&] {
        if (auto* c = GetDlgItem(combo)) selection = c->selection;
    });
    return selection;
}

void CFirmwareUpdaterDlg::EnableControls(bool enable) {
    Ui([&] {
        auto set = [&](int id) {
            if (auto* c = GetDlgItem(id)) {
                c->enabled = enable;
                Changed(id);
            }
        };
        set(IDC_LOAD);
        set(IDC_QUIT);
        set(IDC_PROGRAM_DEVICE);
        if (Firmware.IsXlx == 0) set(IDC_VERIFY_DEVICE);
        set(IDC_ADAPTER_COMBO);
        set(IDC_NETWORK_COMBO);
        set(IDC_DEVICE_COMBO);
        set(IDC_DEVICE_LIST);
        set(IDC_FILE_LIST);
        // Stop on the window's thread may write the flag while a worker ends its run.
        if (std::atomic_ref<uint32_t>(Run.LoopMode).load() == 0) set(IDC_PROGRAM_LOOP);
    });
}

void CFirmwareUpdaterDlg::EnableCommand(int command, bool enable) {
    Ui([&] {
        if (auto* c = GetDlgItem(command)) {
            c->enabled = enable;
            Changed(command);
        }
    });
}

void CFirmwareUpdaterDlg::SetLoopButtonText(const std::string& text) {
    Ui([&] {
        if (auto* c = GetDlgItem(IDC_PROGRAM_LOOP)) c->text = text;
        Changed(IDC_PROGRAM_LOOP);
    });
}

void CFirmwareUpdaterDlg::SetPassCounterText(const std::string& text) {
    Ui([&] {
        if (auto* c = GetDlgItem(IDC_PASS_COUNTER)) c->text = text;
        Changed(IDC_PASS_COUNTER);
    });
}
