// The sizes of the speech models that the README, the manual pages and docs/ give are those the program
// shows, from the pin table: a figure in megabytes that follows a model's name in the same sentence is that
// model's size.

#include "ModelStore.h"
#include "PinnedModels.h"

#include <QRegularExpression>
#include <QString>

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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

// One size a document gives: the model it is of, the figure as written, and its line.
struct DocumentedSize {
    const PinnedModel* model;
    std::string figure;
    int line;
};

// Every figure "N MB" (not "MB/s") that follows a model's name in its sentence, with the nearest such name
// (a cascade's whole name, "base.en+small.en", not the last model in it). (Qt's expressions, not
// std::regex, whose inlined code GCC 12 warns about under the sanitizers.)
std::vector<DocumentedSize> documentedSizes(const std::string& document) {
    std::vector<std::string> longestFirst;
    for (const PinnedModel& model : pinnedModels())
        longestFirst.push_back(model.name);
    std::sort(longestFirst.begin(), longestFirst.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    QString names;
    for (const std::string& name : longestFirst)
        names += (names.isEmpty() ? "" : "|") + QRegularExpression::escape(QString::fromStdString(name));
    const QRegularExpression token("(" + names + R"()|(\d[\d,.]*) MB\b(?!/s)|\.\s|\n\s*\n)");
    const QString text = QString::fromStdString(document);
    std::vector<DocumentedSize> sizes;
    const PinnedModel* named = nullptr;
    for (auto matches = token.globalMatch(text); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart(1) >= 0) {
            named = findModel(pinnedModels(), match.captured(1).toStdString());
        } else if (match.capturedStart(2) >= 0) {
            if (named)
                sizes.push_back({named, match.captured(2).toStdString(),
                                 1 + static_cast<int>(text.left(match.capturedStart()).count(u'\n'))});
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
    // The table of models in the README and the list in the program's manual page give each model's size;
    // a cascade has none of its own, its models' are given.
    for (const std::string document : {"README.md", "data/man/orvane.1"})
        for (const PinnedModel& model : pinnedModels())
            if (model.parts.empty()) {
                EXPECT_GE(checked[document][model.name], 1) << document << " gives no size of " << model.name;
            }
}
