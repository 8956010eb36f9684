/*
 * Hashes files block by block and keeps a text record of which files in a folder had which hash,
 * so that a later check needs only a stat of the file. The constructor reads the record into a
 * map. Checks and changes then work on that map alone, and a change reaches the disk only when
 * save is called.
 */
#include "FileCheck.h"

#include "Cancellation.h"
#include "ModelStoreError.h"

#include <openssl/evp.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace orvane::speech {

namespace {

// Large enough that a system call and a hash update per block cost nothing beside hashing it.
constexpr std::size_t kHashBlockBytes = 1 << 20;

// High half of each byte first: 0xa7 gives "a7".
std::string hex(const unsigned char* bytes, unsigned size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

[[noreturn]] void cannotRead(const std::filesystem::path& file, int error) {
    throw ModelStoreError("cannot read " + file.string() + ": " + std::strerror(error));
}

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

std::string fileSha256(const std::filesystem::path& file, const Cancellation* cancel) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        cannotRead(file, errno);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw ModelStoreError("OpenSSL cannot compute SHA-256");
    std::vector<char> block(kHashBlockBytes);
    // The last read usually comes up short and fails the stream, but gcount still tells how many
    // bytes arrived, so they are hashed before the loop ends. A file of 2.5 blocks takes three
    // reads, the third giving half a block.
    while (in) {
        if (cancel && cancel->cancelled())
            throw FetchCancelled();
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets only eofbit and failbit; badbit means that reading itself failed, and
    // the digest would cover just part of the file.
    if (in.bad())
        cannotRead(file, errno);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    return hex(digest, size);
}

std::optional<FileStamp> stampOf(const std::filesystem::path& file) {
    struct stat status {};
    // stat follows symbolic links, so a link is stamped by the file it leads to.
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(status.st_size), static_cast<std::uint64_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino), nanoseconds(status.st_mtim),
                     nanoseconds(status.st_ctim)};
}

// The record: one line per file, "name sha256 bytes device inode modified changed".
VerifiedStamps::VerifiedStamps(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::ifstream in(folder_ / kFileName);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        Entry entry;
        FileStamp& s = entry.stamp;
        // A line with a missing or malformed field is skipped, which leaves its file unverified.
        if (fields >> name >> entry.sha256 >> s.bytes >> s.device >> s.inode >> s.modifiedNs >> s.changedNs)
            entries_[name] = entry;
    }
}

bool VerifiedStamps::verified(const std::string& file, const std::string& sha256) const {
    // A file that is gone yields an empty optional, which never equals a stored stamp.
    const auto entry = entries_.find(file);
    return entry != entries_.end() && entry->second.sha256 == sha256 &&
           stampOf(folder_ / file) == entry->second.stamp;
}

void VerifiedStamps::record(const std::string& file, const std::string& sha256) {
    if (const std::optional<FileStamp> stamp = stampOf(folder_ / file)) {
        entries_[file] = {sha256, *stamp};
        changed_ = true;
    } else {
        forget(file);
    }
}

void VerifiedStamps::forget(const std::string& file) {
    // The erase stands first because || would skip it once changed_ is true.
    changed_ = entries_.erase(file) > 0 || changed_;
}

void VerifiedStamps::save() {
    if (!changed_)
        return;
    // Cleared before writing, so a failed save is not repeated until the next change.
    changed_ = false;
    const std::filesystem::path record = folder_ / kFileName;
    const std::filesystem::path written = folder_ / (std::string(kFileName) + ".new");
    bool complete = false;
    {
        std::ofstream out(written, std::ios::trunc);
        for (const auto& [name, entry] : entries_) {
            const FileStamp& s = entry.stamp;
            out << name << ' ' << entry.sha256 << ' ' << s.bytes << ' ' << s.device << ' ' << s.inode << ' '
                << s.modifiedNs << ' ' << s.changedNs << '\n';
        }
        // Flushing brings out a write error, such as a full disk, before the rename can replace
        // the old record.
        complete = static_cast<bool>(out.flush());
    }
    std::error_code ignored;
    if (complete)
        std::filesystem::rename(written, record, ignored);
    else
        std::filesystem::remove(written, ignored);
}

} // namespace orvane::speech
