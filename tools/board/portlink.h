#pragma once

// A symbolic link kept pointing at what the board serves now, so that a tool can be given
// one path for a board that comes back on a new pseudo-terminal. It exists only while
// something is served.

#include <QString>

class PortLink
{
public:
    explicit PortLink(const QString &path); // an empty path keeps no link
    ~PortLink(); // removes the link
    PortLink(const PortLink &) = delete;
    PortLink &operator=(const PortLink &) = delete;

    // Makes the link, or turns it, in one step: a reader sees the old target or the new,
    // never none. Something at the path that is no symbolic link is left alone and refused.
    bool pointAt(const QString &target, QString *error);
    // Removes the link if it is still the one made; one put there by someone else stays.
    void remove();

    QString path() const;

private:
    QString m_path;
    QString m_target; // what the link was last made to point at; empty while there is none
};
