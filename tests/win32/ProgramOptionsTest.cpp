// The window program's options, with its standard output and error on pipes: a program of the
// window subsystem must still print where it was asked to.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Win32Platform.h"

// After our headers: <windows.h> would rename their members.
#include <windows.h>

namespace {

struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out, err;
    DWORD startError = 0;  // GetLastError of the last start that failed
};

// Returns once ReadFile fails because all write handles are closed, so the caller must close its
// own copies first or this blocks for ever.
std::string Drain(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr) && n > 0) text.append(buffer, n);
    // The C runtime writes text mode.
    std::string plain;
    for (char c : text)
        if (c != '\r') plain.push_back(c);
    return plain;
}

bool RunProgram(const std::string& arguments, Outcome* outcome) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
        return false;
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    const std::wstring program = platform::Widen(CV_UPDATER_PATH);
    std::wstring commandLine = L"\"" + program + L"\" " + platform::Widen(arguments);
    PROCESS_INFORMATION process{};
    // Wine on a loaded machine now and then refuses a start that the next attempt makes.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &process);
        if (!started) outcome->startError = GetLastError();
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started) {
        outcome->out = Drain(outRead);
        outcome->err = Drain(errRead);
        if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &outcome->exitCode);
        else
            TerminateProcess(process.hProcess, 99);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return started;
}

}  // namespace

TEST(WindowProgram, OptionsPrintAndExitWithoutAWindow) {
    struct Case {
        const char* arguments;
        DWORD exitCode;
        std::string out;  // the start of standard output
        std::string err;  // the start of standard error
    };
    const Case cases[] = {
        {"--version", 0, std::string("corvalinta-updater ") + CV_PRODUCT_VERSION + "\n", ""},
        {"--help", 0, "usage: corvalinta-updater [--help] [--version]\n", ""},
        {"-h", 0, "usage: corvalinta-updater [--help] [--version]\n", ""},
        {"--bogus", 2, "", "corvalinta-updater: unknown option --bogus\nusage: corvalinta-updater"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome outcome;
        ASSERT_TRUE(RunProgram(c.arguments, &outcome))
            << "cannot start " << CV_UPDATER_PATH << " (error " << outcome.startError << ")";
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.out.substr(0, c.out.size()), c.out) << outcome.out;
        EXPECT_EQ(outcome.err.substr(0, c.err.size()), c.err) << outcome.err;
        if (c.out.empty()) {
            EXPECT_EQ(outcome.out, "");
        }
        if (c.err.empty()) {
            EXPECT_EQ(outcome.err, "");
        }
    }
}
