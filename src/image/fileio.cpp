// SPDX-License-Identifier: MIT
#include "image/fileio.h"

#include <fcntl.h>
#include <limits.h>
#ifndef __EMSCRIPTEN__
#include <sys/random.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "image/error.h"

namespace lumora {

namespace {
constexpr const char* kCannotOpen = "ファイル %s は開けません";
constexpr const char* kCannotCreate = "ファイル %s を作成できません";
constexpr const char* kReadError = "ストリームからの読み込みエラー";
constexpr const char* kWriteError = "ストリームへの書き込みエラー";
constexpr size_t kWriteChunk = 1 << 20;
constexpr size_t kNameMax = 255;  // bytes per name on every file system we write to
constexpr const char* kTempTag = ".lumora-";
constexpr size_t kTempRandom = 6;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

LumoraError CannotOpen(const std::string& path, int error) {
    return LumoraError(ErrorKind::CannotOpen, FormatMessage(kCannotOpen, path),
                       {.systemError = error, .subject = path});
}

LumoraError CannotCreate(const std::string& path, int error) {
    return LumoraError(ErrorKind::CannotCreate, FormatMessage(kCannotCreate, path),
                       {.systemError = error, .subject = path});
}

LumoraError WriteFailed(int error) {
    return LumoraError(ErrorKind::WriteFailed, kWriteError, {.systemError = error});
}

LumoraError ReadFailed(int error) {
    return LumoraError(ErrorKind::ReadFailed, kReadError, {.systemError = error});
}

// Slots of named temporary files for RemovePendingTempFiles. A slot is claimed (1),
// filled, then published (2); the signal handler reads only published ones.
constexpr int kPendingSlots = 16;
struct PendingSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
PendingSlot g_pending[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

FileWriteSeams g_seams;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a save to `path` writes: symbolic links are followed to their final target,
// which need not exist yet; a relative link is read from the link's own folder.
std::string FinalTarget(const std::string& path, const std::string& shown) {
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        char link[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), link, sizeof link);
        // Not a link, or nothing there: this is the file to write; any other problem
        // shows when the folder is opened.
        if (n < 0) return current;
        if (size_t(n) == sizeof link) throw CannotCreate(shown, ENAMETOOLONG);
        std::string target(link, size_t(n));
        current = target[0] == '/' ? target : FolderOf(current) + "/" + target;
    }
    throw CannotCreate(shown, ELOOP);
}

// "<name>.lumora-XXXXXX" with the name cut (at a UTF-8 character boundary) so that the
// whole stays within the file system's name limit.
std::string TempNameFor(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    size_t keep = std::min(name.size(), kNameMax - std::strlen(kTempTag) - kTempRandom);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    unsigned char random[kTempRandom];
#ifdef __EMSCRIPTEN__
    const bool drawn = ::getentropy(random, sizeof random) == 0;  // the host's crypto source
#else
    const bool drawn = ::getrandom(random, sizeof random, GRND_NONBLOCK) == ssize_t(sizeof random);
#endif
    if (!drawn) {
        // Rare (an early boot); uniqueness comes from O_EXCL and retries anyway.
        const unsigned long long seed = (unsigned long long)::getpid() << 32 ^
                                        (unsigned long long)std::time(nullptr) ^ counter.fetch_add(1);
        for (size_t i = 0; i < kTempRandom; ++i) random[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out = name.substr(0, keep) + kTempTag;
    for (unsigned char r : random) out += kLetters[r % (sizeof kLetters - 1)];
    return out;
}

// Links an unnamed temporary file under `name`. Unprivileged processes can do this only
// through /proc; AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH, so it is the second try.
int LinkUnnamed(int fd, int folderFd, const std::string& name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int procError = errno;
    if (procError == EEXIST) return procError;
    if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EPERM || errno == ENOENT ? procError : errno;
}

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

size_t MemoryStream::Read(void* out, size_t size) {
    const size_t n = std::min(size, size_ - pos_);
    if (n > 0) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return n;
}

size_t FdStream::Read(void* out, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, out, size);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) throw LumoraError(ErrorKind::ReadFailed, kReadError, {.systemError = errno});
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

UniqueFd OpenRegularFile(const std::string& path) {
    // The type is checked before opening, so no device is ever opened (opening some has
    // effects), and again on the open file, which O_NONBLOCK keeps from waiting on a FIFO
    // that appeared in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw CannotOpen(path, errno);
    auto refuse = [&](const struct stat& s) {
        throw CannotOpen(path, S_ISDIR(s.st_mode) ? EISDIR : 0);
    };
    if (!S_ISREG(st.st_mode)) refuse(st);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) throw CannotOpen(path, errno);
    if (::fstat(fd.get(), &st) != 0) throw CannotOpen(path, errno);
    if (!S_ISREG(st.st_mode)) refuse(st);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FileBytes ReadWholeFile(const std::string& path) {
    const UniqueFd fd = OpenRegularFile(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw ReadFailed(errno);
    FileBytes file;
    const size_t expected = static_cast<size_t>(st.st_size);
    file.buffer = PixelBuffer(expected, false);
    size_t done = 0;
    while (done < expected) {
        const ssize_t n = ::read(fd.get(), file.buffer.data() + done, expected - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ReadFailed(errno);
        if (n == 0) break;  // the file shrank while we read it
        done += static_cast<size_t>(n);
    }
    file.size = done;
    return file;
}

// ---- pending named temporary files ----

void AtomicFileSink::PendingName::Set(const std::string& path) {
    Remove();
    path_ = path;
    if (path.size() >= PATH_MAX) return;  // cannot be named in a slot; removed normally still
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = 0;
        if (g_pending[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
            g_pending[i].state.store(2, std::memory_order_release);
            slot_ = i;
            return;
        }
    }
}

void AtomicFileSink::PendingName::Forget() {
    if (slot_ >= 0) g_pending[slot_].state.store(0, std::memory_order_release);
    slot_ = -1;
    path_.clear();
}

void AtomicFileSink::PendingName::Remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    Forget();
}

void RemovePendingTempFiles() noexcept {
    for (PendingSlot& slot : g_pending) {
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
    }
}

FileWriteSeams& TestFileWriteSeams() { return g_seams; }

// ---- the writer ----

AtomicFileSink::AtomicFileSink(const std::string& path) : path_(path) {
    const std::string target = FinalTarget(path, path);
    folder_ = FolderOf(target);
    name_ = NameOf(target);
    auto cannotCreate = [&](int error) { return CannotCreate(path_, error); };
    if (name_.empty()) throw cannotCreate(EISDIR);

    // Readable if we may, so that the folder can be flushed after the rename.
    folderFd_.Reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd_) folderFd_.Reset(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd_) throw cannotCreate(errno);

    struct stat st {};
    mode_t keptMode = 0;
    if (::fstatat(folderFd_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Renaming over a folder fails, and over a device or FIFO would replace it.
        if (!S_ISREG(st.st_mode)) throw cannotCreate(S_ISDIR(st.st_mode) ? EISDIR : 0);
        replacing_ = true;
        keptMode = st.st_mode & 0777;  // never setuid, setgid or sticky
    } else if (errno != ENOENT) {
        throw cannotCreate(errno);
    }

    // New files get 0666 less the umask from the kernel, like any other program's. An
    // unnamed file can be linked only through /proc (or with a privilege), so without
    // /proc the named one is used.
    if (!g_seams.namedTempOnly && ::access("/proc/self/fd", X_OK) == 0) {
        fd_.Reset(::openat(folderFd_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    }
    if (!fd_) CreateNamedTemp();
    if (replacing_ && ::fchmod(fd_.get(), keptMode) != 0) throw cannotCreate(errno);
    if (g_seams.failAfterTempFile) throw std::bad_alloc();
    buffer_.reserve(kWriteChunk);
}

void AtomicFileSink::CreateNamedTemp() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = TempNameFor(name_);
        temp_.Set(folder_ + "/" + temp);
        fd_.Reset(::openat(folderFd_.get(), temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
        if (fd_) return;
        const int error = errno;
        temp_.Forget();  // not ours: never unlink it
        if (error != EEXIST) throw CannotCreate(path_, error);
    }
    throw CannotCreate(path_, EEXIST);
}

AtomicFileSink::~AtomicFileSink() = default;  // members close the file and remove a named one

void AtomicFileSink::WriteAll(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_.get(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw WriteFailed(errno);
        if (n == 0) throw WriteFailed(ENOSPC);
        done += static_cast<size_t>(n);
    }
}

void AtomicFileSink::Flush() {
    WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void AtomicFileSink::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (buffer_.size() + size > kWriteChunk) Flush();
    if (size >= kWriteChunk) {
        WriteAll(p, size);  // large blocks go straight through
        return;
    }
    buffer_.insert(buffer_.end(), p, p + size);
}

void AtomicFileSink::LinkIntoPlace() {
    if (temp_.path().empty()) {
        // Unnamed: straight under the name when it is free, so nothing else ever shows.
        if (!replacing_) {
            const int error = LinkUnnamed(fd_.get(), folderFd_.get(), name_);
            if (error == 0) return;
            if (error != EEXIST) throw WriteFailed(error);
        }
        for (int attempt = 0;; ++attempt) {
            const std::string temp = TempNameFor(name_);
            temp_.Set(folder_ + "/" + temp);
            const int error = LinkUnnamed(fd_.get(), folderFd_.get(), temp);
            if (error == 0) break;
            temp_.Forget();
            if (error != EEXIST || attempt == 100) throw WriteFailed(error);
        }
    }
    const std::string temp = NameOf(temp_.path());
    if (::renameat(folderFd_.get(), temp.c_str(), folderFd_.get(), name_.c_str()) != 0) {
        throw WriteFailed(errno);  // temp_ removes the file
    }
    temp_.Forget();
}

void AtomicFileSink::Commit() {
    Flush();
    // On disk before it gets the name: a power cut must not leave an empty file there.
    if (::fsync(fd_.get()) != 0) throw WriteFailed(errno);
    LinkIntoPlace();
    fd_.Reset();
    // The new name itself; folders that cannot be flushed (no read access) are left be.
    ::fsync(folderFd_.get());
}

}  // namespace lumora
