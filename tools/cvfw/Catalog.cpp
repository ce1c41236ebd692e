#include "Catalog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "firmware/FirmwareReader.h"
#include "firmware/MemoryLayouts.h"
#include "platform/Hash.h"
#include "update/Compatibility.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kNoBuild = 255;

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool FirmwareName(const fs::path& path) {
    std::string extension = Utf8(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".rbt" || extension == ".xlx";
}

int BuildOf(const CatalogFile& file) {
    return file.identity.BuildNumber == kNoBuild ? -1 : file.identity.BuildNumber;
}

// The file as the catalogue keeps it: its identity and digest; false with the reason.
bool ReadOne(const std::string& path, FirmwareImage& scratch, CatalogFile* file, std::string* why) {
    if (!LoadCatalogImage(CatalogFile{path, "", {}}, scratch, why)) return false;
    platform::FileDigest digest;
    if (!platform::HashFile(path, &digest, why)) return false;
    *file = CatalogFile{path, digest.sha256, scratch.Identity[0]};
    return true;
}

}  // namespace

bool LoadCatalogImage(const CatalogFile& file, FirmwareImage& image, std::string* why) {
    image.ApplyLayout(MemoryLayoutOf(1));
    image.EepromKind = 0;
    const firmware::ReadResult result = firmware::LoadFirmwareFile(file.path, image);
    if (result) return true;
    *why = result.message.empty() ? firmware::kNotValidText : result.message;
    std::replace(why->begin(), why->end(), '\n', ' ');
    return false;
}

bool ReadCatalog(const std::string& folder, Catalog* catalog, std::string* error) {
    std::error_code failure;
    fs::path root(std::u8string(folder.begin(), folder.end()));
    if (fs::path absolute = fs::absolute(root, failure); !failure) root = absolute;
    if (!fs::is_directory(root, failure)) {
        *error = "--catalog " + folder + " is not a folder";
        return false;
    }
    // Links are not followed: the walk stays inside the folder and ends.
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, failure);
    if (failure) {
        *error = "--catalog " + folder + ": " + failure.message();
        return false;
    }
    std::vector<std::string> paths;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
        if (failure) break;
        if (walk.depth() >= kMaxCatalogDepth) walk.disable_recursion_pending();
        const fs::directory_entry& entry = *walk;
        if (entry.is_symlink(failure) || !entry.is_regular_file(failure) || !FirmwareName(entry.path()))
            continue;
        if (paths.size() == kMaxCatalogFiles) {
            catalog->warnings.push_back(folder + ": more than " + std::to_string(kMaxCatalogFiles) +
                                        " firmware files; the others are left out");
            break;
        }
        paths.push_back(Utf8(entry.path()));
    }
    std::sort(paths.begin(), paths.end());
    FirmwareImage scratch;
    for (const std::string& path : paths) {
        CatalogFile file;
        std::string why;
        if (ReadOne(path, scratch, &file, &why))
            catalog->files.push_back(file);
        else
            catalog->warnings.push_back(path + ": " + why);
    }
    return true;
}

CatalogChoice ChooseFile(const Catalog& catalog, const FirmwareIdentity& listed) {
    CatalogChoice choice;
    for (size_t i = 0; i < catalog.files.size(); ++i) {
        const CatalogFile& file = catalog.files[i];
        if (CompareIdentities(listed, file.identity, true) == Compatibility::NotCompatible) continue;
        if (choice.file < 0 || BuildOf(file) > BuildOf(catalog.files[static_cast<size_t>(choice.file)])) {
            choice.file = static_cast<int>(i);
            choice.ambiguity.clear();
            continue;
        }
        const CatalogFile& chosen = catalog.files[static_cast<size_t>(choice.file)];
        if (BuildOf(file) == BuildOf(chosen) && file.sha256 != chosen.sha256 && choice.ambiguity.empty())
            choice.ambiguity = "two files of build " + std::to_string(BuildOf(file)) +
                               " fit it with different content: " + chosen.path + " and " + file.path;
    }
    if (!choice.ambiguity.empty()) choice.file = -1;
    return choice;
}
