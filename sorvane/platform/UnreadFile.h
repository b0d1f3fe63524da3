#pragma once

#include <QString>

// A file of the user's that a service found at start and could not read: where its
// bytes are now, so the window can say it once.
struct UnreadFile {
    QString path;            // the copy moved aside, or the file itself where it stayed
    bool setAside = false;   // moved out of the way; a fresh file takes its place

    bool operator==(const UnreadFile &) const = default;
};
