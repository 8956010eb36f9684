/*
 * Turns the command file at a path into bytes, and bytes into decoded, numbered lines.
 * readCommandFile opens first and then judges the open descriptor, so the file checked is the one
 * read even if the path is given to another file meanwhile. splitCommandFile looks for line ends
 * in the raw bytes and decodes line by line, which keeps a bad byte's mark on its own line.
 * Trouble with the file as a whole ends in a SpeechError, while undecodable text is only flagged
 * for the caller to judge.
 */
#include "CommandFile.h"

#include "FileDescriptor.h"
#include "SpeechError.h"

#include <QFile>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::speech {

namespace {

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

[[noreturn]] void fail(const QString& what) {
    throw SpeechError(what.toStdString());
}

// `error` is errno as the caller found it, passed by value because the calls that build the
// message may change errno.
[[noreturn]] void failToRead(const QString& path, int error) {
    fail(QStringLiteral("The command file cannot be read: %1: %2")
             .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

QString kindOfFile(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// The file is not there; a link that leads nowhere says where it leads, which is what the user must fix.
[[noreturn]] void failMissing(const QString& path) {
    // Empty when the path is not a link, which leaves the plain message below.
    const QString target = QFile::symLinkTarget(path);
    if (!target.isEmpty())
        fail(QStringLiteral("The command file is a link to %2, which does not exist: %1").arg(path, target));
    fail(QStringLiteral("The command file was not found: %1").arg(path));
}

// Folders are tested first to get their own wording; what then fails the regular-file test is
// named by kindOfFile.
void checkIsReadable(const QString& path, const struct stat& status) {
    if (S_ISDIR(status.st_mode))
        fail(QStringLiteral("The command file is a folder, not a file: %1").arg(path));
    if (!S_ISREG(status.st_mode))
        fail(QStringLiteral("The command file is %2, not a file: %1").arg(path, kindOfFile(status.st_mode)));
    if (status.st_size > kMaxCommandFileBytes)
        fail(QStringLiteral("The command file is too large: %1 holds %2 bytes; at most %3 bytes (1 MiB) are "
                            "read")
                 .arg(path)
                 .arg(status.st_size)
                 .arg(kMaxCommandFileBytes));
}

// Reads to the end, but never more than one byte beyond the limit: a file that grows while it is read is
// still caught.
QByteArray readAtMostLimit(const QString& path, int fd) {
    QByteArray bytes;
    std::array<char, 64 * 1024> buffer{};
    // A file of exactly 1048576 bytes passes: the loop runs once more, reads 0 bytes and returns.
    // One byte more ends the loop and fails.
    while (bytes.size() <= kMaxCommandFileBytes) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A signal came before any byte was read, so nothing is lost by asking again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failToRead(path, errno);
        if (got == 0)
            return bytes;
        bytes.append(buffer.data(), got);
    }
    fail(QStringLiteral("The command file is too large: %1 grew beyond %2 bytes (1 MiB) while it was read")
             .arg(path)
             .arg(kMaxCommandFileBytes));
}

} // namespace

std::vector<CommandFileLine> splitCommandFile(const QByteArray& bytes) {
    // Stateless: a multi-byte character cut off at a line's end is an error of that line, not carried on.
    QStringDecoder decode(QStringDecoder::System, QStringConverter::Flag::Stateless);
    std::vector<CommandFileLine> lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    while (start < size) {
        qsizetype end = start;
        // Searching before decoding works in UTF-8, where no byte of a multi-byte character equals
        // CR or LF.
        while (end < size && !isLineEnd(bytes[end]))
            ++end;
        // Clears the error of the line before, which would otherwise mark this one too.
        decode.resetState();
        // The conversion to QString runs the decoder, so hasError() has to be asked after it.
        QString text = decode(QByteArrayView(bytes).sliced(start, end - start));
        lines.push_back({static_cast<int>(lines.size()) + 1, std::move(text), decode.hasError()});
        // Steps onto the LF of a CR LF so that the pair ends one line. "a\r\n\nb" gives "a", ""
        // and "b", numbered 1 to 3.
        if (end < size && bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

bool isCommandLine(const QString& line) {
    return line.startsWith(kCommandPrefix, Qt::CaseSensitive);
}

QString commandText(const QString& line) {
    // Expects a line that isCommandLine accepted, since it drops the prefix's length unchecked:
    // "<Start>=open" gives "open".
    return line.mid(kCommandPrefix.size());
}

QByteArray readCommandFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a named pipe waits for a writer, perhaps for ever.
    const FileDescriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT)
            failMissing(path);
        failToRead(path, errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        failToRead(path, errno);
    checkIsReadable(path, status);
    return readAtMostLimit(path, file.get());
}

} // namespace orvane::speech
