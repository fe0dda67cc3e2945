/*
 * Checks the dialogue language from file text to the bytes sent, then the console that sorts what
 * comes back. LoadDialogue takes a built-in name or a file path, while ParseDialogue takes the
 * text itself and a name for its messages; bad input ends in EDialogue. Placeholders stay in the
 * parsed steps until ExpandDialogueText fills in one device's values. TDialogueConsole is tested
 * apart from the parser: SetEcho and Sent set up the echo to skip, Feed takes blocks cut at any
 * point, and Take and Open give the finished lines and the unfinished rest.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/Dialogue.h"
#include "station/DialogueConsole.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;

TEST(Dialogue, BuiltInsParse) {
    const TDialogue uboot = LoadDialogue("u-boot");
    std::vector<std::string> names;
    for (const TDialogueStep& s : uboot.steps)
        names.push_back(s.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"prompt", "printenv", "setenv", "saveenv", "reset", "verify"}));
    // `storing` is an index into `steps`, so a step inserted before saveenv has to move it too.
    EXPECT_EQ(uboot.steps[uboot.storing].name, "saveenv");
    EXPECT_FALSE(uboot.designed);
    EXPECT_EQ(uboot.abort, "\x03");
    // Only setenv carries the address; every command ends with CR alone.
    for (const TDialogueStep& s : uboot.steps) {
        EXPECT_EQ(s.sendsAddress, s.name == "setenv") << s.name;
        for (const TDialogueAction& a : s.actions) {
            if (a.kind != TDialogueAction::Kind::Send) continue;
            EXPECT_EQ(a.text.find('\n'), std::string::npos) << s.name;
        }
    }
    const TDialogue designed = LoadDialogue("designed");
    EXPECT_TRUE(designed.designed);
    // The bare "S" has no CR after it: `send` passes its text on as written, whereas `line` adds a
    // CR.
    EXPECT_EQ(designed.steps.front().actions.front().text, "S");
}

TEST(Dialogue, ExpandsThePlaceholders) {
    const TDialogueValues v{"0011223344AB", "SN-7", "2", "0011223344AB;cfg"};
    // "#K" counts from the device's own address as 1, in hexadecimal: with ...AB, #2 gives AC, #3
    // gives AD and #8 gives AB + 7 = B2. A doubled "{{" stands for one plain brace, so "{{mac}"
    // comes out as the text {mac}.
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"setenv ethaddr {mac}", "setenv ethaddr 00:11:22:33:44:AB"},
        {"{mac-lower}", "00:11:22:33:44:ab"},
        {"{mac-plain}/{mac-dash}", "0011223344AB/00-11-22-33-44-AB"},
        {"id {identity} slot {slot}", "id SN-7 slot 2"},
        {"{data}", "0011223344AB;cfg"},
        {"{{mac}", "{mac}"},
        {"{mac#2} {mac-lower#3} {mac-plain#8}", "00:11:22:33:44:AC 00:11:22:33:44:ad 0011223344B2"},
    };
    for (const auto& c : cases) {
        // Step t is there because a dialogue in which no step sends the address is refused;
        // without it the {identity} and {{mac} cases would fail in the parser before anything was
        // expanded.
        const std::string file = std::string("step s\nline \"") + c.text + "\"\nstep t\nline \"{mac}\"\n";
        const TDialogue d = ParseDialogue(file, "t.dialogue");
        EXPECT_EQ(ExpandDialogueText(d.steps[0].actions[0].text, v), std::string(c.expanded) + "\r")
            << c.text;
    }
}

// The most addresses of a board a dialogue's sends name: a board must take at least as many.
TEST(Dialogue, KnowsHowManyAddressesOfABoardItSends) {
    EXPECT_EQ(LoadDialogue("u-boot").addresses, 1);
    // The count is the highest address named in any step, not a sum: {mac} needs 1, {mac#3} needs
    // 3 and {mac-dash#2} needs 2, so the board must take 3.
    EXPECT_EQ(ParseDialogue("step a\nline \"{mac} {mac#3}\"\nstep b\nline \"{mac-dash#2}\"\n", "t").addresses,
              3);
}

TEST(Dialogue, ReadsEscapesTimeoutsAndWatches) {
    // Backslashes are doubled for C++, so the parser sees \r or \x7f as typed in a file and has to
    // decode them itself.
    const TDialogue d = ParseDialogue("# comment\n"
                                      "\n"
                                      "abort \"\\x03\"\n"
                                      "step one\n"
                                      "  send \"a\\r\\n\\t\\e\\\\\\\"\\x7f{mac}\"\n"
                                      "  expect \"^=> $\" 250ms\n"
                                      "  expect \"OK\" 2s\n"
                                      "  fail \"Failed\"\n"
                                      "  when \"Hit any key\" send \"\\x03\"\n"
                                      "  stored\n"
                                      "step two\n"
                                      "  expect \"x\\\"y\"\n"
                                      "  verify \"ethaddr=(\\S+)\"\n",
                                      "t.dialogue");
    // Stops here on a wrong count, since the lines below index both steps.
    ASSERT_EQ(d.steps.size(), 2u);
    const TDialogueStep& one = d.steps[0];
    // {mac} is still unexpanded after parsing; one dialogue can then serve many devices. In the
    // C++ literal, \x7f ends at the brace because "{" is no hexadecimal digit.
    EXPECT_EQ(one.actions[0].text, "a\r\n\t\x1b\\\"\x7f{mac}");
    EXPECT_EQ(one.actions[1].timeoutMs, 250);
    EXPECT_EQ(one.actions[2].timeoutMs, 2000);
    // An `expect` without a time limit gets 5000 ms.
    EXPECT_EQ(d.steps[1].actions[0].timeoutMs, 5000);
    // Unlike a sent text, a pattern keeps its backslashes, so that \S or \" reaches the regex
    // engine intact. There \" matches a plain quote, which the search on the next line confirms.
    EXPECT_EQ(d.steps[1].actions[0].pattern.text, "x\\\"y");
    EXPECT_TRUE(std::regex_search("x\"y", d.steps[1].actions[0].pattern.regex));
    // `fail` and `when` become watches, kept in file order and apart from the actions; that is why
    // the two expects above sit at actions 1 and 2, right behind the send.
    EXPECT_EQ(one.watches.size(), 2u);
    EXPECT_EQ(one.watches[1].reply, "\x03");
    EXPECT_EQ(d.storing, 0u);
    // `verify` is accepted here because step two comes after the step that sends the address;
    // within the sending step itself it is refused, as a case in BadFilesNameFileAndLine shows.
    EXPECT_EQ(d.steps[1].watches[0].kind, TDialogueWatch::Kind::Verify);
}

TEST(Dialogue, BadFilesNameFileAndLine) {
    const struct {
        const char* text;
        const char* error; // the whole message begins with it
    } cases[] = {
        {"send \"x\"\n", "d.txt:1: \"send\" before the first step"},
        {"step a\nline \"{mac}\"\nbogus 1\n", "d.txt:3: unknown statement \"bogus\""},
        {"step a\nline \"{mac\"\n", "d.txt:2: a \"{\" without \"}\""},
        {"step a\nline \"{serial}\"\n", "d.txt:2: unknown placeholder {serial}"},
        {"step a\nline \"{mac}\n", "d.txt:2: the text's closing double quote is missing"},
        {"step a\nline {mac}\n", "d.txt:2: a text in double quotes expected"},
        {"step a\nline \"\\q{mac}\"\n", "d.txt:2: unknown escape \\q"},
        {"step a\nline \"\\x4{mac}\"\n", "d.txt:2: \\x needs two hexadecimal digits"},
        {"step a\nline \"{mac}\"\nexpect \"ok\" 5min\n", "d.txt:3: a time limit is a number"},
        {"step a\nline \"{mac}\"\nexpect \"ok\" 0s\n", "d.txt:3: a time limit from 1 ms"},
        {"step a\nline \"{mac}\"\nexpect \"(\"\n", "d.txt:3: \"(\": "},
        {"step a\nline \"{mac}\"\nexpect \"ok\" 1s extra\n", "d.txt:3: unexpected \"extra\""},
        {"step a\nstep b\nline \"{mac}\"\n", "d.txt:1: step \"a\" does nothing"},
        {"step a\nline \"{mac}\"\nstep a\n", "d.txt:3: a second step \"a\""},
        {"step a b\n", "d.txt:1: unexpected \"b\""},
        {"step a/b\n", "d.txt:1: a step's name is letters"},
        {"step a\nline \"x\"\n", "d.txt: no step sends the address"},
        {"", "d.txt: no steps"},
        {"step a\nline \"x\"\nstored\n", "d.txt:3: \"stored\" before any step sends the address"},
        {"step a\nline \"{mac}\"\nstored\nstep b\nline \"{mac}\"\n",
         "d.txt:4: step \"b\" sends the address after the one marked \"stored\""},
        {"step a\nline \"{mac}\"\nverify \"=(.*)\"\n", "d.txt:3: \"verify\" only in a step after"},
        {"step a\nline \"{mac}\"\nalready-set \"=(.*)\"\n", "d.txt:3: \"already-set\" only before"},
        {"step a\nalready-set \"=.*\"\nline \"{mac}\"\n", "d.txt:2: \"=.*\": "},
        {"step a\nwhen \"x\" send \"{mac}\"\n", "d.txt:2: a reply of \"when\" cannot send the address"},
        {"step a\nwhen \"x\" type \"y\"\n", "d.txt:2: \"when PATTERN send TEXT\""},
        {"step a\nline \"{mac}\"\nabort \"x\"\n", "d.txt:3: \"abort\" belongs before the first step"},
        {"step a\nline \"{mac#9}\"\n", "d.txt:2: {mac#9}: only an address takes \"#K\""},
        {"step a\nline \"{mac#1}\"\n", "d.txt:2: {mac#1}: only an address takes \"#K\""},
        {"step a\nline \"{slot#2} {mac}\"\n", "d.txt:2: {slot#2}: only an address takes \"#K\""},
    };
    for (const auto& c : cases) {
        try {
            ParseDialogue(c.text, "d.txt");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const EDialogue& e) {
            // rfind from position 0 can match only at the start, which makes this a prefix test;
            // the rest of the message, such as the regex library's own words after "(", may vary.
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what() << "\nfor: " << c.text;
        }
    }
}

TEST(Dialogue, LoadsAFileOrSaysWhatIsMissing) {
    TempDir dir;
    dir.Write("mine.dialogue", "step only\r\nline \"set {mac-plain}\"\r\n");
    const TDialogue d = LoadDialogue(dir.File("mine.dialogue"));
    // The name is the path exactly as given, not the bare file name.
    EXPECT_EQ(d.name, dir.File("mine.dialogue"));
    EXPECT_EQ(d.steps[0].actions[0].text, "set {mac-plain}\r"); // CR LF file lines read as lines
    try {
        // Neither a built-in name nor an existing file, so the message has to list the built-in
        // names to choose from.
        LoadDialogue(dir.File("none"));
        ADD_FAILURE();
    } catch (const EDialogue& e) {
        EXPECT_THAT(e.what(), HasSubstr("no such dialogue (built in: designed, u-boot)"));
    }
}

TEST(DialogueConsole, CountsWhatFollowsTheEchoAndCutsLines) {
    // In the false start, "reset" of "resetting" matches five characters and then meets "t"
    // instead of CR, so the search must begin again and find the real echo on the next line. In
    // the countdown, three backspaces go back over " 2 " and " 1 " takes its place.
    const struct {
        const char* name;
        bool echo;
        const char* sent;
        std::vector<std::string> received; // blocks
        std::vector<std::string> lines;
        // Text with no line end yet; a prompt such as "=> " is seen here, as Take would not hand
        // it out.
        const char* open;
    } cases[] = {
        {"echo with CR LF skipped",
         true,
         "printenv ethaddr\r",
         {"printenv ethaddr\r\nethaddr=1\r\n=> "},
         {"ethaddr=1"},
         "=> "},
        {"echo split across blocks", true, "saveenv\r", {"save", "env\r", "\nOK\r\n", "=> "}, {"OK"}, "=> "},
        {"what comes before the echo is an earlier answer",
         true,
         "printenv x\r",
         {"<INTERRUPT>\r\n=> \r\n=> printenv x\r\nx=1\r\n=> "},
         {"x=1"},
         "=> "},
        {"a false start of the echo", true, "reset\r", {"res", "etting\r\nreset\r\nok\r\n"}, {"ok"}, ""},
        {"control characters and a CR alone await nothing",
         true,
         "\x03\r",
         {"<INTERRUPT>\r\n=> "},
         {"<INTERRUPT>"},
         "=> "},
        {"without echo everything counts", false, "reset\r", {"resetting ...\r\n"}, {"resetting ..."}, ""},
        {"a countdown redraws in place", true, "", {"Hit any key:  2 \b\b\b 1 "}, {}, "Hit any key:  1 "},
        {"escape sequences dropped", true, "", {"\x1b[1mbold\x1b[0m\r\n"}, {"bold"}, ""},
        {"LF alone and CR alone end lines", true, "", {"a\nb\rc\r\n"}, {"a", "b", "c"}, ""},
    };
    for (const auto& c : cases) {
        TDialogueConsole console;
        console.SetEcho(c.echo);
        // Leaves a finished line and an open prompt from before the send. No case expects either,
        // so Sent must discard both, with echo on or off.
        console.Feed("old\r\n=> ");
        console.Sent(c.sent);
        for (const std::string& block : c.received)
            console.Feed(block);
        std::vector<std::string> lines;
        // Take returns false once no complete line is left, which ends the loop; the open rest
        // stays for Open.
        for (std::string line; console.Take(line);)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(console.Open(), c.open) << c.name;
    }
}
