#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QWidget;

namespace orvane::window {

// Publishes pieces of what a window shows as UTF-8 properties of its X11 window (name, value), so that
// desktop scripts and the end-to-end tests can read the window's state (`xprop -id WINDOW NAME`) instead of
// guessing it from pixels. Does nothing on other platforms.
void publishWindowProperties(QWidget& window, const QList<QPair<QByteArray, QString>>& properties);

inline void publishWindowProperty(QWidget& window, const QByteArray& name, const QString& value) {
    publishWindowProperties(window, {{name, value}});
}

} // namespace orvane::window
