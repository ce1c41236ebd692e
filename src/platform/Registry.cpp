/*
 * Reads registry string values from files, or from a map in the fake, and hands them out as
 * UTF-16. Both queries end the same way: the stored UTF-8 goes through Utf8ToUtf16 and then
 * CopyRegistryString, which chooses between kRegistryOk and kRegistryMoreData. For files,
 * ValuePath turns key and value name into a path; Where uses the same mapping, so the place shown
 * to a user is the one that is read.
 */
#include "platform/Registry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Text.h"

namespace platform {

long CopyRegistryString(const std::u16string& text, char16_t* buffer, size_t capacity) {
    // No room even for the terminator; without this test capacity - 1 would wrap around to a huge
    // count.
    if (capacity == 0) return kRegistryMoreData;
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    text.copy(buffer, n);
    buffer[n] = 0;
    // With capacity 4, "ABCD" is stored as "ABC" and reports more data, while "ABC" fits exactly.
    return text.size() > n ? kRegistryMoreData : kRegistryOk;
}

std::string PosixRegistry::DefaultRoot() {
    // secure_getenv: a privileged run never takes its library path from the caller's environment.
    const char* env = secure_getenv("CORVALINTA_REGISTRY_ROOT");
    if (env && *env) return env;
    return "/etc/corvalinta/registry";
}

PosixRegistry::PosixRegistry(std::string root) : root_(root.empty() ? DefaultRoot() : std::move(root)) {}

static bool SafeComponent(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos;
}

// The file of a value; empty when a part could leave the registry root.
static std::string ValuePath(const std::string& root, const std::string& key, const std::string& valueName) {
    std::string path = root + "/HKEY_LOCAL_MACHINE";
    std::stringstream parts(key);
    std::string part;
    while (std::getline(parts, part, '\\')) {
        // Leading, trailing or doubled backslashes give empty parts, which are dropped instead of
        // refusing the key.
        if (part.empty()) continue;
        if (!SafeComponent(part)) return std::string();
        path += "/" + part;
    }
    if (!SafeComponent(valueName)) return std::string();
    return path + "/" + valueName;
}

std::string PosixRegistry::Where(const std::string& key, const std::string& valueName) const {
    std::string path = ValuePath(root_, key, valueName);
    return path.empty() ? IRegistry::Where(key, valueName) : path;
}

long PosixRegistry::QueryLocalMachineString(const std::string& key, const std::string& valueName,
                                            char16_t* buffer, size_t capacity) {
    // Key parts become folders; refuse anything that could leave the registry root.
    const std::string path = ValuePath(root_, key, valueName);
    if (path.empty()) return kRegistryNotFound;
    std::ifstream in(path, std::ios::binary);
    if (!in) return kRegistryNotFound;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // LF goes first, because the CR of a CRLF is the last character only after that. A second line
    // end stays in the value.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return CopyRegistryString(Utf8ToUtf16(text), buffer, capacity);
}

void FakeRegistry::Set(const std::string& key, const std::string& valueName, const std::string& value) {
    values_[key + "|" + valueName] = value;
}

void FakeRegistry::Remove(const std::string& key, const std::string& valueName) {
    values_.erase(key + "|" + valueName);
}

long FakeRegistry::QueryLocalMachineString(const std::string& key, const std::string& valueName,
                                           char16_t* buffer, size_t capacity) {
    // The joined form must match the one Set and Remove build.
    auto it = values_.find(key + "|" + valueName);
    if (it == values_.end()) return kRegistryNotFound;
    return CopyRegistryString(Utf8ToUtf16(it->second), buffer, capacity);
}

}  // namespace platform
