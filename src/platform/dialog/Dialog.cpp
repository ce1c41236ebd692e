/*
 * Turns a dialog template into control models and leaves showing them to the backend. The
 * constructor builds the models, DoModal hands the dialog over, and the backend calls back through
 * InitDialog and Command. Changes go the other way: a caller alters a model inside Ui, then calls
 * Changed, which tells the backend.
 */
#include "platform/dialog/Dialog.h"

namespace platform {

CDialog::CDialog(const DialogTemplate& dialogTemplate, IDialogBackend& backend)
    : template_(dialogTemplate), backend_(backend), title_(dialogTemplate.title) {
    for (const ControlTemplate& spec : template_.controls) {
        auto model = std::make_unique<ControlModel>();
        model->spec = spec;
        model->text = spec.text;
        model->visible = (spec.style & kStyleVisible) != 0;
        if (spec.kind == ControlKind::ListView) model->list = std::make_unique<ListCtrlModel>();
        // Controls without an id would all share one map key, so they are kept apart, out of reach
        // of GetDlgItem.
        if (spec.id == kNoControlId)
            anonymous_.push_back(std::move(model));
        else
            controls_[spec.id] = std::move(model);
    }
}

CDialog::~CDialog() = default;

int CDialog::DoModal() {
    return backend_.RunModal(*this);
}

void CDialog::EndDialog(int result) {
    // The state is set before the backend is told, so Result() already holds the answer when
    // EndModal runs.
    ended_ = true;
    result_ = result;
    backend_.EndModal(result);
}

int CDialog::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    const int answer = backend_.MessageBox(text, caption.empty() ? title_ : caption, type);
    if (onMessageBox) onMessageBox(text, type, answer);
    return answer;
}

ControlModel* CDialog::GetDlgItem(int id) {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.get();
}

const ControlModel* CDialog::GetDlgItem(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.get();
}

ListCtrlModel* CDialog::GetList(int id) {
    ControlModel* c = GetDlgItem(id);
    return c ? c->list.get() : nullptr;
}

void CDialog::Changed(int id) {
    // An id without a model raises no revision, but the backend is still told.
    if (ControlModel* c = GetDlgItem(id)) ++c->revision;
    backend_.ControlChanged(id);
}

void CDialog::SetWindowText(const std::string& title) {
    Ui([&] {
        title_ = title;
        backend_.ControlChanged(kTitleId);
    });
}

std::vector<int> CDialog::ControlIds() const {
    std::vector<int> ids;
    for (const ControlTemplate& spec : template_.controls)
        if (spec.id != kNoControlId) ids.push_back(spec.id);
    return ids;
}

void CDialog::Command(int id, int notification) {
    OnCommand(id, notification);
}

bool CDialog::OnInitDialog() {
    // The window is created once, however often this runs, and before the data exchange.
    if (!created_) {
        created_ = true;
        backend_.Create(*this);
    }
    DoDataExchange();
    return true;
}

}  // namespace platform
