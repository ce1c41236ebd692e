// The options of cvfw program and cvfw verify.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vaz/vaz.h"

struct Options {
    bool verify = false;
    std::string file;
    std::string catalog;  // a folder of firmware files: each device gets the one that fits it
    int adapter = 0;
    int network = 0;
    bool networkByAddress = false;  // --network names the network by its address
    MacAddress networkAddress{};
    bool allNetworks = false;  // every network of every adapter (of --adapter when given)
    bool adapterGiven = false;
    std::vector<MacAddress> devices;
    bool all = false;
    bool allCompatible = false;  // every listed device the file fits; the others are left alone
    bool skipCurrent = false;    // program only: a device that runs the file's firmware is left alone
    bool backup = false;         // program only: each device backed up before its first write
    bool yes = false;
    bool json = false;
    bool dryRun = false;
    bool quiet = false;      // the summary and errors only
    bool verbose = false;    // every status text
    bool logDetail = false;  // every status text in the transcript too
    uint32_t parallel = 0;   // 0: the registry's setting
    int verifyBatch = -1;    // records per verify read call; -1: the registry's setting
    double waitLock = 0;     // seconds to wait for a network another run holds
    std::string log;
};

// argv[0] is "program" or "verify". -1 to go on, 0 when help was printed, 2 for a usage error.
int ParseUpdateOptions(bool verify, int argc, char** argv, Options* options);
