#pragma once

#include "NearMisses.h"
#include "RoomMean.h"
#include "SearchGraph.h"

#include <cstddef>
#include <string>

namespace orvane::speech {

// How far below the best path a search keeps others: of states, of phones, and of words ending.
struct SearchBeams {
    double states = 0;
    double phones = 0;
    double words = 0;
};

// The decoder's tunables.
struct DecoderSettings {
    GrammarSettings grammar;
    // The command searches keep wide beams, or an unusual voice loses the command's path before it ends;
    // the garbage loop is large, and its usual beams keep it cheap.
    SearchBeams commandBeams{1e-80, 1e-80, 1e-60};
    SearchBeams garbageBeams{1e-48, 1e-48, 7e-29};
    // A beginning's words end where the speech does, give or take the endpointer's margin after the last
    // loud frame and a soft final consonant: a beginning that leaves more loud speech after its words to
    // silence is no beginning.
    int beginningUnsaidFrames = 20;
    // Beyond this many beginnings the grammar goes without them, as a large one goes without near misses:
    // at the command file's limits their search costs several times the commands' own.
    size_t mostBeginnings = 300;
    // Dither (a little noise added to the samples, so that digital silence has a finite log energy) comes
    // from the library's one random generator. It starts again from this seed for every utterance, whose
    // cepstra all its searches then share. What carries over from utterance to utterance is the front end's
    // noise estimate (its spectral subtraction), which follows the room: starting it afresh every time
    // made decoding independent of what came before but lost commands in noise.
    unsigned long ditherSeed = 1;
    RoomMeanSettings roomMean;
    // Which common words the near-miss search may hear in a command word's place.
    NearMissSettings nearMisses;

    std::string ToString() const;
};

} // namespace orvane::speech
