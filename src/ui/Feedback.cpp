// The feedback operations: the logic's only way to show progress and read the user's choices.
// Each runs through Ui(), so a call from the worker has taken effect when it returns.
#include "ui/Resource.h"
#include "ui/UpdaterView.h"

using platform::ListCtrlModel;

namespace {

template <typename Fn>
auto WithList(CUpdaterView& dlg, int list, Fn fn, decltype(fn(std::declval<ListCtrlModel&>())) otherwise) {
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

int CUpdaterView::ShowBox(const std::string& text, unsigned type) {
    return CDialog::MessageBox(text, std::string(), type);
}

void CUpdaterView::ShowStatusText(const std::string& text) {
    Ui([&] {
        if (auto* c = GetDlgItem(IDC_STATUS_LINE)) c->text = text;
        Changed(IDC_STATUS_LINE);
    });
}

void CUpdaterView::SetFileStatusText(const std::string& text) {
    Ui([&] {
        if (auto* c = GetDlgItem(IDC_FILE_STATUS_LINE)) c->text = text;
        Changed(IDC_FILE_STATUS_LINE);
    });
}

void CUpdaterView::ClearListRows(int list) {
    WithList(
        *this, list,
        [](ListCtrlModel& m) {
            m.ClearRows();
            return true;
        },
        false);
}

bool CUpdaterView::InsertListRow(int list, int row, const std::string& text) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.InsertRow(row, text); }, false);
}

bool CUpdaterView::SetCellText(int list, int row, int column, const std::string& text) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.SetCellText(row, column, text); }, false);
}

bool CUpdaterView::SetCellColors(int list, int row, int column, const std::string* text,
                                 platform::Rgb textColor, platform::Rgb backColor) {
    return WithList(
        *this, list,
        [&](ListCtrlModel& m) { return m.SetCellColors(row, column, text, textColor, backColor); }, false);
}

bool CUpdaterView::SetCellTickState(int list, int row, int column, int state) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.SetCellTickState(row, column, state); }, false);
}

int CUpdaterView::GetCellTickState(int list, int row, int column) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.GetCellTickState(row, column); }, -1);
}

bool CUpdaterView::SetRowEnabled(int list, int row, bool enabled) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.SetRowEnabled(row, enabled); }, false);
}

bool CUpdaterView::StartCellProgress(int list, int row, int column) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.StartCellProgress(row, column); }, false);
}

bool CUpdaterView::UpdateCellProgress(int list, int row, int column, int percent) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.UpdateCellProgress(row, column, percent); }, false);
}

bool CUpdaterView::EndCellProgress(int list, int row, int column) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.EndCellProgress(row, column); }, false);
}

int CUpdaterView::GetListRowCount(int list) {
    return WithList(
        *this, list, [](ListCtrlModel& m) { return m.RowCount(); }, 0);
}

bool CUpdaterView::EnsureRowVisible(int list, int row) {
    return WithList(
        *this, list, [&](ListCtrlModel& m) { return m.EnsureRowVisible(row); }, false);
}

void CUpdaterView::ResetCombo(int combo) {
    Ui([&] {
        if (auto* c = GetDlgItem(combo)) {
            c->items.clear();
            c->selection = -1;
            Changed(combo);
        }
    });
}

void CUpdaterView::AddComboItem(int combo, int index, const std::string& text, uint32_t data) {
    Ui([&] {
        auto* c = GetDlgItem(combo);
        if (!c || index < 0) return;
        size_t at = std::min(static_cast<size_t>(index), c->items.size());
        c->items.insert(c->items.begin() + static_cast<std::ptrdiff_t>(at), platform::ComboItem{text, data});
        if (c->selection >= static_cast<int>(at)) ++c->selection;
        Changed(combo);
    });
}

void CUpdaterView::SelectComboItem(int combo, int index) {
    Ui([&] {
        auto* c = GetDlgItem(combo);
        if (!c) return;
        c->selection = (index >= 0 && index < static_cast<int>(c->items.size())) ? index : -1;
        Changed(combo);
    });
}

int CUpdaterView::ComboItemCount(int combo) {
    int count = 0;
    Ui([&] {
        if (const platform::ControlModel* c = GetDlgItem(combo)) count = static_cast<int>(c->items.size());
    });
    return count;
}

int CUpdaterView::GetComboSelection(int combo) {
    int selection = -1;
    Ui([&] {
        if (auto* c = GetDlgItem(combo)) selection = c->selection;
    });
    return selection;
}

void CUpdaterView::EnableCommands(const std::vector<int>& commands, bool enable) {
    Ui([&] {
        for (int id : commands) {
            if (auto* c = GetDlgItem(id)) {
                c->enabled = enable;
                Changed(id);
            }
        }
    });
}

void CUpdaterView::EnableCommand(int command, bool enable) {
    Ui([&] {
        if (auto* c = GetDlgItem(command)) {
            c->enabled = enable;
            Changed(command);
        }
    });
}

void CUpdaterView::SetLoopButtonText(const std::string& text) {
    Ui([&] {
        if (auto* c = GetDlgItem(IDC_PROGRAM_LOOP)) c->text = text;
        Changed(IDC_PROGRAM_LOOP);
    });
}

void CUpdaterView::SetPassCounterText(const std::string& text) {
    Ui([&] {
        if (auto* c = GetDlgItem(IDC_PASS_COUNTER)) c->text = text;
        Changed(IDC_PASS_COUNTER);
    });
}
