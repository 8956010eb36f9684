#pragma once

#include "SpeechRecognizer.h"

#include <memory>

namespace orvane::speech {

// The recognizer the program uses: listens to the default capture device (or the one the command file
// names) for the command file's phrases, with the speech model it names (or the default) from the model
// store.
//
// Its work is done by a worker thread, which starts at once by loading the speech engine, a module that
// lies beside the program's executable; if it cannot, the first call says so (SpeechError).
//
// `commandFileToPrefetch`: the command file loadGrammar will be given, if known. Reading it, looking up its
// commands and connecting to its sound input then start at once on the worker, while the caller does other
// things (the window builds itself); loadGrammar and activate take what succeeded and do the rest, errors
// included, themselves, exactly as without it.
std::unique_ptr<SpeechRecognizer> createMicrophoneRecognizer(QObject* parent = nullptr,
                                                             const QString& commandFileToPrefetch = {});

} // namespace orvane::speech
