// The sizes of the speech models that the README, the manual pages and docs/ give are those the program
// shows, from the pin table: a figure in megabytes that follows a model's name in the same sentence is that
// model's size.

#include "ModelStore.h"
#include "PinnedModels.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace orvane::speech;

namespace {

const std::filesystem::path kSource = ORVANE_SOURCE_DIR;

// The documents users read: the README, the manual pages' sources and every page of docs/.
std::vector<std::filesystem::path> documents() {
    std::vector<std::filesystem::path> files = {kSource / "README.md"};
    for (const char* folder : {"docs", "data/man"})
        for (const auto& entry : std::filesystem::directory_iterator(kSource / folder))
            if (entry.path().extension() == ".md" || entry.path().extension() == ".1")
                files.push_back(entry.path());
    return files;
}

std::string text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string escaped(const std::string& name) {
    return std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// One size a document gives: the model it is of, the figure as written, and its line.
struct DocumentedSize {
    const PinnedModel* model;
    std::string figure;
    int line;
};

// Every figure "N MB" (not "MB/s") that follows a model's name in its sentence, with the nearest such name.
std::vector<DocumentedSize> documentedSizes(const std::string& document) {
    std::string names;
    for (const PinnedModel& model : pinnedModels())
        names += (names.empty() ? "" : "|") + escaped(model.name);
    const std::regex token("(" + names + R"()|(\d[\d,.]*) MB\b(?!/s)|\.\s|\n\s*\n)");
    std::vector<DocumentedSize> sizes;
    const PinnedModel* named = nullptr;
    for (auto match = std::sregex_iterator(document.begin(), document.end(), token);
         match != std::sregex_iterator(); ++match) {
        if ((*match)[1].matched) {
            named = findModel(pinnedModels(), (*match)[1].str());
        } else if ((*match)[2].matched) {
            if (named) {
                const auto before = document.begin() + match->position();
                sizes.push_back({named, (*match)[2].str(),
                                 1 + static_cast<int>(std::count(document.begin(), before, '\n'))});
            }
        } else {
            named = nullptr; // the sentence ends
        }
    }
    return sizes;
}

} // namespace

TEST(DocumentedSizes, AreThoseOfThePinTable) {
    std::map<std::string, std::map<std::string, int>> checked; // document, model: how many sizes
    for (const std::filesystem::path& file : documents()) {
        const std::string name = file.lexically_relative(kSource).string();
        for (const DocumentedSize& size : documentedSizes(text(file))) {
            EXPECT_EQ(size.figure + " MB", megabytes(size.model->totalBytes()))
                << name << ":" << size.line << " gives " << size.model->name << "'s size";
            ++checked[name][size.model->name];
        }
    }
    // The table of models in the README and the list in the program's manual page give each model's size.
    for (const std::string document : {"README.md", "data/man/orvane.1"})
        for (const PinnedModel& model : pinnedModels())
            EXPECT_GE(checked[document][model.name], 1) << document << " gives no size of " << model.name;
}
