// Host texts that lead to no printer, with the box each must give: the one table of the
// in-process network transport, the dialog end to end and the reliability report. Each text
// ends in its "Info" box before any connection is made.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

// 'a' to 'z' over and over, count characters: a host name longer than any real one.
inline std::string letters(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// A UTF-8 text as the tool's ANSI calls see it, in UTF-8: what the code page can't hold becomes '?'.
inline std::string throughAnsi(const std::string &utf8)
{
    std::wstring wide(utf8.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), (int)utf8.size(), &wide[0], (int)wide.size()));
    std::string ansi(wide.size() * 2 + 1, '\0');
    ansi.resize(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), (int)wide.size(), &ansi[0], (int)ansi.size(), nullptr,
                                    nullptr));
    std::wstring back(ansi.size() + 1, L'\0');
    back.resize(MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), (int)ansi.size(), &back[0], (int)back.size()));
    std::string out(back.size() * 3 + 1, '\0');
    out.resize(WideCharToMultiByte(CP_UTF8, 0, back.c_str(), (int)back.size(), &out[0], (int)out.size(), nullptr,
                                   nullptr));
    return out;
}

struct HostTextCase {
    const char *name;           // the case in test names
    const char *caseText;       // the case in the reliability report's words
    std::string host;           // UTF-8, as typed or pasted into the host box
    bool pasted;                // the reliability test pastes it through the clipboard, as a person would
    const char *listener;       // an address the text names, where a peer must see no connection; or null
    std::string text;           // the "Info" box's text
};

inline void PrintTo(const HostTextCase &c, std::ostream *out) { *out << c.name; }

inline const std::vector<HostTextCase> &hostTextCases()
{
    static const std::string notFound = "Couldn't find printer:  ";
    static const std::string nonAscii = "drucker-m\xc3\xbcller-\xe6\x89\x93\xe5\x8d\xb0";
    // Only the first 254 characters of a longer text are looked up, and shown.
    static const std::vector<HostTextCase> cases = {
        {"Empty", "Empty", "", false, nullptr, "Please Enter Host Name"},
        {"BlanksOnly", "Blanks only (4)", "    ", false, nullptr, notFound + "    "},
        {"Length254", "254 characters", letters(254), false, nullptr, notFound + letters(254)},
        {"Length255", "255 characters", letters(255), false, nullptr, notFound + letters(254)},
        {"Length300Pasted", "300 characters, pasted", letters(300), true, nullptr, notFound + letters(254)},
        {"Length10000Pasted", "10,000 characters, pasted", letters(10000), true, nullptr, notFound + letters(254)},
        {"NonAscii", "Non-ASCII (\"drucker-m\xc3\xbcller-\xe6\x89\x93\xe5\x8d\xb0\")", nonAscii, false, nullptr,
         notFound + throughAnsi(nonAscii)},
        {"HostColonPort", "\"127.0.0.78:9100\" (a listener on 127.0.0.78:9100)", "127.0.0.78:9100", false,
         "127.0.0.78", notFound + "127.0.0.78:9100"},
        {"Ipv6Literal", "IPv6 literal \"::1\"", "::1", false, nullptr, notFound + "::1"},
        {"OctetOver255", "\"256.1.1.1\"", "256.1.1.1", false, nullptr, notFound + "256.1.1.1"},
        {"Unresolvable", "A name that does not resolve", "no-such-printer.invalid", false, nullptr,
         notFound + "no-such-printer.invalid"},
    };
    return cases;
}
