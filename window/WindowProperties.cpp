/*
 * Sets text as UTF-8 properties on a widget's X11 window. The type's name goes first in the list
 * of names, so the text at index i belongs to atom i + 1. Atoms come from a static cache, and the
 * changes are queued and then flushed together. Failures are silent: a name without an atom is
 * skipped, and without the type atom nothing is published.
 */
#include "WindowProperties.h"

#include <QGuiApplication>
#include <QWidget>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace orvane::window {

namespace {

// The atoms of the property names, asked for once per connection and all together: each answer is a round
// trip to the X server, and the first publication happens while the window is about to appear.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t* connection, const QList<QByteArray>& names) {
    static std::map<std::pair<xcb_connection_t*, QByteArray>, xcb_atom_t> known;
    std::vector<std::pair<QByteArray, xcb_intern_atom_cookie_t>> asked;
    for (const QByteArray& name : names) {
        if (!known.count({connection, name}))
            asked.emplace_back(
                name, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()));
    }
    // Every request is already sent here, so three new names cost about one wait, not three.
    for (const auto& [name, cookie] : asked) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        // A failed name stays out of the cache, so the next call asks again.
        if (!reply)
            continue;
        known[{connection, name}] = reply->atom;
        std::free(reply);
    }
    std::vector<xcb_atom_t> atoms;
    // Failed names still get an entry, which keeps the atoms in step with the names.
    for (const QByteArray& name : names) {
        const auto found = known.find({connection, name});
        atoms.push_back(found == known.end() ? xcb_atom_t{XCB_ATOM_NONE} : found->second);
    }
    return atoms;
}

} // namespace

void publishWindowProperties(QWidget& window, const QList<QPair<QByteArray, QString>>& properties) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Checked before winId(), which would otherwise create the native window.
    if (!x11 || !window.isWindow() || !window.testAttribute(Qt::WA_WState_Created))
        return;
    xcb_connection_t* connection = x11->connection();
    QList<QByteArray> names{QByteArrayLiteral("UTF8_STRING")};
    for (const auto& property : properties)
        names.append(property.first);
    const std::vector<xcb_atom_t> atoms = internAtoms(connection, names);
    const xcb_atom_t utf8 = atoms[0];
    if (utf8 == XCB_ATOM_NONE)
        return;
    for (qsizetype i = 0; i < properties.size(); ++i) {
        const xcb_atom_t property = atoms[static_cast<size_t>(i) + 1];
        if (property == XCB_ATOM_NONE)
            continue;
        const QByteArray bytes = properties[i].second.toUtf8();
        // Format 8 counts bytes, so "é" has length 2.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                            property, utf8, 8, static_cast<uint32_t>(bytes.size()), bytes.constData());
    }
    xcb_flush(connection);
}

} // namespace orvane::window
