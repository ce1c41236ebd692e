// The phases of each device's status texts: texts that differ only in their numbers (a page
// counter) are one phase, so a log can keep one line per phase instead of one per page.
#pragma once

#include <map>
#include <string>

class StatusPhases {
public:
    // True when text begins a new phase for the device ("" for none); not thread-safe.
    bool IsNew(const std::string& device, const std::string& text) {
        std::string phase;
        for (char c : text)
            if (c < '0' || c > '9') phase += c;
        std::string& last = last_[device];
        if (last == phase) return false;
        last = phase;
        return true;
    }
    void Clear() { last_.clear(); }

private:
    std::map<std::string, std::string> last_;  // by device: the phase of its last text
};
