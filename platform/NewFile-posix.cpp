#include "NewFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(std::size_t(written));
    }
    return true;
}

std::string directoryOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The new name's directory entry is on the disk only once the directory itself has been flushed.
void flushDirectory(const std::string &path)
{
    const int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Gives the written file at `fd` the name `path` when no file has it. With O_TMPFILE the file had no name before, so
// nothing is left behind whenever the program ends; nothing when the system cannot name such a file.
std::optional<NewFileResult> nameUnnamedFile(int fd, const std::string &path, std::string &error)
{
    // linkat() on the descriptor's /proc entry names the file and, like link(), never replaces one (open(2)).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return NewFileResult::Written;
    if (errno == EEXIST)
        return NewFileResult::Exists;
    if (errno == ENOENT && ::access(self.c_str(), F_OK) != 0)
        return std::nullopt; // no /proc
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EXDEV)
        return std::nullopt;
    error = std::strerror(errno);
    return NewFileResult::Failed;
}

// The file written without a name first, where the system and the file system can (Linux's O_TMPFILE); nothing when
// they cannot, and the caller writes a named temporary file instead.
std::optional<NewFileResult> writeUnnamed(const std::string &path, std::string_view contents, std::string &error)
{
#ifdef O_TMPFILE
    const int fd = ::open(directoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        // File systems without unnamed files (FAT) and older kernels say so in one of these.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS)
            return std::nullopt;
        error = std::strerror(errno);
        return NewFileResult::Failed;
    }
    std::optional<NewFileResult> result;
    if (!writeAll(fd, contents) || ::fsync(fd) != 0) {
        error = std::strerror(errno);
        result = NewFileResult::Failed;
    } else {
        result = nameUnnamedFile(fd, path, error);
    }
    if (::close(fd) != 0 && result == NewFileResult::Written) {
        error = std::strerror(errno);
        ::unlink(path.c_str());
        result = NewFileResult::Failed;
    }
    return result;
#else
    (void)path;
    (void)contents;
    (void)error;
    return std::nullopt;
#endif
}

// The file written under a temporary name beside `path`, then linked to `path`.
NewFileResult writeNamed(const std::string &path, std::string_view contents, std::string &error)
{
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return NewFileResult::Failed;
        }
    }
    if (fd < 0) {
        error = "no free temporary name beside it";
        return NewFileResult::Failed;
    }
    if (!writeAll(fd, contents) || ::fsync(fd) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return NewFileResult::Failed;
    }
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return NewFileResult::Failed;
    }

    // link() gives the file its name only when no file has it, in one step; rename() would replace one.
    NewFileResult result = NewFileResult::Written;
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        if (errno == EEXIST) {
            result = NewFileResult::Exists;
        } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
            // A file system without hard links (FAT on a USB stick): claim the name with an empty file that only
            // this call can have created, then rename the whole file over it.
            const int claim = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (claim < 0) {
                result = errno == EEXIST ? NewFileResult::Exists : NewFileResult::Failed;
                error = std::strerror(errno);
            } else {
                ::close(claim);
                if (::rename(temporary.c_str(), path.c_str()) != 0) {
                    error = std::strerror(errno);
                    ::unlink(path.c_str());
                    result = NewFileResult::Failed;
                }
            }
        } else {
            error = std::strerror(errno);
            result = NewFileResult::Failed;
        }
    }
    ::unlink(temporary.c_str());
    return result;
}

} // namespace

NewFileResult writeNewFile(const std::string &path, std::string_view contents, std::string &error)
{
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0)
        return NewFileResult::Exists;
    std::optional<NewFileResult> result = writeUnnamed(path, contents, error);
    if (!result)
        result = writeNamed(path, contents, error);
    if (*result == NewFileResult::Written)
        flushDirectory(path);
    else if (*result == NewFileResult::Exists)
        error.clear();
    return *result;
}
