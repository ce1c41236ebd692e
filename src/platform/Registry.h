// Registry stand-in: string values under HKEY_LOCAL_MACHINE.
//
// POSIX backend: each value is a file
//   <root>/HKEY_LOCAL_MACHINE/<key with '\' as '/'>/<value name>
// holding the value as one line of UTF-8 text (one trailing line end is ignored; a NUL byte or
// anything after the line is refused, and so is a file that is not a regular one). <root> is
// /etc/corvalinta/registry unless the environment variable CORVALINTA_REGISTRY_ROOT names
// another folder (tests and the demo use it); the override is ignored when the program runs
// set-user-id or with file capabilities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace platform {

enum RegistryResult : long {
    kRegistryOk = 0,
    kRegistryNotFound = 2,      // key or value missing
    kRegistryDenied = 5,        // no right to change the value
    kRegistryBadValue = 13,     // a value that cannot be a string: NUL bytes, more than one line
    kRegistryMoreData = 234,    // value longer than the buffer; the buffer holds its start
    kRegistryNotAString = 1630  // a value of another type (a number, an expandable string)
};

class IRegistry {
public:
    virtual ~IRegistry() = default;
    // Reads a string value into buffer (capacity in UTF-16 units, at least 1). On kRegistryOk and
    // kRegistryMoreData the buffer is zero-terminated within its capacity.
    virtual long QueryLocalMachineString(const std::string& key, const std::string& valueName,
                                         char16_t* buffer, size_t capacity) = 0;
    // Where a user finds the value: the backend's own place for it (a file path on POSIX).
    virtual std::string Where(const std::string& key, const std::string& valueName) const {
        return "HKEY_LOCAL_MACHINE\\" + key + "\\" + valueName;
    }
    // Writes a string value, creating its key; DeleteLocalMachineValue removes one (a value
    // already missing is kRegistryOk). On failure *error says why in words.
    virtual long SetLocalMachineString(const std::string& key, const std::string& valueName,
                                       const std::string& utf8, std::string* error);
    virtual long DeleteLocalMachineValue(const std::string& key, const std::string& valueName,
                                         std::string* error);
};

class PosixRegistry : public IRegistry {
public:
    // root empty: the environment override or the system-wide default.
    explicit PosixRegistry(std::string root = std::string());
    long QueryLocalMachineString(const std::string& key, const std::string& valueName, char16_t* buffer,
                                 size_t capacity) override;
    std::string Where(const std::string& key, const std::string& valueName) const override;
    long SetLocalMachineString(const std::string& key, const std::string& valueName, const std::string& utf8,
                               std::string* error) override;
    long DeleteLocalMachineValue(const std::string& key, const std::string& valueName,
                                 std::string* error) override;
    const std::string& Root() const { return root_; }
    static std::string DefaultRoot();

private:
    std::string root_;
};

// In-memory registry for tests: key "KEY\\PATH|ValueName".
class FakeRegistry : public IRegistry {
public:
    void Set(const std::string& key, const std::string& valueName, const std::string& value);
    void Remove(const std::string& key, const std::string& valueName);
    long QueryLocalMachineString(const std::string& key, const std::string& valueName, char16_t* buffer,
                                 size_t capacity) override;
    long SetLocalMachineString(const std::string& key, const std::string& valueName, const std::string& utf8,
                               std::string* error) override;
    long DeleteLocalMachineValue(const std::string& key, const std::string& valueName,
                                 std::string* error) override;

private:
    std::map<std::string, std::string> values_;
};

// Copies text into buffer as the system does: cut to capacity - 1 units, zero-terminated.
long CopyRegistryString(const std::u16string& text, char16_t* buffer, size_t capacity);

}  // namespace platform
