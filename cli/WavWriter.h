// A stereo or multichannel 32-bit float WAV written block by block, as RIFF or RF64, with the
// same bytes for the same samples.
#pragma once

#include "cli/OutputFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace wendlethorn::cli {

class WavWriter {
public:
    // Opens path for writing; check ok() (error() says why not).
    WavWriter(const std::filesystem::path& path, int sampleRate, int channels,
              WavContainer container);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    [[nodiscard]] bool ok() const noexcept { return file_ != nullptr; }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // Appends frames of interleaved samples; false when the disk refused them.
    [[nodiscard]] bool write(const float* interleaved, std::int64_t frames);

    // Completes the header; false when that failed. The file is closed either way.
    [[nodiscard]] bool close();

private:
    std::filesystem::path path_;
    WavContainer container_;
    void* file_ = nullptr; // SNDFILE
    std::string error_;
};

} // namespace wendlethorn::cli
