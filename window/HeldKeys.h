#pragma once

#include <QHash>
#include <QObject>

#include <optional>

class QWidget;

namespace orvane::window {

// Keeps the keys that are down when a box appears from answering it. Such a key was pressed for something
// else (the Return that closed the box before, typing in another window), or its release never reached the
// X server, which then repeats its press for as long as it thinks it down. A window manager gives the new
// box the keyboard focus, and the first of those presses would push the box's button before anyone saw the
// box. So every key event of such a key within the box is dropped until the key has come up and is pressed
// afresh; keys pressed while the box is up work as usual. Does nothing on other platforms than X11.
class HeldKeyFilter : public QObject {
public:
    // Notes the keys that are down now; the filter works on the box's key events for as long as it lives.
    explicit HeldKeyFilter(QWidget& box);
    ~HeldKeyFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& box_;
    // The keys held when the box appeared, by X key code (QKeyEvent::nativeScanCode() on X11), each with the
    // time of its last release the box was sent, if any.
    QHash<quint32, std::optional<quint64>> held_;
};

} // namespace orvane::window
