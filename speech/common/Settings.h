#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::speech {

// One way to declare settings. A settings struct names each of its fields once, with the range it takes,
// in a member Register(SettingList&); printing them, setting one by name and checking them all come from
// that list, so that a field cannot be printed and not settable, or settable and not checked:
//
//     void Register(SettingList& list) {
//         list.add("onset_db", onsetDb, 0.0, 60.0);
//         list.add("onset_frames", onsetFrames, 1, 32);
//     }
//
// Names are printed as "stage.name", the stage being the struct's kStage.
class SettingList {
public:
    // Every integer type of its own, so that int64_t and size_t are among them whatever they are.
    using Field = std::variant<int*, unsigned*, long*, unsigned long*, long long*, double*, std::string*,
                               std::vector<std::filesystem::path>*>;

    struct Entry {
        std::string name; // "stage.name"
        Field field;
        double least = 0; // the range of a number, both ends included
        double most = 0;
    };

    explicit SettingList(std::string stage) : stage_(std::move(stage)) {}

    template <typename Number> void add(std::string_view name, Number& field, Number least, Number most) {
        entries_.push_back({stage_ + "." + std::string(name), &field, static_cast<double>(least),
                            static_cast<double>(most)});
    }
    // A text, or a list of folders (printed and given as one text, ':' between them).
    void add(std::string_view name, std::string& field) { entries_.push_back({qualified(name), &field}); }
    void add(std::string_view name, std::vector<std::filesystem::path>& field) {
        entries_.push_back({qualified(name), &field});
    }
    const std::vector<Entry>& entries() const { return entries_; }
    // Appends another list's settings after these.
    void append(const SettingList& other) {
        entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
    }

    // "stage.name = value" a line.
    std::string ToString() const;
    // Sets "stage.name" to the value, parsed as its field's type and checked against its range. Returns
    // false for a name the list does not have; throws SpeechError naming the setting and what it takes for
    // a value it cannot take.
    bool Set(std::string_view name, std::string_view value) const;
    // Throws SpeechError naming the first setting out of its range and the range.
    void Validate() const;

private:
    std::string qualified(std::string_view name) const { return stage_ + "." + std::string(name); }

    std::string stage_;
    std::vector<Entry> entries_;
};

// A settings struct's list (Register), for a struct held const: the list points into the copy given.
template <typename Settings> SettingList settingListOf(Settings& settings) {
    SettingList list(Settings::kStage);
    settings.Register(list);
    return list;
}

// What every settings struct's ToString and Validate are: its list's.
template <typename Settings> std::string settingsText(const Settings& settings) {
    Settings copy = settings;
    return settingListOf(copy).ToString();
}
template <typename Settings> void validateSettings(const Settings& settings) {
    Settings copy = settings;
    settingListOf(copy).Validate();
}

} // namespace orvane::speech
