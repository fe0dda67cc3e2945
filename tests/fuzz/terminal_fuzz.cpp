// Fuzz entry point for the terminal's whole received-data path: arbitrary blocks go
// through a hidden terminal control (received-data handler, decoder, grid, caret, code
// actions, answers), with emulation, wrap, colour and size switches between blocks and
// from inside its event handlers, nested blocks fed from handlers, and handlers that
// fail. After every block the invariants that must hold for any input are checked. With
// start options 0x18 both set the control is shown and painted after every block, and at
// the end what it drew as the blocks came must equal a redraw from its grid.
// Built as a libFuzzer target by scripts/fuzz.sh, and into a plain driver for ctest.
//
// Input: one byte of start options, then commands, each a byte whose low two bits say
// what follows:
//   0  a received block: one length byte, then that many bytes
//   1  a switch between blocks: one byte (see Switch)
//   2  arm a handler: one byte (which handler, after how many calls), one switch byte
//   3  a key press: one byte
#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "controls/ComTerminal.h"
#include "controls/ComTerminalJson.h"
#include "escape/EscapeCodesVT100.h"
#include "escape/EscapeCodesVT52.h"
#include "platform/ErrorDisplay.h"

using namespace cport;

namespace {

void EnsureApplication() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "terminal_fuzz";
        static char* argv[] = {name, nullptr};
        // Failures of key handlers end at the error display; they are expected here.
        SetErrorDisplay([](const std::string&) {});
        return new QApplication(argc, argv);
    }();
    (void)app;
}

struct HandlerFailed : std::runtime_error {
    HandlerFailed() : std::runtime_error("handler failed") {}
};

constexpr TColor kColors[] = {clBlack, clWhite, 0x0000FF, 0x808080, 0x123456, 0xA6A6A6, 0x00FF00, 0xFFFFFF};
constexpr int kMaxNesting = 3;

class Session {
public:
    explicit Session(std::uint8_t options) {
        term_.SetSendSink([this](const std::string& text) {
            sent_ += text.size();
            Handler(kSink);
        });
        term_.OnChar = [this](TComponent*, char) { Handler(kChar); };
        term_.OnUnhandledCode = [this](TComponent*, TEscapeCode code, const std::string& data) {
            FUZZ_CHECK(code >= ecUnknown && code < kEscapeCodeCount);
            // The text after ESC of the code just completed: readable whatever the handler does.
            FUZZ_CHECK(data.size() <= TEscapeCodesVT100::kMaxControlSequence + 1);
            const std::string before = data;
            Handler(kUnhandled);
            FUZZ_CHECK(data == before);
        };
        term_.OnStrRecieved = [this](TComponent*, std::string& str) {
            if (changeText_ == 1) str = str.substr(str.size() / 2);
            if (changeText_ == 2) str += "\x1b[6n";
            Handler(kStrRecieved);
        };
        term_.OnGetEscapeCodes = [this](TComponent*, std::unique_ptr<TEscapeCodes>& codes) {
            if (supply_ == 1) codes = std::make_unique<TEscapeCodesVT100>();
            if (supply_ == 2) codes = std::make_unique<TEscapeCodesVT52>();
        };
        term_.SetWrapLines(options & 1);
        term_.SetAppendLF(options & 2);
        term_.SetForce7Bit(options & 4);
        supply_ = (options >> 3) % 3;
        shown_ = ((options >> 3) & 3) == 3; // supplies no decoder, as 0 does
        if (shown_) {
            term_.SetTabStop(false); // no focus, so no blinking caret in the pictures
            term_.resize(300, 200);
            term_.show();
            QApplication::processEvents();
        }
        changeText_ = (options >> 5) % 3;
        if (options & 0x80) term_.SetEmulation(teVT52);
    }

    void Block(const std::uint8_t* bytes, std::size_t n) {
        sawFull_ = sawFull_ || term_.FullVT100();
        const std::size_t sentBefore = sent_;
        try {
            term_.PortLink().OnLinkRxData(nullptr, reinterpret_cast<const char*>(bytes), int(n));
        } catch (const HandlerFailed&) {
        }
        // Each byte completes at most one code, and an answer is short; nested blocks add a few.
        FUZZ_CHECK(sent_ - sentBefore <= 64 * (n + 16) * (kMaxNesting + 1));
        Check();
        if (shown_) QApplication::processEvents(); // painted between blocks, as a window does
    }

    void Switch(std::uint8_t s) {
        const std::uint8_t arg = s >> 4;
        switch (s & 15) {
        case 0: term_.SetEmulation(teVT100orANSI); break;
        case 1: term_.SetEmulation(teVT52); break;
        case 2: term_.SetEmulation(teNone); break;
        case 3: // wrapping, or the fuller VT100
            if (arg & 1) {
                term_.SetFullVT100(!term_.FullVT100());
                sawFull_ = true;
            } else {
                term_.SetWrapLines(!term_.WrapLines());
            }
            break;
        case 4: term_.SetColor(kColors[arg % 8]); break;
        case 5: term_.SetFontColor(kColors[arg % 8]); break;
        case 6: term_.SetAltColor(kColors[arg % 8]); break;
        case 7: term_.SetColumns(arg * 17 - 3); break; // below 2 and above 256 included
        case 8: term_.SetRows(arg * 7 - 3); break;
        case 9: term_.SetAppendLF(!term_.AppendLF()); break;
        case 10: term_.SetForce7Bit(!term_.Force7Bit()); break;
        case 11: term_.SetLocalEcho(!term_.LocalEcho()); break;
        case 12: term_.SetArrowKeys(term_.ArrowKeys() == akTerminal ? akWindows : akTerminal); break;
        case 13: supply_ = arg % 3; break;
        case 14: // a block fed from inside (when armed) or between blocks
            if (nesting_ < kMaxNesting) {
                ++nesting_;
                static const std::string kNested[] = {"\x1b[6n",
                                                      "x\r\n",
                                                      "\x1b[?7h",
                                                      "\x1b",
                                                      "[3;3H",
                                                      std::string(90, 'w'),
                                                      "\x1b"
                                                      "7\x1b[1;31m",
                                                      "\x1b"
                                                      "8"};
                const std::string& text = kNested[arg % 8];
                struct Leave {
                    int& n;
                    ~Leave() { --n; }
                } leave{nesting_};
                term_.ShowText(text);
            }
            break;
        case 15: throw HandlerFailed();
        }
    }

    void Arm(std::uint8_t which, std::uint8_t action) {
        armedKind_ = which & 3;
        armedCountdown_ = which >> 2;
        armedAction_ = action;
        armed_ = true;
    }

    void Key(std::uint8_t k) {
        static const int kKeys[] = {Qt::Key_Up,   Qt::Key_Down,   Qt::Key_Left,   Qt::Key_Right,
                                    Qt::Key_Home, Qt::Key_Return, Qt::Key_Delete, Qt::Key_A};
        const int key = kKeys[k % 8];
        const QString text = key == Qt::Key_Return ? QString("\r")
                             : key == Qt::Key_A    ? QString(QChar(k >= 128 ? 0x20AC : 'a'))
                                                   : QString();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&term_, &press);
        Check();
    }

    void Finish() {
        const std::string json = TerminalScreenJson(term_, "");
        FUZZ_CHECK(json.size() > 2 && json.front() == '{' && json.back() == '}');
        if (shown_) {
            const QImage drawn = term_.viewport()->grab().toImage();
            term_.hide(); // drops the image: redrawn from the grid when shown
            term_.show();
            FUZZ_CHECK(term_.viewport()->grab().toImage() == drawn);
        }
    }

private:
    enum Kind { kChar, kUnhandled, kStrRecieved, kSink };

    void Handler(Kind kind) {
        if (!armed_ || kind != armedKind_) return;
        if (armedCountdown_-- > 0) return;
        armed_ = false;
        Switch(armedAction_);
    }

    void Check() const {
        const TComTermBuffer& grid = term_.Grid();
        FUZZ_CHECK(term_.Columns() >= 2 && term_.Columns() <= 256);
        FUZZ_CHECK(term_.Rows() >= 2 && term_.Rows() <= 100);
        FUZZ_CHECK(grid.GridColumns() == term_.Columns() && grid.GridRows() == term_.Rows());
        const TTermPoint caret = term_.CaretCell();
        FUZZ_CHECK(caret.X >= 1 && caret.X <= term_.Columns());
        FUZZ_CHECK(caret.Y >= 1 && caret.Y <= term_.Rows());
        FUZZ_CHECK(!term_.LastColumnFlag() || caret.X == term_.Columns());
        if (const TEscapeCodes* decoder = term_.Decoder()) {
            FUZZ_CHECK(decoder->Collected().size() <= TEscapeCodesVT100::kMaxControlSequence + 1);
            if (!decoder->InEscape()) FUZZ_CHECK(decoder->ParamList().empty());
        } else {
            FUZZ_CHECK(term_.Emulation() == teNone);
        }
        // Stored cells are printable characters or empty; graphics cells only in the fuller VT100.
        for (int x = 1; x <= grid.GridColumns(); x += 7) {
            const unsigned char ch = grid.GetCell(x, caret.Y).CellChar;
            FUZZ_CHECK(ch == 0 || ch >= 32 || (ch < 32 && sawFull_));
        }
        // The scrolling region lies inside the screen and holds two rows at least, or is the screen.
        FUZZ_CHECK(term_.MarginTop() >= 1 && term_.MarginBottom() <= term_.Rows());
        FUZZ_CHECK(term_.MarginTop() < term_.MarginBottom());
        if (!term_.FullVT100()) {
            FUZZ_CHECK(term_.MarginTop() == 1 && term_.MarginBottom() == term_.Rows());
            FUZZ_CHECK(!term_.OriginMode() && !term_.ReverseScreen() && !term_.Charsets().Mapping());
        }
    }

    TComTerminal term_;
    bool shown_ = false;
    bool sawFull_ = false; // graphics cells stay on the screen after the mode is switched off
    std::size_t sent_ = 0;
    int supply_ = 0;
    int changeText_ = 0;
    bool armed_ = false;
    int armedKind_ = 0;
    int armedCountdown_ = 0;
    std::uint8_t armedAction_ = 0;
    int nesting_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    EnsureApplication();
    if (size == 0) return 0;
    Session session(data[0]);
    std::size_t i = 1;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const std::uint8_t command = data[i++];
        switch (command & 3) {
        case 0: {
            // The length byte, plus the command's high bits for blocks up to 16 KiB.
            const std::size_t length = next() + std::size_t(command >> 2) * 256;
            const std::size_t n = std::min<std::size_t>(length, size - i); // after next() moved i
            session.Block(data + i, n);
            i += n;
            break;
        }
        case 1: try { session.Switch(next());
            } catch (const HandlerFailed&) {
            }
            break;
        case 2: {
            const std::uint8_t which = next();
            session.Arm(which, next());
            break;
        }
        case 3: try { session.Key(next());
            } catch (const HandlerFailed&) {
            }
            break;
        }
    }
    session.Finish();
    return 0;
}
