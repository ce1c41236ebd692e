// A firmware catalogue: every .rbt and .xlx file of a folder and its subfolders, and for each
// device the file that fits it by the compatibility rules with the highest build. Two files of
// that build with different content leave the device without a file (it is not written); a file
// that does not load is a warning, not a stop.
#pragma once

#include <string>
#include <vector>

#include "firmware/FirmwareImage.h"

// Bounds of a catalogue's walk: files kept, folders deep.
constexpr size_t kMaxCatalogFiles = 1000;
constexpr int kMaxCatalogDepth = 16;

struct CatalogFile {
    std::string path;
    std::string sha256;
    FirmwareIdentity identity;
};

struct Catalog {
    std::vector<CatalogFile> files;
    std::vector<std::string> warnings;  // "FILE: why", one per file left out
};

// false with *error when the folder cannot be read at all.
bool ReadCatalog(const std::string& folder, Catalog* catalog, std::string* error);

struct CatalogChoice {
    int file = -1;          // -1: none
    std::string ambiguity;  // why no file was chosen among several of the same build
};
CatalogChoice ChooseFile(const Catalog& catalog, const FirmwareIdentity& listed);

// Loads a catalogue's file into image as the run reads it; false with the reason.
bool LoadCatalogImage(const CatalogFile& file, FirmwareImage& image, std::string* why);
