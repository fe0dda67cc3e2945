#pragma once
// A lamp that shows one signal of a port, lit or dark. Bound to a port it follows the
// one link notice its LedSignal chooses; unbound, the application sets its State.
// A user-interface control: use it on the GUI thread, with a port whose SyncMethod
// hands events to that thread (notices from another thread are passed over to it).
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "controls/LedGlyphs.h"
#include "platform/Component.h"
#include "port/ComLink.h"
#include "port/ComPortBinding.h"

namespace cport {

class TCustomComPort;

enum TComLedSignal { lsConn, lsCTS, lsDSR, lsRLSD, lsRing, lsRx, lsTx };
enum TLedState { lsOff, lsOn };

using TLedStateEvent = std::function<void(TComponent* sender, TLedState state)>;

class TComLed : public QWidget, public TComponent {
    Q_OBJECT
public:
    // The widget belongs to its Qt parent; `owner` is the component owner for names,
    // loading and notices only.
    explicit TComLed(QWidget* parent = nullptr, TComponent* owner = nullptr);
    ~TComLed() override;

    TCustomComPort* ComPort() const { return binding_.Port(); }
    // Binds through the link. No port: dark. An open port (not while loading): the
    // signal's present level, which for CTS, DSR and RLSD reads the device and may raise
    // EComPort (the lamp is then bound and keeps its state). A closed port: unchanged.
    void SetComPort(TCustomComPort* port);

    TComLedSignal LedSignal() const { return ledSignal_; }
    // Swaps the link callback; the state stays until the new signal's first notice.
    void SetLedSignal(TComLedSignal value);

    TLedKind Kind() const { return kind_; }
    void SetKind(TLedKind value);

    // The pictures for lsOn and lsOff. Assigning them is ignored unless Kind is lkCustom.
    const QImage& GlyphOn() const { return litGlyph_; }
    void SetGlyphOn(const QImage& value);
    const QImage& GlyphOff() const { return darkGlyph_; }
    void SetGlyphOff(const QImage& value);

    TLedState State() const { return state_; }
    // Raises EComPort 19 while a port is bound; otherwise sets it and raises OnChange,
    // even when the state is the same.
    void SetState(TLedState value);

    // How long a ring keeps the lamp lit, from the first ring of a burst; 0 (or less):
    // until the lamp is told otherwise.
    int RingDuration() const { return ringDuration_; }
    void SetRingDuration(int milliseconds);

    TLedStateEvent OnChange;

    void Notification(TComponent* component, TOperation operation) override;
    QSize sizeHint() const override { return {25, 25}; }

protected:
    virtual void FireChange(TLedState state);
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyState(TLedState state);
    void LinkSignalChanged(bool onOff);
    void LinkRing();
    void RingExpired();
    void EnableRingClock();
    bool ReadCurrentSignal();
    void LoadKindGlyphs(TLedKind kind);
    void EnsureGlyphsLoaded();
    void SetGlyph(QImage& glyph, QPixmap& drawn, const QImage& value);
    // Runs fn on the GUI thread: at once there, queued from anywhere else.
    void OnGuiThread(std::function<void()> fn);

    TComLedSignal ledSignal_ = lsConn;
    TLedKind kind_ = lkRedLight;
    TLedState state_ = lsOff;
    QImage darkGlyph_;
    QImage litGlyph_;
    QPixmap darkDrawn_;
    QPixmap litDrawn_;
    TComLink portLink_;
    TComPortBinding binding_{*this, portLink_}; // after the link: unbinds before it goes
    QTimer ringClock_;
    bool ringEnabled_ = false;
    int ringDuration_ = 1000;
    // Lit since the last paint: shown lit at the next paint even if already dark again.
    bool pulse_ = false;
    static constexpr int kPulseMs = 50; // how long such a pulse stays on the screen
};

} // namespace cport
