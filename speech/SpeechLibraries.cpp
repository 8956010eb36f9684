// The speech decoder's library (PocketSphinx, and through it SphinxBase, LAPACK, BLAS and the Fortran
// runtime) is loaded when the decoder is first built, on the capture thread; PulseAudio's (and its codecs)
// when the sound input is first connected, which the program has done on another thread while the window
// builds itself; espeak-ng's only when a command word is missing from the dictionary. Loaded with the
// program, those libraries would be mapped and relocated before the window could start, and would lengthen
// the search for every symbol the window's own libraries look up as they start; together that costs a good
// part of the window's start-up. Loaded here, privately (RTLD_LOCAL), they cost nothing until needed.
//
// The functions below stand in for the libraries' and forward to them. A library function the code starts
// to use must be added to the list (the link fails until it is).
#include "SpeechLibraries.h"

#include "SpeechError.h"

#include <espeak-ng/speak_lib.h>
#include <pocketsphinx.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/genrand.h>

#include <dlfcn.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace orvane::speech {

namespace {

struct Library {
    const char* file;
    const char* what;
    const char* package;
};

constexpr Library kDecoder{"libpocketsphinx.so.3", "speech decoder", "libpocketsphinx3"};
constexpr Library kLetterToSound{"libespeak-ng.so.1", "letter-to-sound", "libespeak-ng1"};
constexpr Library kSound{"libpulse.so.0", "sound", "libpulse0"};

// Each function is looked up once; loading a library that is already loaded only counts a reference.
void* libraryFunction(const Library& library, const char* name) {
    void* handle = dlopen(library.file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw SpeechError(std::string("The ") + library.what + " library cannot be loaded: " +
                          (why ? why : library.file) + " (the package " + library.package + " provides it)");
    }
    void* function = dlsym(handle, name);
    if (!function)
        throw SpeechError(std::string("The ") + library.what + " library " + library.file +
                          " lacks the function " + name);
    return function;
}

thread_local std::function<void(const std::string&)> fatalErrorHandler;

// Receives every message of the decoder library; only the fatal ones, on a thread with a guard, are passed
// on.
void decoderMessage(void*, err_lvl_t level, const char* format, ...) {
    if (level != ERR_FATAL || !fatalErrorHandler)
        return;
    std::array<char, 1024> text{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    std::string why(text.data());
    while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
        why.pop_back();
    fatalErrorHandler(why);
}

} // namespace

DecoderFatalErrorGuard::DecoderFatalErrorGuard(std::function<void(const std::string& why)> handler) {
    static const bool installed = [] {
        err_set_callback(decoderMessage, nullptr);
        return true;
    }();
    (void)installed;
    fatalErrorHandler = std::move(handler);
}

DecoderFatalErrorGuard::~DecoderFatalErrorGuard() {
    fatalErrorHandler = nullptr;
}

} // namespace orvane::speech

#define ORVANE_FORWARD_TO(library, result, name, parameters, arguments)                                      \
    extern "C" result name parameters {                                                                      \
        static const auto real =                                                                             \
            reinterpret_cast<result(*) parameters>(orvane::speech::libraryFunction(library, #name));         \
        return real arguments;                                                                               \
    }

#define ORVANE_FORWARD(result, name, parameters, arguments)                                                  \
    ORVANE_FORWARD_TO(orvane::speech::kDecoder, result, name, parameters, arguments)

ORVANE_FORWARD(arg_t const*, ps_args, (void), ())
ORVANE_FORWARD(ps_decoder_t*, ps_init, (cmd_ln_t * config), (config))
ORVANE_FORWARD(int, ps_free, (ps_decoder_t * ps), (ps))
ORVANE_FORWARD(logmath_t*, ps_get_logmath, (ps_decoder_t * ps), (ps))
ORVANE_FORWARD(int, ps_add_word, (ps_decoder_t * ps, char const* word, char const* phones, int update),
               (ps, word, phones, update))
ORVANE_FORWARD(int, ps_set_fsg, (ps_decoder_t * ps, const char* name, fsg_model_t* fsg), (ps, name, fsg))
ORVANE_FORWARD(int, ps_set_search, (ps_decoder_t * ps, const char* name), (ps, name))
ORVANE_FORWARD(int, ps_start_utt, (ps_decoder_t * ps), (ps))
ORVANE_FORWARD(void, genrand_seed, (unsigned long s), (s))
ORVANE_FORWARD(int, ps_process_raw,
               (ps_decoder_t * ps, int16 const* data, size_t n_samples, int no_search, int full_utt),
               (ps, data, n_samples, no_search, full_utt))
ORVANE_FORWARD(int, ps_end_utt, (ps_decoder_t * ps), (ps))
ORVANE_FORWARD(char const*, ps_get_hyp, (ps_decoder_t * ps, int32* out_best_score), (ps, out_best_score))
ORVANE_FORWARD(int, ps_get_n_frames, (ps_decoder_t * ps), (ps))
ORVANE_FORWARD(ps_seg_t*, ps_seg_iter, (ps_decoder_t * ps), (ps))
ORVANE_FORWARD(ps_seg_t*, ps_seg_next, (ps_seg_t * seg), (seg))
ORVANE_FORWARD(char const*, ps_seg_word, (ps_seg_t * seg), (seg))
ORVANE_FORWARD(void, ps_seg_frames, (ps_seg_t * seg, int* out_sf, int* out_ef), (seg, out_sf, out_ef))
ORVANE_FORWARD(int32, ps_seg_prob, (ps_seg_t * seg, int32* out_ascr, int32* out_lscr, int32* out_lback),
               (seg, out_ascr, out_lscr, out_lback))
ORVANE_FORWARD(cmd_ln_t*, cmd_ln_parse_r,
               (cmd_ln_t * inout_cmdln, arg_t const* defn, int32 argc, char* argv[], int32 strict),
               (inout_cmdln, defn, argc, argv, strict))
ORVANE_FORWARD(int, cmd_ln_free_r, (cmd_ln_t * cmdln), (cmdln))
ORVANE_FORWARD(double, cmd_ln_float_r, (cmd_ln_t * cmdln, char const* name), (cmdln, name))
ORVANE_FORWARD(void, cmd_ln_set_float_r, (cmd_ln_t * cmdln, char const* name, double fv), (cmdln, name, fv))
ORVANE_FORWARD(int, logmath_log, (logmath_t * lmath, float64 p), (lmath, p))
ORVANE_FORWARD(fsg_model_t*, fsg_model_init, (char const* name, logmath_t* lmath, float32 lw, int32 n_state),
               (name, lmath, lw, n_state))
ORVANE_FORWARD(void, err_set_callback, (err_cb_f callback, void* user_data), (callback, user_data))
ORVANE_FORWARD(int, fsg_model_free, (fsg_model_t * fsg), (fsg))
ORVANE_FORWARD(int, fsg_model_word_add, (fsg_model_t * fsg, char const* word), (fsg, word))
ORVANE_FORWARD(void, fsg_model_trans_add, (fsg_model_t * fsg, int32 from, int32 to, int32 logp, int32 wid),
               (fsg, from, to, logp, wid))
ORVANE_FORWARD(int32, fsg_model_null_trans_add, (fsg_model_t * fsg, int32 from, int32 to, int32 logp),
               (fsg, from, to, logp))
ORVANE_FORWARD(int, fsg_model_add_silence,
               (fsg_model_t * fsg, char const* silword, int state, float32 silprob),
               (fsg, silword, state, silprob))

// A variadic function cannot pass its arguments on: the name-value pairs, ended by a null, are gathered and
// parsed as a command line, which is what the library's own version does with them.
extern "C" cmd_ln_t* cmd_ln_init(cmd_ln_t* inout_cmdln, arg_t const* defn, int32 strict, ...) {
    std::vector<char*> argv;
    va_list pairs;
    va_start(pairs, strict);
    while (const char* arg = va_arg(pairs, const char*))
        argv.push_back(const_cast<char*>(arg));
    va_end(pairs);
    if (argv.size() % 2 != 0)
        return nullptr;
    return cmd_ln_parse_r(inout_cmdln, defn, static_cast<int32>(argv.size()), argv.data(), strict);
}

ORVANE_FORWARD_TO(orvane::speech::kLetterToSound, int, espeak_Initialize,
                  (espeak_AUDIO_OUTPUT output, int buflength, const char* path, int options),
                  (output, buflength, path, options))
ORVANE_FORWARD_TO(orvane::speech::kLetterToSound, espeak_ERROR, espeak_SetVoiceByName, (const char* name),
                  (name))
ORVANE_FORWARD_TO(orvane::speech::kLetterToSound, const char*, espeak_TextToPhonemes,
                  (const void** textptr, int textmode, int phonememode), (textptr, textmode, phonememode))

#define ORVANE_FORWARD_SOUND(result, name, parameters, arguments)                                            \
    ORVANE_FORWARD_TO(orvane::speech::kSound, result, name, parameters, arguments)

ORVANE_FORWARD_SOUND(pa_threaded_mainloop*, pa_threaded_mainloop_new, (void), ())
ORVANE_FORWARD_SOUND(void, pa_threaded_mainloop_free, (pa_threaded_mainloop * m), (m))
ORVANE_FORWARD_SOUND(int, pa_threaded_mainloop_start, (pa_threaded_mainloop * m), (m))
ORVANE_FORWARD_SOUND(void, pa_threaded_mainloop_stop, (pa_threaded_mainloop * m), (m))
ORVANE_FORWARD_SOUND(void, pa_threaded_mainloop_lock, (pa_threaded_mainloop * m), (m))
ORVANE_FORWARD_SOUND(void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop * m), (m))
ORVANE_FORWARD_SOUND(void, pa_threaded_mainloop_wait, (pa_threaded_mainloop * m), (m))
ORVANE_FORWARD_SOUND(void, pa_threaded_mainloop_signal, (pa_threaded_mainloop * m, int wait_for_accept),
                     (m, wait_for_accept))
ORVANE_FORWARD_SOUND(pa_mainloop_api*, pa_threaded_mainloop_get_api, (pa_threaded_mainloop * m), (m))
ORVANE_FORWARD_SOUND(pa_context*, pa_context_new, (pa_mainloop_api * mainloop, const char* name),
                     (mainloop, name))
ORVANE_FORWARD_SOUND(void, pa_context_unref, (pa_context * c), (c))
ORVANE_FORWARD_SOUND(int, pa_context_connect,
                     (pa_context * c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api),
                     (c, server, flags, api))
ORVANE_FORWARD_SOUND(void, pa_context_disconnect, (pa_context * c), (c))
ORVANE_FORWARD_SOUND(pa_context_state_t, pa_context_get_state, (const pa_context* c), (c))
ORVANE_FORWARD_SOUND(int, pa_context_errno, (const pa_context* c), (c))
ORVANE_FORWARD_SOUND(const char*, pa_context_get_server, (const pa_context* c), (c))
ORVANE_FORWARD_SOUND(void, pa_context_set_state_callback,
                     (pa_context * c, pa_context_notify_cb_t cb, void* userdata), (c, cb, userdata))
ORVANE_FORWARD_SOUND(void, pa_context_set_subscribe_callback,
                     (pa_context * c, pa_context_subscribe_cb_t cb, void* userdata), (c, cb, userdata))
ORVANE_FORWARD_SOUND(pa_operation*, pa_context_subscribe,
                     (pa_context * c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void* userdata),
                     (c, m, cb, userdata))
ORVANE_FORWARD_SOUND(void, pa_operation_unref, (pa_operation * o), (o))
ORVANE_FORWARD_SOUND(pa_stream*, pa_stream_new,
                     (pa_context * c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map),
                     (c, name, ss, map))
ORVANE_FORWARD_SOUND(void, pa_stream_unref, (pa_stream * s), (s))
ORVANE_FORWARD_SOUND(int, pa_stream_connect_record,
                     (pa_stream * s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags),
                     (s, dev, attr, flags))
ORVANE_FORWARD_SOUND(int, pa_stream_disconnect, (pa_stream * s), (s))
ORVANE_FORWARD_SOUND(pa_stream_state_t, pa_stream_get_state, (const pa_stream* p), (p))
ORVANE_FORWARD_SOUND(void, pa_stream_set_state_callback,
                     (pa_stream * s, pa_stream_notify_cb_t cb, void* userdata), (s, cb, userdata))
ORVANE_FORWARD_SOUND(void, pa_stream_set_read_callback,
                     (pa_stream * p, pa_stream_request_cb_t cb, void* userdata), (p, cb, userdata))
ORVANE_FORWARD_SOUND(size_t, pa_stream_readable_size, (const pa_stream* p), (p))
ORVANE_FORWARD_SOUND(int, pa_stream_peek, (pa_stream * p, const void** data, size_t* nbytes),
                     (p, data, nbytes))
ORVANE_FORWARD_SOUND(int, pa_stream_drop, (pa_stream * p), (p))
ORVANE_FORWARD_SOUND(const char*, pa_strerror, (int error), (error))
