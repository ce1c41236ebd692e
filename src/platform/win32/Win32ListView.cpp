// Placeholder until the list-view drawing lands: keeps the control as the dialog made it.
#include "platform/win32/Win32ListView.h"

namespace platform {

struct Win32ListView::State {
    void* list = nullptr;
};

Win32ListView::Win32ListView(void* list, ListCtrlModel&, std::recursive_mutex&)
    : state_(std::make_unique<State>()) {
    state_->list = list;
}

Win32ListView::~Win32ListView() = default;

void Win32ListView::Refresh() {}

bool Win32ListView::OnNotify(const void*, intptr_t*) {
    return false;
}

void* Win32ListView::Handle() const {
    return state_->list;
}

}  // namespace platform
