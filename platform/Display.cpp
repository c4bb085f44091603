/*
 * Tells whether an X display can be reached, using a throwaway xcb connection, and whether a
 * window manager runs on the toolkit's own X connection. It does the latter by following
 * _NET_SUPPORTING_WM_CHECK from the root window to a check window that must name itself. The
 * helpers intern an atom and read a one-window property, freeing each reply.
 */
#include "platform/Display.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

bool XDisplayReachable(const std::string &Name, std::string &Why)
{
    // An empty name passes null, so xcb falls back to the DISPLAY environment variable.
    xcb_connection_t *connection = xcb_connect(Name.empty() ? nullptr : Name.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    // Only the error code is needed, so the connection is closed before that code is turned into a
    // reason.
    xcb_disconnect(connection);
    switch (error) {
    case 0:
        return true;
    case XCB_CONN_CLOSED_PARSE_ERR:
        Why = "the name is not a display name";
        break;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        Why = "the display has no such screen";
        break;
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        Why = "out of memory";
        break;
    default:
        // Mostly a refused or missing connection; an X server that does not accept us
        // (no authority) ends the same way.
        Why = "no X server answers there, or it does not let Zorvex in";
        break;
    }
    return false;
}

namespace {

xcb_connection_t *ToolkitConnection()
{
    // Null when there is no application or it is not running on X11.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t *Connection, const char *Name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(Connection, xcb_intern_atom(Connection, 0, uint16_t(std::strlen(Name)), Name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The window named by Window's _NET_SUPPORTING_WM_CHECK, XCB_WINDOW_NONE when none.
xcb_window_t CheckWindow(xcb_connection_t *Connection, xcb_window_t Window, xcb_atom_t Check)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        Connection, xcb_get_property(Connection, 0, Window, Check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t named = XCB_WINDOW_NONE;
    if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        named = *static_cast<xcb_window_t *>(xcb_get_property_value(reply));
    std::free(reply);
    return named;
}

} // namespace

bool WindowManagerRunning()
{
    xcb_connection_t *connection = ToolkitConnection();
    // With no X connection, callers are told a manager runs.
    if (!connection)
        return true;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (!screen || check == XCB_ATOM_NONE)
        return false;
    // A manager that ended leaves the root's property behind: its check window, gone
    // with it, no longer names itself.
    const xcb_window_t named = CheckWindow(connection, screen->root, check);
    return named != XCB_WINDOW_NONE && CheckWindow(connection, named, check) == named;
}
