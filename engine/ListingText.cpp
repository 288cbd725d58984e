/*
 * Builds the text of directory listings: AppendListLine writes a Unix-style LIST line, FormatFacts
 * an MLSD/MLST fact string, and the path helpers turn a resolved local path into a search pattern,
 * test that it exists and derive the NLST name prefix. TListingWriter formats each entry into one
 * text buffer as it arrives and records where its name and line lie. WriteTo sorts only those
 * records and writes the lines in that order, so every Add and AddLine must come before WriteTo.
 */
#include "engine/ListingText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "engine/PathRules.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/Wildcard.h"

namespace nubo {

namespace {
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Right-aligned in width columns, as printf's "%*d" would.
void AppendPadded(std::string& out, int64_t n, int width, char pad = ' ') {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const int len = int(end - digits);
    // The number is never cut to fit: with n=7, width 2 and pad '0', len is 1, so one '0' goes
    // before "7" to give "07"; 12345 in width 2 is written whole.
    if (len < width) out.append(size_t(width - len), pad);
    out.append(digits, end);
}
} // namespace

void AppendListLine(std::string& out, const TSearchRec& e, int currentYear) {
    // A volume label writes nothing, so Add keeps no line for it.
    if (e.Attr & faVolumeID) return;
    // Folders carry the execute bits: clients that copy modes must be able to enter them.
    char perm[] = "-rw-rw-rw-";
    if (e.Attr & faDirectory) perm[0] = 'd', perm[3] = perm[6] = perm[9] = 'x';
    if (e.Attr & faReadOnly) perm[2] = perm[5] = perm[8] = '-';
    const size_t dot = e.Name.rfind('.');
    if (dot != std::string::npos) {
        const std::string_view ext = std::string_view(e.Name).substr(dot);
        // Only the text from the last dot counts, compared without case: "SETUP.Exe" gets the
        // execute bits, "a.exe.txt" does not.
        if (SameText(ext, ".EXE") || SameText(ext, ".COM") || SameText(ext, ".BAT")) perm[3] = perm[6] = perm[9] = 'x';
    }
    const TDateParts d = DecodeDateTime(e.Time);
    out.append(perm, 10);
    out += "   1 ftp      ftp  ";
    AppendPadded(out, e.Size, 11);
    out += ' ';
    // A month outside 1..12 prints "Jan" instead of reading outside the table.
    out += kMonths[(d.Month >= 1 && d.Month <= 12) ? d.Month - 1 : 0];
    out += ' ';
    AppendPadded(out, d.Day, 2, '0');
    out += ' ';
    // Entries from the listing's year show hh:mm and others the year padded to width 5, so both
    // forms take five columns.
    if (d.Year == currentYear) {
        AppendPadded(out, d.Hour, 2, '0');
        out += ':';
        AppendPadded(out, d.Minute, 2, '0');
    } else {
        AppendPadded(out, d.Year, 5);
    }
    out += ' ';
    out += e.Name;
    out += "\r\n";
}

std::string FormatListLine(const TSearchRec& e, int currentYear) {
    std::string line;
    AppendListLine(line, e, currentYear);
    return line;
}

std::string FileTimeText(int64_t fileTime) {
    const TDateParts d = DecodeDateTime(FileTimeToDateTime(fileTime));
    char buf[32];
    // Each field is zero-padded, so a four-digit year gives the fourteen digits yyyymmddhhnnss.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second);
    return buf;
}

std::string FormatFacts(const TSearchRec& e) {
    if (e.Attr & faVolumeID) return "";
    // The type comes first: some clients (lftp) take a line that begins with the size
    // for another listing format and drop it.
    std::string facts;
    if (e.Attr & faDirectory)
        facts = e.Name == "."    ? "type=cdir;size=0;perm=fdelcmp;"
                : e.Name == ".." ? "type=pdir;size=0;perm=fdelcmp;"
                                 : "type=dir;size=0;perm=fdelcmp;";
    else
        facts = "type=file;size=" + std::to_string(e.Size) + ";perm=" + ((e.Attr & faReadOnly) ? "rw;" : "fdrwa;");
    // The string ends with "; " and the name but no CR LF; Add appends it.
    return facts + "create=" + FileTimeText(e.CreationTime) + ";modify=" + FileTimeText(e.LastWriteTime) + "; " +
           e.Name;
}

std::string ListingPattern(const std::string& path) {
    // A path that already ends in the separator only gets the wildcard: "pub\" becomes "pub\*.*".
    if (!path.empty() && path.back() == '\\') return path + "*.*";
    const std::string name = path.substr(FolderPart(path).size());
    // An existing folder named without the separator gets "\*.*" ("pub" becomes "pub\*.*"); a
    // wildcard name such as "pub\*.txt" stays as it is.
    if (!HasWildcards(name) && DirectoryExists(path)) return path + "\\*.*";
    return path;
}

bool ListingTargetExists(const std::string& pattern) {
    const std::string folder = FolderPart(pattern);
    if (!DirectoryExists(folder)) return false;
    const std::string name = pattern.substr(folder.size());
    // A wildcard name only needs its folder to exist, so a pattern that matches nothing still
    // counts as found.
    return HasWildcards(name) || FileExists(pattern);
}

std::string NamePrefix(const std::string& argument, const std::string& pattern) {
    std::string a = argument;
    // A folder named without its separator lists its contents: they are inside it.
    if (!a.empty() && a.back() != '\\' && pattern.size() > 4 && pattern.compare(pattern.size() - 4, 4, "\\*.*") == 0 &&
        !HasWildcards(a.substr(FolderPart(a).size())))
        a += '\\';
    std::string prefix = FolderPart(a);
    // An argument in the current folder such as ".\*" would prefix every name with "./"; clearing
    // it sends the names bare.
    if (prefix == ".\\") prefix.clear();
    return ToClientSeparators(prefix);
}

TListingWriter::TListingWriter(TListingKind kind, std::string namePrefix)
    : kind_(kind), prefix_(std::move(namePrefix)), year_(DecodeDateTime(Now()).Year) {}

void TListingWriter::Add(const TSearchRec& e) {
    const size_t start = text_.size();
    switch (kind_) {
    case TListingKind::Names:
        if (e.Name == "." || e.Name == "..") return;
        text_ += prefix_;
        text_ += e.Name;
        text_ += "\r\n";
        break;
    case TListingKind::Lines: AppendListLine(text_, e, year_); break;
    case TListingKind::Facts:
        text_ += FormatFacts(e);
        // FormatFacts returns nothing for a volume label; the size check then skips the CR LF too.
        if (text_.size() > start) text_ += "\r\n";
        break;
    }
    // Only an entry that wrote text gets a record; start is where its line begins in text_.
    if (text_.size() > start) Keep(e.Name, start);
}

void TListingWriter::AddLine(const std::string& name, const std::string& line) {
    const size_t start = text_.size();
    text_ += line;
    Keep(name, start);
}

void TListingWriter::Keep(const std::string& name, size_t lineStart) {
    // Offsets rather than pointers or views, since text_ and names_ move in memory as they grow.
    lines_.push_back({names_.size(), name.size(), lineStart, text_.size() - lineStart});
    names_ += name;
}

void TListingWriter::WriteTo(TStream& stream) {
    const auto name = [&](const TLine& l) { return std::string_view(names_).substr(l.NameAt, l.NameSize); };
    const auto rank = [](std::string_view n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    // Sorts "." (rank 0), then ".." (rank 1), then the rest by byte order, so "B" comes before
    // "a"; std::sort is not stable, so equal names may come in either order.
    std::sort(lines_.begin(), lines_.end(), [&](const TLine& a, const TLine& b) {
        const std::string_view na = name(a), nb = name(b);
        const int ra = rank(na), rb = rank(nb);
        return ra != rb ? ra < rb : na < nb;
    });
    for (const TLine& l : lines_) stream.WriteBuffer(text_.data() + l.LineAt, l.LineSize);
}

} // namespace nubo
