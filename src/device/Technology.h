// The network technologies. The library reports a number per network: 1 is ZI-Vuvu and every
// other value is ZA-100, for the name, the registers and compatibility alike.
#pragma once

#include <cstdint>

enum class Technology { Za100, ZiVuvu };

constexpr Technology TechnologyOf(uint16_t reported) {
    return reported == 1 ? Technology::ZiVuvu : Technology::Za100;
}

constexpr const char* TechnologyName(Technology technology) {
    return technology == Technology::ZiVuvu ? "ZI-Vuvu" : "ZA-100";
}
constexpr const char* TechnologyName(uint16_t reported) {
    return TechnologyName(TechnologyOf(reported));
}
