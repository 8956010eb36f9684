/*
 * Keeps the settings of all stages in one object, sets and prints them by name, and makes
 * recognizers from them. Set() and ToString() both work through list(), which is built afresh on
 * each call, so a change made through that temporary list has to reach the settings objects
 * themselves. The families are created once in the constructor and live as long as the
 * configuration.
 */
#include "RecognizerConfig.h"

#include "PinnedModels.h"
#include "RecognizerFactory.h"
#include "SpeechError.h"

namespace orvane::speech {

RecognizerConfig::RecognizerConfig() : families_(allFamilies()) {}

// Every stage's settings in the order they act: the command file, the audio before the recognizer, each
// family's recognizer, and the store its models come from.
SettingList RecognizerConfig::list() {
    SettingList all = settingListOf(commands);
    all.append(settingListOf(frontend.pipeline));
    all.append(settingListOf(frontend.foreground));
    all.append(settingListOf(frontend.denoiser));
    all.append(settingListOf(frontend.endpointer));
    for (const std::unique_ptr<RecognizerFamily>& family : families_)
        all.append(family->settings());
    all.append(settingListOf(models));
    return all;
}

void RecognizerConfig::Set(const std::string& assignment) {
    // The first equals sign splits the text, so a value may hold further ones:
    // "denoiser.trough_share=0.2" gives the name "denoiser.trough_share" and the value "0.2".
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos)
        throw SpeechError("a setting is STAGE.NAME=VALUE, not \"" + assignment + "\"");
    const std::string name = assignment.substr(0, equals);
    if (!list().Set(name, std::string_view(assignment).substr(equals + 1)))
        throw SpeechError("there is no setting " + name + " (--settings lists them)");
}

void RecognizerConfig::setSetting(int setting) {
    for (const std::unique_ptr<RecognizerFamily>& family : families_)
        family->setSetting(setting);
}

// The first stage that throws ends the check, so the stages after it are not looked at.
void RecognizerConfig::Validate() const {
    commands.Validate();
    frontend.pipeline.Validate();
    frontend.foreground.Validate();
    frontend.denoiser.Validate();
    frontend.endpointer.Validate();
    for (const std::unique_ptr<RecognizerFamily>& family : families_)
        family->Validate();
    models.Validate();
}

std::string RecognizerConfig::ToString() const {
    // list() is not const because its entries can change the members; here they are only turned
    // into text.
    return const_cast<RecognizerConfig*>(this)->list().ToString();
}

// The name finds the pinned model, and that model's family field then picks the family. The
// reference returned belongs to this configuration and must not outlive it.
RecognizerFamily& RecognizerConfig::familyOf(std::string_view modelName) const {
    const PinnedModel* pinned = findModel(pinnedModels(), modelName);
    if (!pinned)
        throw SpeechError(unknownModel(pinnedModels(), modelName));
    for (const std::unique_ptr<RecognizerFamily>& family : families_)
        if (family->name() == pinned->family)
            return *family;
    throw SpeechError("no recognizer hears the speech model " + pinned->name + " (of the family " +
                      pinned->family + ")");
}

std::unique_ptr<UtteranceRecognizer>
RecognizerConfig::makeRecognizer(const LocatedModel& model, const std::vector<QString>& commands) const {
    return familyOf(model.name).make(model, commands);
}

} // namespace orvane::speech
