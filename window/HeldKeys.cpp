#include "HeldKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <climits>
#include <cstdlib>

namespace orvane::window {

namespace {

// The X key codes that the X server has down right now; none where the display is not X11.
QHash<quint32, std::optional<quint64>> keysDown() {
    QHash<quint32, std::optional<quint64>> down;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return down;
    xcb_connection_t* connection = x11->connection();
    xcb_query_keymap_reply_t* keymap =
        xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
    if (!keymap)
        return down;
    // One bit per key code, eight to a byte.
    for (quint32 code = 0; code < sizeof(keymap->keys) * CHAR_BIT; ++code) {
        if (keymap->keys[code / CHAR_BIT] & (1u << (code % CHAR_BIT)))
            down.insert(code, std::nullopt);
    }
    std::free(keymap);
    return down;
}

bool isKeyEvent(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
}

} // namespace

HeldKeyFilter::HeldKeyFilter(QWidget& box) : box_(box), held_(keysDown()) {
    // Key events go to the box's focused button, not to the box: watched where they all pass.
    if (!held_.isEmpty())
        QCoreApplication::instance()->installEventFilter(this);
}

HeldKeyFilter::~HeldKeyFilter() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool HeldKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (held_.isEmpty() || !isKeyEvent(event->type()))
        return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != &box_)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto found = held_.find(key->nativeScanCode());
    if (found == held_.end())
        return false;
    // The server repeats a key as a release and a press with the same time (or as presses alone, to a
    // client that asks for that). A press at another time than the release before it is a fresh one.
    if (event->type() == QEvent::KeyRelease) {
        *found = key->timestamp();
    } else if (found->has_value() && **found != key->timestamp()) {
        held_.erase(found);
        return false;
    } else {
        found->reset();
    }
    // Accepted, a shortcut override keeps the key from the box's shortcuts too.
    event->accept();
    return true;
}

} // namespace orvane::window
