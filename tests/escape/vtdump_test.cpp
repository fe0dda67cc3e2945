/*
 * Runs the built vtdump program as a separate process and compares its exit status and standard
 * output with the expected lines. Each test goes through one helper, which passes the input as a
 * file on standard input and reads the output back from another file. The tests share no state, as
 * each run has its own folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// `status` is the program's exit code, or -1 when the command did not end by a normal exit.
struct ToolRun {
    int status;
    std::string out;
};

// Runs the vtdump program on `input` with `args`, through files in a private folder.
ToolRun RunVtdump(const std::string& input, const std::string& args) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/vtdump_testXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    // The temporary stream closes at the end of this statement, so the input is complete on disk
    // before the program starts.
    std::ofstream(in, std::ios::binary) << input;
    const std::string cmd = std::string(VTDUMP_PATH) + " " + args + " <" + in + " >" + out + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    std::stringstream text;
    text << std::ifstream(out, std::ios::binary).rdbuf();
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST(Vtdump, WritesOneLinePerCharacterAndCode) {
    // The literal is split before the 7, which would otherwise be read as part of the hex escape.
    ToolRun r = RunVtdump("A\x1b[10;20H\xe9\x1b"
                          "7\x1b[?1;2c",
                          "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"char\": 65}\n"
              "{\"code\": \"ecCursorHome\", \"collected\": \"[10;20H\", \"params\": [\"10\", \"20\"]}\n"
              "{\"char\": 233}\n"
              // emptied after each code, as the terminal does
              "{\"code\": \"ecSaveCaretAndAttr\", \"collected\": \"7\", \"params\": []}\n"
              "{\"code\": \"ecIdentResponse\", \"collected\": \"[?1;2c\", \"params\": [\"?1\", \"2\"]}\n");
}

TEST(Vtdump, Vt52Decoder) {
    // "%" is byte 37 and ")" is 41; less 31 they give row 6 and column 10.
    ToolRun r = RunVtdump("\x1bY%)\x1b[A", "--vt52");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"code\": \"ecCursorMove\", \"collected\": \"Y%)\", \"params\": [\"6\", \"10\"]}\n"
                     "{\"code\": \"ecUnknown\", \"collected\": \"[\", \"params\": []}\n"
                     "{\"char\": 65}\n");
}

// A sequence that straddles the tool's read blocks still completes once.
TEST(Vtdump, SequenceAcrossReadBlocks) {
    std::string input;
    // The sequence is 8 bytes long, so the first one fills offsets 4090 to 4097 and crosses 4096.
    for (size_t filler : {4090u, 4093u, 4095u, 8190u}) {
        input += std::string(filler, 'a');
        input += "\x1b[12;34H";
    }
    ToolRun r = RunVtdump(input, "");
    EXPECT_EQ(r.status, 0);
    size_t codes = 0, pos = 0;
    const std::string line =
        "{\"code\": \"ecCursorHome\", \"collected\": \"[12;34H\", \"params\": [\"12\", \"34\"]}\n";
    while ((pos = r.out.find(line, pos)) != std::string::npos)
        ++codes, pos += line.size();
    EXPECT_EQ(codes, 4u);
    EXPECT_EQ(r.out.find("\"char\": 27"), std::string::npos);
}

TEST(Vtdump, RefusesUnknownArguments) {
    ToolRun r = RunVtdump("A", "--vt100x");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

} // namespace
