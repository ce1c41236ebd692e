// The end of cvfw program / verify: the table of the devices and the JSON report.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "UpdateOptions.h"

struct DeviceReport {
    std::string mac;
    std::string product;
    std::string result = "not run";  // green, red, interrupted, current, not compatible, compatible, ...
    bool green = false;
    bool written = false;    // something was written into the device
    std::string plan;        // what the run does (or would do) to it
    std::string reason;      // the box or status text that decided the result
    std::string reasonCode;  // its code (ReasonCodeWord); empty for a green device
    std::string nvramCopy;
    std::string backup;  // the device's backup from before its first write
    double seconds = 0;
    std::vector<std::string> warnings;
    int adapter = -1;                             // its adapter's place in the list
    std::string network;                          // its network's address
    std::string file;                             // the file it was given
    std::string before = "null", after = "null";  // {"build","lpcVersion"} as listed, in JSON
    int buildBefore = -1, buildAfter = -1;        // the same builds, -1 where none is known
    std::string planned = "null";                 // {"build","lpcVersion"} of its file, in JSON
};

constexpr int kReportSchemaVersion = 3;

void PrintSummary(std::FILE* out, const std::vector<DeviceReport>& reports);
void PrintJson(const Options& options, const std::vector<DeviceReport>& reports, int exitCode,
               const std::string& problem, const std::string& transcript,
               const std::string& transcriptProblem, const std::string& auditFields = std::string());
