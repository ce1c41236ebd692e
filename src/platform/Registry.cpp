#include "platform/Registry.h"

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

long IRegistry::SetLocalMachineString(const std::string&, const std::string&, const std::string&,
                                      std::string* error) {
    *error = "this registry cannot be written";
    return kRegistryDenied;
}

long IRegistry::DeleteLocalMachineValue(const std::string&, const std::string&, std::string* error) {
    *error = "this registry cannot be written";
    return kRegistryDenied;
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

long FakeRegistry::SetLocalMachineString(const std::string& key, const std::string& valueName,
                                         const std::string& utf8, std::string*) {
    Set(key, valueName, utf8);
    return kRegistryOk;
}

long FakeRegistry::DeleteLocalMachineValue(const std::string& key, const std::string& valueName,
                                           std::string*) {
    Remove(key, valueName);
    return kRegistryOk;
}

}  // namespace platform
