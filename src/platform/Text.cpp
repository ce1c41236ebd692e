/*
 * Formats text and converts between UTF-8, UTF-16 and Windows-1252. The conversions go through
 * single code points, and AppendUtf8 is the encoder shared by those that produce UTF-8. Malformed
 * input does not raise an error but shows up as U+FFFD in the result. The functions keep no
 * changing state between calls.
 */
#include "platform/Text.h"

#include <cstdio>
#include <vector>

namespace platform {

std::string FormatV(const char* fmt, va_list args) {
    va_list copy;
    // A va_list can be walked only once, so the measuring pass uses a copy and leaves args for the
    // real one.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A formatting error and an empty result both come back as an empty string.
    if (n <= 0) return std::string();
    // One byte more than n for the terminator vsnprintf writes; the resize below drops it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    return s;
}

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
// Callers pass nothing above U+10FFFF.
static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf16ToUtf8(const uint16_t* text, size_t maxUnits) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        uint32_t cp = text[i];
        // A pair is joined only when its second half lies within maxUnits, so the look-ahead does
        // not read past the limit.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < maxUnits && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;  // lone surrogate
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    // A zero unit inside the string ends the conversion early, as in the pointer form.
    return Utf16ToUtf8(reinterpret_cast<const uint16_t*>(text.c_str()), text.size());
}

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // A sequence cut off by the end, such as a final E2 82, gives one U+FFFD and ends the
        // conversion.
        if (i + len > s.size()) {
            out += u'\uFFFD';
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out += u'\uFFFD';
            // Only the lead byte is skipped, so the bytes after it are read afresh: E2 41 42 gives
            // U+FFFD, then "AB".
            ++i;
            continue;
        }
        i += len;
        // Overlong forms, surrogates and values past U+10FFFF have no UTF-16 form of their own.
        static const uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 that two bytes must reach. i has already moved on, so
        // the whole sequence yields one U+FFFD.
        if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            out += u'\uFFFD';
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Windows1252ToUtf8(const std::string& bytes) {
    // 0x80-0x9F differ from Latin-1; the five unassigned bytes keep their C1 code points, as the
    // system's conversion of this code page does.
    static const uint16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    for (unsigned char c : bytes) {
        uint32_t cp = c;
        // Byte 0x80 becomes U+20AC; bytes outside this range equal their code points.
        if (c >= 0x80 && c < 0xA0) cp = k80[c - 0x80];
        AppendUtf8(out, cp);
    }
    return out;
}

// The 6 in the parameter is not enforced by the language, so b must point to at least six bytes.
std::string MacText(const uint8_t b[6]) {
    return Format("%02X.%02X.%02X.%02X.%02X.%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

}  // namespace platform
