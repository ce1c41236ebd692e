// The device library for a command that neither stops the resident service nor runs an update:
// the real registry and library loading, the startup checks, and every box and failed call
// printed on standard error.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "device/DeviceApi.h"
#include "device/DeviceLink.h"
#include "device/Feedback.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/System.h"
#include "update/AdministratorCheck.h"
#include "update/Startup.h"

// Serves as its own feedback and error sink, so that whatever the library code reports ends on
// standard error and in the two flags failed_ and abort_. Start comes first; after it the caller
// asks Administrator() itself if it needs the rights.
class LibrarySession final : public IFeedback, public IErrorSink {
public:
    LibrarySession() = default;
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // The startup checks; false with Problem() saying where to look.
    bool Start() {
        // The callback returns nothing: missing rights show a box and leave administrator_ false,
        // but do not by themselves tell CheckStartup to fail.
        const StartupOutcome o = CheckStartup(api_, *this, Boxes(), [this] {
            administrator_ = CAdministratorCheck(security_).CheckAdministrator() == 1;
            if (!administrator_)
                MessageBox(
                    "You need administrator privileges\nto perform a device firmware update.\nContact "
                    "your administrator.",
                    platform::MB_OK | platform::MB_ICONEXCLAMATION);
        });
        problem_ = o.Problem;
        return o.Passed;
    }
    const std::string& Problem() const { return problem_; }
    bool Administrator() const { return administrator_; }
    CDeviceApi& Api() { return api_; }
    std::atomic<uint32_t>& AbortFlag() { return abort_; }
    bool Failed() const { return failed_; }

    void SetStatusText(const std::string&) override {}
    void StartProgress(int) override {}
    void UpdateProgress(int, int) override {}
    void EndProgress(int) override {}
    // Nobody is there to answer, so each box counts as answered with OK, whatever buttons its type
    // asks for.
    int MessageBox(const std::string& text, unsigned) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return platform::IDOK;
    }
    platform::IClock& Clock() override { return clock_; }
    int64_t CounterFrequency() const override { return 0; }
    void ReportError(uint32_t result, const std::string& operationName) override {
        // Result 0 is success, so callers may pass on the result of a call without testing it
        // first.
        if (result == 0) return;
        MessageBox(ErrorBoxText(api_, result, operationName), platform::MB_OK | platform::MB_ICONERROR);
        // Neither flag is cleared again in this class: after one failed call Failed() stays true
        // for the rest of the session, while abort_ tells the code that was given AbortFlag() to
        // stop.
        failed_ = true;
        abort_ = 1;
    }

private:
    BoxFunction Boxes() {
        return [this](const std::string& text, unsigned type) { return MessageBox(text, type); };
    }

    platform::RealClock clock_;
    platform::SystemRegistry registry_;
    platform::SystemLibraryLoader loader_;
    platform::SystemSecurity security_;
    // Built from registry_ and loader_, which must stay declared above it: members are constructed
    // in this order and destroyed in reverse.
    CDeviceApi api_{registry_, loader_};
    std::atomic<uint32_t> abort_{0};
    bool failed_ = false;
    bool administrator_ = false;
    std::string problem_;
};
