// The call sequences that the stand-in DLLs record, checked against the expected ones: one
// checker for the spooler's and the socket layer's tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Expected and actual call sequences side by side, marking the first difference.
inline void expectCalls(const std::vector<std::string> &expected, const std::vector<std::string> &actual)
{
    if (expected == actual)
        return;
    std::string table;
    bool marked = false;
    for (size_t i = 0; i < expected.size() || i < actual.size(); ++i) {
        std::string want = i < expected.size() ? expected[i] : "-";
        std::string got = i < actual.size() ? actual[i] : "-";
        bool differs = want != got;
        table += (differs && !marked ? "=> " : "   ") + want + std::string(want.size() < 56 ? 56 - want.size() : 1, ' ') +
                 got + "\n";
        marked = marked || differs;
    }
    ADD_FAILURE() << "calls differ\n   expected" << std::string(48, ' ') << "actual\n" << table;
}
