#include "platform/ChangeNotice.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace nubo {

namespace {

// File systems whose every change passes through this machine's kernel; on the others
// (network, FUSE) an edit can come from elsewhere without a notice.
bool LocalFileSystem(const std::string& folder) {
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
    case 0x2FC12FC1: // zfs
    case 0x794C7630: // overlay
        return true;
    default: return false;
    }
}

// A write counts when its writer closes the file, not at every write: a log that a
// process keeps open in the same folder would otherwise wake the loop at every line.
constexpr uint32_t kFolderEvents = IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

TChangeNotice& TChangeNotice::Process() {
    static TChangeNotice notice;
    return notice;
}

int TChangeNotice::Open() {
    std::lock_guard<std::mutex> guard(lock_);
    if (users_++ == 0) {
        fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        floor_ = ++counter_;
    }
    return fd_.Get();
}

void TChangeNotice::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (users_ == 0 || --users_ > 0) return;
    fd_.Reset();
    folders_.clear();
    changed_.clear();
    floor_ = ++counter_;
}

void TChangeNotice::Take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!fd_) return;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = read(fd_.Get(), buf, sizeof buf);
        if (n <= 0) return; // EAGAIN: all taken
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            const char* name = buf + at + sizeof ev;
            at += ssize_t(sizeof ev + ev.len);
            if (ev.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // Lost reports, or a folder whose path may now lead elsewhere: start over.
                if (ev.wd >= 0 && !(ev.mask & IN_Q_OVERFLOW)) ForgetFolder(ev.wd);
                floor_ = ++counter_;
            } else if (ev.len > 0) {
                // Only the files asked about keep a stamp: the folder's other names (a writer's
                // temporary files among them) would pile up for as long as the process runs.
                const auto c = changed_.find({ev.wd, std::string(name, strnlen(name, ev.len))});
                if (c != changed_.end()) c->second = ++counter_;
            }
        }
    }
}

size_t TChangeNotice::Remembered() {
    std::lock_guard<std::mutex> guard(lock_);
    return changed_.size();
}

uint64_t TChangeNotice::Stamp(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!fd_) return 0;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    auto it = folders_.find(folder);
    if (it == folders_.end()) it = folders_.emplace(folder, WatchFolder(folder)).first;
    if (it->second < 0) return 0;
    return std::max(floor_, changed_.try_emplace({it->second, path.substr(slash + 1)}, 0).first->second);
}

void TChangeNotice::Touch(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    const size_t slash = path.rfind('/');
    if (!fd_ || slash == std::string::npos) return;
    const auto it = folders_.find(slash == 0 ? "/" : path.substr(0, slash));
    if (it != folders_.end() && it->second >= 0) changed_[{it->second, path.substr(slash + 1)}] = ++counter_;
}

// A folder that cannot be watched is remembered as such (-1) until the notice closes.
int TChangeNotice::WatchFolder(const std::string& folder) {
    if (!LocalFileSystem(folder)) return -1;
    return inotify_add_watch(fd_.Get(), folder.c_str(), kFolderEvents);
}

void TChangeNotice::ForgetFolder(int wd) {
    std::erase_if(folders_, [wd](const auto& f) { return f.second == wd; });
    std::erase_if(changed_, [wd](const auto& c) { return c.first.first == wd; });
    inotify_rm_watch(fd_.Get(), wd); // already gone when the system ended it
}

} // namespace nubo
