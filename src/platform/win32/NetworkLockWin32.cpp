/*
 * Guards each network with a named mutex in the Global namespace, which all sessions of the
 * machine share. The one who takes it publishes a line about itself in a named mapping, and one
 * who finds it held reads that line to tell who has it. The mutex alone decides: a mapping that
 * cannot be made does not fail the take. A Win32 mutex belongs to the thread that waited for it,
 * so TryTake and Release must run on the same thread.
 */
#include <windows.h>

#include <cstring>

#include "platform/NetworkLock.h"
#include "platform/win32/Win32Platform.h"

namespace platform {

namespace {

constexpr DWORD kHolderBytes = 4096;

// Mutexes and mappings share one namespace, so kind keeps their names apart: network "a" gives
// "Global\corvalinta-network-a" and "Global\corvalinta-holder-a".
std::wstring ObjectName(const char* kind, const std::string& network) {
    return Widen(std::string("Global\\corvalinta-") + kind + "-" + network);
}

std::string ReadHolder(const std::string& network) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, ObjectName("holder", network).c_str());
    if (!mapping) return std::string();
    std::string text;
    if (const char* view =
            static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kHolderBytes))) {
        text.assign(view, strnlen(view, kHolderBytes - 1));
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return text;
}

}  // namespace

struct NetworkLock::Handle {
    HANDLE mutex = nullptr;
    HANDLE holder = nullptr;  // the mapping that names this process while it holds the lock
};

NetworkLock::NetworkLock() : handle_(new Handle) {}
NetworkLock::~NetworkLock() {
    Release();
}

bool NetworkLock::Taken() const {
    return handle_->mutex != nullptr;
}

LockOutcome NetworkLock::TryTake(const std::string& network, const LockHolder& self, LockHolder* holder,
                                 std::string* error) {
    if (Taken()) return LockOutcome::Taken;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, ObjectName("network", network).c_str());
    if (!mutex) {
        *error = "cannot make the lock of network " + network + ": " + Win32ErrorText(GetLastError());
        return LockOutcome::Failed;
    }
    // A zero timeout asks without waiting.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_TIMEOUT) {
        CloseHandle(mutex);
        *holder = LockHolder();
        // The holder may not have published its line yet; the text is then empty.
        ParseLockHolderLine(ReadHolder(network), holder);
        return LockOutcome::Held;
    }
    // WAIT_ABANDONED: its last holder ended without letting go; the lock is this run's now.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        *error = "cannot take the lock of network " + network + ": " + Win32ErrorText(GetLastError());
        CloseHandle(mutex);
        return LockOutcome::Failed;
    }
    handle_->mutex = mutex;
    handle_->holder = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHolderBytes,
                                         ObjectName("holder", network).c_str());
    if (handle_->holder) {
        if (char* view =
                static_cast<char*>(MapViewOfFile(handle_->holder, FILE_MAP_WRITE, 0, 0, kHolderBytes))) {
            // Cut to 4095 bytes, so that the cleared view always keeps a final zero.
            const std::string line = LockHolderLine(self).substr(0, kHolderBytes - 1);
            std::memset(view, 0, kHolderBytes);
            std::memcpy(view, line.data(), line.size());
            UnmapViewOfFile(view);
        }
    }
    return LockOutcome::Taken;
}

void NetworkLock::Release() {
    // The mapping goes while the mutex is still held, before another run can publish its own.
    if (handle_->holder) CloseHandle(handle_->holder);
    if (handle_->mutex) {
        ReleaseMutex(handle_->mutex);
        CloseHandle(handle_->mutex);
    }
    handle_->holder = nullptr;
    handle_->mutex = nullptr;
}

}  // namespace platform
