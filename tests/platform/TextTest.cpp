/*
 * Compares the results of the platform text helpers with literal expected strings: printf-style
 * formatting, MAC address text, and conversions between UTF-16, UTF-8 and Windows-1252. Expected
 * UTF-8 is written as escaped bytes, so it does not depend on the encoding the compiler assumes
 * for the source. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/Text.h"

using namespace platform;

TEST(Format, KeepsTheProductsFormats) {
    EXPECT_EQ(Format(" %s - Error#0x%08lx : %s", "VAZRead", 0x8000abcdUL, "x"),
              " VAZRead - Error#0x8000abcd : x");
    EXPECT_EQ(Format("%03d|%04d", 7, 42), "007|0042");
    EXPECT_EQ(Format("%s", ""), "");
    // The result has 5001 characters, so a formatter that cut its output at a smaller fixed buffer
    // would fail here.
    std::string longText(5000, 'x');
    EXPECT_EQ(Format("%s!", longText.c_str()), longText + "!");
}

TEST(MacText, UpperCaseDottedBytes) {
    const uint8_t mac[6] = {0x02, 0x5c, 0xa7, 0x01, 0x00, 0x10};
    EXPECT_EQ(MacText(mac), "02.5C.A7.01.00.10");
}

TEST(Utf16ToUtf8, DecodesPairsAndReplacesLoneSurrogates) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    // The literals are split after \xb5 because a hex escape swallows every hex digit that
    // follows, and the 'c' of "controler" is one.
    const Case cases[] = {
        {u"abc", "abc"},
        {u"\u00b5controler",
         "\xc2\xb5"
         "controler"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"x",
         "\xef\xbf\xbd"
         "x"},
        {std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
}

TEST(Utf16ToUtf8, StopsAtTheLimitWithoutATerminator) {
    // No zero follows the 'c', so only the limit of 2 ends the read.
    const uint16_t unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(Utf16ToUtf8(unterminated, 2), "ab");
    // A high surrogate at the limit does not read its partner past it.
    const uint16_t pair[2] = {0xD83D, 0xDE00};
    EXPECT_EQ(Utf16ToUtf8(pair, 1), "\xef\xbf\xbd");
    EXPECT_EQ(Utf16ToUtf8(static_cast<const uint16_t*>(nullptr)), "");
}

TEST(Utf8ToUtf16, RoundTripsValidText) {
    for (const char* s : {"", "Velmorin",
                          "\xc2\xb5"
                          "controler",
                          "\xe2\x82\xac", "\xf0\x9f\x98\x80"})
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s) << s;
}

// A broken sequence gives one replacement character, not one per byte, and the ordinary letter
// after it survives.
TEST(Utf8ToUtf16, BadSequencesBecomeReplacementCharacters) {
    struct Case {
        const char* in;
        std::u16string out;
    };
    const Case cases[] = {
        {"\xff"
         "a",
         u"\uFFFDa"},  // not a lead byte
        {"\xc3"
         "a",
         u"\uFFFDa"},                     // lead byte without continuation
        {"a\xe2\x82", u"a\uFFFD"},        // cut at the end
        {"\xc0\xaf", u"\uFFFD"},          // overlong '/'
        {"\xe0\x80\xaf", u"\uFFFD"},      // overlong '/'
        {"\xed\xa0\x80", u"\uFFFD"},      // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD"},  // past U+10FFFF
        {"\xf7\xbf\xbf\xbf"
         "b",
         u"\uFFFDb"},  // far past U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(Windows1252ToUtf8, MapsTheMicrosoftRangeAndLatin1) {
    EXPECT_EQ(Windows1252ToUtf8("\x80"), "\xe2\x82\xac");
    // Windows-1252 assigns no character to 0x81 and 0x9d; they pass through as U+0081 and U+009D.
    EXPECT_EQ(Windows1252ToUtf8("\x81"), "\xc2\x81");
    EXPECT_EQ(Windows1252ToUtf8("\x9d"), "\xc2\x9d");
    EXPECT_EQ(Windows1252ToUtf8("\xb5"), "\xc2\xb5");
    EXPECT_EQ(Windows1252ToUtf8("A\xff"), "A\xc3\xbf");
}
