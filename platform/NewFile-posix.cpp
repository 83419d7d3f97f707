#include "NewFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string reason(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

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

} // namespace

NewFileResult writeNewFile(const std::string &path, std::string_view contents, std::string &error)
{
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0)
        return NewFileResult::Exists;

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            error = reason("cannot create " + temporary);
            return NewFileResult::Failed;
        }
    }
    if (fd < 0) {
        error = "cannot create a temporary file beside " + path;
        return NewFileResult::Failed;
    }
    if (!writeAll(fd, contents) || ::fsync(fd) != 0) {
        error = reason("cannot write " + temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return NewFileResult::Failed;
    }
    if (::close(fd) != 0) {
        error = reason("cannot write " + temporary);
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
                error = reason("cannot create " + path);
            } else {
                ::close(claim);
                if (::rename(temporary.c_str(), path.c_str()) != 0) {
                    error = reason("cannot rename " + temporary + " to " + path);
                    ::unlink(path.c_str());
                    result = NewFileResult::Failed;
                }
            }
        } else {
            error = reason("cannot create " + path);
            result = NewFileResult::Failed;
        }
    }
    ::unlink(temporary.c_str());
    if (result == NewFileResult::Written)
        flushDirectory(path);
    else if (result == NewFileResult::Exists)
        error.clear();
    return result;
}
