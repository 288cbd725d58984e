#include "platform/FileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PathMap.h"
#include "platform/Wildcard.h"

namespace nubo {

namespace {

bool IsDotEntry(const std::string& name) {
    return name == "." || name == "..";
}

// The server's own user and groups, each asked of the system when first needed: once
// per search, not once per entry.
struct TOwnIds {
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    std::optional<std::vector<gid_t>> groups;
};

// The read-only attribute mirrors the permission bits that apply to the server's own
// user, not its privileges: a file nobody may write reads as read-only even to root.
bool WritableByUs(const struct statx& sx, TOwnIds& ids) {
    if (!ids.uid) ids.uid = geteuid();
    if (sx.stx_uid == *ids.uid) return sx.stx_mode & S_IWUSR;
    if (!ids.gid) ids.gid = getegid();
    if (sx.stx_gid == *ids.gid) return sx.stx_mode & S_IWGRP;
    if (!ids.groups) {
        std::vector<gid_t> g(256);
        g.resize(size_t(std::max(getgroups(int(g.size()), g.data()), 0)));
        ids.groups = std::move(g);
    }
    if (std::find(ids.groups->begin(), ids.groups->end(), gid_t(sx.stx_gid)) != ids.groups->end())
        return sx.stx_mode & S_IWGRP;
    return sx.stx_mode & S_IWOTH;
}

// Fills Rec from the entry Name of the folder dirFd, following links. False for a
// dangling link and for anything that is neither a file nor a folder.
bool StatAt(int dirFd, const char* name, int biasMinutes, TOwnIds& ids, TSearchRec& rec) {
    struct statx sx {};
    if (statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    bool dir = S_ISDIR(sx.stx_mode);
    if (!dir && !S_ISREG(sx.stx_mode)) return false;
    rec.Name = name;
    if (auto slash = rec.Name.rfind('/'); slash != std::string::npos) rec.Name.erase(0, slash + 1);
    rec.Attr = 0;
    if (dir) rec.Attr |= faDirectory;
    if (!rec.Name.empty() && rec.Name[0] == '.' && !IsDotEntry(rec.Name)) rec.Attr |= faHidden;
    if (!WritableByUs(sx, ids)) rec.Attr |= faReadOnly;
    rec.Size = dir ? 0 : int64_t(sx.stx_size);
    rec.LastWriteTime = UnixToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    const auto& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    rec.CreationTime = UnixToFileTime(born.tv_sec, born.tv_nsec);
    // Local time by the bias in force now, so that local time plus TimeZoneBias() gives
    // back the UTC time exactly, whatever season the file was written in.
    rec.Time = FileTimeToDateTime(rec.LastWriteTime) - biasMinutes / 1440.0;
    return true;
}

// The root may also be reached as "/../" and the like: compare the folder itself.
bool IsRootFolder(int dirFd) {
    struct stat self {
    }, root{};
    return fstat(dirFd, &self) == 0 && stat("/", &root) == 0 && self.st_dev == root.st_dev &&
           self.st_ino == root.st_ino;
}

bool Wanted(const TSearchRec& rec, int attr) {
    return (rec.Attr & ~attr & (faHidden | faSysFile | faDirectory)) == 0;
}

// Names are read a batch at a time and stat'ed before the batch is handed out: memory
// stays bounded in a folder of millions, and a large batch is stat'ed by two threads at
// once, since the stats of a big folder are most of the time its listing takes.
constexpr size_t kBatch = 4096;
constexpr size_t kSplitFrom = 512;

struct TStatJob {
    int dirFd, bias, attr;
    const std::vector<std::string>* names;
    std::vector<TSearchRec>* recs;
    std::vector<char>* found;
    void Run(size_t from, size_t to) const {
        TOwnIds ids; // each thread asks for its own
        for (size_t i = from; i < to; ++i)
            (*found)[i] = StatAt(dirFd, (*names)[i].c_str(), bias, ids, (*recs)[i]) && Wanted((*recs)[i], attr);
    }
};

void StatBatch(const TStatJob& job, size_t count) {
    if (count >= kSplitFrom && std::thread::hardware_concurrency() > 1) {
        const size_t half = count / 2;
        try {
            std::thread helper([&job, half, count] { job.Run(half, count); });
            job.Run(0, half);
            helper.join();
            return;
        } catch (const std::system_error&) {
            // No thread to be had: this one does it all.
        }
    }
    job.Run(0, count);
}

} // namespace

struct TFileSearch::State {
    DIR* dir = nullptr;
    std::string mask;
    int attr = 0;
    int bias = 0;
    bool root = false;
    std::vector<std::string> names;
    std::vector<TSearchRec> recs;
    std::vector<char> found;
    size_t at = 0, count = 0;
    bool ended = false;
};

TFileSearch::TFileSearch() = default;
TFileSearch::~TFileSearch() {
    Close();
}

void TFileSearch::Close() {
    if (st_ && st_->dir) closedir(st_->dir);
    st_.reset();
}

bool TFileSearch::First(const std::string& pattern, int attr, TSearchRec& rec) {
    Close();
    std::string native = NativePath(pattern);
    size_t slash = native.rfind('/');
    if (native.empty() || slash == native.size() - 1) return false; // nothing, or no name
    std::string folder = native.substr(0, slash + 1);
    std::string mask = native.substr(slash + 1);
    if (!HasWildcards(mask)) {
        TOwnIds ids;
        if (!StatAt(AT_FDCWD, native.c_str(), TimeZoneBias(), ids, rec)) return false;
        return Wanted(rec, attr);
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    st_ = std::make_unique<State>();
    st_->dir = dir;
    st_->mask = mask;
    st_->attr = attr;
    st_->bias = TimeZoneBias();
    st_->root = IsRootFolder(dirfd(dir));
    return Next(rec);
}

bool TFileSearch::Next(TSearchRec& rec) {
    if (!st_) return false;
    State& s = *st_;
    while (true) {
        for (; s.at < s.count; ++s.at)
            if (s.found[s.at]) {
                rec = std::move(s.recs[s.at++]);
                return true;
            }
        if (s.ended) break;
        s.count = s.at = 0;
        s.names.resize(kBatch);
        while (s.count < kBatch) {
            const dirent* d = readdir(s.dir);
            if (!d) {
                s.ended = true;
                break;
            }
            std::string& name = s.names[s.count];
            name = d->d_name;
            if ((s.root && IsDotEntry(name)) || !MatchesMask(name, s.mask)) continue;
            ++s.count;
        }
        s.recs.resize(s.count);
        s.found.assign(s.count, 0);
        StatBatch(TStatJob{dirfd(s.dir), s.bias, s.attr, &s.names, &s.recs, &s.found}, s.count);
    }
    Close();
    return false;
}

bool FindFirstEntry(const std::string& pattern, int attr, TSearchRec& rec) {
    TFileSearch search;
    return search.First(pattern, attr, rec);
}

bool StatEntry(const std::string& path, TSearchRec& rec) {
    std::string native = NativePath(path);
    TOwnIds ids;
    return !native.empty() && StatAt(AT_FDCWD, native.c_str(), TimeZoneBias(), ids, rec);
}

} // namespace nubo
