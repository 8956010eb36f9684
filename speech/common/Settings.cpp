/*
 * Prints, sets and checks settings through the pointers that a SettingList holds to a struct's
 * fields. Each operation walks the entries and visits the field's pointer, with the branch for its
 * type chosen at compile time. Set is const because it changes the field pointed to and not the
 * list, so the struct must outlive the list. Numbers meet the same range test in Set and in
 * Validate; texts and folder lists have no range.
 */
#include "Settings.h"

#include "SettingValue.h"
#include "SpeechError.h"

#include <sstream>
#include <type_traits>

namespace orvane::speech {

namespace {

template <typename Number> constexpr bool kWhole = std::is_integral_v<Number>;

// Stream output drops trailing zeros, so a bound of 60.0 reads "60" where std::to_string would
// give "60.000000". It keeps six significant digits.
std::string printed(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string folderList(const std::vector<std::filesystem::path>& folders) {
    std::string text;
    for (const std::filesystem::path& folder : folders) {
        if (!text.empty())
            text += ':';
        text += folder.string();
    }
    return text;
}

std::string valueText(const SettingList::Field& field) {
    // `if constexpr` is needed because the body is compiled once for each field type, and a branch
    // meant for another type would not compile.
    return std::visit(
        [](auto* value) -> std::string {
            using Value = std::remove_pointer_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>)
                return *value;
            else if constexpr (std::is_same_v<Value, std::vector<std::filesystem::path>>)
                return folderList(*value);
            else if constexpr (kWhole<Value>)
                return std::to_string(*value);
            else
                return printed(*value);
        },
        field);
}

// "a whole number from 1 to 32", "a number from 0 to 1".
std::string rangeText(const SettingList::Entry& entry, bool whole) {
    return std::string(whole ? "a whole number" : "a number") + " from " + printed(entry.least) + " to " +
           printed(entry.most);
}

// Both ends are included. A NaN fails both comparisons and so counts as out of range.
template <typename Number> bool inRange(Number value, const SettingList::Entry& entry) {
    return static_cast<double>(value) >= entry.least && static_cast<double>(value) <= entry.most;
}

} // namespace

std::string SettingList::ToString() const {
    std::string text;
    for (const Entry& entry : entries_)
        text += entry.name + " = " + valueText(entry.field) + "\n";
    return text;
}

// `name` is the full "stage.name", such as "commands.most_words". The first entry that matches is
// set and ends the search.
bool SettingList::Set(std::string_view name, std::string_view value) const {
    for (const Entry& entry : entries_) {
        if (entry.name != name)
            continue;
        std::visit(
            [&](auto* field) {
                using Value = std::remove_pointer_t<decltype(field)>;
                if constexpr (std::is_same_v<Value, std::string>) {
                    *field = std::string(value);
                } else if constexpr (std::is_same_v<Value, std::vector<std::filesystem::path>>) {
                    // The value replaces the old list: "/a:/b" gives two folders, an empty value
                    // none.
                    field->clear();
                    std::istringstream list{std::string(value)};
                    for (std::string folder; std::getline(list, folder, ':');)
                        field->emplace_back(folder);
                } else {
                    // Checked before it is stored, so a refused value leaves the field as it was.
                    // With a range of 1 to 100, "5" is stored, while "0", "101" and "5x" throw.
                    const std::optional<Value> parsed = parsedNumber<Value>(value);
                    if (!parsed || !inRange(*parsed, entry))
                        throw SpeechError(entry.name + " takes " + rangeText(entry, kWhole<Value>) +
                                          ", not \"" + std::string(value) + "\"");
                    *field = *parsed;
                }
            },
            entry.field);
        return true;
    }
    return false;
}

// Catches values that were assigned to the struct directly and never passed through Set.
void SettingList::Validate() const {
    for (const Entry& entry : entries_) {
        std::visit(
            [&](auto* field) {
                using Value = std::remove_pointer_t<decltype(field)>;
                // Texts and folder lists are skipped, as their entries carry only the default
                // bounds 0 and 0.
                if constexpr (std::is_arithmetic_v<Value>) {
                    if (!inRange(*field, entry))
                        throw SpeechError(entry.name + " = " + valueText(entry.field) +
                                          " is out of range: it takes " + rangeText(entry, kWhole<Value>));
                }
            },
            entry.field);
    }
}

} // namespace orvane::speech
