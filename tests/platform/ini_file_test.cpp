/*
 * Pins down how settings are read from and written to an ini file on disk. Reading is lenient: an
 * entry that is missing, or is no number where one is wanted, gives the caller's default. Writing
 * changes one entry, keeps the other lines, and raises EComPort when it fails or when the text
 * cannot be held by a line. Each test works in a scratch folder of its own.
 */
#include <gtest/gtest.h>

#include "platform/EComPort.h"
#include "platform/IniFile.h"
#include "support/ScratchFolder.h"

using namespace cport;
using cport::test::ScratchFolder;

TEST(IniFile, ReadsWithTheDesignedDefaults) {
    ScratchFolder dir;
    // The first matching entry wins, in either letter case, and the Port under [Other] does not
    // count. A matching pair of quotes is taken off and keeps the spaces inside; Half has no
    // closing quote and stays as written. Eq is split at its first equals sign.
    dir.Write("s.ini", "; comment\r\n"
                       "[Other]\r\n"
                       "Port=wrong section\r\n"
                       "[comport]\r\n"
                       "  PORT  =  COM3  \r\n"
                       "Empty=\r\n"
                       "Quoted=\" padded \"\r\n"
                       "Single='x'\r\n"
                       "Half=\"x\r\n"
                       "Dec=42\r\n"
                       "Neg=-7\r\n"
                       "Hex=0x1F\r\n"
                       "Dollar=$10\r\n"
                       "Abc=abc\r\n"
                       "Big=99999999999\r\n"
                       "Eq=a=b\r\n"
                       "no equals sign here\r\n"
                       "Port=second occurrence\r\n");
    TIniFile ini(dir / "s.ini");
    struct {
        const char* key;
        const char* expected;
    } strings[] = {{"Port", "COM3"}, {"port", "COM3"}, {"Empty", ""},       {"Quoted", " padded "},
                   {"Single", "x"},  {"Half", "\"x"},  {"Missing", "dflt"}, {"Eq", "a=b"}};
    for (const auto& c : strings)
        EXPECT_EQ(ini.ReadString("ComPort", c.key, "dflt"), c.expected) << c.key;
    EXPECT_EQ(ini.ReadString("NoSection", "Port", "dflt"), "dflt");

    // Hex may be written 0x1F (31) or $10 (16). Big does not fit a 32-bit int and, like text or an
    // empty value, gives the default 5.
    struct {
        const char* key;
        int expected;
    } numbers[] = {{"Dec", 42}, {"Neg", -7},    {"Hex", 31},  {"Dollar", 16}, {"Abc", 5},
                   {"Big", 5},  {"Missing", 5}, {"Empty", 5}, {"Port", 5}};
    for (const auto& c : numbers)
        EXPECT_EQ(ini.ReadInteger("COMPORT", c.key, 5), c.expected) << c.key;

    TIniFile missing(dir / "none.ini");
    EXPECT_EQ(missing.ReadString("A", "B", "d"), "d");
    EXPECT_EQ(missing.ReadInteger("A", "B", 9), 9);
}

TEST(IniFile, ValuesAreReadUpTo2047Characters) {
    ScratchFolder dir;
    // 2050 characters are stored; the three b's past the limit are dropped without an error.
    dir.Write("s.ini", "[S]\nK=" + std::string(2047, 'a') + "bbb\n");
    EXPECT_EQ(TIniFile(dir / "s.ini").ReadString("S", "K", ""), std::string(2047, 'a'));
}

TEST(IniFile, WritesKeepOtherLinesAndReplaceInPlace) {
    ScratchFolder dir;
    dir.Write("s.ini", "; keep me\n[A]\nx=1\n\n[B]\ny=2\n");
    TIniFile ini(dir / "s.ini");
    ini.WriteString("a", "X", "10"); // replaces, section name in another case
    ini.WriteString("A", "z", "3");  // appended after the section's last entry
    ini.WriteInteger("C", "n", -12); // new section at the end
    ini.WriteString("B", "w", "");
    // The replaced key takes the new spelling X while the header stays [A]; z goes before the
    // blank line, and an empty value still leaves w= behind.
    EXPECT_EQ(dir.Read("s.ini"), "; keep me\n[A]\nX=10\nz=3\n\n[B]\ny=2\nw=\n\n[C]\nn=-12\n");
    EXPECT_EQ(ini.ReadInteger("c", "N", 0), -12);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"s.ini"});

    TIniFile fresh(dir / "new.ini");
    fresh.WriteString("ComPort", "Port", "/dev/ttyUSB0");
    EXPECT_EQ(dir.Read("new.ini"), "[ComPort]\nPort=/dev/ttyUSB0\n");
}

TEST(IniFile, WriteFailuresRaise) {
    ScratchFolder dir;
    // Runs f and returns the system code it raised, or 0 when nothing was thrown, so a 0 means the
    // write went through.
    auto codeOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EComPort& e) {
            EXPECT_EQ(e.ComErrorCode(), CError_StoreFailed);
            return e.WinErrorCode();
        }
        return 0;
    };
    TIniFile noFolder(dir / "missing/s.ini");
    EXPECT_EQ(codeOf([&] { noFolder.WriteString("S", "K", "v"); }), 3);
    std::filesystem::create_directory(dir / "folder.ini");
    TIniFile aFolder(dir / "folder.ini");
    EXPECT_NE(codeOf([&] { aFolder.WriteString("S", "K", "v"); }), 0);
    // What a line cannot hold is refused rather than written half.
    TIniFile ini(dir / "s.ini");
    // A line break would start a second line, an equals sign would end the key early, and a
    // bracket the section name.
    EXPECT_EQ(codeOf([&] { ini.WriteString("S", "K", "two\nlines"); }), 87);
    EXPECT_EQ(codeOf([&] { ini.WriteString("S", "a=b", "v"); }), 87);
    EXPECT_EQ(codeOf([&] { ini.WriteString("S]", "K", "v"); }), 87);
    // The refusals come before the file is made, so not even an empty one is left.
    EXPECT_FALSE(dir.Exists("s.ini"));
}
