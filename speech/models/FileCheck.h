#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvane::speech {

class Cancellation;

// The SHA-256 of a file's bytes, as 64 lower-case hex digits. Throws ModelStoreError naming the file when
// it cannot be read, FetchCancelled when `cancel` is cancelled meanwhile.
std::string fileSha256(const std::filesystem::path& file, const Cancellation* cancel = nullptr);

// What identifies one state of a file without reading it. Any write changes its status change time
// (ctime), which no program can set back; a copy or a replacement is another inode.
struct FileStamp {
    std::uint64_t bytes = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stampOf(const std::filesystem::path& file);

// The stamps of a model folder's files whose hash was found to be the pinned one, kept in a small file in
// that folder: a file whose stamp is unchanged since is the file that was checked, and is not hashed again
// at every start.
class VerifiedStamps {
public:
    // Reads the record of `folder`; a missing or unreadable record is an empty one.
    explicit VerifiedStamps(std::filesystem::path folder);

    // Whether `file` of the folder was checked against `sha256` and has not changed since.
    bool verified(const std::string& file, const std::string& sha256) const;
    // Records that `file`, as it is now, has the hash `sha256`; forgets it when it cannot be stamped.
    void record(const std::string& file, const std::string& sha256);
    // Writes the record, when it changed (through a temporary file and a rename); a failure only costs the
    // next start a hash.
    void save();

    static constexpr char kFileName[] = ".verified";

private:
    void forget(const std::string& file);

    struct Entry {
        std::string sha256;
        FileStamp stamp;
    };
    std::filesystem::path folder_;
    std::map<std::string, Entry> entries_;
    bool changed_ = false;
};

} // namespace orvane::speech
