/*
 * Turns a failure code into the fixed word that stands for it in written output, through one
 * switch and without any state.
 */
#include "engines/FailureReason.h"

// The result points to a string literal, so it stays valid for the whole run and the caller must
// not free it.
const char* ReasonCodeWord(ReasonCode code) {
    // There is no default label, so a compiler that checks enum switches can warn when a new
    // enumerator has no word here.
    switch (code) {
        case ReasonCode::None:
            return "";
        case ReasonCode::LibraryCall:
            return "library-call";
        case ReasonCode::VerifyMismatch:
            return "verify-mismatch";
        case ReasonCode::DeviceBusy:
            return "device-busy";
        case ReasonCode::PartMismatch:
            return "part-mismatch";
        case ReasonCode::FileDoesNotFit:
            return "file-does-not-fit";
        case ReasonCode::FileAmbiguous:
            return "file-ambiguous";
        case ReasonCode::FileRefused:
            return "file-refused";
        case ReasonCode::DeviceRefused:
            return "device-refused";
        case ReasonCode::NvRamNotKept:
            return "nvram-not-kept";
        case ReasonCode::BackupNotKept:
            return "backup-not-kept";
        case ReasonCode::OutOfMemory:
            return "out-of-memory";
        case ReasonCode::Interrupted:
            return "interrupted";
        case ReasonCode::RunFailedBefore:
            return "run-failed-before";
        case ReasonCode::NotVerified:
            return "not-verified";
        case ReasonCode::Untouched:
            return "untouched";
        case ReasonCode::DeviceDisabled:
            return "device-disabled";
    }
    // Reached only by a value that is none of the enumerators.
    return "not-verified";
}
