#pragma once
// The terminal control: a character-cell screen bound to a serial port. Bytes the
// port receives are decoded and shown; keys typed while it has the focus go to the
// port. Everything runs on the user-interface thread.
//
// The screen model is the grid (TComTermBuffer) plus the caret and the current
// attributes; the character stream that changes it lives in ComTerminalStream.cpp.
// Drawing goes into a backing image (TTermImage) cell by cell as characters arrive,
// and the window repaints only the cells that changed. While the control is hidden
// the image is not kept; it is redrawn from the grid when the control is shown.
#include <QAbstractScrollArea>
#include <QFont>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include "controls/ComTermBuffer.h"
#include "controls/ComTermCharsets.h"
#include "controls/ComTerminalImage.h"
#include "controls/ComTerminalTypes.h"
#include "escape/EscapeCodes.h"
#include "platform/Component.h"
#include "port/ComLink.h"
#include "port/ComPortBinding.h"

class QKeyEvent;
class QTimer;

namespace cport {

class TCustomComPort;

class TCustomComTerminal : public QAbstractScrollArea, public TComponent, public TTermBufferOwner {
    Q_OBJECT
public:
    static constexpr TColor kDefaultAltColor = 0xA6A6A6;

    // The Qt parent frees the widget; `owner` only hears of it (removal notices).
    explicit TCustomComTerminal(QWidget* parent = nullptr, TComponent* owner = nullptr);
    ~TCustomComTerminal() override;

    // Properties. Setters of an unchanged value do nothing.
    int Columns() const override { return columns_; }
    void SetColumns(int value); // clamped to 2..256; empties the screen
    int Rows() const override { return rows_; }
    void SetRows(int value); // clamped to 2..100; empties the screen
    TColor AltColor() const { return altColor_; }
    void SetAltColor(TColor value);
    bool AppendLF() const { return appendLF_; }
    void SetAppendLF(bool value) { appendLF_ = value; }
    TArrowKeys ArrowKeys() const { return arrowKeys_; }
    void SetArrowKeys(TArrowKeys value) { arrowKeys_ = value; }
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle value);
    TTermCaret Caret() const { return caret_; }
    void SetCaret(TTermCaret value);
    TCustomComPort* ComPort() const { return binding_.Port(); }
    void SetComPort(TCustomComPort* port);
    // The bound port's state; false and ignored when unbound.
    bool Connected() const;
    void SetConnected(bool value);
    TTermEmulation Emulation() const { return emulation_; }
    void SetEmulation(TTermEmulation value);
    bool Force7Bit() const { return force7Bit_; }
    void SetForce7Bit(bool value) { force7Bit_ = value; }
    bool LocalEcho() const { return localEcho_; }
    void SetLocalEcho(bool value) { localEcho_ = value; }
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle value);
    bool SendLF() const { return sendLF_; }
    void SetSendLF(bool value) { sendLF_ = value; }
    bool SmoothScroll() const { return smoothScroll_; }
    void SetSmoothScroll(bool value);
    bool WantTab() const { return wantTab_; }
    void SetWantTab(bool value) { wantTab_ = value; }
    bool WrapLines() const { return wrapLines_; }
    void SetWrapLines(bool value) { wrapLines_ = value; }
    // Off by default: the designed terminal. On, the terminal also does what a VT100 does for
    // what the designed tables leave unknown (ComTerminalVT100.cpp): character sets, index,
    // scrolling region and origin mode, erasing to the caret, VT52 mode and back, reverse
    // screen, identify and terminal parameters, vertical tab as a line feed, the caret home
    // after a column switch. Switching it on turns WrapLines on; switching
    // it off gives WrapLines back its value from before and the designed screen state.
    bool FullVT100() const { return fullVT100_; }
    void SetFullVT100(bool value);

    // Inherited properties of the control that the terminal acts on.
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    // The font is the widget's font; its colour is kept here. A font that is not fixed-pitch
    // falls back to the default terminal font's family; underline is dropped.
    QFont TermFont() const { return font(); }
    void SetTermFont(const QFont& value);
    TColor FontColor() const { return fontColor_; }
    void SetFontColor(TColor value);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool value);

    // State.
    int CellWidth() const { return cellWidth_; }
    int CellHeight() const { return cellHeight_; }
    TTermPoint CaretCell() const { return caretCell_; }
    // Set once a character went into the last column with WrapLines on: the caret stays
    // there and the next printable character wraps first. Any caret movement clears it.
    bool LastColumnFlag() const { return lastColumn_; }
    TTermPoint SavedCaretCell() const { return savedCaretCell_; }
    TTermPoint ViewOrigin() const { return viewOrigin_; }
    bool HasCaret() const { return hasCaret_; }
    int CaretSize() const { return caretSize_; }
    const TextAttributes& Attributes() const { return attributes_; }
    const TextAttributes& SavedAttributes() const { return savedAttributes_; }
    bool AppCursorKeys() const { return appCursorKeys_; }
    // The fuller VT100's state; the whole screen, off and US ASCII in the designed terminal.
    int MarginTop() const { return marginTop_; }
    int MarginBottom() const { return marginBottom_; }
    bool OriginMode() const { return originMode_; }
    bool ReverseScreen() const { return reverseScreen_; }
    const TTermCharsets& Charsets() const { return charsets_; }
    TComTermBuffer& Grid() { return grid_; }
    const TComTermBuffer& Grid() const { return grid_; }
    TEscapeCodes* Decoder() const { return decoder_.get(); }
    TComLink& PortLink() { return portLink_; }

    // Events.
    TChScreenEvent OnChar;
    TEscapeEvent OnGetEscapeCodes;
    TUnhandledEvent OnUnhandledCode;
    TStrRecvEvent OnStrRecieved;
    TTermKeyEvent OnKeyDown;
    TTermKeyPressEvent OnKeyPress;

    // Instead of a port, send everything meant for the peer to `sink` (tools and tests
    // that run the screen without a device). With a sink the terminal counts as connected;
    // an empty sink restores the port.
    void SetSendSink(TTermSendSink sink) { sendSink_ = std::move(sink); }

    // The character stream (ComTerminalStream.cpp).
    void HandleRxData(TComponent* sender, const char* buffer, int count);
    void ReceiveText(std::string text);
    void ShowText(const std::string& text);
    void FeedBytes(const char* bytes, int count);
    void HandleChar(char ch);
    void StepCaret(CaretStep step);
    TermCell ComposeCell() const;
    // False when the terminal does not act on `code`. params may be null (keyboard codes).
    bool PerformCode(TEscapeCode code, TParamList* params);
    void ApplyAttributes(const TParamList& params);
    void ResetAttributes();
    void ApplyModes(const TParamList& params, bool on);
    void SaveCaretPos();
    void RestoreCaretPos();
    void SaveTextAttributes();
    void RestoreTextAttributes();
    void FillScreen(char ch);

    // Screen and caret.
    void WipeScreen();
    void PlaceCaret(int x, int y); // clamped into the grid
    void InvalidateCells(const TermCellRect& cells) override;
    // Draws one cell at screen column c, row r (the view origin is cell (1, 1)).
    void DrawCell(int c, int r, const TermCell& cell);
    void HideTermCaret();
    void ShowTermCaret();

    // Sending: only while a port is bound and open (or a sink is set).
    void SendChar(char ch);
    void SendCode(TEscapeCode code, TParamList* params);
    void SendReply(TEscapeCode code, TParamList* params);

    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;

    QSize sizeHint() const override;

protected:
    virtual void RaiseChar(char ch);
    virtual void RaiseGetEscapeCodes(std::unique_ptr<TEscapeCodes>& escapeCodes);
    virtual void RaiseStrRecieved(std::string& str);
    virtual void RaiseUnhandledCode(TEscapeCode code, const std::string& data);
    // key is a Qt key code; a handler of OnKeyDown may clear it to 0.
    virtual void KeyDown(int& key, Qt::KeyboardModifiers modifiers);
    virtual void KeyPress(char& ch);

    void GridScrolled(int rows) override;

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void CreateDecoder();
    void ResetScreenModel();
    // The fuller VT100's codes and modes (ComTerminalVT100.cpp); false when not acted on.
    bool PerformFullCode(TEscapeCode code, TParamList* params);
    void ApplyFullMode(const std::string& mode, bool on);
    void ResetFullState();
    void SetReverseScreen(bool on);
    void CursorAddress(int column, int row);
    void DrawImageCells(int left, int right, int y);
    void RetireDecoder();
    void WrapPendingLine();
    void HandleKey(const QKeyEvent& e);
    void FontChanged();
    void MeasureFont();
    void AdjustSize();
    void RecalcScrollRanges();
    void CreateTermCaret();
    void DestroyTermCaret();
    QRect CaretRect() const;
    void UpdateCaret();
    void SizeChanged();
    // The image is kept up to date only while it is not stale (the control is shown).
    bool Drawing() const { return !image_.Stale(); }
    void RedrawImage();
    void DrawStaleCells();
    void CellsChanged(int left, int right, int y);
    void FlushDirty();
    bool CanSend() const;
    void Transmit(const std::string& text);

    TComLink portLink_;
    TComPortBinding binding_{*this, portLink_};
    TBorderStyle borderStyle_ = bsSingle;
    TScrollStyle scrollBars_ = ssBoth;
    TArrowKeys arrowKeys_ = akTerminal;
    bool wantTab_ = false;
    int columns_ = 80;
    int rows_ = 24;
    TColor altColor_ = kDefaultAltColor;
    bool localEcho_ = false;
    bool sendLF_ = false;
    bool appendLF_ = false;
    bool force7Bit_ = false;
    bool wrapLines_ = false;
    bool fullVT100_ = false;
    bool wrapBeforeFull_ = false;
    bool smoothScroll_ = false;
    int cellHeight_ = 1;
    int cellWidth_ = 1;
    TTermEmulation emulation_ = teVT100orANSI;
    TTermCaret caret_ = tcBlock;
    TTermPoint caretCell_{1, 1};
    bool lastColumn_ = false;
    TTermPoint savedCaretCell_{0, 0};
    bool attributesSaved_ = false; // a restore with nothing saved gives the reset attributes
    bool hasCaret_ = false;
    TTermPoint viewOrigin_{1, 1};
    int caretSize_ = 0;
    TextAttributes savedAttributes_{};
    TComTermBuffer grid_{*this};
    std::unique_ptr<TEscapeCodes> decoder_;
    // Decoders replaced while a block is being handled: the code being performed, and a
    // handler's Data, still belong to them. Freed when the outermost block is done.
    std::vector<std::unique_ptr<TEscapeCodes>> retiredDecoders_;
    int feeding_ = 0;
    TextAttributes attributes_{};
    bool appCursorKeys_ = false;
    int marginTop_ = 1;
    int marginBottom_ = 24; // Rows, except inside a scrolling region of the fuller VT100
    bool originMode_ = false;
    bool reverseScreen_ = false;
    TTermCharsets charsets_;
    TTermCharsets savedCharsets_;
    bool savedOriginMode_ = false;

    TColor color_ = clBlack;
    TColor fontColor_ = clWhite;
    bool autoSize_ = false;
    bool tabStop_ = true;
    bool inFontChange_ = false;
    bool inScrollRecalc_ = false;
    TTermSendSink sendSink_;

    TTermImage image_;
    int caretHidden_ = 0; // nesting of HideTermCaret
    bool caretBlinkOn_ = true;
    QRect caretShown_; // where the caret was last painted, view coordinates
    // Changed cells, as columns first..second of each grid row (first > second: none). The
    // image's pixels of stale cells are drawn from the grid when the window paints, so a cell
    // overwritten or scrolled away before then costs nothing; unflushed cells still have to
    // be asked a repaint for, which happens once the block is done, row by row.
    std::vector<std::pair<int, int>> staleCells_;
    std::vector<std::pair<int, int>> unflushedCells_;
    bool viewScrolled_ = false; // every pixel of the view moved: repaint it all
    QTimer* blinkTimer_ = nullptr;
};

// The control as placed on a form: the same behaviour, all properties published.
class TComTerminal : public TCustomComTerminal {
    Q_OBJECT
public:
    using TCustomComTerminal::TCustomComTerminal;
};

// The font every terminal starts with: "Fixedsys", white, 9 points (resolved to a
// fixed-pitch face on this platform).
QFont DefaultTermFont();
inline constexpr TColor kDefaultTermFontColor = clWhite;

} // namespace cport
