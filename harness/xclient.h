#pragma once

// What an X server shows, asked of the server itself: a top-level window found by its
// title, its pixels, and where the pointer is. For tests that run programs on an X server
// of their own.

#include <QByteArray>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

class XClient
{
public:
    explicit XClient(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection) == 0)
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;
    ~XClient() { xcb_disconnect(m_connection); }

    bool isConnected() const { return m_root != XCB_NONE; }

    void movePointer(int x, int y)
    {
        xcb_warp_pointer(m_connection, XCB_NONE, m_root, 0, 0, 0, 0, qint16(x), qint16(y));
        xcb_flush(m_connection);
    }

    // A mapped child of the root window whose WM_NAME is `title`; XCB_NONE if there is none.
    xcb_window_t findWindow(const QByteArray &title)
    {
        xcb_window_t found = XCB_NONE;
        auto *tree
            = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return found;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_NONE; ++i) {
            if (isViewable(children[i]) && name(children[i]) == title)
                found = children[i];
        }
        std::free(tree);
        return found;
    }

    // The window's pixels as the server has them; null if it cannot be read.
    QImage grab(xcb_window_t window)
    {
        auto *geometry
            = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!geometry)
            return QImage();
        const int width = geometry->width;
        const int height = geometry->height;
        std::free(geometry);
        auto *reply
            = xcb_get_image_reply(m_connection,
                                  xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0,
                                                0, quint16(width), quint16(height), ~0u),
                                  nullptr);
        if (!reply)
            return QImage();
        QImage image;
        // A 24-bit screen keeps a pixel in 32 bits, as QImage's RGB32 does.
        if (reply->depth == 24 && xcb_get_image_data_length(reply) == width * height * 4) {
            image = QImage(width, height, QImage::Format_RGB32);
            const auto *pixels = reinterpret_cast<const quint32 *>(xcb_get_image_data(reply));
            for (int y = 0; y < height; ++y) {
                auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
                for (int x = 0; x < width; ++x)
                    line[x] = pixels[y * width + x] | 0xff000000u;
            }
        }
        std::free(reply);
        return image;
    }

private:
    bool isViewable(xcb_window_t window)
    {
        auto *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }

    QByteArray name(xcb_window_t window)
    {
        auto *reply
            = xcb_get_property_reply(m_connection,
                                     xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME,
                                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                     nullptr);
        QByteArray text;
        if (reply) {
            text = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                              xcb_get_property_value_length(reply));
            std::free(reply);
        }
        return text;
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_NONE;
};
