// SPDX-License-Identifier: MIT
#include "image/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "image/error.h"

namespace lumora {

namespace {
constexpr const char* kCannotOpen = "ファイル %s は開けません";
constexpr const char* kCannotCreate = "ファイル %s を作成できません";
constexpr const char* kReadError = "ストリームからの読み込みエラー";
constexpr const char* kWriteError = "ストリームへの書き込みエラー";
constexpr size_t kWriteChunk = 1 << 20;
}  // namespace

std::string FormatMessage(const char* pattern, const std::string& argument) {
    std::string out = pattern;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, argument);
    return out;
}

void VectorSink::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

FileBytes ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw LumoraError(FormatMessage(kCannotOpen, path));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw LumoraError(FormatMessage(kCannotOpen, path));
    }
    FileBytes file;
    const size_t expected = static_cast<size_t>(st.st_size);
    file.buffer = PixelBuffer(expected, false);
    size_t done = 0;
    while (done < expected) {
        const ssize_t n = ::read(fd, file.buffer.data() + done, expected - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw LumoraError(kReadError);
        }
        if (n == 0) break;  // the file shrank while we read it
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    file.size = done;
    return file;
}

AtomicFileSink::AtomicFileSink(const std::string& path) : path_(path) {
    tempPath_ = path + ".lumora-XXXXXX";
    std::vector<char> name(tempPath_.begin(), tempPath_.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw LumoraError(FormatMessage(kCannotCreate, path));
    tempPath_ = name.data();
    // Keep an existing file's permissions; a new one gets the usual 0666 less the umask.
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd_, mode);
    buffer_.reserve(kWriteChunk);
}

AtomicFileSink::~AtomicFileSink() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(tempPath_.c_str());
}

void AtomicFileSink::Flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw LumoraError(kWriteError);
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
}

void AtomicFileSink::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (buffer_.size() + size > kWriteChunk) Flush();
    if (size >= kWriteChunk) {
        // Large blocks go straight through.
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, p + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw LumoraError(kWriteError);
            done += static_cast<size_t>(n);
        }
        return;
    }
    buffer_.insert(buffer_.end(), p, p + size);
}

void AtomicFileSink::Commit() {
    Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw LumoraError(kWriteError);
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) throw LumoraError(kWriteError);
    committed_ = true;
}

}  // namespace lumora
