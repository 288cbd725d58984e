#pragma once
// The system's notice of changed files, so that a reading of a small file (the account
// file, a language file) can be kept without asking the file system at every use. One
// notice per process; an event loop watches its descriptor and calls Take() whenever it
// is readable, before anything else of that round (TEventLoop::Add, first). Without that
// nobody takes the changes, so a notice never opened vouches for nothing and every
// reading asks the file system as before.
//
// Stamps are per file of a watched folder. A file is watched through its folder, so a
// change that does not pass through that folder goes unseen: a file reached by a link,
// a hard link edited elsewhere, an ancestor renamed, a file system whose changes can
// come from another machine. A write counts when its writer closes the file. Callers keep a vouched reading for a
// second at most, and file systems other than local ones are never vouched for.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/UniqueFd.h"

namespace nubo {

class TChangeNotice {
public:
    // The process's notice.
    static TChangeNotice& Process();

    // Opens the notice for a loop to watch; its descriptor, or -1 when the system offers
    // none. Each Open is matched by a Close; the last Close ends every watch.
    int Open();
    void Close();
    // Takes the changes the system reported; a lost report or a watched folder gone
    // counts as a change of everything.
    void Take();

    // 0 when a change of path cannot be noticed (notice not open, folder not watchable,
    // file system not local); otherwise a number that grows with every change of path
    // taken since. Watches path's folder on first use.
    uint64_t Stamp(const std::string& path);
    // Counts the file as changed now, for a writer that must see its own write before
    // the notice of it is taken.
    void Touch(const std::string& path);
    // The files whose stamps are kept: those asked about since the notice opened.
    size_t Remembered();

private:
    int WatchFolder(const std::string& folder);
    void ForgetFolder(int wd);

    std::mutex lock_;
    int users_ = 0;
    TUniqueFd fd_;
    uint64_t counter_ = 0;
    uint64_t floor_ = 0;                                      // everything counts as changed at this point
    std::map<std::string, int> folders_;                      // folder as asked → its watch
    std::map<std::pair<int, std::string>, uint64_t> changed_; // (watch, name) asked about → when last changed
};

} // namespace nubo
