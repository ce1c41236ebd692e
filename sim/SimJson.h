// The scenario parser's helpers, shared by the device models that read their own part of a
// device's scenario. Each failure throws with the JSON path and the reason.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimWorld.h"

namespace vazsim::scenario {

struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what);
// Refuses keys outside allowed (keys starting with '_' and "comment" are always allowed).
void OnlyKeys(const nlohmann::json& object, const std::string& path, const std::vector<std::string>& allowed);
// A JSON number or a "0x.." (or decimal) string, within [0, max].
uint64_t Number(const nlohmann::json& value, const std::string& path, uint64_t max);
uint64_t Field(const nlohmann::json& object, const char* key, const std::string& path, uint64_t max,
               uint64_t fallback);
bool Flag(const nlohmann::json& object, const char* key, const std::string& path);
std::string Text(const nlohmann::json& object, const char* key, const std::string& path);
const nlohmann::json& List(const nlohmann::json& object, const char* key, const std::string& path);
Mac Address(const nlohmann::json& object, const char* key, const std::string& path);
uint8_t KernelByte(const nlohmann::json& value, const std::string& path);
// Hex digits, white space ignored.
std::vector<uint8_t> HexBytes(const std::string& text, const std::string& path);

}  // namespace vazsim::scenario
