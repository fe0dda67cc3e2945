/*
 * Draws a lamp from a state that a port's link notices or the application set. Notices are moved
 * to the GUI thread and end in ApplyState, which stores the state, raises OnChange and asks for a
 * repaint. A ring has no "off" notice, so a clock ends it. paintEvent alone chooses the picture,
 * and it also stretches pulses too short to be seen.
 */
#include "controls/ComLed.h"

#include <QEvent>
#include <QPainter>
#include <QThread>

#include "platform/EComPort.h"
#include "port/ComPort.h"

namespace cport {

// The callback for the default signal, lsConn, is installed here because SetLedSignal returns
// early when the value is unchanged.
TComLed::TComLed(QWidget* parent, TComponent* owner) : QWidget(parent), TComponent(owner, false) {
    resize(25, 25);
    portLink_.OnLinkConnection = [this](TComponent*, bool onOff) { LinkSignalChanged(onOff); };
    ringClock_.setTimerType(Qt::PreciseTimer);
    ringClock_.setSingleShot(false);
    connect(&ringClock_, &QTimer::timeout, this, [this] { RingExpired(); });
}

TComLed::~TComLed() {
    ringClock_.stop();
    // Unbind quietly: a change handler must not see a lamp that is going away.
    try {
        // An exception leaving a destructor would end the program, so a failed unbinding is
        // swallowed.
        binding_.Bind(nullptr);
    } catch (...) {
    }
    state_ = lsOff;
}

void TComLed::SetComPort(TCustomComPort* port) {
    // When Bind returns false, the state stays and OnChange is not raised.
    if (!binding_.Bind(port)) return;
    if (!port)
        ApplyState(lsOff);
    else if (port->Connected() && !Loading())
        ApplyState(ReadCurrentSignal() ? lsOn : lsOff);
}

void TComLed::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (binding_.Notification(component, operation)) ApplyState(lsOff);
}

void TComLed::SetLedSignal(TComLedSignal value) {
    if (value == ledSignal_) return;
    ledSignal_ = value;
    // Every callback is cleared first, otherwise the previous signal would go on driving the lamp
    // beside the new one.
    portLink_.OnLinkConnection = nullptr;
    portLink_.OnLinkCTS = nullptr;
    portLink_.OnLinkDSR = nullptr;
    portLink_.OnLinkRLSD = nullptr;
    portLink_.OnLinkRing = nullptr;
    portLink_.OnLinkTxActivity = nullptr;
    portLink_.OnLinkRxActivity = nullptr;
    const TComSignalEvent changed = [this](TComponent*, bool onOff) { LinkSignalChanged(onOff); };
    switch (value) {
    case lsConn: portLink_.OnLinkConnection = changed; break;
    case lsCTS: portLink_.OnLinkCTS = changed; break;
    case lsDSR: portLink_.OnLinkDSR = changed; break;
    case lsRLSD: portLink_.OnLinkRLSD = changed; break;
    case lsRing: portLink_.OnLinkRing = [this](TComponent*) { LinkRing(); }; break;
    case lsRx: portLink_.OnLinkRxActivity = changed; break;
    case lsTx: portLink_.OnLinkTxActivity = changed; break;
    }
}

void TComLed::SetKind(TLedKind value) {
    if (value == kind_) return;
    // Changing to lkCustom loads nothing: the former kind's pictures stay until SetGlyphOn and
    // SetGlyphOff replace them.
    kind_ = value;
    LoadKindGlyphs(kind_);
    update();
}

void TComLed::SetGlyphOn(const QImage& value) {
    if (kind_ == lkCustom) SetGlyph(litGlyph_, litDrawn_, value);
}

void TComLed::SetGlyphOff(const QImage& value) {
    if (kind_ == lkCustom) SetGlyph(darkGlyph_, darkDrawn_, value);
}

// Keeps the picture as given for the getters and a pixmap with transparency for painting; both
// must change together.
void TComLed::SetGlyph(QImage& glyph, QPixmap& drawn, const QImage& value) {
    glyph = value;
    drawn = TransparentByBottomLeft(glyph);
    update();
}

void TComLed::SetState(TLedState value) {
    // While a port is bound, its signal alone decides the state.
    if (ComPort()) throw EComPort(CError_LedStateFailed);
    ApplyState(value);
}

void TComLed::SetRingDuration(int milliseconds) {
    ringDuration_ = milliseconds;
    // A new interval restarts a running clock; one that is not positive never fires.
    if (!ringEnabled_) return;
    if (ringDuration_ > 0)
        ringClock_.start(ringDuration_);
    else
        ringClock_.stop();
}

void TComLed::ApplyState(TLedState state) {
    // Stored before OnChange is raised, so a handler that asks State() gets the new value.
    state_ = state;
    if (!Loading()) FireChange(state);
    update();
}

void TComLed::FireChange(TLedState state) {
    if (OnChange) OnChange(this, state);
}

// A queued call has this lamp as its context object, so Qt drops it if the lamp is destroyed
// first.
void TComLed::OnGuiThread(std::function<void()> fn) {
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TComLed::LinkSignalChanged(bool onOff) {
    OnGuiThread([this, onOff] {
        // Never painted here: the port answers its device right after these notices, and
        // a paint on that path would delay the answer. A pulse (on and off again before
        // the next paint, as a received block is) is still shown lit for a moment.
        if (onOff) pulse_ = true;
        ApplyState(onOff ? lsOn : lsOff);
    });
}

void TComLed::LinkRing() {
    OnGuiThread([this] {
        EnableRingClock();
        ApplyState(lsOn);
    });
}

// With the default 1000 ms, rings at 0 and 800 ms go dark at 1000, not 1800. With a duration of 0
// the clock does not start but the flag stays set, so a later positive SetRingDuration starts it.
void TComLed::EnableRingClock() {
    if (ringEnabled_) return; // a burst counts from its first ring
    ringEnabled_ = true;
    if (ringDuration_ > 0) ringClock_.start(ringDuration_);
}

void TComLed::RingExpired() {
    // Cleared so that the next ring counts as the first of a new burst.
    ringEnabled_ = false;
    ringClock_.stop();
    ApplyState(lsOff);
}

bool TComLed::ReadCurrentSignal() {
    TCustomComPort* port = ComPort();
    if (!port) return false;
    switch (ledSignal_) {
    case lsConn: return port->Connected();
    case lsCTS: return port->LineSignals().Has(csCTS);
    case lsDSR: return port->LineSignals().Has(csDSR);
    case lsRLSD: return port->LineSignals().Has(csRLSD);
    // These are momentary events without a level to read, so a lamp just bound for one of them
    // starts dark.
    case lsRing:
    case lsRx:
    case lsTx: break;
    }
    return false;
}

void TComLed::LoadKindGlyphs(TLedKind kind) {
    if (kind == lkCustom) return;
    const LedResourceNames names = LedResources(kind);
    litGlyph_ = LoadLedBitmap(names.lit);
    darkGlyph_ = LoadLedBitmap(names.dark);
    litDrawn_ = TransparentByBottomLeft(litGlyph_);
    darkDrawn_ = TransparentByBottomLeft(darkGlyph_);
}

// Pictures are loaded at the first paint that lacks one. For lkCustom nothing is loaded, and
// paintEvent draws nothing while the pixmap is null.
void TComLed::EnsureGlyphsLoaded() {
    if (litGlyph_.isNull() || darkGlyph_.isNull()) LoadKindGlyphs(kind_);
}

void TComLed::paintEvent(QPaintEvent*) {
    EnsureGlyphsLoaded();
    const bool lit = state_ == lsOn || pulse_;
    // A block that switched on and off before this paint leaves pulse_ true and state_ lsOff: this
    // paint is lit, and one 50 ms later finds pulse_ false and draws dark.
    if (pulse_ && state_ == lsOff) QTimer::singleShot(kPulseMs, this, [this] { update(); });
    pulse_ = false;
    const QImage& stateGlyph = lit ? litGlyph_ : darkGlyph_;
    // A disabled lamp uses the dark picture whatever its state.
    const QPixmap& drawn = !isEnabled() || !lit ? darkDrawn_ : litDrawn_;
    if (drawn.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(CentredPicturePosition(rect(), stateGlyph.size()), drawn);
}

void TComLed::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The picture depends on isEnabled(), so a change of it needs a repaint.
    if (event->type() == QEvent::EnabledChange) update();
}

} // namespace cport
