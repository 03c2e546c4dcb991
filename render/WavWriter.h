// A stereo or multichannel 32-bit float WAV written block by block, as RIFF or RF64, with the
// same bytes for the same samples.
#pragma once

#include "render/OutputFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace wendlethorn::render {

class WavWriter {
public:
    // Writes through descriptor, an empty file open for writing that path names (the
    // descriptor stays open and is the caller's to close); check ok() (error() says why not).
    WavWriter(int descriptor, const std::filesystem::path& path, int sampleRate, int channels,
              WavContainer container);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    [[nodiscard]] bool ok() const noexcept { return file_ != nullptr; }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // Appends frames of interleaved samples; false when the disk refused them (systemError()
    // is then the errno that says why, 0 when not known).
    [[nodiscard]] bool write(const float* interleaved, std::int64_t frames);

    // Completes the header; false when that failed. The file is closed either way.
    [[nodiscard]] bool close();

    [[nodiscard]] int systemError() const noexcept { return systemError_; }

private:
    std::filesystem::path path_;
    WavContainer container_;
    void* file_ = nullptr; // SNDFILE
    std::string error_;
    int systemError_ = 0;
};

} // namespace wendlethorn::render
