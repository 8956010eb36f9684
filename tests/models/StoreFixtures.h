#pragma once

// What the model store's tests stand on: a small fake model pinned in a table of its own, for the hub
// stand-in (HubStandIn.h) to serve, and folders where writing fails as on a full or read-only disk.

#include "HubStandIn.h"
#include "ModelStore.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::speech::testing {

inline QByteArray fileBytes(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const std::filesystem::path& path, const QByteArray& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.constData(), bytes.size());
}

// A model of three files, the largest big enough to be cut, stalled and resumed in the middle, and the
// table that pins it. Its files lie in `hubFolder` for the stand-in to serve.
struct FakeModel {
    static constexpr qsizetype kWeightsBytes = 2'000'000;
    QTemporaryDir hubFolder;
    ModelTable table;

    FakeModel() {
        PinnedModel model{"fake.en", "orvane-test/fake-model", "0123456789abcdef0123456789abcdef01234567",
                          "MIT",     kWhisperFamily,           {}};
        QByteArray weights(kWeightsBytes, Qt::Uninitialized);
        QRandomGenerator generator(37);
        for (char& byte : weights)
            byte = static_cast<char>(generator.bounded(256));
        for (const auto& [name, bytes] : {std::pair{kConfigFile, QByteArray("{\"d_model\": 8}\n")},
                                          std::pair{kVocabularyFile, QByteArray("{\"a\": 0, \"b\": 1}\n")},
                                          std::pair{kWeightsFile, weights}}) {
            writeBytes(hubPath(name), bytes);
            model.files.push_back(
                {name, static_cast<std::uint64_t>(bytes.size()),
                 QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()});
        }
        table.push_back(model);
    }

    const PinnedModel& model() const { return table.front(); }
    std::filesystem::path hubPath(const std::string& name) const {
        return std::filesystem::path(hubFolder.path().toStdString()) / name;
    }
};

// The store of one test: one folder of its own, downloading from `endpoint`, with short time limits.
inline ModelStoreConfig storeConfig(const std::filesystem::path& folder, const std::string& endpoint) {
    ModelStoreConfig config;
    config.folders = {folder};
    config.endpoint = endpoint;
    config.connectTimeoutSeconds = 5;
    config.stallSeconds = 2;
    return config;
}

// Mounts made for one test end with its process (each test runs in one of its own): a mount namespace of
// its own, as root, or else with a user namespace. False where neither is allowed.
inline bool privateMounts() {
    static const bool entered = [] {
        if (::geteuid() != 0) {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return false;
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        } else if (::unshare(CLONE_NEWNS) != 0) {
            return false;
        }
        return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return entered;
}

// A mount over `folder` for the scope: a small tmpfs, or the folder itself read-only.
class ScopedMount {
public:
    static ScopedMount tmpfs(const std::filesystem::path& folder, const std::string& size) {
        return ScopedMount(folder,
                           ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0);
    }
    static ScopedMount readOnly(const std::filesystem::path& folder) {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return ScopedMount(folder, false);
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(folder.c_str(), MNT_DETACH);
            return ScopedMount(folder, false);
        }
        return ScopedMount(folder, true);
    }
    ScopedMount(ScopedMount&& other) noexcept
        : folder_(other.folder_), mounted_(std::exchange(other.mounted_, false)) {}
    ~ScopedMount() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    ScopedMount(std::filesystem::path folder, bool mounted) : folder_(std::move(folder)), mounted_(mounted) {}
    std::filesystem::path folder_;
    bool mounted_;
};

} // namespace orvane::speech::testing
