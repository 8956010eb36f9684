#pragma once

#include "Settings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::speech {

// Where the model store looks for speech models and how it downloads them.
struct ModelStoreConfig {
    // The folders searched, in order. Models are downloaded into the first only: the user's own (later ones
    // are the system's, which an administrator fills).
    std::vector<std::filesystem::path> folders;
    // The hub's address: models come from <endpoint>/<repository>/resolve/<revision>/<file>.
    std::string endpoint = "https://huggingface.co";
    // A hub that does not answer within this time is taken for unreachable.
    long connectTimeoutSeconds = 15;
    // A download that brings fewer than lowSpeedBytesPerSecond for stallSeconds on end is given up: the
    // connection hangs, and nothing would ever end it.
    long lowSpeedBytesPerSecond = 1024;
    long stallSeconds = 30;

    // The folders and hub the program uses: ORVANE_MODEL_DIR, or else $XDG_DATA_HOME/orvane/models
    // (~/.local/share/orvane/models), then <each of $XDG_DATA_DIRS>/orvane/models (/usr/local/share and
    // /usr/share); the hub from HF_ENDPOINT and the stall time from HF_HUB_DOWNLOAD_TIMEOUT, as Hugging
    // Face's own clients read them. A relative ORVANE_MODEL_DIR is taken from the working folder; relative
    // XDG folders are ignored, as the XDG rules say.
    static ModelStoreConfig FromEnvironment();

    static constexpr char kStage[] = "models";
    void Register(SettingList& list);
    // Throws ModelStoreError naming the setting that cannot work.
    void Validate() const;
    // A "models.name = value" line per setting, as the recognizer prints its settings.
    std::string ToString() const { return settingsText(*this); }
};

} // namespace orvane::speech
