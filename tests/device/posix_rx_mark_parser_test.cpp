// Parsing the PARMRK byte stream into data, errors and events.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "device/DeviceRecords.h"
#include "device/RxMarkParser.h"

using namespace cport;

namespace {

// The outcome of one whole input: data is appended piece by piece while errors and events are
// OR-ed, so it does not matter which piece raised a flag.
struct Parsed {
    std::string data;
    std::uint32_t errors = 0, events = 0;
};

// Feeds `in` in pieces cut at `cuts` (offsets), as successive reads would deliver it.
Parsed ParseInPieces(const RxOptions& opt, const std::string& in, std::vector<std::size_t> cuts = {}) {
    // One parser serves all the pieces, since a mark begun in one is finished from its state in
    // the next.
    RxMarkParser p;
    p.SetOptions(opt);
    Parsed out;
    // The input's end is the last cut, so the tail is fed too; without other cuts everything goes
    // in as one piece.
    cuts.push_back(in.size());
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        // The extra byte is room for an FF held back from the piece before: FF then 'a', cut at 1,
        // gives nothing first and then two bytes from a one-byte piece. It also keeps the buffer
        // non-empty for an empty piece.
        std::vector<std::uint8_t> buf(to - from + 1);
        RxParseResult r =
            p.Feed(reinterpret_cast<const std::uint8_t*>(in.data()) + from, to - from, buf.data());
        out.data.append(reinterpret_cast<const char*>(buf.data()), r.produced);
        out.errors |= r.errors;
        out.events |= r.events;
        from = to;
    }
    return out;
}

// Takes numbers so that a 0 stays in the string, where a plain literal would end at it.
std::string S(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(char(b));
    return s;
}

} // namespace

TEST(RxMarkParser, StreamsTranslate) {
    const std::uint8_t evt = '\r';
    struct Row {
        const char* name;
        // In order: whether the stream is marked, whether bad bytes are replaced, the replacement,
        // whether NULs are dropped, the event character. Some NUL rows use 1 as the last so that a
        // NUL raises no EV_RXFLAG.
        RxOptions opt;
        std::string in, data;
        std::uint32_t errors, events;
    } rows[] = {
        {"plain bytes", {}, "abc", "abc", 0, 0},
        {"doubled FF is one FF", {}, S({'a', 0xFF, 0xFF, 'b'}), S({'a', 0xFF, 'b'}), 0, 0},
        {"bad byte kept without replacement", {}, S({'a', 0xFF, 0x00, 'x', 'b'}), "axb", CE_RXPARITY, EV_ERR},
        {"bad byte replaced", {true, true, '?', false, 0}, S({0xFF, 0x00, 'x'}), "?", CE_RXPARITY, EV_ERR},
        {"break gives no data", {}, S({'a', 0xFF, 0x00, 0x00, 'b'}), "ab", CE_BREAK, EV_BREAK},
        {"NULs dropped after parsing",
         {true, false, 0, true, 1},
         S({0, 'a', 0, 0xFF, 0xFF}),
         S({'a', 0xFF}),
         0,
         0},
        {"NULs kept without DiscardNull", {true, false, 0, false, 1}, S({0, 'a'}), S({0, 'a'}), 0, 0},
        {"event character", {true, false, 0, false, evt}, "ab\rc", "ab\rc", 0, EV_RXFLAG},
        {"event character as a bad byte replaced",
         {true, true, '\r', false, evt},
         S({0xFF, 0, 'x'}),
         "\r",
         CE_RXPARITY,
         EV_ERR | EV_RXFLAG},
        {"NUL event char dropped before it is seen", {true, false, 0, true, 0}, S({0, 'a'}), "a", 0, 0},
        {"unmarked: FF and its followers are data",
         {false, false, 0, false, 1},
         S({0xFF, 0x00, 'x', 0xFF, 0xFF}),
         S({0xFF, 0x00, 'x', 0xFF, 0xFF}),
         0,
         0},
        {"unmarked: NULs dropped, event char seen",
         {false, false, 0, true, 'x'},
         S({0xFF, 0x00, 'x'}),
         S({0xFF, 'x'}),
         0,
         EV_RXFLAG},
        {"FF then other byte keeps both", {}, S({0xFF, 'a'}), S({0xFF, 'a'}), 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The same bytes cut at every offset must parse the same: marks span reads.
        for (std::size_t cut = 0; cut <= r.in.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            // For the break row, a cut at 3 ends the first piece after FF 00, which could still
            // become a bad byte; only the next 00 makes it a break.
            Parsed p = ParseInPieces(r.opt, r.in, {cut});
            EXPECT_EQ(p.data, r.data);
            EXPECT_EQ(p.errors, r.errors);
            EXPECT_EQ(p.events, r.events);
        }
    }
}

TEST(RxMarkParser, ResetForgetsAHalfMark) {
    RxMarkParser p;
    std::uint8_t out[4];
    const std::uint8_t ff = 0xFF, a = 'a';
    // A lone FF yields nothing yet, as the next byte decides what it means.
    EXPECT_EQ(p.Feed(&ff, 1, out).produced, 0u);
    // Without this the held FF would come out before the 'a', making two bytes.
    p.Reset();
    RxParseResult r = p.Feed(&a, 1, out);
    ASSERT_EQ(r.produced, 1u);
    EXPECT_EQ(out[0], 'a');
}
