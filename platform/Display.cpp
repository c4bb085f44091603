#include "platform/Display.h"

#include <xcb/xcb.h>

bool XDisplayReachable(const std::string &Name, std::string &Why)
{
    xcb_connection_t *connection = xcb_connect(Name.empty() ? nullptr : Name.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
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
