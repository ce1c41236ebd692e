// Why a device failed, as a code beside the text the user was shown: the hosts, the transcript
// and cvfw's report read the code, the user reads the text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

enum class ReasonCode {
    None,             // nothing failed
    LibraryCall,      // a library call failed (Call, LibraryCode)
    VerifyMismatch,   // the device's memory differs from the file (Image, Page, Word)
    DeviceBusy,       // the device stayed busy past its time-out
    PartMismatch,     // the device's part is none the engine knows
    FileDoesNotFit,   // the file does not fit the device
    FileAmbiguous,    // two files of a catalogue fit the device with one build and different content
    FileRefused,      // the file's content cannot be played or written (a bad XSVF command, ...)
    DeviceRefused,    // the device answered a command with a refusal or a wrong answer
    NvRamNotKept,     // the device's settings could not be saved or did not read back as saved
    BackupNotKept,    // the device's memories could not be read back and kept before the write
    OutOfMemory,      // the engine could not get the memory it needs
    Interrupted,      // a stop request ended or skipped the device
    RunFailedBefore,  // not written: the run had failed before this device
    NotVerified,      // the device did not end written and verified, with no other cause known
    Untouched,        // the run's steps leave this device as it is
    DeviceDisabled,   // the device list shows the device disabled (its kernel is too old)
};

// The code as the report and the transcript write it ("library-call", ...); "" for None.
const char* ReasonCodeWord(ReasonCode code);

struct FailureReason {
    FailureReason() = default;
    FailureReason(ReasonCode code, std::string text) : Code(code), Text(std::move(text)) {}
    static FailureReason LibraryCallFailed(std::string text, std::string call, uint32_t libraryCode) {
        FailureReason r(ReasonCode::LibraryCall, std::move(text));
        r.Call = std::move(call);
        r.LibraryCode = libraryCode;
        return r;
    }
    static FailureReason Mismatch(std::string text, int image, int64_t page, int64_t word) {
        FailureReason r(ReasonCode::VerifyMismatch, std::move(text));
        r.Image = image;
        r.Page = page;
        r.Word = word;
        return r;
    }

    ReasonCode Code = ReasonCode::None;
    std::string Text;          // the box or status text that said it
    std::string Call;          // LibraryCall: the call
    uint32_t LibraryCode = 0;  // LibraryCall: its result
    int Image = -1;            // VerifyMismatch: the file's image (0 or 1), page and word; -1 unknown
    int64_t Page = -1;
    int64_t Word = -1;
};
