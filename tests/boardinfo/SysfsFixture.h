/*
 * Gives a test a throwaway directory with an empty sysfs root inside it, which holds only what the
 * test then writes. The constructor makes both directories and the destructor removes them with
 * all their contents, so a tree has to outlive the commands run against it. The path accessors
 * only name files; a file and its parent directories come into being with the first write.
 */
#pragma once

// A sysfs tree in a temporary directory, with the files the board query reads.

#include "SmbiosFixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace orvane::boardinfo::fixture {

class SysfsTree {
public:
    SysfsTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-sysfs-XXXXXX").string();
        // mkdtemp puts the generated name into the string itself, so the pattern must be writable.
        // The directory starts with mode 0700.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary directory");
        dir_ = pattern;
        // Open to everyone, so the query can also run here as an unprivileged user.
        std::filesystem::permissions(
            dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
        // One level down, so that captured output and copied programs can lie in dir_ without
        // appearing in the sysfs tree.
        root_ = dir_ / "sys";
        std::filesystem::create_directory(root_);
    }
    ~SysfsTree() {
        // With an error code, filesystem errors are not thrown; an exception leaving a destructor
        // would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A copy would remove the directory while the other object still uses it.
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path entryPointFile() const { return root_ / "firmware/dmi/tables/smbios_entry_point"; }
    std::filesystem::path tableFile() const { return root_ / "firmware/dmi/tables/DMI"; }
    std::filesystem::path serialFile() const { return root_ / "class/dmi/id/board_serial"; }

    void write(const std::filesystem::path& file, const Bytes& bytes) const {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A failed open also leaves the stream in a failed state, so this one check covers both.
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }
    void write(const std::filesystem::path& file, const std::string& text) const {
        write(file, Bytes(text.begin(), text.end()));
    }
    void writeTables(const Tables& tables) const {
        write(entryPointFile(), tables.entryPoint);
        write(tableFile(), tables.table);
    }

private:
    std::filesystem::path dir_;
    std::filesystem::path root_;
};

} // namespace orvane::boardinfo::fixture
