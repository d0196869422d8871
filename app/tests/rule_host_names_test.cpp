/*
 * Checks the text rules for host names, domain patterns and Windows program names with tables of
 * inputs and expected results. Each table walks its cases in a loop and prints the failing input.
 */
#include <gtest/gtest.h>

#include "core/rule_engine/host_names.h"

using namespace murvello;

// A port is cut off only where digits follow a single colon after a host, or follow a closing
// bracket. So "::1", "host:", ":80" and "a:8b" stay as they are. Lowercasing touches ASCII letters
// alone, which is why the É keeps its case while the X after it does not.
TEST(RuleHostNames, NormalizeHostname) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"  Shop.Example.COM:8080 \t", "shop.example.com"},
        {"example.com.", "example.com"},
        {"example.com...", "example.com"},
        {"[::1]:53", "::1"},
        {"[FE80::1]", "fe80::1"},
        {"::1", "::1"},
        {"host:", "host:"},
        {":80", ":80"},
        {"a:b", "a:b"},
        {"a:8b", "a:8b"},
        {"[abc", "[abc"},
        {".lead.example", ".lead.example"},
        {QStringLiteral("ÉXAMPLE.COM"), QStringLiteral("Éxample.com")},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalizeHostname(input), expected) << input.toStdString();
    }
}

// A pattern needs at least two labels after an optional leading "*.", and a label holds at most 63
// characters: 63 pass and 64 fail.
TEST(RuleHostNames, IsValidDomainPattern) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"*.example.com", true},
        {"example.com", true},
        {"a-b.c0m", true},
        {"EXAMPLE.COM", true},
        {"127.0.0.1", true},
        {"*.com", false},
        {"com", false},
        {"*", false},
        {"*.", false},
        {"", false},
        {"example.com.", false},
        {"-a.com", false},
        {"a-.com", false},
        {"ex_ample.com", false},
        {"ex ample.com", false},
        {QStringLiteral("exámple.com"), false},
        {"*.*.example.com", false},
        {QString(63, QLatin1Char('a')) + ".com", true},
        {QString(64, QLatin1Char('a')) + ".com", false},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(isValidDomainPattern(input), expected) << input.toStdString();
    }
}

// Both slash kinds separate folders, and a path that ends in one leaves an empty name.
TEST(RuleHostNames, WindowsExecutableName) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"C:\\Program Files\\App\\App.EXE", "app.exe"},
        {"/opt/tool/Run", "run"},
        {"Game.exe", "game.exe"},
        {"  C:\\Games/Mixed\\Launcher.Exe  ", "launcher.exe"},
        {"C:\\Program Files\\App\\", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(windowsExecutableName(input), expected) << input.toStdString();
    }
}

TEST(RuleHostNames, AsciiLowerSharesATextWithoutCapitals) {
    const QString lower = QString::fromUtf8("already.lower.exe");
    const QString same = asciiLower(lower);
    EXPECT_TRUE(same.isSharedWith(lower));
    // Equal data pointers show that no new buffer was made for text that had nothing to lower.
    EXPECT_EQ(same.constData(), lower.constData());
    const QString mixed = QStringLiteral("Mixed");
    const QString lowered = asciiLower(mixed);
    EXPECT_EQ(lowered, QStringLiteral("mixed"));
    EXPECT_EQ(mixed, QStringLiteral("Mixed"));
}
