#include "platform/FileSystem.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/FileSearch.h"
#include "platform/PathMap.h"
#include "platform/Stream.h"

namespace nubo {

namespace {

// The functions below take and give native paths; the engine form is made only at the
// two public entries.

// realpath() of the longest existing prefix; what follows it does not exist yet and is
// appended as given. Empty when nothing can be resolved.
std::string RealPath(std::string native) {
    std::string tail;
    while (true) {
        char buf[PATH_MAX];
        if (realpath(native.c_str(), buf)) {
            std::string real = buf;
            if (!tail.empty()) real += (real == "/" ? "" : "/") + tail;
            return real;
        }
        if (errno != ENOENT) return "";
        size_t slash = native.find_last_of('/');
        if (slash == std::string::npos || native == "/") return "";
        std::string last = native.substr(slash + 1);
        tail = tail.empty() ? last : last + "/" + tail;
        native = slash == 0 ? "/" : native.substr(0, slash);
    }
}

std::string RealFolder(const std::string& native);

// A name that is no link lies where its folder really is: the folder's kept resolution
// and one lstat replace a readlink for every component of the path.
std::string RealOf(const std::string& native) {
    const size_t slash = native.find_last_of('/');
    struct stat st {};
    if (slash != std::string::npos && slash > 0 && slash + 1 < native.size() && lstat(native.c_str(), &st) == 0 &&
        !S_ISLNK(st.st_mode)) {
        const std::string name = native.substr(slash + 1);
        if (name != "." && name != "..") {
            const std::string folder = RealFolder(native.substr(0, slash));
            if (!folder.empty()) return folder + (folder == "/" ? "" : "/") + name;
        }
    }
    return RealPath(native);
}

// RealOf for a folder, kept for a moment while the path leads to the same unchanged folder.
std::string RealFolder(const std::string& native) {
    using TClock = std::chrono::steady_clock;
    struct TKept {
        dev_t dev;
        ino_t ino;
        timespec mtime, ctime;
        TClock::time_point at;
        std::string real;
        bool Same(const struct stat& st) const {
            return st.st_dev == dev && st.st_ino == ino && st.st_mtim.tv_sec == mtime.tv_sec &&
                   st.st_mtim.tv_nsec == mtime.tv_nsec && st.st_ctim.tv_sec == ctime.tv_sec &&
                   st.st_ctim.tv_nsec == ctime.tv_nsec;
        }
    };
    // An ancestor renamed or re-linked changes the way to a folder but not the folder:
    // such a change is seen within this long.
    constexpr auto kFresh = std::chrono::seconds(2);
    static std::mutex lock;
    static std::unordered_map<std::string, TKept> kept;
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return RealOf(native);
    const auto now = TClock::now();
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = kept.find(native);
        if (it != kept.end() && it->second.Same(st) && now - it->second.at < kFresh) return it->second.real;
    }
    // Resolved after the stat: a change in between makes the next stat differ, and the
    // folder is resolved again then.
    std::string real = RealPath(native);
    std::lock_guard<std::mutex> guard(lock);
    if (kept.size() >= 4096) kept.clear(); // the folders clients are busy in; bounded all the same
    kept[native] = TKept{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, now, real};
    return real;
}

std::string EngineOrEmpty(const std::string& native) {
    return native.empty() ? "" : EnginePath(native);
}

} // namespace

std::string ResolvedPath(const std::string& path) {
    const std::string native = NativePath(ExpandFileName(path));
    return native.empty() ? "" : EngineOrEmpty(RealOf(native));
}

std::string ResolvedFolder(const std::string& path) {
    const std::string native = NativePath(ExpandFileName(path));
    return native.empty() ? "" : EngineOrEmpty(RealFolder(native));
}

namespace {

// Follows links; a dangling link fails like a missing file.
bool StatNative(const std::string& path, struct stat& st) {
    std::string native = NativePath(path);
    return !native.empty() && stat(native.c_str(), &st) == 0;
}

// rename() that refuses to replace what is already at the target.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    std::string src = NativePath(from), dst = NativePath(to);
    if (src.empty() || dst.empty()) return false;
    if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: check, then rename (not atomic, but never a link).
    struct stat st {};
    if (lstat(dst.c_str(), &st) == 0 || errno != ENOENT) return false;
    return rename(src.c_str(), dst.c_str()) == 0;
}

} // namespace

bool FileExists(const std::string& path) {
    struct stat st {};
    return StatNative(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return StatNative(path, st) && S_ISDIR(st.st_mode);
}

// A file being uploaded stays where it is: its upload would end in success with no file.
bool RemoveFile(const std::string& path) {
    std::string native = NativePath(path);
    return FileExists(path) && !FileBeingWritten(path) && unlink(native.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return !FileBeingWritten(from) && RenameNoReplace(from, to);
}

bool MoveDir(const std::string& from, const std::string& to) {
    return RenameNoReplace(from, to);
}

bool CreateDir(const std::string& path) {
    std::string native = NativePath(path);
    return !native.empty() && mkdir(native.c_str(), 0777) == 0;
}

bool RemoveDir(const std::string& path) {
    std::string native = NativePath(path);
    return !native.empty() && rmdir(native.c_str()) == 0;
}

bool FileLastWrite(const std::string& path, TDateTime& local) {
    TSearchRec rec;
    if (!StatEntry(path, rec)) return false;
    local = rec.Time;
    return true;
}

bool SetFileLastWrite(const std::string& path, TDateTime t, bool utc) {
    if (!FileExists(path)) return false;
    int fd = open(NativePath(path).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (!utc) t += TimeZoneBias() / 1440.0;
    int64_t ms = DateTimeToMs(t - kUnixDateDelta);
    int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // access time stays
    times[1].tv_sec = time_t(sec);
    times[1].tv_nsec = long(ms - sec * 1000) * 1000000;
    bool ok = futimens(fd, times) == 0;
    close(fd);
    return ok;
}

std::string CreateUniqueTempFile(const std::string& folder) {
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    std::string nativeDir = NativePath(dir);
    if (nativeDir.empty()) return {};
    // As the classic service does: start from the clock, step by one, four hex digits.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned start = unsigned(ts.tv_nsec / 1000 ^ ts.tv_sec) & 0xFFFF;
    for (unsigned i = 0; i < 0xFFFF; ++i) {
        unsigned n = (start + i) % 0xFFFF + 1; // 1..FFFF
        char name[16];
        std::snprintf(name, sizeof name, "FTP%X.TMP", n);
        int fd = open((nativeDir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return dir + name;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

} // namespace nubo
