#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

namespace orvane::window {

// Publishes a piece of what a window shows as a UTF-8 property of its X11 window, so that desktop scripts
// and the end-to-end tests can read the window's state (`xprop -id WINDOW NAME`) instead of guessing it
// from pixels. Does nothing on other platforms.
void publishWindowProperty(QWidget& window, const QByteArray& name, const QString& value);

} // namespace orvane::window
