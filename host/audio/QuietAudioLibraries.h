// Holds back the audio libraries' own messages while the audio engine opens or closes an output.
#pragma once

namespace wendlethorn::host {

// alsa-lib and JACK print their own lines when a server or device is missing (six and more
// per attempt); while the engine retries once a second they would repeat every second. While an
// object of this class lives they print nothing; afterwards JACK's messages go to standard
// error again and alsa-lib's to its default handler. Main thread.
class QuietAudioLibraries {
public:
    QuietAudioLibraries();
    ~QuietAudioLibraries();
    QuietAudioLibraries(const QuietAudioLibraries&) = delete;
    QuietAudioLibraries& operator=(const QuietAudioLibraries&) = delete;
};

} // namespace wendlethorn::host
