/*
 * Maps an account's virtual folders onto real paths and back, and decides what the account may
 * reach. A tree holds the account's entries, with entry 0 standing for the home, plus the home
 * path itself. MapVirtualPath turns a client path under home plus alias into the real folder.
 * Contains, IsRestricted, HasLetter and IsRoot then judge the mapped path by its resolved form,
 * and ShowAliases rewrites real folders back into aliases for replies. Resolutions are cached in
 * resolved_ for the tree's lifetime, so one tree built per command resolves each path at most
 * once.
 */
#include "host/VirtualTree.h"

#include <algorithm>

#include "engine/PathRules.h"
#include "platform/FileSystem.h"
#include "platform/PathMap.h"
#include "platform/Text.h"

namespace nubo {

namespace {
// Whole components: child equals parent, or continues it after a separator.
bool UnderResolved(const std::string& child, const std::string& parent) {
    // An unresolved path comes in empty, so it is never under anything.
    if (parent.empty() || child.empty()) return false;
    std::string p = parent;
    // The trailing separator is dropped so both forms compare; with parent "C:\pub\", "C:\public"
    // fails because the character after "C:\pub" is 'l', not a separator.
    if (p.back() == '\\') p.pop_back();
    return child == p || (child.size() > p.size() && child.compare(0, p.size(), p) == 0 && child[p.size()] == '\\');
}

std::string WithoutSlash(std::string path) {
    // The length check keeps a drive root such as "C:\" intact.
    if (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
}

bool UnderNoCase(const std::string& child, const std::string& parent) {
    // A parent ending in a separator accepts any continuation, since the boundary is already in
    // the parent.
    return child.size() >= parent.size() && SameText(child.substr(0, parent.size()), parent) &&
           (child.size() == parent.size() || child[parent.size()] == '\\' || parent.back() == '\\');
}
} // namespace

size_t FindNoCase(const std::string& hay, const std::string& needle, size_t from) {
    // An empty needle matches at the start position, as std::string::find does.
    if (needle.empty()) return from <= hay.size() ? from : std::string::npos;
    // The start is clamped to the end, so a start past the text yields npos instead of running
    // past the end.
    auto it = std::search(hay.begin() + long(std::min(from, hay.size())), hay.end(), needle.begin(), needle.end(),
                          [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
    return it == hay.end() ? std::string::npos : size_t(it - hay.begin());
}

std::string ReplaceAllNoCase(const std::string& s, const std::string& from, const std::string& to) {
    if (from.empty()) return s;
    std::string out;
    size_t pos = 0, hit;
    // Searching resumes after each replaced match, so a replacement that contains the searched
    // text is not scanned again.
    while ((hit = FindNoCase(s, from, pos)) != std::string::npos) {
        out += s.substr(pos, hit - pos) + to;
        pos = hit + from.size();
    }
    return out + s.substr(pos);
}

std::string WithSlash(std::string f) {
    // An empty path becomes a lone separator.
    if (f.empty() || f.back() != '\\') f += '\\';
    return f;
}

std::string NormalizePath(const std::string& p) {
    std::string r = p;
    // A path that ends in "\.." or "\." is resolved as text too: the system would climb
    // out of a link's target instead.
    const auto dotted = [](const std::string& s) {
        return s.find("./") != std::string::npos || s.find(".\\") != std::string::npos || s.ends_with("\\..") ||
               s.ends_with("\\.");
    };
    // A bounded loop: an expansion that leaves a pair behind is not expanded forever.
    for (int i = 0; i < 4 && dotted(r); ++i) {
        std::string full = ExpandFileName(r);
        if (full == r) break;
        r = full;
    }
    return r;
}

TVirtualTree::TVirtualTree(std::vector<TVirtualEntry> entries, std::string home)
    : entries_(std::move(entries)), home_(std::move(home)) {}

const std::string& TVirtualTree::Resolved(const std::string& path, bool root) const {
    const auto it = resolved_.find(path);
    // An empty cached result means the path could not be resolved.
    if (it != resolved_.end()) return it->second;
    return resolved_.emplace(path, root ? ResolvedFolder(path) : ResolvedPath(path)).first->second;
}

// The text itself stands for what the system cannot resolve (another drive, a folder
// not readable).
std::string TVirtualTree::RealOrText(const std::string& path, bool root) const {
    const std::string& real = Resolved(path, root);
    // A trailing separator is dropped except on a drive root, so results compare with
    // UnderResolved's parent form.
    return WithoutSlash(real.empty() ? NormalizePath(path) : real);
}

TVirtualTree TVirtualTree::ForAccount(const TUserFile& users, const std::string& account, const std::string& home) {
    return TVirtualTree(users.VirtualEntries(account), home);
}

std::string TVirtualTree::MapVirtualPath(std::string p) const {
    // Entry 0 is the home entry and has no alias.
    for (size_t i = 1; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        if (!nubo::HasLetter(e.Letters, 'V') || e.Alias.empty()) continue;
        const size_t start = home_.empty() ? 0 : home_.size() - 1;
        const std::string tail = start < p.size() ? p.substr(start) : std::string();
        // The alias itself names the folder too ("LIST pub"), not only what is inside it.
        if (FindNoCase(tail, e.Alias + "\\") == std::string::npos && !SameText(tail, "\\" + e.Alias)) continue;
        // Every case-insensitive occurrence of home plus alias is replaced by the real folder.
        p = ReplaceAllNoCase(p, home_ + e.Alias, e.Folder);
    }
    return p;
}

bool TVirtualTree::IsRestricted(const std::string& t) const {
    const std::string folder = FolderPart(t);
    for (const auto& e : entries_)
        if (nubo::HasLetter(e.Letters, 'A') && FindNoCase(folder, WithSlash(e.Folder)) != std::string::npos)
            return true;
    return false;
}

// Decided where the path really leads: a link inside the home does not lend the home's
// letters to the folder it points to. The deepest entry that covers the path decides.
bool TVirtualTree::HasLetter(const std::string& t, char letter) const {
    const std::string real = RealOrText(t);
    // The folder of a resolved path holds no links: it is resolved already.
    const std::string folder = Resolved(t).empty() ? RealOrText(FolderPart(real)) : WithoutSlash(FolderPart(real));
    const TVirtualEntry* decides = nullptr;
    size_t depth = 0;
    for (const auto& e : entries_) {
        const std::string f = RealOrText(WithSlash(e.Folder), true);
        // An entry with 'S' covers its whole subtree; one without covers only files directly
        // inside its own folder.
        const bool covers = nubo::HasLetter(e.Letters, 'S') ? UnderNoCase(real, f) : SameText(f, folder);
        // The longest covering folder wins, so a subfolder entry overrides the home's letters for
        // paths below it.
        if (covers && (!decides || f.size() > depth)) {
            decides = &e;
            depth = f.size();
        }
    }
    // A path covered by no entry has no letters.
    return decides && nubo::HasLetter(decides->Letters, letter);
}

bool TVirtualTree::Contains(const std::string& t) const {
    const std::string& real = Resolved(t);
    if (real.empty()) return false;
    bool inside = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        // The home entry stands for the connection's home folder.
        const std::string folder = i == 0 ? home_ : e.Folder;
        if (i > 0 && !nubo::HasLetter(e.Letters, 'V') && !nubo::HasLetter(e.Letters, 'A')) continue;
        const std::string& realFolder = Resolved(WithSlash(folder), true);
        if (!UnderResolved(real, realFolder)) continue;
        // A covering restricted entry refuses at once, whatever its position among the entries.
        if (nubo::HasLetter(e.Letters, 'A')) return false;
        inside = true;
    }
    return inside;
}

bool TVirtualTree::IsRoot(const std::string& t) const {
    const std::string real = RealOrText(t);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (SameText(real, RealOrText(WithSlash(i == 0 ? home_ : entries_[i].Folder), true))) return true;
    return false;
}

bool TVirtualTree::InTree(const std::string& dir) const {
    // The home must be a case-insensitive prefix at position 0, not just anywhere in the text.
    if (FindNoCase(dir, home_) == 0) return true;
    for (size_t i = 1; i < entries_.size(); ++i)
        if (nubo::HasLetter(entries_[i].Letters, 'V') && FindNoCase(dir, WithSlash(entries_[i].Folder)) == 0)
            return true;
    return false;
}

bool TVirtualTree::AboveAlias(const std::string& dir) const {
    if (InTree(dir)) return false;
    for (size_t i = 1; i < entries_.size(); ++i)
        if (nubo::HasLetter(entries_[i].Letters, 'V') && FindNoCase(WithSlash(entries_[i].Folder), dir) == 0)
            return true;
    return false;
}

bool TVirtualTree::ShowAliases(std::string& text) const {
    std::vector<const TVirtualEntry*> aliases;
    for (size_t i = 1; i < entries_.size(); ++i)
        if (nubo::HasLetter(entries_[i].Letters, 'V') && !entries_[i].Alias.empty()) aliases.push_back(&entries_[i]);
    // Longer folders go first, so a nested folder becomes its own alias before its parent's
    // replacement would turn it into the parent alias plus a subpath.
    std::sort(aliases.begin(), aliases.end(),
              [](const TVirtualEntry* a, const TVirtualEntry* b) { return a->Folder.size() > b->Folder.size(); });
    bool changed = false;
    for (const auto* e : aliases) {
        // The folder is put into the client's separators so it can match the reply text.
        const std::string local = ToClientSeparators(WithSlash(e->Folder));
        if (FindNoCase(text, local) == std::string::npos) continue;
        text = ReplaceAllNoCase(text, local, "/" + e->Alias + "/");
        changed = true;
    }
    return changed;
}

} // namespace nubo
