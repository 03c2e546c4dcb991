// Holding back alsa-lib's and JACK's own messages.
#include "host/audio/QuietAudioLibraries.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdio>

namespace wendlethorn::host {

namespace {

// Swaps alsa-lib's and JACK's process-wide message handlers for empty ones on construction and
// puts printing ones back on destruction, so one object at a time should live: the first destroyed
// ends the silence.
extern "C" void silentAlsaError(const char* /*file*/, int /*line*/, const char* /*function*/,
                                int /*error*/, const char* /*format*/, ...) {}
extern "C" void silentJackMessage(const char* /*message*/) {}
extern "C" void printJackMessage(const char* message) {
    std::fprintf(stderr, "%s\n", message);
}

} // namespace

QuietAudioLibraries::QuietAudioLibraries() {
    snd_lib_error_set_handler(&silentAlsaError);
    jack_set_error_function(&silentJackMessage);
    jack_set_info_function(&silentJackMessage);
}

QuietAudioLibraries::~QuietAudioLibraries() {
    snd_lib_error_set_handler(nullptr);
    // JACK's previous functions are not saved; plain lines on stderr replace whatever was set
    // before.
    jack_set_error_function(&printJackMessage);
    jack_set_info_function(&printJackMessage);
}

} // namespace wendlethorn::host
