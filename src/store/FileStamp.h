// What a file's content was when it was last read or written, to tell whether another program
// has replaced or rewritten it since: device, inode, size and modification time in nanoseconds.
// A save by rename always gives a new inode; a rewrite in place changes the time (or the size).
#pragma once

#include <QString>

namespace varnelo::store {

struct FileStamp {
    bool exists = false; // false: the "missing" stamp, all other members zero
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0; // nanoseconds since the epoch

    // The file a symbolic link points to is stamped. A path that cannot be looked at (missing,
    // or in a folder that cannot be searched) gives the missing stamp.
    static FileStamp of(const QString& path);

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

} // namespace varnelo::store
