/*
 * Builds all-or-nothing ReadBuffer and WriteBuffer on each stream's Read and Write, and keeps
 * TMemoryStream as a byte vector with its own position: writes append at the end or else overwrite
 * and grow it, and reads copy up to the end.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cstring>

namespace nubo {

void TStream::ReadBuffer(void* buffer, size_t count) {
    // A zero count skips Read entirely, so an empty request never throws, even at the end.
    if (count && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
    if (count && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
    // A position beyond the end, left by Seek, returns 0 here rather than letting Size() - pos_ go
    // negative.
    if (pos_ >= Size()) return 0;
    size_t n = std::min(count, size_t(Size() - pos_));
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += int64_t(n);
    return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
    if (!count) return 0;
    size_t end = size_t(pos_) + count;
    const char* bytes = static_cast<const char*>(buffer);
    if (size_t(pos_) == data_.size()) {
        data_.insert(data_.end(), bytes, bytes + count); // appending: nothing to zero first
        pos_ = int64_t(end);
        return count;
    }
    if (end > data_.size()) data_.resize(end); // a gap after a seek past the end reads as zeros
    std::memcpy(data_.data() + pos_, bytes, count);
    pos_ = int64_t(end);
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? pos_ : Size();
    if (base + offset < 0) throw EStreamError("Invalid stream position");
    pos_ = base + offset;
    return pos_;
}

void TMemoryStream::Clear() {
    data_.clear();
    pos_ = 0;
}

} // namespace nubo
