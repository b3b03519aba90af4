#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace tarnwick {

// Parent processes, as /proc tells them. A browser plays from a separate audio process, so a
// stream's process may be a child (or grandchild) of the player that announced the song.
class ProcessTree {
public:
    // The parent of `pid`, 0 when unknown. Tests hand in a made-up tree.
    using ParentOf = std::function<int64_t(int64_t pid)>;

    // From /proc/<pid>/stat.
    static int64_t ParentFromProc(int64_t pid);
    // The program file's name of `pid` (from /proc/<pid>/exe, else /proc/<pid>/comm).
    static QString BinaryFromProc(int64_t pid);
    // `pid` is `ancestor` or one of its descendants (walking at most kMaxDepth parents up).
    static bool IsWithin(int64_t pid, int64_t ancestor, const ParentOf& parentOf);

    static constexpr int kMaxDepth = 64;
};

} // namespace tarnwick
